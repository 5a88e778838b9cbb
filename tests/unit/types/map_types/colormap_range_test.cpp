/*
 * Checks the colormap range logic. It covers usable_range and drawable_range, rerange for each
 * range mode from tile statistics, the mode buttons and typed mode values, swapping the range
 * ends, and the fade and outlier-row helpers. It also covers the range row's field limits and hand
 * edits, and a colormap's texture row and texel colours. The usable helper below is the property
 * most checks demand: both ends finite and unequal, so end minus start can be divided by.
 * ColormapSettings carries needs_rerange, which the mode setters raise and which the end swap and
 * the row edits leave alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "appstate/display_state.h"
#include "types/map_types/colormap_range.h"
#include "gui/map/colormaps.h"

namespace quorlith {
namespace {

using Range = ColormapSettings::Range;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

// Note that r.start != r.end also rules out a zero-width range.
bool usable(const Range& r) { return std::isfinite(r.start) && std::isfinite(r.end) && r.start != r.end; }

TEST(UsableRange, EveryEndFiniteAndApart) {
    struct Case {
        const char* name;
        Range in;
        std::optional<Range> out; // none: only checked to be usable and around `around`
        float around;
    };
    // Ranges that are already usable come back unchanged, even reversed. A zero-width range is
    // widened by 0.0005 on each side, so 100 gives 99.9995..100.0005. A NaN or infinite end is
    // replaced so that the range holds the finite end, 3.
    const Case cases[] = {
        {"ascending stays", {1.0f, 2.0f}, Range{1.0f, 2.0f}, 0},
        {"reversed stays", {2.0f, -1.0f}, Range{2.0f, -1.0f}, 0},
        {"zero width at zero", {0.0f, 0.0f}, Range{-0.0005f, 0.0005f}, 0},
        {"zero width at 100", {100.0f, 100.0f}, Range{100.0f - 0.0005f, 100.0f + 0.0005f}, 0},
        // 0.0005 is lost beside 1e10 in 32 bits: the spread grows with the value.
        {"zero width at 1e10", {1e10f, 1e10f}, std::nullopt, 1e10f},
        {"zero width at the largest float", {kMax, kMax}, std::nullopt, kMax},
        {"zero width at the lowest float", {-kMax, -kMax}, std::nullopt, -kMax},
        {"NaN start", {kNan, 3.0f}, std::nullopt, 3.0f},
        {"infinite end", {3.0f, kInf}, std::nullopt, 3.0f},
    };
    for (const Case& c : cases) {
        const auto got = usable_range(c.in);
        ASSERT_TRUE(got) << c.name;
        EXPECT_TRUE(usable(*got)) << c.name;
        if (c.out) {
            EXPECT_EQ(*got, *c.out) << c.name;
        } else {
            EXPECT_LT(got->start, got->end) << c.name;
            EXPECT_LE(got->start, c.around) << c.name;
            EXPECT_GE(got->end, c.around) << c.name;
        }
    }
    // With no finite end there is nothing to build from. usable_range gives nothing, and
    // drawable_range falls back to 0..1.
    for (const Range none : {Range{kNan, kNan}, Range{-kInf, kInf}, Range{kNan, -kInf}}) {
        EXPECT_FALSE(usable_range(none));
        EXPECT_EQ(drawable_range(none), (Range{0.0f, 1.0f}));
    }
}

// The map view's re-range: whatever the statistics, a computed range can be divided by.
TEST(UsableRange, RerangeGivesFiniteNonEmptyRanges) {
    namespace K = range_mode;
    // 100 samples at exactly 5: the mean square 2500/100 = 25 equals 5², so the variance is 0 and
    // a deviation-based range has no width. The tiny bin width puts every sample in bin 0.
    TileStatistics constant;
    constant.count = 100;
    constant.min = constant.max = 5.0f;
    constant.sum = 500.0;
    constant.sum_of_squares = 2500.0;
    constant.bin_width = 1e-9f;
    constant.histogram[0] = 100;
    // The mean is 1000/100 = 10 and the mean square 10900/100 = 109, so the variance is 9 and the
    // deviation 3. With a bin width of 24/256 every sample lies in bin 40, which starts at 6 + 40
    // × 0.09375 = 9.75.
    TileStatistics moments;
    moments.count = 100;
    moments.min = 6.0f;
    moments.max = 30.0f;
    moments.sum = 1000.0;
    moments.sum_of_squares = 10900.0;
    moments.bin_width = 24.0f / 256.0f;
    moments.histogram[40] = 100;
    // The mean square 1e18/100 = 1e16 equals (1e8)², so the variance is again 0, at a value where
    // 0.0005 vanishes in float rounding.
    TileStatistics large_one_bin = constant;
    large_one_bin.min = large_one_bin.max = 1e8f;
    large_one_bin.sum = 1e10;
    large_one_bin.sum_of_squares = 1e18;

    struct Case {
        const char* name;
        RangeMode mode;
        ValueRange values;
        const TileStatistics& stats;
        float inside; // lies within the range
    };
    // A factor of 0 gives a deviation range of 10..10, which must be widened. A clip of 99 % is
    // above the 49 the value field allows, as a stored value can be. The result must still be
    // ordered and hold 9.75, where bin 40 starts.
    const Case cases[] = {
        {"constant grid, total", K::Total{}, {5.0f, 5.0f}, constant, 5.0f},
        {"constant grid, deviations", K::StandardDeviations{2.0f}, {5.0f, 5.0f}, constant, 5.0f},
        {"constant grid, percent clip", K::PercentClip{5.0f}, {5.0f, 5.0f}, constant, 5.0f},
        {"factor 0", K::StandardDeviations{0.0f}, {6.0f, 30.0f}, moments, 10.0f},
        {"large values in one bin", K::PercentClip{5.0f}, {1e8f, 1e8f}, large_one_bin, 1e8f},
        {"percent clip from an old file", K::PercentClip{99.0f}, {6.0f, 30.0f}, moments, 9.75f},
    };
    for (const Case& c : cases) {
        const auto got = rerange(c.mode, c.values, c.stats);
        ASSERT_TRUE(got) << c.name;
        const Range r{got->start, got->end};
        EXPECT_TRUE(usable(r)) << c.name << ": " << r.start << " .. " << r.end;
        EXPECT_LT(r.start, r.end) << c.name;
        EXPECT_LE(r.start, c.inside) << c.name;
        EXPECT_GE(r.end, c.inside) << c.name;
    }
    // Nothing finite to go by: the range is left as it is.
    TileStatistics no_values = moments;
    // NaN extremes and moments give neither Total nor StandardDeviations a finite end to use.
    no_values.min = no_values.max = kNan;
    no_values.sum = no_values.sum_of_squares = kNan;
    EXPECT_FALSE(rerange(K::Total{}, {kNan, kNan}, no_values));
    EXPECT_FALSE(rerange(K::StandardDeviations{2.0f}, {kNan, kNan}, no_values));
}

TEST(UsableRange, PercentClipEndsNeverCrossOnEvenlySpreadSamples) {
    TileStatistics even;
    // 40 samples in each of 256 bins of width 1 spread evenly over 0..256. The loop tries 201
    // percentages from 0 to 100 in steps of 0.5, including those above 50.
    even.count = 256 * 40;
    even.min = 0.0f;
    even.max = 256.0f;
    even.bin_width = 1.0f;
    even.histogram.fill(40);
    for (float percent = 0.0f; percent <= 100.0f; percent += 0.5f) {
        const auto got = rerange(range_mode::PercentClip{percent}, {0.0f, 256.0f}, even);
        ASSERT_TRUE(got);
        // Apart by at least one whole bin, not by the fallback's sliver.
        EXPECT_GE(got->end - got->start, 1.0f) << percent << " %";
    }
}

TEST(RangeModes, ButtonsAndValueFields) {
    ColormapSettings s;
    s.range_mode = range_mode::PercentClip{12.5f};
    s.needs_rerange = false;
    // Choosing PercentClip replaces the earlier 12.5 with the default 5 and asks for a re-range.
    choose_range_mode(s, RangeModeButton::PercentClip);
    EXPECT_EQ(s.range_mode, RangeMode{range_mode::PercentClip{5.0f}});
    EXPECT_TRUE(s.needs_rerange);

    struct Case {
        RangeModeButton button;
        float typed;
        RangeMode expected;
    };
    // Typed values are clamped, percent clip to 0..49 and deviations to 0..20. A NaN percent falls
    // back to the default of 5. Total ignores the typed value.
    const Case cases[] = {
        {RangeModeButton::PercentClip, 99.0f, range_mode::PercentClip{49.0f}},
        {RangeModeButton::PercentClip, -1.0f, range_mode::PercentClip{0.0f}},
        {RangeModeButton::PercentClip, 0.1f, range_mode::PercentClip{0.1f}},
        {RangeModeButton::PercentClip, kNan, range_mode::PercentClip{5.0f}},
        {RangeModeButton::StandardDeviations, 25.0f, range_mode::StandardDeviations{20.0f}},
        {RangeModeButton::StandardDeviations, -3.0f, range_mode::StandardDeviations{0.0f}},
        {RangeModeButton::StandardDeviations, 3.5f, range_mode::StandardDeviations{3.5f}},
        {RangeModeButton::Total, 3.0f, range_mode::Total{}},
    };
    for (const Case& c : cases) {
        ColormapSettings t;
        t.range_mode = range_mode::Custom{};
        choose_range_mode(t, c.button);
        // needs_rerange is cleared after the button, so the check below sees only what
        // set_range_mode_value did.
        t.needs_rerange = false;
        set_range_mode_value(t, c.typed);
        EXPECT_EQ(t.range_mode, c.expected) << to_string(c.expected) << " typed " << c.typed;
        // Total has no value field: nothing to re-range for.
        EXPECT_EQ(t.needs_rerange, c.button != RangeModeButton::Total);
    }
}

TEST(RangeModes, SwappingTheEndsKeepsEveryValuesTreatment) {
    ColormapSettings s;
    s.range = {0.0f, 10.0f};
    s.lower_outliers = OutlierMode::Mark;
    s.higher_outliers = OutlierMode::Clamp;
    s.lower_outlier_color = {1, 2, 3, 4};
    s.higher_outlier_color = {5, 6, 7, 8};
    s.range_mode = range_mode::Total{};
    s.needs_rerange = false;
    // The ends are exchanged together with the outlier modes and colours, so values beyond each
    // end keep their treatment. The range mode, needs_rerange and invert_colormap are left as they
    // were.
    swap_range_ends(s);
    EXPECT_EQ(s.range, (Range{10.0f, 0.0f}));
    EXPECT_EQ(s.lower_outliers, OutlierMode::Clamp);
    EXPECT_EQ(s.higher_outliers, OutlierMode::Mark);
    EXPECT_EQ(s.lower_outlier_color, (Rgba8{5, 6, 7, 8}));
    EXPECT_EQ(s.higher_outlier_color, (Rgba8{1, 2, 3, 4}));
    EXPECT_EQ(s.range_mode, RangeMode{range_mode::Total{}});
    EXPECT_FALSE(s.needs_rerange);
    EXPECT_FALSE(s.invert_colormap);
}

TEST(RangeModes, FadeStrengthAndOutlierRowHeight) {
    // fade_percent turns an alpha into a percent: 128 / 255 × 100 = 50.196.
    EXPECT_NEAR(fade_percent(128), 50.196, 1e-3);
    // Percentages are clamped to 0..100 and scaled to 255 with the fraction dropped, so 50 % is
    // 127.5, giving 127. NaN gives 0 and infinity 255.
    const std::pair<float, std::uint8_t> typed[] = {{150.0f, 255}, {-10.0f, 0}, {50.0f, 127}, {100.0f, 255},
                                                    {kNan, 0},     {kInf, 255}};
    for (const auto& [percent, alpha] : typed) EXPECT_EQ(alpha_from_percent(percent), alpha) << percent;

    // In these rows the height is 50 when both sides are Clamp or Drop, and 75 when one side is
    // Mark or Fade.
    const std::tuple<OutlierMode, OutlierMode, float> heights[] = {
        {OutlierMode::Clamp, OutlierMode::Clamp, 50.0f}, {OutlierMode::Drop, OutlierMode::Clamp, 50.0f},
        {OutlierMode::Mark, OutlierMode::Clamp, 75.0f},  {OutlierMode::Clamp, OutlierMode::Fade, 75.0f},
    };
    for (const auto& [lower, higher, height] : heights) {
        ColormapSettings s;
        s.lower_outliers = lower;
        s.higher_outliers = higher;
        EXPECT_EQ(outlier_row_height(s), height) << to_string(lower) << " " << to_string(higher);
    }
}

TEST(RangeRow, FieldRulesFollowTheActiveFlag) {
    struct Case {
        const char* name;
        bool active;
        std::optional<ValueRange> values;
        RangeFieldRules rules;
    };
    // Inactive rows have no limits and a speed of 1. Active rows take whole numbers around the
    // values (0.4..9.2 gives 0..10) at a speed of 0.5, and use -1..1 without a value range. For a
    // constant value the gap is the larger of 1 and |value| × 2^-20: 1 at a million, 16 at 2^24,
    // 1024 at -2^30. At the largest float the gap is taken below the value, since going above
    // would overflow.
    const Case cases[] = {
        {"inactive: any value", false, ValueRange{0.4f, 9.2f}, {false, 0.0f, 0.0f, 1.0f}},
        {"active: whole numbers around the values", true, ValueRange{0.4f, 9.2f}, {true, 0.0f, 10.0f, 0.5f}},
        {"active without a value range", true, std::nullopt, {true, -1.0f, 1.0f, 0.5f}},
        {"active on a constant whole number", true, ValueRange{3.0f, 3.0f}, {true, 3.0f, 4.0f, 0.5f}},
        {"constant at a million", true, ValueRange{1e6f, 1e6f}, {true, 1e6f, 1e6f + 1.0f, 0.5f}},
        // From 2^24 on a unit is lost in rounding: the gap grows with the value.
        {"constant at 2^24", true, ValueRange{0x1p24f, 0x1p24f}, {true, 0x1p24f, 0x1p24f + 16.0f, 0.5f}},
        {"negative constant at -2^30", true, ValueRange{-0x1p30f, -0x1p30f},
         {true, -0x1p30f, -0x1p30f + 1024.0f, 0.5f}},
        {"constant at 3e9", true, ValueRange{3e9f, 3e9f}, {true, 3e9f, 3e9f + 3e9f * 0x1p-20f, 0.5f}},
        {"constant at the largest float", true, ValueRange{kMax, kMax},
         {true, kMax - kMax * 0x1p-20f, kMax, 0.5f}},
        {"constant at the lowest float", true, ValueRange{-kMax, -kMax},
         {true, -kMax, -kMax + kMax * 0x1p-20f, 0.5f}},
    };
    for (const Case& c : cases) {
        const RangeFieldRules r = range_field_rules(c.active, c.values);
        EXPECT_EQ(r.limited, c.rules.limited) << c.name;
        EXPECT_EQ(r.min, c.rules.min) << c.name;
        EXPECT_EQ(r.max, c.rules.max) << c.name;
        EXPECT_EQ(r.speed, c.rules.speed) << c.name;
        if (r.limited) {
            EXPECT_LT(r.min, r.max) << c.name << ": equal limits are no limits to the toolkit";
        }
    }
}

TEST(RangeRow, EditsMakeTheRangeHandSetOnlyWhileActive) {
    ColormapSettings s;
    s.range_mode = range_mode::Total{};
    // With the last argument false, the end is set but the mode stays Total.
    edit_range_end(s, &Range::end, 40.0f, false);
    EXPECT_EQ(s.range.end, 40.0f);
    EXPECT_EQ(s.range_mode, RangeMode{range_mode::Total{}});
    // A typed "nan" or "inf" never becomes a range end.
    edit_range_end(s, &Range::start, kNan, true);
    edit_range_end(s, &Range::start, -kInf, true);
    // Both rejected edits leave start at its default of 0 and the mode unchanged.
    EXPECT_EQ(s.range.start, 0.0f);
    EXPECT_EQ(s.range_mode, RangeMode{range_mode::Total{}});
    edit_range_end(s, &Range::start, -2.0f, true);
    EXPECT_EQ(s.range.start, -2.0f);
    // A finite edit made while active switches the mode to Custom.
    EXPECT_EQ(s.range_mode, RangeMode{range_mode::Custom{}});
    EXPECT_TRUE(s.needs_rerange); // never touched by the row
}

TEST(ColormapRows, SampledAtRowCentres) {
    struct Case {
        ColormapId id;
        std::size_t count;
        float row;
    };
    // A row is sampled at its centre, (index + 0.5) / count, so 0 of 110 gives 0.5/110 and row 2
    // of 4 gives 2.5/4. An index beyond the table uses its stored coordinate clamped to 0..1, so
    // 3.0 gives 1, and NaN gives 0.
    const Case cases[] = {
        {ColormapId::at(0, 1), 1, 0.5f},      // a single colormap: no 0 / 0
        {ColormapId::at(0, 110), 110, 0.5f / 110.0f},
        {ColormapId::at(109, 110), 110, 109.5f / 110.0f},
        {ColormapId{1, 0.0f}, 4, 1.5f / 4.0f}, // a stale coordinate from an old file
        {ColormapId::at(2, 4), 4, 2.5f / 4.0f}, // the stored row 2 / 3 is not where a sampler looks
        {ColormapId{7, 0.3f}, 4, 0.3f},        // beyond the table: its own coordinate
        {ColormapId{7, 3.0f}, 4, 1.0f},
        {ColormapId{7, kNan}, 4, 0.0f},
    };
    for (const Case& c : cases) {
        const float row = colormap_texture_row(c.id, c.count);
        EXPECT_EQ(row, c.row) << c.id.index << " of " << c.count;
        if (c.id.index < c.count) {
            // Nearest sampling of that coordinate lands on the colormap's own row.
            EXPECT_EQ(static_cast<std::size_t>(row * static_cast<float>(c.count)), c.id.index);
        }
    }
}

// Texel colours as both colormap textures are filled: 11 colours over 16 texels.
TEST(ColormapRows, ColorAtOnElevenColoursOverSixteenTexels) {
    Colormap c;
    c.name = "eleven";
    // Eleven colours with red 0, 20, …, 200, three bytes each.
    for (std::uint8_t i = 0; i < 11; ++i) c.tex_buffer.insert(c.tex_buffer.end(), {std::uint8_t(i * 20), 0, 0});
    struct Case {
        bool linear;
        std::uint32_t texel;
        std::uint8_t red;
    };
    // Texel t sits at x = t × 11 / 16 in the colour list: texel 8 at 5.5, texel 15 at 10.3125,
    // texel 1 at 0.6875. Linear sampling at 10.3125 has no colour after the last, so it stays at
    // 200.
    const Case cases[] = {
        {false, 8, 120},  // x = 5.5 rounds away from zero to colour 6
        {false, 15, 200}, // x = 10.3125: colour 10
        {false, 0, 0},
        {true, 1, 13},    // x = 0.6875: 0.6875 of colour 1 (20), truncated
        {true, 15, 200},  // both neighbours are the last colour
    };
    for (const Case& k : cases) {
        c.linear_interpolation = k.linear;
        EXPECT_EQ(Colormap::color_at(16, c, k.texel)[0], k.red) << (k.linear ? "linear " : "nearest ") << k.texel;
    }
}

} // namespace
} // namespace quorlith
