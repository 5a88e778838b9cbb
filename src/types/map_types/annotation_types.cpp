#include "types/map_types/annotation_types.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <limits>

#include "types/map_types/earcut.h"
#include "types/map_types/monotone_triangulation.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

constexpr std::string_view kTypeNames[] = {"Points", "Areas", "BoundingBoxes", "Polygons"};

// A NaN running value takes the candidate; a NaN candidate never replaces a number.
double nan_min(double running, double v) { return std::isnan(running) || v < running ? v : running; }
double nan_max(double running, double v) { return std::isnan(running) || v > running ? v : running; }

class BoxFold {
public:
    void add(double min_x, double min_y, double max_x, double max_y) {
        if (!box_) {
            box_ = Extent{min_x, min_y, max_x, max_y};
            return;
        }
        box_->min_x = nan_min(box_->min_x, min_x);
        box_->min_y = nan_min(box_->min_y, min_y);
        box_->max_x = nan_max(box_->max_x, max_x);
        box_->max_y = nan_max(box_->max_y, max_y);
    }
    void add(MapPoint p) { add(p.x, p.y, p.x, p.y); }
    const std::optional<Extent>& result() const { return box_; }

private:
    std::optional<Extent> box_;
};

std::atomic<std::uint64_t> g_next_layer_id{0};

} // namespace

Rgba8 premultiplied(Rgba8 c) {
    const unsigned a = c[3];
    auto channel = [a](std::uint8_t v) { return static_cast<std::uint8_t>((v * a + 127u) / 255u); };
    return {channel(c[0]), channel(c[1]), channel(c[2]), c[3]};
}

std::string_view to_string(AnnotationType type) {
    const auto i = static_cast<std::size_t>(type);
    if (i >= std::size(kTypeNames)) fatal("Unknown annotation type");
    return kTypeNames[i];
}

std::optional<AnnotationType> annotation_type_from_string(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kTypeNames); ++i)
        if (kTypeNames[i] == name) return static_cast<AnnotationType>(i);
    return std::nullopt;
}

BoundingBoxAnnotation bounding_box_from_corners(MapPoint a, MapPoint b) {
    return {{nan_min(a.x, b.x), nan_min(a.y, b.y)}, {nan_max(a.x, b.x), nan_max(a.y, b.y)}};
}

PolygonAnnotation::PolygonAnnotation(std::span<const MapPoint> points) : vertices(points.begin(), points.end()) {
    update_triangulation();
}

namespace {

std::atomic<std::uint64_t> g_next_revision{1};

// Ear cutting of a ring that crosses itself is given about this many vertex visits per
// vertex and bit of the vertex count; a circle needs half of it.
constexpr std::uint64_t kEarWorkPerVertexBit = 1;
constexpr std::uint64_t kEarWorkAtLeast = std::uint64_t{1} << 20;

} // namespace

EarcutResult triangulate_ring(std::span<const double> flat, const KeepGoing& keep_going) {
    // The share told never goes back, even when ear cutting follows a refused sweep.
    double told = 0.0;
    bool stopped = false;
    KeepGoing tell;
    if (keep_going) {
        tell = [&](double done) {
            told = std::max(told, done);
            stopped = !keep_going(told);
            return !stopped;
        };
    }
    EarcutResult cut;
    if (auto pieces = monotone_triangulation(flat, tell)) {
        cut.indices = std::move(*pieces);
        return cut;
    }
    if (stopped) {
        cut.stopped = true;
        return cut;
    }
    const std::uint64_t n = flat.size() / 2;
    const std::uint64_t limit = kEarWorkAtLeast + kEarWorkPerVertexBit * n * static_cast<std::uint64_t>(std::bit_width(n));
    return earcut(flat, tell, limit);
}

