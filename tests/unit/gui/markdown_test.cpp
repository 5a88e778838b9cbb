/*
 * Tests the markdown parser and renderer: parse turns text into blocks of styled spans,
 * is_openable_link decides which targets may be opened, and render draws a Document in the current
 * ImGui window and calls the given opener when a link is clicked. Parsing is checked against exact
 * block lists and against malformed input. Rendering runs in a headless harness, which reads back
 * the drawn text, clicks across the layout and measures the wrapped height.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/markdown.h"
#include "support/drawn_text.h"
#include "support/scripted_platform.h"
#include <imgui_internal.h>

#include "support/imgui_harness.h"

namespace quorlith::gui::markdown {
namespace {

using Kind = Block::Kind;

TEST(Markdown, ParsesTheBlocksAndSpansTheTermsUse) {
    const Document doc = parse("Opening **bold** and *soft*\nline with `code`.\n\n"
                               "## Section\n\n### Sub\n\n"
                               "- one\n- two [site](https://a.example/x)\n\n"
                               "1. first\n2. second\n\n"
                               "Write to <team@quorlith.example>.\n\n---\n");
    // Each Block reads as kind, level, marker and spans, and each Span as text, bold, italic, code
    // and link. The single newline in the first paragraph becomes a space, giving " line with ".
    // Headings take their level from the count of #. Both list kinds get level 1, with a bullet
    // marker or their own number, and the angle-bracket address becomes a mailto link.
    std::vector<Block> expected = {
        {Kind::Paragraph, 0, "", {{"Opening ", false, false, false, ""}, {"bold", true, false, false, ""},
                                  {" and ", false, false, false, ""}, {"soft", false, true, false, ""},
                                  {" line with ", false, false, false, ""}, {"code", false, false, true, ""},
                                  {".", false, false, false, ""}}},
        {Kind::Heading, 2, "", {{"Section", false, false, false, ""}}},
        {Kind::Heading, 3, "", {{"Sub", false, false, false, ""}}},
        {Kind::ListItem, 1, "\xe2\x80\xa2", {{"one", false, false, false, ""}}},
        {Kind::ListItem, 1, "\xe2\x80\xa2", {{"two ", false, false, false, ""},
                                             {"site", false, false, false, "https://a.example/x"}}},
        {Kind::ListItem, 1, "1.", {{"first", false, false, false, ""}}},
        {Kind::ListItem, 1, "2.", {{"second", false, false, false, ""}}},
        {Kind::Paragraph, 0, "", {{"Write to ", false, false, false, ""},
                                  {"team@quorlith.example", false, false, false, "mailto:team@quorlith.example"},
                                  {".", false, false, false, ""}}},
        {Kind::Rule, 0, "", {}},
    };
    ASSERT_EQ(doc.blocks.size(), expected.size());
    // Blocks are compared one at a time and tagged with their index, so a failure names the first
    // block that differs.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(doc.blocks[i], expected[i]) << "block " << i;
}

TEST(Markdown, BrokenMarkdownIsShownAsItParses) {
    EXPECT_TRUE(parse("").blocks.empty());
    // Unclosed emphasis stays literal text with its markers, and a link without a closing
    // parenthesis gets no target.
    EXPECT_EQ(parse("**unclosed").blocks.at(0).spans.at(0), (Span{"**unclosed", false, false, false, ""}));
    EXPECT_EQ(parse("[link](").blocks.at(0).spans.at(0).link, "");
    // The explicit length 14 keeps the embedded NUL, the x after it and the literal's own
    // terminating NUL, which the char* constructor would drop. Empty list items and an empty
    // heading must still produce blocks.
    const Document odd = parse(std::string("1. \n- \n## \n\0x", 14));
    EXPECT_FALSE(odd.blocks.empty());
}

TEST(Markdown, OnlyWebAndMailLinksOpen) {
    struct Case {
        const char* link;
        bool opens;
    };
    const Case cases[] = {
        {"https://quorlith.example/privacy", true}, {"http://a.example", true}, {"mailto:a@b.example", true},
        {"file:///etc/passwd", false},             {"--help", false},          {"javascript:x", false},
        {"https://", false},                       {"", false},                {"HTTPS-ish", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.link), c.opens) << c.link;
}

// Clicking all over a rendered document reaches the opener with the web link only.
TEST(Markdown, LinksOpenThroughTheOpenerAndUnsafeOnesDoNot) {
    testing::ImGuiHarness gui{1280, 900, {.install_fonts = false, .render = false}};
    const Document doc = parse("Read [the policy](https://a.example/p) or [this](--help) or [that](file:///x).");
    std::vector<std::string> opened;
    // The same lambda draws every frame, so the clicks below hit the same layout that was checked
    // for text.
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("doc", nullptr, ImGuiWindowFlags_NoDecoration);
        render(doc, [&](const std::string& link) { opened.push_back(link); });
        ImGui::End();
    };
    gui.frame(draw);
    EXPECT_TRUE(testing::drawn(testing::drawn_text(), "Read the policy or this or that."));
    // Clicks on a 6 by 4 point grid over the top of the window cover every link span. At least one
    // click must open something, and each recorded link must be the https one, so the --help and
    // file targets never reach the opener.
    for (float y = 4; y < 40; y += 4)
        for (float x = 4; x < 396; x += 6) gui.click(ImVec2(x, y), draw);
    ASSERT_FALSE(opened.empty());
    for (const auto& link : opened) EXPECT_EQ(link, "https://a.example/p");
}

TEST(Markdown, WrapsAtTheAvailableWidth) {
    testing::ImGuiHarness gui{1280, 900, {.install_fonts = false, .render = false}};
    const Document doc = parse("word word word word word word word word word word word word word word word word");
    float height = 0;
    gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(150, 400));
        ImGui::Begin("narrow", nullptr, ImGuiWindowFlags_NoDecoration);
        const float top = ImGui::GetCursorPosY();
        render(doc, [](const std::string&) {});
        height = ImGui::GetCursorPosY() - top;
        // The furthest cursor x stays inside the 150 point window, so no line was laid out wider
        // than the available width.
        EXPECT_LE(ImGui::GetCurrentWindow()->DC.CursorMaxPos.x, ImGui::GetWindowPos().x + 150);
        ImGui::End();
    });
    EXPECT_GT(height, 4 * ImGui::GetTextLineHeight()) << "sixteen words do not fit on one 150-point line";
}

} // namespace
} // namespace quorlith::gui::markdown
