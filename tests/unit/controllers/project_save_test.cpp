// The save thread's work on disk: grid copies that keep their pyramids, and what a save that
// runs out of space says and leaves. GDAL makes the grids and their pyramids, as gdaladdo does
// for the user.

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "controllers/project_import_export_controller.h"
#include "controllers/pyramids.h"
#include "controllers/shapefile_export.h"
#include "support/child_conditions.h"
#include "support/failing_file_operations.h"
#include "support/project_jobs.h"
#include "support/gdal_grid.h"
#include "support/test_files.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;

using testing::file_text;
using testing::folder_files;

AnnotationLayer points(std::size_t count, std::string name = "Wrecks") {
    AnnotationLayer layer;
    layer.name = std::move(name);
    AnnotationData::Points list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({static_cast<double>(i % 1000), static_cast<double>(i / 1000)});
    layer.data.geometry = std::move(list);
    return layer;
}

// The save thread's work for a project of these layers and grid files; the stored grid paths
// come back in `grid_paths`.
std::optional<std::string> save(const fs::path& folder, const std::vector<AnnotationLayer>& layers,
                                const std::vector<fs::path>& grid_files = {},
                                std::vector<fs::path>* grid_paths = nullptr) {
    ProjectExportJob job = testing::project_job(folder, default_project_projection(), layers, grid_files);
    auto error = export_project(std::move(job));
    if (grid_paths && !error) {
        grid_paths->clear();
        std::ifstream in(folder / "project.toml");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("path = 'grids") || line.starts_with("path = \"grids"))
                grid_paths->push_back(line.substr(8, line.size() - 9));
    }
    return error;
}

// A grid in the default projection large enough to want pyramids (600 x 600 samples).
void write_grid(const fs::path& path, double slope) {
    testing::write_float_grid(path.string(), "EPSG:25833", 600, 600, 390000.0, 5806000.0, 10.0,
                              [slope](int c, int r) { return 100.0 - slope * std::hypot(c - 300.0, r - 300.0); });
}

// Pyramids as the grid menu builds them, and GDAL's metadata beside them as gdalinfo writes it.
void build_pyramids(const fs::path& grid, bool metadata) {
    ASSERT_TRUE(testing::run_tool("gdaladdo", pyramids::gdaladdo_arguments(grid)).exit.success());
    ASSERT_TRUE(fs::is_regular_file(grid.string() + ".ovr"));
    if (metadata) {
        ASSERT_TRUE(testing::run_tool("gdalinfo", {"-stats", grid.string()}).exit.success());
        ASSERT_TRUE(fs::is_regular_file(grid.string() + ".aux.xml"));
    }
}

PyramidStatus pyramids_of(const fs::path& grid) {
    return GridMetadata::open(grid, default_project_projection()).pyramid_status;
}

