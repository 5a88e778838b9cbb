#pragma once
#include <string>
#include <string_view>

namespace quorlith {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD,
// or by `replacement` (one replacement per byte, so a cut-short sequence gives one for each
// of its bytes).
std::string to_valid_utf8(std::string_view text, std::string_view replacement = "\xEF\xBF\xBD");

} // namespace quorlith
