// Loading a project folder: checks, annotation imports off the GUI thread, then the rest
// built beside the open project and swapped in only when all of it could be restored.

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "controllers/project_changes.h"
#include "controllers/project_internal.h"
#include "controllers/project_records/project_limits.h"
#include "gui/map/infrastructure/compositor_adapters.h"
#include "gui/map/infrastructure/sources/geotiff_georef.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "gui/map/infrastructure/sources/hillshade_source.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "gui/map/infrastructure/sources/random_source.h"
#include "gui/map/infrastructure/sources/slope_angle_source.h"
#include "gui/map/infrastructure/sources/stats_display_source.h"
#include "gui/map/infrastructure/sources/tilename_source.h"
#include "gui/map/infrastructure/sources/tpi_source.h"
#include "platform/file_operations.h"
#include "platform/folder_lock.h"
#include "error_reporting/error_reporting.h"
#include "util/error_text.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/owned_threads.h"
#include "util/regular_file.h"
#include "util/utf8.h"

namespace quorlith {
namespace fs = std::filesystem;

namespace {

const char* errno_kind(int error) {
    switch (error) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ENOMEM: return "OutOfMemory";
    case EIO: return "Uncategorized";
    default: return "Other";
    }
}

std::string os_error(int error) {
    return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", error, errno_kind(error), std::strerror(error));
}

} // namespace

std::variant<std::string, std::string> project_internal::read_project_text(const fs::path& path) {
    const RegularFile file = RegularFile::open(path);
    // A folder fails as reading it would.
    if (file.directory()) return std::variant<std::string, std::string>(std::in_place_index<1>, os_error(EISDIR));
    if (file.not_regular())
        return std::variant<std::string, std::string>(
            std::in_place_index<1>, "Error { kind: InvalidInput, message: \"not a regular file\" }");
    if (!file) return std::variant<std::string, std::string>(std::in_place_index<1>, os_error(file.error()));
    const int fd = file.fd();
    std::string text;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::variant<std::string, std::string>(std::in_place_index<1>, os_error(errno));
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > project_file::file_limits::kMaxFileBytes)
            return std::variant<std::string, std::string>(
                std::in_place_index<1>, fmt::format("Error {{ kind: FileTooLarge, message: \"{}\" }}",
                                                    project_file::file_limits::kMaxFileText));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(text))
        return std::variant<std::string, std::string>(
            std::in_place_index<1>, "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }");
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(text));
}

namespace {

// 0 when something is at `path` (a link followed to its target), else the errno of the look.
// The path itself is looked at through the file operations.
int look_at(const fs::path& path) {
    struct stat status {};
    if (const std::error_code ec = platform::file_operations()->examine(path, status)) return ec.value();
    if (!S_ISLNK(status.st_mode)) return 0;
    return ::stat(path.c_str(), &status) == 0 ? 0 : errno;
}

// Only these say that nothing is there; any other failed look is the file system's trouble.
bool missing(int error) { return error == ENOENT || error == ENOTDIR; }

// Whether `path`, with every link resolved, lies inside `root` (already resolved). A path
// that does not exist resolves as far as it goes; a look that fails otherwise leaves its
// errno in `error`.
bool resolves_inside(const fs::path& root, const fs::path& path, int& error) {
    if (root.empty()) return false;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) {
        if (!missing(ec.value())) error = ec.value();
        return false;
    }
    const auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return r == root.end();
}

// Point, MultiPoint and their Z and M forms.
bool is_point_shape(int type) { return type == 1 || type == 8 || type == 11 || type == 18 || type == 21 || type == 28; }

// The file name up to its last dot; a name without a dot, or whose only dot leads, whole.
std::string file_stem(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name == "..") return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Statistics tile values through a weak handle: the compositor owns the graph that
// holds the statistics node.
class WeakCompositorTileValues final : public TileValueProvider {
public:
    explicit WeakCompositorTileValues(std::weak_ptr<Compositor> compositor) : compositor_(std::move(compositor)) {}
    TileValues read_tile_values(const TileKey& key, std::span<float> out) override {
        auto strong = compositor_.lock();
        if (!strong) return TileValues::Pending;
        return CompositorTileValues(std::move(strong)).read_tile_values(key, out);
    }

private:
    std::weak_ptr<Compositor> compositor_;
};

struct LoadFailure {
    std::string text;
};

const SlotDescriptor* find_slot(std::span<const SlotDescriptor> slots, std::string_view name) {
    for (const SlotDescriptor& slot : slots)
        if (slot.name == name) return &slot;
    return nullptr;
}

