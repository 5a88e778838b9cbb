#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gui/sidebar/panel_fixture.h"
#include "types/map_types/colormap_range.h"
#include "gui/map/infrastructure/compositor_adapters.h"
#include "gui/map/histogram_model.h"
#include "gui/sidebar/tree_table.h"

namespace quorlith {
namespace {

using testing::PanelFixture;
using testing::Rgba;

constexpr const char* kLogo = "Quorlith Logo";
constexpr const char* kShade = "Hillshade";

std::string of(const char* what, const char* layer) { return std::string(what) + " " + layer; }

// The start map, styled through the options rows under its two layer rows.
class LayerOptionsTest : public PanelFixture {
protected:
    MapInstance& start_map() { return state().maps.begin()->second; }
    RenderLayer& logo() { return start_map().layers[0]; }
    RenderLayer& shade() { return start_map().layers[1]; }

    // Frames until every tile is drawn and no visible layer waits for its range.
    void settle() {
        bool settled = false;
        for (int i = 0; i < 600 && !settled; ++i) {
            frame();
            settled = state().compositor->get_queue_summary().total_requests == 0 &&
                      state().zoom_request.kind == ZoomKind::None;
            for (const RenderLayer& layer : start_map().layers)
                if (layer.visible && layer.colormap && layer.colormap->needs_rerange) settled = false;
        }
        ASSERT_TRUE(settled);
        frame();
    }

