// Saving the open project into a folder, off the GUI thread.

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "controllers/project_internal.h"
#include "controllers/shapefile_export.h"
#include "platform/dialogs.h"
#include "platform/file_dialogs.h"
#include "error_reporting/error_reporting.h"
#include "util/fatal.h"
#include "util/log.h"

namespace quorlith {
namespace fs = std::filesystem;

namespace project_internal {

bool same_file_content(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    ec.clear();
    const auto size_a = fs::file_size(a, ec);
    if (ec) return false;
    const auto size_b = fs::file_size(b, ec);
    if (ec || size_a != size_b) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return fa.eof() && fb.eof();
}

bool stays_inside_folder(const fs::path& stored) {
    if (stored.empty() || stored.is_absolute() || stored.has_root_name() || stored.has_root_directory()) return false;
    for (const fs::path& part : stored)
        if (part == "..") return false;
    return true;
}

} // namespace project_internal

namespace {

std::string error_text(const std::error_code& ec) { return ec.message(); }

// A folder beside the project's files for what the save writes before it is put in place.
// Removed with whatever is left in it when the save ends.
class StagingFolder {
public:
    explicit StagingFolder(const fs::path& project_folder) {
        static std::atomic<std::uint64_t> counter{0};
        path_ = project_folder / fmt::format(".quorlith-save-{}-{}", static_cast<long>(::getpid()), counter++);
    }
    ~StagingFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct SaveFailure {
    std::string text;
};

void make_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw SaveFailure{fmt::format("Could not create the folder {}: {}", quoted_path(folder), error_text(ec))};
}

// "dem.tif", "dem_2.tif", "dem_3.tif", ...
std::string numbered_name(const fs::path& name, int n) {
    if (n < 2) return name.string();
    return fmt::format("{}_{}{}", name.stem().string(), n, name.extension().string());
}

void add_percent(std::atomic<std::uint8_t>& progress, int step) {
    progress.fetch_add(static_cast<std::uint8_t>(step));
}

void write_text_file(const fs::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw SaveFailure{fmt::format("Could not write {}: {}", quoted_path(path),
                                      error_text(std::error_code(errno, std::generic_category())))};
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed)
        throw SaveFailure{fmt::format("Could not write {}: {}", quoted_path(path),
                                      error_text(std::error_code(error, std::generic_category())))};
}

void move_into_place(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        throw SaveFailure{fmt::format("Could not put {} in place: {}", quoted_path(to), error_text(ec))};
}

// The grid copies: a grid takes its file's name in `grids` unless another file is there
// (or was planned in this save) under that name; then it is numbered. A file with the
// same bytes is taken as the grid's copy, so a project saved back into its own folder
// copies nothing.
struct GridPlan {
    std::map<std::string, fs::path> planned; // name in grids -> file that provides it
    std::vector<std::string> copied;          // names staged for copying
};

std::string place_grid(GridPlan& plan, const fs::path& grids_folder, const fs::path& staged_grids,
                       const fs::path& grid_file) {
    if (!grid_file.has_filename())
        throw SaveFailure{fmt::format("The grid file path {} has no file name", quoted_path(grid_file))};
    const fs::path name = grid_file.filename();
    for (int n = 1;; ++n) {
        const std::string candidate = numbered_name(name, n);
        if (auto it = plan.planned.find(candidate); it != plan.planned.end()) {
            if (project_internal::same_file_content(it->second, grid_file)) return candidate;
            continue;
        }
        const fs::path existing = grids_folder / candidate;
        std::error_code ec;
        const bool there = fs::exists(fs::symlink_status(existing, ec));
        if (there) {
            if (project_internal::same_file_content(existing, grid_file)) {
                plan.planned.emplace(candidate, existing);
                return candidate;
            }
            continue;
        }
        const fs::path staged = staged_grids / candidate;
        fs::copy_file(grid_file, staged, fs::copy_options::overwrite_existing, ec);
        if (ec)
            throw SaveFailure{fmt::format("Could not copy the grid file {} into the project: {}", quoted_path(grid_file),
                                          error_text(ec))};
        plan.planned.emplace(candidate, staged);
        plan.copied.push_back(candidate);
        return candidate;
    }
}

void run_export(ProjectExportJob& job) {
    QLOG_INFO(kProjectLogTarget, "Saving project to {}", quoted_path(job.folder));
    const fs::path grids_folder = job.folder / "grids";
    const fs::path annotations_folder = job.folder / "annotations";
    make_folder(grids_folder);
    make_folder(annotations_folder);
    StagingFolder staging(job.folder);
    const fs::path staged_grids = staging.path() / "grids";
    const fs::path staged_annotations = staging.path() / "annotations";
    make_folder(staged_grids);
    make_folder(staged_annotations);

    auto& progress = *job.progress;
    const int grid_step = 50 / static_cast<int>(std::max<std::size_t>(job.grids.size(), 1));
    const int layer_step = 50 / static_cast<int>(job.annotation_layers.size() + 1);

    GridPlan plan;
    for (const auto& [id, grid] : job.grids) {
        const std::string name = place_grid(plan, grids_folder, staged_grids, grid.path);
        for (auto& record : job.project.grids)
            if (record.id == id.value) record.path = fs::path("grids") / name;
        add_percent(progress, grid_step);
    }

    std::set<std::string> taken;
    for (const auto& [id, layer] : job.annotation_layers) {
        const fs::path shp = unique_layer_shapefile(staged_annotations, layer.name, taken);
        taken.insert(shp.stem().string());
        auto task = start_shapefile_export(layer, shp, job.projection);
        while (!task->is_finished()) {
            task->update();
            if (!task->is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (task->error())
            throw SaveFailure{fmt::format("Exporting the annotation layer {} failed: {}", layer.name, *task->error())};
        for (auto& record : job.project.annotations)
            if (record.id == id) record.path = fs::path("annotations") / shp.filename();
        add_percent(progress, layer_step);
    }

    auto rendered = project_file::render_project_file(job.project);
    if (auto* refused = std::get_if<project_file::WriteError>(&rendered))
        throw SaveFailure{"The project file could not be written: " + refused->message};
    const fs::path staged_file = staging.path() / "project.toml";
    write_text_file(staged_file, std::get<std::string>(rendered));

    // Everything is written: put it in place, project.toml last.
    for (const std::string& name : plan.copied) move_into_place(staged_grids / name, grids_folder / name);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(staged_annotations, ec))
        move_into_place(entry.path(), annotations_folder / entry.path().filename());
    if (ec) throw SaveFailure{fmt::format("Could not list {}: {}", quoted_path(staged_annotations), error_text(ec))};
    move_into_place(staged_file, job.folder / "project.toml");
    progress.store(100);
}

} // namespace

std::optional<std::string> export_project(ProjectExportJob job) {
    try {
        run_export(job);
        return std::nullopt;
    } catch (const SaveFailure& failure) {
        QLOG_ERROR(kProjectLogTarget, "Saving the project to {} failed: {}", quoted_path(job.folder), failure.text);
        return failure.text;
    } catch (const std::filesystem::filesystem_error& e) {
        QLOG_ERROR(kProjectLogTarget, "Saving the project to {} failed: {}", quoted_path(job.folder), e.what());
        return std::string(e.what());
    }
}

std::string ProjectSaveTask::finish(AppState& /*state*/) {
    if (outcome_->failed.load()) {
        platform::message_boxes()->show(platform::MessageLevel::Error, "Failed to save project",
                                        "There was a problem saving the project: " + outcome_->error);
        return title() + " failed";
    }
    return title() + " completed";
}

std::optional<std::uint64_t> save_project(std::optional<fs::path> folder, AppState& state) {
    if (!folder) {
        folder = platform::file_dialogs()->pick_folder("Pick a folder to save the project into");
        if (!folder) return std::nullopt;
    }
    std::error_code ec;
    const bool has_project = fs::exists(fs::symlink_status(*folder / "project.toml", ec)) && !ec;
    if (has_project &&
        !platform::message_boxes()->ask_yes_no(platform::MessageLevel::Info, "Replace folder",
                                               "Do you really want to overwrite the contents of the folder " +
                                                   quoted_path(*folder) + "?"))
        return std::nullopt;

    ProjectExportJob job;
    job.folder = *folder;
    job.progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    const std::uint64_t id = next_task_id();
    job.grids = state.grids;
    job.annotation_layers = state.annotation_layers;
    auto& project = job.project;
    project.projection_code = state.projection.projection_code;
    project.current_map_position = {state.view.center_x(), state.view.center_y(), state.view.zoom_exponent()};
    project.coord_display_mode = state.coord_display_mode;
    for (const auto& [layer_id, layer] : state.annotation_layers)
        project.annotations.push_back(project_file::SerializableAnnotation::from_layer(layer_id, layer));
    for (const auto& [grid_id, grid] : state.grids)
        project.grids.push_back(project_file::SerializableGrid::from_grid(grid_id.value, grid));
    {
        auto graph = state.compositor->graph()->lock();
        for (const auto& [source_id, node] : graph->sources())
            project.graph_elements.push_back(project_file::SerializableGraphElement::from_source(source_id, *node));
    }
    for (const auto& [graph_id, graph] : state.derivative_graphs)
        project.derivative_graphs.push_back(
            project_file::SerializableDerivativeGraph::from_derivative_graph(graph_id.value, graph));
    for (const auto& [map_id, map] : state.maps) project.maps.push_back(project_file::SerializableMap::from_map(map_id, map));
    job.projection = state.projection;

    auto progress = job.progress;
    auto outcome = job.outcome;
    std::thread([job = std::move(job), outcome]() mutable {
        try {
            if (auto error = export_project(std::move(job))) {
                outcome->error = std::move(*error);
                outcome->failed.store(true);
            }
        } catch (const FatalError& e) {
            error_reporting::report_fatal_error(e);
            outcome->error = e.what();
            outcome->failed.store(true);
        } catch (const std::exception& e) {
            outcome->error = e.what();
            outcome->failed.store(true);
        }
    }).detach();

    add_task(*state.tasks, std::make_unique<ProjectSaveTask>(id, std::move(progress), std::move(outcome)));
    *state.project_folder->lock() = *folder;
    state.project_name = project_name_of(*folder);
    return id;
}

} // namespace quorlith
