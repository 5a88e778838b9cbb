/*
 * Checks the annotation colour helpers, the closest-item pickers and the drawing of stored layers
 * against exact expected shapes, with every screen position in a 200 x 100 area. Drawing goes
 * through a RecordingPainter, so each test compares the list of shapes in the order they were
 * painted rather than pixels. The free functions are tested directly. The last fixture drives
 * AnnotationTool::run_frame with a context built from a layer map, a selected id and the tab and
 * hover flags, and reads back which circles came out in which order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/windows/map_plugins/annotation_tool.h"
#include "recording_painter.h"
#include "support/ring_shapes.h"

namespace quorlith {
namespace {

using testing::RecordingPainter;
using testing::Shape;
using Kind = Shape::Kind;

// Used as a coordinate, every distance to it is NaN, so the picking cases can check that such an
// item is never chosen.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// At opacity 0.75 this gives stroke {225, 0, 0, 191} and fill {165, 0, 0, 96}, as the colour cases
// below pin down.
constexpr Rgba8 kRedLayer{255, 0, 0, 255};

// Map (0, 0) at the middle of a 200 x 100 area at the origin, one point per map unit:
// map (x, y) is screen (100 + x, 50 - y).
MapScreenTransform unit_transform() {
    // Only the extent is set; the expected positions below, such as map (10, 10) at screen (110,
    // 40), rely on the defaults giving scale 1 with the origin at the area's middle.
    MapScreenTransform t;
    t.max_x = 200;
    t.max_y = 100;
    return t;
}

// Colour channels scale as the sRGB curve gives, so half of 255 is 188, while alpha is scaled
// directly: 255 x 0.5 = 127.5 rounds to 128, and 255 x 0.75 = 191.25 gives the stroke alpha 191.
// The fill halves that again: 95.6 rounds to 96.
TEST(AnnotationColors, LinearScalingAndTheLayerColours) {
    struct Case {
        const char* name;
        Rgba8 got, expected;
    };
    const Case cases[] = {
        {"opacity 1 keeps the colour", scale_color(kRedLayer, 1.0f), kRedLayer},
        {"opacity 0 clears every channel", scale_color({12, 200, 99, 255}, 0.0f), Rgba8{0, 0, 0, 0}},
        {"half of white", scale_color({255, 255, 255, 255}, 0.5f), Rgba8{188, 188, 188, 128}},
        {"dark values take the straight part", scale_color({10, 10, 10, 255}, 1.0f), Rgba8{10, 10, 10, 255}},
        {"stroke S", layer_colors(kRedLayer, 0.75f).stroke, Rgba8{225, 0, 0, 191}},
        {"fill F rounds the half colour first", layer_colors(kRedLayer, 0.75f).fill, Rgba8{165, 0, 0, 96}},
        {"stroke of a mixed colour", layer_colors({0, 128, 255, 200}, 0.3f).stroke, Rgba8{0, 72, 149, 60}},
        {"fill of a mixed colour", layer_colors({0, 128, 255, 200}, 0.3f).fill, Rgba8{0, 50, 108, 30}},
        {"highlight H", highlight_color(1.0f), Rgba8{137, 137, 137, 64}},
        {"highlight H at 0.75", highlight_color(0.75f), Rgba8{120, 120, 120, 48}},
        {"beyond 1 saturates", color_from_linear(2.0f, -1.0f, 0.5f, 1.5f), Rgba8{255, 0, 188, 255}},
    };
    // EXPECT rather than ASSERT, so every wrong case is reported by name in one run.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

// All distances are taken from the origin. In the tie case all three points lie 2 away, so index 0
// wins.
TEST(AnnotationPicking, ClosestItemNanNeverWinsTiesKeepTheFirst) {
    const MapPoint p{0, 0};
    struct PointCase {
        const char* name;
        std::vector<MapPoint> points;
        std::optional<std::size_t> expected;
    };
    const PointCase point_cases[] = {
        {"none", {}, std::nullopt},
        {"closest", {{5, 5}, {1, 1}, {-3, 0}}, 1},
        {"tie keeps the first", {{2, 0}, {0, 2}, {-2, 0}}, 0},
        {"NaN never wins", {{kNan, 0}, {9, 9}}, 1},
        {"only NaN", {{kNan, kNan}}, std::nullopt},
        {"far away still counts", {{1e6, 1e6}}, 0},
    };
    for (const auto& c : point_cases) EXPECT_EQ(closest_point(c.points, p), c.expected) << c.name;

    // The first area's radius of 100 covers p, but its centre is 10 away against 3 for the second,
    // so index 1 is chosen.
    const AreaAnnotation areas[] = {{10, 0, 100}, {3, 0, 0.1}};
    EXPECT_EQ(closest_area(areas, p), 1u) << "the radius is ignored";

    // The first box contains p, but its nearest corner is about 14.1 away. The third box's corner
    // (-0.5, -1) is about 1.12 away, closer than (1, 1) of the second at about 1.41, so index 2
    // wins.
    const BoundingBoxAnnotation boxes[] = {{{-10, -10}, {10, 10}}, {{1, 1}, {3, 3}}, {{-1, -1}, {-0.5, 5}}};
    EXPECT_EQ(closest_bounding_box(boxes, p), 2u) << "by the nearest corner, not by containment";
    EXPECT_EQ(closest_bounding_box({}, p), std::nullopt);

    // polygons[0] stays default-constructed and empty; the pick must skip it, and index 2 lies
    // nearest the origin.
    std::vector<PolygonAnnotation> polygons(3);
    const MapPoint far[] = {{50, 50}, {60, 50}, {50, 60}};
    const MapPoint near[] = {{4, 4}, {60, 50}, {50, 60}};
    polygons[1] = PolygonAnnotation(far);
    polygons[2] = PolygonAnnotation(near);
    EXPECT_EQ(closest_polygon(polygons, p), 2u);
    EXPECT_EQ(closest_polygon(std::span(polygons).first(1), p), std::nullopt) << "an empty polygon is passed over";
}

// expected lists the shapes in paint order; an empty list means the layer was culled.
struct DrawCase {
    const char* name;
    AnnotationData data;
    float opacity;
    std::vector<Shape> expected;
};

TEST(AnnotationDrawing, StoredLayersCulledByTheirCentreOrBoxCorners) {
    const auto s = layer_colors(kRedLayer, 0.75f).stroke;
    const auto f = layer_colors(kRedLayer, 0.75f).fill;
    const MapPoint triangle[] = {{0, 0}, {10, 0}, {0, 10}};
    const MapPoint bow_tie[] = {{0, 0}, {20, 20}, {20, 0}, {0, 20}};
    auto concat = [](std::initializer_list<std::vector<Shape>> parts) {
        std::vector<Shape> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // As a ring with too many crossings to cut leaves it.
    const auto filled_in_part = [](std::span<const MapPoint> ring) {
        PolygonAnnotation p(ring);
        p.triangulation_incomplete = true;
        return p;
    };
    const DrawCase cases[] = {
        {"point inside", {AnnotationData::Points{{10, 10}}}, 0.75f, {testing::circle({110, 40}, 5, f, s)}},
        {"point on the border", {AnnotationData::Points{{100, -50}}}, 0.75f, {testing::circle({200, 100}, 5, f, s)}},
        {"point just outside", {AnnotationData::Points{{100.5, 0}}}, 0.75f, {}},
        {"area: radius in points", {AnnotationData::Areas{{0, 0, 7}}}, 0.75f, {testing::circle({100, 50}, 7, f, s)}},
        {"area reaching in from outside", {AnnotationData::Areas{{120, 0, 500}}}, 0.75f, {}},
        {"box", {AnnotationData::BoundingBoxes{{{-10, -10}, {10, 10}}}}, 0.75f,
         concat({{Shape{Kind::Rect, {{90, 40}, {110, 60}}, 0, f, 1.0f, s, {}}},
                 testing::plus_mark({90, 40}, 5, 1, s), testing::plus_mark({110, 40}, 5, 1, s),
                 testing::plus_mark({110, 60}, 5, 1, s), testing::plus_mark({90, 60}, 5, 1, s)})},
        {"box covering the whole area", {AnnotationData::BoundingBoxes{{{-500, -500}, {500, 500}}}}, 0.75f, {}},
        {"polygon: a mesh and X marks, no outline", {AnnotationData::Polygons{PolygonAnnotation(triangle)}}, 0.75f,
         concat({{Shape{Kind::Mesh, {}, 0, f, 0, {}, {}}}, testing::x_mark({100, 50}, 2.5f, 1, s),
                 testing::x_mark({110, 50}, 2.5f, 1, s), testing::x_mark({100, 40}, 2.5f, 1, s)})},
        {"self-crossing polygon", {AnnotationData::Polygons{PolygonAnnotation(bow_tie)}}, 0.75f,
         concat({{Shape{Kind::Mesh, {}, 0, f, 0, {}, {}}}, testing::x_mark({100, 50}, 2.5f, 1, s),
                 testing::x_mark({120, 30}, 2.5f, 1, s), testing::x_mark({120, 50}, 2.5f, 1, s),
                 testing::x_mark({100, 30}, 2.5f, 1, s), testing::x_mark({100, 30}, 5, 4, kRed),
                 {testing::text({105, 25}, kRed, "Invalid location")}})},
        {"polygon filled in part", {AnnotationData::Polygons{filled_in_part(triangle)}}, 0.75f,
         concat({{Shape{Kind::Mesh, {}, 0, f, 0, {}, {}}}, testing::x_mark({100, 50}, 2.5f, 1, s),
                 testing::x_mark({110, 50}, 2.5f, 1, s), testing::x_mark({100, 40}, 2.5f, 1, s),
                 testing::x_mark({100, 40}, 5, 4, kRed), {testing::text({105, 35}, kRed, "Partly filled")}})},
        {"self-crossing polygon filled in part", {AnnotationData::Polygons{filled_in_part(bow_tie)}}, 0.75f,
         concat({{Shape{Kind::Mesh, {}, 0, f, 0, {}, {}}}, testing::x_mark({100, 50}, 2.5f, 1, s),
                 testing::x_mark({120, 30}, 2.5f, 1, s), testing::x_mark({120, 50}, 2.5f, 1, s),
                 testing::x_mark({100, 30}, 2.5f, 1, s), testing::x_mark({100, 30}, 5, 4, kRed),
                 {testing::text({105, 25}, kRed, "Invalid location")},
                 {testing::text({105, 41}, kRed, "Partly filled")}})},
        {"opacity 0", {AnnotationData::Points{{0, 0}}}, 0.0f,
         {testing::circle({100, 50}, 5, {0, 0, 0, 0}, {0, 0, 0, 0})}},
    };
    // Each case gets a fresh layer and painter; the default marker size shows as the radius 5 in
    // the expected circles.
    for (const DrawCase& c : cases) {
        AnnotationLayer layer;
        layer.data = c.data;
        layer.color = kRedLayer;
        layer.display_opacity = c.opacity;
        RecordingPainter painter;
        draw_annotation_layer(painter, unit_transform(), layer);
        // The mesh's triangles depend on the triangulator; compare its colour and coverage only.
        ASSERT_EQ(painter.shapes.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            Shape got = painter.shapes[i];
            // The mesh is still checked for whole triangles before its points are cleared, so only
            // its kind and colours are compared.
            if (got.kind == Kind::Mesh) {
                EXPECT_EQ(got.points.size() % 3, 0u) << c.name;
                got.points.clear();
            }
            EXPECT_EQ(got, c.expected[i]) << c.name << " shape " << i;
        }
    }
}

// A bow tie is drawn over both its lobes and nothing else: the mesh's corners include the
// point where its edges cross, which is no vertex. Ear cutting drew it as one triangle,
// more than half of it outside the ring and the right lobe empty.
TEST(AnnotationDrawing, ACrossingPolygonIsDrawnOverItsInsideOnly) {
    // Screen corners are (100, 50), (120, 30), (120, 50) and (100, 30); the edges from the first
    // and third vertices cross at map (10, 10), screen (110, 40), the single fill point.
    const PolygonAnnotation bow_tie(std::vector<MapPoint>{{0, 0}, {20, 20}, {20, 0}, {0, 20}});
    ASSERT_EQ(bow_tie.fill_points.size(), 1u);
    RecordingPainter painter;
    draw_polygon_annotation(painter, unit_transform(), bow_tie, 5.0f, 0.75f, kRedLayer);
    ASSERT_FALSE(painter.shapes.empty());
    const Shape& mesh = painter.shapes[0];
    ASSERT_EQ(mesh.kind, Kind::Mesh);
    ASSERT_EQ(mesh.points.size() % 3, 0u);
    const std::vector<MapPoint> screen_ring = {{100, 50}, {120, 30}, {120, 50}, {100, 30}};
    double area = 0.0;
    // Each triangle's centroid must have a non-zero winding number in the screen ring. With all
    // triangles inside, an area total of 200 shows both lobes are covered: the left lobe (0, 0),
    // (10, 10), (0, 20) and the right lobe each have base 20 and height 10, so 100 each.
    for (std::size_t t = 0; t < mesh.points.size(); t += 3) {
        const ScreenPoint a = mesh.points[t], b = mesh.points[t + 1], c = mesh.points[t + 2];
        area += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
        const MapPoint centroid{(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0};
        EXPECT_NE(testing::winding_number(screen_ring, centroid), 0) << "triangle " << t / 3 << " lies outside";
    }
    EXPECT_DOUBLE_EQ(area, 200.0); // two lobes of 100
    EXPECT_NE(std::find(mesh.points.begin(), mesh.points.end(), ScreenPoint{110, 40}), mesh.points.end());
}

// The second centre maps to screen x 201, past the 200-wide area, so only the first circle is
// recorded. Its fill 165 and stroke 225 with alphas 96 and 191 match what layer_colors gives a
// full channel at 0.75.
TEST(AnnotationDrawing, HighlightCircleUsesTheGreyAndOnlyInsideTheArea) {
    RecordingPainter painter;
    draw_highlight_circle(painter, unit_transform(), {0, 0}, 12.0f, 0.75f);
    draw_highlight_circle(painter, unit_transform(), {101, 0}, 12.0f, 0.75f);
    ASSERT_EQ(painter.shapes.size(), 1u);
    EXPECT_EQ(painter.shapes[0], testing::circle({100, 50}, 12, {165, 165, 165, 96}, {225, 225, 225, 191}));
}

// Layers, the cursor cross and what shows while the Annotations tab is or is not active.
class AnnotationToolDrawing : public ::testing::Test {
protected:
    // Layers are keyed by id in a std::map, so they are visited in id order whatever order they
    // were added in.
    void add_point_layer(std::uint64_t id, MapPoint p, bool visible) {
        AnnotationLayer layer;
        layer.id = id;
        layer.visible = visible;
        layer.data = {AnnotationData::Points{p}};
        layers[id] = layer;
    }
    // The centres of the circles drawn, in order.
    std::vector<ScreenPoint> frame(bool active, bool hovered, std::optional<std::uint64_t> selected) {
        AnnotationToolContext context{layers, selected, active, AnnotationToolMode::Edit, MapPoint{-90, 40}};
        AnnotationToolInput input;
        input.hovered = hovered;
        painter.shapes.clear();
        tool.run_frame(input, unit_transform(), painter, context);
        std::vector<ScreenPoint> centres;
        for (const Shape& s : painter.shapes)
            if (s.kind == Kind::Circle) centres.push_back(s.points[0]);
        return centres;
    }
    std::map<std::uint64_t, AnnotationLayer> layers;
    AnnotationTool tool;
    RecordingPainter painter;
};

// Layer 1 is hidden and layers 2 and 3 are visible, so the visible ones always come out as 2 then
// 3. A hidden selected layer is appended last only while the tab is active. A selected layer that
// is already visible is not drawn a second time.
TEST_F(AnnotationToolDrawing, HiddenSelectedLayerShowsLastOnlyWhileTheTabIsActive) {
    add_point_layer(3, {3, 0}, true);
    add_point_layer(1, {1, 0}, false);
    add_point_layer(2, {2, 0}, true);
    using P = std::vector<ScreenPoint>;
    // The selected layer also gets the edit highlight (a circle) while the tab is active and hovered,
    // so these frames are not hovered.
    EXPECT_EQ(frame(false, false, 1), (P{{102, 50}, {103, 50}}));
    EXPECT_EQ(frame(true, false, 1), (P{{102, 50}, {103, 50}, {101, 50}}));
    EXPECT_EQ(frame(true, false, 2), (P{{102, 50}, {103, 50}}));
    EXPECT_EQ(frame(true, false, 9), (P{{102, 50}, {103, 50}})) << "an id without a layer is skipped";
}

// Each line is painted white at width 1.5 and then black at width 1.0 on top, spanning the whole
// 200 x 100 area through the pointer. The fixture has no layers, so equality with the whole shape
// list also shows that nothing else was painted.
TEST_F(AnnotationToolDrawing, CursorCrossOnlyWhileActiveAndHovered) {
    const std::vector<Shape> cross = {
        testing::line({0, 10}, {200, 10}, 1.5f, kWhite), testing::line({10, 0}, {10, 100}, 1.5f, kWhite),
        testing::line({0, 10}, {200, 10}, 1.0f, kBlack), testing::line({10, 0}, {10, 100}, 1.0f, kBlack)};
    const struct {
        bool active, hovered, cross;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const auto& c : cases) {
        frame(c.active, c.hovered, std::nullopt);
        EXPECT_EQ(painter.shapes == cross, c.cross) << c.active << c.hovered;
    }
}

} // namespace
} // namespace quorlith
