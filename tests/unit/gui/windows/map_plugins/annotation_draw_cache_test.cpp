#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <imgui.h>

#include "gui/windows/map_plugins/annotation_tool.h"
#include "support/imgui_harness.h"
#include "support/in_memory_state.h"
#include "support/nonzero_area.h"
#include "support/ring_shapes.h"

namespace quorlith {
namespace {

struct DrawnVertex {
    float x, y, u, v;
    ImU32 col;
    bool operator==(const DrawnVertex&) const = default;
};

// The triangles of a draw list as the renderer takes them: every index resolved to its vertex.
std::vector<DrawnVertex> drawn(const ImDrawList& list) {
    std::vector<DrawnVertex> out;
    for (const ImDrawCmd& cmd : list.CmdBuffer)
        for (unsigned k = 0; k < cmd.ElemCount; ++k) {
            const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + k)])];
            out.push_back({v.pos.x, v.pos.y, v.uv.x, v.uv.y, v.col});
        }
    return out;
}

std::vector<MapPoint> coast(std::size_t n, double radius) {
    std::vector<MapPoint> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double r = radius * (1.0 + 0.1 * std::sin(7 * a) + 0.04 * std::sin(31 * a));
        out.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return out;
}

class DrawCache : public ::testing::Test {
protected:
    DrawCache() {
        // As the OpenGL renderer declares it: lists beyond 16-bit indices are split.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        state.view.current[0] = state.view.current[1] = state.view.current[2] = 0.0;
        area.rect = {0.0f, 0.0f, 800.0f, 600.0f};
    }

    // One frame of the map area; what its draw list holds afterwards.
    std::vector<DrawnVertex> frame() {
        std::vector<DrawnVertex> out;
        harness.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 600));
            ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            tool.show(area, state);
            EXPECT_GT(ImGui::GetWindowDrawList()->VtxBuffer.Size, before);
            out = drawn(*ImGui::GetWindowDrawList());
            ImGui::End();
        });
        return out;
    }

    void set_polygon(PolygonAnnotation polygon) {
        AnnotationLayer layer;
        layer.id = 1;
        layer.color = {40, 120, 220, 255};
        layer.data.geometry = AnnotationData::Polygons{std::move(polygon)};
        state.annotation_layers.insert_or_assign(1, std::move(layer));
    }

    testing::ImGuiHarness harness{800, 600, testing::HarnessOptions{1.0f, true, false}};
    AppState state = testing::in_memory_app_state();
    AnnotationTool tool;
    MapArea area;
};

// A large polygon is kept as drawn while view and shape stay, gives exactly what drawing
// it directly gives, and is drawn anew when the view or the shape changes.
TEST_F(DrawCache, LargePolygonsAreKeptAsDrawnUntilViewOrShapeChange) {
    PolygonAnnotation polygon(coast(20'000, 250.0));
    set_polygon(polygon);
    const auto first = frame();
    EXPECT_EQ(tool.draw_cache.size(), 1u);
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(tool.draw_cache.size(), 1u);

    // The same shapes, drawn without the cache (a polygon that never had a revision).
    PolygonAnnotation direct = polygon;
    direct.revision = 0;
    set_polygon(direct);
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(tool.draw_cache.size(), 0u);

    // Another view or another shape is drawn anew; what is not drawn any more is dropped.
    set_polygon(polygon);
    frame();
    state.view.current[0] = 10.0;
    const auto moved = frame();
    EXPECT_NE(moved, first);
    EXPECT_EQ(tool.draw_cache.size(), 1u);
    polygon.vertices[0] = {0.0, 0.0};
    polygon.update_triangulation();
    set_polygon(polygon);
    EXPECT_NE(frame(), moved);
    EXPECT_EQ(tool.draw_cache.size(), 1u);
}

// A large pentagram drawn in one stroke, kept by the cache: its fill is drawn over the
// points where its edges cross, every triangle inside the star, the middle pentagon too,
// and none in the pentagon around it.
TEST_F(DrawCache, ALargeCrossingPolygonIsDrawnInsideItselfOnly) {
    std::vector<MapPoint> star;
    const auto corners = testing::pentagram_ring();
    constexpr int kPerEdge = 300;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const MapPoint a = corners[k], b = corners[(k + 1) % corners.size()];
        for (int j = 0; j < kPerEdge; ++j) {
            const double t = static_cast<double>(j) / kPerEdge;
            star.push_back({250.0 * (a.x + t * (b.x - a.x)), 250.0 * (a.y + t * (b.y - a.y))});
        }
    }
    const PolygonAnnotation polygon(star);
    ASSERT_GE(polygon.vertices.size(), kCachedPolygonVertices);
    ASSERT_EQ(polygon.fill_points.size(), 5u);
    ASSERT_FALSE(polygon.triangulation_incomplete);
    set_polygon(polygon);
    const auto first = frame();
    EXPECT_EQ(tool.draw_cache.size(), 1u);
    EXPECT_EQ(frame(), first);
    // The fill comes first: one triangle per stored one, all inside the map area.
    ASSERT_GE(first.size(), polygon.triangles.size());
    std::vector<MapPoint> on_screen; // map (x, y) is screen (400 + x, 300 - y)
    for (const MapPoint& v : star) on_screen.push_back({400.0 + v.x, 300.0 - v.y});
    double filled = 0.0;
    for (std::size_t t = 0; t < polygon.triangles.size(); t += 3) {
        const DrawnVertex &a = first[t], &b = first[t + 1], &c = first[t + 2];
        filled += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
        const MapPoint centroid{(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0};
        EXPECT_NE(testing::winding_number(on_screen, centroid), 0) << "triangle " << t / 3 << " lies outside";
    }
    const double star_area = testing::nonzero_area(on_screen);
    EXPECT_NEAR(filled, star_area, 1e-4 * star_area);
}

// A display size that is not a finite number draws no circle instead of crashing the toolkit.
TEST_F(DrawCache, NonFiniteMarkerSizesDrawNothing) {
    AnnotationLayer layer;
    layer.id = 2;
    layer.data.geometry = AnnotationData::Points{{0, 0}, {10, 10}};
    layer.display_size = std::numeric_limits<float>::quiet_NaN();
    state.annotation_layers.insert_or_assign(2, layer);
    layer.id = 3;
    layer.display_size = 5.0f;
    layer.data.geometry = AnnotationData::Areas{{0, 0, std::numeric_limits<double>::infinity()}};
    state.annotation_layers.insert_or_assign(3, layer);
    set_polygon(PolygonAnnotation(coast(10, 100.0)));
    frame();
}

} // namespace
} // namespace quorlith
