/*
 * Turns POSIX locale variables into "de-DE" style language names, most preferred first. The
 * colon-separated LANGUAGE list is tried first; only when it yields no usable name does the first
 * non-empty one of LC_ALL, LC_MESSAGES and LANG decide.
 */
#include "platform/preferred_languages.h"

#include <algorithm>

namespace quorlith::platform {

std::optional<std::string> language_from_posix_locale(std::string_view locale) {
    // find gives npos when a mark is absent, so min keeps the whole name; "de_DE.UTF-8@euro"
    // becomes "de_DE", then "de-DE".
    locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::string name(locale);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

std::optional<std::vector<std::string>> EnvPreferredLanguages::preferred_ui_languages() {
    std::vector<std::string> out;
    // Entries such as "C" or empty ones between colons are skipped; a list of only those falls
    // through to the single variables.
    if (auto list = env_("LANGUAGE"); list && !list->empty()) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            if (auto name = language_from_posix_locale(rest.substr(0, colon))) out.push_back(std::move(*name));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
        if (!out.empty()) return out;
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env_(variable);
        if (!value || value->empty()) continue;
        if (auto name = language_from_posix_locale(*value)) out.push_back(std::move(*name));
        // The first non-empty variable decides even when it is "C", which leaves the result empty;
        // the result is never nullopt.
        break;
    }
    return out;
}

} // namespace quorlith::platform
