#pragma once
// The interface's look as a record of its own: text styles, spacing, interaction,
// visuals. The style file is this record written as JSON (style_json.h); the keys
// that have a counterpart in the toolkit's style are carried over by imgui_style.h.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwell {

// 8-bit RGBA with the colour premultiplied by alpha; alpha 0 with non-zero
// components is an additive colour.
struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color32&) const = default;
};

struct Vec2 {
    float x = 0.0f, y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

struct Margin {
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    static Margin same(float v) { return {v, v, v, v}; }
    bool operator==(const Margin&) const = default;
};

struct Stroke {
    float width = 0.0f;
    Color32 color;
    bool operator==(const Stroke&) const = default;
};

struct Rounding {
    float nw = 0.0f, ne = 0.0f, sw = 0.0f, se = 0.0f;
    static Rounding same(float v) { return {v, v, v, v}; }
    bool operator==(const Rounding&) const = default;
};

struct Shadow {
    float extrusion = 0.0f;
    Color32 color;
    bool operator==(const Shadow&) const = default;
};

enum class Cursor {
    Default, None, ContextMenu, Help, PointingHand, Progress, Wait, Cell, Crosshair, Text, VerticalText,
    Alias, Copy, Move, NoDrop, NotAllowed, Grab, Grabbing, AllScroll, ResizeHorizontal, ResizeNeSw,
    ResizeNwSe, ResizeVertical, ResizeEast, ResizeSouthEast, ResizeSouth, ResizeSouthWest, ResizeWest,
    ResizeNorthWest, ResizeNorth, ResizeNorthEast, ResizeColumn, ResizeRow, ZoomIn, ZoomOut,
};
inline constexpr int kCursorCount = 35;
std::string_view cursor_name(Cursor cursor);
std::optional<Cursor> cursor_from_name(std::string_view name);

// "Proportional", "Monospace" or a named family (such as one made from an extra font file).
struct FontFamily {
    enum class Kind { Proportional, Monospace, Name };
    Kind kind = Kind::Proportional;
    std::string name; // only for Kind::Name

    static FontFamily proportional() { return {Kind::Proportional, {}}; }
    static FontFamily monospace() { return {Kind::Monospace, {}}; }
    static FontFamily named(std::string n) { return {Kind::Name, std::move(n)}; }
    auto operator<=>(const FontFamily&) const = default;
};

struct FontId {
    float size = 0.0f; // points
    FontFamily family;
    bool operator==(const FontId&) const = default;
};

// The five standard text styles, in their order, then named ones ordered by name.
struct TextStyle {
    enum class Kind { Small, Body, Monospace, Button, Heading, Name };
    Kind kind = Kind::Body;
    std::string name; // only for Kind::Name

    static TextStyle standard(Kind k) { return {k, {}}; }
    static TextStyle named(std::string n) { return {Kind::Name, std::move(n)}; }
    auto operator<=>(const TextStyle&) const = default;
};
// "Small" .. "Heading" for the standard styles, the name for a named one.
std::string_view text_style_name(const TextStyle& style);

struct Spacing {
    Vec2 item_spacing;
    Margin window_margin;
    Vec2 button_padding;
    Margin menu_margin;
    float indent = 0.0f;
    Vec2 interact_size;
    float slider_width = 0.0f;
    float combo_width = 0.0f;
    float text_edit_width = 0.0f;
    float icon_width = 0.0f;
    float icon_width_inner = 0.0f;
    float icon_spacing = 0.0f;
    float tooltip_width = 0.0f;
    bool indent_ends_with_horizontal_line = false;
    float combo_height = 0.0f;
    float scroll_bar_width = 0.0f;
    float scroll_handle_min_length = 0.0f;
    float scroll_bar_inner_margin = 0.0f;
    float scroll_bar_outer_margin = 0.0f;
    bool operator==(const Spacing&) const = default;
};

struct Interaction {
    float resize_grab_radius_side = 0.0f;
    float resize_grab_radius_corner = 0.0f;
    bool show_tooltips_only_when_still = false;
    float tooltip_delay = 0.0f;
    bool operator==(const Interaction&) const = default;
};

struct WidgetVisuals {
    Color32 bg_fill;
    Color32 weak_bg_fill;
    Stroke bg_stroke;
    Rounding rounding;
    Stroke fg_stroke;
    float expansion = 0.0f;
    bool operator==(const WidgetVisuals&) const = default;
};

struct Widgets {
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;
    WidgetVisuals open;
    bool operator==(const Widgets&) const = default;
};

struct Selection {
    Color32 bg_fill;
    Stroke stroke;
    bool operator==(const Selection&) const = default;
};

struct Visuals {
    bool dark_mode = true;
    std::optional<Color32> override_text_color;
    Widgets widgets;
    Selection selection;
    Color32 hyperlink_color;
    Color32 faint_bg_color;
    Color32 extreme_bg_color;
    Color32 code_bg_color;
    Color32 warn_fg_color;
    Color32 error_fg_color;
    Rounding window_rounding;
    Shadow window_shadow;
    Color32 window_fill;
    Stroke window_stroke;
    Rounding menu_rounding;
    Color32 panel_fill;
    Shadow popup_shadow;
    float resize_corner_size = 0.0f;
    Stroke text_cursor;
    bool text_cursor_preview = false;
    float clip_rect_margin = 0.0f;
    bool button_frame = true;
    bool collapsing_header_frame = false;
    bool indent_has_left_vline = true;
    bool striped = false;
    bool slider_trailing_fill = false;
    std::optional<Cursor> interact_cursor;
    bool image_loading_spinners = true;
    bool operator==(const Visuals&) const = default;
};

// A side of the toolkit's style (where the title bar's menu button or the colour
// button of a colour edit stands).
enum class Direction { None, Left, Right, Up, Down };
std::string_view direction_name(Direction direction);
std::optional<Direction> direction_from_name(std::string_view name);

// A colour in the toolkit's own form: straight alpha, components 0 to 1, full precision.
struct ColorF {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    bool operator==(const ColorF&) const = default;
};

using ToolkitValue = std::variant<float, Vec2, bool, Direction>;

// Fields of the toolkit's style that the keys above do not give back exactly (a size
// without a key, a colour finer than 8 bits), by the toolkit's own field and colour
// names. Written under the key "imgui" when not empty; other readers skip it.
struct ToolkitFields {
    std::map<std::string, ToolkitValue> fields;
    std::map<std::string, ColorF> colors;
    bool empty() const { return fields.empty() && colors.empty(); }
    bool operator==(const ToolkitFields&) const = default;
};

struct Style {
    std::optional<TextStyle> override_text_style;
    std::optional<FontId> override_font_id;
    std::map<TextStyle, FontId> text_styles;
    TextStyle drag_value_text_style;
    std::optional<bool> wrap;
    Spacing spacing;
    Interaction interaction;
    Visuals visuals;
    float animation_time = 0.0f; // seconds
    bool explanation_tooltips = false;
    ToolkitFields imgui;
    bool operator==(const Style&) const = default;
};

// The toolkit's own default style: dark. It fills the keys a style file leaves out.
// Keys that the toolkit's style carries hold its dark style's values.
Style default_style();
// Its visuals alone (what a file without "visuals" gets).
Visuals default_dark_visuals();

// The product's own light look, as embedded text in the style-file form, applied at
// every start (load_style_json in style_json.h).
std::string_view builtin_style_json();

} // namespace tarnwell
