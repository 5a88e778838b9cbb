#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "gui/windows/map_plugins/annotation_tool.h"
#include "support/ring_shapes.h"
#include "recording_painter.h"

namespace quorlith {
namespace {

using testing::RecordingPainter;
using Kind = testing::Shape::Kind;
using Mode = AnnotationToolMode;

// One map window's tool over a 200 x 100 area: map (x, y) is screen (100 + x s, 50 - y s)
// with s points per map unit.
class Rig {
public:
    explicit Rig(AnnotationData data, double scale = 1.0) {
        AnnotationLayer layer;
        layer.data = std::move(data);
        layer.id = 7;
        layers[7] = layer;
        transform.max_x = 200;
        transform.max_y = 100;
        transform.scale = scale;
    }

    AnnotationData& data() { return layers.at(7).data; }
    template <class T> T& items() { return std::get<T>(data().geometry); }

    // One frame with the pointer at `p` (map units) and the given events.
    void frame(MapPoint p, AnnotationToolInput in = {}) {
        in.hovered = hovered;
        // The delta follows the pointer, in map units with the screen's downward y.
        in.pointer_delta_map_x = static_cast<float>(p.x - pointer.x);
        in.pointer_delta_map_y = static_cast<float>(pointer.y - p.y);
        pointer = p;
        AnnotationToolContext context{layers, selected, active, mode, pointer};
        painter.shapes.clear();
        tool.run_frame(in, transform, painter, context);
    }
    void press(MapPoint p, int button = 0) {
        AnnotationToolInput in;
        (button == 0 ? in.primary_pressed : in.secondary_pressed) = true;
        (button == 0 ? in.primary_down : in.secondary_down) = true;
        frame(p, in);
    }
    void hold(MapPoint p, int button = 0) {
        AnnotationToolInput in;
        (button == 0 ? in.primary_down : in.secondary_down) = true;
        frame(p, in);
    }
    void release(MapPoint p, int button = 0) {
        AnnotationToolInput in;
        if (button == 0) in.primary_released = true;
        frame(p, in);
    }
    void click(MapPoint p, int button = 0) {
        press(p, button);
        release(p, button);
    }
    // Press at `from`, move to `to` in `steps` frames holding the button, release there.
    void drag(MapPoint from, MapPoint to, int button = 0, int steps = 4) {
        frame(from);
        press(from, button);
        for (int i = 1; i <= steps; ++i)
            hold({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps}, button);
        release(to, button);
    }

