/*
 * Tests the GL helpers that run without a GL context: the guard that makes GL use before setup
 * fatal, and the check that turns a failed shader build into a FatalError. It also covers the
 * texts for GL error codes and debug messages, the debug callback's logging, and the crash handler
 * hook of error reporting. Messages are compared as whole strings, so any change of wording must
 * be matched here.
 */
#include <gtest/gtest.h>

#include "gl/gl.h"
#include "support/log_capture.h"
#include "error_reporting/error_reporting.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

TEST(GlContext, UseBeforeSetupIsFatal) {
    // The unit test binary never sets a context.
    ASSERT_FALSE(gl::has_gl_context());
    // try/catch rather than EXPECT_THROW, so the message text can be checked as well.
    try {
        gl::require_gl_context();
        ADD_FAILURE();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "GL Context not initialized");
    }
    // Further calls that need GL also throw FatalError when no context is set.
    EXPECT_THROW(gl::float_mipmap_program(), FatalError);
    EXPECT_THROW(gl::get_gl_info(), FatalError);
}

TEST(GlPrograms, AnyFailedBuildIsFatalEvenWithAnEmptyLog) {
    struct Case {
        bool ok;
        const char* prefix;
        const char* log;
        const char* text; // nullptr: no error
    };
    // Only the ok flag decides. A non-empty log with ok true is accepted, and a failure with an
    // empty log still throws with the prefix as its whole message; otherwise the message is the
    // prefix followed by the log.
    const Case cases[] = {
        {true, "Error compiling shader:\n", "", nullptr},
        {true, "Error compiling shader:\n", "warning: unused", nullptr},
        {false, "Error compiling shader:\n", "0:3(1): error: syntax", "Error compiling shader:\n0:3(1): error: syntax"},
        {false, "Error compiling shader:\n", "", "Error compiling shader:\n"},
        {false, "Error linking program:\n", "", "Error linking program:\n"},
    };
    for (const Case& c : cases) {
        if (!c.text) {
            EXPECT_NO_THROW(gl::check_build_status(c.ok, c.prefix, c.log));
            continue;
        }
        try {
            gl::check_build_status(c.ok, c.prefix, c.log);
            ADD_FAILURE() << c.text;
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST(GlErrors, TextsOfTheErrorCodes) {
    EXPECT_EQ(gl::gl_error_text(0x500), "Invalid enum.");
    EXPECT_EQ(gl::gl_error_text(0x501), "Invalid value.");
    EXPECT_EQ(gl::gl_error_text(0x502), "Invalid operation.");
    EXPECT_EQ(gl::gl_error_text(0x505), "Out of memory.");
    // Unknown codes fall back to "Other Error." followed by the code in lowercase hex in
    // parentheses.
    EXPECT_EQ(gl::gl_error_text(0x50A), "Other Error. (50a)");
}

TEST(GlDebugMessages, NamesAndLevels) {
    struct Case {
        std::uint32_t source, type, severity;
        std::optional<log::Level> level;
        const char* text;
    };
    // The first four cases log at a level set by severity, and an unknown source still gets the
    // fallback name. The last two severities give no message at all.
    const Case cases[] = {
        {0x8246, 0x824C, 0x9146, log::Level::Error, "API ERROR [HIGH] (id=7): hello"},
        {0x8248, 0x824E, 0x9147, log::Level::Warn, "SHADER COMPILER UNDEFINDED BEHAVIOUR [MEDIUM] (id=7): hello"},
        {0x824A, 0x8250, 0x9148, log::Level::Info, "APPLICATION UNDEFINED MESSAGE TYPE [LOW] (id=7): hello"},
        {0x1234, 0x826A, 0x9148, log::Level::Info, "UNDEFINED SOURCE POP GROUP [LOW] (id=7): hello"},
        {0x824B, 0x8268, 0x826B, std::nullopt, nullptr},
        {0x824B, 0x8268, 0x1, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        // Length 5 takes "hello" from "hello world", so the text is cut at the given length, not
        // at the terminator.
        const auto r = gl::format_debug_message(c.source, c.type, 7, c.severity, 5, "hello world");
        ASSERT_EQ(r.has_value(), c.level.has_value()) << c.source;
        if (!r) continue;
        EXPECT_EQ(r->level, *c.level);
        EXPECT_EQ(r->text, c.text);
    }
}

TEST(GlDebugMessages, TheCallbackLogsAndNeverThrows) {
    testing::LogCapture capture;
    // Three bytes with no terminator, one of them not valid UTF-8; the logged message shows a
    // replacement character in its place.
    const char bad[] = {'x', static_cast<char>(0xFE), 'y'};
    EXPECT_NO_THROW(gl::gl_debug_message_callback(0x8246, 0x824C, 3, 0x9146, 3, bad, nullptr));
    // Length -1 means the text is read up to its terminator.
    EXPECT_NO_THROW(gl::gl_debug_message_callback(0x8246, 0x824C, 3, 0x9146, -1, "zero-terminated", nullptr));
    // A null message with a positive length must not throw and still logs the third record. The
    // next call uses a severity that formats to nothing, so four calls leave three records.
    EXPECT_NO_THROW(gl::gl_debug_message_callback(0x8246, 0x824C, 3, 0x9146, 4, nullptr, nullptr));
    EXPECT_NO_THROW(gl::gl_debug_message_callback(0x8246, 0x824C, 3, 0x826B, 3, "note", nullptr));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].target, "quorlith::gl");
    EXPECT_EQ(records[0].message, "API ERROR [HIGH] (id=3): x\xEF\xBF\xBDy");
    EXPECT_EQ(records[1].message, "API ERROR [HIGH] (id=3): zero-terminated");
}

TEST(CrashReport, HandlersSeeTheErrorAndMayNotThrow) {
    std::string seen;
    error_reporting::set_crash_handler([&](const FatalError& e) { seen = e.what(); });
    error_reporting::report_fatal_error(FatalError("boom"));
    EXPECT_EQ(seen, "boom");
    // An exception thrown by the handler must be contained inside report_fatal_error.
    error_reporting::set_crash_handler([](const FatalError&) { throw std::runtime_error("handler broke"); });
    EXPECT_NO_THROW(error_reporting::report_fatal_error(FatalError("again")));
    // With no handler set, the error is logged at Error level; clearing the handler also leaves
    // none from this test for later tests.
    error_reporting::set_crash_handler(nullptr);
    testing::LogCapture capture;
    error_reporting::report_fatal_error(FatalError("logged"));
    EXPECT_EQ(capture.count(log::Level::Error, "logged"), 1u);
}

} // namespace
} // namespace quorlith
