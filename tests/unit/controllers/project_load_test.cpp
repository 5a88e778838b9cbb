// A project.toml that does not parse: the load gives its parse error back for the message box and
// logs it whole, however long it is (the box shows it cut).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "support/log_capture.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;

TEST(ProjectLoadParseError, IsLoggedWhole) {
    const fs::path dir = fs::temp_directory_path() / ("quorlith parse error " + std::to_string(::getpid()));
    fs::remove_all(dir);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a short line", "projection_code = \n"},
        {"a line of 140,000 characters", "view = [" + std::string(140'000, '1') + "\n"},
        {"200,000 nested arrays", "a = " + std::string(200'000, '[') + "\n"},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.what;
        fs::create_directories(folder);
        std::ofstream(folder / "project.toml", std::ios::binary) << c.text;
        testing::LogCapture log;
        AppState state;
        auto begun = ProjectLoad::begin(state, folder);
        ASSERT_EQ(begun->wait(std::chrono::minutes(1)), ProjectLoad::Status::Failed) << c.what;
        const std::string* error = &begun->error();
        EXPECT_TRUE(error->starts_with("Error reconstructing data from project file: ")) << c.what;
        EXPECT_EQ(log.count(log::Level::Warn, *error), 1u) << c.what << ": " << *error;
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace quorlith
