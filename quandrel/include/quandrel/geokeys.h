#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quandrel/errors.h"
#include "quandrel/tags.h"

namespace quandrel {

struct Ifd;

struct GeoKeyValue {
    struct Short { std::uint16_t value; bool operator==(const Short&) const = default; };
    struct Doubles { std::vector<double> values; bool operator==(const Doubles&) const = default; };
    struct Ascii { std::string text; bool operator==(const Ascii&) const = default; };
    struct Shorts { std::vector<std::uint16_t> values; bool operator==(const Shorts&) const = default; };
    std::variant<Short, Doubles, Ascii, Shorts> value;
    bool operator==(const GeoKeyValue&) const = default;
};

using GeoKeyDirectory = std::unordered_map<GeoKey, GeoKeyValue>;

// The GeoTIFF coordinate transformation codes 1 to 27, in code order.
enum class CoordTransform : std::uint8_t {
    TransverseMercator = 1, TransvMercatorModified_Alaska, ObliqueMercator, ObliqueMercator_Laborde,
    ObliqueMercator_Rosenmund, ObliqueMercator_Spherical, Mercator, LambertConfConic_2SP,
    LambertConfConic_Helmert, LambertAzimEqualArea, AlbersEqualArea, AzimuthalEquidistant,
    EquidistantConic, Stereographic, PolarStereographic, ObliqueStereographic, Equirectangular,
    CassiniSoldner, Gnomonic, MillerCylindrical, Orthographic, Polyconic, Robinson, Sinusoidal,
    VanDerGrinten, NewZealandMapGrid, TransvMercator_SouthOriented,
};

// Takes the three GeoTIFF tags out of the map (whatever the outcome) and builds the directory;
// an absent directory is no error.
Result<std::optional<GeoKeyDirectory>> read_geo_keys(TagMap& tags);
Result<GeoKeyDirectory> parse_geo_key_directory(const std::vector<std::uint16_t>& directory,
                                                const std::string& ascii, const std::vector<double>& doubles);
// Returns the displaced value, if any.
std::optional<GeoKeyValue> geo_key_map_insert(GeoKeyDirectory& map, GeoKey key, GeoKeyValue value);
// nullptr when the directory or the key is missing.
Result<const GeoKeyValue*> find_geo_key(const std::vector<Ifd>& ifds, std::size_t ifd_index, GeoKey key);
Result<CoordTransform> coord_transform_from_geo_key(const GeoKeyValue& value);

} // namespace quandrel
