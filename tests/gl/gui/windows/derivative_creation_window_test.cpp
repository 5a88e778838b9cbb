/*
 * Tests the derivative creation dialog inside the full side panel. It covers opening the dialog
 * from a layer row's context menu, its title, heading and input assignment, and Accept adding a
 * derived layer with its colormap defaults plus one compositor node. It also covers Cancel,
 * candidate outputs filtered by slot kind, assignments whose node has gone, and a map removed
 * before Accept. Rows list a map's layers last first: with the logo and a hillshade, row {0, 0} is
 * the hillshade and {0, 1} the logo. The helpers count open dialogs, read the compositor graph's
 * size under its lock, and poll the map area tables until a computed tile is drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "gl/gui/sidebar/fake_nodes.h"
#include "gl/gui/sidebar/panel_fixture.h"
#include "gui/fonts.h"
#include "gui/windows/derivative_creation_window.h"
#include "gui/windows/rename_map_window.h"

namespace quorlith {
namespace {

using testing::PanelFixture;

class DerivativeWindowTest : public PanelFixture {
protected:
    // The first map in the state's map container, which the panel's tests open their windows for.
    MapInstance& start_map() { return state().maps.begin()->second; }
    // Counts the compositor graph's sources under its lock. Each accepted derivative is expected
    // to add exactly one.
    std::size_t graph_size() { return state().compositor->graph()->lock()->sources().size(); }

    // Right click on a layer row, "Add Derivative", then the kind.
    DerivativeCreationWindow* open_from_row(std::initializer_list<int> path, const std::string& kind) {
        // Counting beforehand lets the helper check that exactly one new window opened.
        const std::size_t before = dialogs_of_type<DerivativeCreationWindow>().size();
        right_click(blank_of(row(path)));
        choose("Add Derivative");
        choose(kind);
        const auto windows = dialogs_of_type<DerivativeCreationWindow>();
        EXPECT_EQ(windows.size(), before + 1);
        // The newest window is taken from the back of the list. If no dialog is open it returns
        // nullptr, so callers assert on it.
        return windows.empty() ? nullptr : windows.back();
    }
    // Labels the DEM combo offers once opened.
    std::vector<std::string> offered(const DerivativeCreationWindow& window) {
        // Opens this window's DEM combo. It then keeps only those candidate labels that are
        // located on screen, so the result shows what the combo offers rather than every
        // candidate.
        const std::string name = toolkit_name(window);
        choose("DEM", name);
        frame();
        std::vector<std::string> labels;
        for (const SourceCandidate& c : source_candidates(state()))
            if (gui::locate_item(c.label)) labels.push_back(c.label);
        // Close the combo again.
        move_pointer_away();
        harness.mouse_button(0, true);
        frame();
        harness.mouse_button(0, false);
        frame();
        return labels;
    }
    // Waits, frame by frame, until a map window draws a computed tile of the layer.
    bool drawn(std::uint64_t layer_id) {
        // Gives up after 600 frames. A tile counts only if it sits in a non-zero atlas layer and
        // its key's slot is the layer's own output. The lock is re-taken each frame and released
        // at the end of the iteration, so the program can update the tables in between.
        for (int i = 0; i < 600; ++i) {
            frame();
            auto tables = state().map_area_tables->lock();
            for (const auto& [window, layers] : tables->area_layers)
                for (const LayerTiles& tiles : layers)
                    if (tiles.layer.id == layer_id &&
                        std::any_of(tiles.instances.begin(), tiles.instances.end(),
                                    [&](const TileInstance& t) { return t.atlas_layer != 0 && t.key.slot == tiles.layer.output; }))
                        return true;
        }
        return false;
    }
    // The name of the first map's first layer, which derived layers take into their names.
    static constexpr const char* kLogo = "Quorlith Logo";
};

TEST_F(DerivativeWindowTest, AcceptPutsTheDerivedLayerWithItsDefaultsOnTheMap) {
    state().maps.begin()->second.name = "North";
    const RenderLayer logo = start_map().layers[0];
    // With two layers on the map, row {0, 1} is the logo.
    DerivativeCreationWindow* window = open_from_row({0, 1}, "Hillshade");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Create Hillshade of \"Quorlith Logo\"");
    // "Input Assignments" is a heading like the side panel's.
    frame();
    // The lookup is scoped to this window's toolkit name, so the side panel's own heading is not
    // matched.
    const auto heading = gui::locate_item("Input Assignments", toolkit_name(*window));
    ASSERT_TRUE(heading);
    EXPECT_FLOAT_EQ(heading->GetHeight(), gui::font(gui::TextStyle::Heading)->FontSize);
    ASSERT_EQ(window->inputs().size(), 1u);
    EXPECT_EQ(window->inputs()[0].name, "DEM");
    // The input starts out assigned to the output of the layer the window was opened for.
    EXPECT_EQ(window->inputs()[0].assigned, logo.output);
    const std::size_t graphs_before = state().derivative_graphs.size();
    const std::size_t nodes_before = graph_size();

    choose("Accept", toolkit_name(*window));
    EXPECT_TRUE(dialogs_of_type<DerivativeCreationWindow>().empty());
    // The map now holds the logo, the hillshade and the new layer, in that order.
    ASSERT_EQ(start_map().layers.size(), 3u);
    const RenderLayer layer = start_map().layers.back();
    EXPECT_EQ(layer.name, "Hillshade of Quorlith Logo");
    EXPECT_EQ(layer.opacity, 0.5f);
    EXPECT_EQ(layer.layer_type, TileDataKind::Float);
    EXPECT_TRUE(layer.visible);
    ASSERT_TRUE(layer.colormap);
    const ColormapSettings& c = *layer.colormap;
    EXPECT_EQ(state().colormaps->set.names.at(c.colormap.index), "gray");
    // The stored id must equal one rebuilt from its index and the current count of colormap names.
    EXPECT_EQ(c.colormap, ColormapId::at(c.colormap.index, state().colormaps->set.names.size()));
    EXPECT_FALSE(c.invert_colormap);
    EXPECT_EQ(c.lower_outliers, OutlierMode::Clamp);
    EXPECT_EQ(c.higher_outliers, OutlierMode::Clamp);
    EXPECT_EQ(c.lower_outlier_color, (Rgba8{255, 0, 255, 255}));
    EXPECT_EQ(c.higher_outlier_color, (Rgba8{255, 0, 255, 255}));
    EXPECT_EQ(c.range_mode, RangeMode{range_mode::PercentClip{5.0f}});

    ASSERT_TRUE(layer.derivative_graph_id);
    EXPECT_EQ(state().derivative_graphs.size(), graphs_before + 1);
    const DerivativeGraph& graph = state().derivative_graphs.at(*layer.derivative_graph_id);
    EXPECT_EQ(layer.output, graph.output);
    // Exactly one node is added, and its DEM input is wired to the logo's output.
    EXPECT_EQ(graph_size(), nodes_before + 1);
    EXPECT_EQ(state().compositor->graph()->lock()->get_source(graph.nodes[0]).get_input("DEM"), logo.output);
    EXPECT_TRUE(drawn(layer.id));
}

// A derived layer starts on the range its output states before any tile is computed (a
// hillshade's 0 to 1, slope angles' 0 to 90 degrees, aspects' 0 to 360) and is drawn through it
// at once; a fast TPI states none, so its layer waits for its statistics and is drawn after them.
TEST_F(DerivativeWindowTest, ADerivedLayerStartsOnTheRangeItsOutputStatesElseWaitsForItsStatistics) {
    const RenderLayer logo = start_map().layers[0];
    struct Case {
        const char* kind;
        std::optional<ColormapSettings::Range> range;
    };
    const Case cases[] = {{"Hillshade", ColormapSettings::Range{0.0f, 1.0f}},
                          {"Slope Angle", ColormapSettings::Range{0.0f, 90.0f}},
                          {"Aspect", ColormapSettings::Range{0.0f, 360.0f}},
                          {"Fast TPI", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto kind = std::find_if(state().derivative_kinds.begin(), state().derivative_kinds.end(),
                                       [&](const auto& k) { return k->name() == c.kind; });
        ASSERT_NE(kind, state().derivative_kinds.end());
        // The window is built directly and accepted without clicks, so one loop can cover each
        // kind.
        DerivativeCreationWindow window(*kind, start_map().id, logo);
        window.accept(state());
        const RenderLayer& layer = start_map().layers.back();
        ASSERT_EQ(layer.name, std::string(c.kind) + " of " + kLogo);
        // Only a kind that states no range leaves its layer waiting for statistics.
        EXPECT_EQ(awaits_range(layer), !c.range);
        if (c.range) {
            EXPECT_EQ(layer.colormap->range, *c.range);
        }
        // Drawing the layer also ends any wait for a range, which the next check confirms.
        EXPECT_TRUE(drawn(layer.id));
        EXPECT_FALSE(awaits_range(layer));
        frames_while_asked();
        // After the statistics requests run out, the range comes from the data. Even a hillshade
        // then leaves its stated 0 to 1.
        EXPECT_FALSE(layer.colormap->needs_rerange);
        EXPECT_NE(layer.colormap->range, (ColormapSettings::Range{0.0f, 1.0f})) << "a range of its data";
        // Out of the way of the next: the test's small atlas holds the tiles of a few layers only.
        start_map().layers.back().visible = false;
    }
}

TEST_F(DerivativeWindowTest, AddDerivativeOffersTheFourKindsInOrder) {
    right_click(blank_of(row({0, 1})));
    choose("Add Derivative");
    frame();
    float y = 0.0f;
    // Each item must lie lower than the one before, which fixes the menu order.
    for (const char* kind : {"Hillshade", "Slope Angle", "Aspect", "Fast TPI"}) {
        const auto item = gui::locate_item(kind);
        ASSERT_TRUE(item) << kind;
        EXPECT_GT(item->Min.y, y) << kind;
        y = item->Min.y;
    }
}

TEST_F(DerivativeWindowTest, CancelCreatesNothingAndTwoWindowsStayApart) {
    DerivativeCreationWindow* a = open_from_row({0, 1}, "Slope Angle");
    DerivativeCreationWindow* b = open_from_row({0, 1}, "Slope Angle");
    ASSERT_TRUE(a && b);
    // Two windows for the same kind and row share a title but get distinct ids. They must also map
    // to distinct toolkit windows.
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(a->title(), b->title());
    ImGui::SetCurrentContext(harness.context());
    EXPECT_NE(ImGui::FindWindowByName(toolkit_name(*a).c_str()), ImGui::FindWindowByName(toolkit_name(*b).c_str()));
    const std::size_t nodes = graph_size();
    const std::size_t graphs = state().derivative_graphs.size();
    const std::size_t layers = start_map().layers.size();
    // b lies over a: move it aside, then cancel each on its own.
    ImGui::FindWindowByName(toolkit_name(*b).c_str())->Pos.y += 150.0f;
    const std::string a_name = toolkit_name(*a);
    // b is cancelled first, and the one dialog that remains must be a.
    choose("Cancel", toolkit_name(*b));
    ASSERT_EQ(dialogs_of_type<DerivativeCreationWindow>().size(), 1u);
    EXPECT_EQ(toolkit_name(*dialogs_of_type<DerivativeCreationWindow>()[0]), a_name);
    choose("Cancel", a_name);
    EXPECT_TRUE(dialogs_of_type<DerivativeCreationWindow>().empty());
    EXPECT_EQ(graph_size(), nodes);
    EXPECT_EQ(state().derivative_graphs.size(), graphs);
    EXPECT_EQ(start_map().layers.size(), layers);
}

TEST_F(DerivativeWindowTest, CandidatesListEveryOutputButOfferOnlyTheInputsKind) {
    // A slope layer brings two outputs; a colour layer one of the wrong kind.
    const DerivativeGraph slope =
        state().derivative_kinds[1]->create(*state().compositor->graph(), std::vector<SlotId>{start_map().layers[0].output});
    RenderLayer slope_layer;
    slope_layer.name = "slope";
    slope_layer.output = slope.output;
    start_map().layers.push_back(slope_layer);
    SourceId colour;
    {
        auto graph = state().compositor->graph()->lock();
        // The graph lock is released at the end of this block, before any frame runs.
        colour = graph->add_source(std::make_shared<testing::StuckNode>(SlotDescriptor{"Colour", TileDataKind::Rgba}));
    }
    RenderLayer colour_layer;
    colour_layer.name = "photo";
    colour_layer.layer_type = TileDataKind::Rgba;
    colour_layer.output = SlotId{colour, "Colour", TileDataKind::Rgba};
    colour_layer.visible = false;
    start_map().layers.push_back(colour_layer);
    const std::string map = start_map().name;
    frame();

    std::vector<std::string> all;
    for (const SourceCandidate& c : source_candidates(state())) all.push_back(c.label);
    // Labels read as map/layer→slot, one per output, in layer order. Both of slope's outputs
    // appear, and so does the colour slot.
    EXPECT_EQ(all, (std::vector<std::string>{map + "/Quorlith Logo→Float", map + "/Hillshade→Hillshade",
                                              map + "/slope→Slope Angle", map + "/slope→Aspect",
                                              map + "/photo→Colour"}));

    // With four layers on the map, the logo has moved to row {0, 3}.
    DerivativeCreationWindow* window = open_from_row({0, 3}, "Fast TPI"); // the logo row
    ASSERT_NE(window, nullptr);
    const auto labels = offered(*window);
    // The Rgba colour output is listed among the candidates but is not offered for DEM.
    EXPECT_EQ(labels, (std::vector<std::string>{map + "/Quorlith Logo→Float", map + "/Hillshade→Hillshade",
                                                 map + "/slope→Slope Angle", map + "/slope→Aspect"}));
}

TEST_F(DerivativeWindowTest, AcceptWaitsForALiveAssignment) {
    // Open for the hillshade layer, then remove that layer: its node goes with it.
    DerivativeCreationWindow* window = open_from_row({0, 0}, "Aspect");
    ASSERT_NE(window, nullptr);
    const std::string name = toolkit_name(*window);
    // This is the hillshade's output, whose node disappears when its layer is removed.
    const SlotId stale = window->inputs()[0].assigned;
    move_pointer_away();
    right_click(blank_of(row({0, 0})));
    choose("Remove layer");
    ASSERT_FALSE(state().compositor->graph()->lock()->contains(stale.source_id));

    const std::size_t nodes = graph_size();
    const std::size_t graphs = state().derivative_graphs.size();
    choose("Accept", name);
    // Accept is disabled while the assignment points at a missing node.
    EXPECT_EQ(graph_size(), nodes) << "a disabled Accept creates nothing";
    EXPECT_EQ(state().derivative_graphs.size(), graphs);
    ASSERT_EQ(dialogs_of_type<DerivativeCreationWindow>().size(), 1u);

    // Assign the logo instead; Accept works again.
    choose("DEM", name);
    // Picking the logo from the combo replaces the stale assignment.
    choose(start_map().name + "/Quorlith Logo→Float");
    EXPECT_EQ(dialogs_of_type<DerivativeCreationWindow>()[0]->inputs()[0].assigned, start_map().layers[0].output);
    choose("Accept", name);
    EXPECT_TRUE(dialogs_of_type<DerivativeCreationWindow>().empty());
    // Named after the input it was made from, not the layer the window was opened for.
    EXPECT_EQ(start_map().layers.back().name, "Aspect of Quorlith Logo");
    EXPECT_EQ(graph_size(), nodes + 1);
}

TEST_F(DerivativeWindowTest, AMapRemovedBeforeAcceptGetsNoLayerButTheGraphIsKept) {
    const MapId map = start_map().id;
    DerivativeWindowTest::frame();
    DerivativeCreationWindow* window = open_from_row({0, 1}, "Hillshade");
    ASSERT_NE(window, nullptr);
    const std::string name = toolkit_name(*window);
    // A second map holds the logo, so the input stays live while its first map goes.
    choose("Create new map");
    choose("Cancel", toolkit_name(*dialogs_of_type<RenameMapWindow>().at(0)));
    const MapId other = state().maps.rbegin()->first;
    // The copied logo layer keeps its output alive after the first map is removed.
    state().maps.at(other).layers.push_back(start_map().layers[0]);
    right_click(blank_of(row({0})));
    choose("Remove");
    ASSERT_FALSE(state().maps.contains(map));
    const std::size_t graphs = state().derivative_graphs.size();
    choose("Accept", name);
    EXPECT_TRUE(dialogs_of_type<DerivativeCreationWindow>().empty());
    // The derivative graph is still created, but no map receives a layer, so the other map keeps
    // only its copy of the logo.
    EXPECT_EQ(state().derivative_graphs.size(), graphs + 1);
    EXPECT_EQ(state().maps.at(other).layers.size(), 1u);
}

} // namespace
} // namespace quorlith
