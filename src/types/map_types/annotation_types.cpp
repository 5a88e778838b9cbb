#include "types/map_types/annotation_types.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <limits>

#include "types/map_types/crossing_point.h"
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

// Finding the crossings of a ring that crosses itself is given about this many tests of an
// edge pair per vertex and bit of the vertex count, beyond a floor.
constexpr std::uint64_t kPairTestsPerVertexBit = 2;
constexpr std::uint64_t kPairTestsAtLeast = std::uint64_t{1} << 22;
// Cutting it at its crossings is given about this much exact arithmetic (count_exact_work)
// per corner and bit of the corner count, beyond a floor: where the crossings lie closer
// together than doubles tell apart among coordinates of far other sizes (tiny ones with
// ordinary ones), every decision takes big integers, and a ring of a few hundred vertices
// took half a minute.
constexpr std::uint64_t kExactWorkPerCornerBit = 4;
constexpr std::uint64_t kExactWorkAtLeast = std::uint64_t{1} << 21;
// Where the sweep refused the ring: its edges cross. Cut at every crossing, with each crossing
// point kept exact, it only touches itself and the sweep covers it where its winding number
// is not 0. Indices into the input's vertices and then `extra`, the crossing points rounded.
RingFill split_at_crossings(std::span<const double> flat, const KeepGoing& tell) {
    RingFill fill;
    const std::size_t n = flat.size() / 2;
    std::vector<MapPoint> ring;
    ring.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const MapPoint p{flat[2 * i], flat[2 * i + 1]};
        // No place is inside or outside a ring through a point that is not finite.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            fill.incomplete = true;
            return fill;
        }
        ring.push_back(p);
    }
    const std::uint64_t limit =
        kPairTestsAtLeast + kPairTestsPerVertexBit * n * static_cast<std::uint64_t>(std::bit_width(n));
    const ProperCrossings found = find_proper_crossings(ring, limit, tell);
    if (found.stopped) {
        fill.stopped = true;
        return fill;
    }
    // Refused for no crossing: nothing else would cut it.
    if (found.over_budget || found.pairs.empty() ||
        n + 2 * found.pairs.size() >= std::numeric_limits<std::uint32_t>::max()) {
        fill.incomplete = true;
        return fill;
    }
    // The share told never goes back: this part tells none of its own. The pacer asks
    // `heard` whether or not the caller listens, so that the work limit holds either way.
    const std::size_t corners = n + found.pairs.size();
    const std::uint64_t exact_limit =
        kExactWorkAtLeast + kExactWorkPerCornerBit * corners * static_cast<std::uint64_t>(std::bit_width(corners));
    const std::uint64_t exact_start = exact_work_done();
    bool stopped = false, exhausted = false;
    const KeepGoing heard = [&](double done) {
        exhausted = exact_work_done() - exact_start > exact_limit;
        stopped = !exhausted && tell && !tell(done);
        return !exhausted && !stopped;
    };
    WorkPacer pacer(heard);
    const auto share = [] { return 0.0; };
    const auto stop = [&] {
        RingFill out;
        if (exhausted) out.incomplete = true;
        else out.stopped = true;
        return out;
    };
    std::vector<LineCrossing> crossings;
    crossings.reserve(found.pairs.size());
    for (const auto& [e, f] : found.pairs) {
        const MapPoint a = ring[e], b = ring[(e + 1) % n], c = ring[f], d = ring[(f + 1) % n];
        crossings.push_back(segment_crossing(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y));
        if (!pacer.step(1, share)) return stop();
    }
    const auto point = [&](std::uint32_t i) {
        const LineCrossing& x = crossings[i];
        return CutPoint{x.x, x.y, x.error_x > 0.0 || x.error_y > 0.0 ? &x : nullptr};
    };
    const auto place = [](const CutPoint& p, const CutPoint& q) {
        const int c = compare_x(p, q);
        return c != 0 ? c : compare_y(p, q);
    };
    // One corner for each place where edges cross, however many pairs cross there: then the
    // sweep meets each place as one point, known as one without arithmetic.
    std::vector<std::uint32_t> by_place(crossings.size());
    for (std::uint32_t i = 0; i < by_place.size(); ++i) by_place[i] = i;
    const auto by_point = [&](std::uint32_t a, std::uint32_t b) {
        const int c = place(point(a), point(b));
        return c != 0 ? c < 0 : a < b;
    };
    if (!paced_sort(by_place, by_point, pacer, share)) return stop();
    std::vector<CutPoint> corner;
    corner.reserve(n + crossings.size());
    for (const MapPoint& p : ring) corner.push_back({p.x, p.y, nullptr});
    std::vector<std::uint32_t> corner_of(crossings.size());
    bool exact = false;
    for (std::size_t k = 0; k < by_place.size(); ++k) {
        const CutPoint p = point(by_place[k]);
        if (k == 0 || place(corner.back(), p) != 0) {
            corner.push_back(p);
            fill.extra.push_back({p.x, p.y});
            exact = exact || p.exact;
        }
        corner_of[by_place[k]] = static_cast<std::uint32_t>(corner.size() - 1);
        if (!pacer.step(1, share)) return stop();
    }
    // Each crossing as a corner of both its edges; the corners of one edge in its direction.
    struct OnEdge {
        std::uint32_t edge;
        std::uint32_t id; // n + its place in extra
    };
    std::vector<OnEdge> on;
    on.reserve(2 * found.pairs.size());
    for (std::size_t i = 0; i < found.pairs.size(); ++i) {
        on.push_back({found.pairs[i].first, corner_of[i]});
        on.push_back({found.pairs[i].second, corner_of[i]});
    }
    const auto forwards = [&](std::uint32_t e) {
        const MapPoint a = ring[e], b = ring[(e + 1) % n];
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    };
    const auto along = [&](const OnEdge& s, const OnEdge& t) {
        if (s.edge != t.edge) return s.edge < t.edge;
        if (s.id == t.id) return false; // one place, crossed there by several edges
        const int c = place(corner[s.id], corner[t.id]);
        return forwards(s.edge) ? c < 0 : c > 0;
    };
    if (!paced_sort(on, along, pacer, share)) return stop();
    std::vector<CutPoint> split;
    std::vector<std::uint32_t> split_id;
    split.reserve(n + on.size());
    split_id.reserve(n + on.size());
    for (std::size_t e = 0, k = 0; e < n; ++e) {
        split.push_back(corner[e]);
        split_id.push_back(static_cast<std::uint32_t>(e));
        for (; k < on.size() && on[k].edge == e; ++k) {
            // An edge crossed by several at one place.
            if (on[k].id == split_id.back()) continue;
            split.push_back(corner[on[k].id]);
            split_id.push_back(on[k].id);
        }
        if (!pacer.step(1, share)) return stop();
    }
    std::optional<std::vector<std::uint32_t>> pieces;
    if (exact) {
        pieces = monotone_triangulation(split, heard);
    } else {
        // Every crossing a double holds: the plain sweep.
        std::vector<double> coords;
        coords.reserve(2 * split.size());
        for (const CutPoint& p : split) {
            coords.push_back(p.x);
            coords.push_back(p.y);
        }
        pieces = monotone_triangulation(coords, heard);
    }
    if (pieces) {
        fill.indices.reserve(pieces->size());
        for (const std::uint32_t k : *pieces) fill.indices.push_back(split_id[k]);
        return fill;
    }
    if (stopped || exhausted) return stop();
    fill = RingFill{};
    fill.incomplete = true; // crossing at its vertices past the sweep's budget
    return fill;
}

} // namespace

