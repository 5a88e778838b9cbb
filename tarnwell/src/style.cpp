/*
 * Maps cursor, direction and standard text-style enums to and from their names by position in
 * constant tables, builds the default dark Visuals and the default Style from fixed values, and
 * exposes the embedded built-in style as text. The style reader starts from default_style(), so
 * these values are also what any key left out of a style JSON keeps.
 */
#include "tarnwell/style.h"

#include <array>

#include "embedded/tarnwell_builtin_style.h"

namespace tarnwell {
namespace {

// Indexed by the Cursor value, so the entry order must match the enum's order; cursor_from_name
// turns a position back into a Cursor the same way.
constexpr std::array<std::string_view, kCursorCount> kCursorNames = {
    "Default",          "None",         "ContextMenu",     "Help",           "PointingHand",
    "Progress",         "Wait",         "Cell",            "Crosshair",      "Text",
    "VerticalText",     "Alias",        "Copy",            "Move",           "NoDrop",
    "NotAllowed",       "Grab",         "Grabbing",        "AllScroll",      "ResizeHorizontal",
    "ResizeNeSw",       "ResizeNwSe",   "ResizeVertical",  "ResizeEast",     "ResizeSouthEast",
    "ResizeSouth",      "ResizeSouthWest", "ResizeWest",   "ResizeNorthWest", "ResizeNorth",
    "ResizeNorthEast",  "ResizeColumn", "ResizeRow",       "ZoomIn",         "ZoomOut",
};

// The same rule holds for Direction, with "None" at position 0.
constexpr std::array<std::string_view, 5> kDirectionNames = {"None", "Left", "Right", "Up", "Down"};

// Indexed by TextStyle::Kind for the five standard kinds, so Small through Heading must be the
// enum's first five values in this order; Kind::Name never reaches this table.
constexpr std::array<std::string_view, 5> kStandardTextStyles = {"Small", "Body", "Monospace", "Button",
                                                                  "Heading"};

// Uses one rounding radius for all four corners and passes the arguments in WidgetVisuals' member
// order.
WidgetVisuals widget(Color32 bg, Color32 weak_bg, Stroke bg_stroke, float rounding, Stroke fg_stroke,
                     float expansion) {
    return {bg, weak_bg, bg_stroke, Rounding::same(rounding), fg_stroke, expansion};
}

} // namespace

// There is no range check, so the value must be one of the listed cursors.
std::string_view cursor_name(Cursor cursor) {
    return kCursorNames[static_cast<std::size_t>(cursor)];
}

// The match is linear, exact and case-sensitive: "default" finds nothing and gives nullopt.
std::optional<Cursor> cursor_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kCursorNames.size(); ++i)
        if (kCursorNames[i] == name) return static_cast<Cursor>(i);
    return std::nullopt;
}

std::string_view direction_name(Direction direction) {
    return kDirectionNames[static_cast<std::size_t>(direction)];
}

std::optional<Direction> direction_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kDirectionNames.size(); ++i)
        if (kDirectionNames[i] == name) return static_cast<Direction>(i);
    return std::nullopt;
}

// A named style returns its stored name, which may equal one of the standard names.
std::string_view text_style_name(const TextStyle& style) {
    if (style.kind == TextStyle::Kind::Name) return style.name;
    return kStandardTextStyles[static_cast<std::size_t>(style.kind)];
}

