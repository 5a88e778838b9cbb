/*
 * Turns every record of an opened shapefile set into one annotation layer on a worker thread.
 * `start_shapefile_import` fills a shared `ShapefileImportInput` and a `ShapefileImportTask`; the
 * two share the progress, cancel and finished flags and the change report, and the worker stores
 * its result in a shared `Outcome`. On the worker, `read_all` takes each record's coordinates
 * through `SourceToDegrees` (the source EPSG to longitude and latitude) and then `ToMap` (to map
 * coordinates relative to the projection origin), builds points, areas or triangulated polygons,
 * and counts every change in the report. The GUI polls `update` and calls `finish`, which joins
 * the worker and stores the layer in `AppState` or shows the error.
 */
#include "controllers/shapefile_import.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <proj.h>
#include <proj_experimental.h>

#include "appstate/app_state.h"
#include "platform/dialogs.h"
#include "error_reporting/error_reporting.h"
#include "util/fatal.h"
#include "util/log.h"

namespace quorlith {
namespace {

// Log target of every message this importer writes.
constexpr const char* kTarget = "quorlith::gui::windows::annotation_import_window";

// The source CRS's inverse to longitude and latitude in degrees on its own datum, in a
// PROJ context of the thread that made it; x is always easting or longitude.
class SourceToDegrees {
public:
    // Builds the chain EPSG CRS, then its geodetic CRS, then its datum, then a longitude/latitude
    // CRS on that same datum. No datum shift to another datum takes place. A failure at any step,
    // an unknown code, or a geodetic CRS that is not geographic leaves `pj_` null.
    explicit SourceToDegrees(std::uint32_t code) {
        ctx_ = proj_context_create();
        if (!ctx_) return;
        // Keeps PROJ from printing to the log when it looks up codes that do not exist.
        proj_log_level(ctx_, PJ_LOG_NONE);
        const std::string text = std::to_string(code);
        PJ* src = proj_create_from_database(ctx_, "EPSG", text.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
        PJ* geodetic = src ? proj_crs_get_geodetic_crs(ctx_, src) : nullptr;
        PJ* datum = geodetic ? proj_crs_get_datum(ctx_, geodetic) : nullptr;
        // A geodetic CRS whose datum is an ensemble has no single datum, so the ensemble is used
        // in its place.
        if (geodetic && !datum) datum = proj_crs_get_datum_ensemble(ctx_, geodetic);
        PJ* cs = proj_create_ellipsoidal_2D_cs(ctx_, PJ_ELLPS2D_LONGITUDE_LATITUDE, nullptr, 0);
        PJ* degrees = datum && cs ? proj_create_geographic_crs_from_datum(ctx_, "degrees", datum, cs) : nullptr;
        // A geocentric geodetic CRS fails this test, so `usable()` is false for it.
        const bool geographic = geodetic && (proj_get_type(geodetic) == PJ_TYPE_GEOGRAPHIC_2D_CRS ||
                                             proj_get_type(geodetic) == PJ_TYPE_GEOGRAPHIC_3D_CRS);
        PJ* op = geographic && degrees ? proj_create_crs_to_crs_from_pj(ctx_, src, degrees, nullptr, nullptr) : nullptr;
        if (op) {
            // Normalising fixes the axis order at easting/longitude first, whatever order the CRS
            // declares. `apply` and `ToMap` rely on this order.
            pj_ = proj_normalize_for_visualization(ctx_, op);
            proj_destroy(op);
        }
        // Only `pj_` lives past the constructor. Every intermediate object is destroyed, whether
        // or not later steps were reached.
        for (PJ* p : {src, geodetic, datum, cs, degrees}) proj_destroy(p);
    }
    ~SourceToDegrees() {
        // The operation is destroyed before the context it was created in.
        proj_destroy(pj_);
        if (ctx_) proj_context_destroy(ctx_);
    }
    SourceToDegrees(const SourceToDegrees&) = delete;
    SourceToDegrees& operator=(const SourceToDegrees&) = delete;

    // False when the context, the code lookup or the operation could not be made.
    bool usable() const { return pj_ != nullptr; }
    void apply(std::vector<double>& x, std::vector<double>& y) const {
        if (x.empty()) return;
        // Transforms in place with a stride of one double, so `x` and `y` must be the same length.
        // Points that PROJ cannot convert come back as HUGE_VAL and are turned into NaN below, so
        // `ToMap`'s finiteness test drops them. The errno reset keeps one bad point from leaving
        // an error on later calls.
        proj_trans_generic(pj_, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double), y.size(),
                           nullptr, 0, 0, nullptr, 0, 0);
        proj_errno_reset(pj_);
        for (std::size_t k = 0; k < x.size(); ++k) {
            if (x[k] == HUGE_VAL || y[k] == HUGE_VAL) x[k] = y[k] = NAN;
        }
    }

private:
    PJ_CONTEXT* ctx_ = nullptr;
    PJ* pj_ = nullptr;
};

// File coordinates to project map coordinates; points without a finite result are
// dropped and counted.
class ToMap {
public:
    ToMap(const SourceToDegrees& source, const ProjectProjection& projection)
        : source_(source), projection_(projection) {}

