// Saving the open project into a folder, off the GUI thread.

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "appstate/app_state.h"
#include "controllers/project_changes.h"
#include "controllers/project_import_export_controller.h"
#include "controllers/project_internal.h"
#include "controllers/shapefile_export.h"
#include "controllers/shapefile_files.h"
#include "controllers/shapefile_set.h"
#include "platform/staged_write.h"
#include "platform/dialogs.h"
#include "platform/file_operations.h"
#include "platform/folder_entries.h"
#include "platform/folder_lock.h"
#include "platform/file_dialogs.h"
#include "platform/window_messages.h"
#include "error_reporting/error_reporting.h"
#include "util/error_text.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/owned_threads.h"
#include "util/regular_file.h"
#include "util/utf8.h"

namespace quorlith {
namespace fs = std::filesystem;

// The folders that saves of this process write now, each known by its device and inode where
// it exists, else by its path with the links of the part that exists resolved: one folder
// reached through a link is one claim.
class SaveFolderClaim {
public:
    static std::shared_ptr<SaveFolderClaim> take(const fs::path& folder) {
        std::string key;
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
            key = fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
        } else {
            std::error_code ec;
            fs::path resolved = fs::weakly_canonical(fs::absolute(folder, ec), ec);
            if (ec) resolved = folder;
            resolved = resolved.lexically_normal();
            if (!resolved.has_filename() && resolved.has_parent_path()) resolved = resolved.parent_path();
            key = resolved.string();
        }
        std::lock_guard lock(mutex());
        if (!folders().insert(key).second) return nullptr;
        return std::shared_ptr<SaveFolderClaim>(new SaveFolderClaim(std::move(key)));
    }
    ~SaveFolderClaim() {
        std::lock_guard lock(mutex());
        folders().erase(key_);
    }
    SaveFolderClaim(const SaveFolderClaim&) = delete;
    SaveFolderClaim& operator=(const SaveFolderClaim&) = delete;

private:
    explicit SaveFolderClaim(std::string key) : key_(std::move(key)) {}
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // Never destroyed: a save thread leaves its claim as it ends, which may be while the
    // process ends.
    static std::set<std::string>& folders() {
        static auto* f = new std::set<std::string>();
        return *f;
    }
    std::string key_;
};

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

std::string error_text(const std::error_code& ec) { return system_error_text(ec); }

struct SaveFailure {
    std::string text;
};

// The folder's current project.toml, when it reads: the annotation sets it names, as stored,
// and the marks of its text. It is read as a load reads it: a pipe or a huge file there must
// not hold up the save.
struct CurrentProject {
    std::vector<project_file::SerializableAnnotation> annotations;
    std::optional<platform::FileMarks> marks;
};

CurrentProject current_project(const fs::path& folder) {
    CurrentProject current;
    const auto text = project_internal::read_project_text(folder / "project.toml");
    if (text.index() != 0) return current;
    current.marks = platform::marks_of(std::get<0>(text));
    auto parsed = project_file::parse_project_file(std::get<0>(text));
    if (auto* project = std::get_if<project_file::SerializableProject>(&parsed))
        for (auto& a : project->annotations)
            if (a.path && project_internal::stays_inside_folder(*a.path)) current.annotations.push_back(std::move(a));
    return current;
}

// The name of the main file in `annotations` that a stored path names, when the path names one
// there in any spelling ("./annotations/a.shp", "annotations/./a.shp"): only such sets are ones
// the save wrote.
std::optional<fs::path> written_set_name(const fs::path& stored) {
    const fs::path normal = stored.lexically_normal();
    auto it = normal.begin();
    if (it == normal.end() || *it != "annotations") return std::nullopt;
    if (++it == normal.end()) return std::nullopt;
    const fs::path name = *it;
    if (++it != normal.end() || name.extension() != ".shp" || name.stem().empty()) return std::nullopt;
    return name;
}

// Whether both paths, in one folder, may reach one entry of it now: they do, or it cannot be
// told that they do not.
bool may_be_same_entry(const fs::path& a, const fs::path& b, const fs::path& scratch) {
    const platform::Reached first = platform::entry_reached(a, scratch), second = platform::entry_reached(b, scratch);
    if (first.entry) return second.may_be(*first.entry);
    if (second.entry) return first.may_be(*second.entry);
    return first.undecided && second.undecided;
}

