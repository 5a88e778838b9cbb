#pragma once
// The style record and the toolkit's own style record (ImGuiStyle) meet here.
// Keys with a counterpart are carried over both ways; the other keys only live in
// the style record. Colours not carried by any key come from the toolkit's dark or
// light palette, chosen by visuals.dark_mode.

#include <imgui.h>

#include "tarnwell/style.h"

namespace tarnwell {

// Sets the palette and every field that has a key; other fields stay as they are.
void apply_to_imgui(const Style& style, ImGuiStyle& target);

// `style` with the fields of `edited` that differ from what apply_to_imgui(style)
// gives written back into their keys, so edits made in the live style editor
// reach the record while keys without a counterpart keep their values.
Style read_from_imgui(const ImGuiStyle& edited, Style style);

// Straight-alpha toolkit colour <-> premultiplied 8-bit colour.
ImVec4 to_imgui_color(Color32 c);
Color32 from_imgui_color(const ImVec4& c);

} // namespace tarnwell
