// The annotation tool's frame without the GUI toolkit: drawing the layers, the cursor
// cross, and creating, editing and deleting items of the selected layer.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "gui/windows/map_plugins/annotation_tool.h"

namespace quorlith {
namespace {

// Straight-line length in map units, used for a new area's radius and for the box-drag threshold.
double distance(MapPoint a, MapPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The time allowed in one frame for backing a dragged polygon vertex off until its ring is valid
// again.
constexpr auto kBackOffTime = std::chrono::milliseconds(100);

// One frame's editing of one layer.
struct EditStep {
    // Everything that must outlive one frame (drag_item, drag_part, pending_points,
    // refused_polygon) lives in the tool, so a drag or a half-built item carries over from frame
    // to frame; the other members last only for this step.
    AnnotationTool& tool;
    const AnnotationToolInput& in;
    const MapScreenTransform& t;
    AnnotationPainter& painter;
    AnnotationLayer& layer;
    AnnotationToolMode mode;
    // The pointer in map units, taken from the context's pointer, which run_frame has already
    // checked is set.
    MapPoint pointer;

    // The pointer's movement since the last frame in map units: show divides the screen delta by
    // the scale, and does not set it on the frame the left button is pressed.
    double dx() const { return static_cast<double>(in.pointer_delta_map_x); }
    double dy() const { return static_cast<double>(in.pointer_delta_map_y); }
    // Screen y runs down, map y up.
    void move(MapPoint& q) const {
        q.x += dx();
        q.y -= dy();
    }
    // The layer's display size in points, which sets the size of markers and highlights.
    float size() const { return layer.display_size; }
    float opacity() const { return layer.display_opacity; }

    void points(AnnotationData::Points& points) {
        switch (mode) {
        case AnnotationToolMode::Create:
            // One point per press, not one per frame held, because primary_pressed is true only on
            // the frame of the click.
            if (in.primary_pressed) points.push_back(pointer);
            return;
        case AnnotationToolMode::Delete: {
            // Empty only when no point qualifies, as with an empty list or all-NaN distances; then
            // nothing is highlighted or deleted.
            const auto k = closest_point(points, pointer);
            if (!k) return;
            // The ring is 1.5 times the marker size, so it shows around the marker.
            draw_highlight_circle(painter, t, points[*k], size() * 1.5f, opacity());
            if (in.primary_pressed) points.erase(points.begin() + static_cast<std::ptrdiff_t>(*k));
            return;
        }
        case AnnotationToolMode::Edit: {
            // While a drag is locked, the same index is used even if the pointer passes nearer
            // another point; the bound check stops a stale lock from indexing past the end.
            const auto k = tool.drag_item ? tool.drag_item : closest_point(points, pointer);
            if (!k || *k >= points.size()) return;
            draw_highlight_circle(painter, t, points[*k], size() * 1.5f, opacity());
            if (in.primary_down) {
                // The point moves on every frame the button is held, and the lock is taken on the
                // first of those frames.
                move(points[*k]);
                if (!tool.drag_item) tool.drag_item = k;
            } else {
                // Letting go ends the lock, so the next frame picks the nearest point again.
                tool.drag_item.reset();
            }
            return;
        }
        }
    }

    // Create takes two presses: the first stores the centre in pending_points, and the second
    // stores the centre's distance to the pointer as the radius.
    void areas(AnnotationData::Areas& areas) {
        switch (mode) {
        case AnnotationToolMode::Create:
            if (!tool.pending_points.empty()) {
                const MapPoint c = tool.pending_points.front();
                const double r = distance(c, pointer);
                // The preview radius in points is the map radius times the scale: r = 10 map units
                // at scale 2 gives a 20-point circle.
                draw_highlight_circle(painter, t, c, static_cast<float>(r * t.scale), opacity());
                if (in.primary_pressed) {
                    areas.push_back({c.x, c.y, r});
                    tool.pending_points.clear();
                }
            } else if (in.primary_pressed) {
                tool.pending_points = {pointer};
            }
            return;
        case AnnotationToolMode::Delete: {
            const auto k = closest_area(areas, pointer);
            if (!k) return;
            // The marker size, not the area's radius.
            draw_highlight_circle(painter, t, {areas[*k].x, areas[*k].y}, size(), opacity());
            if (in.primary_pressed) areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(*k));
            return;
        }
        case AnnotationToolMode::Edit: {
            // The same locking rule as for points: a held drag keeps its item, and the bound check
            // guards a stale lock.
            const auto k = tool.drag_item ? tool.drag_item : closest_area(areas, pointer);
            if (!k || *k >= areas.size()) return;
            AreaAnnotation& a = areas[*k];
            draw_highlight_circle(painter, t, {a.x, a.y}, static_cast<float>(a.radius * t.scale), opacity());
            // A left drag moves the centre; otherwise a right drag changes only the radius, by the
            // horizontal movement. For example, dx = -3 on a radius of 2 gives 0, not -1.
            if (in.primary_down) {
                MapPoint c{a.x, a.y};
                move(c);
                a.x = c.x;
                a.y = c.y;
            } else if (in.secondary_down) {
                // A radius never goes below zero: a negative one would be drawn and exported.
                a.radius = std::max(0.0, a.radius + dx());
            }
            // The lock starts on the first frame either button is held and ends on the first frame
            // both are up.
            if (!tool.drag_item && (in.primary_down || in.secondary_down)) {
                tool.drag_item = k;
            } else if (!in.primary_down && !in.secondary_down) {
                tool.drag_item.reset();
            }
            return;
        }
        }
    }

    // Create: the first press fixes one corner. bounding_box_from_corners orders min and max, so
    // the preview is right whichever way the pointer lies from that corner.
    void boxes(AnnotationData::BoundingBoxes& boxes) {
        const Rgba8 h = highlight_color(opacity());
        switch (mode) {
        case AnnotationToolMode::Create:
            if (!tool.pending_points.empty()) {
                const MapPoint f = tool.pending_points.front();
                const BoundingBoxAnnotation b = bounding_box_from_corners(f, pointer);
                draw_bounding_box_annotation(painter, t, b.min, b.max, size(), opacity(), h);
                // Press-drag-release makes a box too, once it is more than a point across.
                if (in.primary_pressed || (in.primary_released && distance(f, pointer) > 1.0 / t.scale)) {
                    boxes.push_back(b);
                    tool.pending_points.clear();
                }
            } else if (in.primary_pressed) {
                tool.pending_points = {pointer};
            }
            return;
        case AnnotationToolMode::Delete: {
            const auto i = closest_bounding_box(boxes, pointer);
            if (!i) return;
            draw_bounding_box_annotation(painter, t, boxes[*i].min, boxes[*i].max, size(), opacity(), h);
            if (in.primary_pressed) boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(*i));
            return;
        }
        case AnnotationToolMode::Edit: {
            const auto i = tool.drag_item ? tool.drag_item : closest_bounding_box(boxes, pointer);
            if (!i || *i >= boxes.size()) return;
            BoundingBoxAnnotation& box = boxes[*i];
            draw_bounding_box_annotation(painter, t, box.min, box.max, size(), opacity(), h);
            // Corners are numbered as in box_corners, so corner j's opposite is j ^ 2: 0 pairs
            // with 2, and 1 with 3.
            const auto corners = box_corners(box);
            // A locked corner is kept while it is in range; otherwise the nearest corner is used,
            // falling back to 0 only when every corner distance is NaN.
            const std::size_t j =
                tool.drag_part && *tool.drag_part < 4 ? *tool.drag_part : closest_point(corners, pointer).value_or(0);
            draw_plus_mark(painter, t.to_screen(corners[j]), size(), 2.0f, kWhite);
            if (in.primary_down) {
                MapPoint moved = corners[j];
                move(moved);
                // Normalised again, so a corner dragged across the opposite side changes its number.
                box = bounding_box_from_corners(corners[j ^ 2], moved);
                if (!tool.drag_item) {
                    tool.drag_item = i;
                    tool.drag_part = j;
                }
            } else if (tool.drag_item || !in.secondary_pressed) {
                tool.drag_item.reset();
                tool.drag_part.reset();
            } else {
                tool.drag_item = i;
                tool.drag_part = j;
            }
            return;
        }
        }
    }

