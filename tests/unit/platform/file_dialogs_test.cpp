#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_dialogs.h"

namespace quorlith::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in for zenity in a folder whose path has a space: it stores its arguments, each
// followed by a NUL byte, prints the contents of `answer` and exits with `exit_code`.
class FakeZenity : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quorlith pickers " + std::to_string(::getpid()) + " " +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        program_ = dir_ / "fake zenity";
        std::ofstream(program_) << "#!/bin/sh\n"
                                   "cd \"$(dirname \"$0\")\"\n"
                                   "printf '%s\\0' \"$@\" > args\n"
                                   "cat answer 2>/dev/null\n"
                                   "exit \"$(cat exit_code 2>/dev/null || echo 0)\"\n";
        fs::permissions(program_, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void answer(const std::string& text, int code) {
        std::ofstream(dir_ / "answer", std::ios::binary) << text;
        std::ofstream(dir_ / "exit_code") << code;
    }
    std::vector<std::string> arguments() {
        std::ifstream in(dir_ / "args", std::ios::binary);
        std::vector<std::string> out;
        for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
        return out;
    }

    fs::path dir_;
    fs::path program_;
    const FileFilter geotiff_{"GeoTiff", {"tif", "tiff"}};
};

TEST_F(FakeZenity, ChosenFileComesBackWithTheFilterAsArguments) {
    struct Case {
        std::string printed;
        fs::path expected;
    };
    const std::vector<Case> cases{
        {"/data/grids/north dem.tif\n", "/data/grids/north dem.tif"},
        // Only zenity's own line end goes; the rest belongs to the name.
        {"/data/a $(touch pwned) ;b.tiff \n", "/data/a $(touch pwned) ;b.tiff "},
        {"/data/no newline.tif", "/data/no newline.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        answer(c.printed, 0);
        ZenityFileDialogs dialogs(program_.string());
        EXPECT_EQ(dialogs.pick_file(geotiff_), c.expected);
        EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--file-filter=GeoTiff | *.tif *.tiff"}));
    }
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(FakeZenity, CancelledFailedOrMissingPickerChoosesNothing) {
    struct Case {
        std::string printed;
        int code;
    };
    for (const Case& c : {Case{"", 1}, Case{"/data/x.tif\n", 1}, Case{"/data/x.tif\n", 5}, Case{"\n", 0}}) {
        SCOPED_TRACE(c.code);
        answer(c.printed, c.code);
        ZenityFileDialogs dialogs(program_.string());
        EXPECT_EQ(dialogs.pick_file(geotiff_), std::nullopt);
    }
    ZenityFileDialogs missing((dir_ / "no such picker").string());
    EXPECT_EQ(missing.pick_file(geotiff_), std::nullopt);
    ZenityFileDialogs not_on_path("quorlith-no-such-picker");
    EXPECT_EQ(not_on_path.pick_file(geotiff_), std::nullopt);
}

TEST_F(FakeZenity, AnOverlongAnswerIsNotTakenForAPath) {
    answer("/" + std::string(200 * 1024, 'a') + "\n", 0);
    ZenityFileDialogs dialogs(program_.string());
    EXPECT_EQ(dialogs.pick_file(geotiff_), std::nullopt);
}

} // namespace
} // namespace quorlith::platform