    std::map<std::uint64_t, AnnotationLayer> layers;
    AnnotationTool tool;
    RecordingPainter painter;
    MapScreenTransform transform;
    std::optional<std::uint64_t> selected = 7;
    bool active = true;
    bool hovered = true;
    Mode mode = Mode::Create;
    MapPoint pointer;
};

std::vector<MapPoint> vertices_of(const PolygonAnnotation& p) { return {p.vertices.begin(), p.vertices.end()}; }

TEST(AnnotationToolPoints, CreateMoveDelete) {
    Rig rig({AnnotationData::Points{}});
    rig.press({10, 10});
    rig.hold({10, 10});
    rig.hold({12, 10});
    rig.release({12, 10});
    EXPECT_EQ(rig.items<AnnotationData::Points>(), (AnnotationData::Points{{10, 10}})) << "one press, one point";
    rig.click({-20, 5});

    rig.mode = Mode::Edit;
    rig.frame({-19, 6});
    EXPECT_TRUE(rig.painter.contains(testing::circle({80, 45}, 7.5f, {165, 165, 165, 96}, {225, 225, 225, 191})))
        << "the closest point is highlighted at 1.5 times the marker size";
    // Dragging moves the locked point by the pointer's movement, also when another one becomes closer.
    rig.drag({-19, 6}, {9, 9});
    EXPECT_EQ(rig.items<AnnotationData::Points>(), (AnnotationData::Points{{10, 10}, {8, 8}}));
    EXPECT_FALSE(rig.tool.drag_item) << "released";

    rig.mode = Mode::Delete;
    rig.click({9, 9.5});
    EXPECT_EQ(rig.items<AnnotationData::Points>(), (AnnotationData::Points{{8, 8}})) << "the closest one goes";
}

TEST(AnnotationToolAreas, CreateResizeMoveDelete) {
    Rig rig({AnnotationData::Areas{}}, 2.0);
    rig.click({0, 0});
    rig.frame({3, 4});
    EXPECT_TRUE(rig.painter.contains(testing::circle({100, 50}, 10, {165, 165, 165, 96}, {225, 225, 225, 191})))
        << "the preview reaches the pointer (radius 5 at two points per unit)";
    rig.click({3, 4});
    ASSERT_EQ(rig.items<AnnotationData::Areas>().size(), 1u);
    EXPECT_EQ(rig.items<AnnotationData::Areas>()[0], (AreaAnnotation{0, 0, 5}));
    EXPECT_TRUE(rig.tool.pending_points.empty());

    rig.mode = Mode::Edit;
    // One screen point to the right with the secondary button: 1 / scale map units.
    rig.drag({1, 1}, {1.5, 1}, 1, 1);
    EXPECT_EQ(rig.items<AnnotationData::Areas>()[0], (AreaAnnotation{0, 0, 5.5}));
    rig.drag({1, 1}, {4, 2});
    EXPECT_EQ(rig.items<AnnotationData::Areas>()[0], (AreaAnnotation{3, 1, 5.5}));
    // Shrinking past zero stops at zero.
    rig.drag({3, 1}, {-10, 1}, 1);
    EXPECT_EQ(rig.items<AnnotationData::Areas>()[0].radius, 0.0);

    rig.mode = Mode::Delete;
    rig.click({100, 100});
    EXPECT_TRUE(rig.items<AnnotationData::Areas>().empty());
}

TEST(AnnotationToolBoxes, CreateByTwoClicksOrByDragging) {
    Rig rig({AnnotationData::BoundingBoxes{}});
    rig.click({5, 1});
    EXPECT_EQ(rig.tool.pending_points.size(), 1u) << "a click on the spot leaves the first corner pending";
    rig.frame({2, 7});
    EXPECT_EQ(rig.painter.count(Kind::Rect), 1u) << "preview";
    rig.click({2, 7});
    rig.drag({-10, -10}, {-20, -5});
    rig.drag({30, 30}, {30.5, 30.5});
    EXPECT_EQ(rig.items<AnnotationData::BoundingBoxes>(),
              (AnnotationData::BoundingBoxes{{{2, 1}, {5, 7}}, {{-20, -10}, {-10, -5}}}))
        << "half a point of drag is no box";
    EXPECT_EQ(rig.tool.pending_points, (std::vector<MapPoint>{{30, 30}}));
}

TEST(AnnotationToolBoxes, DraggingACornerAcrossTheOppositeOneKeepsTheBoxNormalised) {
    Rig rig({AnnotationData::BoundingBoxes{{{0, 0}, {4, 2}}}});
    rig.mode = Mode::Edit;
    rig.drag({4, 2}, {-3, -1}, 0, 1); // corner 2 (max) below and left of corner 0
    EXPECT_EQ(rig.items<AnnotationData::BoundingBoxes>()[0], (BoundingBoxAnnotation{{-3, -1}, {0, 0}}));
    rig.frame({0, 0});
    EXPECT_TRUE(rig.painter.contains(testing::line({95, 50}, {105, 50}, 2.0f, kWhite)))
        << "plus mark on the closest corner";

    rig.mode = Mode::Delete;
    rig.click({0, 0});
    EXPECT_TRUE(rig.items<AnnotationData::BoundingBoxes>().empty());
}

TEST(AnnotationToolPolygons, CreateRefusesCrossingVerticesAndCommitsValidRings) {
    Rig rig({AnnotationData::Polygons{}});
    rig.click({0, 0});
    rig.frame({10, 0});
    EXPECT_TRUE(rig.painter.has_text("Invalid Shape")) << "a two-vertex preview";
    rig.click({10, 0}, 1);
    EXPECT_TRUE(rig.items<AnnotationData::Polygons>().empty());

    rig.click({20, 20});
    rig.click({20, 0});
    rig.frame({0, 20});
    EXPECT_TRUE(rig.painter.has_text("Invalid location"));
    EXPECT_EQ(rig.painter.count(Kind::ClosedLine), 1u);
    rig.click({0, 20});
    EXPECT_EQ(rig.tool.pending_points, (std::vector<MapPoint>{{0, 0}, {20, 20}, {20, 0}}))
        << "a vertex whose edge would cross is refused";

    rig.click({10, -10});
    rig.click({10, -10}, 1);
    ASSERT_EQ(rig.items<AnnotationData::Polygons>().size(), 1u);
    const PolygonAnnotation& p = rig.items<AnnotationData::Polygons>()[0];
    EXPECT_EQ(vertices_of(p), (std::vector<MapPoint>{{0, 0}, {20, 20}, {20, 0}, {10, -10}}));
    EXPECT_EQ(p.triangles.size(), 6u);
    EXPECT_TRUE(rig.tool.pending_points.empty());

    rig.click({50, 50});
    rig.click({60, 50});
    rig.frame({0, 0}, {.escape_pressed = true});
    EXPECT_TRUE(rig.tool.pending_points.empty()) << "Escape drops the pending vertices";
}

// Fewer than three vertices never make a stored polygon; the pending vertices stay, and
// the map says why beside the pointer until the next vertex.
TEST(AnnotationToolPolygons, CommitNeedsThreeVerticesAndSaysSo) {
    const std::string_view why = polygon_refusal_text(PolygonRefusal::TooFewVertices);
    for (const std::vector<MapPoint>& pending : {std::vector<MapPoint>{{1, 1}}, {{1, 1}, {5, 5}}}) {
        Rig rig({AnnotationData::Polygons{}});
        for (const MapPoint& p : pending) rig.click(p);
        rig.frame({30, 30});
        EXPECT_FALSE(rig.painter.has_text(why)) << "nothing to explain before the right click";
        rig.click({30, 30}, 1);
        EXPECT_TRUE(rig.items<AnnotationData::Polygons>().empty()) << pending.size();
        EXPECT_EQ(rig.tool.pending_points, pending);
        EXPECT_TRUE(rig.painter.has_text(why)) << pending.size();
        rig.frame({35, 20});
        EXPECT_TRUE(rig.painter.has_text(why)) << "it stays while the pointer moves on";
        rig.click({35, 20});
        EXPECT_FALSE(rig.painter.has_text(why)) << "a new vertex answers it";
    }
    // Escape and the commit that works leave no explanation behind.
    Rig rig({AnnotationData::Polygons{}});
    rig.click({1, 1});
    rig.click({1, 1}, 1);
    rig.frame({0, 0}, {.escape_pressed = true});
    EXPECT_FALSE(rig.painter.has_text(why));
    for (const MapPoint p : {MapPoint{0, 0}, MapPoint{10, 0}}) rig.click(p);
    rig.click({10, 10}, 1);
    rig.click({10, 10});
    rig.click({10, 10}, 1);
    EXPECT_EQ(rig.items<AnnotationData::Polygons>().size(), 1u);
    EXPECT_FALSE(rig.painter.has_text(why));
    // A ring whose closing edge crosses another is refused with its own reason.
    for (const MapPoint p : {MapPoint{0, 0}, MapPoint{20, 0}, MapPoint{0, 20}, MapPoint{20, 20}}) rig.click(p);
    ASSERT_EQ(rig.tool.pending_points.size(), 4u);
    rig.click({20, 20}, 1);
    EXPECT_EQ(rig.items<AnnotationData::Polygons>().size(), 1u);
    EXPECT_TRUE(rig.painter.has_text(polygon_refusal_text(PolygonRefusal::InvalidShape)));
}

TEST(AnnotationToolPolygons, EditMovesBackOutOfCrossingsAndKeepsTriangles) {
    const MapPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const MapPoint triangle[] = {{40, 0}, {50, 0}, {40, 10}};
    Rig rig({AnnotationData::Polygons{PolygonAnnotation(square), PolygonAnnotation(triangle)}});
    rig.mode = Mode::Edit;

    rig.drag({10, 10}, {12, 11});
    auto& polygons = rig.items<AnnotationData::Polygons>();
    EXPECT_EQ(vertices_of(polygons[0]), (std::vector<MapPoint>{{0, 0}, {10, 0}, {12, 11}, {0, 10}}));

    // Vertex 2 dragged across edge 0 in one frame: moved back by 1.1 times the movement.
    rig.frame({12, 11});
    rig.press({12, 11});
    rig.hold({5, -5});
    rig.release({5, -5});
    EXPECT_TRUE(polygons[0].is_valid());
    EXPECT_NEAR(polygons[0].vertices[2].x, 12.7, 1e-9);
    EXPECT_NEAR(polygons[0].vertices[2].y, 12.6, 1e-9);

    rig.click({40, 10}, 1);
    EXPECT_EQ(vertices_of(polygons[1]), (std::vector<MapPoint>(std::begin(triangle), std::end(triangle))))
        << "a triangle keeps its three vertices";
    rig.click({0, 10}, 1);
    EXPECT_EQ(polygons[0].vertices.size(), 3u) << "a square loses the vertex";
    EXPECT_TRUE(polygons[0].is_valid());

    rig.mode = Mode::Delete;
    rig.frame({41, 1});
    EXPECT_EQ(rig.painter.count(Kind::Mesh), 3u) << "both layers' meshes and the highlighted one";
    rig.click({41, 1});
    EXPECT_EQ(rig.items<AnnotationData::Polygons>().size(), 1u);
}

// Every step back off a crossing updates the whole polygon: on a large one the steps get a
// tenth of a second, after which the frame leaves the polygon as it was, instead of holding
// the window for a hundred updates.
TEST(AnnotationToolPolygons, BackingOffALargePolygonEndsSoon) {
    const auto comb = testing::keyhole_comb_ring(10'000, 0.0);
    Rig rig({AnnotationData::Polygons{PolygonAnnotation(comb)}});
    rig.mode = Mode::Edit;
    const PolygonAnnotation before = rig.items<AnnotationData::Polygons>()[0];
    ASSERT_TRUE(before.is_valid());
    // The top right corner of a tooth in the middle, dragged over a hundred teeth to the left:
    // each step back goes over teeth to the right.
    const MapPoint corner = comb[2 + 12 * 5'000 + 1];
    rig.frame(corner);
    rig.press(corner);
    // Every update takes the next revision: the frame's updates are counted, not timed, so
    // that a busy machine, where each takes longer, cannot fail it.
    const auto next_revision = [] {
        PolygonAnnotation probe;
        probe.update_triangulation();
        return probe.revision;
    };
    const std::uint64_t first = next_revision();
    rig.hold({corner.x - 200, corner.y});
    const std::uint64_t updates = next_revision() - first - 1;
    rig.release({corner.x - 200, corner.y});
    EXPECT_TRUE(rig.items<AnnotationData::Polygons>()[0] == before) << "the polygon as it was before the frame";
    // A few in a tenth of a second; all hundred steps back took ten seconds.
    EXPECT_GE(updates, 1u);
    EXPECT_LT(updates, 40u);
}

TEST(AnnotationToolGating, NothingIsEditedOutsideTheTabOrTheMapAndModeChangesDropHalfMadeItems) {
    Rig rig({AnnotationData::Areas{}});
    rig.active = false;
    rig.click({1, 1});
    rig.active = true;
    rig.hovered = false;
    rig.click({1, 1});
    rig.hovered = true;
    rig.selected = 99;
    rig.click({1, 1});
    rig.selected.reset();
    rig.click({1, 1});
    EXPECT_TRUE(rig.tool.pending_points.empty());

    rig.selected = 7;
    rig.click({1, 1});
    EXPECT_EQ(rig.tool.pending_points.size(), 1u);
    rig.mode = Mode::Edit;
    rig.frame({1, 1});
    rig.mode = Mode::Create;
    rig.click({5, 5});
    EXPECT_TRUE(rig.items<AnnotationData::Areas>().empty()) << "the centre was dropped with the mode change";
    EXPECT_EQ(rig.tool.pending_points, (std::vector<MapPoint>{{5, 5}}));

    rig.data() = AnnotationData{AnnotationData::Points{}};
    rig.click({6, 6});
    EXPECT_EQ(rig.items<AnnotationData::Points>(), (AnnotationData::Points{{6, 6}}))
        << "another kind starts from scratch";
}

} // namespace
} // namespace quorlith
