#include "types/map_types/annotation_types.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "types/map_types/earcut.h"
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

bool segment_crosses(MapPoint a1, MapPoint a2, MapPoint b1, MapPoint b2) {
    const double den = (a1.x - a2.x) * (b1.y - b2.y) - (a1.y - a2.y) * (b1.x - b2.x);
    const double t = ((a1.x - b1.x) * (b1.y - b2.y) - (a1.y - b1.y) * (b1.x - b2.x)) / den;
    const double u = ((a1.x - b1.x) * (a1.y - a2.y) - (a1.y - b1.y) * (a1.x - a2.x)) / den;
    // Written so that NaN (a zero determinant) fails.
    if (!(t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0)) return false;
    const MapPoint p{t * (a2.x - a1.x) + a1.x, t * (a2.y - a1.y) + a1.y};
    return !(p == a1) && !(p == a2);
}

namespace {

std::atomic<std::uint64_t> g_next_revision{1};

// One segment of the crossing check with its box; id < R for the open edges before the
// newest one, R for the newest edge, R + 1 for the closing segment.
struct SweepSegment {
    double lo = 0.0, hi = 0.0;             // along the sweep axis
    double cross_lo = 0.0, cross_hi = 0.0; // along the other axis
    std::uint32_t id = 0;
};

// A crossing found: the edge e that is listed and the rank of the test within e's tests
// (0: the newest edge, f + 1: open edge f, R + 1: the closing segment).
struct Crossing {
    std::uint32_t e = 0;
    std::uint32_t rank = 0;
    friend bool operator<(const Crossing& a, const Crossing& b) { return a.e != b.e ? a.e < b.e : a.rank < b.rank; }
};

class CrossingCheck {
public:
    CrossingCheck(PolygonAnnotation& polygon, const KeepGoing& keep_going) : p_(polygon), keep_going_(keep_going) {}

    bool run() {
        auto& v = p_.vertices;
        const std::size_t n = v.size();
        const std::size_t open_edges = n >= 2 ? n - 1 : 0;
        if (open_edges <= 1 && n >= 2) p_.closing_edge_crosses = true;
        if (n < 2 || open_edges < 2) return true;
        rest_ = static_cast<std::uint32_t>(open_edges - 1);
        build_segments();
        if (!sweep()) return false;
        std::sort(found_.begin(), found_.end());
        for (const Crossing& c : found_) p_.crossing_edges.push_back({v[c.e], v[c.e + 1]});
        return true;
    }

private:
    MapPoint start(std::uint32_t id) const {
        if (id < rest_) return p_.vertices[id];
        return id == rest_ ? p_.vertices[rest_] : p_.vertices.front(); // newest from n - 2, closing from 0
    }
    MapPoint end(std::uint32_t id) const {
        return id <= rest_ ? p_.vertices[id + 1] : p_.vertices.back();
    }

    void build_segments() {
        double sum_x = 0.0, sum_y = 0.0, largest = 0.0;
        double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
        segments_.reserve(rest_ + 2);
        for (std::uint32_t id = 0; id < rest_ + 2; ++id) {
            const MapPoint a = start(id), b = end(id);
            // A segment with a coordinate that is not finite never passes the exact test.
            if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
            SweepSegment s;
            s.id = id;
            s.lo = std::min(a.x, b.x);
            s.hi = std::max(a.x, b.x);
            s.cross_lo = std::min(a.y, b.y);
            s.cross_hi = std::max(a.y, b.y);
            sum_x += s.hi - s.lo;
            sum_y += s.cross_hi - s.cross_lo;
            min_x = std::min(min_x, s.lo);
            max_x = std::max(max_x, s.hi);
            min_y = std::min(min_y, s.cross_lo);
            max_y = std::max(max_y, s.cross_hi);
            largest = std::max({largest, std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y)});
            segments_.push_back(s);
        }
        // The expected number of segments open at once along an axis is the sum of their
        // lengths over the axis's span; sweep along the axis where that is smaller.
        const double count = static_cast<double>(segments_.size());
        const double along_x = max_x > min_x ? sum_x / (max_x - min_x) : count;
        const double along_y = max_y > min_y ? sum_y / (max_y - min_y) : count;
        if (along_y < along_x) {
            for (SweepSegment& s : segments_) {
                std::swap(s.lo, s.cross_lo);
                std::swap(s.hi, s.cross_hi);
            }
        }
        // Boxes are compared with a little slack: the exact test decides, the boxes only
        // must not pass over a pair it would count.
        slack_ = 8.0 * std::numeric_limits<double>::epsilon() * largest;
        std::sort(segments_.begin(), segments_.end(),
                  [](const SweepSegment& a, const SweepSegment& b) { return a.lo < b.lo; });
    }

