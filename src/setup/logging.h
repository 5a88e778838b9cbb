#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "setup/software_args.h"
#include "util/log.h"

namespace quorlith {

inline constexpr std::string_view kLogFileName = "quorlith_software.log";

// Records of these targets (and everything below them) are written by no sink.
bool is_ignored_target(std::string_view target);

std::string_view level_name(log::Level level);

struct LogLine {
    log::Level level;
    std::uint32_t seconds_of_day; // UTC
    std::uint64_t thread_number;
    std::string_view target;
    const char* file; // may be null
    int line;
    std::string_view message;
};

// One finished line, line feed included; `colour` wraps the level name in ANSI colour.
std::string format_log_line(const LogLine& line, bool colour);

// Numeric id of the calling thread: 1 for the process's main thread, then 2, 3, ... in order of first use.
std::uint64_t current_thread_number();

std::uint32_t utc_seconds_of_day();

// The console sink and the file sink behind the logging facade.
class Logger final : public log::Sink {
public:
    struct Console {
        log::Level level = log::Level::Info;
        std::FILE* out = stdout; // everything but Error
        std::FILE* err = stderr; // Error
        bool colour_out = false;
        bool colour_err = false;
    };
    using Clock = std::function<std::uint32_t()>;

    // `file` is owned and closed by the logger; null means console only.
    Logger(Console console, std::FILE* file, log::Level file_level, Clock clock = utc_seconds_of_day);
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void write(log::Level level, std::string_view target, const char* file, int line,
               std::string_view message) override;
    log::Level max_level() const;

private:
    Console console_;
    std::FILE* file_;
    log::Level file_level_;
    Clock clock_;
    std::mutex console_mutex_;
    std::mutex file_mutex_;
};

// Whether ANSI colour makes sense on this stream (a terminal that is not "dumb").
bool stream_supports_colour(std::FILE* stream);

struct LoggerSetup {
    std::unique_ptr<Logger> logger;
    std::optional<std::string> file_error; // set when the log file could not be created
};

// Creates (or truncates) the log file in `directory` even when the file level is Off.
// A file that cannot be created leaves a console-only logger and the reason.
LoggerSetup make_logger(const SoftwareArgs& args, const std::filesystem::path& directory,
                        Logger::Console console);

// Unless silent, installs a logger over `console` and the log file in `directory` into the logging
// facade and returns it (the caller keeps it alive while installed); says on the console why the
// file is missing when it could not be created. Silent: installs nothing and touches no file.
std::unique_ptr<Logger> install_logging(const SoftwareArgs& args, const std::filesystem::path& directory,
                                        Logger::Console console);

// Start-up: the above with the process's console and working directory. The logger lives until
// the process ends.
void install_logging(const SoftwareArgs& args);

// Hands the decoder's diagnostics to the logging facade under their own targets.
void route_decoder_messages();

} // namespace quorlith
