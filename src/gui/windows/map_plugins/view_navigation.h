#pragma once
#include "appstate/display_state.h"
#include "types/gui_types/map_plugin.h"

namespace quorlith {

struct AppState;

// What a zoom request names, looked up in the application state.
class AppStateZoomTargets final : public ZoomTargetLookup {
public:
    explicit AppStateZoomTargets(const AppState& state) : state_(state) {}
    std::vector<SourceId> layer_sources_of_all_maps() const override;
    std::optional<std::vector<SourceId>> layer_sources_of_map(std::uint64_t map_id) const override;
    std::optional<Extent> grid_extent(std::uint64_t grid_id) const override;
    std::optional<Extent> annotation_layer_extent(std::uint64_t layer_id) const override;

private:
    const AppState& state_;
};

// The first plugin of every map window; keeps no state of its own.
class ViewNavigation final : public MapPlugin {
public:
    // Reads this frame's pointer, wheel and keys from the GUI toolkit.
    void show(const MapArea& area, AppState& state) override;
    // The five steps of one frame with the input already gathered: map look-up, double
    // click, colormap re-ranging (noted here, done by rerange_noted_maps), one zoom-to
    // step, pointer and key navigation.
    static void navigate_frame(const MapArea& area, const NavigationInput& input, AppState& state);
    // The re-ranging of every map noted in this frame, in the order noted, each once.
    // Called by the frame after the map windows, with the window list unlocked. True when a
    // layer's range changed: the windows drew the old one, and the next frame must show it.
    static bool rerange_noted_maps(AppState& state);
};

} // namespace quorlith