    // The polygon is skipped when neither corner of its bounding box is inside the map area.
    // Otherwise it is outlined in the layer's stroke colour, with a half-size x at each vertex and
    // red marks where it goes wrong.
    void draw_preview(const PolygonAnnotation& q) {
        const auto box = q.bounding_box();
        if (!box || (!t.contains(t.to_screen(box->min)) && !t.contains(t.to_screen(box->max)))) return;
        const Rgba8 stroke = layer_colors(premultiplied(layer.color), opacity()).stroke;
        const auto screen =
            annotation_points_to_screen(std::span<const MapPoint>(q.vertices.data(), q.vertices.size()), t);
        painter.closed_line(screen, 1.0f, stroke);
        for (const ScreenPoint& s : screen) draw_x_mark(painter, s, size() * 0.5f, 1.0f, stroke);
        // The preview always ends with the pointer, so screen is not empty here and last is the
        // pointer's screen position.
        const ScreenPoint last = screen.back();
        // The two messages share one place but never show together: "Invalid Shape" needs
        // newest_edge_clear, and "Invalid location" needs it false.
        if (q.newest_edge_clear && q.closing_edge_crosses) {
            painter.text({last.x + size(), last.y - size()}, 14.0f, kRed, "Invalid Shape");
        }
        if (!q.newest_edge_clear) {
            draw_x_mark(painter, last, size(), 4.0f, kRed);
            painter.text({last.x + size(), last.y - size()}, 14.0f, kRed, "Invalid location");
        }
        for (const auto& [a, b] : q.crossing_edges) painter.line(t.to_screen(a), t.to_screen(b), 2.0f, kRed);
    }