// Makes `folder` with every missing folder above it, one mkdir(2) each, and adds those it made
// to `made`: a folder that another made meanwhile is not this save's.
void make_folder(const fs::path& folder, std::vector<fs::path>* made = nullptr) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
        missing.push_back(p);
        if (p.parent_path() == p) break;
    }
    int error = 0;
    for (auto it = missing.rbegin(); it != missing.rend() && error == 0; ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) {
            if (made) made->push_back(*it);
        } else if (errno != EEXIST) {
            error = errno;
        }
    }
    if (error == 0 && !fs::is_directory(folder, ec)) error = ec ? ec.value() : ENOTDIR;
    if (error != 0)
        throw SaveFailure{
            fmt::format("Could not create the folder {}: {}", quoted_path(folder), system_error_text(error))};
}

// The folders a save made in the project folder, or the project folder itself. A save that
// fails removes them again, the last made first, each only while it is empty: the folder is
// left as the save found it, and what anyone else put there stays.
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
    }
    void make(const fs::path& folder) { make_folder(folder, &made_); }
    // The save went through: its folders stay.
    void keep() { made_.clear(); }

private:
    std::vector<fs::path> made_;
};

// "dem.tif", "dem_2.tif", "dem_3.tif", ...
std::string numbered_name(const fs::path& name, int n) {
    if (n < 2) return name.string();
    return fmt::format("{}_{}{}", name.stem().string(), n, name.extension().string());
}

void add_percent(std::atomic<std::uint8_t>& progress, int step) {
    progress.fetch_add(static_cast<std::uint8_t>(step));
}

void write_text_file(const fs::path& path, const std::string& text) {
    if (const std::error_code ec = platform::file_operations()->write(path, text))
        throw SaveFailure{fmt::format("Could not write {}: {}", quoted_path(path), error_text(ec))};
}

// Files beside a grid file that belong to it, by what their names add to the grid file's: the
// overview pyramids that `gdaladdo -ro` writes (where the grid's source looks for them) and
// GDAL's metadata. A copy of the grid without them would load without its pyramids.
constexpr std::string_view kGridSidecars[] = {".ovr", ".aux.xml"};

fs::path sidecar(const fs::path& grid_file, std::string_view suffix) {
    fs::path path = grid_file;
    path += std::string(suffix);
    return path;
}

// The grid copies: a grid takes its file's name in `grids` unless another file is there
// (or was planned in this save) under that name or a name of its sidecars; then it is
// numbered. A file with the same bytes is taken as the grid's copy, so a project saved back
// into its own folder copies nothing. The grid's sidecars go with it under its copy's name.
struct GridPlan {
    std::map<std::string, fs::path> planned; // name in grids -> file that provides it
    std::vector<std::string> copied;          // names staged for copying, each sidecar before its grid
    std::vector<std::string> replaced;        // sidecars there now that a staged one replaces
};

