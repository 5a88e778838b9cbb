#pragma once
// Project folders: reset, save and load of the open project.
//
// A folder holds project.toml, a copy of every grid file under `grids` and one shapefile
// set per annotation layer under `annotations`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "controllers/project_records/project_record.h"
#include "controllers/shapefile_import.h"
#include "platform/staged_write.h"
#include "platform/folder_lock.h"
#include "types/gui_types/folder_wait.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/grid_types.h"
#include "types/map_types/project_projection.h"

namespace quorlith {

struct AppState;
struct ProjectContent;
struct SourceId;

inline constexpr const char* kProjectLogTarget = "quorlith::controllers::project_import_export_controller";

// The path between double quotation marks, each backslash and quotation mark inside it
// preceded by a backslash; bytes that are not UTF-8 become U+FFFD.
std::string quoted_path(const std::filesystem::path& path);
// The folder's last component as text (ill-formed UTF-8 becomes U+FFFD); a trailing
// separator is skipped, so "/data/Survey/" gives "Survey". Empty for a root.
std::string project_name_of(const std::filesystem::path& folder);

// The project.toml that the open project was loaded from or last saved as: a save into that
// folder removes the sets of the project there only while that file is still this one, so a
// save of what a load read never removes what another save wrote since.
struct ProjectFileSeen {
    std::filesystem::path folder;
    platform::FileMarks marks; // of its text
};

// --- Reset ---

// Empties the open project: collections, selections, folder, name, windows, graph nodes
// with their queued requests and cached tiles. Projection, view and tasks stay.
void reset_project(AppState& state);

// --- Save ---

// What the save thread shares with its task besides the percent.
struct ProjectSaveOutcome {
    std::atomic<bool> failed{false};
    std::string error; // written before `failed`
    // Failed because its wait for the folder's lock was cancelled; written before `failed`.
    bool cancelled = false;
    // What the save left out or changed on the way (points without degrees in a layer,
    // old files it could not remove); written before the percent reaches 100.
    std::vector<std::string> notes;
    // The project.toml it put in place; written before the percent reaches 100.
    std::optional<platform::FileMarks> written;
};

class SaveFolderClaim; // a folder that a save of this process writes

struct ProjectExportJob {
    std::filesystem::path folder;
    project_file::SerializableProject project;
    ProjectProjection projection;
    std::shared_ptr<std::atomic<std::uint8_t>> progress;
    std::map<GridId, GridMetadata> grids;
    std::map<std::uint64_t, AnnotationLayer> annotation_layers;
    std::shared_ptr<ProjectSaveOutcome> outcome = std::make_shared<ProjectSaveOutcome>();
    // Colormap indices the written file is read back with.
    std::optional<std::size_t> colormap_count;
    std::shared_ptr<SaveFolderClaim> claim;
    // The marks of the project.toml the project was loaded from or last saved as, when that
    // was in this folder (ProjectFileSeen).
    std::optional<platform::FileMarks> seen_project;
    // Follows the wait for the folder's locks while another program holds them, and ends it:
    // the save then fails as cancelled, having written nothing.
    std::shared_ptr<platform::LockWaitWatch> lock_wait = std::make_shared<platform::LockWaitWatch>();
};

// The save thread's work, under the locks of the folder, its `annotations` and its `grids`
// (waited for while a load reads the folder or another save or export writes). Everything is
// written in a staging folder first; the written project.toml is read back and must give the
// same records. Each annotation layer's set is named after the layer (" (2)", ... for a name
// taken in this save) and replaces the set of that name as a whole, grid copies are only ever
// added, and project.toml is put in place last, in one rename, every new file flushed to the
// disk before it is put in place and the folders after. Only then are the replaced files and
// the previous project's sets in `annotations` that the new one does not write removed (when
// that project is the one the job's project was loaded from or last saved as; else they stay,
// and the notes say so); sets the previous project named elsewhere stay, and the notes say
// where their layers went. A save that fails or is cut off before leaves the folder's previous
// project whole, and one that fails removes the folders it made while they are empty. What an
// interrupted save or export left in the folder is repaired first. A folder that is a symbolic
// link, in any spelling, is saved into where it leads, resolved once at the start
// (platform::writers_folder).
// Returns the error text of a failed save (the percent then stays below 100).
//
// A grid's copy takes its overview pyramids and GDAL metadata along, under the copy's name; a
// copy already there gets those it lacks, or has with other bytes.
std::optional<std::string> export_project(ProjectExportJob job);

class ProjectSaveTask final : public BackgroundTask, public FolderWaitingTask {
public:
    // `folder` becomes the project's folder when the save succeeds, and `content` what the
    // project counts as saved, unless the project was reset (`generation` changed) in between.
    // `lock_wait` is the job's.
    ProjectSaveTask(std::uint64_t id, std::shared_ptr<std::atomic<std::uint8_t>> progress,
                    std::shared_ptr<ProjectSaveOutcome> outcome, std::filesystem::path folder = {},
                    std::uint64_t generation = 0, std::shared_ptr<const ProjectContent> content = nullptr,
                    std::shared_ptr<platform::LockWaitWatch> lock_wait = std::make_shared<platform::LockWaitWatch>())
        : id_(id), progress_(std::move(progress)), outcome_(std::move(outcome)), folder_(std::move(folder)),
          generation_(generation), content_(std::move(content)), lock_wait_(std::move(lock_wait)) {}

