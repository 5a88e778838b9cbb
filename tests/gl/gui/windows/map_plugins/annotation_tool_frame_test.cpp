#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include <imgui_internal.h>

#include "gui/widgets.h"
#include "support/app_fixture.h"
#include "types/gui_types/window_types.h"

namespace quorlith {
namespace {

// The real program's map window, driven by injected pointer input with the Annotations tab active.
class AnnotationFrames : public testing::AppFixture {
protected:
    void SetUp() override {
        if (accept_about) close_about_window();
        for (int i = 0; i < 200 && app->state.zoom_request.kind != ZoomKind::None; ++i) frame();
        ASSERT_EQ(app->state.zoom_request.kind, ZoomKind::None);
        // Let the zoom animation settle, so map positions stay put.
        for (int i = 0; i < 200 && app->state.view.update(ImGui::GetTime()); ++i) frame();
        app->state.requested_module = ModuleKind::Annotations;
        frame();
        ASSERT_EQ(app->state.active_module, ModuleKind::Annotations);
    }

    bool accept_about = true;

    std::uint64_t add_layer(AnnotationType type) {
        AnnotationLayer layer;
        layer.id = next_annotation_layer_id();
        layer.name = std::string(to_string(type));
        layer.color = {255, 0, 0, 255};
        layer.data = AnnotationData::empty_of(type);
        app->state.annotation_layers[layer.id] = layer;
        app->state.selected_annotation_layer = layer.id;
        return layer.id;
    }
    AnnotationData& data(std::uint64_t id) { return app->state.annotation_layers.at(id).data; }

    // Screen points around the map area's middle, far enough apart that no two clicks make a double click.
    static ImVec2 at(float dx, float dy) {
        constexpr float side = gui::kSidePanelDefaultWidth;
        return ImVec2(side + (kWidth - side) / 2 + dx, 450.0f + dy);
    }

    MapPoint map_at(ImVec2 pos) {
        harness.mouse_move(pos);
        frame();
        EXPECT_TRUE(app->state.cursor_position);
        return app->state.cursor_position.value_or(MapPoint{});
    }
    // `jump`: the pointer comes from elsewhere to `from` in the frame of the press, as a warped
    // pointer or a remote desktop delivers it.
    void drag(ImVec2 from, ImVec2 to, bool jump = false) {
        if (jump) {
            harness.mouse_move(at(0, 0));
            frame();
        }
        harness.mouse_move(from);
        if (!jump) frame();
        harness.mouse_button(0, true);
        frame();
        for (int i = 1; i <= 5; ++i) {
            harness.mouse_move(ImVec2(from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5));
            frame();
        }
        harness.mouse_button(0, false);
        frame();
    }
    void mode(AnnotationToolMode m) {
        app->state.annotation_tool.mode = m;
        frame();
    }
    static void expect_near(MapPoint got, MapPoint expected, const char* what) {
        EXPECT_NEAR(got.x, expected.x, 1e-6 * (1 + std::abs(expected.x))) << what;
        EXPECT_NEAR(got.y, expected.y, 1e-6 * (1 + std::abs(expected.y))) << what;
    }
};

TEST_F(AnnotationFrames, OneItemOfEachKindIsCreatedMovedAndDeletedOnTheMap) {
    const ImVec2 a = at(-100, -60), b = at(80, 40), c = at(-60, 90), d = at(120, -80);
    const MapPoint ma = map_at(a), mb = map_at(b), mc = map_at(c), md = map_at(d);
    const double view_x = app->state.view.center_x();

    const auto points = add_layer(AnnotationType::Points);
    mode(AnnotationToolMode::Create);
    click(a, 0);
    ASSERT_EQ(std::get<AnnotationData::Points>(data(points).geometry).size(), 1u);
    expect_near(std::get<AnnotationData::Points>(data(points).geometry)[0], ma, "point");
    mode(AnnotationToolMode::Edit);
    drag(a, b);
    expect_near(std::get<AnnotationData::Points>(data(points).geometry)[0], mb, "moved point");
    EXPECT_EQ(app->state.view.center_x(), view_x) << "a primary drag edits instead of panning";
    mode(AnnotationToolMode::Delete);
    click(b, 0);
    EXPECT_TRUE(std::get<AnnotationData::Points>(data(points).geometry).empty());

    const auto areas = add_layer(AnnotationType::Areas);
    mode(AnnotationToolMode::Create);
    click(a, 0);
    click(b, 0);
    ASSERT_EQ(std::get<AnnotationData::Areas>(data(areas).geometry).size(), 1u);
    const AreaAnnotation area = std::get<AnnotationData::Areas>(data(areas).geometry)[0];
    expect_near({area.x, area.y}, ma, "area centre");
    EXPECT_NEAR(area.radius, std::hypot(mb.x - ma.x, mb.y - ma.y), 1e-6 * area.radius);
    mode(AnnotationToolMode::Edit);
    drag(a, c);
    const AreaAnnotation moved = std::get<AnnotationData::Areas>(data(areas).geometry)[0];
    expect_near({moved.x, moved.y}, mc, "moved area");
    mode(AnnotationToolMode::Delete);
    click(c, 0);
    EXPECT_TRUE(std::get<AnnotationData::Areas>(data(areas).geometry).empty());

    const auto boxes = add_layer(AnnotationType::BoundingBoxes);
    mode(AnnotationToolMode::Create);
    drag(a, b);
    ASSERT_EQ(std::get<AnnotationData::BoundingBoxes>(data(boxes).geometry).size(), 1u);
    EXPECT_EQ(std::get<AnnotationData::BoundingBoxes>(data(boxes).geometry)[0], bounding_box_from_corners(ma, mb));
    mode(AnnotationToolMode::Edit);
    drag(b, d); // the corner at b follows the pointer; a stays
    const BoundingBoxAnnotation box = std::get<AnnotationData::BoundingBoxes>(data(boxes).geometry)[0];
    const BoundingBoxAnnotation expected = bounding_box_from_corners(ma, md);
    expect_near(box.min, expected.min, "box min");
    expect_near(box.max, expected.max, "box max");
    mode(AnnotationToolMode::Delete);
    click(d, 0);
    EXPECT_TRUE(std::get<AnnotationData::BoundingBoxes>(data(boxes).geometry).empty());

    const auto polygons = add_layer(AnnotationType::Polygons);
    mode(AnnotationToolMode::Create);
    click(a, 0);
    click(b, 0);
    click(c, 0);
    click(c, 1);
    auto& stored = std::get<AnnotationData::Polygons>(data(polygons).geometry);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].vertices.size(), 3u);
    EXPECT_EQ(stored[0].triangles.size(), 3u);
    expect_near(stored[0].vertices[1], mb, "vertex");
    mode(AnnotationToolMode::Edit);
    drag(b, d, true);
    expect_near(stored[0].vertices[1], md, "moved vertex");
    mode(AnnotationToolMode::Delete);
    click(d, 0);
    EXPECT_TRUE(stored.empty());
}

