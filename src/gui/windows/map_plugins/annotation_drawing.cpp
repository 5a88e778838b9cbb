/*
 * Draws annotation layers onto a map view and finds the annotation nearest to the pointer. Colours
 * are scaled in linear light: stored bytes go through a gamma curve to linear values, are
 * multiplied, and are converted back to bytes. draw_annotation_layer visits the layer's geometry
 * variant and sends each kind to its own drawing code. Large polygons are drawn through the
 * painter's cache and thinned in screen space. The closest_* functions share one
 * nearest-by-squared-distance rule that skips NaN and keeps the earliest index on ties.
 */
#include "gui/windows/map_plugins/annotation_drawing.h"

#include <cmath>
#include <vector>

#include "types/map_types/annotation_types.h"

namespace quorlith {
namespace {

// Byte to linear value in 0..1: a straight segment for bytes up to 10 and a 2.4 power curve above.
// Byte 255 gives (269.025 / 269.025)^2.4 = 1.
float linear_from_gamma(std::uint8_t v) {
    const float s = static_cast<float>(v);
    return v <= 10 ? s / 3294.6f : std::pow((s + 14.025f) / 269.025f, 2.4f);
}

// Rounds half up. NaN and values that round to zero or below give 0, and anything from 255 up
// saturates, so no float-to-integer conversion ever overflows.
std::uint8_t round_to_byte(float v) {
    const float r = std::floor(v + 0.5f);
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

// Inverse of linear_from_gamma. NaN and values at or below 0 give 0, 1 gives 269.025 − 14.025 =
// 255, and values above 1 saturate at 255.
std::uint8_t gamma_from_linear(float l) {
    if (!(l > 0.0f)) return 0;
    if (l <= 0.0031308f) return round_to_byte(3294.6f * l);
    if (l <= 1.0f) return round_to_byte(269.025f * std::pow(l, 1.0f / 2.4f) - 14.025f);
    return 255;
}

// Squared distances, skipping NaN; a later candidate must be strictly closer.
class Closest {
public:
    // A NaN distance is ignored. Because the comparison is strict `<`, an equal distance offered
    // later never replaces the earlier index.
    void offer(std::size_t index, double d) {
        if (std::isnan(d)) return;
        if (!best_ || d < distance_) {
            best_ = index;
            distance_ = d;
        }
    }
    std::optional<std::size_t> index() const { return best_; }
    // Stays empty until a distance is accepted, so empty input or all-NaN input yields nullopt.
    std::optional<double> distance() const { return best_ ? std::optional<double>(distance_) : std::nullopt; }

private:
    std::optional<std::size_t> best_;
    double distance_ = 0.0;
};

// Squared distance is enough for ordering, so no square root is taken.
double squared_distance(MapPoint a, MapPoint b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Returns the smallest squared distance to any point, or nullopt when there are no points.
std::optional<double> least_distance(std::span<const MapPoint> points, MapPoint pointer) {
    Closest c;
    for (std::size_t i = 0; i < points.size(); ++i) c.offer(i, squared_distance(points[i], pointer));
    return c.distance();
}

// When either argument is NaN, the other one is returned, so one unprojectable corner does not
// spoil the box.
float nan_min(float a, float b) { return std::isnan(a) || b < a ? b : a; }
float nan_max(float a, float b) { return std::isnan(a) || b > a ? b : a; }

} // namespace

// RGB goes through the gamma curve, but alpha is mapped linearly onto 0..255.
Rgba8 color_from_linear(float r, float g, float b, float a) {
    return {gamma_from_linear(r), gamma_from_linear(g), gamma_from_linear(b), round_to_byte(a * 255.0f)};
}

// RGB and alpha are scaled together in linear space. With k = 0.5, channel 255 becomes
// 269.025·0.5^(1/2.4) − 14.025 ≈ 187.5, which rounds to 188, and alpha 255 becomes 127.5, which
// rounds to 128.
Rgba8 scale_color(Rgba8 c, float k) {
    return color_from_linear(linear_from_gamma(c[0]) * k, linear_from_gamma(c[1]) * k, linear_from_gamma(c[2]) * k,
                             static_cast<float>(c[3]) / 255.0f * k);
}

// Gives two colours: the colour scaled by opacity, and the colour first halved and then scaled by
// opacity.
LayerColors layer_colors(Rgba8 colour, float opacity) {
    return {scale_color(colour, opacity), scale_color(scale_color(colour, 0.5f), opacity)};
}

// Equal grey and alpha at a quarter of the opacity.
Rgba8 highlight_color(float opacity) {
    const float v = 0.25f * opacity;
    return color_from_linear(v, v, v, v);
}

// Two diagonals of half-length h crossing at the point.
void draw_x_mark(AnnotationPainter& painter, ScreenPoint at, float h, float width, Rgba8 colour) {
    painter.line({at.x - h, at.y - h}, {at.x + h, at.y + h}, width, colour);
    painter.line({at.x - h, at.y + h}, {at.x + h, at.y - h}, width, colour);
}

void draw_plus_mark(AnnotationPainter& painter, ScreenPoint at, float h, float width, Rgba8 colour) {
    painter.line({at.x - h, at.y}, {at.x + h, at.y}, width, colour);
    painter.line({at.x, at.y - h}, {at.x, at.y + h}, width, colour);
}

// Skipped when the centre projects outside the map area. The fill is half-grey and the outline
// brightness follows the opacity.
void draw_highlight_circle(AnnotationPainter& painter, const MapScreenTransform& transform, MapPoint point,
                           float radius, float opacity) {
    const ScreenPoint s = transform.to_screen(point);
    if (!transform.contains(s)) return;
    const Rgba8 fill = scale_color(color_from_linear(0.5f, 0.5f, 0.5f, 0.5f), opacity);
    painter.circle(s, radius, fill, 1.0f, color_from_linear(opacity, opacity, opacity, opacity));
}

void draw_bounding_box_annotation(AnnotationPainter& painter, const MapScreenTransform& transform, MapPoint min,
                                  MapPoint max, float size, float opacity, Rgba8 colour) {
    const ScreenPoint s1 = transform.to_screen(min), s2 = transform.to_screen(max);
    // The box is drawn when either projected corner is inside the map area.
    if (!transform.contains(s1) && !transform.contains(s2)) return;
    const LayerColors c = layer_colors(colour, opacity);
    // The corners are reordered on screen, so lo and hi hold even when the projection flips an
    // axis.
    const ScreenPoint lo{nan_min(s1.x, s2.x), nan_min(s1.y, s2.y)};
    const ScreenPoint hi{nan_max(s1.x, s2.x), nan_max(s1.y, s2.y)};
    painter.rect(lo, hi, c.fill, 1.0f, c.stroke);
    for (const ScreenPoint corner : {lo, ScreenPoint{hi.x, lo.y}, hi, ScreenPoint{lo.x, hi.y}})
        draw_plus_mark(painter, corner, size, 1.0f, c.stroke);
}

namespace {

// A mark whose lines cannot reach into the map area is clipped away whole.
bool mark_can_show(const MapScreenTransform& t, ScreenPoint s, float reach) {
    // The bounds are widened by the mark's reach, so a mark centred just outside can still draw
    // its part inside.
    return s.x >= t.min_x - reach && s.x <= t.max_x + reach && s.y >= t.min_y - reach && s.y <= t.max_y + reach;
}

// The ring without the vertices that lie within half a point of the last one kept: what
// they add cannot be told apart on screen. Positions that are not finite are left out.
std::vector<ScreenPoint> screen_outline(const std::vector<ScreenPoint>& screen) {
    std::vector<ScreenPoint> kept;
    for (const ScreenPoint& s : screen) {
        if (!std::isfinite(s.x) || !std::isfinite(s.y)) continue;
        if (!kept.empty()) {
            const float dx = s.x - kept.back().x, dy = s.y - kept.back().y;
            // A squared distance of 0.25 equals half a point.
            if (dx * dx + dy * dy < 0.25f) continue;
        }
        kept.push_back(s);
    }
    // The tail is trimmed while it lies within half a point of the first vertex, so the ring does
    // not end on a near copy of its start. At least one vertex is kept.
    while (kept.size() > 1) {
        const float dx = kept.back().x - kept.front().x, dy = kept.back().y - kept.front().y;
        if (dx * dx + dy * dy >= 0.25f) break;
        kept.pop_back();
    }
    return kept;
}

void draw_polygon_shapes(AnnotationPainter& painter, const MapScreenTransform& transform,
                         const PolygonAnnotation& polygon, float size, float opacity, Rgba8 colour) {
    const auto box = polygon.bounding_box();
    if (!box) return;
    if (!transform.contains(transform.to_screen(box->min)) && !transform.contains(transform.to_screen(box->max)))
        return;
    const LayerColors c = layer_colors(colour, opacity);
    const std::vector<ScreenPoint> screen =
        annotation_points_to_screen(std::span<const MapPoint>(polygon.vertices.data(), polygon.vertices.size()),
                                    transform);
    // Only large polygons get the simplified outline. Smaller ones always use the stored
    // triangles.
    const bool large = polygon.vertices.size() >= kCachedPolygonVertices;
    std::vector<ScreenPoint> outline = large ? screen_outline(screen) : std::vector<ScreenPoint>{};
    RingFill outline_cut;
    // The outline is used only with at least 3 vertices and only when it has at most half as many
    // vertices as the ring, which is when re-cutting saves work.
    if (outline.size() >= 3 && outline.size() * 2 <= screen.size()) {
        std::vector<double> flat;
        flat.reserve(outline.size() * 2);
        for (const ScreenPoint& s : outline) {
            flat.push_back(s.x);
            flat.push_back(s.y);
        }
        outline_cut = triangulate_ring(flat);
        // An outline covered in part would hide what the stored triangles show.
        if (outline_cut.incomplete) outline_cut.indices.clear();
    }
    if (!outline_cut.indices.empty()) {
        // Seen from this far, many vertices share a pixel: the outline that is left is cut
        // once for this view and stands for the ring, with the points where it crosses itself.
        const std::size_t marks = outline.size();
        // Self-crossing points are appended after the outline so that the cut's indices can refer
        // to them. The resize afterwards removes them again, so only outline vertices get marks.
        for (const MapPoint& p : outline_cut.extra)
            outline.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
        painter.mesh(outline, outline_cut.indices, c.fill);
        outline.resize(marks);
    } else if (polygon.fill_points.empty()) {
        painter.mesh(screen, std::span<const std::uint32_t>(polygon.triangles.data(), polygon.triangles.size()),
                     c.fill);
    } else {
        // The fill's corners: the vertices, then the points where the ring crosses itself.
        std::vector<ScreenPoint> corners = screen;
        corners.reserve(screen.size() + polygon.fill_points.size());
        // The indices of polygon.triangles refer past the ring's vertices to these crossing
        // points, in the same order.
        for (const MapPoint& p : polygon.fill_points) corners.push_back(transform.to_screen(p));
        painter.mesh(corners, std::span<const std::uint32_t>(polygon.triangles.data(), polygon.triangles.size()),
                     c.fill);
    }
    // A mark's half-size plus one point of line width.
    const float reach = size * 0.5f + 1.0f;
    const std::vector<ScreenPoint>& marked = outline_cut.indices.empty() ? screen : outline;
    std::optional<ScreenPoint> last_mark;
    for (const ScreenPoint& s : marked) {
        if (large) {
            // Marks closer than a point to the last one drawn merge into the same band.
            if (!mark_can_show(transform, s, reach)) continue;
            if (last_mark) {
                const float dx = s.x - last_mark->x, dy = s.y - last_mark->y;
                // A squared distance of 1 equals one point.
                if (dx * dx + dy * dy < 1.0f) continue;
            }
            last_mark = s;
        }
        draw_x_mark(painter, s, size * 0.5f, 1.0f, c.stroke);
    }
    // A ring filled only in part is marked like one that crosses itself, with its own text
    // (below the other one when both apply).
    if (!polygon.newest_edge_clear || polygon.triangulation_incomplete) {
        // The error marks and texts are placed at the last vertex on screen. When both texts
        // apply, the second is set 16 points lower.
        const ScreenPoint last = screen.back();
        draw_x_mark(painter, last, size, 4.0f, kRed);
        float y = last.y - size;
        if (!polygon.newest_edge_clear) {
            painter.text({last.x + size, y}, 14.0f, kRed, "Invalid location");
            y += 16.0f;
        }
        if (polygon.triangulation_incomplete) painter.text({last.x + size, y}, 14.0f, kRed, "Partly filled");
    }
}

} // namespace

void draw_polygon_annotation(AnnotationPainter& painter, const MapScreenTransform& transform,
                             const PolygonAnnotation& polygon, float size, float opacity, Rgba8 colour) {
    // A large polygon is drawn once per view and shape; a polygon never triangulated has no
    // revision that could tell its shapes apart.
    if (polygon.vertices.size() < kCachedPolygonVertices || polygon.revision == 0) {
        // Small polygons, and polygons with revision 0, are drawn straight away every time.
        draw_polygon_shapes(painter, transform, polygon, size, opacity, colour);
        return;
    }
    // The key includes the view, size, opacity and colour, so a change to any of them needs new
    // drawing.
    const PolygonDrawKey key{polygon.revision, transform, size, opacity, colour};
    // When begin_cached returns true, nothing more is drawn here. Otherwise the drawing is placed
    // between begin_cached and end_cached.
    if (painter.begin_cached(key)) return;
    draw_polygon_shapes(painter, transform, polygon, size, opacity, colour);
    painter.end_cached();
}

void draw_annotation_layer(AnnotationPainter& painter, const MapScreenTransform& transform,
                           const AnnotationLayer& layer) {
    const float size = layer.display_size, o = layer.display_opacity;
    struct Visitor {
        AnnotationPainter& painter;
        const MapScreenTransform& t;
        Rgba8 colour; // premultiplied
        float size, o;
        void operator()(const AnnotationData::Points& points) const {
            for (const MapPoint& p : points) {
                const ScreenPoint s = t.to_screen(p);
                if (!t.contains(s)) continue;
                // Each circle is drawn only when its centre projects inside the map area.
                const LayerColors c = layer_colors(colour, o);
                painter.circle(s, size, c.fill, 1.0f, c.stroke);
            }
        }
        void operator()(const AnnotationData::Areas& areas) const {
            for (const AreaAnnotation& a : areas) {
                const ScreenPoint s = t.to_screen({a.x, a.y});
                if (!t.contains(s)) continue;
                const LayerColors c = layer_colors(colour, o);
                // The radius is in map units and is scaled to the screen: radius 10 at scale 2
                // draws a 20-point circle.
                painter.circle(s, static_cast<float>(a.radius * t.scale), c.fill, 1.0f, c.stroke);
            }
        }
        void operator()(const AnnotationData::BoundingBoxes& boxes) const {
            for (const BoundingBoxAnnotation& b : boxes)
                draw_bounding_box_annotation(painter, t, b.min, b.max, size, o, colour);
        }
        void operator()(const AnnotationData::Polygons& polygons) const {
            for (const PolygonAnnotation& p : polygons) draw_polygon_annotation(painter, t, p, size, o, colour);
        }
    };
    // The colour is premultiplied once and passed to every geometry kind.
    std::visit(Visitor{painter, transform, premultiplied(layer.color), size, o}, layer.data.geometry);
}

// Index of the nearest point. Ties go to the first one, and empty input gives nullopt.
std::optional<std::size_t> closest_point(std::span<const MapPoint> points, MapPoint pointer) {
    Closest c;
    for (std::size_t i = 0; i < points.size(); ++i) c.offer(i, squared_distance(points[i], pointer));
    return c.index();
}

// Areas are compared by their centres, not by their rims.
std::optional<std::size_t> closest_area(std::span<const AreaAnnotation> areas, MapPoint pointer) {
    Closest c;
    for (std::size_t i = 0; i < areas.size(); ++i) c.offer(i, squared_distance({areas[i].x, areas[i].y}, pointer));
    return c.index();
}

std::array<MapPoint, 4> box_corners(const BoundingBoxAnnotation& b) {
    return {MapPoint{b.min.x, b.min.y}, MapPoint{b.max.x, b.min.y}, MapPoint{b.max.x, b.max.y},
            MapPoint{b.min.x, b.max.y}};
}

// A box's distance is that of its nearest corner, not of its nearest edge.
std::optional<std::size_t> closest_bounding_box(std::span<const BoundingBoxAnnotation> boxes, MapPoint pointer) {
    Closest c;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto corners = box_corners(boxes[i]);
        if (const auto d = least_distance(corners, pointer)) c.offer(i, *d);
    }
    return c.index();
}

// A polygon's distance is that of its nearest vertex. A polygon without vertices gives no distance
// and is never chosen.
std::optional<std::size_t> closest_polygon(std::span<const PolygonAnnotation> polygons, MapPoint pointer) {
    Closest c;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const auto& v = polygons[i].vertices;
        if (const auto d = least_distance(std::span<const MapPoint>(v.data(), v.size()), pointer)) c.offer(i, *d);
    }
    return c.index();
}

} // namespace quorlith
