/*
 * Computes the histogram's value axis, bar heights and labels, and turns the pointer input of each
 * frame into edits of the layer's range. HistogramAxis::from builds the axis from the statistics,
 * widened by the declared source range, and x and value_at map between values and screen positions
 * on it. histogram_pointer_step keeps the drag across frames in HistogramPointerState and returns
 * one action per frame. apply_histogram_step then writes that action into the ColormapSettings,
 * taking the whole-axis bounds and the 1 % offset from the axis.
 */
#include "gui/map/histogram_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "types/map_types/colormap_range.h"

namespace quorlith {

HistogramAxis HistogramAxis::from(float stats_min, float stats_max, std::optional<ValueRange> source) {
    float lo = stats_min;
    float hi = stats_max;
    if (source) {
        // fmin/fmax: a NaN on one side gives way to the other. A declared bound of inf
        // is no bound: it would squeeze the data into one end of the axis.
        if (!std::isinf(source->min)) lo = std::fmin(lo, source->min);
        if (!std::isinf(source->max)) hi = std::fmax(hi, source->max);
    }
    const ColormapSettings::Range usable = drawable_range({lo, hi});
    // min and max put the ends in order, whichever way round drawable_range returns them.
    return HistogramAxis{std::min(usable.start, usable.end), std::max(usable.start, usable.end)};
}

// A linear map that is not clamped: with lo 0, hi 10, left 100 and width 200, v 2.5 gives 150, and
// values off the axis land outside the plot.
float HistogramAxis::x(float v, float left, float width) const { return left + (v - lo) / (hi - lo) * width; }

float HistogramAxis::value_at(float x, float left, float width) const {
    // A zero, negative or NaN width would make the division below meaningless, so lo is returned
    // instead.
    if (!(width > 0.0f)) return lo;
    const float v = lo + (x - left) / width * (hi - lo);
    // A NaN x gives a NaN value, which std::clamp cannot order, so it falls back to lo.
    if (std::isnan(v)) return lo;
    return std::clamp(v, lo, hi);
}

float histogram_bar_height(std::uint64_t count, std::uint64_t largest_count, float plot_height) {
    if (count == 0) return 0.0f;
    // With largest 1024 and count 32, a 100-tall plot gives 5 × 100 / 10 = 50. When largest is 1,
    // both logs are 0 and 0/0 is NaN.
    const float h = std::log2(static_cast<float>(count)) * plot_height / std::log2(static_cast<float>(largest_count));
    if (std::isnan(h)) return plot_height;
    return std::clamp(h, 0.0f, plot_height);
}

std::string histogram_label(float value) { return fmt::format("{:.3f}", value); }

PreviewSpan preview_span(const HistogramAxis& axis, ColormapSettings::Range range, float left, float width) {
    const float x_start = axis.x(range.start, left, width);
    const float x_end = axis.x(range.end, left, width);
    if (x_start <= x_end) return PreviewSpan{x_start, x_end, 0.0f, 1.0f};
    return PreviewSpan{x_end, x_start, 1.0f, 0.0f};
}

HistogramStep histogram_pointer_step(HistogramPointerState& state, const HistogramPointerInput& input) {
    HistogramStep step;
    if (!state.dragging) {
        // Primary is tried first, so when both buttons are pressed in one frame, primary starts
        // the drag.
        for (const PointerButton button : {PointerButton::Primary, PointerButton::Secondary}) {
            const auto b = static_cast<std::size_t>(button);
            if (!input.pressed[b]) continue;
            // A press counts as the start of a drag in its own frame, even without movement.
            state.dragging = button;
            state.double_click_pending = input.double_press[b];
            step.action = button == PointerButton::Primary ? HistogramAction::StartPrimary
                                                           : HistogramAction::StartSecondary;
            step.custom = true;
            return step;
        }
        return step;
    }
    const PointerButton button = *state.dragging;
    const auto b = static_cast<std::size_t>(button);
    if (input.moved[b]) {
        state.double_click_pending = false;
        state.moved = true;
    }
    if (input.down[b]) {
        // Held in place the press's range stays: only a pointer that has moved drags the end.
        if (state.moved)
            step.action = button == PointerButton::Primary ? HistogramAction::ContinuePrimary
                                                           : HistogramAction::ContinueSecondary;
        step.custom = true;
        return step;
    }
    // Released: a double click counts once its button is up, and only when it did not drag.
    if (state.double_click_pending) {
        step.action =
            button == PointerButton::Primary ? HistogramAction::WholeAxis : HistogramAction::WholeAxisReversed;
        step.custom = button == PointerButton::Primary;
    }
    // Any release ends the drag and clears the pending double click and the moved flag for the
    // next press.
    state = HistogramPointerState{};
    return step;
}

void apply_histogram_step(const HistogramStep& step, float value, const HistogramAxis& axis,
                          ColormapSettings& settings) {
    if (step.custom) settings.range_mode = range_mode::Custom{};
    // s is 1 % of the axis, so an axis from 0 to 50 gives 0.5.
    const float s = 0.01f * (axis.hi - axis.lo);
    ColormapSettings::Range& range = settings.range;
    switch (step.action) {
    case HistogramAction::None: break;
    case HistogramAction::StartPrimary:
        // Keeps the new start below the end: pressing at 8 with end 5 and s 0.5 sets end to 8.5,
        // then start to 8.
        if (value > range.end) range.end = value + s;
        range.start = value;
        break;
    case HistogramAction::StartSecondary:
        if (value > range.start) range.start = value + s;
        range.end = value;
        break;
    case HistogramAction::ContinuePrimary: range.end = value; break;
    case HistogramAction::ContinueSecondary: range.start = value; break;
    case HistogramAction::WholeAxis: range = {axis.lo, axis.hi}; break;
    case HistogramAction::WholeAxisReversed: range = {axis.hi, axis.lo}; break;
    }
}

} // namespace quorlith
