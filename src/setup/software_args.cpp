/*
 * Reads the three logging switches from the command line, falling back to environment variables
 * for any switch absent there. command declares the flags; parse_software_args lets CLI11 check
 * argv, then reads each flag's count and consults the environment only when that count is zero,
 * where a malformed value becomes an error carrying the usage text. console_level and file_level
 * turn the counts into sink levels.
 */
#include "setup/software_args.h"

#include <algorithm>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace quorlith {
namespace {

// Counts and environment values are capped here to fit the uint8_t fields.
constexpr std::size_t kMaxCount = 255;

// Only plain decimal digits; no sign, blanks or base prefixes.
std::optional<std::uint8_t> parse_verbosity(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so a long string cannot overflow: "256" fails at its third
        // digit, while "007" gives 7.
        if (value > kMaxCount) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Exactly these two words: the parser's own boolean reading would also take yes/1/on.
std::optional<bool> parse_bool(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

std::uint8_t saturated_count(std::size_t count) {
    // Repeating -v 300 times gives 255.
    return static_cast<std::uint8_t>(std::min(count, kMaxCount));
}

// An empty variable counts as not set, as `VAR= quorlith` usually means.
std::optional<std::string> lookup(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

} // namespace

std::unique_ptr<CLI::App> SoftwareArgs::command() {
    auto app = std::make_unique<CLI::App>("", "quorlith");
    // Only the three flags exist: no -h/--help, no version flag, no positionals.
    app->set_help_flag();
    app->add_flag("-l")
        ->description("Log file verbosity; repeat for more (env DISK_LOG_VERBOSITY, 0-255)")
        ->group("SoftwareArgs");
    app->add_flag("-v")
        ->description("Console log verbosity; repeat for more (env TERMINAL_LOG_VERBOSITY, 0-255)")
        ->group("SoftwareArgs");
    app->add_flag("-s")->description("No logging at all (env SILENT, true or false)")->group("SoftwareArgs");
    return app;
}

std::variant<SoftwareArgs, ArgsError> parse_software_args(std::span<const char* const> argv,
                                                          const EnvLookup& env) {
    auto app = SoftwareArgs::command();
    std::vector<std::string> args;
    // argv[0], the program name, is left out.
    for (std::size_t i = argv.size(); i > 1; --i) args.emplace_back(argv[i - 1]); // CLI11 wants them reversed
    try {
        app->parse(args);
    } catch (const CLI::ParseError& e) {
        return ArgsError{fmt::format("error: {}\n{}", e.what(), app->help())};
    }

    SoftwareArgs out;
    struct Counted {
        const char* flag;
        const char* variable;
        std::uint8_t* field;
    };
    const Counted counted[] = {{"-l", "DISK_LOG_VERBOSITY", &out.disk_log_verbosity},
                               {"-v", "TERMINAL_LOG_VERBOSITY", &out.terminal_log_verbosity}};
    for (const auto& c : counted) {
        // A flag on the command line wins over its variable, which is read only when the count is
        // zero.
        const std::size_t n = app->get_option(c.flag)->count();
        if (n > 0) {
            *c.field = saturated_count(n);
        } else if (auto value = lookup(env, c.variable)) {
            auto parsed = parse_verbosity(*value);
            if (!parsed)
                return ArgsError{fmt::format(
                    "error: invalid value '{}' for environment variable {} ({}): expected a decimal number from 0 to 255\n{}",
                    *value, c.variable, c.flag, app->help())};
            *c.field = *parsed;
        }
    }
    // -s alone makes the run silent; SILENT=false cannot undo it.
    if (app->get_option("-s")->count() > 0) {
        out.silent = true;
    } else if (auto value = lookup(env, "SILENT")) {
        auto parsed = parse_bool(*value);
        if (!parsed)
            return ArgsError{fmt::format(
                "error: invalid value '{}' for environment variable SILENT (-s): expected 'true' or 'false'\n{}",
                *value, app->help())};
        out.silent = *parsed;
    }
    return out;
}

// 0 gives Info, 1 Debug, 2 or more Trace.
log::Level console_level(std::uint8_t v) {
    switch (v) {
    case 0: return log::Level::Info;
    case 1: return log::Level::Debug;
    default: return log::Level::Trace;
    }
}

log::Level file_level(std::uint8_t v) {
    switch (v) {
    // At 0 the file sink writes nothing, though make_logger still creates the file.
    case 0: return log::Level::Off;
    case 1: return log::Level::Info;
    case 2: return log::Level::Debug;
    default: return log::Level::Trace;
    }
}

} // namespace quorlith
