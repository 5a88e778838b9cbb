/*
 * Translates between the program's Style keys and Dear ImGui's ImGuiStyle, in both directions.
 * Going out, apply_keys starts from a dark or light preset and writes the colour keys (kColorKeys)
 * and size keys (kSizeKeys) over it; apply_to_imgui then clamps every field to the range in
 * kFields and lays the valid per-field overrides kept in style.imgui on top. Coming back,
 * read_from_imgui compares an edited ImGuiStyle with what apply_to_imgui would produce, writes
 * changed values back into the keys, and keeps whatever is still different as overrides. The range
 * table kFields also serves toolkit_value_problem and key_value_problem, which reject values
 * before they reach the toolkit.
 */
#include "tarnwell/imgui_style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarnwell {
namespace {

// Non-finite input maps to 0, so even +infinity gives 0 rather than 1.
float unit(float v) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// Rounds to the nearest step: 0.5 gives 127.5, which lround makes 128.
std::uint8_t byte(float v) {
    return static_cast<std::uint8_t>(std::lround(unit(v) * 255.0f));
}

// One colour of the toolkit and the key it comes from.
struct ColorKey {
    // Index into ImGuiStyle::Colors.
    ImGuiCol col;
    // Returns a reference into the Style, so the same entry both reads and writes the key.
    Color32& (*field)(Style&);
};

// When override_text_color is set, it is the key read and written; otherwise the non-interactive
// foreground stroke is.
Color32& text_color(Style& s) {
    return s.visuals.override_text_color ? *s.visuals.override_text_color : s.visuals.widgets.noninteractive.fg_stroke.color;
}

// Each toolkit colour appears at most once; colours not listed come only from the preset or from
// style.imgui.colors.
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
    // Reads one scalar component, so read_from_imgui can notice a change in either axis
    // separately.
    float (*get)(const ImGuiStyle&);
    // Writes the whole toolkit field from the keys.
    void (*to_imgui)(const Style&, ImGuiStyle&);
    // Writes the keys back from the whole toolkit field.
    void (*to_style)(const ImGuiStyle&, Style&);
};

// Expands to two entries, one per axis; both copy the whole pair, so a change in either axis
// brings both back.
#define TARNWELL_VEC2(FIELD, KEY)                                                                 \
    SizeKey{[](const ImGuiStyle& g) { return g.FIELD.x; },                                        \
            [](const Style& s, ImGuiStyle& g) { g.FIELD = ImVec2(s.KEY.x, s.KEY.y); },            \
            [](const ImGuiStyle& g, Style& s) { s.KEY = Vec2{g.FIELD.x, g.FIELD.y}; }},           \
        SizeKey{[](const ImGuiStyle& g) { return g.FIELD.y; },                                    \
                [](const Style& s, ImGuiStyle& g) { g.FIELD = ImVec2(s.KEY.x, s.KEY.y); },        \
                [](const ImGuiStyle& g, Style& s) { s.KEY = Vec2{g.FIELD.x, g.FIELD.y}; }}
// Plain one-to-one copy of a single float.
#define TARNWELL_FLOAT(FIELD, KEY)                                                                \
    SizeKey{[](const ImGuiStyle& g) { return g.FIELD; }, [](const Style& s, ImGuiStyle& g) { g.FIELD = s.KEY; }, \
            [](const ImGuiStyle& g, Style& s) { s.KEY = g.FIELD; }}
// Only the nw corner goes out, and Rounding::same sets all four corners from the one value that
// comes back.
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
                // The right margin never reaches the toolkit; it only follows the left one when a
                // value comes back.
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

