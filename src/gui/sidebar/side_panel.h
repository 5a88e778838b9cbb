#pragma once

namespace quorlith {

struct AppState;

// The side panel's contents: maps with their layers, grids and annotation layers.
void show_side_panel(AppState& state);

} // namespace quorlith
