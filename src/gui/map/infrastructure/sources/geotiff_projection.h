#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/map_projection.h"

namespace quorlith {

// GeoKey ids (GeoTIFF 1.0) that georeferencing reads.
namespace geokey {
inline constexpr std::uint16_t GTRasterTypeGeoKey = 1025;
inline constexpr std::uint16_t GeographicTypeGeoKey = 2048;
inline constexpr std::uint16_t GeogEllipsoidGeoKey = 2056;
inline constexpr std::uint16_t GeogSemiMajorAxisGeoKey = 2057;
inline constexpr std::uint16_t GeogSemiMinorAxisGeoKey = 2058;
inline constexpr std::uint16_t GeogInvFlatteningGeoKey = 2059;
inline constexpr std::uint16_t ProjectedCSTypeGeoKey = 3072;
inline constexpr std::uint16_t ProjectionGeoKey = 3074;
inline constexpr std::uint16_t ProjCoordTransGeoKey = 3075;
inline constexpr std::uint16_t ProjLinearUnitsGeoKey = 3076;
inline constexpr std::uint16_t ProjLinearUnitSizeGeoKey = 3077;
inline constexpr std::uint16_t ProjStdParallel1GeoKey = 3078;
inline constexpr std::uint16_t ProjStdParallel2GeoKey = 3079;
inline constexpr std::uint16_t ProjNatOriginLongGeoKey = 3080;
inline constexpr std::uint16_t ProjNatOriginLatGeoKey = 3081;
inline constexpr std::uint16_t ProjFalseEastingGeoKey = 3082;
inline constexpr std::uint16_t ProjFalseNorthingGeoKey = 3083;
inline constexpr std::uint16_t ProjFalseOriginLongGeoKey = 3084;
inline constexpr std::uint16_t ProjFalseOriginLatGeoKey = 3085;
inline constexpr std::uint16_t ProjFalseOriginEastingGeoKey = 3086;
inline constexpr std::uint16_t ProjFalseOriginNorthingGeoKey = 3087;
inline constexpr std::uint16_t ProjCenterLongGeoKey = 3088;
inline constexpr std::uint16_t ProjCenterLatGeoKey = 3089;
inline constexpr std::uint16_t ProjCenterEastingGeoKey = 3090;
inline constexpr std::uint16_t ProjCenterNorthingGeoKey = 3091;
inline constexpr std::uint16_t ProjScaleAtNatOriginGeoKey = 3092;
inline constexpr std::uint16_t ProjScaleAtCenterGeoKey = 3093;
inline constexpr std::uint16_t ProjAzimuthAngleGeoKey = 3094;
inline constexpr std::uint16_t ProjStraightVertPoleLongGeoKey = 3095;
} // namespace geokey

// Value of GTRasterTypeGeoKey for grids whose pixel values are point samples.
inline constexpr std::uint16_t kRasterPixelIsPoint = 2;

// One key's value in the four forms of a key directory: an inline short, doubles,
// text, or shorts of the directory itself.
struct GeoKeyShort {
    std::uint16_t value = 0;
    friend bool operator==(const GeoKeyShort&, const GeoKeyShort&) = default;
};
using GeoKeyData = std::variant<GeoKeyShort, std::vector<double>, std::string, std::vector<std::uint16_t>>;

// The GeoKeys of one image directory as plain data (key id -> value).
struct GeoKeySet {
    std::map<std::uint16_t, GeoKeyData> keys;

    const GeoKeyData* find(std::uint16_t id) const;
    // The inline short form only.
    std::optional<std::uint16_t> short_value(std::uint16_t id) const;
    // Doubles with exactly one value only.
    std::optional<double> single_double(std::uint16_t id) const;
};

// EPSG operation method of a GeoTIFF coordinate transformation code (1..27).
std::optional<std::uint32_t> epsg_method_for_coord_transform(std::uint16_t code);

// The getter handed to projection_from_method for one image: EPSG parameter code
// in, the GeoKey value out (angles in radians).
std::optional<double> geo_key_projection_parameter(const GeoKeySet& keys, std::uint32_t epsg_parameter_code);

struct GridProjection {
    MapProjectionHandle projection; // empty: "Insufficient Projection information."
    std::optional<std::uint32_t> epsg_code;
    // GeographicTypeGeoKey below 32767: the EPSG geographic system the grid names as its base.
    std::optional<std::uint32_t> geographic_code;
};

// The projection of one image from its GeoKeys (nullptr: no GeoKey directory).
GridProjection find_grid_projection(const GeoKeySet* keys);

} // namespace quorlith
