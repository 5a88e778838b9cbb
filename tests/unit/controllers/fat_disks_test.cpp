// Shapefile sets on folders that ignore case, as FAT and exFAT sticks do: the files of a set
// are the folder's entries, one per file, whatever spellings the folder answers to and whatever
// inode numbers its driver hands out for them. Real images, mounted through exfat-fuse
// and through the kernel's vfat where this machine has it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "controllers/project_internal.h"
#include "controllers/shapefile_export.h"
#include "controllers/shapefile_files.h"
#include "controllers/shapefile_set.h"
#include "gui/sidebar/annotations.h"
#include "platform/folder_lock.h"
#include "platform/staged_write.h"
#include "support/failing_file_operations.h"
#include "support/fat_image.h"
#include "support/in_memory_state.h"
#include "support/project_jobs.h"
#include "types/map_types/project_projection.h"
#include "support/scripted_file_dialogs.h"
#include "support/scripted_platform.h"
#include "support/test_files.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;
using testing::points_layer;
using testing::save_layers;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> set_file_names(const fs::path& shp, const fs::path& scratch = {}) {
    auto files = set_files(shp, scratch);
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

// Stems that the program's upper case takes for one and exFAT's keeps apart ("şık", "ŞIK"),
// whose files hold the same bytes: the disk, asked in a folder of the caller's, tells which are
// the set's; without one that cannot be told, and no file is given as the set's.
TEST(ExfatSets, StemsTheDiskKeepsApartAreAskedOrRefused) {
    testing::TempDir dir;
    auto made = testing::MountedFatImage::make(testing::FatDriver::ExfatFuse, dir.path());
    if (auto* refused = std::get_if<std::string>(&made)) GTEST_SKIP() << "exfat-fuse cannot be used here: " << *refused;
    const fs::path root = std::get<0>(made)->root();
    fs::create_directory(root / "sets");
    fs::create_directory(root / "scratch");
    for (const char* name : {"şık.shp", "şık.prj", "ŞIK.prj"}) std::ofstream(root / "sets" / name) << "GEOGCS";
    EXPECT_EQ(set_file_names(root / "sets" / "Şık.shp", root / "scratch"), (std::set<std::string>{"şık.shp", "şık.prj"}));
    EXPECT_EQ(set_file_names(root / "sets" / "şIK.shp", root / "scratch"), (std::set<std::string>{"ŞIK.prj"}));
    EXPECT_TRUE(fs::is_empty(root / "scratch"));
    EXPECT_EQ(set_files(root / "sets" / "Şık.shp").index(), 1u);
    // Which is the set's cannot be told, and files answer to its names: an export asks first.
    EXPECT_TRUE(shapefile_set_exists(root / "sets" / "Şık.shp"));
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

// --- Projects on an exFAT stick, through exfat-fuse ---


// The project as a whole load reads it: "loaded" and each layer with its points, or why not.
std::string load_layers(const fs::path& folder) {
    AppState state = testing::in_memory_app_state();
    state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
    if (auto error = import_project(state, folder)) return "load failed: " + *error;
    std::string line = "loaded";
    for (const auto& [id, layer] : state.annotation_layers) {
        const auto* list = std::get_if<AnnotationData::Points>(&layer.data.geometry);
        line += " " + layer.name + "=" + std::to_string(list ? list->size() : 0);
    }
    return line;
}

// What a project's layers load as, in the order of their ids.
std::string loaded_as(const std::vector<AnnotationLayer>& layers) {
    std::string line = "loaded";
    for (const AnnotationLayer& layer : layers)
        line += " " + layer.name + "=" + std::to_string(std::get<AnnotationData::Points>(layer.data.geometry).size());
    return line;
}

// The hidden entries of the folder and of its `annotations` and `grids` but the lock files.
std::vector<std::string> hidden_entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const fs::path& f : {folder, folder / "annotations", folder / "grids"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(f, ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(".") && name != platform::kFolderLockName) out.push_back(name);
        }
    }
    return out;
}

// Every entry below `folder` (folders end in "/") with the bytes of its files, lock files left out.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.path().filename() == platform::kFolderLockName) continue;
        if (e.is_directory()) {
            out[name + "/"];
            continue;
        }
        out[name] = testing::file_text(e.path());
    }
    return out;
}

class ExfatProjects : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = testing::MountedFatImage::make(testing::FatDriver::ExfatFuse, dir.path());
        if (auto* refused = std::get_if<std::string>(&made)) GTEST_SKIP() << "exfat-fuse cannot be used here: " << *refused;
        disk = std::move(std::get<0>(made));
    }

    testing::TempDir dir;
    std::unique_ptr<testing::MountedFatImage> disk; // unmounted before `dir` goes
};

