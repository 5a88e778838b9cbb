/*
 * Builds and sends the crash report and holds the process-wide fatal-error hook.
 * install_crash_hook points both the handler and std::terminate at log_and_report. That function
 * logs the error and then calls report_crash, which asks the user whether to report. On Yes it
 * captures the stack, shortens each frame with the path rules, fills the report template and opens
 * a percent-encoded mailto link. The handler and the GPU identity are shared between threads, each
 * behind its own mutex.
 */
#include "error_reporting/error_reporting.h"

#include <boost/stacktrace.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "build_identity.h"
#include "error_reporting/implementer_settings.h"
#include "platform/dialogs.h"
#include "platform/link_opener.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/utf8.h"

namespace quorlith::error_reporting {

// Filled into "$$VERSION$$" of the crash report and in place of the example commit of the issue
// report.
const std::string_view GIT_VERSION = QUORLITH_GIT_VERSION;

namespace {

constexpr const char* kTarget = "quorlith::error_reporting";
constexpr std::string_view kOperatingSystem = "Linux";

std::mutex g_gpu_mutex;
// Set by the graphics setup and read on whatever thread crashes, so it is only touched under
// g_gpu_mutex.
std::optional<std::pair<std::string, std::string>> g_gpu; // renderer, vendor

// Compares whole components, so a prefix "/usr/include/c++" does not match
// "/usr/include/c++x/a.h". An empty prefix matches nothing, so an unset rule never applies.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
    if (prefix.empty()) return false;
    auto p = path.begin();
    for (const auto& component : prefix) {
        if (p == path.end() || *p != component) return false;
        ++p;
    }
    return true;
}

// Gives none for toolchain sources, and the caller then counts them as omitted. Otherwise it drops
// the checkout prefix. It then cuts everything up to and including the package-home component and
// the three after it, so ".conan2/p/b/s/lib/x.hpp" becomes "lib/x.hpp".
std::optional<std::filesystem::path> shorten_path(const std::filesystem::path& file, const TracePathRules& rules) {
    if (starts_with_components(file, rules.toolchain_prefix)) return std::nullopt;
    std::filesystem::path path = file;
    if (starts_with_components(file, rules.checkout_prefix)) {
        path.clear();
        auto p = file.begin();
        std::advance(p, std::distance(rules.checkout_prefix.begin(), rules.checkout_prefix.end()));
        for (; p != file.end(); ++p) path /= *p;
    }
    if (!rules.package_home.empty()) {
        const std::vector<std::filesystem::path> components(path.begin(), path.end());
        const auto home = std::find(components.begin(), components.end(), rules.package_home);
        if (home != components.end()) {
            // The cache, its registry, "src" and the registry's index directory go.
            std::filesystem::path rest;
            // With fewer than four components from the package home onward, the path becomes empty
            // and is still returned.
            if (components.end() - home >= 4)
                for (auto c = home + 4; c != components.end(); ++c) rest /= *c;
            path = rest;
        }
    }
    return path;
}

// Called from catch blocks of noexcept code, so a logger that throws is ignored here.
void log_report_failure(const char* why) noexcept {
    try {
        QLOG_ERROR(kTarget, "Could not report the crash: {}", why);
    } catch (...) {
    }
}

} // namespace

TracePathRules default_trace_path_rules() {
    return TracePathRules{QUORLITH_CHECKOUT_DIR, "/usr/include/c++", ".conan2"};
}

// Each line reads "[file:line:column] name". A line is added only while the trace stays strictly
// under BACKTRACE_SIZE_LIMIT. For example, a 2400-byte trace and a 60-byte line give 2460, so that
// line is counted as omitted, but a later, shorter line may still fit.
void format_backtrace_symbol(const BacktraceSymbol& symbol, std::string& trace, std::uint32_t& omitted,
                             const TracePathRules& rules) {
    const std::optional<std::filesystem::path> path =
        symbol.file ? shorten_path(*symbol.file, rules) : std::nullopt;
    if (!path) {
        ++omitted;
        return;
    }
    std::string line = "[" + to_valid_utf8(path->native());
    if (symbol.line) line += ":" + std::to_string(*symbol.line);
    if (symbol.column) line += ":" + std::to_string(*symbol.column);
    line += "] ";
    line += symbol.name.empty() ? std::string("<anonymous>") : to_valid_utf8(symbol.name);
    line += "\n";
    if (trace.size() + line.size() < BACKTRACE_SIZE_LIMIT) {
        trace += line;
    } else {
        ++omitted;
    }
}

