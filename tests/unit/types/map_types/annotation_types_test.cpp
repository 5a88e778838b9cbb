/*
 * Checks the annotation geometry: each kind's extent, type names, boxes from corners and around
 * polygons, the triangulation and crossing fields of a PolygonAnnotation, the segment test behind
 * them, boxes turned into polygons, the map-to-screen transform and new layer defaults.
 * Constructing a PolygonAnnotation from vertices fills triangles, fill_points and the crossing
 * fields. One filled in by hand needs update_triangulation. Triangle indices may point past the
 * vertices into fill_points, which is why each index is checked against the sum of both sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <vector>

#include "types/map_types/annotation_types.h"

namespace quorlith {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Only assigns the vertices and computes no triangles. That is enough for extent and bounding-box
// checks.
PolygonAnnotation polygon(std::initializer_list<MapPoint> points) {
    PolygonAnnotation p;
    p.vertices.assign(points.begin(), points.end());
    return p;
}

TEST(AnnotationData, ExtentOfEachKindIgnoresNanAndEmptyParts) {
    struct Case {
        const char* name;
        AnnotationData data;
        std::optional<Extent> extent;
    };
    // An area counts as a square reaching its radius's magnitude on each side of the centre:
    // {0,0,2} spans -2..2 and {5,5,-1} spans 4..6, giving -2..11 by -2..2 together with {10,1,1}.
    // A NaN is skipped per coordinate, so {kNan,2} still contributes y = 2. Empty polygons add
    // nothing.
    const Case cases[] = {
        {"no points", {AnnotationData::Points{}}, std::nullopt},
        {"points", {AnnotationData::Points{{1, 5}, {-3, 2}, {4, -1}}}, Extent{-3, -1, 4, 5}},
        {"point with NaN first", {AnnotationData::Points{{kNan, 2}, {1, kNan}, {3, 4}}}, Extent{1, 2, 3, 4}},
        {"areas as squares", {AnnotationData::Areas{{0, 0, 2}, {10, 1, 1}}}, Extent{-2, -2, 11, 2}},
        {"negative radius", {AnnotationData::Areas{{5, 5, -1}}}, Extent{4, 4, 6, 6}},
        {"boxes", {AnnotationData::BoundingBoxes{{{0, 0}, {1, 1}}, {{-5, 2}, {-4, 8}}}}, Extent{-5, 0, 1, 8}},
        {"no boxes", {AnnotationData::BoundingBoxes{}}, std::nullopt},
        {"polygons", {AnnotationData::Polygons{polygon({}), polygon({{1, 1}, {2, 3}, {0, 2}}), polygon({{7, -1}})}},
         Extent{0, -1, 7, 3}},
        {"only empty polygons", {AnnotationData::Polygons{polygon({}), polygon({})}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.data.extent(), c.extent) << c.name;

    // Only NaN: the box stays NaN where nothing else was given.
    const auto all_nan = AnnotationData{AnnotationData::Points{{kNan, 1}}}.extent();
    ASSERT_TRUE(all_nan);
    EXPECT_TRUE(std::isnan(all_nan->min_x) && std::isnan(all_nan->max_x));
    EXPECT_EQ(all_nan->min_y, 1);
}

TEST(AnnotationData, TypeFollowsTheVariantAndItsStoredName) {
    for (auto t : {AnnotationType::Points, AnnotationType::Areas, AnnotationType::BoundingBoxes,
                   AnnotationType::Polygons}) {
        EXPECT_EQ(AnnotationData::empty_of(t).type(), t);
        // Names survive a round trip through to_string and annotation_type_from_string. The lookup
        // is case-sensitive, so "points" matches nothing.
        EXPECT_EQ(annotation_type_from_string(to_string(t)), t);
    }
    EXPECT_EQ(to_string(AnnotationType::BoundingBoxes), "BoundingBoxes");
    EXPECT_EQ(annotation_type_from_string("points"), std::nullopt);
}

TEST(AnnotationGeometry, BoxesFromCornersAndPolygonBoxes) {
    // Corners in either order give the minimum and maximum on each axis: (5,1) and (2,7) give
    // (2,1) to (5,7).
    EXPECT_EQ(bounding_box_from_corners({5, 1}, {2, 7}), (BoundingBoxAnnotation{{2, 1}, {5, 7}}));
    EXPECT_EQ(polygon({}).bounding_box(), std::nullopt);
    EXPECT_EQ(polygon({}).bounding_box_center(), std::nullopt);
    const auto p = polygon({{0, 0}, {4, 0}, {4, 2}, {kNan, 9}});
    // The last vertex's NaN x is skipped but its y of 9 counts, so the box is 0..4 by 0..9 and its
    // centre is (2, 4.5).
    EXPECT_EQ(p.bounding_box(), (BoundingBoxAnnotation{{0, 0}, {4, 9}}));
    EXPECT_EQ(p.bounding_box_center(), (MapPoint{2, 4.5}));
}

struct TriangulationCase {
    const char* name;
    std::vector<MapPoint> vertices;
    int triangles; // -1: whatever a self-crossing or degenerate ring gives
    // The last three fields are compared with the PolygonAnnotation fields of the same names,
    // which construction fills.
    bool newest_edge_clear;
    bool closing_edge_crosses;
    std::vector<PolygonAnnotation::Segment> crossing_edges;
};

TEST(PolygonAnnotation, TriangulationAndCrossingChecks) {
    using S = PolygonAnnotation::Segment;
    // In the bow-tie, the newest edge (2,0)-(0,2) crosses edge 0, (0,0)-(2,2), while the closing
    // edge along x = 0 crosses nothing. In the five-vertex ring, both older edges are listed and
    // newest_edge_clear is false, though the newest edge (0,2)-(-1,5) meets neither of them.
    // Touching at an end or overlapping collinearly is no crossing.
    const TriangulationCase cases[] = {
        {"no vertices", {}, 0, true, false, {}},
        {"one vertex", {{1, 1}}, 0, true, false, {}},
        {"two vertices are never valid", {{0, 0}, {1, 1}}, 0, true, true, {}},
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, 1, true, false, {}},
        {"flat triangle", {{0, 0}, {1, 0}, {2, 0}}, -1, true, false, {}},
        {"box", {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, 2, true, false, {}},
        {"bow-tie: the newest edge crosses edge 0",
         {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, -1, false, false, {S{{0, 0}, {2, 2}}}},
        {"closing edge crosses edge 1 only",
         {{0, 0}, {4, 0}, {4, 4}, {6, 2}}, -1, true, true, {S{{4, 0}, {4, 4}}}},
        {"newest edge ends on edge 0, closing edge collinear with it",
         {{0, 0}, {4, 0}, {4, 2}, {2, 0}}, -1, true, false, {}},
        {"collinear overlapping edges are not crossings",
         {{0, 0}, {4, 0}, {2, 0}, {2, 2}}, -1, true, false, {}},
        {"two older edges crossing each other are reported from both sides",
         {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {-1, 5}}, -1, false, false,
         {S{{0, 0}, {2, 2}}, S{{2, 0}, {0, 2}}}},
    };
    for (const TriangulationCase& c : cases) {
        const PolygonAnnotation p(c.vertices);
        if (c.triangles >= 0) {
            // Each triangle takes three indices.
            EXPECT_EQ(p.triangles.size(), 3u * static_cast<unsigned>(c.triangles)) << c.name;
        }
        for (std::uint32_t i : p.triangles) {
            EXPECT_LT(i, c.vertices.size() + p.fill_points.size()) << c.name;
        }
        EXPECT_EQ(p.newest_edge_clear, c.newest_edge_clear) << c.name;
        EXPECT_EQ(p.closing_edge_crosses, c.closing_edge_crosses) << c.name;
        // crossing_edges is copied into a vector so it can be compared with the expected list
        // whatever container holds it.
        EXPECT_EQ(std::vector<PolygonAnnotation::Segment>(p.crossing_edges.begin(), p.crossing_edges.end()),
                  c.crossing_edges)
            << c.name;
    }
}

TEST(PolygonAnnotation, ThreeVerticesNeverCrossWhateverTheirPlace) {
    // The spots include a NaN, a huge pair and a repeated origin, so the 8 × 8 × 8 = 512 triples
    // cover equal, collinear and non-finite vertices.
    const MapPoint spots[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0}, {kNan, 0}, {1e300, -1e300}, {0, 0}};
    for (const MapPoint& a : spots)
        for (const MapPoint& b : spots)
            for (const MapPoint& c : spots) {
                const MapPoint v[] = {a, b, c};
                const PolygonAnnotation p(v);
                // Each pair of a triangle's three edges shares an end point, so a test that
                // ignores touching ends finds no crossing.
                EXPECT_TRUE(p.is_valid()) << a.x << "," << a.y << " " << b.x << "," << b.y << " " << c.x << ","
                                          << c.y;
                EXPECT_TRUE(p.crossing_edges.empty());
            }
}

TEST(PolygonAnnotation, BrokenRingsGetTrianglesOrNoneButNeverAFatalError) {
    // The rings are all one point, all on a line, partly NaN, self-crossing, with repeated
    // vertices, and with an infinite coordinate.
    const std::vector<MapPoint> rings[] = {
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}},
        {{0, 0}, {kNan, 1}, {2, 0}, {1, kNan}},
        {{0, 0}, {4, 4}, {4, 0}, {0, 4}, {2, -3}, {6, 2}},
        {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}},
        {{std::numeric_limits<double>::infinity(), 0}, {1, 0}, {1, 1}},
    };
    for (const auto& ring : rings) {
        PolygonAnnotation p;
        p.vertices.assign(ring.begin(), ring.end());
        // Triangulating must not throw on any of these rings, and the index list must still hold
        // whole triangles whose indices are all in range.
        EXPECT_NO_THROW(p.update_triangulation());
        EXPECT_EQ(p.triangles.size() % 3, 0u);
        for (std::uint32_t i : p.triangles) {
            EXPECT_LT(i, ring.size() + p.fill_points.size());
        }
    }
}

TEST(PolygonAnnotation, SegmentTest) {
    struct Case {
        const char* name;
        MapPoint a1, a2, b1, b2;
        bool crosses;
    };
    // The first segment is the probe and the second the edge. (2,0)-(2,3) starting on (0,0)-(4,0)
    // is no crossing. The probe (0,0)-(4,0) against the edge (2,0)-(2,3), whose end lies on it, is
    // a crossing. The last two rows hold the same pair of segments with their roles swapped, far
    // from the origin.
    const Case cases[] = {
        {"an X", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
        {"apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false},
        {"touching at the probe's start", {2, 0}, {2, 3}, {0, 0}, {4, 0}, false},
        {"touching at the probe's end", {2, 3}, {2, 0}, {0, 0}, {4, 0}, false},
        {"the edge's end on the probe", {0, 0}, {4, 0}, {2, 0}, {2, 3}, true},
        {"parallel", {0, 0}, {4, 0}, {0, 1}, {4, 1}, false},
        {"collinear overlapping", {0, 0}, {4, 0}, {2, 0}, {6, 0}, false},
        {"a NaN end", {0, 0}, {kNan, 2}, {0, 2}, {2, 0}, false},
        {"just short of the edge", {0, 0}, {0.999, 0.999}, {0, 2}, {2, 0}, false},
        // Rounding in a plain evaluation puts the meeting point just off the probe's end.
        {"the probe's end exactly on the edge, far from the origin", {500534.78867885045, 5800400.330525716},
         {500443.3601074219, 5800339.997192383}, {500153.0, 5800148.5}, {500617.576171875, 5800454.8955078125},
         false},
        {"the edge's end exactly on the probe, far from the origin", {500153.0, 5800148.5},
         {500617.576171875, 5800454.8955078125}, {500534.78867885045, 5800400.330525716},
         {500443.3601074219, 5800339.997192383}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(segment_crosses(c.a1, c.a2, c.b1, c.b2), c.crosses) << c.name;
}

TEST(AnnotationGeometry, BoxesBecomeValidFourCornerPolygons) {
    const BoundingBoxAnnotation boxes[] = {{{0, 0}, {4, 2}}, {{-1, -1}, {-1, 5}}};
    // Each box becomes its corners in the order min, (max x, min y), max, (min x, max y),
    // triangulated as two triangles.
    const auto polygons = bounding_boxes_to_polygons(boxes);
    ASSERT_EQ(polygons.size(), 2u);
    const MapPoint expected[] = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};
    EXPECT_TRUE(std::equal(polygons[0].vertices.begin(), polygons[0].vertices.end(), std::begin(expected),
                           std::end(expected)));
    EXPECT_EQ(polygons[0].triangles.size(), 6u);
    EXPECT_TRUE(polygons[0].is_valid());
    // A zero-width box still gives four vertices.
    EXPECT_EQ(polygons[1].vertices.size(), 4u);
    EXPECT_TRUE(bounding_boxes_to_polygons({}).empty());
}

TEST(AnnotationGeometry, MapToScreen) {
    MapScreenTransform t;
    t.min_x = 10, t.min_y = 20, t.max_x = 110, t.max_y = 220;
    t.center = {5, 5};
    t.scale = 2;
    const MapPoint points[] = {{5, 5}, {10, 5}, {5, 10}, {-20, -45}};
    const auto screen = annotation_points_to_screen(points, t);
    // With centre (5,5) and scale 2 on the screen rectangle 10..110 by 20..220, the centre maps to
    // the middle, (60,120). Map y grows upward, so (5,10) maps to y 110. (-20,-45) maps to (60 -
    // 25 × 2, 120 + 50 × 2) = (10, 220).
    const ScreenPoint expected[] = {{60, 120}, {70, 120}, {60, 110}, {10, 220}};
    ASSERT_EQ(screen.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(screen[i], expected[i]) << i;
    EXPECT_TRUE(t.contains(screen[3])); // the corner itself is inside
    // 9.999 lies just left of min_x, which is 10.
    EXPECT_FALSE(t.contains({9.999f, 100}));

    // Far from the origin the offset is taken in 64 bits before it is rounded.
    t.center = {500000.25, 5800000.5};
    t.scale = 1.0 / 8;
    // (500008.25 - 500000.25) × 1/8 = 1, so x is 61. The point's y equals the centre's y, which
    // gives 120.
    EXPECT_EQ(t.to_screen({500008.25, 5800000.5}), (ScreenPoint{61, 120}));
}

TEST(AnnotationLayer, NewLayersStartWithTheDefaultsAndFreshIds) {
    const AnnotationLayer layer;
    EXPECT_EQ(layer.display_size, 5.0f);
    EXPECT_EQ(layer.display_opacity, 0.75f);
    EXPECT_TRUE(layer.visible);
    // Layer ids come from a counter that rises by one on each call.
    const std::uint64_t a = next_annotation_layer_id();
    EXPECT_EQ(next_annotation_layer_id(), a + 1);
}

} // namespace
} // namespace quorlith
