#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "types/map_types/annotation_types.h"

namespace quorlith {

struct AppState;
struct HsvaColor;

// RGBA bytes of a hue, saturation, value and alpha colour in linear light: the colour
// channels multiplied by alpha, then sRGB-encoded.
std::array<std::uint8_t, 4> hsva_to_rgba8(const HsvaColor& color);
// The colour for the next annotation layer; advances the hue by kAnnotationHueStep (mod 1).
std::array<std::uint8_t, 4> take_next_annotation_color(AppState& state);

namespace file_handlers {

// Opens a GeoTIFF grid and shows it on a new map of its own; the first grid sets the
// project's EPSG code and the start map goes away. Problems go to a message box.
void load_grid_file(AppState& state, std::filesystem::path path);
// Checks a shapefile and opens the import window for it.
void import_shapefile(AppState& state, std::filesystem::path path);

} // namespace file_handlers
} // namespace quorlith
