/*
 * Writes an annotation layer as a shapefile set in longitude and latitude degrees.
 * start_shapefile_export copies the layer into a ShapefileExportInput, turning bounding boxes into
 * polygons, takes a claim on the target set and runs export_shapefile_worker on a thread. The
 * task's update waits for an atomic ended flag, then copies the error and the skip counts; finish
 * shows a cancellation, an error box, or a warning listing what was left out. Unless the caller
 * passes a SetReplacement to stage into, the worker locks the folder, repairs writes that were cut
 * off, begins its own staged write, writes .shp, .prj and .cpg under temporary names, then plans
 * and swaps the set in. Helpers pick file names that cannot collide and tell whether an export
 * would overwrite files.
 */
#include "controllers/shapefile_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "controllers/progress_reporting_iterator.h"
#include "controllers/shapefile_files.h"
#include "platform/dialogs.h"
#include "platform/file_operations.h"
#include "platform/folder_entries.h"
#include "platform/folder_lock.h"
#include "error_reporting/error_reporting.h"
#include "util/error_text.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/utf8.h"

namespace quorlith {
namespace {

constexpr const char* kTarget = "quorlith::controllers::shapefile_export";

bool finite(Point2 p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

class Degrees {
public:
    explicit Degrees(const ProjectProjection& projection) : projection_(projection) {}
    // Longitude and latitude of a project map coordinate; none (and counted) when the
    // projection gives no finite value.
    std::optional<Point2> operator()(MapPoint p) {
        // NaN by default, so a missing projection counts as a skipped point.
        Point2 out{NAN, NAN};
        if (projection_.projection)
            out = projection_.projection->to_lon_lat_degrees(projection_.to_projected(Point2{p.x, p.y}));
        if (finite(out)) return out;
        ++skipped;
        return std::nullopt;
    }
    std::size_t skipped = 0;

private:
    const ProjectProjection& projection_;
};

// Closed and clockwise, as the format wants an outer ring.
void close_and_orient(std::vector<double>& x, std::vector<double>& y) {
    if (x.empty()) return;
    // Closes the ring by repeating the first vertex when the last one differs.
    if (!(x.front() == x.back()) || !(y.front() == y.back())) {
        x.push_back(x.front());
        y.push_back(y.front());
    }
    double sum = 0.0;
    // Sum of (x[k+1]-x[k])*(y[k+1]+y[k]), positive for a clockwise ring. For the square
    // (0,0),(0,1),(1,1),(1,0),(0,0) only the second term is non-zero, (1-0)*(1+1)=2, so the ring
    // is kept as it is.
    for (std::size_t k = 0; k + 1 < x.size(); ++k) sum += (x[k + 1] - x[k]) * (y[k + 1] + y[k]);
    // A negative sum means counter-clockwise; both coordinate lists are reversed together.
    if (sum * 0.5 < 0.0) {
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
    }
}

// A small part of the set (".prj", ".cpg") under its temporary name.
std::optional<std::string> write_part(const std::filesystem::path& path, std::string_view bytes) {
    if (const std::error_code ec = platform::file_operations()->write(path, bytes))
        return fmt::format("Could not write {}: {}", path.string(), system_error_text(ec));
    return std::nullopt;
}

bool is_reserved(unsigned char c) {
    // Control bytes, DEL, path separators and the characters Windows forbids in file names.
    return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '<' || c == '>' || c == ':' || c == '"' ||
           c == '|' || c == '?' || c == '*';
}

} // namespace

std::optional<std::filesystem::path> projection_file_path(const std::filesystem::path& shp) {
    // "roads.shp" alone has no parent path, so no .prj path is formed for it; "/d/roads.shp" gives
    // "/d/roads.prj".
    if (!shp.has_filename() || !shp.has_parent_path()) return std::nullopt;
    return shp.parent_path() / (shp.stem().string() + ".prj");
}

std::filesystem::path with_shp_extension(std::filesystem::path path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // Only a lower-case ".shp" after a non-empty stem is kept: "roads.SHP", "roads.txt" and
    // "roads" all become "roads.shp".
    if (dot != std::string::npos && dot > 0 && name.substr(dot) == ".shp") return path;
    path.replace_extension("shp");
    return path;
}

// The parts whose files an export that replaces a set is asked about.
constexpr std::string_view kOverwrittenParts[] = {".shp", ".shx", ".dbf", ".prj"};

bool shapefile_set_exists(const std::filesystem::path& shp) {
    // The files the export would replace, whatever the case of their names.
    auto files = set_files(shp);
    // Index 0 holds the set's files as found. Anything else means they could not be listed.
    if (files.index() != 0) {
        // Which files are the set's cannot be told (or the folder not read): one that answers to
        // a name of the set may be overwritten, so it counts; only a name nothing answers to is free.
        return std::any_of(std::begin(kOverwrittenParts), std::end(kOverwrittenParts), [&](std::string_view part) {
            std::filesystem::path name = shp;
            name.replace_extension(std::string(part));
            struct stat st {};
            // A name that exists, even as a dangling link, counts, and so does any lookup error
            // other than "not there".
            return ::lstat(name.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
        });
    }
    // The stem an entry is stored with may be longer or shorter than the one asked for ("ß" of "SS").
    return std::any_of(std::get<0>(files).begin(), std::get<0>(files).end(), [&](const std::filesystem::path& file) {
        const std::string name = file.filename().string();
        return std::any_of(std::begin(kOverwrittenParts), std::end(kOverwrittenParts), [&](std::string_view part) {
            // The name must be longer than the suffix, so a bare ".shp" entry does not count.
            return name.size() > part.size() &&
                   platform::same_ignoring_ascii_case(std::string_view(name).substr(name.size() - part.size()), part);
        });
    });
}

std::string safe_file_name(std::string_view name) {
    std::string clean;
    // Invalid UTF-8 becomes "_", then each reserved byte becomes '_'. Example: "a/b. " becomes
    // "a_b. ", then "a_b" once trailing spaces and dots are stripped.
    for (const char c : to_valid_utf8(name, "_")) clean += is_reserved(static_cast<unsigned char>(c)) ? '_' : c;
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
    // A leading dot would make a hidden file.
    if (!clean.empty() && clean.front() == '.') clean.front() = '_';
    if (clean.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut; // whole code points
        clean.resize(cut);
    }
    if (clean.empty()) clean = "layer";
    return clean;
}

std::filesystem::path layer_shapefile(const std::filesystem::path& folder, std::string_view layer_name,
                                      const std::set<std::string>& taken) {
    const std::string clean = safe_file_name(layer_name);
    // Two names one folder may take for one would write one set: numbered as if they were.
    for (int n = 1;; ++n) {
        const std::string stem = n == 1 ? clean : fmt::format("{} ({})", clean, n);
        if (std::none_of(taken.begin(), taken.end(),
                         [&](const std::string& t) { return platform::may_be_one_name(t, stem); }))
            return folder / (stem + ".shp");
    }
}

std::optional<std::string> export_shapefile_worker(const ShapefileExportInput& input) {
    const AnnotationType kind = input.geometry.type();
    // start_shapefile_export converts bounding boxes before this runs, so reaching this line is
    // fatal.
    if (kind == AnnotationType::BoundingBoxes) fatal("not implemented: Convert bounding boxes to polygons before exporting");
    std::vector<ShapefileWriter::Field> fields;
    if (kind == AnnotationType::Areas) fields.push_back({"radius", FTDouble, kRadiusWidth, kRadiusDecimals});
    fields.push_back({"ID", FTInteger, 10, 0});
    // Areas put "radius" first, which moves the ID to field 1.
    const int id_field = kind == AnnotationType::Areas ? 1 : 0;

    std::unique_ptr<platform::FolderLock> lock;
    std::unique_ptr<platform::StagedWrite> staging;
    std::optional<SetReplacement> own;
    // A caller's replacement is used as given; otherwise this export stages its own set.
    const SetReplacement* set = input.stage_into.get();
    if (!set) {
        const std::filesystem::path folder = platform::writers_folder(
            input.path.has_parent_path() ? input.path.parent_path() : std::filesystem::path("."));
        auto locked = platform::FolderLock::take(folder, platform::kWriterLockWait, platform::LockMode::Exclusive,
                                                 input.lock_wait.get());
        if (auto* error = std::get_if<std::string>(&locked))
            return input.lock_wait && input.lock_wait->cancel.load() ? std::string(kExportCancelled) : *error;
        lock = std::move(std::get<0>(locked));
        // What an export or a save into this folder left when it was cut off goes first (under
        // the locks of the folders inside it that a save's plan changes).
        platform::RepairOutcome repaired = platform::repair_staged_writes(folder);
        for (const std::string& note : repaired.notes) QLOG_WARN(kTarget, "Exporting {}: {}", input.path.string(), note);
        // Passed back so the task can list the repair notes among the changes.
        if (input.repair_notes) *input.repair_notes = std::move(repaired.notes);
        // A repair that stopped returns its reason, and nothing is written.
        if (repaired.stopped) return repaired.stopped;
        auto begun = platform::StagedWrite::begin(folder, "export");
        if (auto* error = std::get_if<std::string>(&begun)) return *error;
        staging = std::move(std::get<0>(begun));
        // The target is the output file name in the locked folder, staged under the staging path.
        own.emplace(folder / input.path.filename(), staging->path());
        set = &*own;
    }
    if (auto refused = set->check()) return refused;
    auto created = ShapefileWriter::create(set->temporary("shp"),
                                           kind == AnnotationType::Polygons ? SHPT_POLYGON : SHPT_POINT, fields);
    if (auto* error = std::get_if<std::string>(&created)) return *error;
    ShapefileWriter& writer = std::get<ShapefileWriter>(created);
    Degrees degrees(input.projection);
    // row counts records actually written and can lag behind the item index when items are
    // skipped.
    int row = 0;

    auto write_point = [&](Point2 lon_lat) -> std::optional<std::string> {
        ShpObjectPtr o(SHPCreateSimpleObject(SHPT_POINT, 1, &lon_lat.x, &lon_lat.y, nullptr));
        return writer.write_shape(o.get());
    };
    std::optional<std::string> failure;
    std::size_t i = 0;
    auto each = [&](auto& list, auto&& write) {
        auto it = ProgressReportingIterator(std::span(list), input.progress);
        // i advances for skipped items too, so each ID is the item's index in the layer. Points 0,
        // 1, 2 with 1 unprojectable give rows 0 and 1 with IDs 0 and 2.
        for (auto* item = it.next(); item; item = it.next(), ++i)
            if ((failure = write(*item))) break;
    };
    std::visit(
        [&](auto& list) {
            using List = std::decay_t<decltype(list)>;
            const List& copy = list;
            if constexpr (std::is_same_v<List, AnnotationData::Points>) {
                each(copy, [&](const MapPoint& p) -> std::optional<std::string> {
                    const auto d = degrees(p);
                    if (!d) return std::nullopt;
                    if (auto e = write_point(*d)) return e;
                    // row advances only after the shape and its ID are written, so the record
                    // numbers match the shapes.
                    return writer.write_integer(row++, id_field, static_cast<int>(i));
                });
            } else if constexpr (std::is_same_v<List, AnnotationData::Areas>) {
                each(copy, [&](const AreaAnnotation& a) -> std::optional<std::string> {
                    const auto d = degrees(MapPoint{a.x, a.y});
                    if (!d) return std::nullopt;
                    if (auto e = write_point(*d)) return e;
                    // The radius goes into field 0 of the same row before the ID moves row on.
                    if (auto e = writer.write_double(row, 0, a.radius)) return e;
                    return writer.write_integer(row++, id_field, static_cast<int>(i));
                });
            } else if constexpr (std::is_same_v<List, AnnotationData::Polygons>) {
                each(copy, [&](const PolygonAnnotation& polygon) -> std::optional<std::string> {
                    std::vector<double> x, y;
                    for (const MapPoint& v : polygon.vertices) {
                        // Vertices without finite degrees are dropped one by one; the rest of the
                        // polygon is kept.
                        if (const auto d = degrees(v)) {
                            x.push_back(d->x);
                            y.push_back(d->y);
                        }
                    }
                    // No ring can be made of it; a null shape would lose it without a word.
                    if (x.size() < 3) {
                        ++*input.skipped_polygons;
                        return std::nullopt;
                    }
                    close_and_orient(x, y);
                    ShpObjectPtr o(SHPCreateSimpleObject(SHPT_POLYGON, static_cast<int>(x.size()), x.data(),
                                                         y.data(), nullptr));
                    if (auto e = writer.write_shape(o.get())) return e;
                    return writer.write_integer(row++, id_field, static_cast<int>(i));
                });
            }
        },
        input.geometry.geometry);
    if (degrees.skipped > 0)
        QLOG_WARN(kTarget, "Skipped {} points of {} that have no finite coordinates in degrees", degrees.skipped,
                  input.path.string());
    *input.skipped_points = degrees.skipped;
    // Closed before any failure is returned, so the writer is shut in every case.
    const auto closed = writer.close();
    if (failure) return failure;
    if (closed) return closed;
    // The .prj is written only when the set has one; the .cpg is always written.
    if (set->has_projection_file())
        if (auto e = write_part(set->temporary("prj"), kWgs84Prj)) return e;
    if (auto e = write_part(set->temporary("cpg"), kSetCodePage)) return e;
    // A caller's staged set is planned and swapped in by that caller.
    if (input.stage_into) return std::nullopt;
    // Plan, swap, then finish. The problems that finish reports are only logged, since the set is
    // already in place.
    if (auto e = set->plan(*staging, true)) return e;
    if (auto e = staging->swap()) return e;
    for (const std::string& problem : staging->finish()) QLOG_WARN(kTarget, "Exporting {}: {}", input.path.string(), problem);
    return std::nullopt;
}

ShapefileExportTask::~ShapefileExportTask() {
    // Joins a worker that update has not yet joined.
    if (worker_ && worker_->joinable()) worker_->join();
}

void ShapefileExportTask::update() {
    // The acquire load pairs with the worker's release store, so the error and the counts it wrote
    // are visible below.
    if (!worker_ || !outcome_->ended.load(std::memory_order_acquire)) return;
    worker_->join();
    worker_.reset();
    finished_ = true;
    // The bar shows 100 once the worker has ended, failed or not.
    progress_->exchange(100);
    error_ = outcome_->error;
    skipped_points_ = *skipped_;
    skipped_polygons_ = *skipped_rings_;
    repaired_ = *repair_notes_;
}

// Example: 1 skipped point and 2 skipped polygons give "1 point without finite coordinates
// skipped, 2 polygons with fewer than three points skipped", then any repair notes.
std::string ShapefileExportTask::changes() const {
    std::string text;
    if (skipped_points_ > 0)
        text = fmt::format("{} {} without finite coordinates skipped", skipped_points_,
                           skipped_points_ == 1 ? "point" : "points");
    if (skipped_polygons_ > 0)
        text += fmt::format("{}{} {} with fewer than three points skipped", text.empty() ? "" : ", ",
                            skipped_polygons_, skipped_polygons_ == 1 ? "polygon" : "polygons");
    for (const std::string& note : repaired_) text += (text.empty() ? "" : ", ") + note;
    return text;
}

std::string ShapefileExportTask::title() const {
    if (!finished_ && waiting()) return title_ + " (waiting for another program's save of its folder)";
    return title_;
}

// Read by the folder lock wait, which then ends with kExportCancelled.
void ShapefileExportTask::cancel() { lock_wait_->cancel.store(true); }

std::string ShapefileExportTask::finish(AppState& /*state*/) {
    // Cancelled while it waited: the user knows; nothing was written.
    if (error_ == kExportCancelled) return title_ + " cancelled";
    if (error_) {
        platform::message_boxes()->show(platform::MessageLevel::Error, "Error exporting shapefile",
                                        title_ + " failed:\n" + *error_);
        return title_ + " failed";
    }
    std::string text = title_ + " completed";
    // Any change, skips or repair notes, turns the completion text into a warning box.
    if (const std::string left_out = changes(); !left_out.empty()) {
        text += ": " + left_out;
        platform::message_boxes()->show(platform::MessageLevel::Warning, "Shapefile exported with changes", text);
    }
    return text;
}

std::unique_ptr<ShapefileExportTask> start_shapefile_export(const AnnotationLayer& layer, std::filesystem::path path,
                                                            const ProjectProjection& projection,
                                                            std::shared_ptr<SetReplacement> stage_into) {
    auto input = std::make_shared<ShapefileExportInput>();
    // Converted here, so the worker never meets bounding boxes.
    if (const auto* boxes = std::get_if<AnnotationData::BoundingBoxes>(&layer.data.geometry))
        input->geometry.geometry = bounding_boxes_to_polygons(*boxes);
    else
        input->geometry = layer.data;
    input->path = std::move(path);
    input->projection = projection;
    input->progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    input->stage_into = std::move(stage_into);

    std::unique_ptr<ShapefileExportTask> task(new ShapefileExportTask());
    task->progress_ = input->progress;
    task->outcome_ = std::make_shared<ShapefileExportTask::Outcome>();
    task->title_ = "Export " + layer.name;
    task->folder_ = input->path.has_parent_path() ? input->path.parent_path() : std::filesystem::path(".");
    // These share their objects with input, so update can read what the worker wrote after it has
    // ended.
    task->skipped_ = input->skipped_points;
    task->skipped_rings_ = input->skipped_polygons;
    task->repair_notes_ = input->repair_notes;
    task->lock_wait_ = input->lock_wait;
    // A set staged for a caller is the caller's to hold.
    std::shared_ptr<SetClaim> claim = input->stage_into ? nullptr : SetClaim::take(input->path);
    // The export goes ahead only for a caller-staged set or when the claim on the path was taken.
    const bool free = input->stage_into || claim;
    task->worker_.emplace([input, outcome = task->outcome_, claim = std::move(claim), free]() mutable {
        try {
            if (free)
                outcome->error = export_shapefile_worker(*input);
            else
                outcome->error = fmt::format("Another export is writing the shapefile {} right now",
                                             input->path.string());
            // Releases the claim on the set as soon as the write is over.
            claim.reset();
        } catch (const FatalError& e) {
            error_reporting::report_fatal_error(e);
        } catch (const std::exception& e) {
            error_reporting::report_fatal_error(FatalError(e.what()));
        }
        // Set last in every case, including after a reported exception.
        outcome->ended.store(true, std::memory_order_release);
    });
    task->id_ = next_task_id();
    return task;
}

} // namespace quorlith
