// Broken project files that must be refused with a fixed message, replayed one by one.
// expected.txt: file name, tab, key path of the failing value, tab, the message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "controllers/project_records/project_record.h"
#include "unit/controllers/project_records/project_fixtures.h"

namespace quorlith::project_file {
namespace {

// The broken files and expected.txt sit under the test data root named by the QUORLITH_TEST_DATA
// macro.
const std::filesystem::path kDir = std::filesystem::path(QUORLITH_TEST_DATA) / "failing" / "project";

struct BrokenFile {
    std::string file, keys, message;
};

// When a parameterised case fails, GoogleTest prints it by its file name alone.
void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.file; }

std::vector<BrokenFile> load_expected() {
    std::vector<BrokenFile> cases;
    std::ifstream in(kDir / "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The line is split at its first two tabs: for 'x.toml\tk\tmsg', a is 6 and b is 8, which
        // gives 'x.toml', 'k' and 'msg'.
        const auto a = line.find('\t'), b = line.find('\t', a + 1);
        cases.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return cases;
}

class BrokenProjectFile : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(BrokenProjectFile, GivesItsError) {
    const std::string text = testing::read_text(kDir / GetParam().file);
    // Stops the case when the listed file's text comes back empty, before its parse result is
    // judged.
    ASSERT_FALSE(text.empty());
    const auto result = parse_project_file(text);
    ASSERT_TRUE(std::holds_alternative<ProjectFileError>(result));
    const ProjectFileError& e = std::get<ProjectFileError>(result);
    EXPECT_EQ(e.message, GetParam().message);
    EXPECT_EQ(e.key_path(), GetParam().keys);
    ASSERT_NE(e.text, nullptr);
    EXPECT_EQ(*e.text, text);
    // A range, when one is given, must end within the text so that it can mark the failing span.
    if (e.range) {
        EXPECT_LE(e.range->end, text.size());
    }
}

std::string case_name(const ::testing::TestParamInfo<BrokenFile>& info) {
    // Each case is named by its file name without the extension, so 'bad_id.toml' becomes
    // 'bad_id'.
    return info.param.file.substr(0, info.param.file.rfind('.'));
}

INSTANTIATE_TEST_SUITE_P(Replay, BrokenProjectFile, ::testing::ValuesIn(load_expected()), case_name);

// Any file in the folder, other than expected.txt, that has no line in expected.txt fails here, so
// a new broken file cannot go unreplayed.
TEST(BrokenProjectFiles, EveryFileHasAnExpectation) {
    std::set<std::string> listed;
    for (const BrokenFile& c : load_expected()) listed.insert(c.file);
    for (const auto& e : std::filesystem::directory_iterator(kDir)) {
        const std::string name = e.path().filename().string();
        if (name != "expected.txt") {
            EXPECT_TRUE(listed.contains(name)) << name;
        }
    }
}

} // namespace
} // namespace quorlith::project_file
