#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/environment.h"
#include "util/log.h"

namespace CLI {
class App;
}

namespace quorlith {

struct SoftwareArgs {
    std::uint8_t disk_log_verbosity = 0;
    std::uint8_t terminal_log_verbosity = 0;
    bool silent = false;

    // The declared command line: flags -l, -v (counted) and -s, nothing else, no help flag.
    static std::unique_ptr<CLI::App> command();
};

struct ArgsError {
    std::string message; // what the parser says, usage included
};

// Parses argv (argv[0] is the program name) with environment fallbacks for arguments
// that do not occur on the command line.
std::variant<SoftwareArgs, ArgsError> parse_software_args(std::span<const char* const> argv,
                                                          const EnvLookup& env);

log::Level console_level(std::uint8_t terminal_log_verbosity);
log::Level file_level(std::uint8_t disk_log_verbosity);

} // namespace quorlith
