// Taking a grid out of the open project: everything that reads it goes, nothing else does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controllers/grid_removal.h"
#include "controllers/pyramids.h"
#include "gui/file_handlers.h"
#include "support/app_fixture.h"
#include "support/gdal_grid.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;

class GridRemoval : public testing::AppFixture {
protected:
    GridRemoval() {
        dir = fs::temp_directory_path() / ("quorlith grid removal " + std::to_string(::getpid()) + " " +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        close_about_window();
    }
    ~GridRemoval() override {
        app.reset(); // ends the builds still running before their files go
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    GridMetadata& load(const std::string& name) {
        const fs::path path = dir / (name + ".tif");
        testing::write_float_grid(path.string(), "EPSG:32633", 32, 32, 500000.0, 5800320.0, 10.0,
                                  [](int c, int r) { return c * 2.0 + r; });
        file_handlers::load_grid_file(state(), path);
        for (auto& [id, grid] : state().grids)
            if (grid.name == name) return grid;
        ADD_FAILURE() << name << " was not loaded";
        return state().grids.begin()->second;
    }
    // The one layer showing the grid, on the map the load made for it.
    std::pair<MapId, RenderLayer> layer_of(const GridMetadata& grid) {
        for (const auto& [id, map] : state().maps)
            for (const RenderLayer& layer : map.layers)
                if (layer.output.source_id == grid.source_id()) return {id, layer};
        ADD_FAILURE() << "no layer shows " << grid.name;
        return {};
    }
    // A derivative of `input` of the given kind, registered and shown on `map`.
    DerivativeGraph derive(std::size_t kind, const SlotId& input, MapId map, const std::string& name) {
        const DerivativeGraph graph =
            state().derivative_kinds.at(kind)->create(*state().compositor->graph(), std::vector<SlotId>{input});
        RenderLayer layer = layer_of(state().grids.begin()->second).second;
        layer.id = next_render_layer_id();
        layer.name = name;
        layer.output = graph.output;
        layer.derivative_graph_id = graph.id;
        state().maps.at(map).layers.push_back(layer);
        state().derivative_graphs.insert_or_assign(graph.id, graph);
        return graph;
    }
    // A gdaladdo stand-in that leaves half an overview file and its process id beside the grid,
    // then runs until it is ended.
    fs::path slow_tool() {
        const fs::path tool = dir / "slow gdaladdo";
        std::ofstream(tool) << "#!/bin/sh\nfor last; do :; done\necho half > \"$last.ovr\"\n"
                               "echo $$ > \"$last.pid.tmp\" && mv \"$last.pid.tmp\" \"$last.pid\"\n"
                               "echo 0...10\nexec sleep 60\n";
        ::chmod(tool.c_str(), 0755);
        return tool;
    }
    pid_t build_of(const GridMetadata& grid) {
        const fs::path pid_file = grid.path.string() + ".pid";
        if (!until([&] { return fs::exists(pid_file); })) return 0;
        pid_t pid = 0;
        std::ifstream(pid_file) >> pid;
        return pid;
    }
    bool until(const std::function<bool()>& done, int frames_limit = 1200) {
        for (int i = 0; i < frames_limit && !done(); ++i) frame();
        return done();
    }
    bool in_graph(SourceId node) { return state().compositor->graph()->lock()->contains(node); }

    fs::path dir;
};

// The grid, its hillshade and a slope of that hillshade (read from the grid only through it) go,
// with the grid's pyramid build and its half-written overview file; the other grid, its layer,
// its hillshade and its own build stay, and the maps go on drawing.
TEST_F(GridRemoval, TakesEverythingThatReadsTheGridAndNothingElse) {
    GridMetadata& survey = load("survey dem");
    GridMetadata& other = load("other dem");
    const GridId survey_id = survey.id;
    const SourceId survey_node = survey.source_id().value();
    const SourceId other_node = other.source_id().value();
    const auto [survey_map, survey_layer] = layer_of(survey);
    const auto [other_map, other_layer] = layer_of(other);
    const DerivativeGraph shade = derive(0, survey_layer.output, survey_map, "shade");
    const DerivativeGraph slope_of_shade = derive(1, shade.output, other_map, "slope of shade");
    const DerivativeGraph other_shade = derive(0, other_layer.output, other_map, "other shade");
    frames(5); // the maps ask for their tiles

    const fs::path tool = slow_tool();
    pyramids::create_missing_pyramids(survey, *state().tasks->lock(), tool);
    pyramids::create_missing_pyramids(other, *state().tasks->lock(), tool);
    const pid_t survey_build = build_of(survey);
    const pid_t other_build = build_of(other);
    ASSERT_GT(survey_build, 0);
    ASSERT_GT(other_build, 0);

    remove_grid(state(), survey_id, *state().tasks->lock());

    EXPECT_FALSE(state().grids.contains(survey_id));
    EXPECT_TRUE(state().grids.contains(other.id));
    {
        const auto tasks = state().tasks->lock();
        ASSERT_EQ(tasks->size(), 1u) << "the other grid's build stays";
        const auto* build = dynamic_cast<const pyramids::PyramidBuildTask*>(tasks->front().get());
        ASSERT_NE(build, nullptr);
        EXPECT_EQ(build->grid(), other.id);
    }
    EXPECT_TRUE(until([&] { return ::kill(survey_build, 0) != 0; })) << "the grid's build was ended";
    EXPECT_FALSE(fs::exists(survey.path.string() + ".ovr")) << "with its half-written overview file";
    EXPECT_EQ(::kill(other_build, 0), 0) << "the other build runs on";
    EXPECT_TRUE(fs::exists(dir / "other dem.tif.ovr"));

    // The grid's own map keeps no layer; the other map keeps the other grid and its hillshade.
    ASSERT_TRUE(state().maps.contains(survey_map));
    EXPECT_TRUE(state().maps.at(survey_map).layers.empty());
    std::vector<std::string> names;
    for (const RenderLayer& layer : state().maps.at(other_map).layers) names.push_back(layer.name);
    EXPECT_EQ(names, (std::vector<std::string>{other_layer.name, "other shade"}));
    EXPECT_FALSE(state().derivative_graphs.contains(shade.id));
    EXPECT_FALSE(state().derivative_graphs.contains(slope_of_shade.id));
    EXPECT_TRUE(state().derivative_graphs.contains(other_shade.id));
    EXPECT_FALSE(in_graph(survey_node));
    for (const DerivativeGraph* gone : {&shade, &slope_of_shade})
        for (const SourceId node : gone->nodes) EXPECT_FALSE(in_graph(node));
    EXPECT_TRUE(in_graph(other_node));
    for (const SourceId node : other_shade.nodes) EXPECT_TRUE(in_graph(node));

    // No queued tile waits for a node that went: the maps' requests all end.
    EXPECT_TRUE(until([&] { return state().compositor->get_queue_summary().total_requests == 0; }));
}

// An id no grid has changes nothing; a grid whose file did not open has no node and only its
// record goes.
TEST_F(GridRemoval, AGridWithoutNodeTakesOnlyItsRecord) {
    load("survey dem");
    GridMetadata broken = GridMetadata::open(dir / "missing.tif", state().projection);
    ASSERT_FALSE(broken.source_id());
    const GridId broken_id = broken.id;
    state().grids.insert_or_assign(broken_id, broken);
    const auto maps = state().maps;
    const std::size_t nodes = state().compositor->graph()->lock()->sources().size();

    const struct {
        GridId id;
        std::size_t grids_after;
    } cases[] = {{GridId{broken_id.value + 1000}, 2}, {broken_id, 1}};
    for (const auto& c : cases) {
        remove_grid(state(), c.id, *state().tasks->lock());
        EXPECT_EQ(state().grids.size(), c.grids_after);
        EXPECT_EQ(state().maps.size(), maps.size());
        for (const auto& [map_id, map] : maps) EXPECT_EQ(state().maps.at(map_id).layers.size(), map.layers.size());
        EXPECT_EQ(state().compositor->graph()->lock()->sources().size(), nodes);
    }
    EXPECT_FALSE(state().grids.contains(broken_id));
}

// A derivative graph's nodes go unless another node takes one of them as input.
TEST_F(GridRemoval, DerivativeNodesGoOnlyWhenNoOtherNodeTakesThem) {
    const auto& kinds = state().derivative_kinds;
    const SlotId logo = state().maps.begin()->second.layers.at(0).output;
    Guarded<Graph>& graph = *state().compositor->graph();
    struct Case {
        const char* name;
        bool chained; // the second derivative takes the first's output
        bool first_node_stays;
    };
    for (const Case& c : {Case{"two from the same layer", false, false}, Case{"one feeds the other", true, true}}) {
        SCOPED_TRACE(c.name);
        const DerivativeGraph first = kinds[0]->create(graph, std::vector<SlotId>{logo});
        const DerivativeGraph second = kinds[1]->create(graph, std::vector<SlotId>{c.chained ? first.output : logo});
        const std::size_t before = graph.lock()->sources().size();
        remove_derivative_nodes(*state().compositor, first);
        auto locked = graph.lock();
        EXPECT_EQ(locked->contains(first.nodes[0]), c.first_node_stays);
        EXPECT_TRUE(locked->contains(second.nodes[0]));
        EXPECT_TRUE(locked->contains(logo.source_id));
        EXPECT_EQ(locked->sources().size(), before - (c.first_node_stays ? 0 : 1));
    }
}

} // namespace
} // namespace quorlith
