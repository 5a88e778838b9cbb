#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "gui/markdown.h"
#include "types/gui_types/window_types.h"

namespace quorlith {

// Shown at every start until the user accepts the terms of use; "Reject" ends the program.
class AboutWindow final : public WindowBehaviour {
public:
    explicit AboutWindow(std::uint64_t id) : id_(id) {}
    void show_contents(AppState& state) override;
    bool should_close() const override { return accepted_; }
    std::string title() const override { return "About Quorlith"; }
    std::uint64_t id() const override { return id_; }

    void about_ui();
    void terms_of_use_ui();
    // The button row; a click on "Reject" does not return.
    void accept_reject_ui();
    bool focus_requested() const { return focus_requested_; }
    void accept() { accepted_ = true; }

private:
    std::uint64_t id_;
    std::optional<gui::markdown::Document> markdown_cache_;
    bool focus_requested_ = false;
    bool accepted_ = false;
};

} // namespace quorlith
