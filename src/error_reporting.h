#pragma once
#include "util/fatal.h"

namespace quorlith {

inline constexpr int kCrashExitStatus = 101;

// Routes every fatal error, on any thread, to the crash report (logged, then the
// "Application Crash" question with the mail report), and makes an exception that
// escapes a thread end the process with status 101 after that report.
void install_crash_hook();

// For thread entries and the main loop: reports a fatal error caught there.
void report_fatal_error(const FatalError& error);

} // namespace quorlith
