#include "gui/map/infrastructure/sources/geotiff_projection.h"

#include <array>
#include <initializer_list>

namespace quorlith {

const GeoKeyData* GeoKeySet::find(std::uint16_t id) const {
    auto it = keys.find(id);
    return it == keys.end() ? nullptr : &it->second;
}

std::optional<std::uint16_t> GeoKeySet::short_value(std::uint16_t id) const {
    const GeoKeyData* v = find(id);
    if (v == nullptr) return std::nullopt;
    if (const auto* s = std::get_if<GeoKeyShort>(v)) return s->value;
    return std::nullopt;
}

std::optional<double> GeoKeySet::single_double(std::uint16_t id) const {
    const GeoKeyData* v = find(id);
    if (v == nullptr) return std::nullopt;
    if (const auto* d = std::get_if<std::vector<double>>(v); d != nullptr && d->size() == 1) return d->front();
    return std::nullopt;
}

std::optional<std::uint32_t> epsg_method_for_coord_transform(std::uint16_t code) {
    // Index = GeoTIFF code; 0 = no EPSG method. Code 9 is the Helmert form in the
    // GeoTIFF standard, but GDAL writes and reads it as Lambert Conic Conformal (1SP).
    static constexpr std::array<std::uint32_t, 28> kMethods = {
        0,    9807, 0,    9812, 9813, 0, 0,    9804, 9802, 9801, 9820, 9822, 9832, 0,
        0,    9810, 9809, 0,    9806, 0, 0,    9840, 9818, 0,    0,    0,    9811, 9808};
    if (code == 0 || code >= kMethods.size() || kMethods[code] == 0) return std::nullopt;
    return kMethods[code];
}

std::optional<double> geo_key_projection_parameter(const GeoKeySet& keys, std::uint32_t epsg_parameter_code) {
    using namespace geokey;
    struct Entry {
        std::uint32_t code;
        std::array<std::uint16_t, 4> keys; // tried in order; 0 ends the list
        bool angle;
    };
    // The keys after the first are fallbacks as GDAL reads GeoTIFF: it writes Albers
    // origins as natural origin and false easting, and the longitude of polar
    // stereographic grids as the straight vertical pole longitude.
    static constexpr Entry kTable[] = {
        {8801, {ProjNatOriginLatGeoKey, ProjCenterLatGeoKey, ProjFalseOriginLatGeoKey, 0}, true},
        {8802, {ProjNatOriginLongGeoKey, ProjCenterLongGeoKey, ProjFalseOriginLongGeoKey, ProjStraightVertPoleLongGeoKey}, true},
        {8805, {ProjScaleAtNatOriginGeoKey, ProjScaleAtCenterGeoKey, 0, 0}, false},
        {8806, {ProjFalseEastingGeoKey, ProjCenterEastingGeoKey, ProjFalseOriginEastingGeoKey, 0}, false},
        {8807, {ProjFalseNorthingGeoKey, ProjCenterNorthingGeoKey, ProjFalseOriginNorthingGeoKey, 0}, false},
        {8811, {ProjCenterLatGeoKey, 0, 0, 0}, true},
        {8812, {ProjCenterLongGeoKey, 0, 0, 0}, true},
        {8813, {ProjAzimuthAngleGeoKey, 0, 0, 0}, true},
        {8815, {ProjScaleAtCenterGeoKey, 0, 0, 0}, false},
        {8816, {ProjCenterEastingGeoKey, 0, 0, 0}, false},
        {8817, {ProjCenterNorthingGeoKey, 0, 0, 0}, false},
        {8821, {ProjFalseOriginLatGeoKey, ProjNatOriginLatGeoKey, ProjCenterLatGeoKey, 0}, true},
        {8822, {ProjFalseOriginLongGeoKey, ProjNatOriginLongGeoKey, ProjCenterLongGeoKey, 0}, true},
        {8823, {ProjStdParallel1GeoKey, 0, 0, 0}, true},
        {8824, {ProjStdParallel2GeoKey, 0, 0, 0}, true},
        {8826, {ProjFalseOriginEastingGeoKey, ProjFalseEastingGeoKey, ProjCenterEastingGeoKey, 0}, false},
        {8827, {ProjFalseOriginNorthingGeoKey, ProjFalseNorthingGeoKey, ProjCenterNorthingGeoKey, 0}, false},
    };
    for (const auto& entry : kTable) {
        if (entry.code != epsg_parameter_code) continue;
        for (auto key : entry.keys) {
            if (key == 0) break;
            if (auto v = keys.single_double(key)) return entry.angle ? *v * kDegreesToRadians : *v;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

std::optional<Ellipsoid> grid_ellipsoid(const GeoKeySet& keys) {
    using namespace geokey;
    if (auto code = keys.short_value(GeogEllipsoidGeoKey))
        if (auto known = epsg_ellipsoid(*code)) return known;
    const auto a = keys.single_double(GeogSemiMajorAxisGeoKey);
    if (!a) return std::nullopt;
    if (auto rf = keys.single_double(GeogInvFlatteningGeoKey)) {
        // An inverse flattening of 0 is how spheres are written.
        if (*rf == 0.0) return Ellipsoid::from_semi_minor_axis(*a, *a);
        return Ellipsoid::from_inverse_flattening(*a, *rf);
    }
    if (auto b = keys.single_double(GeogSemiMinorAxisGeoKey)) return Ellipsoid::from_semi_minor_axis(*a, *b);
    return std::nullopt;
}

// Metres per projected unit: ProjLinearUnitsGeoKey, or the unit size for a
// user-defined unit. Lengths of the keys are in this unit.
double linear_unit(const GeoKeySet& keys) {
    const auto code = keys.short_value(geokey::ProjLinearUnitsGeoKey);
    if (!code) return 1.0;
    if (*code == 32767) return keys.single_double(geokey::ProjLinearUnitSizeGeoKey).value_or(1.0);
    return epsg_linear_unit(*code).value_or(1.0);
}

bool is_length(std::uint32_t epsg_parameter_code) {
    switch (epsg_parameter_code) {
    case 8806: case 8807: case 8816: case 8817: case 8826: case 8827:
        return true;
    default:
        return false;
    }
}

} // namespace

GridProjection find_grid_projection(const GeoKeySet* keys) {
    using namespace geokey;
    GridProjection result;
    if (keys == nullptr) return result;
    if (auto gcs = keys->short_value(GeographicTypeGeoKey); gcs && *gcs < 32767) result.geographic_code = *gcs;
    if (auto pcs = keys->short_value(ProjectedCSTypeGeoKey); pcs && *pcs < 32767) {
        result.epsg_code = *pcs;
        if (auto p = epsg_projection(*pcs)) {
            result.projection = std::move(p);
            return result;
        }
    }
    std::optional<std::uint32_t> method;
    if (auto ct = keys->short_value(ProjCoordTransGeoKey)) method = epsg_method_for_coord_transform(*ct);
    const auto ellipsoid = grid_ellipsoid(*keys);
    if (!ellipsoid) return result;
    // As GDAL does, lengths in the keys and the grid's coordinates are in ProjLinearUnits.
    const double unit = linear_unit(*keys);
    if (method) {
        result.projection = projection_from_method(
            *method, *ellipsoid,
            [keys, unit](std::uint32_t code) {
                auto v = geo_key_projection_parameter(*keys, code);
                if (v && is_length(code)) *v *= unit;
                return v;
            },
            unit);
    } else if (auto conversion = keys->short_value(ProjectionGeoKey); conversion && *conversion < 32767) {
        // GDAL names standard conversions (UTM zones) this way instead of by parameters.
        result.projection = projection_from_conversion(*conversion, *ellipsoid, unit);
    }
    return result;
}

} // namespace quorlith
