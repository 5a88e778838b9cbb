// Files that must be refused cleanly (hand-made corruptions and fuzzer finds), replayed one by one.
// expected.txt: file name, tab, "open" or "read" (where the error shows), tab, the error text;
// "ok" as the stage means the file must now open and read without any error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "quandrel/decoder.h"
#include "quandrel/log.h"

namespace quandrel {
namespace {

const std::filesystem::path kDir = std::filesystem::path(QUANDREL_TEST_DATA) / "failing";

struct FailingCase {
    std::string file, stage, error;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.file; }

std::vector<FailingCase> load_expected() {
    std::vector<FailingCase> cases;
    std::ifstream in(kDir / "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto a = line.find('\t'), b = line.find('\t', a + 1);
        cases.push_back({line.substr(0, a), line.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                         b == std::string::npos ? "" : line.substr(b + 1)});
    }
    return cases;
}

// Opens the file and reads every window of every directory the way the tile loader would;
// returns the stage and text of the first error.
std::pair<std::string, std::string> replay(const std::filesystem::path& path) {
    auto dec = Decoder::open(path);
    if (!dec) return {"open", dec.error().display()};
    std::vector<float> f(512 * 512);
    std::vector<std::uint8_t> b(512 * 512 * 4);
    for (std::size_t i = 0; i < dec->ifds().size(); ++i) {
        const ChunkLayout& l = dec->ifds()[i].layout;
        for (std::uint64_t y = 0; y < std::min<std::uint64_t>(l.image_length, 8192); y += 512)
            for (std::uint64_t x = 0; x < std::min<std::uint64_t>(l.image_width, 8192); x += 512) {
                const auto w = std::min<std::uint64_t>(512, l.image_width - x);
                const auto h = std::min<std::uint64_t>(512, l.image_length - y);
                auto r = l.assembler->channels() == 1 ? dec->read_raster_window_f32(i, x, y, w, h, f)
                                                      : dec->read_raster_window(i, x, y, w, h, b);
                if (!r) return {"read", r.error().display()};
            }
    }
    return {"ok", ""};
}

class FailingFile : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailingFile, GivesItsError) {
    set_log_hook([](LogLevel, std::string_view, std::string_view) {});
    const auto [stage, error] = replay(kDir / GetParam().file);
    set_log_hook({});
    EXPECT_EQ(stage, GetParam().stage);
    EXPECT_EQ(error, GetParam().error);
}

std::string case_name(const ::testing::TestParamInfo<FailingCase>& info) {
    std::string n = info.param.file.substr(0, info.param.file.rfind('.'));
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Replay, FailingFile, ::testing::ValuesIn(load_expected()), case_name);

TEST(FailingFiles, EveryFileHasAnExpectation) {
    const auto cases = load_expected();
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(kDir)) {
        if (e.path().filename() == "expected.txt") continue;
        ++files;
        const auto name = e.path().filename().string();
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const FailingCase& c) { return c.file == name; }))
            << name << " has no line in expected.txt";
    }
    EXPECT_EQ(files, cases.size());
}

} // namespace
} // namespace quandrel