const std::string_view* find_parameter(std::span<const std::string_view> names, std::string_view name) {
    for (const std::string_view& n : names)
        if (n == name) return &n;
    return nullptr;
}

} // namespace

// --- The annotation imports ---

struct ProjectLoad::ImportRun {
    ShapefileImportInput input;
    std::string layer_name;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    std::optional<Fallible<AnnotationData>> result; // none when the worker died
};

struct ProjectLoad::CheckRun {
    platform::LockWaitWatch watch;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    // Written by the worker before `ended`: the error text, or what the checks found.
    std::optional<std::string> error;
    project_file::SerializableProject project;
    platform::FileMarks read_marks; // of the project.toml text read
    std::vector<std::unique_ptr<platform::FolderLock>> locks;
    std::vector<std::string> notes;
    std::vector<fs::path> annotation_paths; // joined, in record order
    std::shared_ptr<UnlockedRead> unlocked; // set when the folder is read without its lock
};

// A save renames new files over the old ones, project.toml last, inside a staging folder's
// life and under the folder's lock: what a read without the lock saw is one project when, after
// it, no writer holds the lock, the staging folders are those there when it began, and every
// file it read is still the one it read.
struct ProjectLoad::UnlockedRead {
    // A file as the reader found it (links followed); a rename over it or one aside and back
    // changes its inode or its change time.
    struct Seen {
        int error = 0; // of the look; ENOENT when nothing is there
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0, changed = 0; // nanoseconds
        // The marks of its bytes, where the inode number may change while the file does not.
        std::optional<platform::FileMarks> content;
    };
    static Seen look(const fs::path& path) {
        Seen seen = status_of(path);
        if (seen.error == 0 && renumbers(path)) seen.content = content_marks(path);
        return seen;
    }
    // Whether the file at `path` is still the one seen. A FUSE file system without fixed inode
    // numbers (exfat-fuse) gives a file a new one whenever the kernel drops its cached inode,
    // and its times may be whole seconds: there a new number with the same size and times is
    // the same file when its bytes are the ones seen.
    static bool still(const fs::path& path, const Seen& seen) {
        const Seen now = status_of(path);
        if (now.error || seen.error) return now.error == seen.error;
        if (now.device != seen.device || now.size != seen.size || now.modified != seen.modified ||
            now.changed != seen.changed)
            return false;
        return now.inode == seen.inode || (seen.content && content_marks(path) == seen.content);
    }
    static Seen status_of(const fs::path& path) {
        struct stat status {};
        Seen seen;
        if (::stat(path.c_str(), &status) != 0) {
            seen.error = errno;
            return seen;
        }
        const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
        seen.device = status.st_dev;
        seen.inode = status.st_ino;
        seen.size = status.st_size;
        seen.modified = ns(status.st_mtim);
        seen.changed = ns(status.st_ctim);
        return seen;
    }
    static bool renumbers(const fs::path& path) {
        struct statfs disk {};
        return ::statfs(path.c_str(), &disk) == 0 && disk.f_type == FUSE_SUPER_MAGIC;
    }
    // None when the bytes cannot be read: the file then counts as changed once its number does.
    static std::optional<platform::FileMarks> content_marks(const fs::path& path) {
        std::error_code ec;
        const fs::path file = fs::canonical(path, ec);
        if (ec) return std::nullopt;
        auto marks = platform::file_marks(file);
        if (auto* found = std::get_if<platform::FileMarks>(&marks)) return *found;
        return std::nullopt;
    }
    using Staging = std::variant<std::vector<std::string>, std::error_code>;

    // Of the folder and of `annotations`, when the read began.
    Staging staging, set_staging;
    std::optional<platform::FileMarks> project; // of the project.toml text read
    std::vector<std::pair<fs::path, Seen>> files;

    explicit UnlockedRead(const fs::path& folder)
        : staging(platform::staging_folders(folder)), set_staging(platform::staging_folders(folder / "annotations")) {}

    // Whether a save may have changed the folder since the read began. Writers and staging
    // folders first: a save that put some of the files read before they were read and others
    // after they were looked at again still runs while the first of these looks is taken.
    bool changed(const fs::path& folder) const {
        const fs::path annotations = folder / "annotations";
        if (platform::FolderLock::held_by_writer(folder) || platform::FolderLock::held_by_writer(annotations))
            return true;
        if (platform::staging_folders(folder) != staging || platform::staging_folders(annotations) != set_staging)
            return true;
        for (const auto& [path, seen] : files)
            if (!still(path, seen)) return true;
        if (!project) return false;
        const auto text = project_internal::read_project_text(folder / "project.toml");
        return text.index() != 0 || platform::marks_of(std::get<0>(text)) != *project;
    }
};

