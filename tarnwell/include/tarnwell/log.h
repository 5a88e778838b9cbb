#pragma once

#include <functional>
#include <string_view>

namespace tarnwell {

enum class LogLevel { Error, Warn, Info, Debug };

// The package's diagnostics. The default hook writes each message as one line to
// standard error; the program routes them into its own logging by installing a hook.
// Safe to call from any thread.
using LogHook = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// An empty hook restores the default.
void set_log_hook(LogHook hook);
void log_message(LogLevel level, std::string_view target, std::string_view message);

} // namespace tarnwell
