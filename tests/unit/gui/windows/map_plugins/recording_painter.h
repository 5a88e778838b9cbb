/*
 * A test double for AnnotationPainter that appends each draw call as a Shape value to the public
 * shapes vector, in call order. Tests then query the vector by kind, by text, or by exact equality
 * with shapes built by the free helpers. Shape equality is defaulted, so an expected shape must
 * match every field: kind, points, size, both colours, stroke width and text. Mesh calls are
 * stored as the positions their indices pick. Two meshes with different vertex arrays but the same
 * triangles therefore record the same shape. operator<< gives gtest a readable form of a Shape in
 * failure messages.
 */
#pragma once
// Records what the annotation tool draws, shape by shape, for tests to compare.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "gui/windows/map_plugins/annotation_drawing.h"

namespace quorlith::testing {

// The aggregate initialisers below depend on this field order: kind, points, size, colour,
// stroke_width, stroke, text.
struct Shape {
    enum class Kind { Circle, Rect, Line, ClosedLine, Mesh, Text };
    Kind kind = Kind::Line;
    // Circle: the centre. Rect: min, max. Line: both ends. Closed line: every point.
    // Mesh: three positions per triangle. Text: the left-bottom corner.
    std::vector<ScreenPoint> points;
    float size = 0.0f; // radius, line width or font size
    Rgba8 colour{};    // fill, line or text colour
    // Zero for lines, closed lines, meshes and text; operator<< uses zero to leave the stroke part
    // out.
    float stroke_width = 0.0f;
    Rgba8 stroke{};
    std::string text;
    // Floats are compared exactly, so expected coordinates must be bit-equal to the recorded ones.
    bool operator==(const Shape&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Shape& s) {
    // Indexed by the Kind's underlying value, so this list must follow the enum's declaration
    // order.
    static const char* names[] = {"circle", "rect", "line", "closed line", "mesh", "text"};
    out << names[static_cast<int>(s.kind)] << " [";
    for (const ScreenPoint& p : s.points) out << " (" << p.x << ", " << p.y << ")";
    // Channels are cast to int so that byte-sized values print as numbers rather than characters.
    out << " ] size " << s.size << " colour " << int(s.colour[0]) << "," << int(s.colour[1]) << ","
        << int(s.colour[2]) << "," << int(s.colour[3]);
    if (s.stroke_width != 0.0f)
        out << " stroke " << s.stroke_width << " " << int(s.stroke[0]) << "," << int(s.stroke[1]) << ","
            << int(s.stroke[2]) << "," << int(s.stroke[3]);
    if (!s.text.empty()) out << " \"" << s.text << "\"";
    return out;
}

// The argument order (fill, stroke, width) differs from the Shape order, where width comes before
// stroke; width defaults to 1 here.
inline Shape circle(ScreenPoint c, float r, Rgba8 fill, Rgba8 stroke, float width = 1.0f) {
    return {Shape::Kind::Circle, {c}, r, fill, width, stroke, {}};
}
inline Shape line(ScreenPoint a, ScreenPoint b, float width, Rgba8 colour) {
    return {Shape::Kind::Line, {a, b}, width, colour, 0.0f, {}, {}};
}
// The font size is fixed at 14, so this helper only matches text drawn at that size.
inline Shape text(ScreenPoint left_bottom, Rgba8 colour, std::string t) {
    return {Shape::Kind::Text, {left_bottom}, 14.0f, colour, 0.0f, {}, std::move(t)};
}
// Two diagonals crossing at `at`, each reaching h on both sides; at (10, 10) with h 3 they run (7,
// 7) to (13, 13) and (7, 13) to (13, 7).
inline std::vector<Shape> x_mark(ScreenPoint at, float h, float width, Rgba8 colour) {
    return {line({at.x - h, at.y - h}, {at.x + h, at.y + h}, width, colour),
            line({at.x - h, at.y + h}, {at.x + h, at.y - h}, width, colour)};
}
// A horizontal then a vertical segment through `at`; contains() ignores this order, but comparing
// whole vectors does not.
inline std::vector<Shape> plus_mark(ScreenPoint at, float h, float width, Rgba8 colour) {
    return {line({at.x - h, at.y}, {at.x + h, at.y}, width, colour),
            line({at.x, at.y - h}, {at.x, at.y + h}, width, colour)};
}

class RecordingPainter final : public AnnotationPainter {
public:
    void circle(ScreenPoint centre, float radius, Rgba8 fill, float stroke_width, Rgba8 stroke) override {
        shapes.push_back({Shape::Kind::Circle, {centre}, radius, fill, stroke_width, stroke, {}});
    }
    void rect(ScreenPoint min, ScreenPoint max, Rgba8 fill, float stroke_width, Rgba8 stroke) override {
        shapes.push_back({Shape::Kind::Rect, {min, max}, 0.0f, fill, stroke_width, stroke, {}});
    }
    void line(ScreenPoint a, ScreenPoint b, float width, Rgba8 colour) override {
        shapes.push_back({Shape::Kind::Line, {a, b}, width, colour, 0.0f, {}, {}});
    }
    void closed_line(std::span<const ScreenPoint> points, float width, Rgba8 colour) override {
        // Only the given points are copied; the segment that closes the loop is not stored as an
        // extra point.
        shapes.push_back({Shape::Kind::ClosedLine, {points.begin(), points.end()}, width, colour, 0.0f, {}, {}});
    }
    void mesh(std::span<const ScreenPoint> vertices, std::span<const std::uint32_t> indices, Rgba8 colour) override {
        Shape s{Shape::Kind::Mesh, {}, 0.0f, colour, 0.0f, {}, {}};
        // Each index is resolved to its position, so three indices per triangle give three points.
        for (std::uint32_t i : indices) s.points.push_back(vertices[i]);
        shapes.push_back(std::move(s));
    }
    void text(ScreenPoint left_bottom, float font_size, Rgba8 colour, std::string_view t) override {
        shapes.push_back({Shape::Kind::Text, {left_bottom}, font_size, colour, 0.0f, {}, std::string(t)});
    }

    std::size_t count(Shape::Kind kind) const {
        return static_cast<std::size_t>(
            std::count_if(shapes.begin(), shapes.end(), [&](const Shape& s) { return s.kind == kind; }));
    }
    bool has_text(std::string_view t) const {
        return std::any_of(shapes.begin(), shapes.end(),
                           [&](const Shape& s) { return s.kind == Shape::Kind::Text && s.text == t; });
    }
    // Uses Shape's defaulted ==, so every field of the recorded shape must match.
    bool contains(const Shape& shape) const { return std::find(shapes.begin(), shapes.end(), shape) != shapes.end(); }

    // Kept in call order; the painter never clears it.
    std::vector<Shape> shapes;
};

} // namespace quorlith::testing
