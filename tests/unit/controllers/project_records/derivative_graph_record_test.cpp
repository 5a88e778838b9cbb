/*
 * Checks SerializableDerivativeGraph. Each derivative kind is created on a graph that holds one
 * logo source and is turned into a record. The record names the kind's input and output slots, its
 * nodes and its exported attributes, and it is written under derivative_graphs and read back
 * unchanged. A second check puts an id of 2^63 into one position after another and expects the
 * write to fail with nothing added.
 */
#include <gtest/gtest.h>

#include <memory>

#include "controllers/project_records/derivative_graph_record.h"
#include "gui/map/infrastructure/derivatives.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "unit/controllers/project_records/record_test_support.h"

namespace quorlith::project_file {
namespace {

using G = SerializableDerivativeGraph;

TEST(DerivativeGraphRecord, EachKindNamesItsOwnNodeSlotsAndAttributes) {
    Guarded<Graph> graph;
    SlotId logo;
    {
        auto g = graph.lock();
        // The logo's first output slot is the single input that every derivative kind is built on.
        logo =
            *g->get_source(g->add_source(std::make_shared<QuorlithLogoSource>(Extent{0, 0, 256, 256}))).output_slot(0);
    }
    const SlotId inputs[] = {logo};
    std::vector<G> records;
    for (const auto& kind : derivative_kinds()) {
        const DerivativeGraph d = kind->create(graph, inputs);
        records.push_back(G::from_derivative_graph(d.id.value, d));
    }
    // Each kind adds one node, so after the logo's id 0 the four graphs own nodes 1 to 4, in the
    // order derivative_kinds lists them.
    ASSERT_EQ(records.size(), 4u);
    // The input is the derivative node's own "DEM", never the logo that feeds it.
    const std::vector<G> expected{
        {records[0].id, "Hillshade", {{1, "DEM"}}, {1, "Hillshade"}, {1}, {{1, "Azimuth"}, {1, "Elevation"}}},
        {records[1].id, "slope_angle", {{2, "DEM"}}, {2, "Slope Angle"}, {2}, {}},
        {records[2].id, "aspect", {{3, "DEM"}}, {3, "Aspect"}, {3}, {}},
        {records[3].id,
         "FastTPI",
         {{4, "DEM"}},
         {4, "TPI"},
         {4},
         {{4, "Inner Radius"}, {4, "Outer Radius"}, {4, "Resolution"}}},
    };
    EXPECT_EQ(records, expected);

    const std::string text = testing::written([&](TomlValue& root) { return write_derivative_graphs(root, records); });
    EXPECT_NE(
        text.find("name = \"aspect\"\ninput = [[\n    3,\n    \"DEM\",\n]]\noutput = [\n    3,\n    \"Aspect\",\n]\n"
                  "nodes = [3]\nexported_attributes = []\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(testing::read_key(text, "derivative_graphs", read_derivative_graph_list), expected);
}

TEST(DerivativeGraphRecord, EveryIdPastTheTomlIntegersIsRefused) {
    // 2^63 is one past the largest signed 64-bit integer, which is the largest value a TOML
    // integer can hold.
    const std::uint64_t too_large = std::uint64_t{1} << 63;
    const G cases[] = {
        {too_large, "g", {}, {0, "x"}, {}, {}},
        {0, "g", {{too_large, "DEM"}}, {0, "x"}, {}, {}},
        {0, "g", {}, {too_large, "x"}, {}, {}},
        {0, "g", {}, {0, "x"}, {1, too_large}, {}},
        {0, "g", {}, {0, "x"}, {}, {{too_large, "Azimuth"}}},
    };
    for (const G& g : cases) {
        TomlValue root = TomlValue::table_value();
        const WriteResult r = write_derivative_graphs(root, {&g, 1});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->message, "u64 value was out of range");
        EXPECT_TRUE(root.table.empty());
    }
}

} // namespace
} // namespace quorlith::project_file
