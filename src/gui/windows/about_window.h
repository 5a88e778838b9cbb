#pragma once
#include <cstdint>
#include <string>

#include "types/gui_types/window_types.h"

namespace quorlith {

// Shown at every start until the user accepts; "Reject" ends the program.
class AboutWindow final : public WindowBehaviour {
public:
    explicit AboutWindow(std::uint64_t id) : id_(id) {}
    void show_contents(AppState& state) override;
    bool should_close() const override { return accepted_; }
    std::string title() const override { return "About Quorlith"; }
    std::uint64_t id() const override { return id_; }

    // The button row; a click on "Reject" does not return.
    void accept_reject_ui();
    bool focus_requested() const { return focus_requested_; }
    void accept() { accepted_ = true; }

private:
    std::uint64_t id_;
    bool focus_requested_ = false;
    bool accepted_ = false;
};

} // namespace quorlith