    bool sweep() {
        std::vector<std::uint32_t> active; // indices into segments_
        for (std::size_t k = 0; k < segments_.size(); ++k) {
            const SweepSegment& s = segments_[k];
            for (std::size_t a = 0; a < active.size();) {
                const SweepSegment& o = segments_[active[a]];
                if (o.hi + slack_ < s.lo) {
                    active[a] = active.back();
                    active.pop_back();
                    continue;
                }
                if (o.cross_lo <= s.cross_hi + slack_ && s.cross_lo <= o.cross_hi + slack_) pair(o.id, s.id);
                ++a;
            }
            active.push_back(static_cast<std::uint32_t>(k));
            tests_ += active.size();
            if (tests_ >= kTestsPerCall) {
                tests_ = 0;
                if (keep_going_ && !keep_going_(static_cast<double>(k) / static_cast<double>(segments_.size())))
                    return false;
            }
        }
        return true;
    }

    // The tests of the check that involve the two segments.
    void pair(std::uint32_t i, std::uint32_t j) {
        if (i > j) std::swap(i, j);
        const std::uint32_t newest = rest_, closing = rest_ + 1;
        if (j == closing) {
            if (i == newest) return; // never tested
            if (crosses(closing, i)) {
                p_.closing_edge_crosses = true;
                add(i, rest_ + 1);
            }
            return;
        }
        if (j == newest) {
            if (crosses(newest, i)) {
                p_.newest_edge_clear = false;
                add(i, 0);
            }
            return;
        }
        // Open edge f probes edge e, except the edge just before e.
        if (j + 1 != i && crosses(j, i)) {
            p_.newest_edge_clear = false;
            add(i, j + 1);
        }
        if (i + 1 != j && crosses(i, j)) {
            p_.newest_edge_clear = false;
            add(j, i + 1);
        }
    }

    bool crosses(std::uint32_t probe, std::uint32_t edge) const {
        return segment_crosses(start(probe), end(probe), start(edge), end(edge));
    }

    void add(std::uint32_t e, std::uint32_t rank) {
        found_.push_back({e, rank});
        // Keep the first ones in edge order only.
        if (found_.size() >= 2 * PolygonAnnotation::kMaxCrossingEdges) {
            std::nth_element(found_.begin(), found_.begin() + PolygonAnnotation::kMaxCrossingEdges, found_.end());
            found_.resize(PolygonAnnotation::kMaxCrossingEdges);
        }
    }

    static constexpr std::size_t kTestsPerCall = 1 << 16;

    PolygonAnnotation& p_;
    const KeepGoing& keep_going_;
    std::uint32_t rest_ = 0; // the open edges before the newest one
    std::vector<SweepSegment> segments_;
    std::vector<Crossing> found_;
    double slack_ = 0.0;
    std::size_t tests_ = 0;
};

} // namespace

bool check_polygon_crossings(PolygonAnnotation& polygon, const KeepGoing& keep_going) {
    polygon.newest_edge_clear = true;
    polygon.closing_edge_crosses = false;
    polygon.crossing_edges.clear();
    if (polygon.vertices.size() > std::numeric_limits<std::uint32_t>::max() - 2)
        fatal("Failed to tesselate polygon annotation: too many vertices");
    if (CrossingCheck(polygon, keep_going).run()) {
        if (polygon.crossing_edges.size() > PolygonAnnotation::kMaxCrossingEdges)
            polygon.crossing_edges.resize(PolygonAnnotation::kMaxCrossingEdges);
        return true;
    }
    polygon.newest_edge_clear = true;
    polygon.closing_edge_crosses = false;
    polygon.crossing_edges.clear();
    return false;
}

bool PolygonAnnotation::update_triangulation(const KeepGoing& keep_going) {
    revision = g_next_revision.fetch_add(1, std::memory_order_relaxed);
    std::vector<double> flat;
    flat.reserve(vertices.size() * 2);
    for (const MapPoint& v : vertices) {
        flat.push_back(v.x);
        flat.push_back(v.y);
    }
    triangles.clear();
    // Cutting and checking take about the same time: each is half of the work.
    KeepGoing half;
    if (keep_going) half = [&](double done) { return keep_going(done * 0.5); };
    if (!flat.empty()) {
        EarcutResult cut = earcut(flat, half);
        if (cut.error) fatal("Failed to tesselate polygon annotation: " + *cut.error);
        if (cut.stopped) {
            newest_edge_clear = true;
            closing_edge_crosses = false;
            crossing_edges.clear();
            return false;
        }
        triangles.assign(cut.indices.begin(), cut.indices.end());
    }
    if (keep_going) half = [&](double done) { return keep_going(0.5 + done * 0.5); };
    if (!check_polygon_crossings(*this, half)) {
        triangles.clear();
        return false;
    }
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