// A save that renames a layer only in case, killed at each rename of its change in turn: the
// next load gets the project before or the one after whole (the repair takes the new set in
// place for the one this save put there, whatever its spelling), nothing of the save's own is
// left, and the next save works and loads.
struct CaseOnlyRename {
    const char* from;
    const char* to;
};

class ExfatCaseOnlyRenames : public ExfatProjects, public ::testing::WithParamInterface<CaseOnlyRename> {};

TEST_P(ExfatCaseOnlyRenames, CutOffAtAnyRenameIsUndoneOrFinished) {
    const CaseOnlyRename r = GetParam();
    const fs::path folder = disk->root() / "Survey";
    const std::vector<AnnotationLayer> before = {points_layer(r.from, 2)};
    const std::vector<AnnotationLayer> after = {points_layer(r.to, 3)};
    fs::create_directories(folder);
    ASSERT_EQ(save_layers(folder, before), std::nullopt);
    const auto saved = tree(folder);
    int kills = 0;
    for (int rename = 1;; ++rename) {
        SCOPED_TRACE("killed at rename " + std::to_string(rename));
        testing::put_back_tree(folder, saved);
        const int status = testing::run_killed([&] { (void)save_layers(folder, after); },
                                               [&](testing::FailingFileOperations& o) {
                                                   o.only = testing::FailingFileOperations::Kind::Rename;
                                                   o.fail_at = rename;
                                               });
        ASSERT_TRUE(status == testing::kKilled || status == 0) << status;
        if (status == 0) break;
        ++kills;
        const std::string loaded = load_layers(folder);
        EXPECT_TRUE(loaded == loaded_as(before) || loaded == loaded_as(after)) << loaded;
        EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
        EXPECT_EQ(testing::sets_in_annotations(folder), testing::sets_named(folder));
        const std::vector<AnnotationLayer> next = {points_layer(r.to, 4)};
        EXPECT_EQ(save_layers(folder, next), std::nullopt);
        EXPECT_EQ(load_layers(folder), loaded_as(next));
        EXPECT_EQ(testing::sets_in_annotations(folder), std::set<std::string>{r.to});
        if (::testing::Test::HasFailure()) break;
    }
    // The previous set's five files go aside, the new set's five go in place, then project.toml.
    EXPECT_EQ(kills, 11);
}

INSTANTIATE_TEST_SUITE_P(Names, ExfatCaseOnlyRenames,
                         ::testing::Values(CaseOnlyRename{"circles", "CIRCLES"}, CaseOnlyRename{"ärger", "ÄRGER"}),
                         [](const auto& name) { return name.index == 0 ? std::string("Ascii") : std::string("BeyondAscii"); });

// Sets whose names the program's upper case takes for one and exFAT's table keeps apart, both
// named by project.toml (as another program or a hand leaves them), one of them renamed in
// case: the save keeps both layers (the disk, asked, tells which set the new name reaches, where
// the bytes of their code pages cannot), and a refused save would leave the folder as it was.
TEST_F(ExfatProjects, SetsTheDiskKeepsApartAreNeverTakenForOne) {
    const struct {
        const char* renamed;
        const char* to;
        const char* other;
    } cases[] = {{"şık", "Şık", "ŞIK"}, {"s", "S", "ſ"}, {"μ", "Μ", "µ"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.renamed) + " to " + c.to + " beside " + c.other);
        const fs::path folder = disk->root() / c.renamed;
        fs::create_directories(folder);
        // Saved under names of their own, then given the names as another program would.
        ASSERT_EQ(save_layers(folder, {points_layer("first", 50), points_layer("second", 5)}), std::nullopt);
        for (const auto& [from, to] : {std::pair{"first", c.renamed}, std::pair{"second", c.other}})
            for (const char* part : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
                fs::rename(folder / "annotations" / (std::string(from) + part), folder / "annotations" / (std::string(to) + part));
        std::string text = testing::file_text(folder / "project.toml");
        for (const auto& [from, to] : {std::pair{"first", c.renamed}, std::pair{"second", c.other}})
            for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
        std::ofstream(folder / "project.toml", std::ios::binary | std::ios::trunc) << text;
        const std::vector<AnnotationLayer> held = {points_layer(c.renamed, 50), points_layer(c.other, 5)};
        ASSERT_EQ(load_layers(folder), loaded_as(held));
        const auto before = tree(folder);

        const std::vector<AnnotationLayer> renamed = {points_layer(c.to, 50), points_layer(c.other, 5)};
        if (const auto refused = save_layers(folder, renamed)) {
            ADD_FAILURE() << *refused;
            EXPECT_EQ(tree(folder), before);
            EXPECT_EQ(load_layers(folder), loaded_as(held));
        } else {
            EXPECT_EQ(load_layers(folder), loaded_as(renamed));
            EXPECT_EQ(testing::sets_in_annotations(folder), testing::sets_named(folder));
        }
        EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
    }
}

} // namespace
} // namespace quorlith
