#pragma once
// What the annotation tool draws and how it picks, without the GUI toolkit: shapes go to an
// AnnotationPainter, which the tool backs with the map window's draw list and tests with a
// recorder.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "types/map_types/annotation_types.h"

namespace quorlith {

// Everything a large polygon's drawing depends on: equal keys draw equal shapes.
struct PolygonDrawKey {
    std::uint64_t revision = 0; // PolygonAnnotation::revision
    MapScreenTransform transform;
    float size = 0.0f;
    float opacity = 0.0f;
    Rgba8 colour{};
    friend bool operator==(const PolygonDrawKey& a, const PolygonDrawKey& b) {
        const MapScreenTransform &s = a.transform, &t = b.transform;
        return a.revision == b.revision && s.min_x == t.min_x && s.min_y == t.min_y && s.max_x == t.max_x &&
               s.max_y == t.max_y && s.center == t.center && s.scale == t.scale && a.size == b.size &&
               a.opacity == b.opacity && a.colour == b.colour;
    }
};

// Polygons with at least this many vertices go through the painter's cache, and their marks
// are drawn only where they can show.
inline constexpr std::size_t kCachedPolygonVertices = 1024;

// Colours are 8-bit RGBA with premultiplied alpha (a layer's stored colour is premultiplied
// first, see Rgba8); widths and sizes are in points.
class AnnotationPainter {
public:
    virtual ~AnnotationPainter() = default;
    // A painter that kept what it drew for an equal key draws it again and returns true.
    // Otherwise the caller draws the shapes and then calls end_cached, so the painter may
    // keep them.
    virtual bool begin_cached(const PolygonDrawKey& /*key*/) { return false; }
    virtual void end_cached() {}
    // A filled circle with a stroke around it.
    virtual void circle(ScreenPoint centre, float radius, Rgba8 fill, float stroke_width, Rgba8 stroke) = 0;
    // A filled rectangle with square corners and a stroke around it.
    virtual void rect(ScreenPoint min, ScreenPoint max, Rgba8 fill, float stroke_width, Rgba8 stroke) = 0;
    virtual void line(ScreenPoint a, ScreenPoint b, float width, Rgba8 colour) = 0;
    // An outline through the points and back to the first, not filled.
    virtual void closed_line(std::span<const ScreenPoint> points, float width, Rgba8 colour) = 0;
    // Triangles over the vertices, three indices each, all in one colour.
    virtual void mesh(std::span<const ScreenPoint> vertices, std::span<const std::uint32_t> indices, Rgba8 colour) = 0;
    // Text in the proportional font, its left-bottom corner at `left_bottom`.
    virtual void text(ScreenPoint left_bottom, float font_size, Rgba8 colour, std::string_view text) = 0;
};

inline constexpr Rgba8 kWhite{255, 255, 255, 255};
inline constexpr Rgba8 kBlack{0, 0, 0, 255};
inline constexpr Rgba8 kRed{255, 0, 0, 255};

// Scales all four channels by k in linear space and encodes the result back to 8 bits.
Rgba8 scale_color(Rgba8 colour, float k);
// The 8-bit form of a linear colour (red, green, blue, alpha).
Rgba8 color_from_linear(float r, float g, float b, float a);

struct LayerColors {
    Rgba8 stroke; // scale(c, o)
    Rgba8 fill;   // scale(scale(c, 0.5), o)
};
LayerColors layer_colors(Rgba8 colour, float opacity);
// The translucent white of highlighted boxes and polygons.
Rgba8 highlight_color(float opacity);

// The two marks: line segments around (x, y) with half-size h.
void draw_x_mark(AnnotationPainter& painter, ScreenPoint at, float half_size, float width, Rgba8 colour);
void draw_plus_mark(AnnotationPainter& painter, ScreenPoint at, float half_size, float width, Rgba8 colour);

// A grey disc with a stroke, when the point's screen position is inside the map area.
void draw_highlight_circle(AnnotationPainter& painter, const MapScreenTransform& transform, MapPoint point,
                           float radius, float opacity);
void draw_bounding_box_annotation(AnnotationPainter& painter, const MapScreenTransform& transform, MapPoint min,
                                  MapPoint max, float size, float opacity, Rgba8 colour);
void draw_polygon_annotation(AnnotationPainter& painter, const MapScreenTransform& transform,
                             const PolygonAnnotation& polygon, float size, float opacity, Rgba8 colour);
// Every item of one layer, as stored.
void draw_annotation_layer(AnnotationPainter& painter, const MapScreenTransform& transform,
                           const AnnotationLayer& layer);

// Picking: the least squared map distance wins wherever the pointer is; NaN never wins,
// ties keep the earlier item.
std::optional<std::size_t> closest_point(std::span<const MapPoint> points, MapPoint pointer);
std::optional<std::size_t> closest_area(std::span<const AreaAnnotation> areas, MapPoint pointer);
std::optional<std::size_t> closest_bounding_box(std::span<const BoundingBoxAnnotation> boxes, MapPoint pointer);
// Polygons without vertices are passed over.
std::optional<std::size_t> closest_polygon(std::span<const PolygonAnnotation> polygons, MapPoint pointer);
// Corners 0 (min.x, min.y), 1 (max.x, min.y), 2 (max.x, max.y), 3 (min.x, max.y).
std::array<MapPoint, 4> box_corners(const BoundingBoxAnnotation& box);

} // namespace quorlith
