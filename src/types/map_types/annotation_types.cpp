#include "types/map_types/annotation_types.h"

#include <atomic>
#include <cmath>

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