std::string finish_trace(std::string trace, std::uint32_t omitted) {
    // An empty trace gives only the fixed text, so an omitted count is dropped then.
    if (trace.empty()) return std::string(NO_BACKTRACE_TEXT);
    if (omitted == 1) trace += "(1 entry omitted)\n";
    if (omitted > 1) trace += "(" + std::to_string(omitted) + " entries omitted)\n";
    return trace;
}

std::vector<BacktraceSymbol> capture_backtrace() {
    std::vector<BacktraceSymbol> symbols;
    // Skip this function's own frame.
    const boost::stacktrace::stacktrace stack(1, static_cast<std::size_t>(-1));
    symbols.reserve(stack.size());
    for (const boost::stacktrace::frame& frame : stack) {
        BacktraceSymbol symbol;
        symbol.name = frame.name();
        // An empty file name means none was resolved, and the frame then goes to omitted in
        // formatting.
        if (std::string file = frame.source_file(); !file.empty()) symbol.file = std::move(file);
        if (const std::size_t line = frame.source_line(); line != 0) symbol.line = saturate<std::uint32_t>(line);
        symbols.push_back(std::move(symbol));
    }
    return symbols;
}

// Replaces non-overlapping matches from left to right, and the search resumes in the input after
// each match. A replacement is therefore never searched again: "aXa" with "a" to "b" gives "bXb".
// An empty pattern would match everywhere, so the text is returned unchanged.
std::string replace_placeholder(std::string_view text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, from)) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
        from = at + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

// Keeps only the unreserved ASCII characters; every other byte becomes "%" and two upper-case hex
// digits, so "a b" gives "a%20b" and the UTF-8 bytes of "é" give "%C3%A9".
std::string percent_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

void set_gpu_identification(std::string renderer, std::string vendor) {
    std::lock_guard lock(g_gpu_mutex);
    // A later call replaces the earlier identification.
    g_gpu.emplace(std::move(renderer), std::move(vendor));
}

std::string crash_device_text() {
    std::lock_guard lock(g_gpu_mutex);
    // The crash report names the renderer with its vendor in parentheses; the issue report below
    // names the renderer alone.
    const std::string gpu = g_gpu ? g_gpu->first + " (" + g_gpu->second + ")" : "unknown";
    return "OS: " + std::string(kOperatingSystem) + "\n\nGPU: " + gpu;
}

std::string issue_device_text() {
    std::lock_guard lock(g_gpu_mutex);
    const std::string gpu = g_gpu ? g_gpu->first : "unknown";
    return "OS: " + std::string(kOperatingSystem) + "\n\nGPU: " + gpu;
}

std::string crash_description(std::string_view message, std::string_view location) {
    if (location.empty()) return std::string(message);
    return std::string(location) + "\n" + std::string(message);
}

std::string build_crash_report_body(std::string_view description, std::string_view trace) {
    // One after another on the same text: a message holding "$$TRACE$$" gets the trace too.
    std::string body = replace_placeholder(CRASH_REPORT_TEMPLATE, "$$MESSAGE$$", description);
    body = replace_placeholder(body, "$$TRACE$$", trace);
    body = replace_placeholder(body, "$$VERSION$$", GIT_VERSION);
    // The device text goes in last, so placeholder spellings inside it stay as they are.
    return replace_placeholder(body, "$$DEVICE$$", crash_device_text());
}

std::string error_report_address() { return implementer_settings().contact_address; }

// The subject and the body are encoded so that newlines, "&" and "=" in them cannot break the
// query.
std::string build_mail_link(std::string_view body) {
    return "mailto:" + error_report_address() + "?subject=" + percent_encode_component(REPORT_SUBJECT) +
           "&body=" + percent_encode_component(body);
}

std::string build_issue_report_link() {
    // The example commit and device strings each appear once in the template and stand for the
    // real ones.
    std::string body = replace_placeholder(ISSUE_REPORT_TEMPLATE, ISSUE_EXAMPLE_COMMIT, GIT_VERSION);
    body = replace_placeholder(body, ISSUE_EXAMPLE_DEVICE, issue_device_text());
    return build_mail_link(body);
}

