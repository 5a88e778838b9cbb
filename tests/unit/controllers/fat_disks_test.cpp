// Shapefile sets on folders that ignore case, as FAT and exFAT sticks do: the files of a set
// are the folder's entries, one per file, whatever spellings the folder answers to and whatever
// inode numbers its driver hands out for them. Real images, mounted through exfat-fuse
// and through the kernel's vfat where this machine has it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "appstate/app_state.h"
#include "controllers/shapefile_export.h"
#include "controllers/shapefile_files.h"
#include "controllers/shapefile_set.h"
#include "gui/sidebar/annotations.h"
#include "support/fat_image.h"
#include "types/map_types/project_projection.h"
#include "support/scripted_file_dialogs.h"
#include "support/scripted_platform.h"
#include "support/test_files.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> set_file_names(const fs::path& shp) {
    auto files = set_files(shp);
    if (auto* error = std::get_if<std::string>(&files)) {
        ADD_FAILURE() << *error;
        return {};
    }
    std::set<std::string> names;
    for (const fs::path& f : std::get<0>(files)) names.insert(f.filename().string());
    return names;
}

void touch(const fs::path& path) {
    std::ofstream(path, std::ios::binary) << path.filename().string();
}

// On a folder that tells case apart, a stem of another case is another set; the parts match
// whatever the case of their extensions.
TEST(SetFilesByEntries, ACaseSensitiveFolderKeepsOtherStemsApart) {
    testing::TempDir dir;
    for (const char* name : {"l0.shp", "L0.dbf", "L0.Shx", "L0.SHP.XML", "L0.shpx", "L0.qix.bak", "L0"}) touch(dir / name);
    EXPECT_EQ(set_file_names(dir / "L0.shp"), (std::set<std::string>{"L0.dbf", "L0.Shx", "L0.SHP.XML"}));
    EXPECT_EQ(set_file_names(dir / "l0.shp"), (std::set<std::string>{"l0.shp"}));
    // Beyond ASCII the same.
    for (const char* name : {"ärger.shp", "Ärger.shp", "Ärger.dbf"}) touch(dir / name);
    EXPECT_EQ(set_file_names(dir / "Ärger.shp"), (std::set<std::string>{"Ärger.shp", "Ärger.dbf"}));
    EXPECT_EQ(set_file_names(dir / "ärger.shp"), (std::set<std::string>{"ärger.shp"}));
    EXPECT_FALSE(shapefile_set_exists(dir / "ÄRGER.shp"));
}

// On exFAT a stem in another case beyond ASCII is the set's own, whatever the length of its
// letters; one that only another file system's folding takes for it (ß for ss) is not.
TEST(ExfatSets, StemsAreTheSetsAsTheUpcaseTableFoldsThem) {
    testing::TempDir dir;
    auto made = testing::MountedFatImage::make(testing::FatDriver::ExfatFuse, dir.path());
    if (auto* refused = std::get_if<std::string>(&made)) GTEST_SKIP() << "exfat-fuse cannot be used here: " << *refused;
    const fs::path root = std::get<0>(made)->root();
    for (const char* name : {"ärger.shp", "ÄRGER.dbf", "ärger.Shx", "Ärger (2).shp", "STRASSE.shp", "straße.prj"})
        touch(root / name);
    const std::set<std::string> aerger{"ärger.shp", "ÄRGER.dbf", "ärger.Shx"};
    EXPECT_EQ(set_file_names(root / "Ärger.shp"), aerger);
    EXPECT_EQ(set_file_names(root / "ärger.shp"), aerger);
    EXPECT_EQ(set_file_names(root / "strasse.shp"), (std::set<std::string>{"STRASSE.shp"}));
    EXPECT_EQ(set_file_names(root / "STRAßE.shp"), (std::set<std::string>{"straße.prj"}));
    EXPECT_TRUE(shapefile_set_exists(root / "ÄRGER.shp"));
    EXPECT_TRUE(shapefile_set_exists(root / "Straße.shp"));
    EXPECT_FALSE(shapefile_set_exists(root / "ÄRGER (3).shp"));
}

class FatDisks : public ::testing::TestWithParam<testing::FatDriver> {
protected:
    void SetUp() override {
        auto made = testing::MountedFatImage::make(GetParam(), dir.path());
        if (auto* refused = std::get_if<std::string>(&made))
            GTEST_SKIP() << testing::driver_name(GetParam()) << " cannot be used here: " << *refused;
        disk = std::move(std::get<0>(made));
    }

