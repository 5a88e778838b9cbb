/*
 * Compares two ImGuiStyle values one named field at a time and fills a style with values away from
 * its current ones, so a test can change a style, pass it through the code under test and expect
 * no differences from what it set. style_differences runs one check per listed field and per
 * colour slot, formatting both sides of each mismatch into a message. change_every_field writes a
 * value into the same fields and colour slots that style_differences checks, so the two lists must
 * grow together when a field is added.
 */
#pragma once
// The toolkit's style compared field by field, every field of ImGuiStyle named on its own
// (no byte compare that padding could spoil), and a style that differs from the toolkit's
// defaults in all of them.

#include <imgui.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace quorlith::testing {

// The names of the fields in which `a` and `b` differ, with both values; empty when equal.
inline std::vector<std::string> style_differences(const ImGuiStyle& a, const ImGuiStyle& b) {
    std::vector<std::string> out;
    // Formats either side of a mismatch: %.9g gives nine significant digits, which is enough to
    // tell any two distinct floats apart in the text; enum and bool fields go through the double
    // branch.
    const auto text = [](auto v) {
        char buf[96];
        if constexpr (std::is_same_v<decltype(v), ImVec2>) std::snprintf(buf, sizeof buf, "(%.9g, %.9g)", v.x, v.y);
        else if constexpr (std::is_same_v<decltype(v), ImVec4>)
            std::snprintf(buf, sizeof buf, "(%.9g, %.9g, %.9g, %.9g)", v.x, v.y, v.z, v.w);
        else std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        return std::string(buf);
    };
    // Equality is decided at the call site, so vectors can be compared per component while scalars
    // use ==; only unequal fields add a line.
    const auto check = [&](const char* name, auto x, auto y, bool equal) {
        if (!equal) out.push_back(std::string(name) + ": " + text(x) + " != " + text(y));
    };
#define QUORLITH_FIELD(F) check(#F, a.F, b.F, a.F == b.F)
// Vector fields compare x and y separately and print as "(x, y)".
#define QUORLITH_PAIR(F) check(#F, a.F, b.F, a.F.x == b.F.x && a.F.y == b.F.y)
    QUORLITH_FIELD(Alpha);
    QUORLITH_FIELD(DisabledAlpha);
    QUORLITH_PAIR(WindowPadding);
    QUORLITH_FIELD(WindowRounding);
    QUORLITH_FIELD(WindowBorderSize);
    QUORLITH_PAIR(WindowMinSize);
    QUORLITH_PAIR(WindowTitleAlign);
    QUORLITH_FIELD(WindowMenuButtonPosition);
    QUORLITH_FIELD(ChildRounding);
    QUORLITH_FIELD(ChildBorderSize);
    QUORLITH_FIELD(PopupRounding);
    QUORLITH_FIELD(PopupBorderSize);
    QUORLITH_PAIR(FramePadding);
    QUORLITH_FIELD(FrameRounding);
    QUORLITH_FIELD(FrameBorderSize);
    QUORLITH_PAIR(ItemSpacing);
    QUORLITH_PAIR(ItemInnerSpacing);
    QUORLITH_PAIR(CellPadding);
    QUORLITH_PAIR(TouchExtraPadding);
    QUORLITH_FIELD(IndentSpacing);
    QUORLITH_FIELD(ColumnsMinSpacing);
    QUORLITH_FIELD(ScrollbarSize);
    QUORLITH_FIELD(ScrollbarRounding);
    QUORLITH_FIELD(GrabMinSize);
    QUORLITH_FIELD(GrabRounding);
    QUORLITH_FIELD(LogSliderDeadzone);
    QUORLITH_FIELD(TabRounding);
    QUORLITH_FIELD(TabBorderSize);
    QUORLITH_FIELD(TabMinWidthForCloseButton);
    QUORLITH_FIELD(ColorButtonPosition);
    QUORLITH_PAIR(ButtonTextAlign);
    QUORLITH_PAIR(SelectableTextAlign);
    QUORLITH_PAIR(DisplayWindowPadding);
    QUORLITH_PAIR(DisplaySafeAreaPadding);
    QUORLITH_FIELD(MouseCursorScale);
    QUORLITH_FIELD(AntiAliasedLines);
    QUORLITH_FIELD(AntiAliasedLinesUseTex);
    QUORLITH_FIELD(AntiAliasedFill);
    QUORLITH_FIELD(CurveTessellationTol);
    QUORLITH_FIELD(CircleTessellationMaxError);
#undef QUORLITH_FIELD
#undef QUORLITH_PAIR
    // One check per colour slot, named through GetStyleColorName, so a mismatch reads like
    // "Colors[Text]: (...) != (...)"; the name string lives until after check returns, so its
    // c_str stays valid.
    for (int c = 0; c < ImGuiCol_COUNT; ++c) {
        const ImVec4 x = a.Colors[c], y = b.Colors[c];
        const std::string name = std::string("Colors[") + ImGui::GetStyleColorName(c) + "]";
        check(name.c_str(), x, y, x.x == y.x && x.y == y.y && x.z == y.z && x.w == y.w);
    }
    return out;
}

