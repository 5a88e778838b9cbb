#pragma once

namespace quorlith {

struct AppState;

// The status bar's contents: the loading count, running tasks, the pointer's
// coordinates and the project's EPSG code.
void show_status_bar(AppState& state);

} // namespace quorlith