bool PolygonAnnotation::update_triangulation(const KeepGoing& keep_going) {
    revision = g_next_revision.fetch_add(1, std::memory_order_relaxed);
    triangles.clear();
    triangulation_incomplete = false;
    const auto stopped = [&] {
        newest_edge_clear = true;
        closing_edge_crosses = false;
        crossing_edges.clear();
        return false;
    };
    // The check and the cutting each take about half of the work.
    KeepGoing half;
    if (keep_going) half = [&](double done) { return keep_going(done * 0.5); };
    if (!check_polygon_crossings(*this, half)) return false;
    if (vertices.empty()) return true;
    if (keep_going) half = [&](double done) { return keep_going(0.5 + done * 0.5); };
    // Filled with the pacer asked between: the first writes to a large fresh array take a while.
    WorkPacer pacer(half);
    std::vector<double> flat;
    flat.reserve(vertices.size() * 2);
    for (const MapPoint& v : vertices) {
        flat.push_back(v.x);
        flat.push_back(v.y);
        if (!pacer.step(1, [] { return 0.0; })) return stopped();
    }
    EarcutResult cut = triangulate_ring(flat, half);
    if (cut.error) fatal("Failed to tesselate polygon annotation: " + *cut.error);
    if (cut.stopped) return stopped();
    triangles.reserve(cut.indices.size());
    constexpr std::size_t kSlice = std::size_t{1} << 14;
    for (std::size_t k = 0; k < cut.indices.size(); k += kSlice) {
        const auto from = cut.indices.begin() + static_cast<std::ptrdiff_t>(k);
        triangles.insert(triangles.end(), from, from + static_cast<std::ptrdiff_t>(std::min(kSlice, cut.indices.size() - k)));
        if (!pacer.step(WorkPacer::kUnitsPerClockRead, [] { return 1.0; })) {
            triangles.clear();
            return stopped();
        }
    }
    triangulation_incomplete = cut.exhausted;
    return true;
}

std::vector<PolygonAnnotation> bounding_boxes_to_polygons(std::span<const BoundingBoxAnnotation> boxes) {
    std::vector<PolygonAnnotation> out;
    out.reserve(boxes.size());
    for (const BoundingBoxAnnotation& b : boxes) {
        const MapPoint corners[] = {{b.min.x, b.min.y}, {b.max.x, b.min.y}, {b.max.x, b.max.y}, {b.min.x, b.max.y}};
        out.emplace_back(corners);
    }
    return out;
}

ScreenPoint MapScreenTransform::to_screen(MapPoint p) const {
    // Products in 64 bits, rounded once; the sums stay in 32 bits.
    const float cx = (min_x + max_x) * 0.5f;
    const float cy = (min_y + max_y) * 0.5f;
    return {cx + static_cast<float>(scale * (p.x - center.x)), cy - static_cast<float>(scale * (p.y - center.y))};
}

std::vector<ScreenPoint> annotation_points_to_screen(std::span<const MapPoint> points,
                                                     const MapScreenTransform& transform) {
    std::vector<ScreenPoint> out;
    out.reserve(points.size());
    for (const MapPoint& p : points) out.push_back(transform.to_screen(p));
    return out;
}

std::optional<BoundingBoxAnnotation> PolygonAnnotation::bounding_box() const {
    BoxFold fold;
    for (const MapPoint& p : vertices) fold.add(p);
    if (!fold.result()) return std::nullopt;
    const Extent& e = *fold.result();
    return BoundingBoxAnnotation{{e.min_x, e.min_y}, {e.max_x, e.max_y}};
}

std::optional<MapPoint> PolygonAnnotation::bounding_box_center() const {
    const auto box = bounding_box();
    if (!box) return std::nullopt;
    return MapPoint{(box->min.x + box->max.x) * 0.5, (box->min.y + box->max.y) * 0.5};
}

AnnotationData AnnotationData::empty_of(AnnotationType type) {
    switch (type) {
    case AnnotationType::Points: return {Points{}};
    case AnnotationType::Areas: return {Areas{}};
    case AnnotationType::BoundingBoxes: return {BoundingBoxes{}};
    case AnnotationType::Polygons: return {Polygons{}};
    }
    fatal("Unknown annotation type");
}

std::optional<Extent> AnnotationData::extent() const {
    BoxFold fold;
    struct Visitor {
        BoxFold& fold;
        void operator()(const Points& points) const {
            for (const MapPoint& p : points) fold.add(p);
        }
        void operator()(const Areas& areas) const {
            for (const AreaAnnotation& a : areas) {
                const double x0 = a.x - a.radius, x1 = a.x + a.radius;
                const double y0 = a.y - a.radius, y1 = a.y + a.radius;
                fold.add(nan_min(x0, x1), nan_min(y0, y1), nan_max(x0, x1), nan_max(y0, y1));
            }
        }
        void operator()(const BoundingBoxes& boxes) const {
            for (const BoundingBoxAnnotation& b : boxes) fold.add(b.min.x, b.min.y, b.max.x, b.max.y);
        }
        void operator()(const Polygons& polygons) const {
            for (const PolygonAnnotation& p : polygons)
                for (const MapPoint& v : p.vertices) fold.add(v);
        }
    };
    std::visit(Visitor{fold}, geometry);
    return fold.result();
}

std::uint64_t next_annotation_layer_id() { return g_next_layer_id.fetch_add(1); }

} // namespace quorlith
