#pragma once
// The histogram under a layer's colormap preview, without the GUI toolkit: its value
// axis, bar heights, labels and the pointer rules that set the range from it.

#include <cstdint>
#include <optional>
#include <string>

#include "types/map_types/render_layer.h"
#include "types/map_types/source_traits.h"

namespace quorlith {

// The values along the histogram's width. lo < hi always, so positions can be computed
// even for a constant output or one without a finite value.
struct HistogramAxis {
    float lo = 0.0f;
    float hi = 1.0f;

    // From the statistics' minimum and maximum, widened by the source's declared range.
    static HistogramAxis from(float stats_min, float stats_max, std::optional<ValueRange> source);
    // x of value v on an axis from `left`, `width` wide.
    float x(float v, float left, float width) const;
    // The value at x, kept on the axis.
    float value_at(float x, float left, float width) const;
};

// Height of the bar of one bin in a plot `plot_height` tall, on a log2 scale of the
// largest bin; 0 draws no bar. A height that computes to no number (every non-empty bin
// holding one sample) is the full height.
float histogram_bar_height(std::uint64_t count, std::uint64_t largest_count, float plot_height);

// A value as the axis labels show it: three decimals.
std::string histogram_label(float value);

// Where the colormap preview lies on the axis: left and right x, and the colormap
// position at each (position 0 lies at the range's start, so a reversed range runs 1 to 0).
struct PreviewSpan {
    float left = 0.0f;
    float right = 0.0f;
    float u_left = 0.0f;
    float u_right = 1.0f;
};
PreviewSpan preview_span(const HistogramAxis& axis, ColormapSettings::Range range, float left, float width);

// --- Pointer ---

enum class PointerButton : std::uint8_t { Primary = 0, Secondary = 1 };

// What the toolkit reported for the histogram area in one frame, per button.
struct HistogramPointerInput {
    bool pressed[2] = {false, false};      // a press began on the area in this frame
    bool double_press[2] = {false, false}; // that press completes a double click
    bool down[2] = {false, false};         // the button is held
    bool moved[2] = {false, false};        // moved beyond the drag threshold since its press
    float value = 0.0f;                    // the value under the pointer, on the axis
};

// Kept between frames: the button whose press on the area started the drag, whether
// that press completed a double click which still waits for its release, and whether the
// pointer has moved beyond the drag threshold since the press.
struct HistogramPointerState {
    std::optional<PointerButton> dragging;
    bool double_click_pending = false;
    bool moved = false;
};

enum class HistogramAction : std::uint8_t {
    None,
    StartPrimary,      // start := v (end := v + 1 % of the axis first when v lies above it)
    StartSecondary,    // end := v (start := v + 1 % of the axis first when v lies above it)
    ContinuePrimary,   // end := v
    ContinueSecondary, // start := v
    WholeAxis,         // primary double click: (lo, hi)
    WholeAxisReversed, // secondary double click: (hi, lo)
};

struct HistogramStep {
    HistogramAction action = HistogramAction::None;
    bool custom = false; // the area was dragged or double-clicked with the primary button
};

// One frame. A press sets one end (and the other 1 % of the axis beyond it when needed);
// the held button drags the other end only once the pointer has moved, so a click held for
// a few frames keeps a range. The toolkit reports a double click on the press that also
// starts a drag; the double click is kept until its release and applies there when the
// pointer did not drag, so a double click and a drag both do what they should.
HistogramStep histogram_pointer_step(HistogramPointerState& state, const HistogramPointerInput& input);
// Applies a step to the settings; never asks for a re-range.
void apply_histogram_step(const HistogramStep& step, float value, const HistogramAxis& axis,
                          ColormapSettings& settings);

} // namespace quorlith