// Exact comparison; a NaN component never equals itself, so it always counts as a difference.
bool same(const ImVec4& a, const ImVec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

using Member = std::variant<float ImGuiStyle::*, ImVec2 ImGuiStyle::*, bool ImGuiStyle::*, ImGuiDir ImGuiStyle::*>;

// The values a field takes. Lengths in points (paddings, spacings, radii, border widths)
// are never negative, as the widgets assume: a tab, button or table cell is as wide as
// its text plus its paddings, and the toolkit asserts that this is positive. Radii go
// to its arc tessellation, which overflows an int far above these bounds. Things to
// grab and scroll bars need a size of at least one point.
struct Range {
    // Both bounds are inclusive, as within() checks them.
    float min;
    float max;
};

// For fields where 0 is allowed.
constexpr Range kLength{0.0f, kMaxStyleLength};
// For fields that need at least one point.
constexpr Range kGrabbable{1.0f, kMaxStyleLength};
// For alpha values and alignments.
constexpr Range kFraction{0.0f, 1.0f};
// Under a global alpha of 0 the toolkit skips every window, the designer's too: nothing
// would be left to open another style with. Its own editor offers no less than 0.2.
constexpr Range kVisibleAlpha{0.2f, 1.0f};
// The toolkit's FLT_MAX here means "never".
constexpr Range kAnyWidth{0.0f, std::numeric_limits<float>::max()};
// Beyond any screen, yet far from where its sums of sizes lose whole points.
constexpr Range kWindowSize{1.0f, 10000.0f};
// The toolkit's own scaling floors a scale below 1 to 0.
constexpr Range kScale{0.0f, 10.0f};
// Below a hundredth of a pixel the circle tessellation's segment count overflows for
// large radii.
constexpr Range kTolerance{0.01f, 100.0f};
// For flags and directions, whose numbers are never checked; NaN still falls outside it.
constexpr Range kNoRange{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max()};

// One toolkit field: its descriptor, where it lives in ImGuiStyle, and for directions which values
// it accepts.
struct FieldInfo {
    // Name, form and range, handed out through toolkit_fields().
    ToolkitField field;
    // Member pointer whose type picks the branch in get, set and clamp_to_drawable.
    Member member;
    // The directions it takes, one bit per Direction.
    unsigned directions = 0b11111;
};

// Short names that keep the table below on one line per field.
constexpr ToolkitForm kNumber = ToolkitForm::Number, kPair = ToolkitForm::Pair, kFlag = ToolkitForm::Flag,
                      kDirection = ToolkitForm::Direction;

// Flags and directions take the default kNoRange.
constexpr ToolkitField toolkit_field(std::string_view name, ToolkitForm form, Range range = kNoRange) {
    return {name, form, range.min, range.max};
}
// Bits for None, Left and Right, given from_imgui_dir's mapping of ImGuiDir_Left to 1 and
// ImGuiDir_Right to 2.
constexpr unsigned kNoneLeftRight = 0b00111;

// Every field of the toolkit's style but its colours, with what the toolkit can draw.
const FieldInfo kFields[] = {
    {toolkit_field("Alpha", kNumber, kVisibleAlpha), &ImGuiStyle::Alpha},
    {toolkit_field("DisabledAlpha", kNumber, kFraction), &ImGuiStyle::DisabledAlpha},
    {toolkit_field("WindowPadding", kPair, kLength), &ImGuiStyle::WindowPadding},
    {toolkit_field("WindowRounding", kNumber, kLength), &ImGuiStyle::WindowRounding},
    {toolkit_field("WindowBorderSize", kNumber, kLength), &ImGuiStyle::WindowBorderSize},
    {toolkit_field("WindowMinSize", kPair, kWindowSize), &ImGuiStyle::WindowMinSize},
    {toolkit_field("WindowTitleAlign", kPair, kFraction), &ImGuiStyle::WindowTitleAlign},
    {toolkit_field("WindowMenuButtonPosition", kDirection), &ImGuiStyle::WindowMenuButtonPosition, kNoneLeftRight},
    {toolkit_field("ChildRounding", kNumber, kLength), &ImGuiStyle::ChildRounding},
    {toolkit_field("ChildBorderSize", kNumber, kLength), &ImGuiStyle::ChildBorderSize},
    {toolkit_field("PopupRounding", kNumber, kLength), &ImGuiStyle::PopupRounding},
    {toolkit_field("PopupBorderSize", kNumber, kLength), &ImGuiStyle::PopupBorderSize},
    {toolkit_field("FramePadding", kPair, kLength), &ImGuiStyle::FramePadding},
    {toolkit_field("FrameRounding", kNumber, kLength), &ImGuiStyle::FrameRounding},
    {toolkit_field("FrameBorderSize", kNumber, kLength), &ImGuiStyle::FrameBorderSize},
    {toolkit_field("ItemSpacing", kPair, kLength), &ImGuiStyle::ItemSpacing},
    {toolkit_field("ItemInnerSpacing", kPair, kLength), &ImGuiStyle::ItemInnerSpacing},
    {toolkit_field("CellPadding", kPair, kLength), &ImGuiStyle::CellPadding},
    {toolkit_field("TouchExtraPadding", kPair, kLength), &ImGuiStyle::TouchExtraPadding},
    {toolkit_field("IndentSpacing", kNumber, kLength), &ImGuiStyle::IndentSpacing},
    {toolkit_field("ColumnsMinSpacing", kNumber, kLength), &ImGuiStyle::ColumnsMinSpacing},
    {toolkit_field("ScrollbarSize", kNumber, kGrabbable), &ImGuiStyle::ScrollbarSize},
    {toolkit_field("ScrollbarRounding", kNumber, kLength), &ImGuiStyle::ScrollbarRounding},
    {toolkit_field("GrabMinSize", kNumber, kGrabbable), &ImGuiStyle::GrabMinSize},
    {toolkit_field("GrabRounding", kNumber, kLength), &ImGuiStyle::GrabRounding},
    {toolkit_field("LogSliderDeadzone", kNumber, kLength), &ImGuiStyle::LogSliderDeadzone},
    {toolkit_field("TabRounding", kNumber, kLength), &ImGuiStyle::TabRounding},
    {toolkit_field("TabBorderSize", kNumber, kLength), &ImGuiStyle::TabBorderSize},
    {toolkit_field("TabMinWidthForCloseButton", kNumber, kAnyWidth), &ImGuiStyle::TabMinWidthForCloseButton},
    {toolkit_field("ColorButtonPosition", kDirection), &ImGuiStyle::ColorButtonPosition},
    {toolkit_field("ButtonTextAlign", kPair, kFraction), &ImGuiStyle::ButtonTextAlign},
    {toolkit_field("SelectableTextAlign", kPair, kFraction), &ImGuiStyle::SelectableTextAlign},
    {toolkit_field("DisplayWindowPadding", kPair, kLength), &ImGuiStyle::DisplayWindowPadding},
    {toolkit_field("DisplaySafeAreaPadding", kPair, kLength), &ImGuiStyle::DisplaySafeAreaPadding},
    {toolkit_field("MouseCursorScale", kNumber, kScale), &ImGuiStyle::MouseCursorScale},
    {toolkit_field("AntiAliasedLines", kFlag), &ImGuiStyle::AntiAliasedLines},
    {toolkit_field("AntiAliasedLinesUseTex", kFlag), &ImGuiStyle::AntiAliasedLinesUseTex},
    {toolkit_field("AntiAliasedFill", kFlag), &ImGuiStyle::AntiAliasedFill},
    {toolkit_field("CurveTessellationTol", kNumber, kTolerance), &ImGuiStyle::CurveTessellationTol},
    {toolkit_field("CircleTessellationMaxError", kNumber, kTolerance), &ImGuiStyle::CircleTessellationMaxError},
};

// Size of the descriptor array built below.
constexpr std::size_t kFieldCount = std::size(kFields);

// Built once, on the first call, into a function-local static, so the span that toolkit_fields
// returns stays valid for the whole program.
const std::array<ToolkitField, kFieldCount>& field_list() {
    static const std::array<ToolkitField, kFieldCount> list = [] {
        std::array<ToolkitField, kFieldCount> out{};
        for (std::size_t i = 0; i < kFieldCount; ++i) out[i] = kFields[i].field;
        return out;
    }();
    return list;
}

// Linear search by name; null for a name the table lacks.
const FieldInfo* find_field(std::string_view name) {
    for (const FieldInfo& f : kFields)
        if (f.field.name == name) return &f;
    return nullptr;
}

// Matches against the toolkit's own colour names; -1 when none matches.
int find_color(std::string_view name) {
    for (int c = 0; c < ImGuiCol_COUNT; ++c)
        if (name == ImGui::GetStyleColorName(c)) return c;
    return -1;
}

// ImGuiDir_None (-1) and any value outside Left..Down become Direction::None; ImGuiDir_Up (2)
// becomes 3.
Direction from_imgui_dir(ImGuiDir d) {
    return d >= ImGuiDir_Left && d <= ImGuiDir_Down ? static_cast<Direction>(d + 1) : Direction::None;
}

// Inverse of from_imgui_dir: Direction::None (0) gives -1, ImGuiDir_None.
ImGuiDir to_imgui_dir(Direction d) {
    return static_cast<ImGuiDir>(static_cast<int>(d) - 1);
}

// Pairs and directions are converted to the program's types; floats and bools pass through
// unchanged.
ToolkitValue get(const ImGuiStyle& g, const Member& member) {
    return std::visit(
        [&](auto m) -> ToolkitValue {
            using T = std::remove_cvref_t<decltype(g.*m)>;
            if constexpr (std::is_same_v<T, ImVec2>) return Vec2{(g.*m).x, (g.*m).y};
            else if constexpr (std::is_same_v<T, ImGuiDir>) return from_imgui_dir(g.*m);
            else return g.*m;
        },
        member);
}

// False when the value does not fit the field's form.
bool set(ImGuiStyle& g, const Member& member, const ToolkitValue& value) {
    // Leaves the target untouched when the value holds the wrong alternative.
    return std::visit(
        [&](auto m) {
            using T = std::remove_cvref_t<decltype(g.*m)>;
            if constexpr (std::is_same_v<T, ImVec2>) {
                const auto* v = std::get_if<Vec2>(&value);
                if (v) g.*m = ImVec2(v->x, v->y);
                return v != nullptr;
            } else if constexpr (std::is_same_v<T, ImGuiDir>) {
                const auto* v = std::get_if<Direction>(&value);
                if (v) g.*m = to_imgui_dir(*v);
                return v != nullptr;
            } else {
                const auto* v = std::get_if<T>(&value);
                if (v) g.*m = *v;
                return v != nullptr;
            }
        },
        member);
}

// NaN fails both comparisons, so it lies outside every range.
bool within(const ToolkitField& field, float v) {
    return v >= field.min && v <= field.max;
}

// NaN takes the least value.
float clamped(const ToolkitField& field, float v) {
    // With a range of 0 to 10, -3 gives 0, 12 gives 10 and NaN gives 0.
    return v >= field.min ? std::min(v, field.max) : field.min;
}

// %g gives six significant digits, so FLT_MAX would print as 3.40282e+38; range_text avoids
// showing it.
std::string number_text(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

std::string range_text(const ToolkitField& field) {
    // An upper bound of FLT_MAX is shown as no upper bound.
    if (field.max == std::numeric_limits<float>::max()) return "at least " + number_text(field.min);
    return "from " + number_text(field.min) + " to " + number_text(field.max);
}

// The numbers of the keys that set a field of the toolkit (kSizeKeys), by their paths in
// the file and the field they set. All sides and corners count: they come back from the
// one value the toolkit keeps.
struct KeyedNumber {
    // Dotted path of the key, used in the message.
    std::string path;
    // The key's current number.
    float value;
    // Name of the kFields entry whose range applies.
    std::string_view field;
};

// Every field name used here is in kFields, so key_value_problem's lookup always succeeds; the
// order below fixes which problem is reported first.
std::vector<KeyedNumber> numbers_reaching_toolkit(const Style& s) {
    std::vector<KeyedNumber> out;
    const auto one = [&](std::string path, float v, std::string_view field) { out.push_back({std::move(path), v, field}); };
    const auto pair = [&](const std::string& path, Vec2 v, std::string_view field) {
        one(path + ".x", v.x, field);
        one(path + ".y", v.y, field);
    };
    const auto rounding = [&](const std::string& path, const Rounding& r, std::string_view field) {
        one(path + ".nw", r.nw, field);
        one(path + ".ne", r.ne, field);
        one(path + ".sw", r.sw, field);
        one(path + ".se", r.se, field);
    };
    // Short aliases for the two parts of the Style that hold keys.
    const Spacing& sp = s.spacing;
    const Visuals& v = s.visuals;
    pair("spacing.item_spacing", sp.item_spacing, "ItemSpacing");
    one("spacing.window_margin.left", sp.window_margin.left, "WindowPadding");
    one("spacing.window_margin.right", sp.window_margin.right, "WindowPadding");
    one("spacing.window_margin.top", sp.window_margin.top, "WindowPadding");
    one("spacing.window_margin.bottom", sp.window_margin.bottom, "WindowPadding");
    pair("spacing.button_padding", sp.button_padding, "FramePadding");
    one("spacing.indent", sp.indent, "IndentSpacing");
    one("spacing.icon_spacing", sp.icon_spacing, "ItemInnerSpacing");
    one("spacing.scroll_bar_width", sp.scroll_bar_width, "ScrollbarSize");
    one("spacing.scroll_handle_min_length", sp.scroll_handle_min_length, "GrabMinSize");
    one("visuals.widgets.inactive.bg_stroke.width", v.widgets.inactive.bg_stroke.width, "FrameBorderSize");
    rounding("visuals.widgets.inactive.rounding", v.widgets.inactive.rounding, "FrameRounding");
    rounding("visuals.window_rounding", v.window_rounding, "WindowRounding");
    one("visuals.window_stroke.width", v.window_stroke.width, "WindowBorderSize");
    rounding("visuals.menu_rounding", v.menu_rounding, "PopupRounding");
    return out;
}

// Each component is clamped to 0..1, NaN becoming 0.
ColorF to_color_f(const ImVec4& c) {
    return {unit(c.x), unit(c.y), unit(c.z), unit(c.w)};
}

// The key whose colour a toolkit colour comes from, if any.
const ColorKey* color_key(int col) {
    for (const ColorKey& key : kColorKeys)
        if (key.col == col) return &key;
    return nullptr;
}

// A fresh ImGuiStyle first, so fields without a key take the toolkit's defaults rather than
// anything left in target.
void apply_keys(const Style& style, ImGuiStyle& target) {
    target = ImGuiStyle();
    if (style.visuals.dark_mode) ImGui::StyleColorsDark(&target);
    else ImGui::StyleColorsLight(&target);
    // key.field takes a non-const Style, so the colours are read through a copy.
    Style copy = style;
    for (const ColorKey& key : kColorKeys) target.Colors[key.col] = to_imgui_color(key.field(copy));
    for (const SizeKey& key : kSizeKeys) key.to_imgui(style, target);
}

// What `edited` holds beyond apply_keys(style).
ToolkitFields differences(const ImGuiStyle& edited, const Style& style) {
    // The base is apply_keys alone, without clamping or overrides, so every override that differs
    // from the keys is kept.
    ImGuiStyle base;
    apply_keys(style, base);
    ToolkitFields out;
    for (const FieldInfo& f : kFields) {
        ToolkitValue value = get(edited, f.member);
        // Variant equality: same alternative and equal value, with floats compared exactly.
        if (value != get(base, f.member)) out.fields.emplace(f.field.name, std::move(value));
    }
    for (int c = 0; c < ImGuiCol_COUNT; ++c)
        if (!same(edited.Colors[c], base.Colors[c])) out.colors.emplace(ImGui::GetStyleColorName(c), to_color_f(edited.Colors[c]));
    return out;
}

} // namespace

// Color32 holds colour multiplied by alpha; dividing by alpha gives the toolkit's straight colour.
// (64, 0, 0, 128) becomes r 0.5, a about 0.502; min guards components larger than alpha.
ImVec4 to_imgui_color(Color32 c) {
    // Alpha 0 keeps the components as they are over 255, an additive colour.
    if (c.a == 0) return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 0.0f};
    const float a = static_cast<float>(c.a);
    return {std::min(1.0f, c.r / a), std::min(1.0f, c.g / a), std::min(1.0f, c.b / a), a / 255.0f};
}

