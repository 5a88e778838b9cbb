#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gui/map/infrastructure/graph.h"
#include "gui/map/infrastructure/statistics.h"
#include "types/gui_types/map_area_rect.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/render_layer.h"
#include "types/map_types/tile_data.h"
#include "util/guarded.h"

namespace quorlith {

// One channel of the view: p(t) = c4 t^4 + c3 t^3 + c2 t^2 + c1 t + c0 with
// t = clamp(T - t0, 0, 1); the target is p(1).
struct AnimatedValue {
    double t0 = 0.0;
    double c4 = 0.0, c3 = 0.0, c2 = 0.0, c1 = 0.0, c0 = 0.0;

    double value_at(double time) const;
    double target() const { return c4 + c3 + c2 + c1 + c0; }
    bool in_motion(double time) const { return time - t0 < 1.0; }
    // Re-fits the curve from its position and velocity at `now` to the old target
    // plus offset, reached in one second at rest; without animation it jumps.
    void shift_target(double now, double offset, bool animated);
    void animate_to(double now, double target, bool animated);
};

// The one view of every map: centre and zoom exponent (map units per point = 2^zoom).
struct AnimatedView {
    AnimatedValue x, y, zoom;
    double current[3] = {0.0, 0.0, 0.0}; // x, y, zoom at `time`
    double time = 0.0;                   // GUI input time of this frame, seconds
    bool animated = false;

    // Per frame: evaluates the channels at `now`; true while any of them still moves.
    bool update(double now);
    // Whether `current` holds the targets: false after a change made since the last update.
    bool shows_targets() const {
        // A NaN that got in shows as well as it ever will; it must not keep frames coming.
        const auto same = [](double a, double b) { return a == b || (a != a && b != b); };
        return same(current[0], x.target()) && same(current[1], y.target()) && same(current[2], zoom.target());
    }
    double center_x() const { return current[0]; }
    double center_y() const { return current[1]; }
    double zoom_exponent() const { return current[2]; }
    void animate_to(double target_x, double target_y, double target_zoom);
    void shift(double dx, double dy);
    void shift_zoom(double dz);
};

// --- Navigation input, in GUI points; screen y grows downwards. ---

struct HeldPanKeys {
    bool left = false;  // ArrowLeft or A
    bool right = false; // ArrowRight or D
    bool up = false;    // ArrowUp or W
    bool down = false;  // ArrowDown or S
};

struct NavigationInput {
    MapAreaRect area;
    bool hovered = false;
    std::optional<MapPoint> pointer; // screen position, points
    float scroll_y = 0.0f;           // positive when scrolling up
    bool minus_released = false;
    bool plus_released = false; // Plus or Equals
    bool dragged = false;
    bool primary_down = false;
    bool middle_down = false;
    MapPoint drag_delta; // pointer movement since the last frame
    HeldPanKeys keys;
    bool annotations_active = false;
};

// Wheel plus one step of the Minus (looked at first) or Plus key.
double zoom_input(float scroll_y, bool minus_released, bool plus_released);
// Pointer offset from the area's centre with y pointing up.
MapPoint pointer_offset(const MapAreaRect& area, MapPoint pointer);
// Zooms a quarter step in (q > 0) or out (q < 0) and returns the pan that keeps the
// map point under the pointer in place once the zoom has arrived.
MapPoint zoom_about_pointer(AnimatedView& view, MapPoint offset, double q);
MapPoint drag_pan(MapPoint delta, double zoom);
// Ten points in the direction of the first held key.
MapPoint key_pan(const HeldPanKeys& keys, double zoom);

// Pointer zoom, drag and key panning of one frame. Returns the map position under
// the pointer when the area is hovered and the pointer is known.
std::optional<MapPoint> navigate(AnimatedView& view, const NavigationInput& input);

// --- Zoom to ---

enum class ZoomKind : std::uint64_t { None = 0, AllMaps = 1, Map = 2, Grid = 3, Source = 4, AnnotationLayer = 5 };

struct ZoomRequest {
    ZoomKind kind = ZoomKind::None;
    std::uint64_t id = 0;
    friend bool operator==(const ZoomRequest&, const ZoomRequest&) = default;
};

// What a zoom request names, looked up in the application state.
class ZoomTargetLookup {
public:
    virtual ~ZoomTargetLookup() = default;
    // Output sources of every layer of every map, maps in key order, layers in list order.
    virtual std::vector<SourceId> layer_sources_of_all_maps() const = 0;
    // None when the map is gone.
    virtual std::optional<std::vector<SourceId>> layer_sources_of_map(std::uint64_t map_id) const = 0;
    // None when the grid is gone or has no extent.
    virtual std::optional<Extent> grid_extent(std::uint64_t grid_id) const = 0;
    virtual std::optional<Extent> annotation_layer_extent(std::uint64_t layer_id) const = 0;
};

std::optional<Extent> annotation_layer_extent(const std::map<std::uint64_t, AnnotationLayer>& layers,
                                              std::uint64_t layer_id);
// Union of the extents that exist; a NaN bound gives way to the other side's.
std::optional<Extent> union_of_extents(std::span<const std::optional<Extent>> extents);
// The recursive extent of a source; none (not fatal) when it has left the graph.
std::optional<Extent> source_extent_if_present(Guarded<Graph>& graph, SourceId id);
std::optional<Extent> zoom_request_extent(const ZoomRequest& request, const ZoomTargetLookup& targets,
                                          Guarded<Graph>& graph);

enum class ZoomProgress : std::uint8_t { Moving, Finished };
// One frame towards the finest zoom at which the extent fits the area: re-centre, then a
// quarter step of the zoom exponent, within -30 .. 30, then onto that zoom itself. Finished in
// the frame that finds the view already there for the area it is given.
ZoomProgress zoom_to_step(AnimatedView& view, const Extent& target, float area_width, float area_height);

// Works on a pending request when the view has not changed yet in this frame and
// the area has a size. A target that is gone or has no usable extent ends the
// request and leaves the view.
void work_on_zoom_request(ZoomRequest& request, bool& view_changed, AnimatedView& view,
                          const ZoomTargetLookup& targets, Guarded<Graph>& graph, float area_width,
                          float area_height);

// --- Colormap range from statistics ---

struct ColormapRange {
    float start = 0.0f;
    float end = 0.0f;
    friend bool operator==(const ColormapRange&, const ColormapRange&) = default;
};

// The new range for an automatic mode; none for Custom, which is left alone.
std::optional<ColormapRange> rerange(const RangeMode& mode, ValueRange value_range, const TileStatistics& stats);
// Automatic modes keep following the data while CPU tiles are still loading.
bool needs_rerange_after(const RangeMode& mode, bool cpu_requests_pending);

struct RerangeOutcome {
    std::optional<ColormapRange> range; // none: leave the range as it is
    bool needs_rerange = true;
};
// One layer's re-range: statistics lock, then (inside) the graph; leaves the layer
// unchanged and still asking while range or statistics are not available yet.
RerangeOutcome rerange_layer(Guarded<MapStatistics>& statistics, Guarded<Graph>& graph, TileValueProvider& tiles,
                             const SlotId& output, const RangeMode& mode, bool cpu_requests_pending);

} // namespace quorlith
