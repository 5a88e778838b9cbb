#pragma once
// The style file: the style record as UTF-8 JSON, two-space indentation, keys in
// the record's order, no final line break.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tarnwell/style.h"

namespace tarnwell {

// A failed read: what was wrong and where ("visuals.widgets.hovered: missing key \"expansion\"").
struct StyleReadError {
    std::string message;
};

std::string write_style_json(const Style& style);

// Keys may come in any order; unknown keys are skipped; a key given twice fails,
// except in "text_styles" where the later entry wins. Missing keys at the top level
// and in spacing, interaction, visuals, widgets and selection take the default
// style's value; every other object needs all of its keys.
// Limits of the style reader, in one place. The designer reads style files of at most
// 16 MiB ("larger than 16 MiB"); arrays and objects nested deeper than 32 levels are
// refused before the parse ("nested deeper than 32 levels").
inline constexpr std::size_t kMaxStyleFileBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxStyleDepth = 32;

std::variant<Style, StyleReadError> read_style_json(std::string_view text);

// read_style_json for the start-up: on failure logs the warning "Style could not be
// deserialized" under the target "tarnwell" and yields nothing.
std::optional<Style> load_style_json(std::string_view text);

} // namespace tarnwell
