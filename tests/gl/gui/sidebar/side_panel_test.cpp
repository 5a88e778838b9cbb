// The side panel as a whole: a scroll area whose rows fit whatever width the panel has.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gui/located_items.h"
#include "gui/widgets.h"
#include "support/app_fixture.h"

namespace quorlith {
namespace {

constexpr const char* kLogo = "Quorlith Logo";
constexpr const char* kShade = "Hillshade";
constexpr const char* kTpi = "Fast TPI of Quorlith Logo";

std::string of(const std::string& what, const std::string& layer) { return what + " " + layer; }

// The program at its start width, the terms accepted.
class SidePanel : public testing::AppFixture {
protected:
    SidePanel() {
        close_about_window();
        frames(2);
    }

    static ImGuiWindow* panel_window() { return ImGui::FindWindowByName("###quorlith.panel.side_panel"); }
    static ImRect panel() {
        const ImGuiWindow* w = panel_window();
        return w ? w->Rect() : ImRect();
    }
    // The visible part of the scroll area inside the panel, where the sections are drawn.
    static ImRect view() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->ParentWindow != nullptr && w->ParentWindow == panel_window() && w->Active) return w->InnerClipRect;
        ADD_FAILURE() << "the side panel has no scroll area";
        return ImRect();
    }
    ImRect item(const std::string& label) {
        const auto r = gui::locate_item(label);
        EXPECT_TRUE(r) << "\"" << label << "\" is not drawn";
        return r.value_or(ImRect());
    }
    bool in_view(const std::string& label) {
        const auto r = gui::locate_item(label);
        const ImRect v = view();
        return r && r->Min.y >= v.Min.y && r->Max.y <= v.Max.y;
    }
    // Wheel notches over the panel until the item is in view; false when it never comes.
    bool scroll_to(const std::string& label) {
        harness.mouse_move(ImVec2(panel().Min.x + 60.0f, panel().GetCenter().y));
        frame();
        for (float notch : {-1.0f, 1.0f}) {
            for (int i = 0; i < 60 && !in_view(label); ++i) {
                harness.mouse_wheel(notch);
                frame();
                frame();
            }
        }
        return in_view(label);
    }
    void drag_edge_to(float x) {
        const float y = panel().GetCenter().y;
        harness.mouse_move(ImVec2(panel().Max.x - 3.0f, y));
        frame();
        harness.mouse_button(0, true);
        frame();
        harness.mouse_move(ImVec2(x, y));
        frame();
        harness.mouse_button(0, false);
        frames(3);
    }

    // Within the scroll area's visible width: nothing of it cut at either side.
    void expect_whole(const std::string& label) {
        const ImRect r = item(label);
        const ImRect v = view();
        EXPECT_GE(r.Min.x, v.Min.x - 0.5f) << label;
        EXPECT_LE(r.Max.x, v.Max.x + 0.5f) << label << " reaches past the panel's edge at " << v.Max.x;
    }
    void expect_apart(const std::string& a, const std::string& b) {
        const ImRect ra = item(a), rb = item(b);
        const bool overlap = ra.Min.x < rb.Max.x - 0.5f && rb.Min.x < ra.Max.x - 0.5f && ra.Min.y < rb.Max.y - 0.5f &&
                             rb.Min.y < ra.Max.y - 0.5f;
        EXPECT_FALSE(overlap) << a << " and " << b << " overlap";
    }
    // A label beside its control (ending before it) or above it.
    void expect_label_clear(const std::string& label, const std::string& control) {
        expect_whole(label);
        expect_whole(control);
        const ImRect l = item(label), c = item(control);
        EXPECT_TRUE(l.Max.x <= c.Min.x + 0.5f || l.Max.y <= c.Min.y + 0.5f) << label << " runs into " << control;
    }
    // A range field wide enough for its value: three decimals, seven digits far from zero.
    void expect_field_shows(const std::string& field, float value, const ColormapSettings::Range& range) {
        const bool far = std::max(std::fabs(range.start), std::fabs(range.end)) >= 1.0e6f;
        char text[64];
        ImFormatString(text, sizeof text, far ? "%.7g" : "%.3f", value);
        EXPECT_GE(item(field).GetWidth() + 0.5f, ImGui::CalcTextSize(text).x + 2.0f * ImGui::GetStyle().FramePadding.x)
            << field << " cuts " << text;
    }

