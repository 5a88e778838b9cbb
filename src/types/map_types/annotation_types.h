#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types/map_types/earcut.h"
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

// Per-coordinate minimum and maximum of a and b, ignoring NaN.
BoundingBoxAnnotation bounding_box_from_corners(MapPoint a, MapPoint b);

// A polygon by one ring of vertices; the ring may touch itself (loops that meet at a vertex,
// a hole joined to the outside by a bridge of no width), and one imported from a shapefile
// may cross itself. The closing edge from the last vertex back to the first is implicit.
// triangles, fill_points, crossing_edges and the flags follow from vertices alone: every
// change of vertices is followed by update_triangulation.
struct PolygonAnnotation {
    using Segment = std::pair<MapPoint, MapPoint>;

    // At most this many crossings are listed (the first ones in edge order, of those found);
    // a ring that crosses itself everywhere would otherwise list a number that grows with n
    // squared.
    static constexpr std::size_t kMaxCrossingEdges = 65536;

    SmallVec16<MapPoint> vertices;
    // Indices into vertices followed by fill_points, three per triangle.
    SmallVec16<std::uint32_t> triangles;
    // Where edges of a ring that crosses itself cross: corners of the fill that are no
    // vertices. Index vertices.size() + k names fill_points[k]. Derived, never saved.
    SmallVec16<MapPoint> fill_points;
    SmallVec16<Segment> crossing_edges;
    bool newest_edge_clear = true;    // no open edge crosses another
    bool closing_edge_crosses = false; // or exactly two vertices
    // The triangles cover the ring only in part: it crosses itself too often, or its
    // crossings lie too close together for exact arithmetic to tell apart (or it has a
    // coordinate that is not finite), to be cut whole within about n log n work. What they
    // cover lies inside the ring. Drawn with a warning, like a crossing.
    bool triangulation_incomplete = false;
    // A fresh process-wide number at every update_triangulation, so that drawing can keep
    // what it built for this shape; copies share it. Not part of the value.
    std::uint64_t revision = 0;

    PolygonAnnotation() = default;
    // A copy of the points, triangulated and checked.
    explicit PolygonAnnotation(std::span<const MapPoint> points);

    // Recomputes triangles, fill_points, crossing_edges and the flags from vertices. A
    // triangulator failure is fatal. Every place the ring winds around (non-zero winding
    // number) is covered once, whether the ring touches or crosses itself; a ring that
    // crosses itself is cut at its crossings, which become fill_points. One with more
    // crossings than that work allows gets less, never more (triangulation_incomplete).
    // `keep_going` hears the share of the work done at least every tenth of a second; when
    // it answers false the work stops, the derived state is left empty and the result is
    // false.
    bool update_triangulation(const KeepGoing& keep_going = {});
    // Valid: no open edge crosses and the closing edge crosses none either.
    bool is_valid() const { return newest_edge_clear && !closing_edge_crosses; }

    // NaN-ignoring box of the vertices; none without vertices.
    std::optional<BoundingBoxAnnotation> bounding_box() const;
    std::optional<MapPoint> bounding_box_center() const;

    friend bool operator==(const PolygonAnnotation& a, const PolygonAnnotation& b) {
        return a.vertices == b.vertices && a.triangles == b.triangles && a.fill_points == b.fill_points &&
               a.crossing_edges == b.crossing_edges &&
               a.newest_edge_clear == b.newest_edge_clear && a.closing_edge_crosses == b.closing_edge_crosses &&
               a.triangulation_incomplete == b.triangulation_incomplete;
    }
};

// The crossing check of update_triangulation on its own: fills crossing_edges and both
// flags from vertices, in about n log n for a ring that does not cross itself. A sweep with
// exact predicates finds the open edges that cross; each of them is then tested against
// all open edges. On a ring that crosses itself almost everywhere that second step stops
// after a budget of tests: the flags stay exact, and the list holds the crossings found by
// then. False when `keep_going` stopped it.
bool check_polygon_crossings(PolygonAnnotation& polygon, const KeepGoing& keep_going = {});

