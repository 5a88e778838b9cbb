#pragma once
// GDAL as the reference implementation for the geotiff tests.
#include <string>
#include <vector>

#include <ogr_srs_api.h>

namespace quorlith::testing {

// Converts longitude/latitude in degrees on the CRS's own geographic base into
// projected coordinates, the way GDAL does it (traditional GIS axis order).
// definition: "EPSG:n" or a PROJ string. Inverse when inverse is true.
inline bool gdal_project(const std::string& definition, std::vector<double>& a, std::vector<double>& b,
                         bool inverse = false) {
    OGRSpatialReferenceH projected = OSRNewSpatialReference(nullptr);
    if (OSRSetFromUserInput(projected, definition.c_str()) != OGRERR_NONE) {
        OSRDestroySpatialReference(projected);
        return false;
    }
    OSRSetAxisMappingStrategy(projected, OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReferenceH geographic = OSRCloneGeogCS(projected);
    OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH ct = inverse ? OCTNewCoordinateTransformation(projected, geographic)
                                              : OCTNewCoordinateTransformation(geographic, projected);
    bool ok = ct != nullptr && OCTTransform(ct, static_cast<int>(a.size()), a.data(), b.data(), nullptr) != 0;
    if (ct) OCTDestroyCoordinateTransformation(ct);
    OSRDestroySpatialReference(geographic);
    OSRDestroySpatialReference(projected);
    return ok;
}

} // namespace quorlith::testing
