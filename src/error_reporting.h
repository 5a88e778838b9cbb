#pragma once
#include <string_view>

#include "platform/message_box.h"
#include "util/fatal.h"

namespace quorlith {

inline constexpr int kCrashExitStatus = 101;

// Logs the fatal error (Error) and shows it in an error message box. Never throws.
void report_crash(std::string_view description);

// Sets the message boxes report_crash uses (kept by reference, must outlive every caller) and a
// std::terminate handler that reports the active exception and ends the process with status 101.
void install_crash_hook(platform::MessageBoxes& boxes);

// For thread entries and the main loop: reports a fatal error caught there.
void report_fatal_error(const FatalError& error);

} // namespace quorlith