// A grid's copy takes the pyramids and GDAL's metadata beside it, under the copy's own name,
// in the same change as the grid: the saved grid opens with pyramids like the original.
TEST(ProjectSave, AGridCopyTakesItsPyramidsAlong) {
    testing::TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const fs::path first = dir / "a" / "dem.tif", second = dir / "b" / "dem.tif", plain = dir / "a" / "plain.tif";
    write_grid(first, 1.0);
    write_grid(second, 2.0);
    write_grid(plain, 0.5);
    build_pyramids(first, true);
    build_pyramids(second, false);
    ASSERT_EQ(pyramids_of(first), PyramidStatus::Yes);
    ASSERT_EQ(pyramids_of(plain), PyramidStatus::No);

    const fs::path project = dir / "project";
    // A stray overview file in `grids` whose grid is gone must not pass for plain.tif's.
    fs::create_directories(project / "grids");
    std::ofstream(project / "grids" / "plain.tif.ovr") << "stray";
    std::vector<fs::path> stored;
    ASSERT_EQ(save(project, {}, {first, second, plain}, &stored), std::nullopt);
    ASSERT_EQ(stored, (std::vector<fs::path>{"grids/dem.tif", "grids/dem_2.tif", "grids/plain_2.tif"}));
    const fs::path grids = project / "grids";
    EXPECT_EQ(file_text(grids / "dem.tif.ovr"), file_text(first.string() + ".ovr"));
    EXPECT_EQ(file_text(grids / "dem.tif.aux.xml"), file_text(first.string() + ".aux.xml"));
    EXPECT_EQ(file_text(grids / "dem_2.tif.ovr"), file_text(second.string() + ".ovr"));
    EXPECT_FALSE(fs::exists(grids / "dem_2.tif.aux.xml"));
    EXPECT_FALSE(fs::exists(grids / "plain_2.tif.ovr"));
    EXPECT_EQ(file_text(grids / "plain.tif.ovr"), "stray");
    EXPECT_EQ(pyramids_of(grids / "dem.tif"), PyramidStatus::Yes);
    EXPECT_EQ(pyramids_of(grids / "dem_2.tif"), PyramidStatus::Yes);
    EXPECT_EQ(pyramids_of(grids / "plain_2.tif"), PyramidStatus::No);

    // Pyramids that cannot be put in place fail the save with the rest of it: no copy of the
    // grid goes in without them.
    const fs::path third = dir / "b" / "third.tif";
    write_grid(third, 3.0);
    build_pyramids(third, false);
    const auto before = folder_files(project);
    {
        testing::ScopedFailingFileOperations files;
        files.operations->only = testing::FailingFileOperations::Kind::Rename;
        files.operations->fail_name_suffix = "third.tif.ovr";
        EXPECT_TRUE(save(project, {}, {first, second, plain, third}));
        EXPECT_TRUE(files.operations->failed());
    }
    EXPECT_EQ(folder_files(project), before);

    // A copy saved before without its pyramids (or before they were built) gets them with the
    // next save; pyramids built anew replace the copy's.
    fs::remove(grids / "dem_2.tif.ovr");
    ASSERT_TRUE(testing::run_tool("gdaladdo", {"-clean", first.string()}).exit.success());
    ASSERT_TRUE(testing::run_tool("gdaladdo", {"-r", "nearest", "-ro", first.string()}).exit.success());
    ASSERT_NE(file_text(first.string() + ".ovr"), before.at("grids/dem.tif.ovr"));
    std::ofstream(grids / "dem_2.tif.aux.xml") << "<PAMDataset/>";
    // Cut off before its project.toml is in place, such a save leaves the copy's pyramids as
    // they were.
    const auto unsaved = folder_files(project);
    {
        testing::ScopedFailingFileOperations files;
        files.operations->only = testing::FailingFileOperations::Kind::Rename;
        files.operations->fail_name_suffix = "project.toml";
        EXPECT_TRUE(save(project, {}, {first, second, plain}));
    }
    EXPECT_EQ(folder_files(project), unsaved);
    ASSERT_EQ(save(project, {}, {first, second, plain}, &stored), std::nullopt);
    EXPECT_EQ(stored, (std::vector<fs::path>{"grids/dem.tif", "grids/dem_2.tif", "grids/plain_2.tif"}));
    EXPECT_EQ(file_text(grids / "dem.tif.ovr"), file_text(first.string() + ".ovr"));
    EXPECT_EQ(file_text(grids / "dem_2.tif.ovr"), file_text(second.string() + ".ovr"));
    // What the original does not have, the copy keeps.
    EXPECT_EQ(file_text(grids / "dem_2.tif.aux.xml"), "<PAMDataset/>");
    EXPECT_EQ(pyramids_of(grids / "dem.tif"), PyramidStatus::Yes);
    for (const auto& entry : fs::directory_iterator(project))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// A save that fails for want of space says the disk is full, and the folder keeps the
// previous project byte for byte: from the file-operations seam, and on a real small tmpfs
// where one can be mounted (a grid larger than the free space, a layer larger than it, and a
// disk full but for the staging folder's journal, where shapelib's own text would call the new
// .shp corrupt).
TEST(ProjectSave, ForWantOfSpaceSaysTheDiskIsFullAndKeepsThePreviousProject) {
    testing::TempDir dir;
    const fs::path project = dir / "project";
    ASSERT_EQ(save(project, {points(3)}), std::nullopt);
    const auto before = folder_files(project);
    {
        testing::ScopedFailingFileOperations files;
        files.operations->only = testing::FailingFileOperations::Kind::Write;
        files.operations->fail_name_suffix = "project.toml";
        files.operations->error = std::errc::no_space_on_device;
        const auto error = save(project, {points(5)});
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with("Could not write \"" + (project / ".quorlith-save-").string())) << *error;
        EXPECT_TRUE(error->ends_with("/project.toml\": the disk is full (No space left on device)")) << *error;
        EXPECT_EQ(folder_files(project), before);
    }

    const fs::path big_grid = dir / "big.tif";
    write_grid(big_grid, 1.0); // 1.4 MB
    const fs::path mount = dir / "small disk";
    fs::create_directories(mount);
    const auto run = testing::run_with_small_tmpfs(mount, 256 * 1024, [&] {
        std::string report;
        const fs::path folder = mount / "project";
        if (auto error = save(folder, {points(3)})) return "the first save failed: " + *error;
        const auto whole = folder_files(folder);
        const auto fill_but = [&](std::uintmax_t pages) {
            struct statvfs fs {};
            ::statvfs(mount.c_str(), &fs);
            std::ofstream(mount / "filler", std::ios::binary) << std::string((fs.f_bavail - pages) * fs.f_bsize, 'x');
        };
        const struct {
            const char* what;
            std::vector<AnnotationLayer> layers;
            std::vector<fs::path> grids;
            bool full;
        } cases[] = {
            {"grid", {points(3)}, {big_grid}, false},
            {"layer", {points(20000)}, {}, false},
            {"journal", {points(3)}, {}, true},
        };
        for (const auto& c : cases) {
            if (c.full) fill_but(1);
            const auto error = save(folder, c.layers, c.grids);
            report += std::string(c.what) + ": " + error.value_or("no error") + "\n";
            report += std::string(c.what) + ": " + (folder_files(folder) == whole ? "whole" : "changed") + "\n";
            fs::remove(mount / "filler");
        }
        return report;
    });
    if (!run.text) GTEST_SKIP() << "No small tmpfs can be mounted here (" << run.refused << ")";
    std::istringstream lines(*run.text);
    std::size_t count = 0;
    for (std::string error, state; std::getline(lines, error) && std::getline(lines, state); ++count) {
        EXPECT_NE(error.find("the disk is full (No space left on device)"), std::string::npos) << error;
        EXPECT_EQ(state.substr(state.find(": ") + 2), "whole") << error;
    }
    EXPECT_EQ(count, 3u) << *run.text;
    EXPECT_NE(run.text->find("grid: Could not copy the grid file"), std::string::npos) << *run.text;
    EXPECT_NE(run.text->find("journal: Exporting the annotation layer Wrecks failed: The shapefile Wrecks.shp could "
                             "not be written: the disk is full"),
              std::string::npos)
        << *run.text;
}

