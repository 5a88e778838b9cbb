#pragma once
// The style record and the toolkit's own style record (ImGuiStyle) meet here.
// Keys with a counterpart are carried over both ways; every field that the keys do not
// give back exactly travels in the record's `imgui` fields, so a style read from the
// toolkit and applied again is the same toolkit style, field for field.

#include <imgui.h>

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnwell/style.h"

namespace tarnwell {

// Sets every field of `target`: the toolkit's defaults, the dark or light palette chosen
// by visuals.dark_mode, the fields that have a key, then the record's `imgui` fields
// (a colour of a key only where it is that key's colour in finer steps, so a key changed
// by hand wins). `imgui` values the toolkit refuses are left out; keys out of range are
// brought into it.
void apply_to_imgui(const Style& style, ImGuiStyle& target);

// `style` with the fields of `edited` that differ from what apply_to_imgui(style) gives
// written back into their keys, the palette that leaves the fewest fields over, and those
// fields in `imgui`: apply_to_imgui of the result gives `edited` again.
Style read_from_imgui(const ImGuiStyle& edited, Style style);

// The toolkit's preset palettes, in the order of the style editor's "Colors" list.
enum class Palette { Dark, Light, Classic };
// The preset that shares the most colours with `style`, in 8-bit steps.
Palette closest_palette(const ImGuiStyle& style);

// Straight-alpha toolkit colour <-> premultiplied 8-bit colour.
ImVec4 to_imgui_color(Color32 c);
Color32 from_imgui_color(const ImVec4& c);

// The toolkit's style fields (colours aside) by name, in the toolkit's order, with the
// form of each and the numbers it can draw.
enum class ToolkitForm { Number, Pair, Flag, Direction };
struct ToolkitField {
    std::string_view name;
    ToolkitForm form;
    // A number, and both components of a pair, lie in [min, max].
    float min = std::numeric_limits<float>::lowest();
    float max = std::numeric_limits<float>::max();
};
std::span<const ToolkitField> toolkit_fields();
// The longest length a style may give, in points: paddings, spacings, radii, border
// widths, the scroll bar's width.
inline constexpr float kMaxStyleLength = 100.0f;

// Why the toolkit cannot draw `value` in the field `name` (its widgets assume some ranges,
// and it checks a few fields on every frame), or nothing.
std::optional<std::string> toolkit_value_problem(std::string_view name, const ToolkitValue& value);

// The first key whose number sets a field of the toolkit out of that field's range: the
// key's path ("spacing.scroll_bar_width") and why.
struct KeyProblem {
    std::string path;
    std::string problem;
};
std::optional<KeyProblem> key_value_problem(const Style& style);

// Brings every field of `style` into what the toolkit can draw; a side it does not take
// becomes its default. The live style editor lets a user type any number.
void clamp_to_drawable(ImGuiStyle& style);
// Whether the toolkit has a colour of this name ("TitleBg").
bool toolkit_color_known(std::string_view name);

} // namespace tarnwell
