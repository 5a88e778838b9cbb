#pragma once
// Writes one annotation layer to an ESRI shapefile set in WGS 84 degrees, on a worker
// thread of its own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controllers/shapefile_set.h"
#include "platform/folder_lock.h"
#include "types/gui_types/folder_wait.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/project_projection.h"

namespace quorlith {

// The ".prj" text of every exported set: WGS 84 geographic coordinates.
inline constexpr std::string_view kWgs84Prj =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

// The worker's error when its wait for the folder's lock was cancelled.
inline constexpr std::string_view kExportCancelled = "The export was cancelled while it waited for its folder";

// The radius of areas: a numeric field wide enough for every reader to see the number.
inline constexpr int kRadiusWidth = 32;
inline constexpr int kRadiusDecimals = 15;

struct ShapefileExportInput {
    AnnotationData geometry; // never BoundingBoxes
    std::filesystem::path path;
    ProjectProjection projection;
    std::shared_ptr<std::atomic<std::uint8_t>> progress;
    // Points left out because they have no finite coordinates in degrees; written by the worker.
    std::shared_ptr<std::size_t> skipped_points = std::make_shared<std::size_t>(0);
    // Polygons left out because fewer than three of their vertices are left to make a ring.
    std::shared_ptr<std::size_t> skipped_polygons = std::make_shared<std::size_t>(0);
    // What the repair before the export left as the user left it; written by the worker.
    std::shared_ptr<std::vector<std::string>> repair_notes = std::make_shared<std::vector<std::string>>();
    // When given, the set is only written where this replacement of `path` stages it, for
    // the caller to put in place.
    std::shared_ptr<SetReplacement> stage_into;
    // Follows the wait for the folder's lock while another program saves there, and ends it.
    std::shared_ptr<platform::LockWaitWatch> lock_wait = std::make_shared<platform::LockWaitWatch>();
};

// The body of the worker: none on success, or the error text. Under the lock of the set's
// folder, the set is written in a staging folder there and put in place only when every file
// is complete and on the disk, with a ".cpg" naming the table's code page; the files of the
// set that was there, sidecars of other programs included, go with it. A failure leaves that
// set as it was, and nothing of the export's. What an earlier export or save into the folder
// left when it was cut off is repaired first; a name of the set taken by a folder, a link or
// a special file refuses it. A folder that is a symbolic link is written where it leads.
std::optional<std::string> export_shapefile_worker(const ShapefileExportInput& input);

// A safe file name for `name`: bytes that are not UTF-8, path separators, control and
// reserved characters replaced by "_", no leading dot and no trailing space or dot, at most
// 200 bytes; "layer" when nothing is left.
std::string safe_file_name(std::string_view name);

// The ".prj" beside a main file: its stem followed by ".prj"; none without a file name
// or a folder.
std::optional<std::filesystem::path> projection_file_path(const std::filesystem::path& shp);

// `path` with the extension "shp" unless its file name already ends in ".shp".
std::filesystem::path with_shp_extension(std::filesystem::path path);
// Whether any file of the set named by `shp` (".shp", ".shx", ".dbf", ".prj") exists.
bool shapefile_set_exists(const std::filesystem::path& shp);

// The main file of a layer's set in `folder`: the layer's name made safe (safe_file_name),
// followed by " (2)", " (3)", ... while a folder that ignores case may take the stem for one of
// `taken` (platform::may_be_one_name). Files already in the folder do not count: a set keeps its
// name when it is saved again.
std::filesystem::path layer_shapefile(const std::filesystem::path& folder, std::string_view layer_name,
                                      const std::set<std::string>& taken = {});

class ShapefileExportTask final : public BackgroundTask, public FolderWaitingTask {
public:
    ~ShapefileExportTask() override;

    std::uint64_t id() const override { return id_; }
    // While it waits for the lock of its folder, the title says so.
    std::string title() const override;
    std::uint8_t progress() const override { return progress_->load(); }
    bool is_finished() const override { return finished_; }
    void update() override;
    // The title followed by " completed"; a failed export shows its error in a message
    // box and returns the title followed by " failed". Points and polygons left out are
    // counted after ": " and in a message box.
    std::string finish(AppState& state) override;

    const std::optional<std::string>& error() const { return error_; }
    // Whether the worker waits for the lock of the set's folder, held by another save or export.
    bool waiting() const override { return lock_wait_->waiting.load() && !lock_wait_->cancel.load(); }
    // Ends that wait at once; the export then ends without writing anything, and says nothing.
    void cancel() override;
    std::string wait_title() const override { return "Exporting shapefile"; }
    const std::filesystem::path& waited_folder() const override { return folder_; }
    // After update finished it: the points and the polygons the worker left out.
    std::size_t skipped_points() const { return skipped_points_; }
    std::size_t skipped_polygons() const { return skipped_polygons_; }
    // What was left out (and what the repair before the export left as the user left it), as
    // the finish text says it after ": "; empty when nothing was.
    std::string changes() const;

private:
    friend std::unique_ptr<ShapefileExportTask> start_shapefile_export(const AnnotationLayer&, std::filesystem::path,
                                                                       const ProjectProjection&,
                                                                       std::shared_ptr<SetReplacement>);
    struct Outcome {
        std::atomic<bool> ended{false};
        std::optional<std::string> error; // written before `ended`
    };
    ShapefileExportTask() = default;

    std::string title_;
    std::filesystem::path folder_; // of the set
    std::optional<std::string> error_;
    std::shared_ptr<std::atomic<std::uint8_t>> progress_;
    std::uint64_t id_ = 0;
    std::optional<std::thread> worker_;
    std::shared_ptr<Outcome> outcome_;
    std::shared_ptr<platform::LockWaitWatch> lock_wait_ = std::make_shared<platform::LockWaitWatch>();
    std::shared_ptr<std::size_t> skipped_;
    std::shared_ptr<std::size_t> skipped_rings_;
    std::shared_ptr<std::vector<std::string>> repair_notes_;
    std::size_t skipped_points_ = 0;
    std::size_t skipped_polygons_ = 0;
    std::vector<std::string> repaired_;
    bool finished_ = false;
};

// Copies the layer (boxes as polygons) and starts the worker. While an export writes a
// set, a second export to the same set ends at once with an error instead. With
// `stage_into` (a replacement of `path` whose set the caller holds) the set is only staged.
std::unique_ptr<ShapefileExportTask> start_shapefile_export(const AnnotationLayer& layer, std::filesystem::path path,
                                                            const ProjectProjection& projection,
                                                            std::shared_ptr<SetReplacement> stage_into = nullptr);

} // namespace quorlith
