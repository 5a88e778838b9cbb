/*
 * Keeps one process-wide crash handler behind a mutex and routes each fatal error to it, or to the
 * error log when none is set. The handler sits in a shared_ptr, so a report copies it under the
 * lock and runs it outside the lock while another thread may replace it.
 */
#include "util/crash_report.h"

#include <memory>
#include <mutex>

#include "util/log.h"

namespace quorlith {
namespace {
std::mutex g_mutex;
std::shared_ptr<const CrashHandler> g_handler;
} // namespace

void set_crash_handler(CrashHandler handler) {
    // An empty function is stored as null, so report_crash falls back to logging instead of
    // calling an empty std::function.
    auto h = handler ? std::make_shared<const CrashHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(g_mutex);
    g_handler = std::move(h);
}

void report_crash(const FatalError& error) noexcept {
    try {
        std::shared_ptr<const CrashHandler> handler;
        {
            std::lock_guard lock(g_mutex);
            handler = g_handler;
        }
        if (handler) {
            (*handler)(error);
        } else {
            QLOG_ERROR("quorlith", "{}", error.what());
        }
    } catch (...) {
        // A report must never take the reporting thread down with it.
    }
}

} // namespace quorlith
