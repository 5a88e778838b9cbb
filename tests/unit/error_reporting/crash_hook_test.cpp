/*
 * Checks the crash hook. Once install_crash_hook has run, a FatalError handed to
 * report_fatal_error is logged under the error-reporting target and offered as a report in a
 * yes/no dialog. Errors escaping a thread, or a direct std::terminate, end the process with status
 * 101. The scripted platform records dialogs and opened links instead of showing them.
 */
#include <gtest/gtest.h>

#include <exception>
#include <thread>

#include "error_reporting/error_reporting.h"
#include "support/log_capture.h"
#include "support/scripted_platform.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

TEST(CrashHook, FatalErrorIsLoggedAndOffersTheReport) {
    testing::ScopedScriptedPlatform platform;
    error_reporting::install_crash_hook();
    testing::LogCapture capture;
    try {
        fatal("SourceID has not been set");
    } catch (const FatalError& e) {
        // The location recorded by fatal names the calling source file, which here is this test.
        EXPECT_NE(e.location().find("crash_hook_test.cpp:"), std::string::npos) << e.location();
        error_reporting::report_fatal_error(e);
    }
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, log::Level::Error);
    EXPECT_EQ(capture.records()[0].target, "quorlith::error_reporting");
    EXPECT_EQ(capture.records()[0].message, "SourceID has not been set");
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Application Crash");
    EXPECT_TRUE(platform.boxes->boxes[0].question);
    EXPECT_NE(platform.boxes->boxes[0].text.find("SourceID has not been set"), std::string::npos);
    // Answered No: no link is opened.
    EXPECT_TRUE(platform.links->opened.empty());
    // Both hooks are reset so later tests in this process run without the crash handler or the
    // terminate handler.
    error_reporting::set_crash_handler(nullptr);
    std::set_terminate(nullptr);
}

// Exceptions that escape a thread or the loop end in std::terminate: reported, status 101.
TEST(CrashHookDeathTest, EscapedErrorsEndTheProcessWith101) {
    // Death tests that start threads need the threadsafe style, which re-runs the test binary for
    // each death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto escape = [&](auto throw_it) {
        testing::ScopedScriptedPlatform platform;
        error_reporting::install_crash_hook();
        // An exception leaving a thread function calls std::terminate, and the installed hook
        // turns that into status 101.
        std::thread([&] { throw_it(); }).join();
    };
    EXPECT_EXIT(escape([] { fatal("broken invariant"); }), ::testing::ExitedWithCode(101), "");
    EXPECT_EXIT(escape([] { throw std::runtime_error("other"); }), ::testing::ExitedWithCode(101), "");
    EXPECT_EXIT(
        {
            testing::ScopedScriptedPlatform platform;
            error_reporting::install_crash_hook();
            std::terminate();
        },
        ::testing::ExitedWithCode(101), "");
}

// The hook reports through the logger: with one installed, the error text reaches stderr.
TEST(CrashHookDeathTest, TerminateReportsTheMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::ScopedScriptedPlatform platform;
            error_reporting::install_crash_hook();
            struct ToStderr : log::Sink {
                // Writing target|message lets the death-test pattern below, with its escaped pipe,
                // match the logged record on stderr.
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
