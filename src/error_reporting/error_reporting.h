#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fatal.h"

// The program's one error-reporting module: the fatal-error hook every thread reports
// through, the "Application Crash" question with its mailed report, the issue-report
// link, and the exit status of a program ended by a fatal error. Log target
// "quorlith::error_reporting".
namespace quorlith::error_reporting {

// Exit status of a program ended by a fatal error (on the GUI thread or escaping any
// thread), or by rejected terms.
inline constexpr int CRASH_EXIT_STATUS = 101;

// --- The hook every fatal error passes through, on any thread ---

using CrashHandler = std::function<void(const FatalError&)>;

// Replaces the process-wide handler; nullptr restores the default, which only logs.
void set_crash_handler(CrashHandler handler);
// For thread entries and the main loop: hands a caught fatal error to the handler.
// Never throws: a handler that fails is ignored.
void report_fatal_error(const FatalError& error) noexcept;
// Routes every fatal error to the crash report (logged, then report_crash), and makes an
// exception that escapes a thread end the process with CRASH_EXIT_STATUS after that report.
void install_crash_hook();

// --- The crash report ---

inline constexpr std::string_view CRASH_REPORT_TEMPLATE =
    "## Crash message\n"
    "\n"
    "$$MESSAGE$$\n"
    "\n"
    "## Backtrace\n"
    "\n"
    "```\n"
    "$$TRACE$$\n"
    "```\n"
    "\n"
    "## Exact Version and Enviroment\n"
    "\n"
    "Git Version $$VERSION$$\n"
    "\n"
    "$$DEVICE$$\n"
    "\n"
    "## Steps to Reproduce\n"
    "\n"
    "(Please elaborate on how you got the application to crash)\n"
    "\n"
    "## Desired Resolution\n"
    "\n"
    "(Please explain what you would like the application to do instead of crashing)";

// An example issue that the user overwrites; its commit and device lines are replaced.
inline constexpr std::string_view ISSUE_EXAMPLE_COMMIT = "5be8a0c2d41f9e73b6a2c8d0e1f47a9b3c6d2e80";
inline constexpr std::string_view ISSUE_EXAMPLE_DEVICE = "Macbook Air M1";
inline constexpr std::string_view ISSUE_REPORT_TEMPLATE =
    "## Rough Description\n"
    "\n"
    "File open icon is upside down when hovered\n"
    "\n"
    "## Exact Version and Enviroment\n"
    "\n"
    "Git commit 5be8a0c2d41f9e73b6a2c8d0e1f47a9b3c6d2e80\n"
    "\n"
    "Macbook Air M1\n"
    "\n"
    "## Steps to Reproduce\n"
    "\n"
    "1. Launch application\n"
    "2. Move mouse to menu bar\n"
    "3. Hover mouse over open button\n"
    "4. Open button is now upside down\n"
    "\n"
    "(Imagine a gif here)\n"
    "\n"
    "## Desired Resolution\n"
    "\n"
    "Icon stays correct way up\n";

inline constexpr std::string_view REPORT_SUBJECT = "Quorlith Error Report";
// Where reports go: the contact address of the deployer's settings.
std::string error_report_address();
inline constexpr std::size_t BACKTRACE_SIZE_LIMIT = 2451;
inline constexpr std::string_view NO_BACKTRACE_TEXT =
    "(No backtrace generated. If possible, reproduce the error in the tracing executable.)";

// The build's commit, eight hexadecimal digits.
extern const std::string_view GIT_VERSION;

// One resolved symbol of a captured stack, innermost first.
struct BacktraceSymbol {
    std::string name; // empty when the symbol has no usable name
    std::optional<std::filesystem::path> file;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;
};

// How source paths of the trace are shortened: settings fixed at build time.
struct TracePathRules {
    std::filesystem::path checkout_prefix;  // removed from the front of our own sources
    std::filesystem::path toolchain_prefix; // the compiler's library sources: left out
    std::string package_home;               // a package cache: it and three more components go
};
TracePathRules default_trace_path_rules();

// Appends the symbol's line to `trace`, or counts it in `omitted`.
void format_backtrace_symbol(const BacktraceSymbol& symbol, std::string& trace, std::uint32_t& omitted,
                             const TracePathRules& rules = default_trace_path_rules());
// Adds the omitted-entries line, or gives NO_BACKTRACE_TEXT for an empty trace.
std::string finish_trace(std::string trace, std::uint32_t omitted);
// The calling thread's stack, resolved through libbacktrace.
std::vector<BacktraceSymbol> capture_backtrace();

std::string replace_placeholder(std::string_view text, std::string_view pattern, std::string_view replacement);
std::string percent_encode_component(std::string_view text);

// The graphics setup hands its identification strings over once the context exists; until
// then the reports say the GPU is unknown.
void set_gpu_identification(std::string renderer, std::string vendor);
std::string crash_device_text();
std::string issue_device_text();

// "The location\nthe message", or the message alone without a location.
std::string crash_description(std::string_view message, std::string_view location);
std::string build_crash_report_body(std::string_view description, std::string_view trace);
std::string build_mail_link(std::string_view body);
std::string build_issue_report_link();

// Hands the link to the desktop's link opener; a failure to start it is only logged.
void open_in_browser(std::string_view link);

// The fatal-error hook: asks "Application Crash" and, on Yes, mails a report with the
// backtrace of the calling thread. Runs on any thread; never throws.
void report_crash(std::string_view message, std::string_view location) noexcept;

// Rejecting the terms of use ends the program without a crash report.
class TermsRejected : public std::exception {
public:
    const char* what() const noexcept override { return "License rejected!"; }
};
// The About window's "Reject": unwinds the GUI thread up to run_gui_thread.
[[noreturn]] void exit_after_rejected_terms();

// Runs the GUI thread's body for main and gives its exit status: 0 when it returns, 101
// after the crash report for a fatal error (any other escaping exception is reported as one),
// 101 without a report when the terms were rejected. `report` defaults to report_crash.
int run_gui_thread(const std::function<void()>& body, const std::function<void(const FatalError&)>& report = {});

} // namespace quorlith::error_reporting
