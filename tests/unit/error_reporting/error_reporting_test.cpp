/*
 * Tests the pieces that build a crash or issue report and hand it to a mail client. These are
 * percent encoding, placeholder filling, templates and device text, backtrace capture and
 * size-limited formatting, the crash dialog driven by scripted answers, and run_gui_thread's exit
 * status. Mailto links are decoded back with local helpers so report bodies can be checked as
 * plain text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "error_reporting/error_reporting.h"
#include "support/log_capture.h"
#include "support/scripted_platform.h"
#include "util/fatal.h"

namespace quorlith::error_reporting {
namespace {

// Turns each %XX into the byte with that hex value and copies other characters; "%0A" becomes a
// newline.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decodes only when both hex digits lie inside the text; otherwise the % is copied as is.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The decoded body of a "mailto:" link, after checking its fixed head.
std::string mail_body(const std::string& link) {
    const std::string head = "mailto:" + error_report_address() + "?subject=Quorlith%20Error%20Report&body=";
    EXPECT_EQ(link.substr(0, head.size()), head);
    // The min keeps substr in range when the link is shorter than its head, so a bad link fails
    // the check above instead of throwing.
    return percent_decode(std::string_view(link).substr(std::min(head.size(), link.size())));
}

// Runs before any test that hands over the GPU strings.
TEST(CrashReportBody, BeforeTheGraphicsSetupTheGpuIsUnknown) {
    // Until set_gpu_identification is called, both device texts fall back to the unknown GPU line.
    EXPECT_EQ(crash_device_text(), "OS: Linux\n\nGPU: unknown");
    EXPECT_EQ(issue_device_text(), "OS: Linux\n\nGPU: unknown");
}

TEST(ReportTemplates, HaveTheirFixedSizes) {
    // The sizes and newline counts fix the templates' exact shape; the crash template has no
    // trailing newline.
    EXPECT_EQ(CRASH_REPORT_TEMPLATE.size(), 318u);
    EXPECT_EQ(std::count(CRASH_REPORT_TEMPLATE.begin(), CRASH_REPORT_TEMPLATE.end(), '\n'), 22);
    EXPECT_NE(CRASH_REPORT_TEMPLATE.back(), '\n');
    EXPECT_EQ(ISSUE_REPORT_TEMPLATE.size(), 377u);
    EXPECT_EQ(std::count(ISSUE_REPORT_TEMPLATE.begin(), ISSUE_REPORT_TEMPLATE.end(), '\n'), 22);
    EXPECT_EQ(ISSUE_EXAMPLE_COMMIT.size(), 40u);
    EXPECT_NE(ISSUE_REPORT_TEMPLATE.find(std::string("Git commit ") + std::string(ISSUE_EXAMPLE_COMMIT) + "\n"),
              std::string_view::npos);
    EXPECT_EQ(GIT_VERSION.size(), 8u);
    EXPECT_TRUE(std::all_of(GIT_VERSION.begin(), GIT_VERSION.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
}

TEST(PercentEncoding, KeepsOnlyUnreservedCharacters) {
    struct Case { std::string_view in, out; };
    const Case cases[] = {
        {"Quorlith Error Report", "Quorlith%20Error%20Report"},
        {"a\nb", "a%0Ab"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"&?=#%+/:", "%26%3F%3D%23%25%2B%2F%3A"},
        {"\xc3\xa4", "%C3%A4"},
        {std::string_view("\0x", 2), "%00x"},
    };
    // Each byte outside A-Z, a-z, 0-9 and -._~ becomes %XX with upper-case hex, including NUL and
    // each byte of a multi-byte sequence.
    for (const Case& c : cases) EXPECT_EQ(percent_encode_component(c.in), c.out) << c.in;
}

TEST(ReplacePlaceholder, ReplacesEveryNonOverlappingOccurrenceLeftToRight) {
    struct Case { std::string_view text, pattern, replacement, out; };
    const Case cases[] = {
        {"a $$X$$ b $$X$$", "$$X$$", "1", "a 1 b 1"},
        {"aaa", "aa", "X", "Xa"},
        {"$$X$$", "$$X$$", "$$X$$ again", "$$X$$ again"}, // the replacement is not scanned
        {"none", "$$X$$", "1", "none"},
        {"keep", "", "1", "keep"},
    };
    // In the second case matches do not overlap: after the first two characters are replaced, only
    // one remains.
    for (const Case& c : cases) EXPECT_EQ(replace_placeholder(c.text, c.pattern, c.replacement), c.out) << c.text;
}

// A checkout root that paths are shown relative to, a system include prefix whose frames are
// dropped, and a package cache directory name whose long prefixes are cut.
const TracePathRules kRules{"/home/dev/quorlith", "/usr/include/c++", ".conan2"};

TEST(BacktraceSymbols, PathsAreShortenedOrLeftOut) {
    struct Case {
        std::optional<std::string> file;
        std::optional<std::uint32_t> line, column;
        std::string name;
        std::string written; // empty: omitted
    };
    // The root is stripped only at a directory boundary, so a sibling sharing its prefix keeps its
    // full path. Under the cache the path is cut after the index directory, which leaves an empty
    // path when nothing follows. A column stands in for a missing line, and an empty name prints
    // as <anonymous>. Frames in system headers or without a file are omitted.
    const Case cases[] = {
        {"/home/dev/quorlith/src/main.cpp", 12, 5, "main", "[src/main.cpp:12:5] main\n"},
        {"/home/dev/quorlith/src/main.cpp", 12, std::nullopt, "main", "[src/main.cpp:12] main\n"},
        {"/home/dev/quorlith/src/main.cpp", std::nullopt, 7, "main", "[src/main.cpp:7] main\n"},
        {"/home/dev/quorlith-old/src/a.cpp", 1, std::nullopt, "f", "[/home/dev/quorlith-old/src/a.cpp:1] f\n"},
        {"/home/dev/.conan2/registry/src/index-1/pkg-1.0/src/lib.cpp", 3, std::nullopt, "f",
         "[pkg-1.0/src/lib.cpp:3] f\n"},
        {"/home/dev/.conan2/registry/src", 3, std::nullopt, "f", "[:3] f\n"},
        {"/tmp/x.cpp", 2, std::nullopt, "", "[/tmp/x.cpp:2] <anonymous>\n"},
        {"/tmp/bad\xff.cpp", 2, std::nullopt, "g", "[/tmp/bad\xEF\xBF\xBD.cpp:2] g\n"},
        {"/usr/include/c++/12/bits/vector.tcc", 9, std::nullopt, "std::vector", ""},
        {std::nullopt, 9, std::nullopt, "no_debug_info", ""},
    };
    for (const Case& c : cases) {
        BacktraceSymbol symbol{c.name, c.file ? std::optional<std::filesystem::path>(*c.file) : std::nullopt, c.line,
                               c.column};
        std::string trace = "before\n";
        std::uint32_t omitted = 0;
        // Appends one line, or nothing, to trace; omitted carries the count that finish_trace
        // later reports.
        format_backtrace_symbol(symbol, trace, omitted, kRules);
        EXPECT_EQ(trace, "before\n" + c.written) << c.file.value_or("(no file)");
        // Each call adds exactly one to omitted when it writes nothing, and leaves it unchanged
        // otherwise.
        EXPECT_EQ(omitted, c.written.empty() ? 1u : 0u) << c.file.value_or("(no file)");
    }
}

TEST(BacktraceSymbols, TheTraceStaysBelowTheSizeLimit) {
    // "[/f:1] " + name + "\n" is 8 bytes plus the name.
    const auto symbol_of_length = [](std::size_t line_length) {
        return BacktraceSymbol{std::string(line_length - 8, 'n'), std::filesystem::path("/f"), 1, std::nullopt};
    };
    std::string trace(2400, 'x');
    std::uint32_t omitted = 0;
    // 2400 + 51 = 2451 passes the 2450-byte limit, so the whole line is dropped and counted rather
    // than cut.
    format_backtrace_symbol(symbol_of_length(51), trace, omitted, kRules); // would reach 2451: dropped
    EXPECT_EQ(trace.size(), 2400u);
    EXPECT_EQ(omitted, 1u);
    format_backtrace_symbol(symbol_of_length(50), trace, omitted, kRules); // 2450: kept
    EXPECT_EQ(trace.size(), 2450u);
    // Each 9-byte line would pass 2450, so all six are dropped and omitted reaches 1 + 6 = 7.
    for (int i = 0; i < 6; ++i) format_backtrace_symbol(symbol_of_length(9), trace, omitted, kRules);
    EXPECT_EQ(trace.size(), 2450u);
    EXPECT_EQ(finish_trace(trace, omitted).substr(2450), "(7 entries omitted)\n");
}

TEST(BacktraceSymbols, FinishedTraceCountsOmittedEntries) {
    // With nothing omitted the trace comes back unchanged; otherwise a count line is appended,
    // singular for one entry.
    EXPECT_EQ(finish_trace("[a:1] f\n", 0), "[a:1] f\n");
    EXPECT_EQ(finish_trace("[a:1] f\n", 1), "[a:1] f\n(1 entry omitted)\n");
    EXPECT_EQ(finish_trace("[a:1] f\n", 7), "[a:1] f\n(7 entries omitted)\n");
    // A build without debug information resolves no file at all.
    EXPECT_EQ(finish_trace("", 12), NO_BACKTRACE_TEXT);
}

// noinline keeps capture_here as its own frame, whose name the test looks for among the captured
// symbols.
[[gnu::noinline]] std::vector<BacktraceSymbol> capture_here() {
    auto symbols = capture_backtrace();
    asm volatile("" ::: "memory"); // keep this frame out of tail-call optimisation
    return symbols;
}

TEST(BacktraceCapture, ResolvesOurOwnSourceFilesAndLines) {
    const std::vector<BacktraceSymbol> symbols = capture_here();
    const auto ours = std::find_if(symbols.begin(), symbols.end(), [](const BacktraceSymbol& s) {
        return s.file && s.file->filename() == "error_reporting_test.cpp";
    });
    ASSERT_NE(ours, symbols.end());
    EXPECT_TRUE(ours->line);
    EXPECT_NE(ours->name.find("capture_here"), std::string::npos) << ours->name;

    std::string trace;
    std::uint32_t omitted = 0;
    // Without explicit rules, the defaults shorten this file to a path relative to the checkout.
    for (const auto& s : symbols) format_backtrace_symbol(s, trace, omitted);
    // Our sources appear relative to the checkout.
    EXPECT_NE(trace.find("[tests/unit/error_reporting/error_reporting_test.cpp:"), std::string::npos) << trace;
}

TEST(CrashReportBody, FillsThePlaceholdersOneAfterAnother) {
    set_gpu_identification("llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa");
    const std::string body = build_crash_report_body("src/a.cpp:1:2\nsaw $$TRACE$$ here", "[x:1] f\n");
    // The message is inserted first, and the trace placeholder is then replaced everywhere, so the
    // "$$TRACE$$" inside the message also becomes the trace.
    EXPECT_NE(body.find("## Crash message\n\nsrc/a.cpp:1:2\nsaw [x:1] f\n here\n"), std::string::npos) << body;
    EXPECT_NE(body.find("```\n[x:1] f\n\n```"), std::string::npos) << body;
    EXPECT_NE(body.find("Git Version " + std::string(GIT_VERSION) + "\n"), std::string::npos);
    // The crash device line gives the GPU name followed by its vendor in parentheses.
    EXPECT_NE(body.find("OS: Linux\n\nGPU: llvmpipe (LLVM 15.0.6, 256 bits) (Mesa)\n"), std::string::npos);
    EXPECT_EQ(body.find("$$"), std::string::npos);
}

TEST(IssueReport, KeepsTheExampleAndFillsVersionAndDevice) {
    set_gpu_identification("Radeon RX 6600", "AMD");
    const std::string body = mail_body(build_issue_report_link());
    EXPECT_EQ(body.substr(0, 65), "## Rough Description\n\nFile open icon is upside down when hovered\n");
    // The example commit is replaced by the build version, and the device lines by the OS and the
    // GPU name without the vendor.
    EXPECT_NE(body.find("\nGit commit " + std::string(GIT_VERSION) + "\n\nOS: Linux\n\nGPU: Radeon RX 6600\n\n"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find(ISSUE_EXAMPLE_COMMIT), std::string::npos);
    EXPECT_EQ(body.find("Macbook"), std::string::npos);
}

TEST(ReportCrash, NoReportsNothing) {
    testing::ScopedScriptedPlatform platform;
    // Queued answers are consumed one per question box; false answers No.
    platform.boxes->answers = {false};
    report_crash("SourceID has not been set", "src/types/map_types/tile_data.cpp:40:9");
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    const auto& box = platform.boxes->boxes[0];
    EXPECT_TRUE(box.question);
    EXPECT_EQ(box.level, platform::MessageLevel::Error);
    EXPECT_EQ(box.title, "Application Crash");
    // The location line comes before the message.
    EXPECT_EQ(box.text, "The application has crashed with the following message:\n"
                        "src/types/map_types/tile_data.cpp:40:9\nSourceID has not been set\nReport Error?");
    EXPECT_TRUE(platform.links->opened.empty());
}

TEST(ReportCrash, YesMailsTheReportWithTheBacktraceOfTheFailingThread) {
    testing::ScopedScriptedPlatform platform;
    platform.boxes->answers = {true};
    report_crash("GL Context not initialized", "src/gl.cpp:10:5");
    ASSERT_EQ(platform.links->opened.size(), 1u);
    const std::string body = mail_body(platform.links->opened[0]);
    EXPECT_NE(body.find("## Crash message\n\nsrc/gl.cpp:10:5\nGL Context not initialized\n\n## Backtrace"),
              std::string::npos);
    // The backtrace is captured on the reporting thread, so this test file appears in it.
    EXPECT_NE(body.find("tests/unit/error_reporting/error_reporting_test.cpp:"), std::string::npos) << body;
    const std::size_t fence = body.find("```\n");
    ASSERT_NE(fence, std::string::npos);
    // The fenced backtrace block, from its opening fence to the closing one, stays under the size
    // limit plus 40 bytes.
    EXPECT_LT(body.find("\n```\n", fence + 4) - fence, BACKTRACE_SIZE_LIMIT + 40);
}

TEST(ReportCrash, AnOpenerThatCannotStartIsOnlyLogged) {
    testing::ScopedScriptedPlatform platform;
    testing::LogCapture logs;
    platform.boxes->answers = {true};
    // The scripted opener fails with this text instead of opening the link.
    platform.links->failure = "No such file or directory";
    report_crash("boom", "");
    ASSERT_EQ(platform.links->opened.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].text,
              "The application has crashed with the following message:\nboom\nReport Error?");
    // The failure is logged with the quoted open command and the error text, and report_crash
    // still returns to the caller.
    EXPECT_EQ(logs.count(log::Level::Error, "Could not open in browser with \">open mailto:"), 1u);
    EXPECT_EQ(logs.count(log::Level::Error, "\": No such file or directory"), 1u);
}

TEST(ReportCrash, EachFailingThreadAsksOnItsOwn) {
    testing::ScopedScriptedPlatform platform;
    // The threads ask in no fixed order, so either thread's message may end up in the single mail.
    platform.boxes->answers = {true, false};
    std::thread first([] { report_crash("first", ""); });
    std::thread second([] { report_crash("second", ""); });
    first.join();
    second.join();
    EXPECT_EQ(platform.boxes->boxes.size(), 2u);
    ASSERT_EQ(platform.links->opened.size(), 1u);
    const std::string body = mail_body(platform.links->opened[0]);
    EXPECT_TRUE(body.find("\nfirst\n") != std::string::npos || body.find("\nsecond\n") != std::string::npos);
}

TEST(GuiThreadExit, RejectedTermsEndTheProgramWithoutACrashReport) {
    struct Case {
        const char* what;
        std::function<void()> body;
        int status;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"returns", [] {}, 0, {}},
        {"rejects", [] { exit_after_rejected_terms(); }, 101, {}},
        {"fatal", [] { fatal("Error running app: no display"); }, 101, {"Error running app: no display"}},
        {"other", [] { throw std::runtime_error("bad"); }, 101, {"bad"}},
    };
    for (const Case& c : cases) {
        testing::LogCapture logs;
        std::vector<std::string> reports;
        // The reporter lambda records each FatalError's message in place of the default crash
        // dialog.
        const int status = run_gui_thread(c.body, [&reports](const FatalError& e) { reports.emplace_back(e.what()); });
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(reports, c.reports) << c.what;
        if (std::string_view(c.what) == "rejects") {
            // A rejection is logged at info level, not reported.
            EXPECT_EQ(logs.count(log::Level::Info, "License rejected!"), 1u);
        }
    }
    // A handler for fatal errors on the way up does not take a rejection for a crash.
    bool taken_for_fatal = false;
    // TermsRejected passes straight through the inner FatalError handler, so it is not a
    // FatalError and a crash handler cannot mistake it for one.
    try {
        try {
            exit_after_rejected_terms();
        } catch (const FatalError&) {
            taken_for_fatal = true;
        }
    } catch (const TermsRejected& e) {
        EXPECT_STREQ(e.what(), "License rejected!");
    }
    EXPECT_FALSE(taken_for_fatal);
}

TEST(GuiThreadExit, WithoutAReporterTheCrashDialogIsAsked) {
    testing::ScopedScriptedPlatform platform;
    platform.boxes->answers = {false};
    // Without a reporter, run_gui_thread shows the crash dialog itself and still returns 101.
    EXPECT_EQ(run_gui_thread([] { throw FatalError("broken", "src/app.cpp:12"); }), 101);
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].text,
              "The application has crashed with the following message:\nsrc/app.cpp:12\nbroken\nReport Error?");
    // A rejection also returns 101 but adds no second dialog.
    EXPECT_EQ(run_gui_thread([] { exit_after_rejected_terms(); }), 101);
    EXPECT_EQ(platform.boxes->boxes.size(), 1u);
}

} // namespace
} // namespace quorlith::error_reporting
