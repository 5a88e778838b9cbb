/*
 * Reports crashes through error_reporting::report_crash after logging them, and installs the hooks
 * that send fatal errors there. install_crash_hook registers a handler for fatal errors and
 * replaces the std::terminate handler. That handler unpacks the exception in flight, if any, into
 * a description and a location, reports it, and ends the process with kCrashExitStatus.
 */
#include "error_reporting.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "crash_report.h"
#include "util/crash_report.h"
#include "util/log.h"

namespace quorlith {
namespace {

constexpr const char* kTarget = "quorlith::error_reporting";

void report(std::string_view message, std::string_view location) noexcept {
    try {
        // Logging must not throw out of this noexcept function, so a failure to log is swallowed
        // and the report still goes out.
        QLOG_ERROR(kTarget, "{}", message);
    } catch (...) {
    }
    error_reporting::report_crash(message, location);
}

[[noreturn]] void on_terminate() noexcept {
    std::string description = "terminate called without an active exception";
    std::string location;
    // A FatalError gives both its text and its location; other exceptions give only their text.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const FatalError& e) {
            description = e.what();
            location = e.location();
        } catch (const std::exception& e) {
            description = e.what();
        } catch (...) {
            description = "unknown exception";
        }
    }
    report(description, location);
    // Other threads may still run: no static destructors on the way out.
    std::_Exit(kCrashExitStatus);
}

} // namespace

void install_crash_hook() {
    set_crash_handler([](const FatalError& e) { report(e.what(), e.location()); });
    std::set_terminate(on_terminate);
}

void report_fatal_error(const FatalError& error) { report_crash(error); }

} // namespace quorlith
