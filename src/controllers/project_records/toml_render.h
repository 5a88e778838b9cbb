#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "controllers/project_records/toml_value.h"

namespace quorlith::project_file {

// Shortest text that reads back as the same double, positional, ".0" when integral;
// nan (sign dropped), inf, -inf.
std::string positional_float(double value);
// The positional text, unless it is longer than the TOML reader takes: then the shortest
// text with an exponent. Only 64-bit values beyond about 1e120 or below 1e-110 get one.
std::string format_float(double value);
inline constexpr std::size_t kLongestTomlNumber = 126;

// A TOML string: the literal form for texts with a backslash or a double quote that can
// be written literally, else the basic form with escapes; multi-line when the text holds
// a line feed. The text must be valid UTF-8.
std::string format_string(std::string_view text);

// The whole document in the fixed multi-line layout: plain keys first, then one section
// per table and per element of a non-empty array of tables, depth first. An array that
// holds a table anywhere else is a fatal error: the records never build one.
std::string render_document(const TomlValue& root);

} // namespace quorlith::project_file
