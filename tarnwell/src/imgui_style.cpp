#include "tarnwell/imgui_style.h"

#include <algorithm>
#include <cmath>

namespace tarnwell {
namespace {

float unit(float v) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

std::uint8_t byte(float v) {
    return static_cast<std::uint8_t>(std::lround(unit(v) * 255.0f));
}

// One colour of the toolkit and the key it comes from.
struct ColorKey {
    ImGuiCol col;
    Color32& (*field)(Style&);
};

Color32& text_color(Style& s) {
    return s.visuals.override_text_color ? *s.visuals.override_text_color : s.visuals.widgets.noninteractive.fg_stroke.color;
}

const ColorKey kColorKeys[] = {
    {ImGuiCol_Text, text_color},
    {ImGuiCol_WindowBg, [](Style& s) -> Color32& { return s.visuals.window_fill; }},
    {ImGuiCol_Border, [](Style& s) -> Color32& { return s.visuals.window_stroke.color; }},
    {ImGuiCol_FrameBg, [](Style& s) -> Color32& { return s.visuals.widgets.inactive.bg_fill; }},
    {ImGuiCol_FrameBgHovered, [](Style& s) -> Color32& { return s.visuals.widgets.hovered.bg_fill; }},
    {ImGuiCol_FrameBgActive, [](Style& s) -> Color32& { return s.visuals.widgets.active.bg_fill; }},
    {ImGuiCol_Button, [](Style& s) -> Color32& { return s.visuals.widgets.inactive.weak_bg_fill; }},
    {ImGuiCol_ButtonHovered, [](Style& s) -> Color32& { return s.visuals.widgets.hovered.weak_bg_fill; }},
    {ImGuiCol_ButtonActive, [](Style& s) -> Color32& { return s.visuals.widgets.active.weak_bg_fill; }},
    {ImGuiCol_Header, [](Style& s) -> Color32& { return s.visuals.widgets.open.bg_fill; }},
    {ImGuiCol_CheckMark, [](Style& s) -> Color32& { return s.visuals.widgets.inactive.fg_stroke.color; }},
    {ImGuiCol_Separator, [](Style& s) -> Color32& { return s.visuals.widgets.noninteractive.bg_stroke.color; }},
    {ImGuiCol_ScrollbarBg, [](Style& s) -> Color32& { return s.visuals.extreme_bg_color; }},
    {ImGuiCol_TableRowBgAlt, [](Style& s) -> Color32& { return s.visuals.faint_bg_color; }},
    {ImGuiCol_TextSelectedBg, [](Style& s) -> Color32& { return s.visuals.selection.bg_fill; }},
    {ImGuiCol_NavHighlight, [](Style& s) -> Color32& { return s.visuals.selection.stroke.color; }},
};

// Sizes: every field that a key sets, read and written through one pair of functions.
struct SizeKey {
    float (*get)(const ImGuiStyle&);
    void (*to_imgui)(const Style&, ImGuiStyle&);
    void (*to_style)(const ImGuiStyle&, Style&);
};

#define TARNWELL_VEC2(FIELD, KEY)                                                                 \
    SizeKey{[](const ImGuiStyle& g) { return g.FIELD.x; },                                        \
            [](const Style& s, ImGuiStyle& g) { g.FIELD = ImVec2(s.KEY.x, s.KEY.y); },            \
            [](const ImGuiStyle& g, Style& s) { s.KEY = Vec2{g.FIELD.x, g.FIELD.y}; }},           \
        SizeKey{[](const ImGuiStyle& g) { return g.FIELD.y; },                                    \
                [](const Style& s, ImGuiStyle& g) { g.FIELD = ImVec2(s.KEY.x, s.KEY.y); },        \
                [](const ImGuiStyle& g, Style& s) { s.KEY = Vec2{g.FIELD.x, g.FIELD.y}; }}
#define TARNWELL_FLOAT(FIELD, KEY)                                                                \
    SizeKey{[](const ImGuiStyle& g) { return g.FIELD; }, [](const Style& s, ImGuiStyle& g) { g.FIELD = s.KEY; }, \
            [](const ImGuiStyle& g, Style& s) { s.KEY = g.FIELD; }}
#define TARNWELL_ROUNDING(FIELD, KEY)                                                             \
    SizeKey{[](const ImGuiStyle& g) { return g.FIELD; },                                          \
            [](const Style& s, ImGuiStyle& g) { g.FIELD = s.KEY.nw; },                            \
            [](const ImGuiStyle& g, Style& s) { s.KEY = Rounding::same(g.FIELD); }}

const SizeKey kSizeKeys[] = {
    TARNWELL_VEC2(ItemSpacing, spacing.item_spacing),
    TARNWELL_VEC2(FramePadding, spacing.button_padding),
    // One padding for each axis: left and top go out, and come back on both sides.
    SizeKey{[](const ImGuiStyle& g) { return g.WindowPadding.x; },
            [](const Style& s, ImGuiStyle& g) { g.WindowPadding.x = s.spacing.window_margin.left; },
            [](const ImGuiStyle& g, Style& s) {
                s.spacing.window_margin.left = s.spacing.window_margin.right = g.WindowPadding.x;
            }},
    SizeKey{[](const ImGuiStyle& g) { return g.WindowPadding.y; },
            [](const Style& s, ImGuiStyle& g) { g.WindowPadding.y = s.spacing.window_margin.top; },
            [](const ImGuiStyle& g, Style& s) {
                s.spacing.window_margin.top = s.spacing.window_margin.bottom = g.WindowPadding.y;
            }},
    SizeKey{[](const ImGuiStyle& g) { return g.ItemInnerSpacing.x; },
            [](const Style& s, ImGuiStyle& g) { g.ItemInnerSpacing.x = s.spacing.icon_spacing; },
            [](const ImGuiStyle& g, Style& s) { s.spacing.icon_spacing = g.ItemInnerSpacing.x; }},
    TARNWELL_FLOAT(IndentSpacing, spacing.indent),
    TARNWELL_FLOAT(ScrollbarSize, spacing.scroll_bar_width),
    TARNWELL_FLOAT(GrabMinSize, spacing.scroll_handle_min_length),
    TARNWELL_FLOAT(WindowBorderSize, visuals.window_stroke.width),
    TARNWELL_FLOAT(FrameBorderSize, visuals.widgets.inactive.bg_stroke.width),
    TARNWELL_ROUNDING(WindowRounding, visuals.window_rounding),
    TARNWELL_ROUNDING(PopupRounding, visuals.menu_rounding),
    TARNWELL_ROUNDING(FrameRounding, visuals.widgets.inactive.rounding),
};

#undef TARNWELL_VEC2
#undef TARNWELL_FLOAT
#undef TARNWELL_ROUNDING

bool same(const ImVec4& a, const ImVec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

} // namespace

ImVec4 to_imgui_color(Color32 c) {
    if (c.a == 0) return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 0.0f};
    const float a = static_cast<float>(c.a);
    return {std::min(1.0f, c.r / a), std::min(1.0f, c.g / a), std::min(1.0f, c.b / a), a / 255.0f};
}

Color32 from_imgui_color(const ImVec4& c) {
    const float a = unit(c.w);
    // An alpha of 0 keeps the components: an additive colour.
    const float k = a > 0.0f ? a : 1.0f;
    return {byte(unit(c.x) * k), byte(unit(c.y) * k), byte(unit(c.z) * k), byte(a)};
}

void apply_to_imgui(const Style& style, ImGuiStyle& target) {
    if (style.visuals.dark_mode) ImGui::StyleColorsDark(&target);
    else ImGui::StyleColorsLight(&target);
    Style copy = style;
    for (const ColorKey& key : kColorKeys) target.Colors[key.col] = to_imgui_color(key.field(copy));
    for (const SizeKey& key : kSizeKeys) key.to_imgui(style, target);
}

Style read_from_imgui(const ImGuiStyle& edited, Style style) {
    ImGuiStyle reference = edited;
    apply_to_imgui(style, reference);
    for (const ColorKey& key : kColorKeys)
        if (!same(edited.Colors[key.col], reference.Colors[key.col]))
            key.field(style) = from_imgui_color(edited.Colors[key.col]);
    for (const SizeKey& key : kSizeKeys)
        if (key.get(edited) != key.get(reference)) key.to_style(edited, style);
    return style;
}

} // namespace tarnwell