    // The map area right of the side panel.
    std::vector<Rgba> map_pixels() {
        const int x0 = static_cast<int>(row({0}).Max.x) + 40;
        std::vector<Rgba> out;
        for (int y = 200; y < kHeight - 60; y += 2)
            for (int x = x0; x < kWidth - 20; x += 2) out.push_back(harness.pixel(x, y));
        return out;
    }
    static int differing(const std::vector<Rgba>& a, const std::vector<Rgba>& b) {
        int n = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += !(a[i] == b[i]);
        return n;
    }
    static int near(const std::vector<Rgba>& pixels, Rgba colour, int tolerance) {
        int n = 0;
        for (const Rgba& p : pixels)
            n += std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
                 std::abs(p.b - colour.b) <= tolerance;
        return n;
    }
    // Drags the side panel's right edge, as a user makes room for the options.
    void widen_panel(float to) {
        const float edge = row({0}).Max.x + 4.0f;
        harness.mouse_move(ImVec2(edge, 700.0f));
        frame();
        harness.mouse_button(0, true);
        frame();
        for (int i = 1; i <= 4; ++i) {
            harness.mouse_move(ImVec2(edge + (to - edge) * static_cast<float>(i) / 4.0f, 700.0f));
            frame();
        }
        harness.mouse_button(0, false);
        frame();
        ASSERT_GT(row({0}).Max.x, to - 30.0f);
    }
    ImRect item(const std::string& label) {
        frame();
        const auto r = gui::locate_item(label);
        EXPECT_TRUE(r) << "\"" << label << "\" is not on screen";
        return r.value_or(ImRect());
    }
    // A Ctrl+click turns a slider into a text field; Ctrl+A selects its text, which `text`
    // then replaces (not committed yet).
    void retype(const std::string& label, const char* text) {
        const ImRect field = item(label);
        harness.key(GLFW_KEY_LEFT_CONTROL, true);
        click(field.GetCenter());
        harness.key(GLFW_KEY_LEFT_CONTROL, false);
        harness.key(GLFW_KEY_A, true);
        harness.key(GLFW_KEY_LEFT_CONTROL, true);
        frame();
        harness.key(GLFW_KEY_A, false);
        harness.key(GLFW_KEY_LEFT_CONTROL, false);
        harness.type_text(text);
    }
    void double_click(ImVec2 pos, int button) {
        harness.mouse_move(pos);
        frame();
        for (int i = 0; i < 2; ++i) {
            harness.mouse_button(button, true);
            frame();
            harness.mouse_button(button, false);
            frame();
        }
    }
};

TEST_F(LayerOptionsTest, ColormapRangeModeInversionAndOpacityRepaintTheMap) {
    widen_panel(380.0f);
    shade().visible = false;
    settle();
    const auto start_range = logo().colormap->range;
    std::vector<Rgba> before = map_pixels();
    ASSERT_GT(near(before, {8, 48, 107, 255}, 16), 1000) << "the logo in the dark end of \"Blues\"";

    // Colormap: the button opens the list; the first entry is "Accent".
    choose(of("colormap", kLogo));
    ASSERT_TRUE(on_screen("Accent"));
    choose("Accent");
    EXPECT_EQ(logo().colormap->colormap, ColormapId::at(0, state().colormaps->set.count()));
    EXPECT_EQ(logo().colormap->range, start_range);
    EXPECT_FALSE(on_screen("Accent")) << "a pick closes the list";
    frames(2);
    std::vector<Rgba> after = map_pixels();
    EXPECT_GT(differing(before, after), 500) << "the logo drawn through another colormap";
    EXPECT_LT(near(after, {8, 48, 107, 255}, 16), 20);

    // Range mode: "Total" in the opened "Histogram" section re-ranges to the output's values.
    choose(of("Histogram", kLogo));
    choose(of("Total", kLogo));
    EXPECT_EQ(logo().colormap->range_mode, RangeMode{range_mode::Total{}});
    settle();
    const auto total = logo().colormap->range;
    EXPECT_NE(total, start_range);
    EXPECT_LE(total.start, start_range.start);
    EXPECT_GE(total.end, start_range.end);
    before = after;
    after = map_pixels();
    EXPECT_GT(differing(before, after), 200) << "the wider range moves the colours";

    // Inversion: "Invert" of the "Range" row reverses the colormap and makes the range hand-set.
    choose(of("Range Invert", kLogo));
    EXPECT_EQ(logo().colormap->range, (ColormapSettings::Range{total.end, total.start}));
    EXPECT_EQ(logo().colormap->range_mode, RangeMode{range_mode::Custom{}});
    frames(2);
    before = after;
    after = map_pixels();
    EXPECT_GT(differing(before, after), 500);

    // Opacity: the slider's left end is 0, where the layer is no longer drawn.
    const ImRect slider = item(of("opacity", kLogo));
    click(ImVec2(slider.Min.x + 1.0f, slider.GetCenter().y), 0);
    EXPECT_EQ(logo().opacity, 0.0f);
    frames(2);
    before = after;
    after = map_pixels();
    EXPECT_GT(differing(before, after), 500);
    EXPECT_GT(near(after, {128, 128, 128, 255}, 3), static_cast<int>(after.size()) * 9 / 10)
        << "only the map's grey is left";
    click(ImVec2(slider.Max.x - 1.0f, slider.GetCenter().y), 0);
    EXPECT_EQ(logo().opacity, 1.0f);
}

TEST_F(LayerOptionsTest, HistogramClicksDragsAndDoubleClicksSetTheRange) {
    widen_panel(380.0f);
    shade().visible = false;
    settle();
    choose(of("Histogram", kLogo));
    // The statistics arrive over some frames; the spinner shows until then.
    for (int i = 0; i < 200; ++i) {
        frame();
        auto stats = state().statistics->lock();
        CompositorTileValues tiles(state().compositor);
        if (stats->get_stats_for_source(logo().output, *state().compositor->graph(), tiles)) break;
    }
    settle();
    const ImRect area = item(of("histogram", kLogo));
    ASSERT_GT(area.GetWidth(), 50.0f);
    const ColormapSettings::Range before = logo().colormap->range;

    // A primary double click: the whole axis, though each press also starts a drag.
    double_click(ImVec2(area.GetCenter().x, area.Min.y + 10.0f), 0);
    const auto whole = logo().colormap->range;
    EXPECT_EQ(logo().colormap->range_mode, RangeMode{range_mode::Custom{}});
    EXPECT_LT(whole.start, whole.end);
    EXPECT_LE(whole.start, before.start);
    EXPECT_GE(whole.end, before.end);
    const HistogramAxis axis{whole.start, whole.end};

    // A primary drag from a quarter to three quarters of the width.
    const float y = area.Min.y + 10.0f;
    const float x1 = area.Min.x + area.GetWidth() * 0.25f;
    const float x2 = area.Min.x + area.GetWidth() * 0.75f;
    harness.mouse_move(ImVec2(x1, y));
    frame();
    harness.mouse_button(0, true);
    frame();
    for (int i = 1; i <= 5; ++i) {
        harness.mouse_move(ImVec2(x1 + (x2 - x1) * static_cast<float>(i) / 5.0f, y));
        frame();
    }
    harness.mouse_button(0, false);
    frame();
    const float span = axis.hi - axis.lo;
    EXPECT_NEAR(logo().colormap->range.start, axis.value_at(x1, area.Min.x, area.GetWidth()), span * 0.01f);
    EXPECT_NEAR(logo().colormap->range.end, axis.value_at(x2, area.Min.x, area.GetWidth()), span * 0.01f);

    // A click held in place for several frames above the range: a range 1 % of the axis wide.
    const float x3 = area.Min.x + area.GetWidth() * 0.9f;
    harness.mouse_move(ImVec2(x3, y));
    frame();
    harness.mouse_button(0, true);
    for (int i = 0; i < 8; ++i) frame();
    harness.mouse_button(0, false);
    frame();
    const float v3 = axis.value_at(x3, area.Min.x, area.GetWidth());
    EXPECT_NEAR(logo().colormap->range.start, v3, span * 0.01f);
    EXPECT_NEAR(logo().colormap->range.end - logo().colormap->range.start, 0.01f * span, span * 1e-4f)
        << "start and end stay apart";

    // A secondary double click: the whole axis, reversed.
    double_click(ImVec2(area.GetCenter().x, y), 1);
    EXPECT_EQ(logo().colormap->range, (ColormapSettings::Range{whole.end, whole.start}));
    EXPECT_FALSE(logo().colormap->needs_rerange) << "the histogram never asks for a re-range";
}

TEST_F(LayerOptionsTest, EscapeOrAClickBesideTheListClosesItUnchanged) {
    settle();
    const ColormapSettings settings = *logo().colormap;
    choose(of("colormap", kLogo));
    ASSERT_TRUE(on_screen("Accent"));
    harness.key(GLFW_KEY_ESCAPE, true);
    frame();
    harness.key(GLFW_KEY_ESCAPE, false);
    EXPECT_FALSE(on_screen("Accent"));

    choose(of("colormap", kLogo));
    ASSERT_TRUE(on_screen("Accent"));
    click(ImVec2(kWidth - 100.0f, kHeight - 100.0f));
    EXPECT_FALSE(on_screen("Accent"));
    EXPECT_EQ(*logo().colormap, settings);

    // Each layer has a list of its own.
    choose(of("colormap", kShade));
    ASSERT_TRUE(on_screen("Accent"));
    choose("Accent");
    EXPECT_EQ(shade().colormap->colormap.index, 0u);
    EXPECT_EQ(*logo().colormap, settings);
}

TEST_F(LayerOptionsTest, DerivativeParametersMoveTheirSourceLiveAndMakeTheRangeHandSet) {
    settle();
    ASSERT_TRUE(shade().derivative_graph_id);
    const DerivativeGraph& graph = state().derivative_graphs.at(*shade().derivative_graph_id);
    ASSERT_FALSE(graph.exported_attributes.empty());
    const auto& [node, name] = graph.exported_attributes[0];
    ASSERT_EQ(name, "Azimuth");
    shade().opacity = 1.0f;
    logo().visible = false;
    settle();
    const std::vector<Rgba> before = map_pixels();
    auto azimuth = [&] {
        return state().compositor->graph()->lock()->get_source(node).get_parameter("Azimuth").value_or(-1.0f);
    };
    const float old_azimuth = azimuth();

    // A slider over exactly 0 to 360: its right end is 360, its middle about 180.
    const ImRect slider = item(of("Azimuth", kShade));
    click(ImVec2(slider.Max.x - 1.0f, slider.GetCenter().y), 0);
    EXPECT_EQ(azimuth(), 360.0f);
    click(slider.GetCenter(), 0);
    EXPECT_NEAR(azimuth(), 180.0f, 10.0f);
    EXPECT_GT(std::abs(azimuth() - old_azimuth), 90.0f);
    EXPECT_EQ(shade().colormap->range_mode, RangeMode{range_mode::Custom{}});
    settle();
    EXPECT_GT(differing(before, map_pixels()), 500) << "the hillshade lit from another side";
}

// Typed into a parameter field (ctrl+click to type), Return ends the editing and the value holds,
// as in every other field: for a slider (the hillshade's "Azimuth") and for a drag field (a
// fast TPI's "Outer Radius").
TEST_F(LayerOptionsTest, ReturnCommitsATypedParameter) {
    const DerivativeGraph tpi = state().derivative_kinds[3]->create(*state().compositor->graph(),
                                                                    std::vector<SlotId>{logo().output});
    RenderLayer tpi_layer;
    tpi_layer.name = "tpi";
    tpi_layer.output = tpi.output;
    tpi_layer.derivative_graph_id = tpi.id;
    tpi_layer.visible = false;
    start_map().layers.push_back(tpi_layer);
    state().derivative_graphs.insert_or_assign(tpi.id, tpi);
    const DerivativeGraph& shade_graph = state().derivative_graphs.at(*shade().derivative_graph_id);
    struct Case {
        std::string field;
        SourceId node;
        const char* parameter;
        const char* typed;
        float value;
    };
    const Case cases[] = {{of("Azimuth", kShade), shade_graph.exported_attributes[0].first, "Azimuth", "90", 90.0f},
                          {of("Outer Radius", "tpi"), tpi.nodes.at(0), "Outer Radius", "12", 12.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        retype(c.field, c.typed);
        frame();
        ASSERT_NE(GImGui->ActiveId, 0u) << "typing into the field";
        // Typed while frames are slow: press and release come in one batch of events.
        harness.key(GLFW_KEY_ENTER, true);
        harness.key(GLFW_KEY_ENTER, false);
        frame();
        frame();
        EXPECT_EQ(GImGui->ActiveId, 0u) << "Return ends the editing";
        EXPECT_EQ(state().compositor->graph()->lock()->get_source(c.node).get_parameter(c.parameter), c.value);
    }
}

TEST_F(LayerOptionsTest, OutlierModesFadeStrengthAndRangeModesThroughThePanel) {
    widen_panel(380.0f);
    settle();
    choose(of("Histogram", kLogo));
    const float modes_y = item(of("Total", kLogo)).Min.y;

    // "Mark" below: the colour button appears and the row grows by 25 points.
    choose(of("< Min mode", kLogo));
    choose("Mark");
    EXPECT_EQ(logo().colormap->lower_outliers, OutlierMode::Mark);
    EXPECT_TRUE(on_screen(of("< Min colour", kLogo)));
    EXPECT_NEAR(item(of("Total", kLogo)).Min.y - modes_y, 25.0f, 0.5f);

    // "Fade" above: the strength is typed as a percentage of the colour's alpha.
    choose(of("> Max mode", kLogo));
    choose("Fade");
    EXPECT_EQ(logo().colormap->higher_outliers, OutlierMode::Fade);
    for (const auto& [typed, alpha] : {std::pair{"-10", 0}, std::pair{"150", 255}, std::pair{"50", 127}}) {
        retype(of("> Max fade", kLogo), typed);
        frame();
        harness.key(GLFW_KEY_ENTER, true);
        frame();
        harness.key(GLFW_KEY_ENTER, false);
        frame();
        EXPECT_EQ(logo().colormap->higher_outlier_color[3], alpha) << "typed " << typed;
        EXPECT_EQ(logo().colormap->higher_outlier_color[0], 255) << "red, green and blue stay";
    }

    // Back to "Clamp" on both sides: the row shrinks again.
    choose(of("< Min mode", kLogo));
    choose("Clamp");
    choose(of("> Max mode", kLogo));
    choose("Clamp");
    EXPECT_NEAR(item(of("Total", kLogo)).Min.y, modes_y, 0.5f);

    // "% Clip" starts again from 5 even when already chosen, and the map view re-ranges.
    const auto clipped_by_5 = logo().colormap->range;
    logo().colormap->range_mode = range_mode::PercentClip{12.5f};
    logo().colormap->range = {0.0f, 50.0f};
    logo().colormap->needs_rerange = false;
    choose(of("% Clip", kLogo));
    EXPECT_EQ(logo().colormap->range_mode, RangeMode{range_mode::PercentClip{5.0f}});
    settle();
    EXPECT_EQ(logo().colormap->range, clipped_by_5);
}

TEST_F(LayerOptionsTest, RangeFieldsAreLimitedOnlyWhileThePointerIsOnTheRow) {
    widen_panel(380.0f);
    shade().visible = false;
    settle();
    // Outside the values (the logo's heights lie in [0, 1)), set elsewhere: shown as it is.
    logo().colormap->range = {0.0f, 50.0f};
    move_pointer_away();
    frames(3);
    EXPECT_EQ(logo().colormap->range.end, 50.0f);
    EXPECT_EQ(logo().colormap->range_mode, RangeMode{range_mode::PercentClip{5.0f}});

    // A drag on the end field with the pointer on the row: limited to ceil(maximum) = 1.
    const ImRect field = item(of("range end", kLogo));
    harness.mouse_move(field.GetCenter());
    frame();
    harness.mouse_button(0, true);
    frame();
    for (int i = 1; i <= 4; ++i) {
        harness.mouse_move(ImVec2(field.GetCenter().x - 3.0f * static_cast<float>(i), field.GetCenter().y));
        frame();
    }
    harness.mouse_button(0, false);
    frame();
    EXPECT_LE(logo().colormap->range.end, 1.0f);
    EXPECT_GE(logo().colormap->range.end, 0.0f);
    EXPECT_EQ(logo().colormap->range.start, 0.0f);
    EXPECT_EQ(logo().colormap->range_mode, RangeMode{range_mode::Custom{}});
    EXPECT_FALSE(logo().colormap->needs_rerange);
}

// While a layer waits for its first range, the "Range" row says the range is not known instead of
// showing the stand-in as the data's, and a derivative parameter moved meanwhile does not turn the
// stand-in into a hand-set range that would then be drawn. Once the statistics come, the fields
// show the data's range.
TEST_F(LayerOptionsTest, ARangeNotKnownYetIsSaidSoAndNotTakenForAHandSetOne) {
    widen_panel(380.0f);
    settle();
    // The hillshade as a new layer whose statistics have not come: with its map hidden, nothing
    // re-ranges it.
    start_map().visible = false;
    frames(2);
    shade().awaiting_range = true;
    shade().colormap->needs_rerange = true;
    frames(2);
    EXPECT_TRUE(on_screen(of("range not known", kShade)));
    EXPECT_FALSE(on_screen(of("range start", kShade)));
    EXPECT_FALSE(on_screen(of("Range Invert", kShade)));
    EXPECT_TRUE(on_screen(of("range start", kLogo)));
    EXPECT_FALSE(on_screen(of("range not known", kLogo)));

    const auto& [node, name] = state().derivative_graphs.at(*shade().derivative_graph_id).exported_attributes.at(0);
    ASSERT_EQ(name, "Azimuth");
    const ImRect slider = item(of("Azimuth", kShade));
    click(ImVec2(slider.Min.x + 1.0f, slider.GetCenter().y), 0);
    EXPECT_EQ(state().compositor->graph()->lock()->get_source(node).get_parameter("Azimuth"), 0.0f);
    EXPECT_EQ(shade().colormap->range_mode, RangeMode{range_mode::PercentClip{5.0f}});
    EXPECT_TRUE(awaits_range(shade()));

    start_map().visible = true;
    settle();
    EXPECT_FALSE(awaits_range(shade()));
    EXPECT_TRUE(on_screen(of("range start", kShade)));
    EXPECT_FALSE(on_screen(of("range not known", kShade)));
}

TEST_F(LayerOptionsTest, ALayerWithoutColormapShowsOnlyItsOpacity) {
    logo().colormap.reset();
    frame();
    EXPECT_FALSE(on_screen(of("colormap", kLogo)));
    EXPECT_FALSE(on_screen(of("Histogram", kLogo)));
    EXPECT_FALSE(on_screen(of("range start", kLogo)));
    EXPECT_TRUE(on_screen(of("opacity", kLogo)));
    EXPECT_TRUE(on_screen(of("colormap", kShade)));
}

} // namespace
} // namespace quorlith