    // Takes the vectors by value because both conversions rewrite them in place. Without a project
    // projection, every x becomes NaN, so every point counts as skipped. Example: a point
    // projected to x=500100 with origin x=500000 gives map x=100.
    std::vector<MapPoint> operator()(std::vector<double> x, std::vector<double> y) {
        source_.apply(x, y);
        if (projection_.projection) projection_.projection->from_lon_lat_degrees(x, y);
        else std::fill(x.begin(), x.end(), NAN);
        std::vector<MapPoint> out;
        out.reserve(x.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            const MapPoint p{x[k] - projection_.origin.x, y[k] - projection_.origin.y};
            if (std::isfinite(p.x) && std::isfinite(p.y)) out.push_back(p);
            else ++skipped;
        }
        return out;
    }
    // Adds up over every call of the import; `read_all` copies the total into the report.
    std::size_t skipped = 0;

private:
    const SourceToDegrees& source_;
    const ProjectProjection& projection_;
};

// Multipoint types are included; each of their vertices becomes a separate point.
bool is_point_type(int t) {
    return t == SHPT_POINT || t == SHPT_POINTM || t == SHPT_POINTZ || t == SHPT_MULTIPOINT || t == SHPT_MULTIPOINTM ||
           t == SHPT_MULTIPOINTZ;
}
bool is_polygon_type(int t) {
    return t == SHPT_POLYGON || t == SHPT_POLYGONM || t == SHPT_POLYGONZ;
}
bool is_line_type(int t) {
    return t == SHPT_ARC || t == SHPT_ARCM || t == SHPT_ARCZ;
}

struct Part {
    std::vector<double> x, y;
    bool closed = false; // its last point repeated its first in the file
};

// The parts of a shape, each without a repeated closing point.
std::vector<Part> parts_of(const SHPObject& o) {
    std::vector<Part> parts;
    const int count = std::max(o.nParts, 1);
    for (int p = 0; p < count; ++p) {
        int begin = o.nParts > 0 ? o.panPartStart[p] : 0;
        int end = o.nParts > 0 && p + 1 < o.nParts ? o.panPartStart[p + 1] : o.nVertices;
        begin = std::clamp(begin, 0, o.nVertices);
        end = std::clamp(end, begin, o.nVertices);
        Part part;
        part.x.assign(o.padfX + begin, o.padfX + end);
        part.y.assign(o.padfY + begin, o.padfY + end);
        // The closing test uses exact equality. A part of two equal points ends up as a single
        // closed point.
        if (part.x.size() >= 2 && part.x.front() == part.x.back() && part.y.front() == part.y.back()) {
            part.x.pop_back();
            part.y.pop_back();
            part.closed = true;
        }
        if (!part.x.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

// Whether a ring can be made of the points: at least three of them apart.
bool three_distinct(const std::vector<MapPoint>& points) {
    if (points.empty()) return false;
    const MapPoint first = points.front();
    std::optional<MapPoint> second;
    for (const MapPoint& p : points) {
        if (p == first) continue;
        if (!second) second = p;
        else if (p != *second) return true;
    }
    return false;
}

// Only Z types count; an M-only type has no Z values.
bool has_z(const SHPObject& o) {
    const int t = o.nSHPType;
    return o.nVertices > 0 && o.padfZ &&
           (t == SHPT_POINTZ || t == SHPT_MULTIPOINTZ || t == SHPT_ARCZ || t == SHPT_POLYGONZ);
}

// Measures below -1e38 are the format's "no data".
bool has_m(const SHPObject& o) {
    if (!o.bMeasureIsUsed || !o.padfM) return false;
    return std::any_of(o.padfM, o.padfM + o.nVertices, [](double m) { return m > -1e38; });
}

// Clockwise in a y-up plane: the format's outer rings.
bool clockwise(const Part& ring) {
    double sum = 0.0;
    const std::size_t n = ring.x.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t j = (k + 1) % n;
        sum += (ring.x[j] - ring.x[k]) * (ring.y[j] + ring.y[k]);
    }
    return sum > 0.0;
}

std::string cannot_convert(AnnotationType from, AnnotationType to) {
    return fmt::format("Cannot convert from {} to {}", to_string(from), to_string(to));
}

// Only exactly 1 takes the singular: "0 records", "1 record".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The progress of record k with `done` of its own work behind it, stored when it moved.
class RecordProgress {
public:
    // `keep_going` stores floor((k+done)·100/total), capped at 255, and writes it only when it
    // changes. Example: total 4, k=1, done 0.5 gives 37. It returns the cancel flag, so a
    // triangulation callback can stop the work.
    RecordProgress(const ShapefileImportInput& input, int total) : input_(input), total_(total) {}
    bool keep_going(int k, double done) {
        const auto percent = static_cast<std::uint8_t>(
            std::min<double>(std::floor((k + std::clamp(done, 0.0, 1.0)) * 100.0 / total_), 255.0));
        if (percent != last_) {
            last_ = percent;
            input_.progress->exchange(percent);
        }
        return input_.keep_running->load();
    }

private:
    const ShapefileImportInput& input_;
    int total_;
    std::uint8_t last_ = 0;
};

// The first record that cannot be read, or that has no attribute row, ends the whole import with
// an error and no partial layer. `total` is at least 1 so percentages never divide by zero. `step`
// checks progress and cancel about every 1% of records; with 250 records that is every 2nd record.
Fallible<AnnotationData> read_all(const ShapefileImportInput& input) {
    QLOG_INFO(kTarget, "Importing {} ({}) as {}", input.name, to_string(input.incoming), to_string(input.target));
    const ShapefileReader& reader = *input.reader;
    const int total = reader.record_count() > 0 ? reader.record_count() : 1;
    const int step = std::max(total / 100, 1);
    if (input.incoming != AnnotationType::Points && input.incoming != AnnotationType::Polygons)
        fatal("Shapes can either be imported as points or polygons. Conversion happens afterwards");

    SourceToDegrees source(input.source_epsg);
    // An unknown code fails before any record is read.
    if (!source.usable()) return fmt::format("The projection code {} is not known", input.source_epsg);
    ToMap to_map(source, input.projection);

    const bool want_areas = input.incoming == AnnotationType::Points && input.target == AnnotationType::Areas;
    // The radius field is looked up only for points going to areas. Without it, that conversion
    // fails at the end with `cannot_convert`.
    const std::optional<int> radius_field = want_areas ? reader.numeric_field("radius") : std::nullopt;

    AnnotationData::Points points;
    AnnotationData::Areas areas;
    AnnotationData::Polygons polygons;
    ImportReport& report = *input.report;
    // The report is shared with the task, which reads it in `finish`, so it starts from zero
    // counts.
    report = ImportReport{};
    RecordProgress inner(input, total);
    for (int k = 0; k < reader.record_count(); ++k) {
        if (k % step == 0) {
            input.progress->exchange(static_cast<std::uint8_t>(std::min<std::int64_t>(std::int64_t{k} * 100 / total, 255)));
            if (!input.keep_running->load()) return std::string("Aborted");
        }
        auto read = reader.read_shape(k);
        if (auto* error = std::get_if<std::string>(&read)) return "Error importing shape: " + *error;
        if (!reader.has_row(k)) return fmt::format("Error importing shape: the attribute table has no row {}", k);
        const SHPObject& shape = *std::get<ShpObjectPtr>(read);
        if (has_z(shape)) ++report.records_with_z;
        if (has_m(shape)) ++report.records_with_m;

        if (input.incoming == AnnotationType::Points) {
            // Any shape that is not a point type counts as a null record here, including a null
            // shape.
            if (!is_point_type(shape.nSHPType)) {
                QLOG_WARN(kTarget, "Wrong code path in importer. Was incoming type set correctly? Incoming type is {}",
                          shape_type_name(shape.nSHPType));
                ++report.null_records;
                continue;
            }
            const auto mapped = to_map(std::vector<double>(shape.padfX, shape.padfX + shape.nVertices),
                                       std::vector<double>(shape.padfY, shape.padfY + shape.nVertices));
            if (radius_field) {
                // A missing, empty or non-finite radius gives 0. Every vertex of a multipoint gets
                // its record's radius.
                const double radius = reader.read_number(k, *radius_field).value_or(0.0);
                for (const MapPoint& p : mapped) areas.push_back({p.x, p.y, std::isfinite(radius) ? radius : 0.0});
            } else {
                points.insert(points.end(), mapped.begin(), mapped.end());
            }
            continue;
        }
        if (!is_polygon_type(shape.nSHPType) && !is_line_type(shape.nSHPType)) {
            QLOG_WARN(kTarget, "Wrong code path in importer. Was incoming type set correctly?");
            ++report.null_records;
            continue;
        }
        auto parts = parts_of(shape);
        // Each outer ring becomes a polygon of its own; holes cannot be drawn and go.
        // A record whose rings all run the wrong way keeps them all as outer rings.
        const bool any_outer = std::any_of(parts.begin(), parts.end(), clockwise);
        // Counts for this record only; the report receives them after the part loop.
        std::size_t made = 0, too_few = 0, closed = 0;
        for (Part& part : parts) {
            // Only polygon records drop holes. Line parts are all kept.
            if (is_polygon_type(shape.nSHPType) && any_outer && !clockwise(part)) {
                ++report.holes_dropped;
                continue;
            }
            // Cancel is also checked for each part, because one record may hold many large rings.
            if (!input.keep_running->load()) return std::string("Aborted");
            // A line part whose file data did not repeat its first point counts as closed once it
            // becomes a polygon. The report shows this only for a polygon target.
            const bool open_line = is_line_type(shape.nSHPType) && !part.closed;
            const auto mapped = to_map(std::move(part.x), std::move(part.y));
            // A part whose points all failed to reproject vanishes here; its points are already
            // counted in `skipped`.
            if (mapped.empty()) continue;
            // A polygon layer keeps rings only; a centre or a box can be taken of any points.
            if (input.target == AnnotationType::Polygons && !three_distinct(mapped)) {
                ++too_few;
                continue;
            }
            // A large ring takes a while to cut and check: progress moves inside the record,
            // and Cancel stops it there.
            PolygonAnnotation polygon;
            polygon.vertices.assign(mapped.begin(), mapped.end());
            // A false result from the triangulation is taken as a cancel.
            if (!polygon.update_triangulation([&](double done) { return inner.keep_going(k, done); }))
                return std::string("Aborted");
            polygons.push_back(std::move(polygon));
            ++made;
            if (open_line) ++closed;
        }
        // A record that made no polygon counts once as skipped. Otherwise each part that was too
        // small counts separately. Example: 3 parts, 1 too small and 2 made give 1 part dropped
        // and 1 record split into 2 polygons.
        if (made == 0 && too_few > 0) ++report.records_too_few_points;
        else report.parts_too_few_points += too_few;
        if (input.target == AnnotationType::Polygons) report.lines_closed += closed;
        if (made > 1) {
            ++report.records_split;
            report.polygons_from_splits += made;
        }
    }
    report.points_not_reprojected = to_map.skipped;
    if (to_map.skipped > 0)
        QLOG_WARN(kTarget, "Skipped {} points of {} whose coordinates could not be converted", to_map.skipped,
                  input.name);
    if (report.holes_dropped > 0)
        QLOG_INFO(kTarget, "Dropped {} holes of the polygons of {}", report.holes_dropped, input.name);

    AnnotationData out;
    // Point imports give points directly, or areas only when a radius field exists; any other
    // target is an error.
    if (input.incoming == AnnotationType::Points) {
        if (input.target == AnnotationType::Points) out.geometry = std::move(points);
        else if (radius_field) out.geometry = std::move(areas);
        else return cannot_convert(input.incoming, input.target);
        return out;
    }
    // Line and polygon imports keep the polygons, reduce each one to its bounding-box centre, or
    // reduce it to its box. Polygons with no centre or no box are left out.
    switch (input.target) {
    case AnnotationType::Polygons: out.geometry = std::move(polygons); break;
    case AnnotationType::Points: {
        AnnotationData::Points centres;
        for (const auto& p : polygons)
            if (const auto c = p.bounding_box_center()) centres.push_back(*c);
        out.geometry = std::move(centres);
        break;
    }
    case AnnotationType::BoundingBoxes: {
        AnnotationData::BoundingBoxes boxes;
        for (const auto& p : polygons)
            if (const auto b = p.bounding_box()) boxes.push_back(*b);
        out.geometry = std::move(boxes);
        break;
    }
    default: return cannot_convert(input.incoming, input.target);
    }
    return out;
}

} // namespace

// True exactly when no counter adds text.
bool ImportReport::empty() const { return text().empty(); }

// Joins the non-zero counts with ", " in a fixed order. Example: 1 hole, 2 records split into 5
// gives "1 hole dropped, 2 records split into 5 polygons".
std::string ImportReport::text() const {
    std::vector<std::string> parts;
    if (holes_dropped > 0) parts.push_back(counted(holes_dropped, "hole dropped", "holes dropped"));
    if (records_split > 0)
        parts.push_back(fmt::format("{} into {}", counted(records_split, "record split", "records split"),
                                    counted(polygons_from_splits, "polygon", "polygons")));
    if (null_records > 0)
        parts.push_back(counted(null_records, "record without a usable shape skipped",
                                "records without a usable shape skipped"));
    if (records_too_few_points > 0)
        parts.push_back(counted(records_too_few_points, "record with fewer than three distinct points skipped",
                                "records with fewer than three distinct points skipped"));
    if (parts_too_few_points > 0)
        parts.push_back(counted(parts_too_few_points, "part with fewer than three distinct points dropped",
                                "parts with fewer than three distinct points dropped"));
    if (lines_closed > 0)
        parts.push_back(counted(lines_closed, "open line closed into a polygon", "open lines closed into polygons"));
    if (records_with_z > 0)
        parts.push_back("Z values of " + counted(records_with_z, "record", "records") + " dropped");
    if (records_with_m > 0)
        parts.push_back("M values of " + counted(records_with_m, "record", "records") + " dropped");
    if (points_not_reprojected > 0)
        parts.push_back(counted(points_not_reprojected, "point that could not be reprojected skipped",
                                "points that could not be reprojected skipped"));
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

// Builds and throws away a full converter, with its own PROJ context, just to test the code.
bool source_epsg_known(std::uint32_t code) {
    return SourceToDegrees(code).usable();
}

Fallible<AnnotationData> import_shapefile_worker(const ShapefileImportInput& input) {
    // The destructor sets `finished` on every way out of `read_all`, including an exception.
    struct SetFinished {
        const ShapefileImportInput& input;
        ~SetFinished() { input.finished->exchange(true); }
    } set_finished{input};
    auto result = read_all(input);
    if (std::holds_alternative<AnnotationData>(result)) QLOG_INFO(kTarget, "Finished import");
    return result;
}

// Asks the worker to stop and waits for it. The worker checks the flag at record steps, for each
// part and inside triangulation.
ShapefileImportTask::~ShapefileImportTask() {
    if (worker_ && worker_->joinable()) {
        keep_running_->exchange(false);
        worker_->join();
    }
}

void ShapefileImportTask::update() {
    // The acquire load pairs with the worker's release store, so the result is fully written once
    // `ended` reads true. Once `finish` has reset `worker_`, this is false.
    finished_->exchange(worker_ && outcome_->ended.load(std::memory_order_acquire));
}

// Joins, which blocks if the worker is still running, then resets `worker_` so a second call does
// no join. An empty result means the worker threw and the error was already reported, so nothing
// is added. The returned text is made even in that case.
std::string ShapefileImportTask::finish(AppState& state) {
    std::string changes;
    if (worker_) {
        worker_->join();
        worker_.reset();
        if (outcome_->result) {
            if (auto* data = std::get_if<AnnotationData>(&*outcome_->result)) {
                if (!report_->empty()) changes = report_->text();
                AnnotationLayer layer;
                layer.data = std::move(*data);
                layer.name = name_;
                layer.color = color_;
                // A new id is drawn even when a stored id then replaces it.
                layer.id = next_annotation_layer_id();
                if (stored_id_) layer.id = *stored_id_;
                const std::uint64_t id = layer.id;
                state.selected_annotation_layer = id;
                // `insert_or_assign` replaces any layer that already has this id; the new layer
                // becomes the selected one.
                state.annotation_layers.insert_or_assign(id, std::move(layer));
            } else {
                platform::message_boxes()->show(platform::MessageLevel::Error, "Error importing shapefile",
                                                std::get<std::string>(*outcome_->result));
            }
        }
    }
    std::string text = fmt::format("Finished importing {} as {}", name_, to_string(target_));
    if (!changes.empty()) {
        text += ": " + changes;
        // The warning box appears only when the import changed something; the same text is
        // returned either way.
        platform::message_boxes()->show(platform::MessageLevel::Warning, "Shapefile imported with changes", text);
    }
    return text;
}

std::unique_ptr<ShapefileImportTask> start_shapefile_import(std::shared_ptr<ShapefileReader> reader, std::string name,
                                                            AnnotationType incoming, AnnotationType target,
                                                            Rgba8 color, std::uint32_t source_epsg,
                                                            const ProjectProjection& projection,
                                                            std::optional<std::uint64_t> stored_id) {
    auto input = std::make_shared<ShapefileImportInput>();
    // The name is copied here, before it is moved into the task below.
    input->name = name;
    input->reader = std::move(reader);
    input->projection = projection;
    input->source_epsg = source_epsg;
    input->incoming = incoming;
    input->target = target;

    std::unique_ptr<ShapefileImportTask> task(new ShapefileImportTask());
    task->stored_id_ = stored_id;
    task->name_ = std::move(name);
    task->progress_ = input->progress;
    task->keep_running_ = input->keep_running;
    task->finished_ = input->finished;
    task->color_ = color;
    task->target_ = target;
    task->outcome_ = std::make_shared<ShapefileImportTask::Outcome>();
    task->report_ = input->report;
    // The thread holds the input's shared pointer, so the input stays alive as long as the worker
    // does. After an exception the result stays empty, and `ended` is set in every case, so
    // `update` can report the end.
    task->worker_.emplace([input, outcome = task->outcome_] {
        try {
            outcome->result = import_shapefile_worker(*input);
        } catch (const FatalError& e) {
            input->finished->exchange(true);
            error_reporting::report_fatal_error(e);
        } catch (const std::exception& e) {
            input->finished->exchange(true);
            error_reporting::report_fatal_error(FatalError(e.what()));
        }
        outcome->ended.store(true, std::memory_order_release);
    });
    task->id_ = next_task_id();
    return task;
}

} // namespace quorlith
