/*
 * Tests the tile model beneath the map graph: tile coordinate arithmetic with floor division and
 * saturation, the numeric helpers behind it, slot identity, tile payloads, SipHash13 and the
 * TileSource defaults. Two test nodes, MinimalSource and FakeSource, feed a Graph. Its recursive
 * queries combine each node's own answer with those of its assigned inputs, in input order, and
 * throw GraphCycleError on loops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "gui/map/infrastructure/graph.h"
#include "types/map_types/source_traits.h"
#include "util/fatal.h"
#include "util/numbers.h"
#include "util/siphash.h"

namespace quorlith {
namespace {

TEST(TileCoord, FamilyUsesFloorDivisionForNegativeIndices) {
    // The fields are level, x and y. The parent is one level up with x and y floor-halved, so -3
    // becomes -2, not the -1 that truncation would give.
    const TileCoord t{0, -1, -3};
    EXPECT_EQ(t.parent(), (TileCoord{1, -1, -2}));
    const auto c = t.children();
    // Children sit one level down at 2x and 2x + 1 on each axis, with x varying fastest: (-2,-6),
    // (-1,-6), (-2,-5), (-1,-5).
    EXPECT_EQ(c[0], (TileCoord{-1, -2, -6}));
    EXPECT_EQ(c[1], (TileCoord{-1, -1, -6}));
    EXPECT_EQ(c[2], (TileCoord{-1, -2, -5}));
    EXPECT_EQ(c[3], (TileCoord{-1, -1, -5}));
    for (const TileCoord& child : c) EXPECT_EQ(child.parent(), t);
}

TEST(TileCoord, SaturatesAtTheIntegerLimits) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    // At the limits the level does not wrap past max, while x and y are still floor-halved, giving
    // min / 2 and max / 2.
    EXPECT_EQ((TileCoord{kMax, kMin, kMax}).parent(), (TileCoord{kMax, kMin / 2, kMax / 2}));
    const auto c = TileCoord{kMin, kMax, kMin}.children();
    // For the last child, 2x + 1, 2y + 1 and the level minus one all clamp to the int32 limits
    // instead of overflowing.
    EXPECT_EQ(c[3], (TileCoord{kMin, kMax, kMin}));
}

TEST(Numbers, SaturatingCastMapsNanToZeroAndClampsInfinities) {
    struct Case { double in; std::int32_t out; };
    // The conversion truncates toward zero, sends NaN to 0 and clamps anything beyond int32,
    // infinities included.
    const Case cases[] = {{std::nan(""), 0}, {1e300, std::numeric_limits<std::int32_t>::max()},
                          {-1e300, std::numeric_limits<std::int32_t>::min()}, {-2.7, -2}, {2.7, 2},
                          {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()}};
    for (const auto& c : cases) EXPECT_EQ(saturating_cast<std::int32_t>(c.in), c.out) << c.in;
    // floor_div rounds toward negative infinity, so -7 / 2 is -4; min / -1 would overflow, so it
    // saturates to max instead.
    EXPECT_EQ(floor_div(-1, 2), -1);
    EXPECT_EQ(floor_div(-2, 2), -1);
    EXPECT_EQ(floor_div(std::numeric_limits<std::int32_t>::min(), -1), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(floor_div(std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(floor_div(std::int64_t{-7}, std::int64_t{2}), -4);
}

TEST(SlotId, NameTakesPartInEqualityAndKeys) {
    const SlotId slope{SourceId{4}, "Slope Angle", TileDataKind::Float};
    const SlotId aspect{SourceId{4}, "Aspect", TileDataKind::Float};
    EXPECT_NE(slope, aspect);
    // TileKey equality includes the slot, so two keys that differ only in slot name are different
    // tiles.
    EXPECT_NE((TileKey{9, slope, 0, 1, 2}), (TileKey{9, aspect, 0, 1, 2}));
    // Same characters from another buffer compare equal.
    const std::string copy = "Aspect";
    // Comparison and hashing go by the name's characters, not its address, so a name held in a
    // std::string matches a literal.
    EXPECT_EQ(aspect, (SlotId{SourceId{4}, copy, TileDataKind::Float}));
    EXPECT_EQ(std::hash<SlotId>{}(aspect), std::hash<SlotId>{}(SlotId{SourceId{4}, copy, TileDataKind::Float}));
}

TEST(TileData, RejectsWrongLengthsAndKeepsNanPayloads) {
    std::vector<float> short_values(100);
    // Exactly kTileSamples values are required, and any other length is a fatal error.
    EXPECT_THROW(TileData::from_floats(short_values), FatalError);
    // A NaN bit pattern with a payload: from_words must hand back these exact 32-bit words rather
    // than values that went through float conversion.
    std::vector<std::uint32_t> words(kTileSamples, 0x7FC00001u);
    words[5] = 0xFF0000FFu;
    const TileData t = TileData::from_words(words);
    EXPECT_EQ(t.word(0), 0x7FC00001u);
    EXPECT_EQ(t.word(5), 0xFF0000FFu);
    // A clone must match bit for bit, which a plain float comparison cannot check, since NaN never
    // equals itself.
    EXPECT_TRUE(t.clone().bitwise_equal(t));
}

TEST(TileModel, DebugAndTextForms) {
    EXPECT_EQ(to_debug_string(SourceId{7}), "SourceId(7)");
    EXPECT_EQ(to_string(TileDataKind::Float), "Float");
    EXPECT_EQ(to_string(TileDataKind::Rgba), "Rgba");
    const std::string text = TileData::filled(0.5f).to_debug_string();
    EXPECT_TRUE(text.starts_with("TileData([0.5, 0.5, "));
    EXPECT_TRUE(text.ends_with(", 0.5])"));
    // Every sample is printed with a comma between neighbours, so the comma count is one less than
    // the number of samples.
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 65535);
}

// A node that defines only what every node must define.
class MinimalSource : public TileSource {
public:
    std::string_view name() const override { return "Minimal"; }
    void compute(const TileRequest&, ComputeSteps& steps) const override {
        // The single step ignores the cancel flag and yields an empty tile.
        steps.push_back(CpuStep{[](const CancelFlag&) -> CpuResult { return EmptyTile{}; }});
    }
    std::uint64_t source_hash() const override { return 1; }
};

// A configurable node for the graph tests: up to two inputs, "DEM" and "Mask".
class FakeSource : public MinimalSource {
public:
    // input_count_ selects a prefix of these two descriptors, and every input method treats names
    // beyond that prefix as unknown.
    static constexpr SlotDescriptor kInputs[] = {{"DEM", TileDataKind::Float}, {"Mask", TileDataKind::Float}};
    explicit FakeSource(std::uint64_t own_hash, std::size_t input_count = 0)
        : own_hash_(own_hash), input_count_(input_count) {}
    std::span<const SlotDescriptor> inputs() const override { return std::span(kInputs).first(input_count_); }
    // Unknown names are ignored without error, as they are for a node with no inputs.
    void set_input(std::string_view n, const SlotId& s) override {
        for (std::size_t i = 0; i < input_count_; ++i)
            if (kInputs[i].name == n) inputs_[i] = s;
    }
    std::optional<SlotId> get_input(std::string_view n) const override {
        for (std::size_t i = 0; i < input_count_; ++i)
            if (kInputs[i].name == n) return inputs_[i];
        return std::nullopt;
    }
    std::optional<Extent> extent() const override { return extent_; }
    std::optional<LevelRange> level_range() const override { return levels_; }
    std::uint64_t source_hash() const override { return own_hash_; }

    // These fields are public so tests can give a node its own extent or level range; an empty
    // field means the node defines neither.
    std::optional<Extent> extent_;
    std::optional<LevelRange> levels_;

private:
    std::uint64_t own_hash_;
    std::size_t input_count_;
    std::optional<SlotId> inputs_[2];
};

TEST(TileSource, DefaultsAndSetOnceId) {
    MinimalSource node;
    // Before an id is set, asking for it or for an output slot is fatal.
    EXPECT_THROW(node.source_id(), FatalError);
    EXPECT_THROW(node.output_slot(0), FatalError);
    node.set_source_id(SourceId{3});
    // The id can be set only once; the second call is ignored, not an error.
    node.set_source_id(SourceId{5});
    EXPECT_EQ(node.source_id(), SourceId{3});
    // The default single output is named Float, has Float kind and carries the node's id.
    EXPECT_EQ(node.output_slot(0), (SlotId{SourceId{3}, "Float", TileDataKind::Float}));
    EXPECT_FALSE(node.output_slot(1));
    EXPECT_FALSE(node.input_slot(0));
    EXPECT_EQ(node.value_range(*node.output_slot(0)), (ValueRange{0.0f, 1.0f}));
    // Neither extent nor level range defined: none for both, so the graph looks upstream.
    EXPECT_FALSE(node.extent());
    EXPECT_FALSE(node.level_range());
    EXPECT_TRUE(node.inputs().empty());
    EXPECT_TRUE(node.parameter_names().empty());
    // A node without parameters or inputs of its own ignores the setters, and its getters return
    // nothing.
    node.set_parameter("Azimuth", 1.0f);
    EXPECT_FALSE(node.get_parameter("Azimuth"));
    EXPECT_FALSE(node.parameter_range("Azimuth"));
    node.set_input("DEM", SlotId{SourceId{1}, "Float", TileDataKind::Float});
    EXPECT_FALSE(node.get_input("DEM"));
}

TEST(ComputeStep, FunctionsRunAtMostOnce) {
    ComputeSteps steps;
    FakeSource(1).compute(TileRequest{}, steps);
    ASSERT_EQ(steps.size(), 1u);
    // CpuStep is alternative 1 of the step variant.
    EXPECT_EQ(steps[0].index(), 1u);
    auto& cpu = std::get<CpuStep>(steps[0]);
    // take_function moves the function out, so a second take is fatal, which keeps a step from
    // running twice.
    auto fn = cpu.take_function();
    EXPECT_TRUE(std::holds_alternative<EmptyTile>(fn(make_cancel_flag())));
    EXPECT_THROW(cpu.take_function(), FatalError);
    GpuStep gpu{[](const CancelFlag&, std::uint32_t, std::span<const ResolvedTile>, std::span<const ResolvedTile>) {},
                {}};
    // GpuStep follows the same take-once rule.
    EXPECT_TRUE(gpu.take_function());
    EXPECT_THROW(gpu.take_function(), FatalError);
}

TEST(SipHash13, MatchesReferenceVectors) {
    struct Case { std::size_t length; std::uint64_t hash; };
    // Zero keys, input bytes 0, 1, 2, ... of the given length.
    const Case cases[] = {{0, 0xd1fba762150c532cULL}, {1, 0x68a914128e01e473ULL}, {7, 0x2f098ab0c751325aULL},
                          {8, 0xead411e67ebe2eeaULL}, {15, 0xf30eb725bb91c9eaULL}, {64, 0x75e05fd5bbc870c6ULL}};
    for (const auto& c : cases) {
        std::vector<std::byte> bytes(c.length);
        for (std::size_t i = 0; i < c.length; ++i) bytes[i] = static_cast<std::byte>(i);
        EXPECT_EQ(siphash13(bytes), c.hash) << c.length;
        // Byte-by-byte feeding gives the same result as one write.
        SipHasher13 h;
        for (std::byte b : bytes) h.write_u8(static_cast<std::uint8_t>(b));
        EXPECT_EQ(h.finish(), c.hash) << c.length;
    }
}

TEST(Graph, IdsGrowAndAreNeverReused) {
    Graph g;
    EXPECT_EQ(g.add_source(std::make_shared<FakeSource>(1)), SourceId{0});
    EXPECT_EQ(g.add_source(std::make_shared<FakeSource>(1)), SourceId{1});
    g.sources().erase(SourceId{0});
    // Erasing a node does not free its id; the counter keeps rising, so a stale id never names a
    // new node.
    EXPECT_EQ(g.add_source(std::make_shared<FakeSource>(1)), SourceId{2});
    // Lookups by the erased id either return nothing or throw, depending on the method.
    EXPECT_FALSE(g.get_assigned_inputs(SourceId{0}));
    EXPECT_THROW(g.get_source(SourceId{0}), FatalError);
    EXPECT_THROW(g.get_recursive_source_hash(SourceId{0}), FatalError);
}

TEST(Graph, RecursiveHashCombinesOwnAndUpstreamHashes) {
    Graph g;
    const SourceId dem = g.add_source(std::make_shared<FakeSource>(7));
    auto derived = std::make_shared<FakeSource>(42, 1);
    const SourceId d = g.add_source(derived);
    // A node without inputs: the hash of its own hash's 8 little-endian bytes.
    EXPECT_EQ(g.get_recursive_source_hash(dem), 0x6634b0bda4fe8a7bULL);
    const std::uint64_t unassigned = g.get_recursive_source_hash(d);
    derived->set_input("DEM", *g.get_source(dem).output_slot(0));
    const std::uint64_t assigned = g.get_recursive_source_hash(d);
    EXPECT_NE(unassigned, assigned);
    // A node whose input is unassigned hashes like a node with no inputs and the same own hash, so
    // an empty slot adds no bytes.
    EXPECT_EQ(unassigned, g.get_recursive_source_hash(g.add_source(std::make_shared<FakeSource>(42))));
    EXPECT_EQ(assigned, 0xa002ada69b39f519ULL); // SipHash13(le(42) ++ le(SipHash13(le(7))))

    // Inputs in input order, unassigned ones skipped.
    const SourceId other = g.add_source(std::make_shared<FakeSource>(8));
    auto both = std::make_shared<FakeSource>(4, 2);
    const SourceId b = g.add_source(both);
    both->set_input("Mask", *g.get_source(other).output_slot(0));
    // Only the assigned Mask counts so far, and the DEM slot is skipped.
    EXPECT_EQ(g.get_assigned_inputs(b)->size(), 1u);
    both->set_input("DEM", *g.get_source(dem).output_slot(0));
    // The bytes follow input order, DEM before Mask, whatever order the inputs were assigned in.
    EXPECT_EQ(g.get_recursive_source_hash(b), 0xa3feb1a9a9ddc153ULL); // le(4) ++ le(H(le(7))) ++ le(H(le(8)))

    // The slot name read upstream is no part of it: the readers' own hashes must tell them apart.
    auto slope_reader = std::make_shared<FakeSource>(5, 1);
    auto aspect_reader = std::make_shared<FakeSource>(5, 1);
    const SourceId s = g.add_source(slope_reader);
    const SourceId a = g.add_source(aspect_reader);
    slope_reader->set_input("DEM", SlotId{dem, "Slope Angle", TileDataKind::Float});
    aspect_reader->set_input("DEM", SlotId{dem, "Aspect", TileDataKind::Float});
    EXPECT_EQ(g.get_recursive_source_hash(s), g.get_recursive_source_hash(a));
}

TEST(Graph, ExtentAndLevelRangeAreInheritedFromTheFirstInput) {
    Graph g;
    auto dem = std::make_shared<FakeSource>(7);
    dem->extent_ = Extent{0, 0, 10, 10};
    dem->levels_ = LevelRange{-2, 5};
    g.add_source(dem);
    auto shade = std::make_shared<FakeSource>(1, 1);
    const SourceId shade_id = g.add_source(shade);
    // With no input and nothing of its own, the node has neither an extent nor a level range.
    EXPECT_FALSE(g.get_recursive_extent_for_source(shade_id));
    EXPECT_FALSE(g.get_recursive_level_range_for_source(shade_id));
    shade->set_input("DEM", *dem->output_slot(0));
    EXPECT_EQ(g.get_recursive_extent_for_source(shade_id), dem->extent_);
    EXPECT_EQ(g.get_recursive_level_range_for_source(shade_id), dem->levels_);
    shade->levels_ = LevelRange{0, 1};
    // A level range the node defines itself wins over the inherited one.
    EXPECT_EQ(g.get_recursive_level_range_for_source(shade_id), shade->levels_);
}

// With two inputs: the extent searches the whole upstream of the first input before the second;
// the level range first asks each input itself, and only then goes further up.
TEST(Graph, TwoInputsExtentDepthFirstLevelRangeNearestFirst) {
    Graph g;
    auto far = std::make_shared<FakeSource>(1);
    far->extent_ = Extent{0, 0, 1, 1};
    far->levels_ = LevelRange{-3, 3};
    auto relay = std::make_shared<FakeSource>(2, 1); // nothing of its own
    auto near = std::make_shared<FakeSource>(3);
    near->extent_ = Extent{5, 5, 6, 6};
    near->levels_ = LevelRange{0, 1};
    auto node = std::make_shared<FakeSource>(4, 2);
    for (const auto& n : {far, relay, near, node}) g.add_source(n);
    relay->set_input("DEM", *far->output_slot(0));
    node->set_input("DEM", *relay->output_slot(0));
    node->set_input("Mask", *near->output_slot(0));
    // The extent search goes node, relay, far before it ever reaches near, so the deep first input
    // wins.
    EXPECT_EQ(g.get_recursive_extent_for_source(node->source_id()), far->extent_);
    // The level range search checks relay and near first; near has one, so far is never reached.
    EXPECT_EQ(g.get_recursive_level_range_for_source(node->source_id()), near->levels_);
}

TEST(Graph, CyclicAssignmentsFailWithACycleError) {
    Graph g;
    auto a = std::make_shared<FakeSource>(1, 1);
    auto b = std::make_shared<FakeSource>(2, 1);
    const SourceId ia = g.add_source(a);
    const SourceId ib = g.add_source(b);
    a->set_input("DEM", *b->output_slot(0));
    b->set_input("DEM", *a->output_slot(0));
    // Each recursive query follows the same input links and throws instead of looping forever.
    EXPECT_TRUE(g.has_cycle_from(ia));
    EXPECT_THROW(g.get_recursive_source_hash(ia), GraphCycleError);
    EXPECT_THROW(g.get_recursive_extent_for_source(ib), GraphCycleError);
    EXPECT_THROW(g.get_recursive_level_range_for_source(ib), GraphCycleError);

    auto self = std::make_shared<FakeSource>(3, 1);
    const SourceId is = g.add_source(self);
    // A node reading its own output is the smallest cycle.
    self->set_input("DEM", *self->output_slot(0));
    EXPECT_THROW(g.get_recursive_extent_for_source(is), GraphCycleError);

    // One node read twice (a diamond) is no cycle.
    const SourceId dem = g.add_source(std::make_shared<FakeSource>(4));
    auto twice = std::make_shared<FakeSource>(5, 2);
    const SourceId it = g.add_source(twice);
    twice->set_input("DEM", *g.get_source(dem).output_slot(0));
    twice->set_input("Mask", *g.get_source(dem).output_slot(0));
    // Reaching dem twice through separate inputs is not a cycle; only a node met again along its
    // own path counts as one.
    EXPECT_FALSE(g.has_cycle_from(it));
    EXPECT_NO_THROW(g.get_recursive_level_range_for_source(it));
}

} // namespace
} // namespace quorlith
