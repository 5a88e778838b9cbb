/*
 * Tests the histogram model behind the colormap range editor. HistogramAxis spans the data
 * statistics and any declared source range and converts between values and screen x. Bar heights
 * are scaled logarithmically against the largest bin, and preview_span places the colormap preview
 * under the current range. A pointer state machine turns each frame's button input into range
 * edits. The run helper feeds frames through histogram_pointer_step and then apply_histogram_step,
 * sharing one state and one ColormapSettings that start at range 10..20 in Total mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gui/map/histogram_model.h"

namespace quorlith {
namespace {

using Range = ColormapSettings::Range;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(HistogramAxis, SpansStatisticsAndSourceRange) {
    struct Case {
        const char* name;
        float stats_min, stats_max;
        std::optional<ValueRange> source;
        float lo, hi;
    };
    // The axis covers the finite statistics and the finite source bounds together, and ignores NaN
    // and infinite values. With nothing finite it falls back to 0..1.
    const Case cases[] = {
        {"source inside the data", 0.0f, 100.0f, ValueRange{0.0f, 90.0f}, 0.0f, 100.0f},
        {"source wider below", 0.0f, 100.0f, ValueRange{-5.0f, 50.0f}, -5.0f, 100.0f},
        {"no source range", 3.0f, 40.0f, std::nullopt, 3.0f, 40.0f},
        {"statistics not numbers", kNan, kNan, ValueRange{2.0f, 4.0f}, 2.0f, 4.0f},
        {"nothing finite", kNan, kNan, std::nullopt, 0.0f, 1.0f},
        // A declared bound of inf (a sample-value tag) is no bound.
        {"source up to inf", 50.0f, 300.0f, ValueRange{40.0f, kInf}, 40.0f, 300.0f},
        {"source from -inf", 50.0f, 300.0f, ValueRange{-kInf, 280.0f}, 50.0f, 300.0f},
    };
    for (const Case& c : cases) {
        const HistogramAxis axis = HistogramAxis::from(c.stats_min, c.stats_max, c.source);
        EXPECT_EQ(axis.lo, c.lo) << c.name;
        EXPECT_EQ(axis.hi, c.hi) << c.name;
    }
    // Labels are written with three decimals.
    EXPECT_EQ(histogram_label(0.0f), "0.000");
    EXPECT_EQ(histogram_label(100.0f), "100.000");
    EXPECT_EQ(histogram_label(-2.71828f), "-2.718");
}

TEST(HistogramAxis, ConstantOutputStillMapsToPositions) {
    const HistogramAxis axis = HistogramAxis::from(7.0f, 7.0f, std::nullopt);
    ASSERT_LT(axis.lo, axis.hi);
    // The equal ends are widened around 7, so 7 lands in the middle of an area from 10 to 310, at
    // 160.
    const float x = axis.x(7.0f, 10.0f, 300.0f);
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(x, 160.0f, 1e-3f);
}

TEST(HistogramAxis, PointerValuesStayOnTheAxis) {
    const HistogramAxis axis{0.0f, 100.0f};
    const float left = 10.0f, width = 200.0f;
    // Here x = left + (v - lo) / (hi - lo) * width, so 10 + 0.25 * 200 = 60, and value_at inverts
    // that.
    EXPECT_EQ(axis.x(25.0f, left, width), 60.0f);
    EXPECT_EQ(axis.value_at(60.0f, left, width), 25.0f);
    // Pointer positions outside the area clamp to lo or hi.
    EXPECT_EQ(axis.value_at(-50.0f, left, width), 0.0f);
    EXPECT_EQ(axis.value_at(500.0f, left, width), 100.0f);
    EXPECT_EQ(axis.value_at(60.0f, left, 0.0f), 0.0f); // an area without width
}

TEST(HistogramBars, LogScaleOfTheLargestBin) {
    const float h = 90.0f;
    struct Case {
        std::uint64_t count, largest;
        float height;
    };
    // The height is h * log(count) / log(largest), held within 0..h, and an empty bin is 0. For
    // example, {32, 1024} gives 5/10 of 90 = 45.
    const Case cases[] = {
        {1000, 1000, h},    // the largest bin reaches the top
        {32, 1024, h / 2},  // log2 32 / log2 1024
        {1, 1000, 0.0f},    // one sample under a larger bin has no height
        {0, 1000, 0.0f},    // empty bins draw nothing
        {1, 1, h},          // every non-empty bin holds one sample: 0 / 0 is the full height
        {0, 1, 0.0f},
        {5000, 1000, h},    // never above the plot
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(histogram_bar_height(c.count, c.largest, h), c.height) << c.count << " of " << c.largest;
}

TEST(HistogramPreview, ColormapStartLiesAtTheRangeStart) {
    const HistogramAxis axis{0.0f, 100.0f};
    // The range end 20 maps to x 40 and the start 80 maps to x 160. Left and right come out in
    // screen order, and the u values carry the reversal.
    const PreviewSpan reversed = preview_span(axis, Range{80.0f, 20.0f}, 0.0f, 200.0f);
    EXPECT_EQ(reversed.left, 40.0f);
    EXPECT_EQ(reversed.right, 160.0f);
    EXPECT_EQ(reversed.u_left, 1.0f); // the colormap's end at the left
    EXPECT_EQ(reversed.u_right, 0.0f);
    const PreviewSpan wide = preview_span(axis, Range{-50.0f, 150.0f}, 0.0f, 200.0f);
    // Value -50 maps to x = 0 + (-50 / 100) * 200 = -100.
    EXPECT_EQ(wide.left, -100.0f); // not clipped to the histogram
    EXPECT_EQ(wide.right, 300.0f);
    EXPECT_EQ(wide.u_left, 0.0f);
}

// --- The pointer rules, frame by frame ---

struct Frame {
    // The value under the pointer is in axis units, and each array is indexed by button: 0 is
    // primary and 1 is secondary.
    float value;
    bool pressed[2] = {false, false};
    bool double_press[2] = {false, false};
    bool down[2] = {false, false};
    bool moved[2] = {false, false};
};

// One frame in which the button went down, and if asked, the press that completes a double click.
Frame press(int b, float v, bool second_of_double = false) {
    Frame f{v};
    f.pressed[b] = f.down[b] = true;
    f.double_press[b] = second_of_double;
    return f;
}
// The button stays down, and moved says whether the drag threshold has been crossed.
Frame hold(int b, float v, bool moved) {
    Frame f{v};
    f.down[b] = true;
    f.moved[b] = moved;
    return f;
}
// The button is up, and moved still reports a drag that had moved.
Frame release(int b, float v, bool moved = false) {
    Frame f{v};
    f.moved[b] = moved;
    return f;
}

struct Outcome {
    Range range;
    RangeMode mode;
};

Outcome run(const std::vector<Frame>& frames, Range start_range = {10.0f, 20.0f}) {
    const HistogramAxis axis{0.0f, 100.0f};
    ColormapSettings s;
    s.range = start_range;
    s.range_mode = range_mode::Total{};
    // needs_rerange starts false, so the check after the loop shows that no step set it.
    s.needs_rerange = false;
    HistogramPointerState state;
    for (const Frame& f : frames) {
        HistogramPointerInput in;
        for (int b = 0; b < 2; ++b) {
            in.pressed[b] = f.pressed[b];
            in.double_press[b] = f.double_press[b];
            in.down[b] = f.down[b];
            in.moved[b] = f.moved[b];
        }
        in.value = f.value;
        // Each frame first advances the pointer state, then applies the returned step to the
        // settings at that frame's value.
        apply_histogram_step(histogram_pointer_step(state, in), f.value, axis, s);
    }
    EXPECT_FALSE(s.needs_rerange) << "the histogram never asks for a re-range";
    return {s.range, s.range_mode};
}

TEST(HistogramPointer, ClicksDragsAndDoubleClicks) {
    const RangeMode custom = range_mode::Custom{};
    const RangeMode total = range_mode::Total{};
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        Range range;
        RangeMode mode;
    };
    // A primary click above the range gives 30..31, one unit from the pointer. A primary click
    // below the start only moves the start, giving 5..20. A secondary click gives the reversed
    // 31..30. A drag spans from the press value to the latest value, and a double click takes the
    // whole axis, reversed for the secondary button. Every change sets Custom mode.
    const Case cases[] = {
        {"nothing pressed on the area", {Frame{30.0f}, release(0, 30.0f)}, {10.0f, 20.0f}, total},
        {"primary click above the range", {press(0, 30.0f), release(0, 30.0f)}, {30.0f, 31.0f}, custom},
        // A click held for several frames keeps the range the press made.
        {"primary press, held in place",
         {press(0, 30.0f), hold(0, 30.0f, false), hold(0, 30.0f, false), hold(0, 30.0f, false),
          release(0, 30.0f)},
         {30.0f, 31.0f},
         custom},
        // Jitter below the drag threshold is no drag either.
        {"primary press, held with a jitter", {press(0, 30.0f), hold(0, 30.4f, false), release(0, 30.4f)},
         {30.0f, 31.0f},
         custom},
        {"primary drag",
         {press(0, 30.0f), hold(0, 45.0f, true), hold(0, 60.0f, true), release(0, 60.0f, true)},
         {30.0f, 60.0f},
         custom},
        // Once moved, the end follows the pointer, also in frames without movement and back.
        {"primary drag that pauses and comes back",
         {press(0, 30.0f), hold(0, 30.0f, false), hold(0, 50.0f, true), hold(0, 50.0f, true),
          hold(0, 40.0f, true), release(0, 40.0f, true)},
         {30.0f, 40.0f},
         custom},
        {"secondary press, held in place", {press(1, 30.0f), hold(1, 30.0f, false), release(1, 30.0f)},
         {31.0f, 30.0f},
         custom},
        {"primary press below the range, held", {press(0, 5.0f), hold(0, 5.0f, false), release(0, 5.0f)},
         {5.0f, 20.0f},
         custom},
        {"secondary press above the start", {press(1, 30.0f), release(1, 30.0f)}, {31.0f, 30.0f}, custom},
        {"secondary drag", {press(1, 50.0f), hold(1, 5.0f, true), release(1, 5.0f, true)}, {5.0f, 50.0f}, custom},
        {"primary double click",
         {press(0, 50.0f), release(0, 50.0f), press(0, 50.0f, true), release(0, 50.0f)},
         {0.0f, 100.0f},
         custom},
        {"primary double click held a while",
         {press(0, 50.0f), release(0, 50.0f), press(0, 50.0f, true), hold(0, 50.0f, false), release(0, 50.0f)},
         {0.0f, 100.0f},
         custom},
        {"secondary double click",
         {press(1, 50.0f), release(1, 50.0f), press(1, 50.0f, true), release(1, 50.0f)},
         {100.0f, 0.0f},
         custom},
        // The press that completes a double click also starts a drag: dragging on is a drag.
        {"double press then drag",
         {press(0, 50.0f), release(0, 50.0f), press(0, 40.0f, true), hold(0, 70.0f, true),
          release(0, 70.0f, true)},
         {40.0f, 70.0f},
         custom},
        {"the other button during a drag is ignored",
         {press(0, 30.0f), [] { Frame f = hold(0, 45.0f, true); f.pressed[1] = f.down[1] = true; return f; }(),
          release(0, 45.0f, true)},
         {30.0f, 45.0f},
         custom},
    };
    for (const Case& c : cases) {
        const Outcome got = run(c.frames);
        EXPECT_EQ(got.range, c.range) << c.name << ": " << got.range.start << " .. " << got.range.end;
        EXPECT_EQ(got.mode, c.mode) << c.name;
    }
}

TEST(HistogramPointer, ADoubleClickWaitsForItsRelease) {
    HistogramPointerState state;
    HistogramPointerInput in;
    in.pressed[0] = in.down[0] = in.double_press[0] = true;
    // A press flagged as a double click first starts a primary drag like any press.
    EXPECT_EQ(histogram_pointer_step(state, in).action, HistogramAction::StartPrimary);
    in = {};
    const HistogramStep released = histogram_pointer_step(state, in);
    // Only the release turns it into WholeAxis and ends the drag.
    EXPECT_EQ(released.action, HistogramAction::WholeAxis);
    EXPECT_TRUE(released.custom);
    EXPECT_FALSE(state.dragging);
    // The double click is used up, so a further idle frame does nothing.
    EXPECT_EQ(histogram_pointer_step(state, in).action, HistogramAction::None);
}

} // namespace
} // namespace quorlith
