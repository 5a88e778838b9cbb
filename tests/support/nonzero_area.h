#pragma once
// The area of the places a ring winds around (non-zero rule), by GDAL and GEOS: the ring's
// line is noded at its crossings, cut into faces, and each face counts when the ring winds
// around a point inside it.

#include <ogr_api.h>

#include <algorithm>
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

// The same area in long double, without GEOS: the plane is cut into upright slabs at every
// vertex and every crossing, so that no two edges cross inside a slab, and the trapezoids
// between neighbouring edges where the ring winds are summed. Where GEOS nodes a ring whose
// edges cross nearly in parallel it may miss a face, and with coordinates of 1e-300 or 1e300
// its areas leave the range of doubles; these stay in range, and crossings misplaced by a
// rounding move the sum by no more than the slivers that rounding spans.
inline long double slab_nonzero_area(const std::vector<MapPoint>& ring) {
    using L = long double;
    struct Edge {
        L x0, y0, x1, y1; // x0 < x1
        int up;           // +1 where the ring runs towards larger x
    };
    std::vector<Edge> edges;
    std::vector<L> cuts;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const MapPoint a = ring[i], b = ring[(i + 1) % ring.size()];
        cuts.push_back(a.x);
        if (a.x < b.x) edges.push_back({a.x, a.y, b.x, b.y, 1});
        if (b.x < a.x) edges.push_back({b.x, b.y, a.x, a.y, -1});
    }
    for (std::size_t i = 0; i < edges.size(); ++i) {
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            const Edge &e = edges[i], &f = edges[j];
            const L px = e.x1 - e.x0, py = e.y1 - e.y0, qx = f.x1 - f.x0, qy = f.y1 - f.y0;
            const L den = px * qy - py * qx;
            if (den == 0) continue;
            const L t = ((f.x0 - e.x0) * qy - (f.y0 - e.y0) * qx) / den;
            const L u = ((f.x0 - e.x0) * py - (f.y0 - e.y0) * px) / den;
            if (t > 0 && t < 1 && u > 0 && u < 1) cuts.push_back(e.x0 + t * px);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    struct Across {
        L middle, ends; // y in the middle of the slab, and the sum of y at its two sides
        int up;
    };
    std::vector<Across> across;
    L area = 0;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const L a = cuts[k], b = cuts[k + 1], m = (a + b) / 2;
        across.clear();
        for (const Edge& e : edges) {
            if (e.x0 > m || e.x1 < m) continue;
            const auto y = [&](L x) { return e.y0 + (e.y1 - e.y0) * ((x - e.x0) / (e.x1 - e.x0)); };
            across.push_back({y(m), y(a) + y(b), e.up});
        }
        std::sort(across.begin(), across.end(), [](const Across& p, const Across& q) { return p.middle < q.middle; });
        int winding = 0;
        for (std::size_t i = 0; i + 1 < across.size(); ++i) {
            winding += across[i].up;
            if (winding != 0) area += (b - a) * (across[i + 1].ends - across[i].ends) / 2;
        }
    }
    return area;
}

} // namespace quorlith::testing
