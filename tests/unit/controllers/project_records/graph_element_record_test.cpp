/*
 * Checks SerializableGraphElement, the record of one graph source. The record holds the source's
 * id, its type name, input assignments that name the upstream source and slot, and its parameter
 * values. Records are taken from every source of a graph, written under graph_elements and read
 * back. An input with no upstream is dropped on write, and an id of 2^63 makes the write fail.
 */
#include <gtest/gtest.h>

#include <memory>

#include "controllers/project_records/graph_element_record.h"
#include "gui/map/infrastructure/derivatives.h"
#include "gui/map/infrastructure/sources/hillshade_source.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "gui/map/infrastructure/sources/random_source.h"
#include "gui/map/infrastructure/sources/tilename_source.h"
#include "unit/controllers/project_records/record_test_support.h"

namespace quorlith::project_file {
namespace {

using E = SerializableGraphElement;

// Finds a derivative kind by its display name. That name can differ from the type name in the
// record: 'Slope Angle' gives 'Slope', and 'Fast TPI' gives 'FastTPI'.
const DerivativeKind& kind(std::string_view name) {
    for (const auto& k : derivative_kinds())
        if (k->name() == name) return *k;
    // An unknown name throws and fails the test instead of returning a reference.
    throw std::runtime_error("no kind " + std::string(name));
}

std::vector<E> records_of(const Graph& graph) {
    std::vector<E> out;
    // Records come in the order graph.sources() yields them, and the expected list assumes that
    // order runs by id.
    for (const auto& [id, node] : graph.sources()) out.push_back(E::from_source(id, *node));
    return out;
}

TEST(GraphElementRecord, EveryKindWritesItsWiringAndParameters) {
    Guarded<Graph> graph;
    SlotId logo;
    {
        auto g = graph.lock();
        const SourceId id = g->add_source(std::make_shared<QuorlithLogoSource>(Extent{0, 0, 256, 256}));
        logo = *g->get_source(id).output_slot(0);
    }
    const SlotId inputs[] = {logo};
    kind("Hillshade").create(graph, inputs);
    kind("Slope Angle").create(graph, inputs);
    kind("Fast TPI").create(graph, inputs);
    {
        auto g = graph.lock();
        g->add_source(std::make_shared<TilenamesSource>());
        g->add_source(std::make_shared<RandomSource>(Extent{-100, -100, -0.0, 100}));
        // Source 1 is the Hillshade node, so its Azimuth becomes 0.1 while Elevation keeps its
        // default of 45.
        g->get_source(SourceId{1}).set_parameter("Azimuth", 0.1f);
    }
    const std::vector<E> records = records_of(*graph.lock());
    // Each derivative reads the logo, source 0, through its 'Float' output slot.
    const E::Upstream from_logo{0, "Float"};
    const std::vector<E> expected{
        {0, "QuorlithLogoSource", {}, {}},
        {1, "Hillshade", {{"DEM", from_logo}}, {{"Azimuth", 0.1f}, {"Elevation", 45.0f}}},
        {2, "Slope", {{"DEM", from_logo}}, {}},
        {3, "FastTPI", {{"DEM", from_logo}}, {{"Inner Radius", 1.0f}, {"Outer Radius", 10.0f}, {"Resolution", 5.0f}}},
        {4, "TilenamesSource", {}, {}},
        {5, "RandomSource", {}, {}},
    };
    EXPECT_EQ(records, expected);

    const std::string text = testing::written([&](TomlValue& root) { return write_graph_elements(root, records); });
    // The float 0.1 is written widened to a double, hence 0.10000000149011612, and it reads back
    // as the same float.
    EXPECT_NE(text.find("parameter_assignments = [\n    [\n    \"Azimuth\",\n    0.10000000149011612,\n],\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(testing::read_key(text, "graph_elements", read_graph_element_list), expected);
}

TEST(GraphElementRecord, AnInputWithoutUpstreamIsLeftOutAndReadsBackAsNone) {
    Guarded<Graph> graph;
    graph.lock()->add_source(std::make_shared<HillshadeSource>());
    std::vector<E> records = records_of(*graph.lock());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].input_assignments, (std::vector<E::InputAssignment>{{"DEM", std::nullopt}}));
    // Clearing the first parameter's value makes it drop out on write, so only Elevation reads
    // back.
    records[0].parameter_assignments[0].second = std::nullopt;

    const std::string text = testing::written([&](TomlValue& root) { return write_graph_elements(root, records); });
    EXPECT_NE(text.find("input_assignments = []\n"), std::string::npos) << text;
    const std::vector<E> read = testing::read_key(text, "graph_elements", read_graph_element_list);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].input_assignments.empty());
    EXPECT_EQ(read[0].parameter_assignments, (std::vector<E::ParameterAssignment>{{"Elevation", 45.0f}}));
}

TEST(GraphElementRecord, IdsPastTheTomlIntegersAreRefused) {
    // Both the element's own id and an upstream source id are range-checked.
    const std::uint64_t too_large = std::uint64_t{1} << 63;
    const std::vector<E> cases[] = {
        {{too_large, "Slope", {}, {}}},
        {{1, "Slope", {{"DEM", E::Upstream{too_large, "Float"}}}, {}}},
    };
    for (const auto& records : cases) {
        TomlValue root = TomlValue::table_value();
        const WriteResult r = write_graph_elements(root, records);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->message, "u64 value was out of range");
    }
}

} // namespace
} // namespace quorlith::project_file