// Whether an entry is at `path`; a failure to look counts as one, so nothing is put over it.
bool entry_there(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Copies the bytes of the regular file `from` into a new file `to`; the reason when that
// fails. Not std::filesystem::copy_file: a disk that fills up midway through its sendfile
// comes back from it as "Input/output error".
std::optional<std::string> copy_file_bytes(const fs::path& from, const fs::path& to) {
    RegularFile in = RegularFile::open(from);
    if (!in) return in.problem();
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return system_error_text(errno);
    int error = 0;
    bool in_kernel = true; // copy_file_range, or read and write where a file system has none
    std::vector<char> buffer;
    while (error == 0) {
        ssize_t n = 0;
        if (in_kernel) {
            n = ::copy_file_range(in.fd(), nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
            n = ::read(in.fd(), buffer.data(), buffer.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t written = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (written < 0 && errno == EINTR) continue;
                if (written < 0) {
                    error = errno;
                    break;
                }
                done += written;
            }
        }
        if (n < 0 && errno != EINTR) error = errno;
        if (n == 0) break;
    }
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) return system_error_text(error);
    return std::nullopt;
}

void stage_copy(const fs::path& from, const fs::path& staged, const GridMetadata& grid, std::string_view what) {
    if (auto error = copy_file_bytes(from, staged))
        throw SaveFailure{fmt::format("Could not copy the {} {} of the grid {} into the project: {}", what,
                                      quoted_path(from), to_valid_utf8(grid.name), *error)};
}

// The sidecars the grid file has, as suffixes.
std::vector<std::string_view> sidecars_of(const GridMetadata& grid) {
    std::vector<std::string_view> found;
    for (std::string_view suffix : kGridSidecars) {
        const fs::path path = sidecar(grid.path, suffix);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (status.type() == fs::file_type::not_found) continue;
        if (status.type() == fs::file_type::none)
            throw SaveFailure{fmt::format("Could not look at the file {} of the grid {}: {}", quoted_path(path),
                                          to_valid_utf8(grid.name), error_text(ec))};
        if (fs::is_regular_file(status)) found.push_back(suffix);
    }
    return found;
}

// The grid's sidecars for a copy of it that is already in `grids` under `name`: those
// missing there are added, those there with other bytes replaced.
void complete_sidecars(GridPlan& plan, const fs::path& grids_folder, const fs::path& staged_grids,
                       const GridMetadata& grid, const std::string& name) {
    for (std::string_view suffix : sidecars_of(grid)) {
        const std::string target = name + std::string(suffix);
        const fs::path existing = grids_folder / target;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(existing, ec);
        if (status.type() != fs::file_type::not_found) {
            // Something that is no file of ours stays as it is.
            if (!fs::is_regular_file(status) ||
                project_internal::same_file_content(existing, sidecar(grid.path, suffix)))
                continue;
            plan.replaced.push_back(target);
        }
        stage_copy(sidecar(grid.path, suffix), staged_grids / target, grid, "file");
        plan.copied.push_back(target);
    }
}

std::string place_grid(GridPlan& plan, const fs::path& grids_folder, const fs::path& staged_grids,
                       const GridMetadata& grid) {
    const fs::path& grid_file = grid.path;
    if (!grid_file.has_filename())
        throw SaveFailure{fmt::format("The file path {} of the grid {} has no file name", quoted_path(grid_file),
                                      to_valid_utf8(grid.name))};
    // The file name as stored must read back as one name: no separators of any platform,
    // nothing that is not UTF-8.
    const fs::path name = safe_file_name(grid_file.filename().string());
    for (int n = 1;; ++n) {
        const std::string candidate = numbered_name(name, n);
        if (auto it = plan.planned.find(candidate); it != plan.planned.end()) {
            if (project_internal::same_file_content(it->second, grid_file)) return candidate;
            continue;
        }
        // A copy staged under a name that differs in case answers to this one where the folder
        // ignores case.
        if (entry_there(staged_grids / candidate)) continue;
        const fs::path existing = grids_folder / candidate;
        if (entry_there(existing)) {
            if (project_internal::same_file_content(existing, grid_file)) {
                plan.planned.emplace(candidate, existing);
                complete_sidecars(plan, grids_folder, staged_grids, grid, candidate);
                return candidate;
            }
            continue;
        }
        // Sidecars left there without their grid would pass for this grid's.
        if (std::any_of(std::begin(kGridSidecars), std::end(kGridSidecars),
                        [&](std::string_view suffix) { return entry_there(sidecar(existing, suffix)); }))
            continue;
        for (std::string_view suffix : sidecars_of(grid)) {
            const std::string target = candidate + std::string(suffix);
            stage_copy(sidecar(grid_file, suffix), staged_grids / target, grid, "file");
            plan.copied.push_back(target);
        }
        stage_copy(grid_file, staged_grids / candidate, grid, "grid file");
        plan.planned.emplace(candidate, staged_grids / candidate);
        plan.copied.push_back(candidate);
        return candidate;
    }
}

// One annotation layer's set, written in the save's staging folder.
struct LayerSet {
    std::string layer_name;
    std::unique_ptr<SetClaim> claim;
    std::shared_ptr<SetReplacement> set;
};

void run_export(ProjectExportJob& job) {
    QLOG_INFO(kProjectLogTarget, "Saving project to {}", quoted_path(job.folder));
    // A folder reached through a link is saved into where the link leads, resolved once: every
    // step below works in that one folder. The project keeps the path the user chose.
    const fs::path folder = platform::writers_folder(job.folder);
    const fs::path grids_folder = folder / "grids";
    const fs::path annotations_folder = folder / "annotations";
    // Declared before the locks and the staging folder: those go first when the save fails.
    MadeFolders made;
    made.make(grids_folder);
    made.make(annotations_folder);
    // The project folder's lock, then those of `annotations` (where exports take it too) and
    // `grids`: the save changes files in all three.
    auto held = project_internal::hold_project_folder(folder, platform::LockMode::Exclusive, platform::kWriterLockWait,
                                                      job.lock_wait.get());
    // Cancelled while it waited for another's hold on the folder (or just as it got it): nothing
    // is written.
    if (job.lock_wait->cancel.load()) {
        job.outcome->cancelled = true;
        throw SaveFailure{fmt::format("The save into the folder {} was cancelled", quoted_path(job.folder))};
    }
    if (auto* error = std::get_if<std::string>(&held)) throw SaveFailure{*error};
    auto& hold = std::get<project_internal::ProjectFolderHold>(held);
    // A save that held the lock before and failed removed the folders it had made.
    made.make(grids_folder);
    made.make(annotations_folder);
    for (std::string& note : hold.notes) job.outcome->notes.push_back(std::move(note));
    auto begun = platform::StagedWrite::begin(folder, "save");
    if (auto* error = std::get_if<std::string>(&begun)) throw SaveFailure{*error};
    std::unique_ptr<platform::StagedWrite> staging = std::move(std::get<0>(begun));
    const CurrentProject current = current_project(folder);
    const auto& previous = current.annotations;
    // Only the sets of the project this one was loaded from or last saved as are its own to
    // drop: a project.toml written since by another save names sets that stay.
    const bool own_previous = current.marks && job.seen_project && *current.marks == *job.seen_project;
    const fs::path staged_grids = staging->path() / "grids";
    make_folder(staged_grids);

    auto& progress = *job.progress;
    const int grid_step = 50 / static_cast<int>(std::max<std::size_t>(job.grids.size(), 1));
    const int layer_step = 50 / static_cast<int>(job.annotation_layers.size() + 1);

    GridPlan plan;
    for (const auto& [id, grid] : job.grids) {
        const std::string name = place_grid(plan, grids_folder, staged_grids, grid);
        for (auto& record : job.project.grids)
            if (record.id == id.value) record.path = fs::path("grids") / name;
        add_percent(progress, grid_step);
    }

    // Each layer's set is named after the layer, the same in every save; the files of the
    // set there now stay untouched until everything is written.
    std::set<std::string> taken;
    std::vector<LayerSet> sets;
    for (const auto& [id, layer] : job.annotation_layers) {
        const std::string layer_name = to_valid_utf8(layer.name);
        const fs::path shp = layer_shapefile(annotations_folder, layer.name, taken);
        taken.insert(shp.stem().string());
        auto claim = SetClaim::take(shp);
        if (!claim)
            throw SaveFailure{fmt::format("The annotation layer {} cannot be saved: another export is writing the "
                                          "shapefile {} right now",
                                          layer_name, quoted_path(shp))};
        auto set = std::make_shared<SetReplacement>(shp, staging->path());
        if (auto refused = set->check())
            throw SaveFailure{fmt::format("The annotation layer {} cannot be saved: {}", layer_name, *refused)};
        auto task = start_shapefile_export(layer, shp, job.projection, set);
        while (!task->is_finished()) {
            task->update();
            if (!task->is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (task->error())
            throw SaveFailure{fmt::format("Exporting the annotation layer {} failed: {}", layer_name, *task->error())};
        if (task->skipped_points() > 0)
            job.outcome->notes.push_back(fmt::format("{} {} of the annotation layer {} without finite coordinates skipped",
                                                     task->skipped_points(),
                                                     task->skipped_points() == 1 ? "point" : "points", layer_name));
        if (task->skipped_polygons() > 0)
            job.outcome->notes.push_back(fmt::format("{} {} of the annotation layer {} with fewer than three points skipped",
                                                     task->skipped_polygons(),
                                                     task->skipped_polygons() == 1 ? "polygon" : "polygons", layer_name));
        sets.push_back({layer_name, std::move(claim), std::move(set)});
        for (auto& record : job.project.annotations)
            if (record.id == id) record.path = fs::path("annotations") / shp.filename();
        add_percent(progress, layer_step);
    }

    // The reader takes no value that is not a finite number; name the field before the
    // read-back below would refuse the file.
    for (const auto& element : job.project.graph_elements)
        for (const auto& assignment : element.parameter_assignments)
            if (assignment.second && !std::isfinite(*assignment.second))
                throw SaveFailure{fmt::format("The project would not load again: the parameter {} of the {} node is "
                                              "not a finite number ({})",
                                              assignment.first, element.name, *assignment.second)};
    auto rendered = project_file::render_project_file(job.project);
    if (auto* refused = std::get_if<project_file::WriteError>(&rendered))
        throw SaveFailure{"The project file could not be written: " + refused->message};
    const fs::path staged_file = staging->path() / "project.toml";
    write_text_file(staged_file, std::get<std::string>(rendered));
    const platform::FileMarks written_marks = platform::marks_of(std::get<std::string>(rendered));
    // A project that does not load again is no save.
    const auto written = project_internal::read_project_text(staged_file);
    if (written.index() != 0) throw SaveFailure{"The project would not load again: Error reading file " + std::get<1>(written)};
    project_file::ReadLimits limits;
    limits.colormap_count = job.colormap_count;
    auto read_back = project_file::parse_project_file(std::get<0>(written), limits);
    if (const auto* error = std::get_if<project_file::ProjectFileError>(&read_back))
        throw SaveFailure{"The project would not load again: " + error->diagnostic()};
    if (std::get<project_file::SerializableProject>(read_back) != job.project)
        throw SaveFailure{"The project would not load again with the values it has"};

    // Everything is written: put it in place, project.toml last. Until it is replaced, a
    // failure removes the new grid copies and sets and puts every replaced file back.
    for (const std::string& name : plan.replaced) staging->move_aside(grids_folder / name);
    for (const std::string& name : plan.copied) staging->put(staged_grids / name, grids_folder / name);
    for (const LayerSet& layer_set : sets)
        if (auto error = layer_set.set->plan(*staging, false)) throw SaveFailure{*error};
    // The previous project's sets in `annotations` that the new one does not write go with the
    // change; sets it named elsewhere are the user's and stay.
    std::vector<const project_file::SerializableAnnotation*> kept_elsewhere;
    for (const auto& record : previous) {
        const auto name = written_set_name(*record.path);
        if (!name) {
            kept_elsewhere.push_back(&record);
            continue;
        }
        if (std::any_of(sets.begin(), sets.end(), [&](const LayerSet& s) {
                const fs::path other = s.set->shp().filename();
                return other == *name || (platform::may_be_one_name(other.string(), name->string()) &&
                                          may_be_same_entry(s.set->shp(), annotations_folder / *name, staging->path()));
            }))
            continue;
        if (!own_previous) {
            job.outcome->notes.push_back(fmt::format(
                "the set {} stays: the folder's project.toml, which names it, is not the one this project was loaded "
                "from or last saved as",
                quoted_path(fs::path("annotations") / *name)));
            continue;
        }
        auto files = set_files(annotations_folder / *name, staging->path());
        if (auto* error = std::get_if<std::string>(&files)) throw SaveFailure{*error};
        for (const fs::path& file : std::get<std::vector<fs::path>>(files)) staging->drop(file);
    }
    staging->commit_with(staged_file, folder / "project.toml");
    if (auto error = staging->swap()) throw SaveFailure{*error};
    for (std::string& problem : staging->finish()) job.outcome->notes.push_back(std::move(problem));

    for (const auto* record : kept_elsewhere) {
        const auto identity = platform::file_identity(folder / *record->path);
        // A folder that ignores case may give each spelling of one file an inode number of its
        // own: the path spelled as the folders store it tells.
        const fs::path spelled = platform::stored_spelling(folder, *record->path).lexically_normal();
        if (std::any_of(sets.begin(), sets.end(), [&](const LayerSet& s) {
                return (identity && platform::file_identity(s.set->shp()) == identity) ||
                       platform::stored_spelling(folder, fs::path("annotations") / s.set->shp().filename())
                               .lexically_normal() == spelled;
            }))
            continue;
        const auto saved = std::find_if(job.project.annotations.begin(), job.project.annotations.end(),
                                        [&](const auto& a) { return a.name == record->name && a.path; });
        if (saved != job.project.annotations.end())
            job.outcome->notes.push_back(fmt::format("the annotation layer {} was saved to {}; the set {} it was stored "
                                                     "in before stays as it was",
                                                     to_valid_utf8(record->name), quoted_path(*saved->path),
                                                     quoted_path(*record->path)));
        else
            job.outcome->notes.push_back(fmt::format("the project no longer names the set {}, which stays as it was",
                                                     quoted_path(*record->path)));
    }
    // The next save into the folder may start once this one shows done.
    made.keep();
    staging.reset();
    hold.locks.clear();
    job.claim.reset();
    job.outcome->written = written_marks;
    progress.store(100);
}

} // namespace

namespace project_internal {

std::variant<ProjectFolderHold, std::string> hold_project_folder(const fs::path& folder, platform::LockMode mode,
                                                                 std::chrono::milliseconds wait,
                                                                 platform::LockWaitWatch* watch) {
    using Result = std::variant<ProjectFolderHold, std::string>;
    const fs::path annotations = folder / "annotations", grids = folder / "grids";
    const auto is_folder = [](const fs::path& path) {
        std::error_code ec;
        return fs::is_directory(path, ec);
    };
    // The folder first, then the ones inside it, as every save, export and repair takes them.
    using Taken = std::variant<ProjectFolderHold, platform::LockRefusal>;
    const auto take = [&](platform::LockMode m, bool with_grids) -> Taken {
        ProjectFolderHold hold;
        for (const fs::path& f : {folder, annotations, grids}) {
            if (f != folder && (!is_folder(f) || (f == grids && !with_grids))) continue;
            auto taken = platform::FolderLock::attempt(f, wait, m, watch);
            if (auto* refused = std::get_if<platform::LockRefusal>(&taken)) return std::move(*refused);
            if (auto& lock = std::get<0>(taken))
                hold.locks.push_back(std::move(lock));
            else
                hold.without_lock = true;
        }
        return hold;
    };
    const bool exclusive = mode == platform::LockMode::Exclusive;
    Taken held = take(mode, exclusive);
    if (auto* refused = std::get_if<platform::LockRefusal>(&held)) return refused->text;
    // A repair is due only where a writer was cut off: readers look first, beside each other.
    if (!exclusive && !platform::has_staging_folders(folder) &&
        !(is_folder(annotations) && platform::has_staging_folders(annotations)))
        return std::move(std::get<0>(held));
    // A folder that cannot be written now is read as it lies where that is a whole project: the
    // previous one or the new one, never a mix.
    const auto as_it_lies = [&](std::optional<ProjectFolderHold> kept, const std::string& why) -> Result {
        if (!kept) {
            Taken reading = take(platform::LockMode::Shared, false);
            if (auto* refused = std::get_if<platform::LockRefusal>(&reading)) return refused->text;
            kept = std::move(std::get<0>(reading));
        }
        std::optional<std::string> refused = platform::unrepaired_changes(folder, why);
        if (is_folder(annotations))
            if (auto sets = platform::unrepaired_changes(annotations, why))
                refused = refused ? *refused + " " + *sets : *sets;
        if (refused) return *refused;
        return std::move(*kept);
    };
    if (!exclusive) {
        std::get<0>(held).locks.clear();
        held = take(platform::LockMode::Exclusive, true);
        if (auto* refused = std::get_if<platform::LockRefusal>(&held)) {
            if (refused->unwritable) return as_it_lies(std::nullopt, refused->text);
            return fmt::format("The folder {} holds what a save or export that was cut off left, and it cannot be "
                               "repaired now: {}",
                               quoted_path(folder), refused->text);
        }
    }
    ProjectFolderHold& hold = std::get<0>(held);
    std::vector<fs::path> inside;
    for (const fs::path& f : {annotations, grids})
        if (is_folder(f)) inside.push_back(f);
    platform::RepairOutcome root = platform::repair_staged_writes(folder, inside);
    platform::RepairOutcome sets =
        is_folder(annotations) ? platform::repair_staged_writes(annotations) : platform::RepairOutcome{};
    for (auto* outcome : {&root, &sets})
        for (std::string& note : outcome->notes) hold.notes.push_back(std::move(note));
    if (root.stopped || sets.stopped) {
        const std::string stopped = root.stopped && sets.stopped ? *root.stopped + " " + *sets.stopped
                                    : root.stopped               ? *root.stopped
                                                                 : *sets.stopped;
        // Stopped only for want of the right to write: what lies there may still be whole.
        if (!exclusive && (!root.stopped || root.unwritable) && (!sets.stopped || sets.unwritable)) {
            Result lies = as_it_lies(std::move(hold), stopped);
            if (lies.index() == 0) return lies;
            return stopped;
        }
        return stopped;
    }
    return std::move(hold);
}

} // namespace project_internal

std::optional<std::string> export_project(ProjectExportJob job) {
    try {
        run_export(job);
        return std::nullopt;
    } catch (const SaveFailure& failure) {
        if (job.outcome->cancelled)
            QLOG_INFO(kProjectLogTarget, "Saving the project to {} was cancelled while it waited for the folder",
                      quoted_path(job.folder));
        else
            QLOG_ERROR(kProjectLogTarget, "Saving the project to {} failed: {}", quoted_path(job.folder), failure.text);
        return failure.text;
    } catch (const std::filesystem::filesystem_error& e) {
        QLOG_ERROR(kProjectLogTarget, "Saving the project to {} failed: {}", quoted_path(job.folder), e.what());
        return std::string(e.what());
    }
}

std::string ProjectSaveTask::finish(AppState& state) {
    // The user ended it: the project stays as it is, unsaved.
    if (outcome_->failed.load() && outcome_->cancelled) return title() + " cancelled";
    if (outcome_->failed.load()) {
        platform::message_boxes()->show(platform::MessageLevel::Error, "Failed to save project",
                                        "There was a problem saving the project: " + outcome_->error);
        return title() + " failed";
    }
    // The folder holds the project now; a project opened meanwhile keeps its own.
    if (!folder_.empty() && state.project_generation == generation_) {
        *state.project_folder->lock() = folder_;
        state.project_name = project_name_of(folder_);
    }
    if (content_ && state.project_generation == generation_) state.saved_content = content_;
    if (outcome_->written && !folder_.empty() && state.project_generation == generation_)
        state.project_file_seen = std::make_shared<const ProjectFileSeen>(ProjectFileSeen{folder_, *outcome_->written});
    std::string text = title() + " completed";
    if (!outcome_->notes.empty()) {
        std::string notes;
        for (const std::string& note : outcome_->notes) notes += (notes.empty() ? "" : ", ") + note;
        text += ": " + notes;
        platform::message_boxes()->show(platform::MessageLevel::Warning, "Project saved with changes", text);
    }
    return text;
}

project_file::SerializableProject project_records(const AppState& state, std::optional<std::size_t> colormap_count) {
    project_file::SerializableProject project;
    project.projection_code = state.projection.projection_code;
    // A value that is not a finite number cannot be read back: such a view is saved at the
    // origin with zoom 0, such a layer setting as its default.
    project.current_map_position = {state.view.center_x(), state.view.center_y(), state.view.zoom_exponent()};
    if (!std::all_of(project.current_map_position.begin(), project.current_map_position.end(),
                     [](double v) { return std::isfinite(v); }))
        project.current_map_position = {0.0, 0.0, 0.0};
    project.coord_display_mode = state.coord_display_mode;
    for (const auto& [layer_id, layer] : state.annotation_layers) {
        auto record = project_file::SerializableAnnotation::from_layer(layer_id, layer);
        const AnnotationLayer defaults;
        if (!std::isfinite(record.display_size)) record.display_size = defaults.display_size;
        if (!std::isfinite(record.display_opacity)) record.display_opacity = defaults.display_opacity;
        project.annotations.push_back(std::move(record));
    }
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
    for (auto& map : project.maps)
        for (auto& layer : map.layers) {
            if (!std::isfinite(layer.opacity)) layer.opacity = RenderLayer{}.opacity;
            // The stored row is the index's, whatever row a layer carries.
            if (layer.colormap && colormap_count)
                layer.colormap->colormap.texture_row =
                    ColormapId::at(layer.colormap->colormap.index, *colormap_count).texture_row;
        }
    return project;
}

// The same folder, by identity where both exist, else by spelling.
static bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    return !ec ? false : a.lexically_normal() == b.lexically_normal();
}

ProjectExportJob project_export_job(const AppState& state, const fs::path& folder) {
    ProjectExportJob job;
    job.folder = folder;
    if (state.colormaps) job.colormap_count = state.colormaps->set.names.size();
    job.progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    job.grids = state.grids;
    job.annotation_layers = state.annotation_layers;
    job.project = project_records(state, job.colormap_count);
    job.projection = state.projection;
    if (state.project_file_seen && same_folder(state.project_file_seen->folder, folder))
        job.seen_project = state.project_file_seen->marks;
    return job;
}

namespace {

// The local time at which the file was last modified, as "2026-12-13 at 22:10:05".
std::optional<std::string> modified_at(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    struct tm local {};
    const time_t seconds = st.st_mtim.tv_sec;
    if (!::localtime_r(&seconds, &local)) return std::nullopt;
    char date[32];
    char time[32];
    if (std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0 ||
        std::strftime(time, sizeof time, "%H:%M:%S", &local) == 0)
        return std::nullopt;
    return fmt::format("{} at {}", date, time);
}

void start_save(const fs::path& folder, AppState& state, std::optional<platform::FileMarks> taken_as_own,
                const SaveBegun& begun) {
    auto claim = SaveFolderClaim::take(folder);
    if (!claim) {
        platform::message_boxes()->show(platform::MessageLevel::Error, "Failed to save project",
                                        "A save into the folder " + quoted_path(folder) + " is still running");
        begun(std::nullopt);
        return;
    }

    ProjectExportJob job = project_export_job(state, folder);
    if (taken_as_own) job.seen_project = taken_as_own;
    job.claim = std::move(claim);
    const std::uint64_t id = next_task_id();
    auto content = std::make_shared<const ProjectContent>(project_content(job.project, job.annotation_layers));

    auto progress = job.progress;
    auto outcome = job.outcome;
    auto lock_wait = job.lock_wait;
    // The save leaves the folder locks of this process as it ends: the process waits for it, and
    // ends a wait for another program's hold on the folder at once.
    start_owned_thread([job = std::make_shared<ProjectExportJob>(std::move(job)), outcome] {
        try {
            if (auto error = export_project(std::move(*job))) {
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
    }, [lock_wait] { lock_wait->cancel.store(true); });

    add_task(*state.tasks, std::make_unique<ProjectSaveTask>(id, std::move(progress), std::move(outcome), folder,
                                                             state.project_generation, std::move(content),
                                                             std::move(lock_wait)));
    begun(id);
}

// The folder's project.toml was read by this program (loaded or saved) and has changed since:
// a save would replace another program's work, so it asks first.
void ask_if_changed(const fs::path& folder, AppState& state, const SaveBegun& begun) {
    const fs::path file = folder / "project.toml";
    if (!state.project_file_seen || !same_folder(state.project_file_seen->folder, folder))
        return start_save(folder, state, std::nullopt, begun);
    const auto text = project_internal::read_project_text(file);
    if (text.index() != 0) return start_save(folder, state, std::nullopt, begun);
    const platform::FileMarks marks = platform::marks_of(std::get<0>(text));
    if (marks == state.project_file_seen->marks) return start_save(folder, state, std::nullopt, begun);
    const std::optional<std::string> when = modified_at(file);
    QLOG_INFO(kProjectLogTarget, "The project.toml of the folder {} changed since it was loaded or last saved here",
              quoted_path(folder));
    platform::ask_yes_no_then(
        platform::MessageLevel::Warning, "Replace changed project",
        "The project in the folder " + quoted_path(folder) + " was changed by another program" +
            (when ? " on " + *when : std::string()) +
            ", after this one was loaded from it or last saved there. Do you really want to replace it?",
        [folder, &state, marks, begun](bool yes) {
            if (yes)
                start_save(folder, state, marks, begun);
            else
                begun(std::nullopt);
        });
}

} // namespace

std::optional<std::uint64_t> save_project(std::optional<fs::path> folder, AppState& state, SaveBegun begun) {
    // What the caller gets back at once; `begun` hears of a save that goes on after an answer
    // given in the window too.
    auto at_once = std::make_shared<std::optional<std::uint64_t>>();
    auto returned = std::make_shared<bool>(false);
    const SaveBegun settle = [at_once, returned, begun = std::move(begun)](std::optional<std::uint64_t> id) {
        if (!*returned) *at_once = id;
        if (begun) begun(id);
    };
    if (!folder) folder = platform::file_dialogs()->pick_folder("Pick a folder to save the project into");
    if (!folder) {
        settle(std::nullopt);
    } else {
        std::error_code ec;
        const bool has_project = fs::exists(fs::symlink_status(*folder / "project.toml", ec)) && !ec;
        if (!has_project) {
            start_save(*folder, state, std::nullopt, settle);
        } else {
            platform::ask_yes_no_then(platform::MessageLevel::Info, "Replace folder",
                                      "Do you really want to overwrite the contents of the folder " +
                                          quoted_path(*folder) + "?",
                                      [folder = *folder, &state, settle](bool yes) {
                                          if (yes)
                                              ask_if_changed(folder, state, settle);
                                          else
                                              settle(std::nullopt);
                                      });
        }
    }
    *returned = true;
    return *at_once;
}

} // namespace quorlith
