#include "error_reporting.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "util/log.h"

namespace quorlith {
namespace {

std::atomic<platform::MessageBoxes*> g_boxes{nullptr};

[[noreturn]] void on_terminate() noexcept {
    std::string description = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            description = e.what();
        } catch (...) {
            description = "unknown exception";
        }
    }
    report_crash(description);
    // Other threads may still run: no static destructors on the way out.
    std::_Exit(kCrashExitStatus);
}

} // namespace

void report_crash(std::string_view description) {
    try {
        QLOG_ERROR("quorlith::error_reporting", "{}", description);
        if (auto* boxes = g_boxes.load())
            boxes->show_message(platform::MessageLevel::Error, "Application Crash",
                                "The application has crashed with the following message:\n" +
                                    std::string(description));
    } catch (...) {
        // The hook must not raise a second error of its own.
    }
}

void install_crash_hook(platform::MessageBoxes& boxes) {
    g_boxes.store(&boxes);
    std::set_terminate(on_terminate);
}

void report_fatal_error(const FatalError& error) { report_crash(error.what()); }

} // namespace quorlith