// Every field moved off the toolkit's default as the style editor can move it: odd sizes,
// flags flipped, the other sides, colours between 8-bit steps.
inline void change_every_field(ImGuiStyle& s) {
    // Fractions such as 6.125 or 11.25 are exact in binary while 3.3 or 1.7 are not, so both kinds
    // of value have to survive the trip unchanged.
    s.Alpha = 0.93f;
    s.DisabledAlpha = 0.41f;
    s.WindowPadding = ImVec2(11.25f, 5.5f);
    s.WindowRounding = 3.75f;
    s.WindowBorderSize = 0.0f;
    s.WindowMinSize = ImVec2(48.0f, 36.0f);
    s.WindowTitleAlign = ImVec2(0.5f, 0.25f);
    // Direction fields are set to a side, Right for the menu button and Left for the colour
    // button.
    s.WindowMenuButtonPosition = ImGuiDir_Right;
    s.ChildRounding = 4.5f;
    s.ChildBorderSize = 0.0f;
    s.PopupRounding = 7.0f;
    s.PopupBorderSize = 0.0f;
    s.FramePadding = ImVec2(5.5f, 2.25f);
    s.FrameRounding = 3.3f;
    s.FrameBorderSize = 1.0f;
    s.ItemSpacing = ImVec2(9.5f, 6.125f);
    s.ItemInnerSpacing = ImVec2(3.0f, 5.0f);
    s.CellPadding = ImVec2(6.0f, 1.5f);
    s.TouchExtraPadding = ImVec2(1.0f, 2.0f);
    s.IndentSpacing = 17.0f;
    s.ColumnsMinSpacing = 8.0f;
    s.ScrollbarSize = 11.0f;
    s.ScrollbarRounding = 2.0f;
    s.GrabMinSize = 12.0f;
    s.GrabRounding = 1.7f;
    s.LogSliderDeadzone = 3.0f;
    s.TabRounding = 0.5f;
    s.TabBorderSize = 1.0f;
    s.TabMinWidthForCloseButton = 20.0f;
    s.ColorButtonPosition = ImGuiDir_Left;
    s.ButtonTextAlign = ImVec2(0.1f, 0.9f);
    s.SelectableTextAlign = ImVec2(0.3f, 0.7f);
    s.DisplayWindowPadding = ImVec2(17.0f, 18.0f);
    s.DisplaySafeAreaPadding = ImVec2(2.0f, 4.0f);
    s.MouseCursorScale = 1.5f;
    // Booleans are flipped relative to the incoming style, so they differ from the defaults only
    // when s starts at the defaults.
    s.AntiAliasedLines = !s.AntiAliasedLines;
    s.AntiAliasedLinesUseTex = !s.AntiAliasedLinesUseTex;
    s.AntiAliasedFill = !s.AntiAliasedFill;
    s.CurveTessellationTol = 2.5f;
    s.CircleTessellationMaxError = 0.75f;
    // Slot c gets red c / ImGuiCol_COUNT and alpha 0.61 + 0.001 * c, so no two slots are equal;
    // e.g. slot 0 is (0, 0.3, 0.7001, 0.61). 0.3 * 255 = 76.5 and 0.61 * 255 = 155.55, and the
    // 0.001 alpha step is smaller than 1/255, so these values fall between 8-bit steps and only
    // survive storage at full precision.
    for (int c = 0; c < ImGuiCol_COUNT; ++c)
        s.Colors[c] = ImVec4(static_cast<float>(c) / static_cast<float>(ImGuiCol_COUNT), 0.3f, 0.7001f, 0.61f + 0.001f * c);
}

} // namespace quorlith::testing