// Multiplies by alpha: (1, 0, 0, 0.5) gives r byte(0.5) = 128 and a 128, which to_imgui_color
// turns back into r 1.0.
Color32 from_imgui_color(const ImVec4& c) {
    const float a = unit(c.w);
    // An alpha of 0 keeps the components: an additive colour.
    const float k = a > 0.0f ? a : 1.0f;
    return {byte(unit(c.x) * k), byte(unit(c.y) * k), byte(unit(c.z) * k), byte(a)};
}

// The span views the static array from field_list.
std::span<const ToolkitField> toolkit_fields() {
    return field_list();
}

// A range is checked only when the value's alternative matches the form; a mismatch falls through
// to the probe, which reports it.
std::optional<std::string> toolkit_value_problem(std::string_view name, const ToolkitValue& value) {
    const FieldInfo* f = find_field(name);
    if (f == nullptr) return "the toolkit has no style field \"" + std::string(name) + "\"";
    switch (f->field.form) {
    case ToolkitForm::Number:
        if (const auto* v = std::get_if<float>(&value); v && !within(f->field, *v))
            return "expected a number " + range_text(f->field);
        break;
    case ToolkitForm::Pair:
        if (const auto* v = std::get_if<Vec2>(&value); v && !(within(f->field, v->x) && within(f->field, v->y)))
            return "expected x and y " + range_text(f->field);
        break;
    case ToolkitForm::Direction:
        // WindowMenuButtonPosition with Up (3): 0b00111 shifted right by 3 is 0, so it is refused.
        if (const auto* v = std::get_if<Direction>(&value); v && !(f->directions >> static_cast<int>(*v) & 1u))
            return "the toolkit does not take \"" + std::string(direction_name(*v)) + "\" here";
        break;
    case ToolkitForm::Flag: break;
    }
    // A throwaway style: set() is used only for its answer on the value's form.
    ImGuiStyle probe;
    if (!set(probe, f->member, value)) return "not of the field's form";
    return std::nullopt;
}

