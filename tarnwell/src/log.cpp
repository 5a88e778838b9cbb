/*
 * Sends each log message to one process-wide hook when one is set, otherwise writes the message
 * and a newline to stderr; log calls share g_hook_mutex while set_log_hook takes it exclusively.
 */
#include "tarnwell/log.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tarnwell {

namespace {
std::shared_mutex g_hook_mutex;
LogHook g_hook;
} // namespace

void set_log_hook(LogHook hook) {
    std::unique_lock lock(g_hook_mutex);
    g_hook = std::move(hook);
}

void log_message(LogLevel level, std::string_view target, std::string_view message) {
    {
        std::shared_lock lock(g_hook_mutex);
        if (g_hook) {
            // The hook runs while the shared lock is held, so a hook that calls set_log_hook would
            // deadlock.
            g_hook(level, target, message);
            return;
        }
    }
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace tarnwell
