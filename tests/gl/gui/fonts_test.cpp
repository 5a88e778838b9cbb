/*
 * Checks the GUI font setup through an ImGui test harness. The font of each text style must hold
 * every interface symbol, every icon code point with a visible outline, and its own Latin letters.
 * Each style has a fixed size, and Body is the frame's default font. The atlas must never own the
 * embedded font arrays it points into. Drawn symbols and icons must light real pixels. Each test
 * constructs its own harness before asking for fonts, and the first test asserts that the atlas is
 * already built by then.
 */
#include "embedded/quorlith_font_dejavu_sans.h"
#include "embedded/quorlith_font_material_symbols.h"
#include "gui/fonts.h"
#include "support/imgui_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quorlith::gui::TextStyle;

// Every symbol the interface draws, and the icon code points.
constexpr char32_t kSymbols[] = {U'◉', U'○', U'▴', U'▾', U'◢', U'▶', U'⚠', U'✎', U'●', U'⊙', U'□', U'⬡', U'→', U'σ'};

// FindGlyphNoFallback returns null for a missing glyph instead of the font's fallback glyph, so a
// gap in any style's glyph ranges shows up here rather than as a substitute box on screen.
TEST(Fonts, EveryTextStyleHasEverySymbolAndIcon) {
    quorlith::testing::ImGuiHarness h(64, 64);
    ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Monospace, TextStyle::Button,
                            TextStyle::Heading}) {
        // Tags each failure inside this loop with the style's integer value, so a report names
        // which of the five styles lacked the glyph.
        SCOPED_TRACE(static_cast<int>(style));
        ImFont* f = quorlith::gui::font(style);
        ASSERT_NE(f, nullptr);
        for (char32_t c : kSymbols) {
            // The narrowing to ImWchar keeps these symbols intact because all of them lie below
            // U+10000.
            EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << std::hex << static_cast<int>(c);
        }
        for (ImWchar c : quorlith::gui::kIconCodePoints) {
            const ImFontGlyph* g = f->FindGlyphNoFallback(c);
            // ASSERT rather than EXPECT because the next line dereferences g. One missing icon
            // ends the whole test, not just this style.
            ASSERT_NE(g, nullptr) << std::hex << c;
            // A glyph can exist with an empty quad. A positive X1 - X0 proves the icon was
            // rasterised with some width.
            EXPECT_GT(g->X1 - g->X0, 0.0f) << "icon has no outline: " << std::hex << c;
        }
        // Letters come from the text font itself.
        EXPECT_NE(f->FindGlyphNoFallback(U'A'), nullptr);
        // ł lies beyond Latin-1, so the text font's glyph range must reach past U+00FF.
        EXPECT_NE(f->FindGlyphNoFallback(U'ł'), nullptr);
    }
    ImFont* icons = quorlith::gui::large_icon_font();
    ASSERT_NE(icons, nullptr);
    // The large icon font is a separate font, so its size is checked against the shared constant
    // rather than any text style.
    EXPECT_FLOAT_EQ(icons->FontSize, quorlith::gui::kLargeIconSize);
    for (ImWchar c : quorlith::gui::kIconCodePoints) EXPECT_NE(icons->FindGlyphNoFallback(c), nullptr);
}

TEST(Fonts, SizesFollowTheTextStylesAndBodyIsDefault) {
    quorlith::testing::ImGuiHarness h(64, 64);
    EXPECT_FLOAT_EQ(quorlith::gui::font(TextStyle::Small)->FontSize, 10.0f);
    EXPECT_FLOAT_EQ(quorlith::gui::font(TextStyle::Body)->FontSize, 13.0f);
    EXPECT_FLOAT_EQ(quorlith::gui::font(TextStyle::Monospace)->FontSize, 12.0f);
    EXPECT_FLOAT_EQ(quorlith::gui::font(TextStyle::Button)->FontSize, 12.5f);
    EXPECT_FLOAT_EQ(quorlith::gui::font(TextStyle::Heading)->FontSize, 18.0f);
    // ImGui::GetFont inside a frame returns the font the frame starts with, which must be the very
    // Body font pointer.
    h.frame([] { EXPECT_EQ(ImGui::GetFont(), quorlith::gui::font(TextStyle::Body)); });
}

TEST(Fonts, AtlasNeverFreesTheEmbeddedBytes) {
    quorlith::testing::ImGuiHarness h(64, 64);
    const auto* dejavu_begin = quorlith_font_dejavu_sans;
    const auto* dejavu_end = dejavu_begin + quorlith_font_dejavu_sans_size;
    const auto* icons_begin = quorlith_font_material_symbols;
    const auto* icons_end = icons_begin + quorlith_font_material_symbols_size;
    int embedded = 0;
    // ConfigData keeps one entry per font source added to the atlas. Only entries with the three
    // embedded-font names are counted and checked.
    for (const ImFontConfig& cfg : ImGui::GetIO().Fonts->ConfigData) {
        const std::string name = cfg.Name;
        if (name != "DejaVuSans" && name != "GoogleMaterialSymbolsVariableFill1" && name != "quorlith.Icons") continue;
        ++embedded;
        // The atlas either borrows the bytes or owns a copy of them; it must not own the originals.
        const auto* data = static_cast<const unsigned char*>(cfg.FontData);
        const bool points_into_program = (data >= dejavu_begin && data < dejavu_end) ||
                                         (data >= icons_begin && data < icons_end);
        // If the atlas claimed ownership of bytes inside the program's static arrays, it would
        // later try to free memory it never allocated.
        EXPECT_FALSE(cfg.FontDataOwnedByAtlas && points_into_program) << name;
    }
    // The icon font merged into each of the five text styles, DejaVu Sans behind DejaVu Sans
    // Mono in the monospace style, and the large icons.
    EXPECT_EQ(embedded, 5 + 1 + 1);
    // ClearInputData releases the font data the atlas owns while the harness is still alive. If
    // ownership of an embedded array had been claimed, the bad free would happen here, inside this
    // test.
    ImGui::GetIO().Fonts->ClearInputData();
}

TEST(Fonts, SymbolsAndIconsPaintPixels) {
    quorlith::testing::ImGuiHarness h(160, 60);
    h.clear_color = ImVec4(0, 0, 0, 1);
    const quorlith::testing::Rgba black{0, 0, 0, 255};
    h.frame([] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        // The UTF-8 escape draws ◉ with the default Body font, and the next call draws an icon
        // merged into that same font.
        dl->AddText(ImVec2(4, 4), IM_COL32_WHITE, "\xe2\x97\x89");           // ◉
        dl->AddText(ImVec2(40, 4), IM_COL32_WHITE, quorlith::gui::icons::save);
        dl->AddText(quorlith::gui::large_icon_font(), 48.0f, ImVec2(80, 4), IM_COL32_WHITE,
                    quorlith::gui::icons::folder_open);
    });
    EXPECT_GT(h.count_not(0, 0, 30, 30, black), 10);
    EXPECT_GT(h.count_not(36, 0, 70, 30, black), 10);
    // Counts non-black pixels in each glyph's own region. The 48-pixel icon must cover far more
    // pixels than the small glyphs.
    EXPECT_GT(h.count_not(76, 0, 160, 60, black), 200);
}

} // namespace