    void expect_layer_fits(const RenderLayer& layer) {
        const std::string& n = layer.name;
        SCOPED_TRACE(n);
        // The row: name, kind and arrows side by side.
        expect_whole(of("layer", n));
        expect_whole(of("▾", n));
        expect_apart(of("layer", n), of("▴", n));
        expect_apart(of("▴", n), of("▾", n));
        // The options: every label clear of its control, all within the panel.
        expect_label_clear(of("Colormap label", n), of("colormap", n));
        expect_label_clear(of("Range label", n), of("range start", n));
        expect_label_clear(of("Opacity label", n), of("opacity", n));
        if (layer.derivative_graph_id)
            for (const auto& [node, name] : state().derivative_graphs.at(*layer.derivative_graph_id).exported_attributes)
                expect_label_clear(of(name + " label", n), of(name, n));
        for (const char* part : {"range start", "range end", "Range Invert"}) expect_whole(of(part, n));
        expect_apart(of("range start", n), of("range end", n));
        expect_apart(of("range end", n), of("Range Invert", n));
        expect_field_shows(of("range start", n), layer.colormap->range.start, layer.colormap->range);
        expect_field_shows(of("range end", n), layer.colormap->range.end, layer.colormap->range);
        // The histogram section: the outlier sides and "Invert", then the range modes.
        const std::vector<std::string> row1 = {of("< Min label", n), of("< Min mode", n), of("Histogram Invert", n),
                                               of("> Max label", n), of("> Max mode", n)};
        std::vector<std::string> row2 = {of("Total", n), of("% Clip", n), of("Stdev", n)};
        if (std::holds_alternative<range_mode::PercentClip>(layer.colormap->range_mode)) row2.push_back(of("percent", n));
        if (std::holds_alternative<range_mode::StandardDeviations>(layer.colormap->range_mode))
            row2.push_back(of("factor", n));
        for (const std::vector<std::string>* row : {&row1, static_cast<const std::vector<std::string>*>(&row2)}) {
            for (std::size_t i = 0; i < row->size(); ++i) {
                expect_whole((*row)[i]);
                for (std::size_t j = i + 1; j < row->size(); ++j) expect_apart((*row)[i], (*row)[j]);
            }
        }
        expect_label_clear(of("< Min label", n), of("< Min mode", n));
        expect_label_clear(of("> Max label", n), of("> Max mode", n));
    }
};

// Styled layers with every part of their options shown (outlier marks and fades, ranges far
// from zero, a derivative's long-named parameters, the histogram open): at the start width, at the
// narrowest the panel can be dragged to, and wide, no label or control is cut or overlaps another.
TEST_F(SidePanel, NoLabelOrControlOfAStyledLayerIsCutAtAnyWidth) {
    MapInstance& map = state().maps.begin()->second;
    ASSERT_EQ(map.layers.size(), 2u);
    ColormapSettings& logo = *map.layers[0].colormap;
    logo.lower_outliers = OutlierMode::Mark;
    logo.higher_outliers = OutlierMode::Fade;
    logo.range_mode = range_mode::StandardDeviations{2.0f};
    ColormapSettings& shade = *map.layers[1].colormap;
    shade.range = {-10994.123f, 8848.456f};
    shade.range_mode = range_mode::Custom{};
    shade.needs_rerange = false;
    const DerivativeGraph tpi =
        state().derivative_kinds[3]->create(*state().compositor->graph(), std::vector<SlotId>{map.layers[0].output});
    RenderLayer tpi_layer = map.layers[0];
    tpi_layer.id = next_render_layer_id();
    tpi_layer.name = kTpi;
    tpi_layer.output = tpi.output;
    tpi_layer.derivative_graph_id = tpi.id;
    tpi_layer.colormap->lower_outliers = OutlierMode::Clamp;
    tpi_layer.colormap->higher_outliers = OutlierMode::Clamp;
    tpi_layer.colormap->range = {-1.0e30f, 2.5e30f};
    tpi_layer.colormap->range_mode = range_mode::PercentClip{5.0f};
    tpi_layer.colormap->needs_rerange = false; // kept as set
    map.layers.push_back(tpi_layer);
    state().derivative_graphs.insert_or_assign(tpi.id, tpi);
    frames(2);
    for (const char* layer : {kTpi, kShade, kLogo}) {
        ASSERT_TRUE(scroll_to(of("Histogram", layer))) << layer;
        choose(of("Histogram", layer));
    }
    ASSERT_TRUE(gui::locate_item(of("Total", kLogo)));
    ASSERT_EQ(map.layers[2].colormap->range.start, -1.0e30f) << "the far range stays as set";

    struct Case {
        const char* width;
        float drag_to; // 0: not dragged
    };
    for (const Case c : {Case{"start", 0.0f}, Case{"narrowest", 20.0f}, Case{"wide", 560.0f}}) {
        SCOPED_TRACE(c.width);
        if (c.drag_to > 0.0f) drag_edge_to(c.drag_to);
        frames(2);
        if (c.drag_to == 0.0f) {
            EXPECT_FLOAT_EQ(panel().GetWidth(), gui::kSidePanelDefaultWidth);
        } else if (c.drag_to > 500.0f) {
            EXPECT_FLOAT_EQ(panel().GetWidth(), c.drag_to);
        }
        for (const RenderLayer& layer : map.layers) expect_layer_fits(layer);
    }
}

// With more rows than the panel is tall, the wheel over the panel brings its last sections
// into view; the map view behind is not zoomed by it.
TEST_F(SidePanel, TheWheelScrollsThePanelToItsLastSections) {
    for (int i = 0; i < 30; ++i) {
        MapInstance map;
        map.id = next_map_id();
        map.name = "Survey " + std::to_string(i);
        state().maps.insert_or_assign(map.id, map);
    }
    frames_while_asked(); // the start's zoom to the maps is done
    ASSERT_TRUE(gui::locate_item("Add new..."));
    ASSERT_FALSE(in_view("Add new...")) << "the Annotations section starts below the panel";
    const double zoom = state().view.zoom.target();
    EXPECT_TRUE(scroll_to("Add new..."));
    EXPECT_EQ(state().view.zoom.target(), zoom);
}

} // namespace
} // namespace quorlith
