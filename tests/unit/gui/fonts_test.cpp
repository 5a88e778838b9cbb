// Hostile extra fonts (tests/data/failing/font, made by tools/make_failing_fonts.py) through
// the font check with the atlas's code points, and those it lets through into an atlas
// build. expected.txt: file name, tab, the check's error, or "builds".
#include <gtest/gtest.h>
#include <imgui.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

#include "embedded/quorlith_font_dejavu_sans.h"
#include "gui/fonts.h"
#include "tarnwell/fonts.h"

namespace quorlith::gui {
namespace {

const std::filesystem::path kDir = std::filesystem::path(QUORLITH_TEST_DATA) / "failing" / "font";

struct FontCase {
    std::string file, expected;
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.file; }

std::vector<FontCase> load_expected() {
    std::vector<FontCase> cases;
    std::ifstream in(kDir / "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        cases.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
    }
    return cases;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostileFont : public ::testing::TestWithParam<FontCase> {};

TEST_P(HostileFont, IsRefusedOrBuilds) {
    const std::vector<std::uint8_t> bytes = read_bytes(kDir / GetParam().file);
    ASSERT_FALSE(bytes.empty());
    const auto problem = tarnwell::font_problem(bytes, atlas_code_points());
    if (GetParam().expected != "builds") {
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(*problem, GetParam().expected);
        return;
    }
    ASSERT_EQ(problem, std::nullopt);
    ImGuiContext* context = ImGui::CreateContext();
    tarnwell::FontDefinitions fonts = start_font_definitions();
    fonts.font_data["hostile"] = tarnwell::FontData::from_bytes(bytes);
    fonts.families[tarnwell::FontFamily::proportional()].insert(
        fonts.families[tarnwell::FontFamily::proportional()].begin(), "hostile");
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const FontSet set = add_fonts(atlas, fonts, text_style_fonts({}));
    EXPECT_TRUE(atlas.Build());
    EXPECT_NE(set.body, nullptr);
    ImGui::DestroyContext(context);
}

std::string case_name(const ::testing::TestParamInfo<FontCase>& param_info) {
    std::string name = param_info.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileFont, ::testing::ValuesIn(load_expected()), case_name);

TEST(HostileFontCorpus, EveryFileHasItsExpectation) {
    std::set<std::string> listed;
    for (const auto& c : load_expected()) listed.insert(c.file);
    for (const auto& entry : std::filesystem::directory_iterator(kDir)) {
        const std::string name = entry.path().filename().string();
        if (name != "expected.txt") {
            EXPECT_TRUE(listed.contains(name)) << name;
        }
    }
}

// The fonts the program ships pass the check, and sizes from a style are clamped before
// the atlas holds every glyph at them.
TEST(AtlasFontCheck, EmbeddedFontsPassAndStyleSizesAreClamped) {
    for (const auto& [name, data] : start_font_definitions().font_data)
        EXPECT_EQ(tarnwell::font_problem(*data.bytes, atlas_code_points()), std::nullopt) << name;
    ImGuiContext* context = ImGui::CreateContext();
    TextStyleFonts styles = text_style_fonts({});
    using K = tarnwell::TextStyle::Kind;
    styles[tarnwell::TextStyle::standard(K::Body)].size = 1e30f;
    styles[tarnwell::TextStyle::standard(K::Small)].size = -5.0f;
    styles[tarnwell::TextStyle::standard(K::Heading)].size = std::numeric_limits<float>::quiet_NaN();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const FontSet set = add_fonts(atlas, start_font_definitions(), styles);
    ASSERT_TRUE(atlas.Build());
    EXPECT_EQ(set.body->FontSize, kMaxAtlasFontSize);
    EXPECT_EQ(set.small->FontSize, kMinAtlasFontSize);
    EXPECT_EQ(set.heading->FontSize, TextStyleSizes{}.body);
    ImGui::DestroyContext(context);
}

// The blocks most names are written in: every letter of them that the embedded text font's
// character map holds is in the atlas, in every text style, before any text asks for it.
TEST(AtlasLetters, EveryLetterOfTheNameBlocksThatTheTextFontHoldsIsInEveryTextStyle) {
    struct Block {
        const char* name;
        char32_t first, last;
    };
    constexpr Block kBlocks[] = {
        {"Latin Extended-B", 0x0180, 0x024F},          {"Cyrillic", 0x0400, 0x04FF},
        {"Cyrillic Supplement", 0x0500, 0x052F},       {"Armenian", 0x0530, 0x058F},
        {"Hebrew", 0x0590, 0x05FF},                    {"Georgian", 0x10A0, 0x10FF},
        {"Latin Extended Additional", 0x1E00, 0x1EFF}, {"Greek Extended", 0x1F00, 0x1FFF},
    };
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, quorlith_font_dejavu_sans, static_cast<FT_Long>(quorlith_font_dejavu_sans_size),
                                 0, &face),
              0);
    ASSERT_EQ(FT_Select_Charmap(face, FT_ENCODING_UNICODE), 0);

    ImGuiContext* context = ImGui::CreateContext();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const FontSet set = add_fonts(atlas);
    ASSERT_TRUE(atlas.Build());
    for (const Block& block : kBlocks) {
        int held = 0;
        for (char32_t c = block.first; c <= block.last; ++c) {
            if (FT_Get_Char_Index(face, c) == 0) continue;
            ++held;
            for (const ImFont* style : {set.small, set.body, set.monospace, set.button, set.heading})
                EXPECT_NE(style->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << block.name << " U+" << std::hex << static_cast<unsigned>(c) << " in " << style->GetDebugName();
        }
        EXPECT_GT(held, 0) << block.name;
    }
    ImGui::DestroyContext(context);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

} // namespace
} // namespace quorlith::gui