RingFill triangulate_ring(std::span<const double> flat, const KeepGoing& keep_going) {
    RingFill fill;
    if (flat.size() % 2 != 0) {
        fill.error = "the coordinate list has an odd length";
        return fill;
    }
    if (flat.size() / 2 >= std::numeric_limits<std::uint32_t>::max() / 2) {
        fill.error = "too many vertices";
        return fill;
    }
    // The share told never goes back, even when the split ring is cut after a refused sweep.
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
    if (auto pieces = monotone_triangulation(flat, tell)) {
        fill.indices = std::move(*pieces);
        return fill;
    }
    if (stopped) {
        fill.stopped = true;
        return fill;
    }
    return split_at_crossings(flat, tell);
}

bool PolygonAnnotation::update_triangulation(const KeepGoing& keep_going) {
    revision = g_next_revision.fetch_add(1, std::memory_order_relaxed);
    triangles.clear();
    fill_points.clear();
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
    RingFill cut = triangulate_ring(flat, half);
    if (cut.error) fatal("Failed to tesselate polygon annotation: " + *cut.error);
    if (cut.stopped) return stopped();
    fill_points.assign(cut.extra.begin(), cut.extra.end());
    triangles.reserve(cut.indices.size());
    constexpr std::size_t kSlice = std::size_t{1} << 14;
    for (std::size_t k = 0; k < cut.indices.size(); k += kSlice) {
        const auto from = cut.indices.begin() + static_cast<std::ptrdiff_t>(k);
        triangles.insert(triangles.end(), from, from + static_cast<std::ptrdiff_t>(std::min(kSlice, cut.indices.size() - k)));
        if (!pacer.step(WorkPacer::kUnitsPerClockRead, [] { return 1.0; })) {
            triangles.clear();
            fill_points.clear();
            return stopped();
        }
    }
    triangulation_incomplete = cut.incomplete;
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