    // pending_points holds the vertices of the polygon being built. A left press adds one, a right
    // press tries to store the polygon, and Escape drops them all.
    void polygons(AnnotationData::Polygons& polygons) {
        auto& pending = tool.pending_points;
        switch (mode) {
        case AnnotationToolMode::Create: {
            // The preview is the pending vertices plus the pointer, so the edge that the next
            // press would add is drawn before it is added.
            std::vector<MapPoint> with_pointer = pending;
            with_pointer.push_back(pointer);
            draw_preview(PolygonAnnotation(with_pointer));
            draw_x_mark(painter, t.to_screen(pointer), size() * 0.5f, 2.0f, kWhite);
            if (in.primary_pressed) {
                // Each new vertex press clears the refusal message from an earlier right press.
                tool.refused_polygon.reset();
                pending.push_back(pointer);
                // A vertex whose new edge would cross an earlier one is refused.
                if (!PolygonAnnotation(pending).newest_edge_clear) pending.pop_back();
            } else if (in.secondary_pressed) {
                PolygonAnnotation p(pending);
                // Fewer than three vertices make no ring a shapefile could hold.
                if (p.is_valid() && p.vertices.size() >= 3) {
                    polygons.push_back(std::move(p));
                    pending.clear();
                    tool.refused_polygon.reset();
                } else if (!pending.empty()) {
                    // The preview runs through the pointer, the commit does not: say why
                    // nothing was stored, beside the pointer, until the next vertex.
                    tool.refused_polygon = p.vertices.size() < 3 ? PolygonRefusal::TooFewVertices
                                                                  : PolygonRefusal::InvalidShape;
                }
            } else if (in.escape_pressed) {
                pending.clear();
                tool.refused_polygon.reset();
            }
            // The refusal stays on screen across frames until a vertex press, a stored polygon,
            // Escape, or a change of layer kind or mode in edit clears it.
            if (tool.refused_polygon) {
                const ScreenPoint at = t.to_screen(pointer);
                painter.text({at.x + size(), at.y + size() + 16.0f}, 14.0f, kRed,
                             polygon_refusal_text(*tool.refused_polygon));
            }
            return;
        }
        case AnnotationToolMode::Delete: {
            const auto i = closest_polygon(polygons, pointer);
            if (!i) return;
            draw_polygon_annotation(painter, t, polygons[*i], size(), opacity(), highlight_color(opacity()));
            if (in.primary_pressed) polygons.erase(polygons.begin() + static_cast<std::ptrdiff_t>(*i));
            return;
        }
        case AnnotationToolMode::Edit: {
            // The item comes from the lock or is the nearest polygon. The vertex is the locked
            // part while that is still in range, or else the vertex nearest the pointer.
            const auto i = tool.drag_item ? tool.drag_item : closest_polygon(polygons, pointer);
            if (!i || *i >= polygons.size()) return;
            PolygonAnnotation& p = polygons[*i];
            draw_polygon_annotation(painter, t, p, size(), opacity(), highlight_color(opacity()));
            const auto j = tool.drag_part && *tool.drag_part < p.vertices.size()
                               ? tool.drag_part
                               : closest_point(std::span<const MapPoint>(p.vertices.data(), p.vertices.size()),
                                               pointer);
            if (!j) return;
            draw_plus_mark(painter, t.to_screen(p.vertices[*j]), size(), 2.0f, kWhite);
            if (in.primary_down) {
                // This copy from before the move is what a failed back-off restores.
                const PolygonAnnotation before = p;
                move(p.vertices[*j]);
                p.update_triangulation();
                // Back off along the movement until the ring is valid again, for a while. Each
                // step updates the whole polygon: on a large one the steps get a tenth of a
                // second, and when that is spent the vertex stays where it was before this frame.
                const auto until = std::chrono::steady_clock::now() + kBackOffTime;
                const KeepGoing in_time = [&](double) { return std::chrono::steady_clock::now() < until; };
                // Each step undoes 1.1 times the frame's movement. With dx = 2, the vertex moves
                // to +2, and the first step brings it to -0.2, just past where it started. This
                // goes on for at most 100 steps.
                for (int step = 0; step < 100 && !p.is_valid(); ++step) {
                    p.vertices[*j].x -= 1.1 * dx();
                    p.vertices[*j].y += 1.1 * dy();
                    // The deadline is checked before each step and also passed into the update, so
                    // a slow triangulation stops too. Either failure puts back the whole polygon
                    // from before.
                    if (!in_time(0.0) || !p.update_triangulation(in_time)) {
                        p = before;
                        break;
                    }
                }
            } else if (in.secondary_pressed) {
                // A right press deletes the vertex, but if the ring is then invalid, the vertex
                // goes back at the same index and the triangulation is rebuilt.
                const MapPoint removed = p.vertices[*j];
                p.vertices.erase(p.vertices.begin() + static_cast<std::ptrdiff_t>(*j));
                p.update_triangulation();
                if (!p.is_valid()) {
                    p.vertices.insert(p.vertices.begin() + static_cast<std::ptrdiff_t>(*j), removed);
                    p.update_triangulation();
                }
            }
            // Once locked, the drag holds until the left button is up. Without a lock, a left hold
            // or a right press locks the item and vertex, and any other frame clears both.
            if (tool.drag_item) {
                if (!in.primary_down) {
                    tool.drag_item.reset();
                    tool.drag_part.reset();
                }
            } else if (in.primary_down || in.secondary_pressed) {
                tool.drag_item = i;
                tool.drag_part = j;
            } else {
                tool.drag_item.reset();
                tool.drag_part.reset();
            }
            return;
        }
        }
    }
};

} // namespace