// Colours and sizes that reach the toolkit's style are its dark style's own (colours
// premultiplied and rounded to 8 bits); the rest are a dark look of our choosing.
Visuals default_dark_visuals() {
    // Every field is assigned explicitly, so the result does not depend on Visuals' own member
    // defaults.
    Visuals v;
    v.dark_mode = true;
    v.override_text_color = std::nullopt;
    const Color32 text{255, 255, 255, 255};
    const Color32 separator{55, 55, 64, 128};
    // Noninteractive widgets use the panel colour for both fills and the separator colour for
    // their one-pixel background stroke.
    v.widgets.noninteractive = widget({27, 27, 27, 255}, {27, 27, 27, 255}, {1.0f, separator}, 0.0f,
                                      {1.0f, text}, 0.0f);
    // Inactive widgets get a zero-width, fully transparent background stroke.
    v.widgets.inactive = widget({22, 40, 66, 138}, {27, 60, 100, 102}, {0.0f, {0, 0, 0, 0}}, 0.0f,
                                {1.0f, {66, 150, 250, 255}}, 0.0f);
    v.widgets.hovered = widget({27, 60, 100, 102}, {66, 150, 250, 255}, {1.0f, {150, 150, 150, 255}}, 0.0f,
                               {1.5f, {240, 240, 240, 255}}, 1.0f);
    v.widgets.active = widget({44, 101, 167, 171}, {15, 135, 250, 255}, {1.0f, {255, 255, 255, 255}}, 0.0f,
                              {2.0f, {255, 255, 255, 255}}, 1.0f);
    v.widgets.open = widget({21, 47, 77, 79}, {45, 45, 45, 255}, {1.0f, {60, 60, 60, 255}}, 0.0f,
                            {1.0f, {210, 210, 210, 255}}, 0.0f);
    // Selection takes its background fill first, then its stroke.
    v.selection = {{23, 53, 87, 89}, {1.0f, {66, 150, 250, 255}}};
    v.hyperlink_color = {90, 170, 255, 255};
    v.faint_bg_color = {15, 15, 15, 15};
    v.extreme_bg_color = {3, 3, 3, 135};
    v.code_bg_color = {64, 64, 64, 255};
    v.warn_fg_color = {255, 143, 0, 255};
    v.error_fg_color = {255, 0, 0, 255};
    v.window_rounding = Rounding::same(0.0f);
    // A shadow is an extrusion followed by a colour, matching the writer's keys.
    v.window_shadow = {32.0f, {0, 0, 0, 96}};
    v.window_fill = {14, 14, 14, 240};
    // This is the same colour as the separator used for noninteractive widgets.
    v.window_stroke = {1.0f, {55, 55, 64, 128}};
    v.menu_rounding = Rounding::same(0.0f);
    v.panel_fill = {27, 27, 27, 255};
    v.popup_shadow = {16.0f, {0, 0, 0, 96}};
    v.resize_corner_size = 12.0f;
    v.text_cursor = {2.0f, {192, 222, 255, 255}};
    v.text_cursor_preview = false;
    v.clip_rect_margin = 3.0f;
    v.button_frame = true;
    v.collapsing_header_frame = false;
    v.indent_has_left_vline = true;
    v.striped = false;
    v.slider_trailing_fill = false;
    v.interact_cursor = std::nullopt;
    v.image_loading_spinners = true;
    return v;
}

Style default_style() {
    Style s;
    s.override_text_style = std::nullopt;
    s.override_font_id = std::nullopt;
    using K = TextStyle::Kind;
    // The sizes are 10, 13, 12, 13 and 18, and only Monospace uses the monospace family.
    s.text_styles = {
        {TextStyle::standard(K::Small), {10.0f, FontFamily::proportional()}},
        {TextStyle::standard(K::Body), {13.0f, FontFamily::proportional()}},
        {TextStyle::standard(K::Monospace), {12.0f, FontFamily::monospace()}},
        {TextStyle::standard(K::Button), {13.0f, FontFamily::proportional()}},
        {TextStyle::standard(K::Heading), {18.0f, FontFamily::proportional()}},
    };
    s.drag_value_text_style = TextStyle::standard(K::Button);
    s.wrap = std::nullopt;

    Spacing& sp = s.spacing;
    sp.item_spacing = {8.0f, 4.0f};
    sp.window_margin = Margin::same(8.0f);
    sp.button_padding = {4.0f, 3.0f};
    sp.menu_margin = Margin::same(8.0f);
    sp.indent = 21.0f;
    sp.interact_size = {40.0f, 19.0f};
    sp.slider_width = 100.0f;
    sp.combo_width = 100.0f;
    sp.text_edit_width = 280.0f;
    sp.icon_width = 14.0f;
    sp.icon_width_inner = 8.0f;
    sp.icon_spacing = 4.0f;
    sp.tooltip_width = 600.0f;
    sp.indent_ends_with_horizontal_line = false;
    sp.combo_height = 200.0f;
    sp.scroll_bar_width = 14.0f;
    sp.scroll_handle_min_length = 10.0f;
    sp.scroll_bar_inner_margin = 4.0f;
    sp.scroll_bar_outer_margin = 0.0f;

    // The initialiser is positional, so the four values follow Interaction's member order.
    s.interaction = {5.0f, 10.0f, true, 0.0f};
    s.visuals = default_dark_visuals();
    // 1/12 is about 0.0833.
    s.animation_time = 1.0f / 12.0f;
    s.explanation_tooltips = false;
    return s;
}

// Returns a view straight over the embedded byte array, sized by tarnwell_builtin_style_size
// rather than by a terminator, and valid as long as that array is.
std::string_view builtin_style_json() {
    return {reinterpret_cast<const char*>(tarnwell_builtin_style), tarnwell_builtin_style_size};
}

} // namespace tarnwell
