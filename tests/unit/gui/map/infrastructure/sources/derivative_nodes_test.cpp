/*
 * Tests the three DEM derivative nodes, Hillshade, Slope and FastTPI, as tile sources in the node
 * graph. The hash tests pin each node's content hash to an independently computed SipHash-1-3
 * value and check that every input field and parameter changes the hash while unchanged or unknown
 * settings do not. Further tests cover slot and range metadata and how parameters are stored. The
 * compute tests check the single GPU step each node pushes and the DEM tiles it requests. The rest
 * check that compute and the step functions stop with a fatal message before any GL work when
 * their input or output is missing. Most cases start from wired_node, which sets a source id and
 * wires DEM to kDem.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gl/gl.h"
#include "gui/map/infrastructure/sources/hillshade_source.h"
#include "gui/map/infrastructure/sources/slope_angle_source.h"
#include "gui/map/infrastructure/sources/tpi_source.h"
#include "support/fatal_text.h"
#include "util/siphash.h"

namespace quorlith {
namespace {

using testing::fatal_text;

// NaN is used to check that the TPI radius setters floor it to zero.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// The DEM slot every wired node reads; its source id 7 and name "Float" reappear in the
// hand-written hash bytes.
const SlotId kDem{SourceId{7}, "Float", TileDataKind::Float};

// The source id is set before the input. A shared_ptr lets the compute tests hold the nodes as
// shared_ptr<TileSource>.
template <typename Node>
std::shared_ptr<Node> wired_node(SourceId id = SourceId{3}) {
    auto node = std::make_shared<Node>();
    node->set_source_id(id);
    node->set_input("DEM", kDem);
    return node;
}

// The byte sequence of the content hash written out by hand; the constant comes
// from a separate SipHash-1-3 implementation (Python) over the same bytes.
TEST(DerivativeHash, HillshadeMatchesTheHandWrittenByteSequence) {
    std::vector<unsigned char> bytes;
    // Writes a 64-bit value low byte first.
    auto u64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // A float goes in as its length, 4 written as a 64-bit value, followed by its four bits low
    // byte first.
    auto f32 = [&](float f) {
        u64(4);
        const auto bits = std::bit_cast<std::uint32_t>(f);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    };
    // The leading 1 marks an assigned input, followed by the source id 7, the slot name, the 0xFF
    // terminator and 0 in the kind position for Float.
    u64(1);
    u64(7);
    for (char c : std::string("Float")) bytes.push_back(static_cast<unsigned char>(c));
    bytes.push_back(0xFF);
    u64(0);
    // Azimuth 315 matches the value set below; elevation 45 is the default shown in
    // HillshadeParametersAreStoredUnchanged.
    f32(315.0f);
    f32(45.0f);

    auto node = wired_node<HillshadeSource>();
    node->set_parameter("Azimuth", 315.0f);
    // The first check ties the node to siphash13 over these bytes, and the second ties that result
    // to the constant, so a change in either the layout or the hash function fails.
    EXPECT_EQ(node->source_hash(), siphash13(std::as_bytes(std::span(bytes))));
    EXPECT_EQ(node->source_hash(), 0xe093188a61b09628ULL);
}

// Every node's hash pinned to a value computed by a separate SipHash-1-3 (Python,
// checked against the reference vector of the SipHash paper) over the byte
// layout of the content hashes: input flag, source id, name, 0xFF, kind, then
// each float as length 4 and its bytes.
TEST(DerivativeHash, EveryNodeMatchesAnIndependentComputation) {
    // Each hash is built inside a lambda so that every case constructs its own node.
    struct Case {
        const char* what;
        std::function<std::uint64_t()> hash;
        std::uint64_t expected;
    };
    // The unwired cases pin the hash of a node with no input, whose layout differs from the wired
    // one.
    const Case cases[] = {
        {"slope, unwired", [] { return SlopeAngleSource().source_hash(); }, 0xbd60acb658c79e45ULL},
        {"hillshade, unwired, defaults", [] { return HillshadeSource().source_hash(); }, 0x158d2c37c8787b7fULL},
        {"slope, wired", [] { return wired_node<SlopeAngleSource>()->source_hash(); }, 0x149d2cb344da4485ULL},
        {"tpi, wired, defaults", [] { return wired_node<FastTPISource>()->source_hash(); }, 0xe241a20486d2c985ULL},
        {"hillshade on an Rgba slot", [] {
             HillshadeSource n;
             n.set_input("DEM", SlotId{SourceId{7}, "Hillshade", TileDataKind::Rgba});
             n.set_parameter("Azimuth", 10.0f);
             n.set_parameter("Elevation", 30.0f);
             return n.source_hash();
         }, 0xeb02b518f88a1dedULL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.hash(), c.expected) << c.what;
}

// Every setting of every derivative node enters its hash; an unchanged value does not.
TEST(DerivativeHash, EverySettingChangesTheHashAndOnlyAChangeDoes) {
    struct Change {
        const char* what;
        std::function<void(TileSource&)> apply;
    };
    struct NodeCase {
        const char* name;
        std::function<std::shared_ptr<TileSource>()> make;
        std::vector<Change> changes;
    };
    // Each change alters one field of the DEM slot: source id, slot name or kind.
    const std::vector<Change> input_changes = {
        {"other source", [](TileSource& n) { n.set_input("DEM", SlotId{SourceId{8}, "Float", TileDataKind::Float}); }},
        {"other slot name", [](TileSource& n) { n.set_input("DEM", SlotId{SourceId{7}, "Floats", TileDataKind::Float}); }},
        {"other kind", [](TileSource& n) { n.set_input("DEM", SlotId{SourceId{7}, "Float", TileDataKind::Rgba}); }},
    };
    // Appends the three input changes to a node's parameter changes, so every node is tested
    // against all of them.
    auto with = [&](std::vector<Change> extra) {
        extra.insert(extra.end(), input_changes.begin(), input_changes.end());
        return extra;
    };
    // Captures the name pointer and the value by copy, so the Change outlives the call.
    auto param = [](const char* name, float v) {
        return Change{name, [name, v](TileSource& n) { n.set_parameter(name, v); }};
    };
    const NodeCase cases[] = {
        {"hillshade", [] { return wired_node<HillshadeSource>(); },
         with({param("Azimuth", 10.0f), param("Elevation", 30.0f)})},
        {"slope", [] { return wired_node<SlopeAngleSource>(); }, with({})},
        {"tpi", [] { return wired_node<FastTPISource>(); },
         with({param("Inner Radius", 2.0f), param("Outer Radius", 20.0f), param("Resolution", 7.0f)})},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t base = c.make()->source_hash();
        // For the hillshade case the node type is the same, so only the wiring can make the two
        // hashes differ.
        EXPECT_NE(base, (std::make_shared<HillshadeSource>()->source_hash())) << "an unwired node hashes alike";
        for (const Change& change : c.changes) {
            auto node = c.make();
            change.apply(*node);
            // Each change is applied to a fresh node, so no change can mask another.
            EXPECT_NE(node->source_hash(), base) << change.what;
        }
        // Setting the defaults again, and an unknown name, keep the hash.
        auto node = c.make();
        // Writes back every parameter's current value, which must leave the hash unchanged.
        for (std::string_view p : node->parameter_names()) node->set_parameter(p, *node->get_parameter(p));
        // Names are case sensitive, so "azimuth" is unknown and must not touch the hash.
        node->set_parameter("azimuth", 99.0f);
        // An unknown input name must be ignored; setting DEM to the same slot again must keep the
        // hash.
        node->set_input("dem", SlotId{SourceId{9}, "Float", TileDataKind::Float});
        node->set_input("DEM", kDem);
        EXPECT_EQ(node->source_hash(), base);
    }
}

// Every node has exactly one Float input named DEM, and its output slots carry the node's own
// source id. Indices past the end give nullopt.
TEST(DerivativeNodes, SlotsAndRanges) {
    auto hill = wired_node<HillshadeSource>(SourceId{5});
    auto slope = wired_node<SlopeAngleSource>(SourceId{6});
    auto tpi = wired_node<FastTPISource>(SourceId{9});
    EXPECT_EQ(hill->name(), "Hillshade");
    EXPECT_EQ(slope->name(), "Slope");
    EXPECT_EQ(tpi->name(), "FastTPI");

    struct SlotCase {
        const TileSource* node;
        std::vector<std::string_view> outputs;
    };
    for (const SlotCase& c : {SlotCase{hill.get(), {"Hillshade"}}, SlotCase{slope.get(), {"Slope Angle", "Aspect"}},
                              SlotCase{tpi.get(), {"TPI"}}}) {
        SCOPED_TRACE(c.node->name());
        const SourceId id = c.node->source_id();
        ASSERT_EQ(c.node->inputs().size(), 1u);
        EXPECT_EQ(c.node->inputs()[0], (SlotDescriptor{"DEM", TileDataKind::Float}));
        EXPECT_EQ(c.node->input_slot(0), (SlotId{id, "DEM", TileDataKind::Float}));
        EXPECT_EQ(c.node->input_slot(1), std::nullopt);
        ASSERT_EQ(c.node->outputs().size(), c.outputs.size());
        for (std::size_t i = 0; i < c.outputs.size(); ++i)
            EXPECT_EQ(c.node->output_slot(i), (SlotId{id, c.outputs[i], TileDataKind::Float}));
        EXPECT_EQ(c.node->output_slot(c.outputs.size()), std::nullopt);
        // get_input answers only for the exact name DEM, and gives nullopt on a node with no
        // input.
        EXPECT_EQ(c.node->get_input("DEM"), kDem);
        EXPECT_EQ(c.node->get_input("Floats"), std::nullopt);
        // None of these nodes reports an extent or a level range of its own.
        EXPECT_EQ(c.node->extent(), std::nullopt);
        EXPECT_EQ(c.node->level_range(), std::nullopt);
    }
    EXPECT_EQ(std::make_shared<HillshadeSource>()->get_input("DEM"), std::nullopt);

    const SlotId any{SourceId{1}, "anything", TileDataKind::Float};
    // Hillshade gives 0 to 1 for any slot, even one of another source. Slope matches its two
    // output slots exactly, so a lower-case "slope" gives nullopt. TPI has no fixed range.
    EXPECT_EQ(hill->value_range(any), (ValueRange{0.0f, 1.0f}));
    EXPECT_EQ(slope->value_range(*slope->output_slot(0)), (ValueRange{0.0f, 90.0f}));
    EXPECT_EQ(slope->value_range(*slope->output_slot(1)), (ValueRange{0.0f, 360.0f}));
    EXPECT_EQ(slope->value_range(SlotId{SourceId{6}, "slope", TileDataKind::Float}), std::nullopt);
    EXPECT_EQ(tpi->value_range(*tpi->output_slot(0)), std::nullopt);
    EXPECT_TRUE(slope->parameter_names().empty());
}

// Values outside the advertised ranges, such as azimuth 370 or elevation -10, are stored as given;
// the ranges only describe the control.
TEST(DerivativeNodes, HillshadeParametersAreStoredUnchanged) {
    auto n = std::make_shared<HillshadeSource>();
    EXPECT_EQ(n->get_parameter("Azimuth"), 0.0f);
    EXPECT_EQ(n->get_parameter("Elevation"), 45.0f);
    n->set_parameter("Azimuth", 370.0f);
    n->set_parameter("Elevation", -10.0f);
    n->set_parameter("azimuth", 5.0f);
    EXPECT_EQ(n->get_parameter("Azimuth"), 370.0f);
    EXPECT_EQ(n->get_parameter("Elevation"), -10.0f);
    EXPECT_EQ(n->get_parameter("azimuth"), std::nullopt);
    ASSERT_EQ(n->parameter_names().size(), 2u);
    EXPECT_EQ(n->parameter_names()[0], "Azimuth");
    EXPECT_EQ(n->parameter_names()[1], "Elevation");
    EXPECT_EQ(n->parameter_range("Azimuth")->max, 360.0f);
    EXPECT_EQ(n->parameter_range("Elevation")->max, 90.0f);
    EXPECT_EQ(n->parameter_range("Resolution"), std::nullopt);
}

// The cases show the rule: Resolution is rounded half away from zero, and an even result is raised
// by one, so 5.5 becomes 6 and then 7, and -4 becomes -3. It is not clamped here: 1 stays 1. Radii
// below zero and NaN become 0, while positive radii such as 12.5 stay as given.
TEST(DerivativeNodes, TpiParametersAreRoundedAndFloored) {
    struct Case {
        const char* name;
        float in;
        float stored;
    };
    const Case cases[] = {
        {"Resolution", 4.0f, 5.0f},  {"Resolution", 6.4f, 7.0f},      {"Resolution", 2.5f, 3.0f},
        {"Resolution", 5.5f, 7.0f},  {"Resolution", 9.0f, 9.0f},      {"Resolution", 1.0f, 1.0f},
        {"Resolution", -4.0f, -3.0f}, {"Inner Radius", -3.0f, 0.0f},  {"Inner Radius", kNan, 0.0f},
        {"Outer Radius", 12.5f, 12.5f}, {"Outer Radius", -0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        auto n = std::make_shared<FastTPISource>();
        n->set_parameter(c.name, c.in);
        EXPECT_EQ(n->get_parameter(c.name), c.stored) << c.name << " " << c.in;
    }
    auto n = std::make_shared<FastTPISource>();
    EXPECT_EQ(n->get_parameter("Inner Radius"), 1.0f);
    EXPECT_EQ(n->get_parameter("Outer Radius"), 10.0f);
    EXPECT_EQ(n->get_parameter("Resolution"), 5.0f);
    const std::vector<std::string_view> names(n->parameter_names().begin(), n->parameter_names().end());
    EXPECT_EQ(names, (std::vector<std::string_view>{"Inner Radius", "Outer Radius", "Resolution"}));
    // Only Resolution advertises a range; the clamp to 3 to 9 is applied later, in the level
    // search.
    EXPECT_EQ(n->parameter_range("Resolution")->min, 3.0f);
    EXPECT_EQ(n->parameter_range("Resolution")->max, 9.0f);
    EXPECT_EQ(n->parameter_range("Inner Radius"), std::nullopt);
}

// Also checks that every request reads the same slot, the DEM input.
std::vector<TileCoord> coords(const GpuStep& step, const SlotId& slot) {
    std::vector<TileCoord> out;
    for (const TileRequest& r : step.inputs) {
        EXPECT_EQ(r.slot, slot);
        out.push_back(r.coord());
    }
    return out;
}

// The 3x3 neighbourhood row by row from the tile at dx = -1, dy = -1. The order matters because
// the vectors are compared element by element.
std::vector<TileCoord> block(TileCoord c) {
    std::vector<TileCoord> out;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) out.push_back({c.level, c.x + dx, c.y + dy});
    return out;
}

TEST(DerivativeNodes, ComputePushesOneGpuStepOverTheInputBlock) {
    // The request names the Aspect slot; for both nodes it only chooses the tile, so hillshade
    // gets the same request.
    const TileRequest request{SlotId{SourceId{3}, "Aspect", TileDataKind::Float}, 2, -1, 4};
    for (std::shared_ptr<TileSource> node :
         {std::shared_ptr<TileSource>(wired_node<HillshadeSource>()), std::shared_ptr<TileSource>(wired_node<SlopeAngleSource>())}) {
        SCOPED_TRACE(node->name());
        ComputeSteps steps;
        node->compute(request, steps);
        ASSERT_EQ(steps.size(), 1u);
        const auto* gpu = std::get_if<GpuStep>(&steps[0]);
        ASSERT_NE(gpu, nullptr);
        // Nine DEM tiles at the requested level, centred on the requested tile.
        EXPECT_EQ(coords(*gpu, kDem), block({2, -1, 4}));
        EXPECT_TRUE(gpu->function);
    }
}

TEST(DerivativeNodes, TpiRequestsTheInnerThenTheOuterBlock) {
    struct Case {
        const char* what;
        TileCoord requested;
        float resolution;
        TileCoord inner;
        TileCoord outer;
    };
    // For negative indices on level 3: floor(-3 / 8) = -1 and floor(5 / 8) = 0. At resolution 101,
    // stored as 101 and clamped to 9, the limit is 8: 20 and 10 climb, 5 stops, so the outer tile
    // is at level 2.
    const Case cases[] = {
        // Outer radius 10: 20, 10 and 5 samples are above 4, 2.5 is not.
        {"defaults", {0, 0, 0}, 5.0f, {0, 0, 0}, {3, 0, 0}},
        {"negative indices round down", {0, -3, 5}, 5.0f, {0, -3, 5}, {3, -1, 0}},
        // Stored 1 would climb until the level overflows; clamped to 3 the outer disc stops at level 4.
        {"resolution below the range", {0, 0, 0}, 1.0f, {0, 0, 0}, {4, 0, 0}},
        {"resolution above the range", {0, 0, 0}, 101.0f, {0, 0, 0}, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto node = wired_node<FastTPISource>();
        node->set_parameter("Resolution", c.resolution);
        ComputeSteps steps;
        // The request is built from the node's own output slot.
        node->compute(TileRequest{*node->output_slot(0), c.requested.level, c.requested.x, c.requested.y}, steps);
        ASSERT_EQ(steps.size(), 1u);
        const auto& gpu = std::get<GpuStep>(steps[0]);
        // The expected order is the nine inner tiles followed by the nine outer ones.
        auto expected = block(c.inner);
        const auto outer = block(c.outer);
        expected.insert(expected.end(), outer.begin(), outer.end());
        EXPECT_EQ(coords(gpu, kDem), expected);
    }
    // An infinite radius (and NaN resolution) still ends: the search is bounded.
    auto node = wired_node<FastTPISource>();
    node->set_parameter("Outer Radius", std::numeric_limits<float>::infinity());
    node->set_parameter("Resolution", kNan);
    ComputeSteps steps;
    node->compute(TileRequest{*node->output_slot(0), 0, 0, 0}, steps);
    // With an infinite radius the search still returns a tile, and the request stays at two 3x3
    // blocks.
    EXPECT_EQ(std::get<GpuStep>(steps[0]).inputs.size(), 18u);
}

TEST(DerivativeNodes, TpiLevelSearchMatchesTheWorkedExample) {
    // Radius 2.5 at resolution 5: 5 is above 4, so it climbs once, and 2.5 then stops it. x = -3
    // floors to -2 and y = 5 to 2.
    EXPECT_EQ(tpi_level_for_radius({0, -3, 5}, 2.5f, 5.0f), (TileCoord{1, -2, 2}));
}

// The step functions check their arguments before they touch GL; without a GL
// context they stop there.
TEST(DerivativeNodes, StepFunctionsCheckOutputsAndInputsFirst) {
    const TileKey key{1, SlotId{SourceId{3}, "Hillshade", TileDataKind::Float}, 0, 0, 0};
    // Input counts of nine, eight and eighteen trigger each step's count check; one or two outputs
    // trigger its output check.
    const std::vector<ResolvedTile> nine(9, ResolvedTile{1, key});
    const std::vector<ResolvedTile> eight(8, ResolvedTile{1, key});
    const std::vector<ResolvedTile> eighteen(18, ResolvedTile{1, key});
    const std::vector<ResolvedTile> one(1, ResolvedTile{2, key});
    const std::vector<ResolvedTile> two(2, ResolvedTile{2, key});
    const std::vector<ResolvedTile> none;
    struct Case {
        const char* what;
        GpuStepFn fn;
        const std::vector<ResolvedTile>* inputs;
        const std::vector<ResolvedTile>* outputs;
        std::string text;
    };
    // A plan is built only because make_tpi_step needs one; the checks under test do not depend on
    // its values.
    const TpiStepPlan plan = plan_tpi_step({0, 0, 0}, 1.0f, 10.0f, 5.0f);
    // For each node the cases walk the checks in order: output tiles first, then the input count,
    // then the GL context. Slope needs two outputs, so a single output fails on Aspect.
    const Case cases[] = {
        {"hillshade without output", make_hillshade_step({0, 0, 1}), &nine, &none, "Output tile wasn't there"},
        {"hillshade with eight inputs", make_hillshade_step({0, 0, 1}), &eight, &one, "assertion failed: nine inputs arrived"},
        {"hillshade without GL", make_hillshade_step({0, 0, 1}), &nine, &one, "GL Context not initialized"},
        {"slope without output", make_slope_angle_step(), &nine, &none, "Slope tile wasn't there"},
        {"slope with one output", make_slope_angle_step(), &nine, &one, "Aspect tile wasn't there"},
        {"slope with eight inputs", make_slope_angle_step(), &eight, &two, "assertion failed: nine inputs arrived"},
        {"slope without GL", make_slope_angle_step(), &nine, &two, "GL Context not initialized"},
        {"tpi without output", make_tpi_step(plan), &eighteen, &none, "Output tile wasn't there"},
        {"tpi with nine inputs", make_tpi_step(plan), &nine, &one, "assertion failed: 18 inputs arrived"},
        {"tpi without GL", make_tpi_step(plan), &eighteen, &one, "GL Context not initialized"},
    };
    // Without a context, the last case of each node reaches the GL check, which shows that the
    // earlier checks passed.
    ASSERT_FALSE(gl::has_gl_context());
    const CancelFlag cancel = make_cancel_flag();
    for (const Case& c : cases)
        EXPECT_EQ(fatal_text([&] { c.fn(cancel, 101, *c.inputs, *c.outputs); }), c.text) << c.what;
}

TEST(DerivativeNodes, ComputeWithoutInputIsFatal) {
    const TileRequest request{SlotId{SourceId{3}, "X", TileDataKind::Float}, 0, 0, 0};
    // Nodes that were never wired must fail in compute before they push any step.
    for (std::shared_ptr<TileSource> node : {std::shared_ptr<TileSource>(std::make_shared<HillshadeSource>()),
                                             std::shared_ptr<TileSource>(std::make_shared<SlopeAngleSource>()),
                                             std::shared_ptr<TileSource>(std::make_shared<FastTPISource>())}) {
        ComputeSteps steps;
        EXPECT_EQ(fatal_text([&] { node->compute(request, steps); }), "No input assigned") << node->name();
        // The step list stays empty, so nothing was pushed before the check.
        EXPECT_TRUE(steps.empty());
    }
}

} // namespace
} // namespace quorlith