    std::uint64_t id() const override { return id_; }
    std::string title() const override { return "Save Project"; }
    std::uint8_t progress() const override { return progress_->load(); }
    bool is_finished() const override { return progress_->load() == 100 || outcome_->failed.load(); }
    void update() override {}
    // What the project counts as saved once this save has succeeded; may be null.
    const std::shared_ptr<const ProjectContent>& content() const { return content_; }
    // "Save Project completed", after which the folder is the project's; a failed save
    // shows its error in a message box and returns "Save Project failed", and the project
    // keeps its folder. Notes of the save follow after ": " and in a message box. A save
    // cancelled while it waited for its folder returns "Save Project cancelled" and shows nothing.
    std::string finish(AppState& state) override;

    // Its wait for another program's hold on the folder: "Saving project", shown with a Cancel
    // that ends the save; the project then stays as it is, unsaved.
    std::string wait_title() const override { return "Saving project"; }
    const std::filesystem::path& waited_folder() const override { return folder_; }
    bool waiting() const override {
        return lock_wait_->waiting.load() && !lock_wait_->cancel.load() && !is_finished();
    }
    void cancel() override { lock_wait_->cancel.store(true); }

private:
    std::uint64_t id_;
    std::shared_ptr<std::atomic<std::uint8_t>> progress_;
    std::shared_ptr<ProjectSaveOutcome> outcome_;
    std::filesystem::path folder_;
    std::uint64_t generation_;
    std::shared_ptr<const ProjectContent> content_;
    std::shared_ptr<platform::LockWaitWatch> lock_wait_;
};

// The records a save of the open project writes, as at the click: grid and annotation paths are
// still the files' own, and values that are not finite numbers are their defaults.
project_file::SerializableProject project_records(const AppState& state, std::optional<std::size_t> colormap_count);

// The job of a save of the open project into `folder`, as at the click.
ProjectExportJob project_export_job(const AppState& state, const std::filesystem::path& folder);

// Called once with the save's task id when it has started, or with none when it does not start.
using SaveBegun = std::function<void(std::optional<std::uint64_t>)>;

// Picks the folder when none is given, asks before replacing a project ("Replace folder"),
// and again when the folder's project.toml is no longer the one the open project was loaded
// from or last saved as (ProjectFileSeen); Yes to that takes the folder's project as this one's
// previous, whose sets the save then removes. Then takes the snapshot, starts the save thread
// and lists its task. A question no box can show is asked in the window, and the save goes on
// once it is answered there. Returns the task's id when the save started at once; none when
// the user cancelled, a save into that folder is still running (said in a box), or a question
// waits in the window. `begun` learns the outcome either way. Values that are not finite
// numbers (view, a layer's display size or opacity) are saved as their defaults. GUI thread.
std::optional<std::uint64_t> save_project(std::optional<std::filesystem::path> folder, AppState& state,
                                          SaveBegun begun = {});

// --- Load ---

struct ProjectLoadOptions {
    // How long one annotation layer's import may take before the load gives up on it.
    std::chrono::steady_clock::duration import_limit = std::chrono::minutes(10);
    // The import's body (tests hand in a slow or failing one).
    std::function<Fallible<AnnotationData>(const ShapefileImportInput&)> import_worker = import_shapefile_worker;
};

// A project load in two halves: `begin` returns at once and checks the folder on a worker,
// then the annotation imports run one after another off the GUI thread while frames go on;
// `complete` builds the rest beside the open project and swaps it in only when every record
// could be restored. Any error leaves the open project exactly as it was. From its checks
// until it ends the load holds the lock of the folder and of its `annotations`, shared with
// other loads, so no save or export changes what it reads: it waits for one that runs (as
// long as a second save would, on the worker, and a cancel ends the wait) and repairs first
// what one that was cut off left. Where no lock can be had (a read-only view of the folder, a
// full disk) it reads without, and once the imports are done, or a read failed, it checks that
// no save changed what it read; if one did, it reads the folder again, a few times at most.
class ProjectLoad {
public:
    // Checking: the worker takes the locks, repairs, reads and checks project.toml, the stored
    // paths and the files they name. Waiting: the same, waiting for another's save of the folder.
    enum class Status { Checking, Waiting, Importing, Ready, Failed, Cancelled };
    static bool running(Status status) {
        return status == Status::Checking || status == Status::Waiting || status == Status::Importing;
    }