// The triangles of one ring: indices into its vertices followed by `extra`, three per
// triangle, each turning the way the ring turns around it.
struct RingFill {
    std::vector<std::uint32_t> indices;
    std::vector<MapPoint> extra; // where edges cross
    std::optional<std::string> error; // malformed input
    bool stopped = false;    // the caller's check asked to stop; nothing else is set
    bool incomplete = false; // covered in part (never beyond the ring)
};

// The triangles of one ring, x0, y0, x1, y1, ..., covering every place it winds around
// (non-zero rule) once: the monotone sweep's when no two edges cross. A ring that crosses
// itself is split at its crossings and cut by the same sweep, which decides on where each
// crossing lies exactly (`extra` holds them rounded to doubles: a triangle thinner than that
// rounding is left out rather than drawn turned over); this gives up (`incomplete`, no
// triangles) when the crossings are more than about n log n work finds, deciding where they
// lie takes more exact arithmetic than that, or a coordinate is not finite.
RingFill triangulate_ring(std::span<const double> coords, const KeepGoing& keep_going = {});

// The pairs of edges (i < j) of the closed ring (edge i from ring[i] to ring[i + 1], the
// last back to ring[0]) that cross at a point inside both, found in about n log n plus the
// number of pairs whose x ranges meet a crossing edge's; none when that number passes
// `work_limit` or the pairs are more than n + 65536 (`over_budget`), or `keep_going` stopped
// it (`stopped`).
struct ProperCrossings {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    bool over_budget = false;
    bool stopped = false;
};
ProperCrossings find_proper_crossings(std::span<const MapPoint> ring, std::uint64_t work_limit,
                                      const KeepGoing& keep_going = {});

// Whether the probe segment (a1, a2) crosses the edge (b1, b2), decided exactly: the probe
// passes from one side of the edge's line to the other, and the edge's end points are not
// both on one side of the probe's line. Parallel and collinear segments never cross;
// meeting at an end point of the probe does not count, meeting at an end point of the edge
// alone does. A coordinate that is not finite never crosses.
bool segment_crosses(MapPoint a1, MapPoint a2, MapPoint b1, MapPoint b2);

// Each box (min, max) as the polygon (min.x, min.y), (max.x, min.y), (max.x, max.y), (min.x, max.y).
std::vector<PolygonAnnotation> bounding_boxes_to_polygons(std::span<const BoundingBoxAnnotation> boxes);

// A position on screen, GUI points; y grows downwards.
struct ScreenPoint {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// Map to screen for one map area in one frame.
struct MapScreenTransform {
    float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f; // the map area, screen points
    MapPoint center;                                               // view centre, map units
    double scale = 1.0;                                            // points per map unit, 2^-zoom

    ScreenPoint to_screen(MapPoint p) const;
    // Inside the map area, all four bounds inclusive.
    bool contains(ScreenPoint s) const { return s.x >= min_x && s.x <= max_x && s.y >= min_y && s.y <= max_y; }
};

std::vector<ScreenPoint> annotation_points_to_screen(std::span<const MapPoint> points,
                                                     const MapScreenTransform& transform);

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

// An annotation layer's colour has straight alpha: red, green and blue are the colour
// itself, whatever its alpha, as the toolkit's colour pickers give it and its text and
// shapes take it. The colour is edited, shown in the side panel, saved and imported in
// this form; the map painter premultiplies it for its opacity arithmetic
// (annotation_drawing) and gives the toolkit straight alpha again.
// Straight to premultiplied: each colour channel times alpha / 255, rounded.
Rgba8 premultiplied(Rgba8 straight);

struct AnnotationLayer {
    AnnotationData data;
    std::string name;
    std::uint64_t id = 0;
    Rgba8 color{0, 0, 0, 255}; // straight alpha
    float display_size = 5.0f;     // screen points
    float display_opacity = 0.75f; // factor on every colour of the layer
    bool visible = true;
};

// Process-wide: each call returns the next id, starting at 0.
std::uint64_t next_annotation_layer_id();

// What a click on a map does to the selected annotation layer (the Annotations tab's choice).
enum class AnnotationToolMode : std::uint8_t { Create = 0, Edit = 1, Delete = 2 };

// The Annotations tab's settings that every map window's annotation tool reads.
struct AnnotationToolState {
    AnnotationToolMode mode = AnnotationToolMode::Create;
};

} // namespace quorlith
