#pragma once
#include <string_view>

#include "controllers/project_records/record_reading.h"
#include "controllers/project_records/toml_value.h"
#include "types/map_types/render_layer.h"

namespace quorlith::project_file {

// A layer's ColormapSettings is its own record: the nine fields go to the file unchanged.
// ColormapId keeps its preview coordinate under the key "texture_row".
TomlValue colormap_settings_to_toml(const ColormapSettings& settings);
ColormapSettings colormap_settings_from_toml(const TomlValue& v, const ReadLimits& limits = {});

ColormapId colormap_id_from_toml(const TomlValue& v, const ReadLimits& limits = {});
ColormapSettings::Range colormap_range_from_toml(const TomlValue& v);
OutlierMode outlier_mode_from_toml(const TomlValue& v);
RangeMode range_mode_from_toml(const TomlValue& v);

std::string_view outlier_mode_name(OutlierMode mode); // "Clamp", "Drop", "Mark", "Fade"
void write_outlier_mode_field(TomlValue& table, std::string_view key, OutlierMode mode);
// "Total" and "Custom" as strings; the two modes with a payload as a one-entry table.
void write_range_mode_field(TomlValue& table, const RangeMode& mode);
TomlValue write_variant_with_f32(std::string_view variant, float payload);

} // namespace quorlith::project_file
