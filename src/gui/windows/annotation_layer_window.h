#pragma once
// The dialog that creates an annotation layer or edits the name and colour of one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/gui_types/window_types.h"
#include "types/map_types/annotation_types.h"

namespace quorlith {

// Equal after full Unicode lower-casing of every character on its own (U+0130 becomes
// "i" followed by U+0307). Bytes that are no UTF-8 compare as themselves.
bool names_equal_ignoring_case(std::string_view a, std::string_view b);

class AnnotationLayerWindow final : public WindowBehaviour {
public:
    // "Add new...": a Points layer named "New Annotation Layer" in the offered colour.
    static std::unique_ptr<AnnotationLayerWindow> for_new_layer(std::uint64_t window_id, Rgba8 color);
    // "Edit": the layer's name, colour and kind; the kind cannot change.
    static std::unique_ptr<AnnotationLayerWindow> for_layer(std::uint64_t window_id, const AnnotationLayer& layer);

    void show_contents(AppState& state) override;
    bool should_close() const override { return close_; }
    std::string title() const override { return title_; }
    std::uint64_t id() const override { return id_; }

    std::optional<std::uint64_t> edit_target() const { return edit_target_; }
    const std::string& name() const { return name_; }
    Rgba8 color() const { return color_; }
    AnnotationType layer_type() const { return layer_type_; }

    // Whether another layer has this dialog's name (the edited layer itself excluded).
    bool name_taken(const AppState& state) const;
    // Why "Accept" is disabled (its hover text), or none while it is enabled.
    std::optional<std::string> accept_blocked_reason(const AppState& state) const;

private:
    AnnotationLayerWindow() = default;
    void accept(AppState& state);

    std::optional<std::uint64_t> edit_target_;
    std::string title_;
    std::string name_;
    std::uint64_t id_ = 0;
    Rgba8 color_{};
    bool close_ = false;
    AnnotationType layer_type_ = AnnotationType::Points;
};

} // namespace quorlith