namespace {

// How often a load without the folder's lock reads it before it gives up on a folder that
// changes under every read.
constexpr int kUnlockedReads = 4;

} // namespace

ProjectLoad::~ProjectLoad() {
    if (checking_) checking_->watch.cancel.store(true);
    if (running_) running_->input.keep_running->store(false);
}

void ProjectLoad::fail(std::string error) {
    QLOG_WARN(kProjectLogTarget, "Loading the project from {} failed: {}", quoted_path(folder_), error);
    if (running_) running_->input.keep_running->store(false);
    checking_.reset();
    status_ = Status::Failed;
    error_ = std::move(error);
    locks_.clear();
}

void ProjectLoad::fail_read(std::string error) {
    if (unlocked_ && unlocked_->changed(folder_))
        read_again();
    else
        fail(std::move(error));
}

void ProjectLoad::read_again() {
    if (reads_ >= kUnlockedReads) {
        fail(fmt::format("Another program was saving into the folder {} each of the {} times the project was read "
                         "(its lock, which keeps saves out while a load reads, cannot be had there). Load the "
                         "project again once that save is done",
                         quoted_path(folder_), reads_));
        return;
    }
    ++reads_;
    QLOG_INFO(kProjectLogTarget,
              "The project in {} changed while it was read without the folder's lock: reading it again",
              quoted_path(folder_));
    if (running_) running_->input.keep_running->store(false);
    running_.reset();
    project_ = {};
    layers_.clear();
    last_layer_.reset();
    next_import_ = 0;
    annotation_paths_.clear();
    notes_.clear();
    locks_.clear();
    unlocked_.reset();
    status_ = Status::Checking;
    start_checks();
}

void ProjectLoad::start_import(std::size_t index) {
    const auto& record = project_.annotations[index];
    const fs::path& path = annotation_paths_[index];
    // As they are before the reader opens them: one replaced meanwhile is not as seen at the end.
    if (unlocked_)
        for (const fs::path& file : {path, shapefile_sibling(path, "shx"), shapefile_sibling(path, "dbf"),
                                     shapefile_sibling(path, "SHX"), shapefile_sibling(path, "DBF")})
            unlocked_->files.emplace_back(file, UnlockedRead::look(file));
    auto opened = ShapefileReader::open(path);
    if (auto* error = std::get_if<std::string>(&opened)) {
        fail_read(fmt::format("The annotation layer {} could not be opened as a shapefile: {}", record.name, *error));
        return;
    }
    auto run = std::make_shared<ImportRun>();
    auto reader = std::make_shared<ShapefileReader>(std::move(std::get<ShapefileReader>(opened)));
    run->input.incoming = is_point_shape(reader->shape_type()) ? AnnotationType::Points : AnnotationType::Polygons;
    run->input.reader = std::move(reader);
    run->input.name = file_stem(path);
    run->input.projection = projection_;
    run->input.source_epsg = 4326;
    run->input.target = record.datatype;
    run->layer_name = record.name;
    running_ = run;
    deadline_ = std::chrono::steady_clock::now() + options_.import_limit;
    // Owned by the process, not by the load: a cancelled import runs on to its next check.
    auto work = [run, worker = options_.import_worker] {
        std::optional<Fallible<AnnotationData>> result;
        try {
            result = worker(run->input);
        } catch (const FatalError& e) {
            error_reporting::report_fatal_error(e);
        } catch (const std::exception& e) {
            result = Fallible<AnnotationData>(std::in_place_index<1>, e.what());
        }
        // The set's files close before the load hears of the end, not when this thread lets go
        // of the run: a save right after the load moves them aside, and a FUSE disk (exFAT) keeps
        // a file that is still open as a hidden entry, which leaves the save's folder behind.
        run->input.reader.reset();
        std::lock_guard lock(run->mutex);
        run->result = std::move(result);
        run->ended = true;
        run->ended_cv.notify_all();
    };
    start_owned_thread(std::move(work), [run] { run->input.keep_running->store(false); });
}

