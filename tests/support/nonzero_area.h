#pragma once
// The area of the places a ring winds around (non-zero rule), by GDAL and GEOS: the ring's
// line is noded at its crossings, cut into faces, and each face counts when the ring winds
// around a point inside it.

#include <ogr_api.h>

#include <vector>

#include "support/ring_shapes.h"

namespace quorlith::testing {

inline double nonzero_area(const std::vector<MapPoint>& ring) {
    OGRGeometryH line = OGR_G_CreateGeometry(wkbLineString);
    for (const MapPoint& p : ring) OGR_G_AddPoint_2D(line, p.x, p.y);
    OGR_G_AddPoint_2D(line, ring.front().x, ring.front().y);
    OGRGeometryH start = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_AddPoint_2D(start, ring.front().x, ring.front().y);
    OGRGeometryH noded = OGR_G_Union(line, start); // nodes the line where it crosses itself
    // A ring that does not cross itself stays one line, which polygonizing does not take.
    if (noded && wkbFlatten(OGR_G_GetGeometryType(noded)) == wkbLineString) noded = OGR_G_ForceToMultiLineString(noded);
    OGRGeometryH faces = noded ? OGR_G_Polygonize(noded) : nullptr;
    double area = -1.0;
    if (faces) {
        area = 0.0;
        for (int k = 0; k < OGR_G_GetGeometryCount(faces); ++k) {
            OGRGeometryH face = OGR_G_GetGeometryRef(faces, k);
            OGRGeometryH inside = OGR_G_PointOnSurface(face);
            if (winding_number(ring, {OGR_G_GetX(inside, 0), OGR_G_GetY(inside, 0)}) != 0) area += OGR_G_Area(face);
            OGR_G_DestroyGeometry(inside);
        }
        OGR_G_DestroyGeometry(faces);
    }
    if (noded) OGR_G_DestroyGeometry(noded);
    OGR_G_DestroyGeometry(start);
    OGR_G_DestroyGeometry(line);
    return area;
}

} // namespace quorlith::testing