TEST_F(AnnotationFrames, OtherTabsLeaveTheLayerAlone) {
    const auto points = add_layer(AnnotationType::Points);
    app->state.requested_module = ModuleKind::Project;
    frame();
    click(at(0, 0), 0);
    EXPECT_TRUE(std::get<AnnotationData::Points>(data(points).geometry).empty());
}

// Vertices of the last frame in the colour, in the windows whose names hold `owner`.
int vertices_of_colour(ImU32 colour, std::string_view owner) {
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        if (list._OwnerName == nullptr || std::string_view(list._OwnerName).find(owner) == std::string_view::npos)
            continue;
        for (const ImDrawVert& v : list.VtxBuffer) n += v.col == colour;
    }
    return n;
}

// A picked colour has straight alpha, as the picker gives it and the panel's glyph shows it:
// the map strokes a half-transparent grey at opacity 1 in that very colour, not with its
// channels divided by the alpha a second time (about 203).
TEST_F(AnnotationFrames, AHalfTransparentColourIsDrawnAsPicked) {
    const auto boxes = add_layer(AnnotationType::BoundingBoxes);
    const MapPoint a = map_at(at(-80, -50)), b = map_at(at(80, 50));
    AnnotationLayer& layer = app->state.annotation_layers.at(boxes);
    layer.color = {102, 102, 102, 128};
    layer.display_opacity = 1.0f;
    std::get<AnnotationData::BoundingBoxes>(layer.data.geometry).push_back({a, b});
    harness.mouse_move(ImVec2(100.0f, 850.0f)); // over the side panel, away from the map
    frame();
    frame();
    const ImU32 picked = IM_COL32(102, 102, 102, 128);
    const int glyph = vertices_of_colour(picked, "side_panel");
    EXPECT_GT(glyph, 0) << "the layer's glyph in the side panel";
    EXPECT_GT(vertices_of_colour(picked, ""), glyph) << "the box's stroke on the map";
    EXPECT_EQ(vertices_of_colour(IM_COL32(203, 203, 203, 128), ""), 0);
}

class AnnotationFramesUnderADialog : public AnnotationFrames {
protected:
    AnnotationFramesUnderADialog() { accept_about = false; }
};

// Where the About window covers the map, the map is not hovered: no cross, no editing.
TEST_F(AnnotationFramesUnderADialog, ADialogOverTheMapTakesThePointer) {
    const auto points = add_layer(AnnotationType::Points);
    ImVec2 inside;
    {
        auto windows = app->state.windows->lock();
        const auto& about = *windows->dialogs.at(0);
        const ImGuiWindow* window =
            ImGui::FindWindowByName(window_label(about.title(), about.id()).c_str());
        ASSERT_NE(window, nullptr);
        inside = ImVec2(window->Pos.x + 20.0f, window->Pos.y + 8.0f); // its title bar
    }
    ASSERT_GT(inside.x, 300.0f);
    ASSERT_LT(inside.y, 800.0f);
    click(inside, 0);
    EXPECT_TRUE(std::get<AnnotationData::Points>(data(points).geometry).empty());
    click(at(-300, 0), 0); // beside the dialog
    EXPECT_EQ(std::get<AnnotationData::Points>(data(points).geometry).size(), 1u);
}

} // namespace
} // namespace quorlith
