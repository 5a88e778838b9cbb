// Letters beyond the atlas's fixed blocks, as text in use asks for them: noted in a frame, taken
// into the atlas between frames, from the embedded text font or a system font fontconfig finds
// (the CJK font of tools/install-deps.sh), else drawn as the replacement mark.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "gui/fonts.h"
#include "gui/gui_context.h"
#include "gui/noted_letters.h"
#include "gui/extra_letters.h"
#include "platform/system_fonts.h"
#include "support/log_capture.h"

namespace quorlith::gui {
namespace {

class ExtraLettersTest : public ::testing::Test {
protected:
    ExtraLettersTest() : context(ImGui::CreateContext()) {
        gui.install(start_font_definitions(), std::nullopt);
        take_noted_letters(); // what earlier tests left
    }
    ~ExtraLettersTest() override { ImGui::DestroyContext(context); }

    // The text drawn in a frame, then the step between frames; true when the atlas was rebuilt.
    bool between_frames(std::string_view text) {
        note_text(text);
        gui.want_letters(take_noted_letters());
        return gui.before_frame();
    }
    static bool in_every_style(char32_t c) {
        for (const TextStyle style :
             {TextStyle::Small, TextStyle::Body, TextStyle::Monospace, TextStyle::Button, TextStyle::Heading})
            if (font(style)->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) return false;
        return true;
    }
    static bool from_font_named(std::string_view name) {
        for (const ImFontConfig& cfg : ImGui::GetIO().Fonts->ConfigData)
            if (name == cfg.Name) return true;
        return false;
    }

    ImGuiContext* context;
    LiveGuiContext gui;
};

TEST_F(ExtraLettersTest, NamesInTheFixedBlocksNeedNoRebuild) {
    EXPECT_FALSE(between_frames("Море ș ț Ệ Ἀθῆναι Երևան თბილისი ירושלים"));
    for (const char32_t c : {U'М', U'ș', U'Ệ', U'ῆ', U'և', U'თ', U'ש'}) EXPECT_TRUE(in_every_style(c));
}

TEST_F(ExtraLettersTest, ALetterOfTheEmbeddedFontBeyondTheBlocksComesInAloneOnceNeeded) {
    // Arabic beh; DejaVu Sans holds Arabic, outside the fixed blocks.
    ASSERT_FALSE(in_every_style(U'ب'));
    EXPECT_TRUE(between_frames("ب"));
    EXPECT_TRUE(in_every_style(U'ب'));
    EXPECT_FALSE(in_every_style(U'ت')) << "only the letters text asked for";
    EXPECT_FALSE(between_frames("ب")) << "a held letter asks for nothing more";
}

TEST_F(ExtraLettersTest, ACjkLetterComesFromASystemFontAndStaysThroughAStyleChange) {
    const auto fonts = platform::system_fonts_with(U'山');
    ASSERT_FALSE(fonts.empty()) << "no font for CJK letters: tools/install-deps.sh installs fonts-wqy-microhei";
    EXPECT_TRUE(between_frames("Море ș Ệ 山"));
    EXPECT_TRUE(in_every_style(U'山'));
    EXPECT_FALSE(in_every_style(U'水'));
    EXPECT_TRUE(from_font_named(fonts.front().file.stem().string()));

    // A style of other sizes rebuilds the atlas between frames; the letter stays.
    tarnwell::Style bigger = gui.style();
    for (auto& [style, id] : bigger.text_styles) id.size += 3.0f;
    gui.set_style(bigger);
    EXPECT_TRUE(gui.before_frame());
    EXPECT_TRUE(in_every_style(U'山'));
}

TEST_F(ExtraLettersTest, ALetterNoFontHoldsStaysTheReplacementMarkAndIsLookedForOnce) {
    const std::string unassigned = "\xCD\xB8"; // U+0378, no letter of Unicode
    note_text(unassigned);
    EXPECT_TRUE(gui.want_letters(take_noted_letters()));
    EXPECT_FALSE(gui.before_frame());
    note_text(unassigned);
    EXPECT_FALSE(gui.want_letters(take_noted_letters()));
    const ImFontGlyph* drawn = font(TextStyle::Body)->FindGlyph(0x0378);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->Codepoint, 0xFFFDu);
}

// Pasted or loaded text cannot grow the atlas without end.
TEST(ExtraLetterFontsCap, LettersBeyondTheCapStayReplacementMarksWithOneWarning) {
    const auto letters_in = [](const std::vector<ImWchar>& ranges) {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) n += ranges[i + 1] - ranges[i] + 1u;
        return n;
    };
    testing::LogCapture log;
    ExtraLetterFonts fonts(3);
    const std::size_t fixed = letters_in(fonts.letters()->text_ranges);
    const char32_t arabic[] = {U'ب', U'ت', U'ث', U'ج', U'ح'};
    EXPECT_TRUE(fonts.add(std::span(arabic).first(2)));
    EXPECT_TRUE(fonts.add(arabic));
    EXPECT_EQ(letters_in(fonts.letters()->text_ranges), fixed + 3);
    const char32_t more[] = {U'خ', U'د'};
    EXPECT_FALSE(fonts.add(more));
    EXPECT_EQ(log.count(log::Level::Warn, "more than 3 letters"), 1u);
}

} // namespace
} // namespace quorlith::gui
