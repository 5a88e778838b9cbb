/*
 * Checks the crash hook: install_crash_hook takes a message-box sink, report_fatal_error logs a
 * FatalError's text under the error_reporting target and shows one error box, and an exception
 * escaping a thread, or a direct std::terminate, ends the process with status 101. The first test
 * runs in-process, so it removes the terminate handler at its end. The death tests run each body
 * in a child process, where the real exit and its stderr can be observed.
 */
#include <gtest/gtest.h>

#include <exception>
#include <thread>

#include "error_reporting.h"
#include "support/log_capture.h"
#include "support/platform_fakes.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

TEST(CrashHook, ReportLogsAndShowsAnErrorBox) {
    static testing::RecordingMessageBoxes boxes; // the hook keeps it for the rest of the process
    boxes.shown.clear();
    install_crash_hook(boxes);
    testing::LogCapture capture;
    try {
        fatal("SourceID has not been set");
    } catch (const FatalError& e) {
        report_fatal_error(e);
    }
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, log::Level::Error);
    EXPECT_EQ(capture.records()[0].target, "quorlith::error_reporting");
    EXPECT_EQ(capture.records()[0].message, "SourceID has not been set");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].level, platform::MessageLevel::Error);
    EXPECT_EQ(boxes.shown[0].title, "Application Crash");
    EXPECT_EQ(boxes.shown[0].text, "The application has crashed with the following message:\nSourceID has not been set");
    EXPECT_FALSE(boxes.shown[0].question);
    // Removes the terminate handler left by install_crash_hook, so a later terminate in this test
    // binary does not reach a hook holding this test's boxes.
    std::set_terminate(nullptr);
}

// Exceptions that escape a thread or the loop end in std::terminate: reported, status 101.
TEST(CrashHookDeathTest, EscapedErrorsEndTheProcessWith101) {
    // The threadsafe style re-executes the test binary for each death check, which suits bodies
    // that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::RecordingMessageBoxes boxes;
    const auto escape = [&](auto throw_it) {
        install_crash_hook(boxes);
        // An exception leaving a std::thread's function calls std::terminate, which is how the
        // hook gets control here.
        std::thread([&] { throw_it(); }).join();
    };
    // The empty pattern accepts any stderr, so only the exit code is checked.
    EXPECT_EXIT(escape([] { fatal("broken invariant"); }), ::testing::ExitedWithCode(101), "");
    EXPECT_EXIT(escape([] { throw std::runtime_error("other"); }), ::testing::ExitedWithCode(101), "");
    EXPECT_EXIT(
        {
            install_crash_hook(boxes);
            std::terminate();
        },
        ::testing::ExitedWithCode(101), "");
}

// The hook reports through the logger: with one installed, the error text reaches stderr.
TEST(CrashHookDeathTest, TerminateReportsTheMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::RecordingMessageBoxes boxes;
    // The pattern is a regular expression over the child's stderr, so the pipe between target and
    // message is escaped.
    EXPECT_EXIT(
        {
            install_crash_hook(boxes);
            struct ToStderr : log::Sink {
                // Prints target and message joined by a pipe; the file and line arguments are
                // ignored.
                void write(log::Level, std::string_view target, const char*, int, std::string_view m) override {
                    std::fprintf(stderr, "%.*s|%.*s\n", int(target.size()), target.data(), int(m.size()), m.data());
                }
            } sink;
            log::install(&sink, log::Level::Error);
            std::thread([] { fatal("from a worker"); }).join();
        },
        ::testing::ExitedWithCode(101), "quorlith::error_reporting\\|from a worker");
}

} // namespace
} // namespace quorlith
