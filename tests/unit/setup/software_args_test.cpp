/*
 * Tests parse_software_args on a fake argv and environment. Short flags are counted into verbosity
 * levels, and environment variables fill only the settings no flag gave. Any unknown argument or
 * malformed variable yields an ArgsError whose message names it and shows the usage. Also checks
 * the tables mapping a verbosity to console and file log levels.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "setup/software_args.h"

namespace quorlith {
namespace {

using Env = std::map<std::string, std::string>;

// Builds argv with the program name first and the flags after it, and answers environment lookups
// from the map, with nullopt for a name it does not hold.
std::variant<SoftwareArgs, ArgsError> parse(const std::vector<const char*>& flags, const Env& env) {
    std::vector<const char*> argv(flags.size() + 1, "quorlith");
    std::copy(flags.begin(), flags.end(), argv.begin() + 1);
    return parse_software_args(argv, [&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

std::string describe(const std::vector<const char*>& flags) {
    std::string out;
    for (const char* f : flags) out += std::string(f) + " ";
    // Keeps failure messages short: the 300-flag case would otherwise print 900 characters.
    return out.size() > 40 ? out.substr(0, 40) + "..." : out;
}

TEST(SoftwareArgs, CountsFlagsAndFallsBackToTheEnvironment) {
    struct Case {
        std::vector<const char*> flags;
        Env env;
        int disk, terminal;
        bool silent;
    };
    std::vector<const char*> three_hundred_v(300, "-v");
    // Each flag letter counts once, alone or combined: -vv -l -v gives terminal 3 and disk 1, and
    // -lvl gives disk 2 and terminal 1. Counts stop at 255. Variables are plain decimal with
    // leading zeros allowed, and SILENT takes only true or false.
    const Case cases[] = {
        {{}, {}, 0, 0, false},
        {{"-v", "-v"}, {}, 0, 2, false},
        {{"-vv", "-l", "-v"}, {}, 1, 3, false},
        {{"-vvvvv"}, {}, 0, 5, false},
        {{"-lvl"}, {}, 2, 1, false},
        {three_hundred_v, {}, 0, 255, false}, // saturates, does not wrap
        {{"-s", "-s"}, {}, 0, 0, true},
        {{}, {{"DISK_LOG_VERBOSITY", "2"}}, 2, 0, false},
        // The flag wins; the environment is consulted only for an absent argument.
        {{"-l"}, {{"DISK_LOG_VERBOSITY", "2"}}, 1, 0, false},
        {{"-l"}, {{"TERMINAL_LOG_VERBOSITY", "4"}}, 1, 4, false},
        {{}, {{"TERMINAL_LOG_VERBOSITY", "255"}, {"DISK_LOG_VERBOSITY", "0"}}, 0, 255, false},
        {{}, {{"TERMINAL_LOG_VERBOSITY", "007"}}, 0, 7, false},
        {{}, {{"SILENT", "true"}}, 0, 0, true},
        {{}, {{"SILENT", "false"}}, 0, 0, false},
        {{"-s"}, {{"SILENT", "false"}}, 0, 0, true},
        // An empty variable counts as unset.
        {{}, {{"SILENT", ""}, {"DISK_LOG_VERBOSITY", ""}}, 0, 0, false},
    };
    for (const auto& c : cases) {
        auto result = parse(c.flags, c.env);
        ASSERT_TRUE(std::holds_alternative<SoftwareArgs>(result))
            << describe(c.flags) << ": " << std::get<ArgsError>(result).message;
        const auto& a = std::get<SoftwareArgs>(result);
        EXPECT_EQ(a.disk_log_verbosity, c.disk) << describe(c.flags);
        EXPECT_EQ(a.terminal_log_verbosity, c.terminal) << describe(c.flags);
        EXPECT_EQ(a.silent, c.silent) << describe(c.flags);
    }
}

TEST(SoftwareArgs, RejectsUndeclaredArgumentsAndBadEnvironmentValues) {
    struct Case {
        std::vector<const char*> flags;
        Env env;
        std::string in_message;
    };
    // -v5 is reported by the unknown letter -5, not read as a count. Variables fail when above
    // 255, signed, spaced, hexadecimal, too long to convert, or a SILENT other than lowercase true
    // or false.
    const Case cases[] = {
        {{"-x"}, {}, "-x"},
        {{"-h"}, {}, "-h"}, // no help flag is declared
        {{"--help"}, {}, "--help"},
        {{"--verbose"}, {}, "--verbose"},
        {{"-v5"}, {}, "-5"},
        {{"grid.tif"}, {}, "grid.tif"},
        {{}, {{"SILENT", "yes"}}, "SILENT"},
        {{}, {{"SILENT", "1"}}, "SILENT"},
        {{}, {{"SILENT", "on"}}, "SILENT"},
        {{}, {{"SILENT", "TRUE"}}, "SILENT"},
        {{}, {{"TERMINAL_LOG_VERBOSITY", "256"}}, "TERMINAL_LOG_VERBOSITY"},
        {{}, {{"TERMINAL_LOG_VERBOSITY", "abc"}}, "TERMINAL_LOG_VERBOSITY"},
        {{}, {{"TERMINAL_LOG_VERBOSITY", "-1"}}, "TERMINAL_LOG_VERBOSITY"},
        {{}, {{"DISK_LOG_VERBOSITY", " 1"}}, "DISK_LOG_VERBOSITY"},
        {{}, {{"DISK_LOG_VERBOSITY", "99999999999999999999"}}, "DISK_LOG_VERBOSITY"},
        {{}, {{"DISK_LOG_VERBOSITY", "0x2"}}, "DISK_LOG_VERBOSITY"},
    };
    for (const auto& c : cases) {
        auto result = parse(c.flags, c.env);
        ASSERT_TRUE(std::holds_alternative<ArgsError>(result)) << c.in_message;
        const auto& message = std::get<ArgsError>(result).message;
        EXPECT_NE(message.find(c.in_message), std::string::npos) << message;
        EXPECT_NE(message.find("Usage"), std::string::npos) << message;
    }
}

TEST(SoftwareArgs, EnvironmentOfAnArgumentGivenAsFlagIsNotRead) {
    // With all three settings given as flags, the malformed variables are never parsed, so no
    // error comes from them.
    auto result = parse({"-s", "-v", "-l"},
                        {{"SILENT", "yes"}, {"TERMINAL_LOG_VERBOSITY", "x"}, {"DISK_LOG_VERBOSITY", "x"}});
    ASSERT_TRUE(std::holds_alternative<SoftwareArgs>(result));
}

TEST(SoftwareArgs, VerbosityTables) {
    using L = log::Level;
    struct Case {
        std::uint8_t verbosity;
        L console, file;
    };
    // The console runs one step ahead of the file: verbosity 0 logs Info to the console and
    // nothing to disk, and from 3 up both log Trace.
    const Case cases[] = {{0, L::Info, L::Off}, {1, L::Debug, L::Info}, {2, L::Trace, L::Debug},
                          {3, L::Trace, L::Trace}, {255, L::Trace, L::Trace}};
    for (const auto& c : cases) {
        EXPECT_EQ(console_level(c.verbosity), c.console) << int(c.verbosity);
        EXPECT_EQ(file_level(c.verbosity), c.file) << int(c.verbosity);
    }
}

} // namespace
} // namespace quorlith
