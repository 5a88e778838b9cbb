/*
 * Checks the zenity save dialog: the command line it builds for a named filter, and the path it
 * reads back from a scripted program run where zenity would be.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "platform/save_dialogs.h"

namespace quorlith::platform {
namespace {

TEST(ZenitySaveDialogs, ArgumentsAndAnswers) {
    EXPECT_EQ(ZenitySaveDialogs::save_file_arguments({"Shape File", {"shp"}}),
              (std::vector<std::string>{"--file-selection", "--save", "--file-filter=Shape File | *.shp"}));

    // A stand-in zenity: prints its answer or ends as a cancelled dialog does.
    const auto dir = std::filesystem::temp_directory_path() / "quorlith save dialogs";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* script;
        std::optional<std::filesystem::path> answer;
    };
    // Only printed output is an answer, without its newline; a failing exit, and a successful exit
    // that prints nothing, both give no path.
    const Case cases[] = {
        {"#!/bin/sh\nprintf '/data/my survey\\n'\n", std::filesystem::path("/data/my survey")},
        {"#!/bin/sh\nexit 1\n", std::nullopt},
        {"#!/bin/sh\nexit 0\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto program = dir / "zenity";
        // The temporary stream is closed, and its text flushed, at the end of this statement,
        // before chmod makes the script runnable.
        std::ofstream(program) << c.script;
        ::chmod(program.c_str(), 0755);
        EXPECT_EQ(ZenitySaveDialogs(program.string()).save_file({"Shape File", {"shp"}}), c.answer) << c.script;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quorlith::platform