    // Starts the checks and returns at once; what they find comes through poll().
    static std::unique_ptr<ProjectLoad> begin(const AppState& state, std::filesystem::path folder,
                                              ProjectLoadOptions options = {});
    ~ProjectLoad();
    ProjectLoad(const ProjectLoad&) = delete;
    ProjectLoad& operator=(const ProjectLoad&) = delete;

    // Looks at the checks or the running import without waiting; starts the next one when it
    // ended.
    Status poll();
    // Blocks until the checks and the imports are done, failed or cancelled, or until `limit`
    // passed.
    Status wait(std::chrono::steady_clock::duration limit);
    // Ends a wait for a lock and asks the running import to stop; the load ends as Cancelled.
    void cancel();

    // As the last poll() found it.
    Status status() const { return status_; }
    std::uint8_t progress() const;
    const std::string& error() const { return error_; }
    const std::filesystem::path& folder() const { return folder_; }
    // What the repair left as the user left it, and what the imports dropped or changed of
    // the stored sets (edited elsewhere, say), one text per file or layer.
    const std::vector<std::string>& notes() const { return notes_; }

    // After Ready: restores grids, graph, derivative graphs and maps and makes the result
    // the open project. The error text leaves the open project as it was.
    std::optional<std::string> complete(AppState& state);

    struct ImportRun;    // one import's worker and its result
    struct CheckRun;     // the checks' worker and what they found
    struct UnlockedRead; // what a read without the folder's lock saw, to tell a change by

private:
    ProjectLoad() = default;
    void start_checks();
    // Takes over what the checks found; false when the load failed or reads again.
    bool take_checks(CheckRun& run);
    void start_import(std::size_t index);
    void fail(std::string error);
    // A read of the folder failed: without the lock, a save that changed the folder meanwhile
    // may be why, and the folder is read again.
    void fail_read(std::string error);
    void read_again();

    std::filesystem::path folder_;
    project_file::SerializableProject project_;
    ProjectProjection projection_;
    ProjectLoadOptions options_;
    std::vector<std::filesystem::path> annotation_paths_; // joined, in record order
    std::map<std::uint64_t, AnnotationLayer> layers_;     // fresh id -> restored layer
    std::optional<std::uint64_t> last_layer_;
    std::size_t next_import_ = 0;
    std::shared_ptr<CheckRun> checking_;
    // Of the app state at begin, for what the checks found.
    Point2 origin_{};
    bool projection_from_grid_ = false;
    std::shared_ptr<ImportRun> running_;
    std::chrono::steady_clock::time_point deadline_{};
    Status status_ = Status::Checking;
    std::string error_;
    std::vector<std::string> notes_;
    platform::FileMarks read_marks_; // of the project.toml text read
    std::vector<std::unique_ptr<platform::FolderLock>> locks_;
    std::optional<std::size_t> colormap_count_;
    std::shared_ptr<UnlockedRead> unlocked_; // null while the locks hold the folder
    int reads_ = 1;                          // of the folder, this one included
};

// The whole load on the calling thread (the imports still run on their own threads).
// None on success, else the error text; the open project is then unchanged.
std::optional<std::string> import_project(AppState& state, std::filesystem::path folder,
                                          ProjectLoadOptions options = {});

} // namespace quorlith