void open_in_browser(std::string_view link) {
    const std::shared_ptr<platform::LinkOpener> opener = platform::link_opener();
    if (const std::optional<std::string> error = opener->open(link))
        QLOG_ERROR(kTarget, "Could not open in browser with \">{}\": {}", opener->describe(link), *error);
}

// The stack is captured only after Yes, on the calling thread, so its innermost frames are this
// function and the hook that called it. Any exception ends the report quietly in the log.
void report_crash(std::string_view message, std::string_view location) noexcept {
    try {
        const std::string description = crash_description(message, location);
        const std::string question =
            "The application has crashed with the following message:\n" + description + "\nReport Error?";
        if (!platform::message_boxes()->ask_yes_no(platform::MessageLevel::Error, "Application Crash", question))
            return;
        std::string trace;
        std::uint32_t omitted = 0;
        const TracePathRules rules = default_trace_path_rules();
        for (const BacktraceSymbol& symbol : capture_backtrace()) format_backtrace_symbol(symbol, trace, omitted, rules);
        open_in_browser(build_mail_link(build_crash_report_body(description, finish_trace(std::move(trace), omitted))));
    } catch (const std::exception& e) {
        // The hook must not raise a second error of its own.
        log_report_failure(e.what());
    } catch (...) {
        log_report_failure("unknown exception");
    }
}

namespace {

std::mutex g_handler_mutex;
// Held as a shared pointer to const, so report_fatal_error can copy it under the lock and run it
// outside. A concurrent set_crash_handler then cannot destroy a handler that is still running.
std::shared_ptr<const CrashHandler> g_handler;

void log_and_report(std::string_view message, std::string_view location) noexcept {
    try {
        QLOG_ERROR(kTarget, "{}", message);
    } catch (...) {
    }
    report_crash(message, location);
}

// Runs for an exception that escapes any thread and for a bare std::terminate; the latter keeps
// the default description.
[[noreturn]] void on_terminate() noexcept {
    std::string description = "terminate called without an active exception";
    std::string location;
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
    log_and_report(description, location);
    // Other threads may still run: no static destructors on the way out.
    std::_Exit(CRASH_EXIT_STATUS);
}

} // namespace

void set_crash_handler(CrashHandler handler) {
    // An empty function is stored as null, which sends later errors to the logging-only default.
    auto h = handler ? std::make_shared<const CrashHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(g_handler_mutex);
    g_handler = std::move(h);
}

void report_fatal_error(const FatalError& error) noexcept {
    try {
        std::shared_ptr<const CrashHandler> handler;
        {
            std::lock_guard lock(g_handler_mutex);
            handler = g_handler;
        }
        if (handler) {
            (*handler)(error);
        } else {
            // The default logs only the message; the location is not used.
            QLOG_ERROR(kTarget, "{}", error.what());
        }
    } catch (...) {
        // A report must never take the reporting thread down with it.
    }
}

void install_crash_hook() {
    set_crash_handler([](const FatalError& e) { log_and_report(e.what(), e.location()); });
    std::set_terminate(on_terminate);
}

// Caught in run_gui_thread, which ends with CRASH_EXIT_STATUS and no crash report.
void exit_after_rejected_terms() { throw TermsRejected(); }

int run_gui_thread(const std::function<void()>& body, const std::function<void(const FatalError&)>& report) {
    // Errors caught here skip the installed handler and go to `report` or straight to
    // report_crash.
    const auto report_error = [&report](const FatalError& error) {
        if (report) {
            report(error);
        } else {
            report_crash(error.what(), error.location());
        }
    };
    try {
        body();
        return 0;
    } catch (const TermsRejected& rejected) {
        QLOG_INFO(kTarget, "{}", rejected.what());
    } catch (const FatalError& error) {
        report_error(error);
    } catch (const std::exception& error) {
        // Other exceptions are wrapped with their text only, so their reports have no location.
        report_error(FatalError(error.what()));
    } catch (...) {
        report_error(FatalError("unknown exception"));
    }
    return CRASH_EXIT_STATUS;
}

} // namespace quorlith::error_reporting
