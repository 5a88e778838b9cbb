#pragma once
// Save jobs as a click makes them, and what a saved folder holds, for the save and repair tests.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "controllers/project_import_export_controller.h"
#include "controllers/project_internal.h"
#include "controllers/project_records/project_record.h"

namespace quorlith::testing {

// The job of a project of these layers and grid files (layers first, ids from 1).
inline ProjectExportJob project_job(const std::filesystem::path& folder, const ProjectProjection& projection,
                                    const std::vector<AnnotationLayer>& layers,
                                    const std::vector<std::filesystem::path>& grid_files = {}) {
    ProjectExportJob job;
    job.folder = folder;
    job.projection = projection;
    job.progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    job.project.projection_code = kDefaultProjectionCode;
    std::uint64_t id = 1;
    for (const AnnotationLayer& layer : layers) {
        job.annotation_layers.emplace(id, layer);
        job.project.annotations.push_back(project_file::SerializableAnnotation::from_layer(id, layer));
        ++id;
    }
    for (const std::filesystem::path& file : grid_files) {
        GridMetadata grid;
        grid.id = GridId{id++};
        grid.name = file.stem().string();
        grid.path = file;
        job.project.grids.push_back(project_file::SerializableGrid::from_grid(grid.id.value, grid));
        job.grids.emplace(grid.id, std::move(grid));
    }
    return job;
}

// A points layer of `count` points.
inline AnnotationLayer points_layer(std::string name, std::size_t count) {
    AnnotationLayer layer;
    layer.name = std::move(name);
    AnnotationData::Points list;
    for (std::size_t i = 0; i < count; ++i) list.push_back({100.0 * static_cast<double>(i), -50.0 * static_cast<double>(i)});
    layer.data.geometry = std::move(list);
    return layer;
}

// The save thread's work for a project of these layers, by the process that saved or loaded the
// folder last (a save of what it loaded, or of what it saved there before).
inline std::optional<std::string> save_layers(const std::filesystem::path& folder,
                                              const std::vector<AnnotationLayer>& layers) {
    ProjectExportJob job = project_job(folder, default_project_projection(), layers);
    if (const auto text = project_internal::read_project_text(folder / "project.toml"); text.index() == 0)
        job.seen_project = platform::marks_of(std::get<0>(text));
    return export_project(std::move(job));
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below `folder` with its bytes, by relative path.
inline std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) out[std::filesystem::relative(e.path(), folder).string()] = file_text(e.path());
    return out;
}

// Makes `folder` hold exactly `files` again, as listed by relative path with their bytes
// (folders end in "/").
inline void put_back_tree(const std::filesystem::path& folder, const std::map<std::string, std::string>& files) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : files) {
        std::filesystem::create_directories((folder / name).parent_path());
        if (!name.ends_with("/")) std::ofstream(folder / name, std::ios::binary) << bytes;
    }
}

// The stems of the sets in `annotations`, whatever their parts.
inline std::set<std::string> sets_in_annotations(const std::filesystem::path& folder) {
    std::set<std::string> stems;
    for (const auto& e : std::filesystem::directory_iterator(folder / "annotations")) {
        const std::string name = e.path().filename().string();
        stems.insert(name.substr(0, name.find('.')));
    }
    return stems;
}

// The stems of the sets project.toml names.
inline std::set<std::string> sets_named(const std::filesystem::path& folder) {
    std::set<std::string> stems;
    auto parsed = project_file::parse_project_file(file_text(folder / "project.toml"));
    if (auto* project = std::get_if<project_file::SerializableProject>(&parsed))
        for (const auto& a : project->annotations) stems.insert(a.path.value_or("").stem().string());
    return stems;
}

} // namespace quorlith::testing
