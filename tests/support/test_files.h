#pragma once
// Scratch folders and GDAL command-line tools for the geotiff tests.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/child_process.h"

namespace quorlith::testing {

// A fresh folder whose path holds a space, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("quorlith geotiff " + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ToolRun {
    platform::ChildExit exit;
    std::string output;
};

// Runs a tool found in PATH with the given arguments and collects its standard output.
inline ToolRun run_tool(const std::string& name, const std::vector<std::string>& arguments) {
    ToolRun run;
    auto program = platform::find_program(name);
    if (!program) {
        ADD_FAILURE() << name << " not found";
        return run;
    }
    auto spawned = platform::spawn_with_piped_output(*program, arguments);
    if (auto* error = std::get_if<platform::SpawnError>(&spawned)) {
        ADD_FAILURE() << error->text;
        return run;
    }
    auto& child = std::get<std::unique_ptr<platform::ChildProcess>>(spawned);
    char buffer[4096];
    while (auto n = child->read_output(buffer)) {
        if (*n == 0) break;
        run.output.append(buffer, *n);
    }
    run.exit = child->wait();
    return run;
}

// Runs a tool and expects it to succeed.
inline std::string must_run(const std::string& name, const std::vector<std::string>& arguments) {
    ToolRun run = run_tool(name, arguments);
    EXPECT_TRUE(run.exit.success()) << name << " failed: " << run.output;
    return run.output;
}

} // namespace quorlith::testing