ProjectLoad::Status ProjectLoad::poll() {
    if (checking_) {
        std::unique_lock lock(checking_->mutex);
        if (!checking_->ended) {
            status_ = checking_->watch.waiting.load() ? Status::Waiting : Status::Checking;
            return status_;
        }
        lock.unlock();
        const auto run = std::move(checking_);
        checking_.reset();
        if (!take_checks(*run)) return status_;
    }
    while (status_ == Status::Importing) {
        if (!running_) {
            if (next_import_ >= project_.annotations.size()) {
                if (unlocked_ && unlocked_->changed(folder_))
                    read_again();
                else
                    status_ = Status::Ready;
                break;
            }
            start_import(next_import_);
            continue;
        }
        std::unique_lock lock(running_->mutex);
        if (!running_->ended) {
            if (std::chrono::steady_clock::now() >= deadline_) {
                const std::string name = running_->layer_name;
                lock.unlock();
                fail(fmt::format("Importing the annotation layer {} did not finish in time", name));
            }
            break;
        }
        auto run = std::move(running_);
        lock.unlock();
        running_.reset();
        const auto& record = project_.annotations[next_import_];
        if (!run->result) {
            fail(fmt::format("Importing the annotation layer {} ended without a result", record.name));
            break;
        }
        if (auto* error = std::get_if<std::string>(&*run->result)) {
            fail_read(fmt::format("Importing the annotation layer {} failed: {}", record.name, *error));
            break;
        }
        AnnotationLayer layer;
        layer.data = std::move(std::get<AnnotationData>(*run->result));
        if (layer.data.type() != record.datatype) {
            fail_read(fmt::format("The annotation layer {} did not come back as {}", record.name,
                                  project_file::annotation_type_name(record.datatype)));
            break;
        }
        if (!run->input.report->empty())
            notes_.push_back(fmt::format("The annotation layer {}: {}", record.name, run->input.report->text()));
        layer.id = next_annotation_layer_id();
        layer.name = record.name;
        layer.color = record.color;
        layer.display_size = record.display_size;
        layer.display_opacity = record.display_opacity;
        layer.visible = record.visible;
        last_layer_ = layer.id;
        layers_.insert_or_assign(layer.id, std::move(layer));
        ++next_import_;
    }
    return status_;
}

ProjectLoad::Status ProjectLoad::wait(std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running(poll())) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        if (auto check = checking_) {
            std::unique_lock lock(check->mutex);
            check->ended_cv.wait_until(lock, end, [&] { return check->ended; });
            continue;
        }
        auto run = running_;
        std::unique_lock lock(run->mutex);
        run->ended_cv.wait_until(lock, std::min(end, deadline_), [&] { return run->ended; });
    }
    return status_;
}

void ProjectLoad::cancel() {
    if (!running(status_)) return;
    // The worker ends its wait for a lock at once and lets go of what it took.
    if (checking_) checking_->watch.cancel.store(true);
    checking_.reset();
    if (running_) running_->input.keep_running->store(false);
    status_ = Status::Cancelled;
    error_ = "The load was cancelled";
    locks_.clear();
}

std::uint8_t ProjectLoad::progress() const {
    if (status_ == Status::Checking || status_ == Status::Waiting) return 0;
    if (status_ != Status::Importing) return 100;
    const std::size_t total = std::max<std::size_t>(project_.annotations.size(), 1);
    return static_cast<std::uint8_t>(next_import_ * 100 / total);
}

// --- Checks ---


