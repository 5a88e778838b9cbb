#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types/map_types/source_traits.h"
#include "types/map_types/tile_data.h"

namespace quorlith {

// A position in project map coordinates.
struct MapPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const MapPoint&, const MapPoint&) = default;
};

enum class AnnotationType : std::uint8_t { Points = 0, Areas = 1, BoundingBoxes = 2, Polygons = 3 };
// "Points", "Areas", "BoundingBoxes", "Polygons": stored names and display texts alike.
std::string_view to_string(AnnotationType type);
std::optional<AnnotationType> annotation_type_from_string(std::string_view name);

// A circle; the radius is a map distance.
struct AreaAnnotation {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
    friend bool operator==(const AreaAnnotation&, const AreaAnnotation&) = default;
};

// min <= max per coordinate when built by bounding_box_from_corners.
struct BoundingBoxAnnotation {
    MapPoint min;
    MapPoint max;
    friend bool operator==(const BoundingBoxAnnotation&, const BoundingBoxAnnotation&) = default;
};

BoundingBoxAnnotation bounding_box_from_corners(MapPoint a, MapPoint b);

// A simple polygon without holes. The closing edge from the last vertex back to the
// first is implicit. triangles, crossing_edges and both flags follow from vertices
// alone and are recomputed after every change of them.
struct PolygonAnnotation {
    using Segment = std::pair<MapPoint, MapPoint>;

    SmallVec16<MapPoint> vertices;
    SmallVec16<std::uint32_t> triangles;
    SmallVec16<Segment> crossing_edges;
    bool newest_edge_clear = true;
    bool closing_edge_crosses = false;

    // NaN-ignoring box of the vertices; none without vertices.
    std::optional<BoundingBoxAnnotation> bounding_box() const;
    std::optional<MapPoint> bounding_box_center() const;

    friend bool operator==(const PolygonAnnotation&, const PolygonAnnotation&) = default;
};

// The geometry of one annotation layer; the variant index is the AnnotationType.
struct AnnotationData {
    using Points = std::vector<MapPoint>;
    using Areas = std::vector<AreaAnnotation>;
    using BoundingBoxes = std::vector<BoundingBoxAnnotation>;
    using Polygons = std::vector<PolygonAnnotation>;
    using Geometry = std::variant<Points, Areas, BoundingBoxes, Polygons>;

    Geometry geometry;

    static AnnotationData empty_of(AnnotationType type);
    AnnotationType type() const { return static_cast<AnnotationType>(geometry.index()); }
    // Box of everything drawn (areas as squares of their radius), ignoring NaN;
    // none for empty geometry (polygons without vertices count as empty).
    std::optional<Extent> extent() const;

    friend bool operator==(const AnnotationData&, const AnnotationData&) = default;
};

using Rgba8 = std::array<std::uint8_t, 4>; // red, green, blue, alpha

struct AnnotationLayer {
    AnnotationData data;
    std::string name;
    std::uint64_t id = 0;
    Rgba8 color{0, 0, 0, 255};
    float display_size = 5.0f;     // screen points
    float display_opacity = 0.75f; // factor on every colour of the layer
    bool visible = true;
};

// Process-wide: each call returns the next id, starting at 0.
std::uint64_t next_annotation_layer_id();

} // namespace quorlith
