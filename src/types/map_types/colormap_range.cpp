/*
 * Keeps a colour map's value range and its range settings within what drawing and the toolkit's
 * fields accept. Range ends are repaired so that both are finite and apart, with 0..1 as the last
 * fallback. Percentages and factors are clamped, and NaN gives their defaults. Changing the mode
 * or its value marks the settings for re-ranging, while typing a range end on an active layer
 * switches it to a custom range. start_range decides whether a layer takes a declared range or
 * waits for one.
 */
#include "types/map_types/colormap_range.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "util/numbers.h"

namespace quorlith {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

// Half the width given to a range whose ends met: at least 0.0005, and at large values
// 2^-20 of the value, several units in the last place, so both ends stay apart.
float spread(float value) { return std::max(0.0005f, std::fabs(value) * 0x1p-20f); }

} // namespace

// Infinities clamp to the nearer end; only NaN falls back to the default.
float limit_clip_percent(float percent) {
    if (std::isnan(percent)) return kDefaultClipPercent;
    return std::clamp(percent, 0.0f, kMaxClipPercent);
}

float limit_deviation_factor(float factor) {
    if (std::isnan(factor)) return kDefaultDeviationFactor;
    return std::clamp(factor, 0.0f, kMaxDeviationFactor);
}

// A missing end is copied from the other. Ends that are then equal are widened by spread, for
// example 3..3 becomes 2.9995..3.0005. Reversed ends (start > end) are returned as they are.
std::optional<ColormapSettings::Range> usable_range(ColormapSettings::Range range) {
    const bool start_ok = std::isfinite(range.start);
    const bool end_ok = std::isfinite(range.end);
    if (!start_ok && !end_ok) return std::nullopt;
    if (!start_ok) range.start = range.end;
    if (!end_ok) range.end = range.start;
    if (range.start != range.end) return range;
    const float middle = range.start;
    const float half = spread(middle);
    return ColormapSettings::Range{std::max(middle - half, -kLargest), std::min(middle + half, kLargest)};
}

// 0..1 only when neither end is finite.
ColormapSettings::Range drawable_range(ColormapSettings::Range range) {
    return usable_range(range).value_or(ColormapSettings::Range{0.0f, 1.0f});
}

// A Custom range, or a layer without a colormap, is never replaced. A declared range is taken only
// if both ends are finite and min < max; otherwise the layer is flagged as awaiting its range.
void start_range(RenderLayer& layer, std::optional<ValueRange> declared) {
    layer.awaiting_range = false;
    if (!layer.colormap || std::holds_alternative<range_mode::Custom>(layer.colormap->range_mode)) return;
    if (declared && std::isfinite(declared->min) && std::isfinite(declared->max) && declared->min < declared->max) {
        layer.colormap->range = {declared->min, declared->max};
        return;
    }
    layer.awaiting_range = true;
}

// Picking a button always restarts its mode with the default parameter and asks for a re-range,
// even when that mode was already chosen.
void choose_range_mode(ColormapSettings& settings, RangeModeButton button) {
    switch (button) {
    case RangeModeButton::Total: settings.range_mode = range_mode::Total{}; break;
    case RangeModeButton::PercentClip: settings.range_mode = range_mode::PercentClip{kDefaultClipPercent}; break;
    case RangeModeButton::StandardDeviations:
        settings.range_mode = range_mode::StandardDeviations{kDefaultDeviationFactor};
        break;
    }
    settings.needs_rerange = true;
}

// Total and Custom take no value: it is ignored and no re-range is asked.
void set_range_mode_value(ColormapSettings& settings, float value) {
    if (auto* clip = std::get_if<range_mode::PercentClip>(&settings.range_mode)) {
        clip->percent = limit_clip_percent(value);
    } else if (auto* deviations = std::get_if<range_mode::StandardDeviations>(&settings.range_mode)) {
        deviations->factor = limit_deviation_factor(value);
    } else {
        return;
    }
    settings.needs_rerange = true;
}

// The outlier modes and colours swap with the ends, so each stays with the value it was set for.
void swap_range_ends(ColormapSettings& settings) {
    std::swap(settings.range.start, settings.range.end);
    std::swap(settings.lower_outliers, settings.higher_outliers);
    std::swap(settings.lower_outlier_color, settings.higher_outlier_color);
}

float fade_percent(std::uint8_t alpha) { return static_cast<float>(alpha) / 255.0f * 100.0f; }

std::uint8_t alpha_from_percent(float percent) {
    const float alpha = std::clamp(percent * 255.0f / 100.0f, 0.0f, 255.0f);
    return saturating_cast<std::uint8_t>(alpha);
}

float outlier_row_height(const ColormapSettings& settings) {
    const auto tall = [](OutlierMode mode) { return mode == OutlierMode::Mark || mode == OutlierMode::Fade; };
    return tall(settings.lower_outliers) || tall(settings.higher_outliers) ? 75.0f : 50.0f;
}

// Limits are widened to whole numbers, for example 2.3..2.7 becomes 2..3. Infinite limits become
// the largest finite floats, and equal ones such as 5..5 become 5..6.
RangeFieldRules range_field_rules(bool active, std::optional<ValueRange> value_range) {
    if (!active) return RangeFieldRules{false, 0.0f, 0.0f, 1.0f};
    const ValueRange limits = value_range.value_or(ValueRange{-1.0f, 1.0f});
    float min = std::floor(limits.min);
    float max = std::ceil(limits.max);
    if (!std::isfinite(min)) min = -kLargest;
    if (!std::isfinite(max)) max = kLargest;
    // The toolkit reads equal limits as "no limits": keep them apart by a whole unit, or by
    // 2^-20 of the value where a unit is below the float's resolution (|min| >= 2^24).
    if (!(min < max)) {
        const float step = std::max(1.0f, std::fabs(min) * 0x1p-20f);
        // Near the top of the float range, the gap is taken below min instead of above it.
        if (min <= kLargest - step) {
            max = min + step;
        } else {
            max = kLargest;
            min = kLargest - step;
        }
    }
    return RangeFieldRules{true, min, max, 0.5f};
}

// Non-finite input leaves the end unchanged.
void edit_range_end(ColormapSettings& settings, float ColormapSettings::Range::*end, float value, bool active) {
    if (!std::isfinite(value)) return;
    settings.range.*end = value;
    if (active) settings.range_mode = range_mode::Custom{};
}

// A known index takes its row centre; otherwise the stored row is used, clamped to 0..1, with NaN
// giving 0.
float colormap_texture_row(const ColormapId& colormap, std::size_t count) {
    if (colormap.index < count) return ColormapId::row_centre(colormap.index, count);
    if (std::isnan(colormap.texture_row)) return 0.0f;
    return std::clamp(colormap.texture_row, 0.0f, 1.0f);
}

} // namespace quorlith
