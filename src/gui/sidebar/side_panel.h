#pragma once

namespace quorlith {

struct AppState;

// The side panel's body, once per frame on the GUI thread, in a vertical scroll area: the
// Maps section with "Create new map", the Grids section with "Load...", the Annotations
// section and two disabled placeholder sections.
void show_side_panel(AppState& state);

} // namespace quorlith