namespace {

// What a stored file that cannot be looked at says: the system's reason, never "missing".
std::string unreadable_file(std::string_view what, const std::string& name, const fs::path& path, int error) {
    return fmt::format("The project file references {} {}, which cannot be read at {}: {}", what, name,
                       quoted_path(path), system_error_text(error));
}

// The checks of a load, on its worker: locks, repair, project.toml, the stored paths and
// the files they name. None when they found the folder fit, else the error text.
std::optional<std::string> check_folder(ProjectLoad::CheckRun& run, const fs::path& folder,
                                        std::optional<std::size_t> colormap_count) {
    const fs::path file = folder / "project.toml";
    // Held until the load ends: no save or export changes what it reads meanwhile.
    const auto hold_folder = [&] {
        return project_internal::hold_project_folder(folder, platform::LockMode::Shared, platform::kWriterLockWait,
                                                     &run.watch);
    };
    std::optional<std::variant<project_internal::ProjectFolderHold, std::string>> held;
    int looked = look_at(file);
    if (missing(looked)) {
        // Some file systems (exFAT through FUSE) rename a save's project.toml over the old one
        // by removing that first: while a writer holds the folder, its end is waited for.
        if (platform::FolderLock::held_by_writer(folder)) held = hold_folder();
        // Looked at again in any case: a writer may have ended just before.
        if (!held || held->index() == 0) looked = look_at(file);
    }
    if (held && held->index() == 1) return std::get<1>(*held);
    if (looked) {
        if (missing(looked)) return "The directory you selected does not contain a project.toml file";
        return "Error reading file " + os_error(looked);
    }
    if (!held) held = hold_folder();
    if (auto* refused = std::get_if<std::string>(&*held)) return *refused;
    auto& hold = std::get<project_internal::ProjectFolderHold>(*held);
    if (hold.without_lock) run.unlocked = std::make_shared<ProjectLoad::UnlockedRead>(folder);
    run.locks = std::move(hold.locks);
    run.notes = std::move(hold.notes);
    auto text = project_internal::read_project_text(file);
    if (text.index() == 1) return "Error reading file " + std::get<1>(text);
    run.read_marks = platform::marks_of(std::get<0>(text));
    if (run.unlocked) run.unlocked->project = run.read_marks;
    project_file::ReadLimits limits;
    limits.colormap_count = colormap_count;
    auto parsed = project_file::parse_project_file(std::get<0>(text), limits);
    if (auto* error = std::get_if<project_file::ProjectFileError>(&parsed))
        return "Error reconstructing data from project file: " + error->diagnostic();
    run.project = std::move(std::get<project_file::SerializableProject>(parsed));
    const auto& project = run.project;
    // Links are followed to where they lead: a stored path inside the folder may still
    // name a link to a file elsewhere, which the folder rule refuses as well.
    std::error_code root_error;
    const fs::path root = fs::canonical(folder, root_error);
    if (root_error)
        return fmt::format("The folder {} cannot be read: {}", quoted_path(folder), system_error_text(root_error));
    for (const auto& grid : project.grids) {
        const fs::path path = folder / grid.path;
        const auto outside = [&] {
            return fmt::format("The project file references the grid {} at {}, which is outside the project folder",
                               grid.name, quoted_path(grid.path));
        };
        if (!project_internal::stays_inside_folder(grid.path)) return outside();
        if (const int error = look_at(path)) {
            if (missing(error))
                return "The project file references the grid " + grid.name + " which doesn't exist: no file at " +
                       quoted_path(path);
            return unreadable_file("the grid", grid.name, path, error);
        }
        int error = 0;
        if (!resolves_inside(root, path, error) || !resolves_inside(root, overview_sidecar_path(path), error))
            return error ? unreadable_file("the grid", grid.name, path, error) : outside();
    }
    for (const auto& annotation : project.annotations) {
        if (!annotation.path)
            return "The project file references an annotation named " + annotation.name +
                   " but no storage path for it";
        const fs::path path = folder / *annotation.path;
        const auto outside = [&] {
            return fmt::format(
                "The project file references an annotation named {} at {}, which is outside the project folder",
                annotation.name, quoted_path(*annotation.path));
        };
        if (!project_internal::stays_inside_folder(*annotation.path)) return outside();
        if (const int error = look_at(path)) {
            if (missing(error))
                return "The project file references an annotation named " + annotation.name +
                       " which doesn't exist on disk: no file at " + quoted_path(path);
            return unreadable_file("an annotation named", annotation.name, path, error);
        }
        // The import reads the index and the attribute table too: whichever of them cannot be
        // looked at is the one named.
        for (const char* ext : {"shx", "dbf", "SHX", "DBF"}) {
            const fs::path sibling = shapefile_sibling(path, ext);
            if (const int error = look_at(sibling); error && !missing(error))
                return unreadable_file("an annotation named", annotation.name, sibling, error);
        }
        for (const fs::path& part : {path, shapefile_sibling(path, "shx"), shapefile_sibling(path, "dbf"),
                                     shapefile_sibling(path, "SHX"), shapefile_sibling(path, "DBF")}) {
            int error = 0;
            if (!resolves_inside(root, part, error))
                return error ? unreadable_file("an annotation named", annotation.name, part, error) : outside();
        }
        run.annotation_paths.push_back(path);
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<ProjectLoad> ProjectLoad::begin(const AppState& state, fs::path folder, ProjectLoadOptions options) {
    std::unique_ptr<ProjectLoad> load(new ProjectLoad());
    load->folder_ = std::move(folder);
    load->options_ = std::move(options);
    load->origin_ = state.projection.origin;
    load->projection_from_grid_ = state.projection.projection_from_grid;
    if (state.colormaps) load->colormap_count_ = state.colormaps->set.names.size();
    load->start_checks();
    return load;
}

void ProjectLoad::start_checks() {
    auto run = std::make_shared<CheckRun>();
    checking_ = run;
    // A wait for another's save of the folder takes up to the writers' wait: never on the GUI thread.
    // A cancelled wait ends within milliseconds; the worker still leaves the process's table of
    // held locks after that, so the process waits for it at exit.
    auto work = [run, folder = folder_, colormap_count = colormap_count_] {
        std::optional<std::string> error;
        try {
            error = check_folder(*run, folder, colormap_count);
        } catch (const FatalError& e) {
            error_reporting::report_fatal_error(e);
            error = e.what();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // A failed check holds nothing.
        if (error) run->locks.clear();
        std::lock_guard lock(run->mutex);
        run->error = std::move(error);
        run->ended = true;
        run->ended_cv.notify_all();
    };
    start_owned_thread(std::move(work), [run] { run->watch.cancel.store(true); });
}

bool ProjectLoad::take_checks(CheckRun& run) {
    unlocked_ = std::move(run.unlocked);
    if (run.error) {
        fail_read(*run.error);
        return false;
    }
    project_ = std::move(run.project);
    read_marks_ = run.read_marks;
    locks_ = std::move(run.locks);
    notes_ = std::move(run.notes);
    annotation_paths_ = std::move(run.annotation_paths);
    if (project_name_of(folder_).empty()) {
        fail(fmt::format("The folder {} has no name to give the project", quoted_path(folder_)));
        return false;
    }
    // Built the way the first grid builds it, here on the GUI thread that uses it. Grids and
    // layers of the file were placed in this projection, so the next grid opened by hand must
    // not replace it.
    const bool placed = !project_.grids.empty() || !project_.annotations.empty();
    auto projection = project_projection_for_code(project_.projection_code, origin_, placed || projection_from_grid_);
    if (!projection) {
        fail(fmt::format("The project's projection EPSG:{} is not known", project_.projection_code));
        return false;
    }
    projection_ = std::move(*projection);
    status_ = Status::Importing;
    return true;
}

// --- The rest, beside the open project ---

namespace {

// What a load builds before it replaces the open project.
struct Staging {
    std::map<GridId, GridMetadata> grids;
    std::map<DerivativeGraphId, DerivativeGraph> derivative_graphs;
    std::map<MapId, MapInstance> maps;
    std::set<SourceId> nodes; // already in the graph, reachable from nothing of the open project
};

std::shared_ptr<TileSource> create_source(const std::string& kind, const AppState& state) {
    if (kind == "Slope") return std::make_shared<SlopeAngleSource>();
    if (kind == "FastTPI") return std::make_shared<FastTPISource>();
    if (kind == "Hillshade") return std::make_shared<HillshadeSource>();
    if (kind == "Statistics") {
        auto tiles = std::make_shared<WeakCompositorTileValues>(state.compositor);
        return std::make_shared<StatsDisplaySource>(make_statistics_query(state.statistics, tiles),
                                                    std::weak_ptr<const Compositor>(state.compositor));
    }
    if (kind == "RandomSource") return std::make_shared<RandomSource>(Extent{-100.0, -100.0, -0.0, 100.0});
    if (kind == "TilenamesSource") return std::make_shared<TilenamesSource>();
    if (kind == "QuorlithLogoSource") return std::make_shared<QuorlithLogoSource>(Extent{0.0, 0.0, 256.0, 256.0});
    throw LoadFailure{"Unknwon tile source " + kind};
}

// Runs body with the graph locked. A failure is raised only once the lock is released:
// an exception passing a held guard would mark the graph poisoned.
template <typename Body> void with_graph(Guarded<Graph>& graph, Body&& body) {
    std::optional<LoadFailure> failure;
    {
        auto locked = graph.lock();
        try {
            body(*locked);
        } catch (LoadFailure& f) {
            failure = std::move(f);
        }
    }
    if (failure) throw std::move(*failure);
}

} // namespace

std::optional<std::string> ProjectLoad::complete(AppState& state) {
    if (status_ != Status::Ready) return error_.empty() ? std::string("The annotation layers are not imported yet") : error_;
    Staging staging;
    const auto& project = project_;
    Guarded<Graph>& graph = *state.compositor->graph();
    try {
        std::map<std::uint64_t, GridId> grid_ids;
        std::map<std::uint64_t, std::uint64_t> grid_of_source;
        for (const auto& record : project.grids) {
            GridMetadata grid = GridMetadata::open(folder_ / record.path, projection_);
            grid.name = record.name;
            if (grid.load_error)
                throw LoadFailure{fmt::format("The grid {} could not be opened from {}: {}", grid.name,
                                              quoted_path(grid.path), *grid.load_error)};
            grid_ids[record.id] = grid.id;
            if (record.source_id) grid_of_source[*record.source_id] = record.id;
            const GridId id = grid.id;
            staging.grids.insert_or_assign(id, std::move(grid));
        }

        std::map<std::uint64_t, SourceId> source_ids;
        for (const auto& element : project.graph_elements) {
            std::shared_ptr<TileSource> node;
            GridMetadata* grid = nullptr;
            if (element.name == "GeoTiffFloatSource") {
                auto owner = grid_of_source.find(element.id);
                if (owner == grid_of_source.end())
                    throw LoadFailure{"Graph element to be created is GeoTiffFloatSource, but no GridId is attached"};
                auto fresh = grid_ids.find(owner->second);
                auto found = fresh == grid_ids.end() ? staging.grids.end() : staging.grids.find(fresh->second);
                if (found == staging.grids.end())
                    throw LoadFailure{"Graph element to be created is GeoTiffFloatSource, but referenced GridId does not exist"};
                grid = &found->second;
                if (grid->source_id())
                    throw LoadFailure{fmt::format("The grid {} is the source of more than one graph element", grid->name)};
                auto opened = GeoTiffSource::open(grid->path, projection_);
                if (auto* error = std::get_if<std::string>(&opened))
                    throw LoadFailure{fmt::format("The grid {} could not be opened from {}: {}", grid->name,
                                                  quoted_path(grid->path), *error)};
                node = std::move(std::get<std::shared_ptr<GeoTiffSource>>(opened));
            } else {
                node = create_source(element.name, state);
            }
            SourceId id;
            {
                auto locked = graph.lock();
                id = locked->add_source(std::move(node));
            }
            staging.nodes.insert(id);
            if (grid) grid->set_source_id(id);
            source_ids[element.id] = id;
        }

        const auto fresh_source = [&](std::uint64_t stored) -> std::optional<SourceId> {
            auto it = source_ids.find(stored);
            if (it == source_ids.end()) return std::nullopt;
            return it->second;
        };

        with_graph(graph, [&](Graph& g) {
            Graph* locked = &g;
            for (const auto& element : project.graph_elements) {
                TileSource& node = locked->get_source(source_ids.at(element.id));
                for (const auto& [input, upstream] : element.input_assignments) {
                    const SlotDescriptor* own = find_slot(node.inputs(), input);
                    if (!own)
                        throw LoadFailure{"Stored source should have an input named " + input + ", which it doesn't"};
                    if (!upstream) continue;
                    const auto up = fresh_source(upstream->first);
                    if (!up)
                        throw LoadFailure{fmt::format("Element {} has a target assignment for the input {} which "
                                                      "mentions a source_id of {} which doesn't exist",
                                                      element.name, input, upstream->first)};
                    if (!locked->contains(*up)) throw LoadFailure{"Stored target id does not exist!"};
                    const SlotDescriptor* out = find_slot(locked->get_source(*up).outputs(), upstream->second);
                    if (!out)
                        throw LoadFailure{fmt::format("Element {} has a target assignment of id {} slot {}, which "
                                                      "doesn't exist on this source",
                                                      element.name, upstream->first, upstream->second)};
                    node.set_input(own->name, SlotId{*up, out->name, out->kind});
                }
                for (const auto& [parameter, value] : element.parameter_assignments) {
                    const std::string_view* own = find_parameter(node.parameter_names(), parameter);
                    if (!own)
                        throw LoadFailure{fmt::format("Wanted to set paramter {} on source {} which doesn't exist",
                                                      parameter, source_ids.at(element.id).value)};
                    if (value) node.set_parameter(*own, *value);
                }
            }
            // A hand-edited file can wire nodes in a loop, which nothing downstream survives.
            for (SourceId id : staging.nodes)
                if (locked->has_cycle_from(id))
                    throw LoadFailure{"The graph elements of the project file are wired in a cycle"};
        });

        std::map<std::uint64_t, DerivativeGraphId> derivative_ids;
        with_graph(graph, [&](Graph& g) {
            Graph* locked = &g;
            const auto slot_of = [&](const std::pair<std::uint64_t, std::string>& stored, bool input,
                                     const char* error) -> SlotId {
                const auto id = fresh_source(stored.first);
                if (!id || !locked->contains(*id)) throw LoadFailure{error};
                const TileSource& node = locked->get_source(*id);
                const SlotDescriptor* slot = find_slot(input ? node.inputs() : node.outputs(), stored.second);
                if (!slot) throw LoadFailure{error};
                return SlotId{*id, slot->name, slot->kind};
            };
            for (const auto& record : project.derivative_graphs) {
                DerivativeGraph derivative;
                derivative.id = next_derivative_graph_id();
                for (const auto& input : record.input)
                    derivative.inputs.push_back(slot_of(input, true, "Could not associate input"));
                derivative.output = slot_of(record.output, false, "Could not match output");
                for (std::uint64_t stored : record.nodes) {
                    const auto id = fresh_source(stored);
                    if (!id) throw LoadFailure{"Could not match node"};
                    derivative.nodes.push_back(*id);
                }
                for (const auto& [stored, name] : record.exported_attributes) {
                    const auto id = fresh_source(stored);
                    const std::string_view* own =
                        id && locked->contains(*id) ? find_parameter(locked->get_source(*id).parameter_names(), name)
                                                    : nullptr;
                    if (!own) throw LoadFailure{"Could not match parameter name"};
                    derivative.exported_attributes.push_back({*id, std::string(*own)});
                }
                derivative.name = record.name;
                derivative_ids[record.id] = derivative.id;
                const DerivativeGraphId id = derivative.id;
                staging.derivative_graphs.insert_or_assign(id, std::move(derivative));
            }
        });

        for (const auto& record : project.maps) {
            MapInstance map;
            for (const auto& stored : record.layers) {
                RenderLayer layer;
                layer.id = next_render_layer_id();
                layer.name = stored.name;
                with_graph(graph, [&](Graph& g) {
                    Graph* locked = &g;
                    const auto id = fresh_source(stored.output.first);
                    const SlotDescriptor* out = id && locked->contains(*id)
                                                    ? find_slot(locked->get_source(*id).outputs(), stored.output.second)
                                                    : nullptr;
                    if (!out) throw LoadFailure{"Could not map output"};
                    layer.output = SlotId{*id, out->name, out->kind};
                });
                if (stored.derivative_graph_id) {
                    auto it = derivative_ids.find(*stored.derivative_graph_id);
                    if (it == derivative_ids.end()) throw LoadFailure{"could not match stored derivative graph id"};
                    layer.derivative_graph_id = it->second;
                }
                layer.colormap = stored.colormap;
                // A range saved while an automatic mode still asked for a re-range may be the
                // stand-in of a new layer: the layer waits for its statistics like a new one.
                layer.awaiting_range = layer.colormap && layer.colormap->needs_rerange &&
                                       !std::holds_alternative<range_mode::Custom>(layer.colormap->range_mode);
                layer.layer_type = stored.layer_type;
                layer.visible = stored.visible;
                layer.opacity = stored.opacity;
                map.layers.push_back(std::move(layer));
            }
            map.name = record.name;
            map.visible = record.visible;
            map.id = next_map_id();
            const MapId id = map.id;
            staging.maps.insert_or_assign(id, std::move(map));
        }
    } catch (const LoadFailure& failure) {
        project_internal::remove_graph_nodes(state, [&](SourceId id) { return staging.nodes.contains(id); });
        QLOG_WARN(kProjectLogTarget, "Loading the project from {} failed: {}", quoted_path(folder_), failure.text);
        status_ = Status::Failed;
        error_ = failure.text;
        locks_.clear();
        return failure.text;
    }
    // Everything is read.
    locks_.clear();

    // Everything restored: the open project goes, the loaded one takes its place.
    project_internal::reset_project_except(state, [&](SourceId id) { return staging.nodes.contains(id); });
    state.projection = projection_;
    state.view.animate_to(project.current_map_position[0], project.current_map_position[1],
                          project.current_map_position[2]);
    state.coord_display_mode = project.coord_display_mode;
    *state.project_folder->lock() = folder_;
    state.project_name = project_name_of(folder_);
    state.project_file_seen = std::make_shared<const ProjectFileSeen>(ProjectFileSeen{folder_, read_marks_});
    state.annotation_layers = std::move(layers_);
    state.selected_annotation_layer = last_layer_;
    state.grids = std::move(staging.grids);
    state.derivative_graphs = std::move(staging.derivative_graphs);
    state.maps = std::move(staging.maps);
    // The stored view is where the loaded project was looked at; no earlier zoom request replaces it.
    state.zoom_request = ZoomRequest{};
    mark_project_unchanged(state);
    return std::nullopt;
}

std::optional<std::string> import_project(AppState& state, fs::path folder, ProjectLoadOptions options) {
    auto load = ProjectLoad::begin(state, std::move(folder), std::move(options));
    // Bounded by the lock waits and the import limit of each layer.
    while (ProjectLoad::running(load->wait(std::chrono::hours(1)))) {
    }
    if (load->poll() != ProjectLoad::Status::Ready) return load->error();
    return load->complete(state);
}

} // namespace quorlith
