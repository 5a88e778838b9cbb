#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlith {

// Text of a dotted key in `locale`, falling back to shorter locale names and then to "en".
// A key no table holds comes back as "<locale>.<key>", or as the key alone for an empty locale.
std::string translate(std::string_view locale, std::string_view key);

// Locales that have a table, ascending by bytes.
std::vector<std::string> available_locales();

// The process-wide current locale; "en" until set.
std::string current_locale();
void set_current_locale(std::string locale);

// The first available locale that is a byte prefix of the first preferred language
// ("en" matches "en-GB"); nullopt when none matches or nothing is preferred.
std::optional<std::string> choose_locale(const std::vector<std::string>& available,
                                         const std::vector<std::string>& preferred);

} // namespace quorlith
