/*
 * Tests the derivative kinds registry. derivative_kinds lists the kinds in a fixed order, each
 * with one "DEM" input. create adds one node to a guarded graph, wires its DEM input to the first
 * given slot, and returns a DerivativeGraph naming the nodes, inputs, output, graph name and
 * exported attributes. LogoGraph reproduces the start-up graph with the logo as node 0, so created
 * nodes take ids from 1 upward. Graph ids come from one counter that create and
 * next_derivative_graph_id both advance.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/map/infrastructure/derivatives.h"
#include "gui/map/infrastructure/sources/hillshade_source.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "gui/map/infrastructure/sources/slope_angle_source.h"
#include "gui/map/infrastructure/sources/tpi_source.h"
#include "support/fatal_text.h"

namespace quorlith {
namespace {

using testing::fatal_text;

// Linear search by name. An unknown name throws, so a mistyped name fails the test with its name
// instead of dereferencing nothing.
const DerivativeKind& kind(std::string_view name) {
    for (const auto& k : derivative_kinds())
        if (k->name() == name) return *k;
    throw std::runtime_error("no kind " + std::string(name));
}

// A graph holding the logo as node 0, as at start-up.
struct LogoGraph {
    Guarded<Graph> graph;
    SlotId logo_output;
    LogoGraph() {
        // The lock ends with the constructor, leaving the graph unlocked for create and for the
        // tests.
        auto g = graph.lock();
        const SourceId id = g->add_source(std::make_shared<QuorlithLogoSource>(Extent{0, 0, 256, 256}));
        // The logo's first output, which the next test shows is "Float" of SourceId 0.
        logo_output = *g->get_source(id).output_slot(0);
    }
};

TEST(DerivativeKinds, AreListedInOrderAndAskForTheDem) {
    std::vector<std::string_view> names;
    for (const auto& k : derivative_kinds()) {
        names.push_back(k->name());
        ASSERT_EQ(k->inputs().size(), 1u);
        EXPECT_EQ(k->inputs()[0], "DEM");
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"Hillshade", "Slope Angle", "Aspect", "Fast TPI"}));
}

TEST(DerivativeKinds, HillshadeOfTheLogoIsNodeOneWiredToTheLogo) {
    LogoGraph s;
    const SlotId inputs[] = {s.logo_output};
    const DerivativeGraph d = kind("Hillshade").create(s.graph, inputs);
    // A second create also adds a node (id 2) and takes the next graph id.
    const DerivativeGraph next = kind("Hillshade").create(s.graph, inputs);
    EXPECT_EQ(next.id.value, d.id.value + 1);

    // The first node added after the logo gets id 1.
    const SourceId id{1};
    EXPECT_EQ(s.logo_output, (SlotId{SourceId{0}, "Float", TileDataKind::Float}));
    ASSERT_EQ(d.nodes.size(), 1u);
    EXPECT_EQ(d.nodes[0], id);
    ASSERT_EQ(d.inputs.size(), 1u);
    // The graph's input is the new node's own DEM slot, not the logo output it is wired to.
    EXPECT_EQ(d.inputs[0], (SlotId{id, "DEM", TileDataKind::Float}));
    EXPECT_EQ(d.output, (SlotId{id, "Hillshade", TileDataKind::Float}));
    EXPECT_EQ(d.name, "Hillshade");
    ASSERT_EQ(d.exported_attributes.size(), 2u);
    // Exported attributes pair the node id with a parameter name, in the order the test expects.
    EXPECT_EQ(d.exported_attributes[0], (std::pair<SourceId, std::string>{id, "Azimuth"}));
    EXPECT_EQ(d.exported_attributes[1], (std::pair<SourceId, std::string>{id, "Elevation"}));

    auto g = s.graph.lock();
    const TileSource& node = g->get_source(id);
    EXPECT_NE(dynamic_cast<const HillshadeSource*>(&node), nullptr);
    EXPECT_EQ(node.get_input("DEM"), s.logo_output);
    EXPECT_EQ(node.get_parameter("Azimuth"), 0.0f);
    EXPECT_EQ(node.get_parameter("Elevation"), 45.0f);
    // The graph inherits the logo's extent and levels through the wiring.
    EXPECT_EQ(g->get_recursive_extent_for_source(id), (Extent{0, 0, 256, 256}));
    EXPECT_EQ(g->get_recursive_level_range_for_source(id), (LevelRange{-1, 1}));
}

TEST(DerivativeKinds, EachKindMakesItsNodeAndShowsItsOutput) {
    struct Case {
        std::string_view kind;
        std::string_view graph_name;
        std::string_view output;
        std::vector<std::string> exported;
        std::function<bool(const TileSource&)> is_right_node;
    };
    // "Slope Angle" and "Aspect" make the same source type and differ only in the output shown.
    // The graph names differ from the kind names.
    const Case cases[] = {
        {"Slope Angle", "slope_angle", "Slope Angle", {},
         [](const TileSource& n) { return dynamic_cast<const SlopeAngleSource*>(&n) != nullptr; }},
        {"Aspect", "aspect", "Aspect", {},
         [](const TileSource& n) { return dynamic_cast<const SlopeAngleSource*>(&n) != nullptr; }},
        {"Fast TPI", "FastTPI", "TPI", {"Inner Radius", "Outer Radius", "Resolution"},
         [](const TileSource& n) { return dynamic_cast<const FastTPISource*>(&n) != nullptr; }},
    };
    LogoGraph s;
    // A second input is ignored.
    const SlotId inputs[] = {s.logo_output, SlotId{SourceId{42}, "Other", TileDataKind::Float}};
    // Collects the node id of each create to show that each call adds its own node.
    std::vector<SourceId> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Every case uses the same LogoGraph, so node ids keep rising across cases.
        const DerivativeGraph d = kind(c.kind).create(s.graph, inputs);
        ASSERT_EQ(d.nodes.size(), 1u);
        made.push_back(d.nodes[0]);
        EXPECT_EQ(d.name, c.graph_name);
        EXPECT_EQ(d.output, (SlotId{d.nodes[0], c.output, TileDataKind::Float}));
        std::vector<std::string> exported;
        for (const auto& [id, name] : d.exported_attributes) {
            EXPECT_EQ(id, d.nodes[0]);
            exported.push_back(name);
        }
        EXPECT_EQ(exported, c.exported);
        // The lock is scoped to one loop pass and is released before the next create.
        auto g = s.graph.lock();
        EXPECT_TRUE(c.is_right_node(g->get_source(d.nodes[0])));
        EXPECT_EQ(g->get_source(d.nodes[0]).get_input("DEM"), s.logo_output);
    }
    // "Slope Angle" and "Aspect" on one input still make two nodes.
    EXPECT_EQ(made, (std::vector<SourceId>{SourceId{1}, SourceId{2}, SourceId{3}}));
}

// With no inputs, create raises a fatal error with the kind's name in its message. The graph being
// poisoned afterwards shows the error was raised while its lock was held.
TEST(DerivativeKinds, CreateWithoutInputIsFatal) {
    LogoGraph s;
    EXPECT_EQ(fatal_text([&] { kind("Fast TPI").create(s.graph, {}); }), "Fast TPI needs an input");
    EXPECT_TRUE(s.graph.is_poisoned());
}

TEST(DerivativeGraphIds, ComeFromOneGrowingCounter) {
    // Exactly one create runs between the two reads, so it consumes a + 1 and the next read gets a
    // + 2.
    const DerivativeGraphId a = next_derivative_graph_id();
    LogoGraph s;
    const SlotId inputs[] = {s.logo_output};
    const DerivativeGraph d = kind("Aspect").create(s.graph, inputs);
    const DerivativeGraphId b = next_derivative_graph_id();
    EXPECT_EQ(d.id.value, a.value + 1);
    EXPECT_EQ(b.value, a.value + 2);
}

} // namespace
} // namespace quorlith
