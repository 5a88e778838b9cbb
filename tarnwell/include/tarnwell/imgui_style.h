#pragma once
// The style record and the toolkit's own style record (ImGuiStyle) meet here.
// Keys with a counterpart are carried over both ways; every field that the keys do not
// give back exactly travels in the record's `imgui` fields, so a style read from the
// toolkit and applied again is the same toolkit style, field for field.

#include <imgui.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnwell/style.h"

namespace tarnwell {

// Sets every field of `target`: the toolkit's defaults, the dark or light palette chosen
// by visuals.dark_mode, the fields that have a key, then the record's `imgui` fields
// (a colour of a key only where it is that key's colour in finer steps, so a key changed
// by hand wins). Values the toolkit refuses are left out.
void apply_to_imgui(const Style& style, ImGuiStyle& target);

// `style` with the fields of `edited` that differ from what apply_to_imgui(style) gives
// written back into their keys, the palette that leaves the fewest fields over, and those
// fields in `imgui`: apply_to_imgui of the result gives `edited` again.
Style read_from_imgui(const ImGuiStyle& edited, Style style);

// Straight-alpha toolkit colour <-> premultiplied 8-bit colour.
ImVec4 to_imgui_color(Color32 c);
Color32 from_imgui_color(const ImVec4& c);

// The toolkit's style fields (colours aside) by name, in the toolkit's order, with the
// form of each.
enum class ToolkitForm { Number, Pair, Flag, Direction };
struct ToolkitField {
    std::string_view name;
    ToolkitForm form;
};
std::span<const ToolkitField> toolkit_fields();
// Why the toolkit refuses `value` for the field `name` (it checks some fields on every
// frame), or nothing.
std::optional<std::string> toolkit_value_problem(std::string_view name, const ToolkitValue& value);
// Whether the toolkit has a colour of this name ("TitleBg").
bool toolkit_color_known(std::string_view name);

} // namespace tarnwell
