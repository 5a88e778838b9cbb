#pragma once
// The dialog in which the user settles how a shapefile becomes an annotation layer:
// name, colour, kind and the EPSG code of the file. "Import" starts the import task and
// the dialog follows its progress until it ends; "Cancel" stops it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "controllers/shapefile_files.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/project_projection.h"

namespace quorlith {

class AnnotationImportWindow final : public WindowBehaviour {
public:
    struct Settings {
        std::string name;
        ProjectProjection projection;
        std::uint32_t source_epsg = 4326;
        Rgba8 color{};
        AnnotationType incoming = AnnotationType::Points; // Points or Polygons
        AnnotationType target = AnnotationType::Points;
    };
    AnnotationImportWindow(std::uint64_t id, std::string title, std::shared_ptr<ShapefileReader> reader,
                           Settings settings);

    void show_contents(AppState& state) override;
    bool should_close() const override { return close_->load(); }
    std::string title() const override { return title_; }
    std::uint64_t id() const override { return id_; }

    const Settings& settings() const { return settings_; }
    std::optional<std::uint64_t> task_id() const { return task_id_; }
    // Whether a target kind can be chosen: "Points" always; "BoundingBoxes" and "Polygons"
    // for line and polygon files; "Areas" for point files with a numeric "radius" field.
    bool target_enabled(AnnotationType target) const;

private:
    void start_import(AppState& state);

    std::optional<std::uint64_t> task_id_;
    std::string title_;
    std::shared_ptr<ShapefileReader> reader_;
    Settings settings_;
    bool has_radius_ = false;
    std::shared_ptr<std::atomic<bool>> keep_running_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> close_ = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t id_;
};

} // namespace quorlith
