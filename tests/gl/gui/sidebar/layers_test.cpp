/*
 * Tests the sidebar's layer rows on the start map: visibility toggles, up and down arrows,
 * removal, moving a layer to another map, and zooming to a layer. Each test works through clicks
 * and menu choices on the panel fixture, then checks the state's maps, derivative graphs, graph
 * and render queue. The fixture's enqueue_stuck_request puts a compute request in the queue and
 * records its key in `probed`. has_request_for only checks those recorded keys, so a test must
 * enqueue through the fixture before it asks.
 */
#include <gtest/gtest.h>

#include "gl/gui/sidebar/fake_nodes.h"
#include "gl/gui/sidebar/panel_fixture.h"
#include "gui/sidebar/layers.h"

namespace quorlith {
namespace {

using testing::PanelFixture;

// Names come in storage order, where index 0 is the bottom layer; the panel lists them the other
// way round, top layer first.
std::vector<std::string> layer_names(const MapInstance& map) {
    std::vector<std::string> out;
    for (const RenderLayer& layer : map.layers) out.push_back(layer.name);
    return out;
}

class LayerRowsTest : public PanelFixture {
protected:
    MapInstance& start_map() { return state().maps.begin()->second; }
    // The start map: the logo at the bottom, its hillshade on top, listed first.
    static constexpr const char* kLogo = "Quorlith Logo";
    static constexpr const char* kShade = "Hillshade";

