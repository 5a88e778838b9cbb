#pragma once
// Turns the shapes of an opened shapefile into a new annotation layer, on a worker
// thread of its own, with progress and cancellation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "controllers/shapefile_files.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/project_projection.h"

namespace quorlith {

// Whether the map-projection library can take coordinates of this EPSG code to degrees.
bool source_epsg_known(std::uint32_t code);

// What an import dropped or changed on the way; the task's finish says it to the user.
struct ImportReport {
    std::size_t holes_dropped = 0;
    std::size_t records_split = 0;       // records whose outer rings became several polygons
    std::size_t polygons_from_splits = 0; // the polygons those records became
    std::size_t null_records = 0;        // records without a shape of the incoming kind
    // Polygon layers: rings and lines of fewer than three distinct points make no polygon.
    std::size_t records_too_few_points = 0; // records that gave no polygon for it
    std::size_t parts_too_few_points = 0;   // such parts of records that gave other polygons
    std::size_t lines_closed = 0;           // open lines that became closed polygons
    std::size_t records_with_z = 0;         // records whose Z values were dropped
    std::size_t records_with_m = 0;         // records whose M values were dropped
    std::size_t points_not_reprojected = 0;

    bool empty() const;
    // "3 holes dropped, 1 record split into 2 polygons", counts that are 0 left out.
    std::string text() const;
};

struct ShapefileImportInput {
    std::string name;
    std::shared_ptr<ShapefileReader> reader;
    ProjectProjection projection;
    std::uint32_t source_epsg = 4326;
    AnnotationType incoming = AnnotationType::Points; // Points or Polygons
    AnnotationType target = AnnotationType::Points;
    std::shared_ptr<std::atomic<std::uint8_t>> progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    std::shared_ptr<std::atomic<bool>> keep_running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    // Written by the worker before it sets `finished`.
    std::shared_ptr<ImportReport> report = std::make_shared<ImportReport>();
};

// The body of the worker: the data of kind `target`, or the error text. Sets `finished`
// before it returns.
Fallible<AnnotationData> import_shapefile_worker(const ShapefileImportInput& input);

class ShapefileImportTask final : public BackgroundTask {
public:
    ~ShapefileImportTask() override;

    std::uint64_t id() const override { return id_; }
    std::string title() const override { return name_; }
    std::uint8_t progress() const override { return progress_->load(); }
    bool is_finished() const override { return finished_->load(); }
    void update() override;
    // Adds the layer and selects it, or shows the error; "Finished importing {} as {}".
    // When the import dropped or changed shapes, the text goes on with ": " and what it
    // dropped, and a message box says the same.
    std::string finish(AppState& state) override;

    const std::shared_ptr<std::atomic<bool>>& keep_running() const { return keep_running_; }
    const std::shared_ptr<std::atomic<bool>>& finished_flag() const { return finished_; }

private:
    friend std::unique_ptr<ShapefileImportTask> start_shapefile_import(std::shared_ptr<ShapefileReader>, std::string,
                                                                       AnnotationType, AnnotationType, Rgba8,
                                                                       std::uint32_t, const ProjectProjection&,
                                                                       std::optional<std::uint64_t>);
    struct Outcome {
        std::atomic<bool> ended{false};
        std::optional<Fallible<AnnotationData>> result; // none after a fatal error; written before `ended`
    };
    ShapefileImportTask() = default;

    std::optional<std::uint64_t> stored_id_;
    std::string name_;
    std::shared_ptr<std::atomic<std::uint8_t>> progress_;
    std::shared_ptr<std::atomic<bool>> keep_running_;
    std::shared_ptr<std::atomic<bool>> finished_;
    std::uint64_t id_ = 0;
    std::optional<std::thread> worker_;
    std::shared_ptr<Outcome> outcome_;
    std::shared_ptr<ImportReport> report_;
    Rgba8 color_{};
    AnnotationType target_ = AnnotationType::Points;
};

std::unique_ptr<ShapefileImportTask> start_shapefile_import(std::shared_ptr<ShapefileReader> reader, std::string name,
                                                            AnnotationType incoming, AnnotationType target,
                                                            Rgba8 color, std::uint32_t source_epsg,
                                                            const ProjectProjection& projection,
                                                            std::optional<std::uint64_t> stored_id);

} // namespace quorlith
