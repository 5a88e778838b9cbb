#pragma once
// The live style editor of the designer window: the toolkit's own editor (ShowStyleEditor),
// laid out item for item as the toolkit lays it out, with its "Colors" list, the palette
// selector, drawn from an entry of ours. The toolkit keeps the entry of its list in a static
// of its own that no call can set, so its list would go on naming the palette picked there
// last whatever style was opened since.

#include <imgui.h>

#include <memory>
#include <optional>

#include "tarnwell/imgui_style.h"

namespace tarnwell {

class StyleEditor {
public:
    StyleEditor();
    ~StyleEditor();
    StyleEditor(StyleEditor&&) noexcept;
    StyleEditor& operator=(StyleEditor&&) noexcept;

    // Draws the editor into the current window; its edits go into `style` at once.
    // GUI thread only.
    void draw(ImGuiStyle& style);
    // From the next draw on, the "Colors" list names the preset palette closest to `style`.
    void follow(const ImGuiStyle& style);

private:
    void palette_selector(ImGuiStyle& style);
    void sizes_tab(ImGuiStyle& style);
    void colors_tab(ImGuiStyle& style);
    void fonts_tab();
    void rendering_tab(ImGuiStyle& style);

    // The entry of the "Colors" list, a Palette; -1, a blank list, until one is picked or followed.
    int palette_entry_ = -1;
    // What "Save Ref" keeps and "Revert Ref" restores, and what the colour list marks
    // changes against: the style of the first draw, until a palette is picked.
    std::optional<ImGuiStyle> reference_;
    // The "Colors" tab's export target (0 clipboard, 1 the terminal) and its choices.
    int export_target_ = 0;
    bool export_only_modified_ = true;
    ImGuiColorEditFlags alpha_flags_ = ImGuiColorEditFlags_None;
    // The toolkit's filter points into its own buffer, so it stays where it was made.
    std::unique_ptr<ImGuiTextFilter> color_filter_;
    float window_scale_ = 1.0f;
};

} // namespace tarnwell
