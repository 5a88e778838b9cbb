#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace quorlith::platform {

// The user's preferred interface languages, most preferred first, as "de-DE" style names.
class PreferredLanguages {
public:
    virtual ~PreferredLanguages() = default;
    // nullopt when the platform cannot tell.
    virtual std::optional<std::vector<std::string>> preferred_ui_languages() = 0;
};

// Turns a POSIX locale name ("de_DE.UTF-8@euro") into "de-DE"; nullopt for "C", "POSIX" and empty names.
std::optional<std::string> language_from_posix_locale(std::string_view locale);

// Linux: LANGUAGE (a colon-separated list) when set, else the first set one of LC_ALL, LC_MESSAGES, LANG.
class EnvPreferredLanguages final : public PreferredLanguages {
public:
    explicit EnvPreferredLanguages(EnvLookup env = process_env) : env_(std::move(env)) {}
    std::optional<std::vector<std::string>> preferred_ui_languages() override;

private:
    EnvLookup env_;
};

} // namespace quorlith::platform
