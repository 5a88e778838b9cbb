#include "appstate/display_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "types/map_types/colormap_range.h"
#include "util/numbers.h"

namespace quorlith {
namespace {

constexpr double kZoomStep = 0.25;
constexpr double kZoomLimit = 30.0;
constexpr double kKeyPanPoints = 10.0;

bool finite(const Extent& e) {
    return std::isfinite(e.min_x) && std::isfinite(e.min_y) && std::isfinite(e.max_x) && std::isfinite(e.max_y);
}

double nan_min(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
double nan_max(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }

// The finest zoom at which the extent, centred, fits an area of this size: one point spans
// 2^zoom map units. An extent without size fits at every zoom.
double fitting_zoom(const Extent& e, float width, float height) {
    const double need = std::max((e.max_x - e.min_x) / width, (e.max_y - e.min_y) / height);
    return need > 0.0 ? std::log2(need) : -std::numeric_limits<double>::infinity();
}

} // namespace

double AnimatedValue::value_at(double time) const {
    const double t = std::clamp(time - t0, 0.0, 1.0);
    return (((c4 * t + c3) * t + c2) * t + c1) * t + c0;
}

void AnimatedValue::animate_to(double now, double new_target, bool animated) {
    if (!animated) {
        *this = AnimatedValue{0.0, 0.0, 0.0, 0.0, 0.0, new_target};
        return;
    }
    const double raw = now - t0;
    const double v = (raw >= 0.0 && raw <= 1.0) ? ((4.0 * c4 * raw + 3.0 * c3) * raw + 2.0 * c2) * raw + c1 : 0.0;
    const double p = value_at(now);
    const double d = new_target - p;
    *this = AnimatedValue{now, 3.0 * d - v, -8.0 * d + 3.0 * v, 6.0 * d - 3.0 * v, v, p};
}

void AnimatedValue::shift_target(double now, double offset, bool animated) {
    animate_to(now, target() + offset, animated);
}

bool AnimatedView::update(double now) {
    time = now;
    current[0] = x.value_at(now);
    current[1] = y.value_at(now);
    current[2] = zoom.value_at(now);
    return x.in_motion(now) || y.in_motion(now) || zoom.in_motion(now);
}

void AnimatedView::animate_to(double target_x, double target_y, double target_zoom) {
    x.animate_to(time, target_x, animated);
    y.animate_to(time, target_y, animated);
    zoom.animate_to(time, target_zoom, animated);
}

void AnimatedView::shift(double dx, double dy) {
    x.shift_target(time, dx, animated);
    y.shift_target(time, dy, animated);
}

void AnimatedView::shift_zoom(double dz) { zoom.shift_target(time, dz, animated); }

double zoom_input(float scroll_y, bool minus_released, bool plus_released) {
    double q = scroll_y;
    if (minus_released) {
        q -= 1.0;
    } else if (plus_released) {
        q += 1.0;
    }
    return q;
}

MapPoint pointer_offset(const MapAreaRect& area, MapPoint pointer) {
    const double w = area.width, h = area.height;
    return {pointer.x - area.left - w / 2.0, (h - (pointer.y - area.top)) - h / 2.0};
}

MapPoint zoom_about_pointer(AnimatedView& view, MapPoint offset, double q) {
    if (q == 0.0 || std::isnan(q)) return {};
    const double before = view.zoom.target();
    view.shift_zoom(q > 0.0 ? -kZoomStep : kZoomStep);
    const double after = view.zoom.target();
    return {offset.x * std::exp2(before) - offset.x * std::exp2(after),
            offset.y * std::exp2(before) - offset.y * std::exp2(after)};
}

MapPoint drag_pan(MapPoint delta, double zoom) {
    const double scale = std::exp2(zoom);
    return {-delta.x * scale, delta.y * scale};
}

MapPoint key_pan(const HeldPanKeys& keys, double zoom) {
    const double step = kKeyPanPoints * std::exp2(zoom);
    if (keys.left) return {-step, 0.0};
    if (keys.right) return {step, 0.0};
    if (keys.up) return {0.0, step};
    if (keys.down) return {0.0, -step};
    return {};
}

std::optional<MapPoint> navigate(AnimatedView& view, const NavigationInput& in) {
    std::optional<MapPoint> cursor;
    MapPoint pan;
    if (in.hovered && in.pointer) {
        const MapPoint offset = pointer_offset(in.area, *in.pointer);
        const double scale = std::exp2(view.zoom_exponent());
        cursor = MapPoint{view.center_x() + offset.x * scale, view.center_y() + offset.y * scale};
        pan = zoom_about_pointer(view, offset, zoom_input(in.scroll_y, in.minus_released, in.plus_released));
    }
    MapPoint move;
    if (in.dragged && (in.middle_down || (in.primary_down && !in.annotations_active))) {
        move = drag_pan(in.drag_delta, view.zoom_exponent());
    } else if (in.hovered) {
        move = key_pan(in.keys, view.zoom_exponent());
    }
    view.shift(pan.x + move.x, pan.y + move.y);
    return cursor;
}

std::optional<Extent> annotation_layer_extent(const std::map<std::uint64_t, AnnotationLayer>& layers,
                                              std::uint64_t layer_id) {
    auto it = layers.find(layer_id);
    if (it == layers.end()) return std::nullopt;
    return it->second.data.extent();
}

std::optional<Extent> union_of_extents(std::span<const std::optional<Extent>> extents) {
    std::optional<Extent> result;
    for (const auto& e : extents) {
        if (!e) continue;
        if (!result) {
            result = e;
            continue;
        }
        result = Extent{nan_min(result->min_x, e->min_x), nan_min(result->min_y, e->min_y),
                        nan_max(result->max_x, e->max_x), nan_max(result->max_y, e->max_y)};
    }
    return result;
}

std::optional<Extent> source_extent_if_present(Guarded<Graph>& graph, SourceId id) {
    auto g = graph.lock();
    if (!g->contains(id)) return std::nullopt;
    return g->get_recursive_extent_for_source(id);
}

std::optional<Extent> zoom_request_extent(const ZoomRequest& request, const ZoomTargetLookup& targets,
                                          Guarded<Graph>& graph) {
    auto fold = [&](const std::vector<SourceId>& sources) {
        std::vector<std::optional<Extent>> extents;
        extents.reserve(sources.size());
        for (SourceId id : sources) extents.push_back(source_extent_if_present(graph, id));
        return union_of_extents(extents);
    };
    switch (request.kind) {
    case ZoomKind::None:
        return std::nullopt;
    case ZoomKind::AllMaps:
        return fold(targets.layer_sources_of_all_maps());
    case ZoomKind::Map: {
        auto sources = targets.layer_sources_of_map(request.id);
        return sources ? fold(*sources) : std::nullopt;
    }
    case ZoomKind::Grid:
        return targets.grid_extent(request.id);
    case ZoomKind::Source:
        return source_extent_if_present(graph, SourceId{request.id});
    case ZoomKind::AnnotationLayer:
        return targets.annotation_layer_extent(request.id);
    }
    return std::nullopt;
}

ZoomProgress zoom_to_step(AnimatedView& view, const Extent& e, float width, float height) {
    const double cx = (e.min_x + e.max_x) / 2.0, cy = (e.min_y + e.max_y) / 2.0;
    const double z = view.zoom_exponent();
    const bool recentred = view.center_x() != cx || view.center_y() != cy;
    if (recentred) view.animate_to(cx, cy, z);
    // Whether the extent fits at a zoom is read off the one fitting zoom. Testing the area's box
    // at each zoom against the extent came out either way at the fit itself, where the two edges
    // lie within a rounding of each other: a fit asked for again from a fitted view stepped out
    // and ended a quarter step short, and stayed there for every later fit.
    const double fit = fitting_zoom(e, width, height);
    if (z - kZoomStep >= fit && z > -kZoomLimit) {
        view.shift_zoom(-kZoomStep);
        return ZoomProgress::Moving;
    }
    if (z >= fit || z >= kZoomLimit) {
        // The quarter steps stop up to a quarter step short of the fit; land on it, and finish in
        // a frame that finds the view on the fit of that frame's own area. An area that changed
        // in between (a layout change, a panel that grew) is fitted again.
        const double target = std::clamp(fit, -kZoomLimit, kZoomLimit);
        if (!recentred && z == target) return ZoomProgress::Finished;
        if (view.zoom.target() != target || view.x.target() != cx || view.y.target() != cy)
            view.animate_to(cx, cy, target);
        return ZoomProgress::Moving;
    }
    view.shift_zoom(kZoomStep);
    return ZoomProgress::Moving;
}

void work_on_zoom_request(ZoomRequest& request, bool& view_changed, AnimatedView& view,
                          const ZoomTargetLookup& targets, Guarded<Graph>& graph, float area_width,
                          float area_height) {
    if (request.kind == ZoomKind::None || view_changed) return;
    // An area without size fits nothing and would push the zoom out to its limit;
    // leave the request to a window that has been laid out.
    if (!(area_width > 0.0f && area_height > 0.0f)) return;
    view_changed = true;
    const auto extent = zoom_request_extent(request, targets, graph);
    if (!extent || !finite(*extent)) {
        request = {};
        return;
    }
    if (zoom_to_step(view, *extent, area_width, area_height) == ZoomProgress::Finished) request = {};
}

namespace {

std::optional<ColormapRange> computed_range(const RangeMode& mode, ValueRange value_range, const TileStatistics& s) {
    if (std::holds_alternative<range_mode::Total>(mode)) {
        // A source may declare a bound it does not know (a sample-value tag of inf): the
        // data's own extremes stand in for it.
        return ColormapRange{std::isfinite(value_range.min) ? value_range.min : s.min,
                             std::isfinite(value_range.max) ? value_range.max : s.max};
    }
    if (const auto* clip = std::get_if<range_mode::PercentClip>(&mode)) {
        std::uint64_t n = 0;
        for (std::uint64_t c : s.histogram) n += c;
        // Clipping half the samples or more at each end would cross the two ends.
        const float percent = limit_clip_percent(clip->percent);
        const auto k = saturating_cast<std::uint64_t>(percent / 100.0f * static_cast<float>(n));
        std::size_t lo_bin = 0, hi_bin = kHistogramBins - 1;
        if (k != 0) {
            lo_bin = 254;
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i <= 253; ++i) {
                sum += s.histogram[i];
                if (sum >= k) {
                    lo_bin = i + 1;
                    break;
                }
            }
            hi_bin = 1;
            sum = 0;
            for (std::size_t j = 255; j >= 2; --j) {
                sum += s.histogram[j];
                if (sum >= k) {
                    hi_bin = j - 1;
                    break;
                }
            }
        }
        const float lower = s.min + s.bin_width * static_cast<float>(lo_bin);
        const float upper = s.min + s.bin_width * static_cast<float>(hi_bin);
        if (upper > lower) return ColormapRange{lower, upper};
        return ColormapRange{(lower + upper) * 0.5f, (lower + upper + 0.001f) * 0.5f};
    }
    if (const auto* deviations = std::get_if<range_mode::StandardDeviations>(&mode)) {
        // In 64 bits: the variance of elevations is a small difference of large numbers.
        const double count = static_cast<double>(s.count);
        const double mean = s.sum / count;
        const double sd = std::sqrt(s.sum_of_squares / count - mean * mean);
        const double f = deviations->factor;
        const auto lower = static_cast<float>(mean - f * sd);
        const auto upper = static_cast<float>(mean + f * sd);
        return ColormapRange{std::isnan(lower) ? s.min : std::max(s.min, lower),
                             std::isnan(upper) ? s.max : std::min(s.max, upper)};
    }
    return std::nullopt; // Custom: the user's range stays
}

} // namespace

std::optional<ColormapRange> rerange(const RangeMode& mode, ValueRange value_range, const TileStatistics& s) {
    const auto computed = computed_range(mode, value_range, s);
    if (!computed) return std::nullopt;
    // A constant output, a factor or deviation of 0, or sums that overflowed would give
    // equal or non-finite ends, which every reader of the range divides by.
    const auto usable = usable_range({computed->start, computed->end});
    if (!usable) return std::nullopt;
    return ColormapRange{usable->start, usable->end};
}

bool needs_rerange_after(const RangeMode& mode, bool cpu_requests_pending) {
    return !std::holds_alternative<range_mode::Custom>(mode) && cpu_requests_pending;
}

RerangeOutcome rerange_layer(Guarded<MapStatistics>& statistics, Guarded<Graph>& graph, TileValueProvider& tiles,
                             const SlotId& output, const RangeMode& mode, bool cpu_requests_pending) {
    if (std::holds_alternative<range_mode::Custom>(mode)) return {std::nullopt, false};
    std::optional<ValueRange> range;
    std::optional<TileStatistics> stats;
    {
        auto s = statistics.lock();
        range = s->get_value_range(output, graph);
        if (const TileStatistics* merged = s->get_stats_for_source(output, graph, tiles)) stats = *merged;
    }
    if (!range || !stats) return {std::nullopt, true};
    return {rerange(mode, *range, *stats), needs_rerange_after(mode, cpu_requests_pending)};
}

} // namespace quorlith