// Any value besides the two listed gives an empty view.
std::string_view polygon_refusal_text(PolygonRefusal refusal) {
    switch (refusal) {
    case PolygonRefusal::TooFewVertices: return "A polygon needs at least 3 points: left click to add one";
    case PolygonRefusal::InvalidShape: return "Invalid Shape: its closing edge crosses another";
    }
    return {};
}

// Visible layers are drawn in the map's iteration order, then the selected layer if the tool is
// active. The cursor cross and the editing follow only when the tool is active, the pointer is
// known and the map is hovered.
void AnnotationTool::run_frame(const AnnotationToolInput& input, const MapScreenTransform& transform,
                               AnnotationPainter& painter, AnnotationToolContext& context) {
    SmallVec16<std::uint64_t> draw_list;
    for (const auto& [id, layer] : context.layers)
        if (layer.visible) draw_list.push_back(id);
    // The layer being edited shows even when hidden, after all the visible ones.
    if (context.annotations_active && context.selected_layer &&
        std::find(draw_list.begin(), draw_list.end(), *context.selected_layer) == draw_list.end())
        draw_list.push_back(*context.selected_layer);
    for (const std::uint64_t id : draw_list)
        if (auto layer = context.layers.find(id); layer != context.layers.end())
            draw_annotation_layer(painter, transform, layer->second);

    // This guard is what lets edit dereference context.pointer.
    if (!context.annotations_active || !context.pointer || !input.hovered) return;
    const ScreenPoint s = transform.to_screen(*context.pointer);
    // White at 1.5 points under black at 1.0 leaves a black line with white edges, readable on
    // light and dark maps; both lines span the whole map area.
    for (const auto& [width, colour] : {std::pair{1.5f, kWhite}, std::pair{1.0f, kBlack}}) {
        painter.line({transform.min_x, s.y}, {transform.max_x, s.y}, width, colour);
        painter.line({s.x, transform.min_y}, {s.x, transform.max_y}, width, colour);
    }
    // Editing draws after the cross, so its highlights sit on top.
    edit(input, transform, painter, context);
}

void AnnotationTool::edit(const AnnotationToolInput& input, const MapScreenTransform& transform,
                          AnnotationPainter& painter, AnnotationToolContext& context) {
    if (!context.selected_layer) return;
    const auto found = context.layers.find(*context.selected_layer);
    if (found == context.layers.end()) return;
    AnnotationLayer& layer = found->second;
    const AnnotationType kind = layer.data.type();
    // A change of kind or mode drops work in progress, because pending points mean an area's
    // centre, a box corner or polygon vertices depending on the kind, and a locked index taken
    // from one list must not be used on another.
    if (kind != last_kind || context.mode != last_mode) {
        pending_points.clear();
        refused_polygon.reset();
        clear_lock();
        last_kind = kind;
        last_mode = context.mode;
    }
    EditStep step{*this, input, transform, painter, layer, context.mode, *context.pointer};
    std::visit(
        [&](auto& items) {
            using T = std::decay_t<decltype(items)>;
            // Any alternative other than the three named ones is handled as polygons.
            if constexpr (std::is_same_v<T, AnnotationData::Points>) step.points(items);
            else if constexpr (std::is_same_v<T, AnnotationData::Areas>) step.areas(items);
            else if constexpr (std::is_same_v<T, AnnotationData::BoundingBoxes>) step.boxes(items);
            else step.polygons(items);
        },
        layer.data.geometry);
}

} // namespace quorlith
