// Style files that must be refused cleanly, replayed one by one.
// expected.txt: file name, tab, the error the read gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "read_file.h"
#include "tarnwell/style_json.h"

namespace tarnwell {
namespace {

const std::filesystem::path kDir = std::filesystem::path(TARNWELL_TEST_DATA) / "failing-style";

struct FailingCase {
    std::string file, error;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.file; }

std::vector<FailingCase> load_expected() {
    std::vector<FailingCase> cases;
    std::ifstream in(kDir / "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        cases.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
    }
    return cases;
}

class FailingStyle : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailingStyle, GivesItsError) {
    ASSERT_TRUE(std::filesystem::exists(kDir / GetParam().file)) << GetParam().file;
    const std::string text = testing::read_file(kDir / GetParam().file);
    const auto result = read_style_json(text);
    ASSERT_TRUE(std::holds_alternative<StyleReadError>(result));
    EXPECT_EQ(std::get<StyleReadError>(result).message, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Corpus, FailingStyle, ::testing::ValuesIn(load_expected()),
                         [](const auto& param_info) {
                             std::string name = param_info.param.file;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Every file of the corpus is listed, so none is silently left out.
TEST(FailingStyleCorpus, EveryFileHasItsExpectedError) {
    std::set<std::string> listed;
    for (const auto& c : load_expected()) listed.insert(c.file);
    EXPECT_GE(listed.size(), 8u);
    for (const auto& entry : std::filesystem::directory_iterator(kDir)) {
        const std::string name = entry.path().filename().string();
        if (name == "expected.txt") continue;
        EXPECT_TRUE(listed.contains(name)) << name;
    }
}

// Shapes that cost the parser more than their size are refused before it runs; the
// depth check itself is one pass.
TEST(FailingStyleShapes, DeepNestingIsRefusedBeforeTheParse) {
    const std::size_t deep = 640000;
    std::string duplicate_deep;
    for (std::size_t i = 0; i < deep; ++i) duplicate_deep += "{\"a\":";
    duplicate_deep += "{\"k\":1,\"k\":2}" + std::string(deep, '}');
    const std::string cases[] = {
        duplicate_deep,
        std::string(kMaxStyleFileBytes, '['),
        "{\"s\": \"" + std::string(1000, '[') + "\", " + std::string(kMaxStyleDepth + 1, '[') +
            std::string(kMaxStyleDepth + 1, ']') + "}",
    };
    for (const std::string& text : cases) {
        const auto result = read_style_json(text);
        ASSERT_TRUE(std::holds_alternative<StyleReadError>(result)) << text.size();
        EXPECT_EQ(std::get<StyleReadError>(result).message, "nested deeper than 32 levels");
    }
    // Brackets inside strings do not count, and a style's own depth passes.
    const auto in_string = read_style_json("{\"override_text_style\": {\"Name\": \"" + std::string(100, '[') + "\\\"{\"}}");
    EXPECT_TRUE(std::holds_alternative<Style>(in_string));
}

} // namespace
} // namespace tarnwell