// Returns the first key out of range, in the order numbers_reaching_toolkit lists them; NaN counts
// as out of range.
std::optional<KeyProblem> key_value_problem(const Style& style) {
    for (const KeyedNumber& key : numbers_reaching_toolkit(style)) {
        const FieldInfo* f = find_field(key.field);
        if (!within(f->field, key.value)) return KeyProblem{key.path, "expected a number " + range_text(f->field)};
    }
    return std::nullopt;
}

// Floats and pairs are clamped to their ranges, flags stay as they are, and a direction the field
// does not take goes back to the toolkit's default.
void clamp_to_drawable(ImGuiStyle& style) {
    // Default-constructed once and only read afterwards.
    static const ImGuiStyle defaults;
    for (const FieldInfo& f : kFields) {
        std::visit(
            [&](auto m) {
                using T = std::remove_cvref_t<decltype(style.*m)>;
                if constexpr (std::is_same_v<T, float>) {
                    style.*m = clamped(f.field, style.*m);
                } else if constexpr (std::is_same_v<T, ImVec2>) {
                    style.*m = ImVec2(clamped(f.field, (style.*m).x), clamped(f.field, (style.*m).y));
                } else if constexpr (std::is_same_v<T, ImGuiDir>) {
                    if (!(f.directions >> static_cast<int>(from_imgui_dir(style.*m)) & 1u)) style.*m = defaults.*m;
                }
            },
            f.member);
    }
}

