/*
 * Draws an ImGui panel that edits an ImGuiStyle in place. draw() is the entry point: it shows the
 * palette combo, a few quick toggles, Save/Revert against a held reference copy, and four tabs.
 * The reference is taken from the first style passed to draw() and replaced whenever a palette is
 * picked; the colours tab compares against it to offer per-colour Save/Revert and to filter
 * exports. The colour filter, alpha preview mode, export options and window scale are members, so
 * they persist across frames, while follow() only syncs the palette combo to a style.
 */
#include "tarnwell/style_editor.h"

#include <imgui_internal.h>

#include <cstring>

namespace tarnwell {
namespace {

// The toolkit's "(?)" with its text as a tooltip.
void help_marker(const char* text) {
    // The marker is the last item drawn, so IsItemHovered refers to it; the tooltip text wraps at
    // 35 font heights, about 455 pixels with a 13-pixel font.
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// A border width shown as on or off.
void border_checkbox(const char* label, float& width) {
    // Any positive width counts as on, and toggling writes exactly 1 or 0, so a width of 2 becomes
    // 1 after being switched off and on again.
    bool border = width > 0.0f;
    if (ImGui::Checkbox(label, &border)) width = border ? 1.0f : 0.0f;
}

// This is an exact bytewise test with no tolerance, so -0.0 and 0.0 count as different.
bool same_color(const ImVec4& a, const ImVec4& b) { return std::memcmp(&a, &b, sizeof(ImVec4)) == 0; }

// The segments the toolkit gives circles of eight radii at the current "Circle Tessellation
// Max Error", shown while it is dragged.
void circle_tessellation_preview() {
    // Set before BeginTooltip so that the tooltip opens at the layout cursor.
    ImGui::SetNextWindowPos(ImGui::GetCursorScreenPos());
    ImGui::BeginTooltip();
    ImGui::TextUnformatted("(R = radius, N = number of segments)");
    ImGui::Spacing();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    // Each column is at least as wide as its two-line label.
    const float min_widget_width = ImGui::CalcTextSize("N: MMM\nR: MMM").x;
    for (int n = 0; n < 8; ++n) {
        constexpr float kRadMin = 5.0f;
        constexpr float kRadMax = 70.0f;
        // Eight radii are evenly spaced from 5 to 70: n = 0 gives 5, n = 7 gives 70, and each step
        // is 65/7, about 9.3.
        const float rad = kRadMin + (kRadMax - kRadMin) * static_cast<float>(n) / (8.0f - 1.0f);
        ImGui::BeginGroup();
        // _CalcCircleAutoSegmentCount is internal, hence imgui_internal.h; it gives the segment
        // count the draw list uses for this radius.
        ImGui::Text("R: %.f\nN: %d", static_cast<double>(rad), draw_list->_CalcCircleAutoSegmentCount(rad));
        const float canvas_width = ImMax(min_widget_width, rad * 2.0f);
        const float offset_x = ImFloor(canvas_width * 0.5f);
        // Every circle is centred kRadMax below the top of its canvas and every canvas is kRadMax
        // * 2 tall, so all eight line up in one row.
        const float offset_y = ImFloor(kRadMax);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        draw_list->AddCircle(ImVec2(p.x + offset_x, p.y + offset_y), rad, ImGui::GetColorU32(ImGuiCol_Text));
        ImGui::Dummy(ImVec2(canvas_width, kRadMax * 2.0f));
        ImGui::EndGroup();
        // SameLine after each group lays the columns side by side.
        ImGui::SameLine();
    }
    ImGui::EndTooltip();
}

} // namespace

// Defined here, where ImGuiTextFilter is a complete type, because the unique_ptr's destructor and
// move assignment need its full definition.
StyleEditor::StyleEditor() : color_filter_(std::make_unique<ImGuiTextFilter>()) {}
StyleEditor::~StyleEditor() = default;
StyleEditor::StyleEditor(StyleEditor&&) noexcept = default;
StyleEditor& StyleEditor::operator=(StyleEditor&&) noexcept = default;

// Changes only which combo entry is shown; neither the style nor the reference is touched.
void StyleEditor::follow(const ImGuiStyle& style) { palette_entry_ = static_cast<int>(closest_palette(style)); }

void StyleEditor::palette_selector(ImGuiStyle& style) {
    // Entries in the order of Palette.
    if (!ImGui::Combo("Colors##Selector", &palette_entry_, "Dark\0Light\0Classic\0")) return;
    // The combo index is cast straight to Palette, so Dark, Light and Classic must be 0, 1 and 2.
    switch (static_cast<Palette>(palette_entry_)) {
    case Palette::Dark: ImGui::StyleColorsDark(&style); break;
    case Palette::Light: ImGui::StyleColorsLight(&style); break;
    case Palette::Classic: ImGui::StyleColorsClassic(&style); break;
    }
    // The new palette becomes the reference, so Revert Ref and the colour tab's Save/Revert
    // buttons compare against it rather than the earlier style.
    reference_ = style;
}

void StyleEditor::draw(ImGuiStyle& style) {
    // Set lazily on the first call; colors_tab dereferences reference_ and relies on this having
    // run.
    if (!reference_) reference_ = style;
    ImGuiStyle& ref = *reference_;

    // Every item gets half the window width until the PopItemWidth at the end of draw.
    ImGui::PushItemWidth(ImGui::GetWindowWidth() * 0.50f);
    palette_selector(style);
    ImGui::ShowFontSelector("Fonts##Selector");

    // Border widths as on or off; the grabs keep the frames' rounding.
    if (ImGui::SliderFloat("FrameRounding", &style.FrameRounding, 0.0f, 12.0f, "%.0f"))
        style.GrabRounding = style.FrameRounding;
    border_checkbox("WindowBorder", style.WindowBorderSize);
    ImGui::SameLine();
    border_checkbox("FrameBorder", style.FrameBorderSize);
    ImGui::SameLine();
    border_checkbox("PopupBorder", style.PopupBorderSize);

    // Copies the whole style, colours and sizes alike.
    if (ImGui::Button("Save Ref")) ref = style;
    ImGui::SameLine();
    if (ImGui::Button("Revert Ref")) style = ref;
    ImGui::SameLine();
    help_marker("Save/Revert in local non-persistent storage. Default Colors definition are not affected. "
                "Use \"Export\" below to save them somewhere.");

    ImGui::Separator();

    // Each EndTabItem runs only when its BeginTabItem returned true, and EndTabBar only when
    // BeginTabBar did, as ImGui requires.
    if (ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_None)) {
        if (ImGui::BeginTabItem("Sizes")) {
            sizes_tab(style);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Colors")) {
            colors_tab(style);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Fonts")) {
            fonts_tab();
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Rendering")) {
            rendering_tab(style);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }

    ImGui::PopItemWidth();
}

void StyleEditor::sizes_tab(ImGuiStyle& style) {
    ImGui::Text("Main");
    // SliderFloat2 edits x and y through a pointer to x, relying on ImVec2 storing the two floats
    // next to each other.
    ImGui::SliderFloat2("WindowPadding", &style.WindowPadding.x, 0.0f, 20.0f, "%.0f");
    ImGui::SliderFloat2("FramePadding", &style.FramePadding.x, 0.0f, 20.0f, "%.0f");
    ImGui::SliderFloat2("CellPadding", &style.CellPadding.x, 0.0f, 20.0f, "%.0f");
    ImGui::SliderFloat2("ItemSpacing", &style.ItemSpacing.x, 0.0f, 20.0f, "%.0f");
    ImGui::SliderFloat2("ItemInnerSpacing", &style.ItemInnerSpacing.x, 0.0f, 20.0f, "%.0f");
    ImGui::SliderFloat2("TouchExtraPadding", &style.TouchExtraPadding.x, 0.0f, 10.0f, "%.0f");
    ImGui::SliderFloat("IndentSpacing", &style.IndentSpacing, 0.0f, 30.0f, "%.0f");
    ImGui::SliderFloat("ScrollbarSize", &style.ScrollbarSize, 1.0f, 20.0f, "%.0f");
    ImGui::SliderFloat("GrabMinSize", &style.GrabMinSize, 1.0f, 20.0f, "%.0f");
    ImGui::Text("Borders");
    // The "%.0f" format also rounds the dragged value, so these border sizes land on 0 or 1.
    ImGui::SliderFloat("WindowBorderSize", &style.WindowBorderSize, 0.0f, 1.0f, "%.0f");
    ImGui::SliderFloat("ChildBorderSize", &style.ChildBorderSize, 0.0f, 1.0f, "%.0f");
    ImGui::SliderFloat("PopupBorderSize", &style.PopupBorderSize, 0.0f, 1.0f, "%.0f");
    ImGui::SliderFloat("FrameBorderSize", &style.FrameBorderSize, 0.0f, 1.0f, "%.0f");
    ImGui::SliderFloat("TabBorderSize", &style.TabBorderSize, 0.0f, 1.0f, "%.0f");
    ImGui::Text("Rounding");
    ImGui::SliderFloat("WindowRounding", &style.WindowRounding, 0.0f, 12.0f, "%.0f");
    ImGui::SliderFloat("ChildRounding", &style.ChildRounding, 0.0f, 12.0f, "%.0f");
    // Unlike the FrameRounding slider above the tabs, this one leaves GrabRounding unchanged.
    ImGui::SliderFloat("FrameRounding", &style.FrameRounding, 0.0f, 12.0f, "%.0f");
    ImGui::SliderFloat("PopupRounding", &style.PopupRounding, 0.0f, 12.0f, "%.0f");
    ImGui::SliderFloat("ScrollbarRounding", &style.ScrollbarRounding, 0.0f, 12.0f, "%.0f");
    ImGui::SliderFloat("GrabRounding", &style.GrabRounding, 0.0f, 12.0f, "%.0f");
    ImGui::SliderFloat("LogSliderDeadzone", &style.LogSliderDeadzone, 0.0f, 12.0f, "%.0f");
    ImGui::SliderFloat("TabRounding", &style.TabRounding, 0.0f, 12.0f, "%.0f");
    ImGui::Text("Alignment");
    ImGui::SliderFloat2("WindowTitleAlign", &style.WindowTitleAlign.x, 0.0f, 1.0f, "%.2f");
    // ImGuiDir_None is -1, Left is 0 and Right is 1, so shifting by one maps them to combo entries
    // 0 to 2 (Left becomes entry 1), and a change is shifted back when written.
    int window_menu_button_position = style.WindowMenuButtonPosition + 1;
    if (ImGui::Combo("WindowMenuButtonPosition", &window_menu_button_position, "None\0Left\0Right\0"))
        style.WindowMenuButtonPosition = window_menu_button_position - 1;
    // ColorButtonPosition holds Left as 0 and Right as 1, which match the combo entries directly.
    ImGui::Combo("ColorButtonPosition", &style.ColorButtonPosition, "Left\0Right\0");
    ImGui::SliderFloat2("ButtonTextAlign", &style.ButtonTextAlign.x, 0.0f, 1.0f, "%.2f");
    ImGui::SameLine();
    help_marker("Alignment applies when a button is larger than its text content.");
    ImGui::SliderFloat2("SelectableTextAlign", &style.SelectableTextAlign.x, 0.0f, 1.0f, "%.2f");
    ImGui::SameLine();
    help_marker("Alignment applies when a selectable is larger than its text content.");
    ImGui::Text("Safe Area Padding");
    ImGui::SameLine();
    help_marker("Adjust if you cannot see the edges of your screen (e.g. on a TV where scaling has not been configured).");
    ImGui::SliderFloat2("DisplaySafeAreaPadding", &style.DisplaySafeAreaPadding.x, 0.0f, 30.0f, "%.0f");
}

void StyleEditor::colors_tab(ImGuiStyle& style) {
    // Requires reference_ to have been set by draw().
    ImGuiStyle& ref = *reference_;
    if (ImGui::Button("Export")) {
        // An export_target_ of 0 is the clipboard entry; any other value logs to the TTY.
        if (export_target_ == 0)
            ImGui::LogToClipboard();
        else
            ImGui::LogToTTY();
        ImGui::LogText("ImVec4* colors = ImGui::GetStyle().Colors;" IM_NEWLINE);
        // Each name is padded to 23 characters so the "=" signs line up; for example, "Text" gets
        // 19 spaces.
        for (int i = 0; i < ImGuiCol_COUNT; ++i) {
            const ImVec4& col = style.Colors[i];
            const char* name = ImGui::GetStyleColorName(i);
            // With "Only Modified Colors" on, colours that equal the reference are left out.
            if (!export_only_modified_ || !same_color(col, ref.Colors[i]))
                ImGui::LogText("colors[ImGuiCol_%s]%*s= ImVec4(%.2ff, %.2ff, %.2ff, %.2ff);" IM_NEWLINE, name,
                               23 - static_cast<int>(std::strlen(name)), "", static_cast<double>(col.x),
                               static_cast<double>(col.y), static_cast<double>(col.z), static_cast<double>(col.w));
        }
        // Ends logging, which delivers the collected text to the chosen target.
        ImGui::LogFinish();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    // Entry 0 is the clipboard and entry 1 is the TTY, matching the check in Export.
    ImGui::Combo("##output_type", &export_target_, "To Clipboard\0To TTY\0");
    ImGui::SameLine();
    ImGui::Checkbox("Only Modified Colors", &export_only_modified_);

    // Filters the list by colour name; the box is 16 font heights wide.
    color_filter_->Draw("Filter colors", ImGui::GetFontSize() * 16);

    // alpha_flags_ holds one of three preview modes, each OR'd with AlphaBar for every ColorEdit4
    // below.
    if (ImGui::RadioButton("Opaque", alpha_flags_ == ImGuiColorEditFlags_None)) alpha_flags_ = ImGuiColorEditFlags_None;
    ImGui::SameLine();
    if (ImGui::RadioButton("Alpha", alpha_flags_ == ImGuiColorEditFlags_AlphaPreview))
        alpha_flags_ = ImGuiColorEditFlags_AlphaPreview;
    ImGui::SameLine();
    if (ImGui::RadioButton("Both", alpha_flags_ == ImGuiColorEditFlags_AlphaPreviewHalf))
        alpha_flags_ = ImGuiColorEditFlags_AlphaPreviewHalf;
    ImGui::SameLine();
    help_marker("In the color list:\n"
                "Left-click on color square to open color picker,\n"
                "Right-click to open edit options menu.");

    // The child always has a border and both scrollbars; EndChild is called whatever BeginChild
    // returns, as ImGui requires.
    ImGui::BeginChild("##colors", ImVec2(0, 0), true,
                      ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar |
                          ImGuiWindowFlags_NavFlattened);
    // A negative width leaves 160 pixels on the right for the Save/Revert buttons and the name.
    ImGui::PushItemWidth(-160);
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        const char* name = ImGui::GetStyleColorName(i);
        if (!color_filter_->PassFilter(name)) continue;
        // Keeps the repeated "##color", "Save" and "Revert" IDs distinct for each colour.
        ImGui::PushID(i);
        ImGui::ColorEdit4("##color", &style.Colors[i].x, ImGuiColorEditFlags_AlphaBar | alpha_flags_);
        // Save and Revert appear only while this colour differs from the reference.
        if (!same_color(style.Colors[i], ref.Colors[i])) {
            ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
            if (ImGui::Button("Save")) ref.Colors[i] = style.Colors[i];
            ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
            if (ImGui::Button("Revert")) style.Colors[i] = ref.Colors[i];
        }
        ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        ImGui::TextUnformatted(name);
        ImGui::PopID();
    }
    ImGui::PopItemWidth();
    ImGui::EndChild();
}

void StyleEditor::fonts_tab() {
    ImGuiIO& io = ImGui::GetIO();
    help_marker("Read FAQ and docs/FONTS.md for details on font loading.");
    ImGui::ShowFontAtlas(io.Fonts);

    // Scales of the built atlas, held within these even when a number is typed.
    constexpr float kMinScale = 0.3f;
    constexpr float kMaxScale = 2.0f;
    help_marker("Those are old settings provided for convenience.\n"
                "However, the _correct_ way of scaling your UI is currently to reload your font at the designed size, "
                "rebuild the font atlas, and call style.ScaleAllSizes() on a reference ImGuiStyle structure.\n"
                "Using those settings here will give you poor quality results.");
    ImGui::PushItemWidth(ImGui::GetFontSize() * 8);
    // The window scale is a member, so it is remembered, but it is applied to the current window
    // only when dragged.
    if (ImGui::DragFloat("window scale", &window_scale_, 0.005f, kMinScale, kMaxScale, "%.2f",
                         ImGuiSliderFlags_AlwaysClamp))
        ImGui::SetWindowFontScale(window_scale_);
    // Edits io.FontGlobalScale directly, which affects every window.
    ImGui::DragFloat("global scale", &io.FontGlobalScale, 0.005f, kMinScale, kMaxScale, "%.2f",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopItemWidth();
}

void StyleEditor::rendering_tab(ImGuiStyle& style) {
    ImGui::Checkbox("Anti-aliased lines", &style.AntiAliasedLines);
    ImGui::SameLine();
    help_marker("When disabling anti-aliasing lines, you'll probably want to disable borders in your style as well.");

    ImGui::Checkbox("Anti-aliased lines use texture", &style.AntiAliasedLinesUseTex);
    ImGui::SameLine();
    help_marker("Faster lines using texture data. Require backend to render with bilinear filtering (not "
                "point/nearest filtering).");

    ImGui::Checkbox("Anti-aliased fill", &style.AntiAliasedFill);
    ImGui::PushItemWidth(ImGui::GetFontSize() * 8);
    // Without AlwaysClamp a typed value can fall below 0.10, so the next line clamps it.
    ImGui::DragFloat("Curve Tessellation Tolerance", &style.CurveTessellationTol, 0.02f, 0.10f, 10.0f, "%.2f");
    if (style.CurveTessellationTol < 0.10f) style.CurveTessellationTol = 0.10f;

    ImGui::DragFloat("Circle Tessellation Max Error", &style.CircleTessellationMaxError, 0.005f, 0.10f, 5.0f, "%.2f",
                     ImGuiSliderFlags_AlwaysClamp);
    // IsItemActive refers to the drag just above, so the preview shows only while that drag is
    // being used.
    if (ImGui::IsItemActive()) circle_tessellation_preview();
    ImGui::SameLine();
    help_marker("When drawing circle primitives with \"num_segments == 0\" tesselation will be calculated automatically.");

    // Not down to 0: at no alpha the editor itself would vanish.
    ImGui::DragFloat("Global Alpha", &style.Alpha, 0.005f, 0.20f, 1.0f, "%.2f");
    // Unlike Global Alpha, this value may go down to 0.
    ImGui::DragFloat("Disabled Alpha", &style.DisabledAlpha, 0.005f, 0.0f, 1.0f, "%.2f");
    ImGui::SameLine();
    help_marker("Additional alpha multiplier for disabled items (multiply over current value of Alpha).");
    ImGui::PopItemWidth();
}

} // namespace tarnwell
