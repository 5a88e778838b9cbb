/*
 * Tests the log setup: format_log_line renders one record per level, with optional colour. Logger
 * routes records by level to console streams and a file, and drops ignored targets.
 * install_logging turns SoftwareArgs into an installed logger, nothing when silent, or a
 * console-only fallback when the file cannot be made. Sinks are temporary files read back and
 * compared byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "setup/logging.h"
#include "support/log_capture.h"

#include <quandrel/log.h>

namespace quorlith {
namespace {

namespace fs = std::filesystem;
using L = log::Level;

// Seconds since midnight for 08:15:02, 29702; the loggers here take it from a clock function, so
// every line's time is fixed.
constexpr std::uint32_t k081502 = 8 * 3600 + 15 * 60 + 2;

// Flushes and rewinds before reading, since a tmpfile written and read through one handle would
// otherwise read from its end.
std::string slurp(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quorlith startup XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(LogFormat, LinesPerLevel) {
    struct Case {
        L level;
        const char* expected;
    };
    // Error, Warn and Info show only time, level and message; Debug adds the thread number and
    // target, and Trace also adds file and line.
    const Case cases[] = {
        {L::Error, "08:15:02 [ERROR] grid not found\n"},
        {L::Warn, "08:15:02 [WARN] grid not found\n"},
        {L::Info, "08:15:02 [INFO] grid not found\n"},
        {L::Debug, "08:15:02 [DEBUG] (1) quorlith::gui::file_handlers: grid not found\n"},
        {L::Trace, "08:15:02 [TRACE] (1) quorlith::gui::file_handlers: [src/gui/file_handlers.cpp:42] grid not found\n"},
    };
    for (const auto& c : cases) {
        const LogLine line{c.level, k081502, 1, "quorlith::gui::file_handlers", "src/gui/file_handlers.cpp", 42,
                           "grid not found"};
        EXPECT_EQ(format_log_line(line, false), c.expected);
    }
    // Time 86399, the last second of a day, with no file and an empty message: the line still ends
    // in the space after the level and a newline.
    EXPECT_EQ(format_log_line({L::Info, 23 * 3600 + 59 * 60 + 59, 7, "t", nullptr, 0, ""}, false),
              "23:59:59 [INFO] \n");
}

TEST(LogFormat, ColourWrapsOnlyTheLevelName) {
    struct Case {
        L level;
        const char* code;
    };
    const Case cases[] = {{L::Error, "31"}, {L::Warn, "33"}, {L::Info, "34"}, {L::Debug, "36"}, {L::Trace, "37"}};
    for (const auto& c : cases) {
        const std::string text = format_log_line({c.level, 0, 3, "t", "f.cpp", 1, "m"}, true);
        // Only the level name inside the brackets is wrapped in an ANSI colour code and reset, so
        // the message after it is unchanged.
        const std::string expected =
            fmt::format("00:00:00 [\x1b[{}m{}\x1b[0m] ", c.code, level_name(c.level));
        EXPECT_EQ(text.substr(0, expected.size()), expected);
        EXPECT_TRUE(text.ends_with(" m\n"));
    }
}

TEST(LogFormat, ThreadNumbersStartWithTheMainThread) {
    EXPECT_EQ(current_thread_number(), 1u); // gtest runs the tests on the main thread
    std::uint64_t a = 0, b = 0;
    // Each thread is joined before the next starts, so distinct numbers show that a finished
    // thread's number is not handed out again.
    std::thread([&] { a = current_thread_number(); }).join();
    std::thread([&] { b = current_thread_number(); }).join();
    EXPECT_GE(a, 2u);
    EXPECT_GE(b, 2u);
    EXPECT_NE(a, b);
}

struct Streams {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ~Streams() {
        std::fclose(out);
        std::fclose(err);
    }
    Logger::Console console(L level) const { return {level, out, err, false, false}; }
};

TEST(Logger, RoutesByLevelAndSinkAndDropsIgnoredTargets) {
    Streams console;
    std::FILE* file = std::tmpfile();
    // Duplicating the descriptor keeps the file readable after the logger closes its own handle
    // when destroyed at the end of the block.
    const int file_fd = ::dup(::fileno(file)); // the logger closes `file`
    {
        // Console at Warn and file at Debug give max_level Debug; Error goes to the error stream,
        // Warn to the output stream, Trace to neither.
        Logger logger(console.console(L::Warn), file, L::Debug, [] { return k081502; });
        EXPECT_EQ(logger.max_level(), L::Debug);
        logger.write(L::Error, "quorlith", "a.cpp", 1, "e");
        logger.write(L::Warn, "quorlith", "a.cpp", 1, "w");
        logger.write(L::Info, "quorlith", "a.cpp", 1, "i");
        logger.write(L::Debug, "quorlith::x", "a.cpp", 1, "d");
        logger.write(L::Trace, "quorlith", "a.cpp", 1, "t");
        // quandrel::decoder and its children are dropped at every level, but their parent quandrel
        // is still written.
        logger.write(L::Error, "quandrel::decoder", "a.cpp", 1, "ignored");
        logger.write(L::Error, "quandrel::decoder::lzw", "a.cpp", 1, "ignored too");
        logger.write(L::Error, "quandrel", "a.cpp", 1, "not below the ignored target");
    }
    EXPECT_EQ(slurp(console.err), "08:15:02 [ERROR] e\n08:15:02 [ERROR] not below the ignored target\n");
    EXPECT_EQ(slurp(console.out), "08:15:02 [WARN] w\n");
    std::FILE* reread = ::fdopen(file_fd, "r");
    EXPECT_EQ(slurp(reread), "08:15:02 [ERROR] e\n08:15:02 [WARN] w\n08:15:02 [INFO] i\n"
                             "08:15:02 [DEBUG] (1) quorlith::x: d\n"
                             "08:15:02 [ERROR] not below the ignored target\n");
    std::fclose(reread);
}

TEST(Logger, IgnoredTargets) {
    EXPECT_TRUE(is_ignored_target("quandrel::decoder"));
    EXPECT_TRUE(is_ignored_target("quandrel::decoder::ifd"));
    EXPECT_FALSE(is_ignored_target("quandrel"));
    EXPECT_FALSE(is_ignored_target("quorlith::gui"));
}

class InstallLogging : public ::testing::Test {
protected:
    // Fixture members are destroyed after TearDown, so the global logger is uninstalled while
    // logger still exists.
    void TearDown() override { log::uninstall(); } // before `logger` goes
    TempDir dir;
    Streams console;
    std::unique_ptr<Logger> logger;
    fs::path file() const { return dir.path() / "quorlith_software.log"; }
};

TEST_F(InstallLogging, DefaultsCreateAnEmptyFileAndLogInfoToTheConsole) {
    // Verbosity 0 gives the file level Off, yet the file is still created, empty; the Debug line
    // reaches neither sink.
    logger = install_logging(SoftwareArgs{}, dir.path(), console.console(L::Info));
    ASSERT_TRUE(logger);
    EXPECT_EQ(log::max_level(), L::Info);
    QLOG_INFO("quorlith", "hello {}", 1);
    QLOG_DEBUG("quorlith", "not shown");
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(fs::file_size(file()), 0u);
    EXPECT_TRUE(slurp(console.out).ends_with(" [INFO] hello 1\n"));
}

TEST_F(InstallLogging, FileLevelFromOneLFlagTruncatesAnOldFile) {
    { std::ofstream(file()) << "old run\n"; }
    SoftwareArgs args;
    args.disk_log_verbosity = 1;
    logger = install_logging(args, dir.path(), console.console(L::Info));
    EXPECT_EQ(log::max_level(), L::Info);
    QLOG_ERROR("quorlith", "e");
    QLOG_WARN("quorlith", "w");
    QLOG_INFO("quorlith", "i");
    QLOG_DEBUG("quorlith", "d");
    const std::string text = slurp(file());
    EXPECT_EQ(text.find("old run"), std::string::npos);
    EXPECT_NE(text.find("[ERROR] e\n"), std::string::npos);
    EXPECT_NE(text.find("[WARN] w\n"), std::string::npos);
    EXPECT_NE(text.find("[INFO] i\n"), std::string::npos);
    EXPECT_EQ(text.find("[DEBUG]"), std::string::npos);
}

TEST_F(InstallLogging, MaxLevelIsTheHigherOfBothSinks) {
    SoftwareArgs args;
    args.disk_log_verbosity = 3;
    // Verbosity 3 sets the file to Trace, so max_level rises above the console's Info and the
    // trace line reaches the file only.
    logger = install_logging(args, dir.path(), console.console(L::Info));
    EXPECT_EQ(log::max_level(), L::Trace);
    QLOG_TRACE("quorlith::t", "deep");
    EXPECT_NE(slurp(file()).find("[TRACE] (1) quorlith::t: ["), std::string::npos);
    EXPECT_EQ(slurp(console.out), "");
}

TEST_F(InstallLogging, SilentTouchesNoFileAndInstallsNothing) {
    { std::ofstream(file()) << "keep me\n"; }
    // Both contents and write time must stay as they were: silent mode does not even open the
    // file.
    const auto before = fs::last_write_time(file());
    SoftwareArgs args;
    args.silent = true;
    args.disk_log_verbosity = 3;
    EXPECT_FALSE(install_logging(args, dir.path(), console.console(L::Trace)));
    EXPECT_EQ(log::max_level(), L::Off);
    QLOG_ERROR("quorlith", "dropped");
    EXPECT_EQ(slurp(file()), "keep me\n");
    EXPECT_EQ(fs::last_write_time(file()), before);
    EXPECT_EQ(slurp(console.err), "");

    fs::remove(file());
    EXPECT_FALSE(install_logging(args, dir.path(), console.console(L::Trace)));
    EXPECT_FALSE(fs::exists(file()));
}

// A log file that cannot be created must not stop the program: console only, with the reason.
TEST_F(InstallLogging, UncreatableFileFallsBackToTheConsole) {
    std::vector<fs::path> places = {dir.path() / "missing folder"};
    fs::create_directory(dir.path() / "read only");
    fs::permissions(dir.path() / "read only", fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) places.push_back(dir.path() / "read only"); // root writes anyway
    for (const auto& place : places) {
        Streams streams;
        SoftwareArgs args;
        args.disk_log_verbosity = 1;
        // A logger still comes back, console only, and the console gets a warning naming the file
        // it could not create.
        auto fallback = install_logging(args, place, streams.console(L::Info));
        ASSERT_TRUE(fallback);
        EXPECT_EQ(log::max_level(), L::Info);
        QLOG_INFO("quorlith", "still logging");
        const std::string out = slurp(streams.out);
        EXPECT_NE(out.find("[WARN] Could not create the log file"), std::string::npos) << out;
        EXPECT_NE(out.find("quorlith_software.log"), std::string::npos) << out;
        EXPECT_NE(out.find("[INFO] still logging\n"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(place / "quorlith_software.log"));
        // Each fallback logger ends with its iteration, so it is uninstalled first.
        log::uninstall();
    }
    // Write permission is given back before TempDir's destructor removes the tree.
    fs::permissions(dir.path() / "read only", fs::perms::owner_all);
}

} // namespace
} // namespace quorlith

namespace quorlith {
namespace {

TEST(DecoderMessages, WarningsReachTheLogUnderTheirOwnTarget) {
    testing::LogCapture capture;
    // Decoder warnings keep their level, target and text; clearing the hook afterwards stops later
    // decoder messages reaching a capture that is gone.
    route_decoder_messages();
    quandrel::log_message(quandrel::LogLevel::Warn, "quandrel::pixel_assembler::rgb_a_16", "scaled to 8 bits");
    quandrel::set_log_hook({});
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "quandrel::pixel_assembler::rgb_a_16");
    EXPECT_EQ(records[0].message, "scaled to 8 bits");
}

} // namespace
} // namespace quorlith
