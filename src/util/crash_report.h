#pragma once
#include <functional>

#include "util/fatal.h"

namespace quorlith {

// Every fatal error passes through this first, on any thread. The shell installs
// the handler that offers the mail report; until then it only logs.
using CrashHandler = std::function<void(const FatalError&)>;

void set_crash_handler(CrashHandler handler);
// Never throws: a handler that fails is logged and ignored.
void report_crash(const FatalError& error) noexcept;

} // namespace quorlith