    void hide_every_map() {
        for (auto& [id, map] : state().maps) map.visible = false;
        frame();
    }
    // The queue is asked only about the keys the fixture enqueued, so a request for the same
    // source under any other key goes unseen and the result is false.
    bool has_request_for(SourceId id) {
        auto queue = state().compositor->render_queue()->lock();
        bool found = false;
        // The summary has no per-source view; probe the keys the test enqueued.
        for (const TileKey& key : probed)
            if (key.slot.source_id == id && queue->has_request(key, RequestKind::Compute)) found = true;
        return found;
    }
    // Locks the graph before the queue, the same order the queue-step test uses. The key takes the
    // source's recursive hash and its first output slot, so the node must have at least one
    // output. The tile coordinates are fixed, and the key is recorded in `probed` for
    // has_request_for.
    TileKey enqueue_stuck_request(SourceId id) {
        auto graph = state().compositor->graph()->lock();
        auto queue = state().compositor->render_queue()->lock();
        const TileSource& node = graph->get_source(id);
        const SlotId slot{id, node.outputs()[0].name, node.outputs()[0].kind};
        const TileKey key{graph->get_recursive_source_hash(id), slot, 0, 3, 4};
        queue->enqueue_compute(*graph, key);
        probed.push_back(key);
        return key;
    }
    // Keys enqueued by this fixture, in order; nothing removes them.
    std::vector<TileKey> probed;
};

TEST_F(LayerRowsTest, RowsListTheTopLayerFirstAndToggleVisibility) {
    ASSERT_EQ(layer_names(start_map()), (std::vector<std::string>{kLogo, kShade}));
    // Row {0, 0} is the hillshade (storage index 1) and row {0, 1} is the logo, so the displayed
    // order is the reverse of storage.
    EXPECT_LT(row({0, 0}).Min.y, row({0, 1}).Min.y);
    EXPECT_LT(gui::locate_item(std::string("layer visibility ") + kShade)->Min.y,
              gui::locate_item(std::string("layer visibility ") + kLogo)->Min.y);
    choose(std::string("layer visibility ") + kShade);
    EXPECT_FALSE(start_map().layers[1].visible);
    EXPECT_TRUE(start_map().layers[0].visible);
    choose(std::string("layer visibility ") + kShade);
    EXPECT_TRUE(start_map().layers[1].visible);
}

TEST_F(LayerRowsTest, ArrowsSwapNeighboursAndAreDisabledAtTheEnds) {
    // Disabled: the top layer cannot go up, the bottom one not down.
    choose(std::string("▴ ") + kShade);
    choose(std::string("▾ ") + kLogo);
    EXPECT_EQ(layer_names(start_map()), (std::vector<std::string>{kLogo, kShade}));

    // The top layer moving down swaps with its only neighbour: {Logo, Shade} becomes {Shade,
    // Logo}.
    choose(std::string("▾ ") + kShade);
    EXPECT_EQ(layer_names(start_map()), (std::vector<std::string>{kShade, kLogo}));
    choose(std::string("▾ ") + kLogo);
    EXPECT_EQ(layer_names(start_map()), (std::vector<std::string>{kLogo, kShade}));
    choose(std::string("▴ ") + kLogo);
    EXPECT_EQ(layer_names(start_map()), (std::vector<std::string>{kShade, kLogo}));
}

TEST_F(LayerRowsTest, RemovingTheHillshadeDropsItsNodeAndGraphAndKeepsTheLogo) {
    const RenderLayer shade = start_map().layers[1];
    const SourceId logo = start_map().layers[0].output.source_id;
    ASSERT_TRUE(shade.derivative_graph_id);
    const SourceId node = state().derivative_graphs.at(*shade.derivative_graph_id).nodes.at(0);
    // A queued request for the node, so the removal can be shown to cancel it.
    enqueue_stuck_request(node);

    // Row {0, 0} is the hillshade, the top layer.
    right_click(blank_of(row({0, 0})));
    choose("Remove layer");
    EXPECT_EQ(layer_names(start_map()), (std::vector<std::string>{kLogo}));
    EXPECT_FALSE(state().derivative_graphs.contains(*shade.derivative_graph_id));
    {
        auto graph = state().compositor->graph()->lock();
        EXPECT_FALSE(graph->contains(node));
        EXPECT_TRUE(graph->contains(logo));
    }
    EXPECT_FALSE(has_request_for(node)) << "its queued tiles are cancelled with it";
    frames(3); // the pipeline carries on without the node
    EXPECT_EQ(layer_names(start_map()), (std::vector<std::string>{kLogo}));
}

TEST_F(LayerRowsTest, AQueuedStepWhoseNodeHasGoneIsDroppedNotFatal) {
    SourceId id;
    {
        auto graph = state().compositor->graph()->lock();
        id = graph->add_source(std::make_shared<testing::StuckNode>(SlotDescriptor{"Out", TileDataKind::Float}));
    }
    enqueue_stuck_request(id);
    {
        // The queue takes the tile cache itself.
        auto graph = state().compositor->graph()->lock();
        auto queue = state().compositor->render_queue()->lock();
        // The first step starts the request; the node is then erased under the same locks, and the
        // next step must skip it without throwing.
        queue->do_compute_step(*graph); // the CPU step is under way
        graph->sources().erase(id);
        EXPECT_NO_THROW(queue->do_compute_step(*graph));
    }
    EXPECT_FALSE(has_request_for(id));
}

TEST_F(LayerRowsTest, MoveToMapAppendsOnTopOfTheTargetAndNeedsASecondMap) {
    right_click(blank_of(row({0, 1})));
    EXPECT_TRUE(on_screen("Remove layer"));
    EXPECT_FALSE(on_screen("Move to map")) << "a single map offers no move";
    // A primary click away from the menu closes it before the next steps.
    move_pointer_away();
    harness.mouse_button(0, true);
    frame();
    harness.mouse_button(0, false);
    frame();

    // After these choices the test takes a second map as present: `a` is the first map's id and
    // `b` the last's.
    choose("Create new map");
    choose("Cancel");
    const MapId a = state().maps.begin()->first;
    const MapId b = state().maps.rbegin()->first;
    state().maps.at(b).name = "North";
    frame();
    right_click(blank_of(row({0, 1}))); // the logo, bottom of A
    choose("Move to map");
    EXPECT_FALSE(on_screen(state().maps.at(a).name)) << "the layer's own map is not a target";
    choose("North");
    EXPECT_EQ(layer_names(state().maps.at(a)), (std::vector<std::string>{kShade}));
    EXPECT_EQ(layer_names(state().maps.at(b)), (std::vector<std::string>{kLogo}));
    EXPECT_FALSE(on_screen("North")) << "choosing closes the whole menu";

    // The hillshade moves too and lands on top of B, listed first.
    right_click(blank_of(row({0, 0})));
    choose("Move to map");
    choose("North");
    EXPECT_TRUE(state().maps.at(a).layers.empty());
    EXPECT_EQ(layer_names(state().maps.at(b)), (std::vector<std::string>{kLogo, kShade}));
    EXPECT_TRUE(state().maps.at(b).layers[1].derivative_graph_id) << "the layer keeps its derivative";
}

TEST_F(LayerRowsTest, AMoveToAMapThatHasGoneLeavesTheLayerWhereItIs) {
    const MapId a = state().maps.begin()->first;
    gui::sidebar::MapsPending pending;
    // The target id is taken as one absent from the maps; the move must then leave both layers
    // where they were and still clear the pending move.
    pending.move = gui::sidebar::PendingLayerMove{0, a, MapId{9'999'999}};
    gui::sidebar::apply_layer_move(state(), pending);
    EXPECT_EQ(layer_names(state().maps.at(a)), (std::vector<std::string>{kLogo, kShade}));
    EXPECT_FALSE(pending.move);
}

TEST_F(LayerRowsTest, ZoomToAimsAtTheLayersSource) {
    hide_every_map(); // no view navigation takes the request up
    right_click(blank_of(row({0, 1})));
    choose("Zoom to");
    // The request names the source of the logo, storage index 0, which is the bottom row {0, 1}
    // that was right-clicked.
    EXPECT_EQ(state().zoom_request, (ZoomRequest{ZoomKind::Source, start_map().layers[0].output.source_id.value}));
}

} // namespace
} // namespace quorlith