    testing::TempDir dir;
    std::unique_ptr<testing::MountedFatImage> disk; // unmounted before `dir` goes
};

// The set's files are the entries, under the names they are stored with, once each: on a folder
// that ignores case a stem of another case is the set's own.
TEST_P(FatDisks, SetFilesAreTheFoldersEntries) {
    const fs::path root = disk->root();
    for (const char* name : {"l0.SHP", "L0.dbf", "L0.Shx", "L0.SHP.XML", "L0.shpx", "other.shp"}) touch(root / name);
    // The folder answers to every spelling.
    ASSERT_TRUE(fs::exists(root / "L0.shp"));
    const std::set<std::string> expected{"l0.SHP", "L0.dbf", "L0.Shx", "L0.SHP.XML"};
    EXPECT_EQ(set_file_names(root / "L0.shp"), expected);
    EXPECT_EQ(set_file_names(root / "l0.shp"), expected);
    EXPECT_TRUE(shapefile_set_exists(root / "L0.shp"));
    EXPECT_FALSE(shapefile_set_exists(root / "L1.shp"));
}

// "Export Shapefile" from the side panel into one folder again and again: each export replaces
// the set whole, a sidecar of another program under an upper-case name goes with it, and a name
// of another case replaces the set under the new name.
TEST_P(FatDisks, TheSidePanelExportsIntoOneFolderAgainAndAgain) {
    testing::ScopedScriptedPlatform platform;
    testing::ScopedScriptedFileDialogs dialogs;
    AppState state;
    state.tasks = std::make_shared<Guarded<TaskList>>();
    state.projection = default_project_projection();
    state.projection.origin = {390000.0, 5800000.0};
    const fs::path out = disk->root() / "Out";
    fs::create_directories(out);

    AnnotationLayer layer;
    layer.name = "Wrecks";
    AnnotationData::Points points{{10.0, 20.0}};
    const struct {
        const char* chosen;
        const char* stray; // a file another program left beside the set before the export
        std::set<std::string> after;
    } exports[] = {
        {"Wrecks.shp", nullptr, {"Wrecks.cpg", "Wrecks.dbf", "Wrecks.prj", "Wrecks.shp", "Wrecks.shx"}},
        {"Wrecks.shp", "WRECKS.QIX", {"Wrecks.cpg", "Wrecks.dbf", "Wrecks.prj", "Wrecks.shp", "Wrecks.shx"}},
        {"Wrecks.shp", nullptr, {"Wrecks.cpg", "Wrecks.dbf", "Wrecks.prj", "Wrecks.shp", "Wrecks.shx"}},
        {"WRECKS.shp", nullptr, {"WRECKS.cpg", "WRECKS.dbf", "WRECKS.prj", "WRECKS.shp", "WRECKS.shx"}},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.chosen);
        if (e.stray) touch(out / e.stray);
        points.push_back({points.back().x + 5.0, 20.0});
        layer.data.geometry = points;
        dialogs.dialogs->answers = {out / e.chosen};
        // The set is there, so the question comes only when the dialog did not ask it already.
        platform.boxes->answers = {true};
        ASSERT_TRUE(gui::sidebar::export_layer_shapefile(state, layer));
        std::unique_ptr<BackgroundTask> task;
        {
            auto tasks = state.tasks->lock();
            ASSERT_EQ(tasks->size(), 1u);
            task = std::move(tasks->front());
            tasks->clear();
        }
        while (!task->is_finished()) {
            task->update();
            std::this_thread::yield();
        }
        EXPECT_EQ(task->finish(state), "Export Wrecks completed");
        for (const auto& box : platform.boxes->boxes)
            EXPECT_NE(box.level, platform::MessageLevel::Error) << box.title << ": " << box.text;
        platform.boxes->boxes.clear();
        EXPECT_EQ(names_in(out), e.after);
        auto reader = ShapefileReader::open(out / e.chosen);
        ASSERT_EQ(reader.index(), 0u) << std::get<1>(reader);
        EXPECT_EQ(std::get<0>(reader).record_count(), static_cast<int>(points.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FatDisks,
                         ::testing::Values(testing::FatDriver::ExfatFuse, testing::FatDriver::KernelVfat),
                         [](const auto& driver) { return std::string(testing::driver_name(driver.param)); });

} // namespace
} // namespace quorlith