bool toolkit_color_known(std::string_view name) {
    return find_color(name) >= 0;
}

// Order matters: keys first, then clamping, then overrides; overrides pass toolkit_value_problem
// first, so they are already in range and need no second clamp.
void apply_to_imgui(const Style& style, ImGuiStyle& target) {
    apply_keys(style, target);
    // Keys out of range come only from records not read from a file.
    clamp_to_drawable(target);
    // Unknown names and invalid values are skipped without a message.
    for (const auto& [name, value] : style.imgui.fields) {
        const FieldInfo* f = find_field(name);
        if (f != nullptr && !toolkit_value_problem(name, value)) set(target, f->member, value);
    }
    // key->field needs a non-const Style.
    Style copy = style;
    for (const auto& [name, color] : style.imgui.colors) {
        const int c = find_color(name);
        if (c < 0) continue;
        // Components are clamped to 0..1, NaN becoming 0.
        const ImVec4 v(unit(color.r), unit(color.g), unit(color.b), unit(color.a));
        // A key's colour that no longer matches was changed by hand: the key wins.
        if (const ColorKey* key = color_key(c); key != nullptr && from_imgui_color(v) != key->field(copy)) continue;
        target.Colors[c] = v;
    }
}

// Counts the colours equal to each preset after packing to 8 bits; the strict comparison keeps the
// earlier preset on a tie, in the order Dark, Light, Classic.
Palette closest_palette(const ImGuiStyle& style) {
    void (*const presets[])(ImGuiStyle*) = {ImGui::StyleColorsDark, ImGui::StyleColorsLight, ImGui::StyleColorsClassic};
    Palette best = Palette::Dark;
    int best_shared = -1;
    for (int p = 0; p < 3; ++p) {
        ImGuiStyle preset;
        presets[p](&preset);
        int shared = 0;
        for (int c = 0; c < ImGuiCol_COUNT; ++c)
            shared += ImGui::ColorConvertFloat4ToU32(style.Colors[c]) == ImGui::ColorConvertFloat4ToU32(preset.Colors[c]);
        if (shared > best_shared) {
            // The preset's index is cast directly to Palette.
            best = static_cast<Palette>(p);
            best_shared = shared;
        }
    }
    return best;
}

// reference is what the unchanged style produces, so only keys whose toolkit value the editor
// changed are overwritten.
Style read_from_imgui(const ImGuiStyle& edited, Style style) {
    ImGuiStyle reference;
    apply_to_imgui(style, reference);
    for (const ColorKey& key : kColorKeys)
        if (!same(edited.Colors[key.col], reference.Colors[key.col]))
            key.field(style) = from_imgui_color(edited.Colors[key.col]);
    for (const SizeKey& key : kSizeKeys)
        if (key.get(edited) != key.get(reference)) key.to_style(edited, style);
    // A palette chosen in the editor shows as the dark mode that leaves fewer fields over.
    Style other = style;
    // Everything else stays the same; only the preset the keys start from changes.
    other.visuals.dark_mode = !style.visuals.dark_mode;
    ToolkitFields mine = differences(edited, style);
    ToolkitFields theirs = differences(edited, other);
    const auto size = [](const ToolkitFields& t) { return t.fields.size() + t.colors.size(); };
    // On a tie the current dark mode is kept.
    if (size(theirs) < size(mine)) {
        other.imgui = std::move(theirs);
        return other;
    }
    style.imgui = std::move(mine);
    return style;
}

} // namespace tarnwell
