#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorlith {

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks variables up in the process environment.
std::optional<std::string> process_env(std::string_view name);

} // namespace quorlith