// A first save that fails for want of space leaves the folder as it found it: the folders it
// made (`grids`, `annotations`, and the project folder itself where it made that) are gone
// again, and a folder the user made stays. A grid larger than the small tmpfs, or a layer.
TEST(ProjectSave, AFirstSaveThatFailsLeavesTheFolderAsItFoundIt) {
    testing::TempDir dir;
    const fs::path big_grid = dir / "big.tif";
    write_grid(big_grid, 1.0); // 1.4 MB
    const fs::path mount = dir / "small disk";
    fs::create_directories(mount);
    const auto run = testing::run_with_small_tmpfs(mount, 256 * 1024, [&] {
        const struct {
            const char* what;
            fs::path folder;
            std::vector<fs::path> made_by_the_user; // in the mount, before the save
            std::vector<AnnotationLayer> layers;
            std::vector<fs::path> grids;
        } cases[] = {
            {"an empty folder, a grid", mount / "empty", {"empty"}, {points(3)}, {big_grid}},
            {"an empty folder, a layer", mount / "empty", {"empty"}, {points(20000)}, {}},
            {"a folder not there yet", mount / "new" / "project", {}, {points(3)}, {big_grid}},
            {"a folder with its own grids", mount / "own", {"own", "own/grids"}, {points(3)}, {big_grid}},
        };
        std::string report;
        for (const auto& c : cases) {
            for (const fs::path& f : c.made_by_the_user) fs::create_directories(mount / f);
            const auto error = save(c.folder, c.layers, c.grids);
            report += std::string(c.what) + ": " + (error ? "failed" : "saved");
            if (error && error->find("the disk is full") == std::string::npos) report += " (" + *error + ")";
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(mount, ec))
                report += " " + fs::relative(e.path(), mount).string();
            report += "\n";
            for (const auto& e : fs::directory_iterator(mount)) fs::remove_all(e.path());
        }
        return report;
    });
    if (!run.text) GTEST_SKIP() << "No small tmpfs can be mounted here (" << run.refused << ")";
    EXPECT_EQ(*run.text, "an empty folder, a grid: failed empty\n"
                         "an empty folder, a layer: failed empty\n"
                         "a folder not there yet: failed\n"
                         "a folder with its own grids: failed own own/grids\n");
}

// A folder the user may not write: a save into a project folder there, a save that would make
// the sub-folders and an export into `annotations` say "Permission denied", not what the lock
// file's read-only retry saw. Root passes every permission check, so the cases run without
// that right of root's.
TEST(ProjectSave, AFolderTheUserMayNotWriteSaysPermissionDenied) {
    testing::TempDir dir;
    const fs::path project = dir / "project", bare = dir / "bare";
    fs::create_directories(project / "grids");
    fs::create_directories(project / "annotations");
    fs::create_directories(bare);
    const fs::path folders[] = {project, project / "grids", project / "annotations", bare};
    for (const fs::path& f : folders) fs::permissions(f, fs::perms(0555));
    const auto child = testing::run_without_write_override([&] {
        std::string report = save(project, {points(1)}).value_or("saved") + "\n";
        report += save(bare, {}).value_or("saved") + "\n";
        auto task =
            start_shapefile_export(points(1), project / "annotations" / "Wrecks.shp", default_project_projection());
        while (!task->is_finished()) {
            task->update();
            std::this_thread::yield();
        }
        return report + task->error().value_or("exported") + "\n";
    });
    for (const fs::path& f : folders) fs::permissions(f, fs::perms(0755));
    if (!child.text) GTEST_SKIP() << child.refused;
    const auto quoted = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    EXPECT_EQ(*child.text, "The folder " + quoted(project) + " cannot be locked for writing: Permission denied\n" +
                               "Could not create the folder " + quoted(bare / "grids") + ": Permission denied\n" +
                               "The folder " + quoted(project / "annotations") +
                               " cannot be locked for writing: Permission denied\n");
    EXPECT_EQ(folder_files(dir.path()), (std::map<std::string, std::string>{}));
}

} // namespace
} // namespace quorlith
