#pragma once
#include <cstdint>

namespace quorlith {

struct AppState;

struct MapMaker {
    // Once after every rendered frame: plans the tiles of every map area laid out since
    // the last pass, requests the missing ones, runs one compute step of the render
    // queue and leaves the per-layer tile lists for the paint callbacks. Takes the
    // map-area tables before the pipeline locks.
    static void compute_tiles_and_screen_positions_for_area(AppState& state);
    // A fingerprint of the tile lists the paint callbacks of the next frame draw: which tiles
    // of which layers, where, and with what styling.
    static std::uint64_t paint_fingerprint(const AppState& state);
};

} // namespace quorlith
