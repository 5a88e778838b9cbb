// Hostile extra fonts (tests/data/failing/font, made by tools/make_failing_fonts.py) through
// the font check with the atlas's code points, and those it lets through into an atlas
// build. expected.txt: file name, tab, the check's error, or "builds".
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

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

} // namespace
} // namespace quorlith::gui
