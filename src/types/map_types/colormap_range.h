#pragma once
// Range maths of a layer's colormap styling that needs neither GL nor the GUI toolkit:
// usable ranges, the limits of the range-mode values, the range editors' rules and the
// edits the styling buttons make.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "types/map_types/render_layer.h"
#include "types/map_types/source_traits.h"

namespace quorlith {

// "% Clip" cuts its percentage at both ends: near 50 % the two ends would cross (the ends
// are taken one bin inside the clipped samples), so the percentage stays a bin short of it.
inline constexpr float kMaxClipPercent = 49.0f;
inline constexpr float kMaxDeviationFactor = 20.0f;
inline constexpr float kDefaultClipPercent = 5.0f;
inline constexpr float kDefaultDeviationFactor = 2.0f;

// Within [0, kMaxClipPercent]; a value that is not a number gives the default 5.
float limit_clip_percent(float percent);
// Within [0, kMaxDeviationFactor]; a value that is not a number gives the default 2.
float limit_deviation_factor(float factor);

// A range that can be divided by: both ends finite and apart. A non-finite end takes the
// other end's value; equal ends are spread a little around their value (wide enough to
// stay apart in 32-bit floats), ascending. None when neither end is finite.
std::optional<ColormapSettings::Range> usable_range(ColormapSettings::Range range);
// usable_range, else (0, 1).
ColormapSettings::Range drawable_range(ColormapSettings::Range range);

// A new layer's colormap range before any of its data is there. A layer in an automatic mode
// starts on the range its output declares before loading anything (a derivative's fixed range,
// a grid's sample-value tags) when that range has two finite, distinct ends; without one it
// waits for its statistics and is not drawn meanwhile. A Custom range is the user's and drawn.
void start_range(RenderLayer& layer, std::optional<ValueRange> declared);

// The buttons of the range modes. Each asks the map view for a new range; "% Clip" and
// "Stdev" start again from their default value even when already chosen.
enum class RangeModeButton : std::uint8_t { Total, PercentClip, StandardDeviations };
void choose_range_mode(ColormapSettings& settings, RangeModeButton button);
// The value field of "% Clip" or "Stdev" changed: the value is limited and a re-range asked for.
void set_range_mode_value(ColormapSettings& settings, float value);

// Exchanges the range ends together with the two outlier modes and colours, so every
// value keeps its treatment. Neither the range mode nor needs_rerange change.
void swap_range_ends(ColormapSettings& settings);

// Fade strength shown as a percentage of the colour's alpha, and back (limited, truncated).
float fade_percent(std::uint8_t alpha);
std::uint8_t alpha_from_percent(float percent);
// Height of the outlier row: taller while either side shows a colour editor or a fade field.
float outlier_row_height(const ColormapSettings& settings);

// How the range fields of the "Range" row behave in this frame.
struct RangeFieldRules {
    bool limited = false; // while the row is active (pointer over it, or any key held)
    float min = 0.0f;     // floor of the value range's minimum (or -1)
    float max = 0.0f;     // ceil of the value range's maximum (or 1)
    float speed = 1.0f;   // per point of pointer movement
};
RangeFieldRules range_field_rules(bool active, std::optional<ValueRange> value_range);
// A range end edited in the "Range" row. A value that is not finite is refused; an edit
// made while the row is active makes the range a hand-set one.
void edit_range_end(ColormapSettings& settings, float ColormapSettings::Range::*end, float value, bool active);

// Vertical coordinate in the GUI colormap texture (one row per colormap) at which a
// colormap is sampled: the centre of its row. An index beyond the table (a damaged
// project file) falls back to the stored coordinate, kept within the texture.
float colormap_texture_row(const ColormapId& colormap, std::size_t count);

} // namespace quorlith
