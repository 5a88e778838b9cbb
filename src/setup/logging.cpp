/*
 * Sends each record from the logging facade to a console sink and an optional file sink, and
 * routes the two decoder libraries' diagnostics into that facade. install_logging builds a Logger
 * through make_logger, which opens the log file, then installs it with the most verbose level
 * either sink admits. Logger::write drops ignored targets, stamps the record once with clock and
 * thread number, and formats it per sink, so the console may be coloured while the file never is.
 * Each sink has its own mutex, so whole lines never interleave within one stream.
 */
#include "setup/logging.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <quandrel/log.h>
#include <tarnwell/log.h>

namespace quorlith {
namespace {

// Matched as prefixes, so any target beginning with these characters is dropped as well.
constexpr std::array<std::string_view, 1> kIgnoredTargets = {"quandrel::decoder"};

// ANSI foreground codes per level; Off gets no code, so the name is followed only by the reset
// sequence.
std::string_view level_colour(log::Level level) {
    switch (level) {
    case log::Level::Error: return "\x1b[31m";
    case log::Level::Warn: return "\x1b[33m";
    case log::Level::Info: return "\x1b[34m";
    case log::Level::Debug: return "\x1b[36m";
    case log::Level::Trace: return "\x1b[37m";
    case log::Level::Off: break;
    }
    return {};
}

// A record passes when it is no more verbose than the sink's level; a record marked Off never
// passes.
bool admits(log::Level sink_level, log::Level record) {
    return record != log::Level::Off && record <= sink_level;
}

// Flushed after every line so each record reaches the stream at once rather than waiting in the
// buffer.
void write_whole(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

bool is_ignored_target(std::string_view target) {
    return std::any_of(kIgnoredTargets.begin(), kIgnoredTargets.end(),
                       [&](std::string_view prefix) { return target.starts_with(prefix); });
}

std::string_view level_name(log::Level level) {
    switch (level) {
    case log::Level::Error: return "ERROR";
    case log::Level::Warn: return "WARN";
    case log::Level::Info: return "INFO";
    case log::Level::Debug: return "DEBUG";
    case log::Level::Trace: return "TRACE";
    case log::Level::Off: break;
    }
    return "OFF";
}

// The modulo keeps a clock value beyond one day in range: 3725 gives "01:02:05 ". Debug and Trace
// add the thread number and target, Trace also file:line, with an empty name for a null file.
std::string format_log_line(const LogLine& l, bool colour) {
    const std::uint32_t s = l.seconds_of_day % 86400;
    std::string out = fmt::format("{:02}:{:02}:{:02} ", s / 3600, s / 60 % 60, s % 60);
    if (colour)
        out += fmt::format("[{}{}\x1b[0m] ", level_colour(l.level), level_name(l.level));
    else
        out += fmt::format("[{}] ", level_name(l.level));
    if (l.level == log::Level::Debug || l.level == log::Level::Trace)
        out += fmt::format("({}) {}: ", l.thread_number, l.target);
    if (l.level == log::Level::Trace) out += fmt::format("[{}:{}] ", l.file ? l.file : "", l.line);
    out += l.message;
    out += '\n';
    return out;
}

// On Linux only the main thread's thread id equals the process id, so it gets 1; each other thread
// draws the next number from 2 on its first call, since the thread_local is set once per thread.
std::uint64_t current_thread_number() {
    static std::atomic<std::uint64_t> next{2};
    thread_local const std::uint64_t number =
        static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid() ? 1 : next.fetch_add(1);
    return number;
}

// The double modulo keeps times before the epoch in 0..86399: secs = -1 gives (-1 + 86400) % 86400
// = 86399.
std::uint32_t utc_seconds_of_day() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return static_cast<std::uint32_t>(((secs % 86400) + 86400) % 86400);
}

Logger::Logger(Console console, std::FILE* file, log::Level file_level, Clock clock)
    : console_(console), file_(file), file_level_(file_level), clock_(std::move(clock)) {}

// The logger owns the FILE handed to it, so it closes it here.
Logger::~Logger() {
    if (file_) std::fclose(file_);
}

// The file's level counts only while a file is open; the facade uses this maximum to skip records
// no sink would write.
log::Level Logger::max_level() const {
    const log::Level file = file_ ? file_level_ : log::Level::Off;
    return std::max(console_.level, file);
}

void Logger::write(log::Level level, std::string_view target, const char* file, int line,
                   std::string_view message) {
    if (is_ignored_target(target)) return;
    const bool to_console = admits(console_.level, level);
    const bool to_file = file_ && admits(file_level_, level);
    if (!to_console && !to_file) return;
    // Built once, so both sinks show the same time and thread number.
    const LogLine record{level, clock_(), current_thread_number(), target, file, line, message};
    if (to_console) {
        const bool is_error = level == log::Level::Error;
        std::FILE* stream = is_error ? console_.err : console_.out;
        // Formatting happens outside the lock; only the write itself is serialised.
        const std::string text = format_log_line(record, is_error ? console_.colour_err : console_.colour_out);
        std::lock_guard lock(console_mutex_);
        write_whole(stream, text);
    }
    if (to_file) {
        const std::string text = format_log_line(record, false);
        std::lock_guard lock(file_mutex_);
        write_whole(file_, text);
    }
}

// Colour only for a terminal whose TERM is set, non-empty and not "dumb".
bool stream_supports_colour(std::FILE* stream) {
    if (!::isatty(::fileno(stream))) return false;
    const char* term = std::getenv("TERM");
    return term && *term && std::string_view(term) != "dumb";
}

LoggerSetup make_logger(const SoftwareArgs& args, const std::filesystem::path& directory,
                        Logger::Console console) {
    console.level = console_level(args.terminal_log_verbosity);
    const std::filesystem::path path = directory / kLogFileName;
    LoggerSetup out;
    std::FILE* file = nullptr;
    // O_TRUNC starts each run with an empty file; O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        file = ::fdopen(fd, "w");
        if (!file) {
            // errno is read before close, which could change it.
            out.file_error = std::strerror(errno);
            ::close(fd);
        }
    } else {
        out.file_error = std::strerror(errno);
    }
    // A logger is always made; a null file leaves it console-only.
    out.logger = std::make_unique<Logger>(console, file, file_level(args.disk_log_verbosity));
    return out;
}

std::unique_ptr<Logger> install_logging(const SoftwareArgs& args, const std::filesystem::path& directory,
                                        Logger::Console console) {
    // Silent returns before make_logger, so no file is created or truncated.
    if (args.silent) return nullptr;
    LoggerSetup setup = make_logger(args, directory, console);
    log::install(setup.logger.get(), setup.logger->max_level());
    // Warned after installation, so the message goes through the new console sink.
    if (setup.file_error)
        QLOG_WARN("quorlith", "Could not create the log file \"{}\" ({}); logging to the console only",
                  (directory / kLogFileName).string(), *setup.file_error);
    return std::move(setup.logger);
}

void install_logging(const SoftwareArgs& args) {
    Logger::Console console;
    console.colour_out = stream_supports_colour(stdout);
    console.colour_err = stream_supports_colour(stderr);
    // Never freed: threads may log until the process ends.
    install_logging(args, ".", console).release();
    route_decoder_messages();
}

void route_decoder_messages() {
    // "sample format problems" stays a plain line on standard error; the decoder's
    // warnings and errors with a target of their own go through the program's log.
    quandrel::set_log_hook([](quandrel::LogLevel level, std::string_view target, std::string_view message) {
        if (target == "quandrel::pixel_assembler") {
            // The message is not null-terminated, hence the explicit length.
            std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
            return;
        }
        switch (level) {
        case quandrel::LogLevel::Error: QLOG_ERROR(target, "{}", message); break;
        case quandrel::LogLevel::Warn: QLOG_WARN(target, "{}", message); break;
        case quandrel::LogLevel::Info: QLOG_INFO(target, "{}", message); break;
        case quandrel::LogLevel::Debug: QLOG_DEBUG(target, "{}", message); break;
        }
    });
    tarnwell::set_log_hook([](tarnwell::LogLevel level, std::string_view target, std::string_view message) {
        switch (level) {
        case tarnwell::LogLevel::Error: QLOG_ERROR(target, "{}", message); break;
        case tarnwell::LogLevel::Warn: QLOG_WARN(target, "{}", message); break;
        case tarnwell::LogLevel::Info: QLOG_INFO(target, "{}", message); break;
        case tarnwell::LogLevel::Debug: QLOG_DEBUG(target, "{}", message); break;
        }
    });
}

} // namespace quorlith
