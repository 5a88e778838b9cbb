#pragma once

namespace quorlith {

// The two logos of the top bar at their fixed places from the current window's right
// edge: the raster logo and the word mark drawn as shapes.
void draw_top_bar_logos();

} // namespace quorlith
