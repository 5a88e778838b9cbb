#include "types/map_types/earcut.h"

#include <algorithm>
#include <limits>

namespace quorlith {
namespace {

// The ring as a doubly linked list in a pool; splitting adds nodes, so links are indices.
struct Node {
    std::uint32_t i = 0; // vertex index in the input
    double x = 0.0, y = 0.0;
    std::size_t prev = 0, next = 0;
};

class Earcutter {
public:
    explicit Earcutter(std::vector<std::uint32_t>& out) : out_(out) {}

    std::size_t ring(std::span<const double> coords) {
        const std::size_t n = coords.size() / 2;
        nodes_.reserve(n * 2 + 2);
        // The ears are cut in one winding: the ring is linked forwards or backwards by the
        // sign of its area.
        double signed_area = 0.0;
        for (std::size_t i = 0, j = n - 1; i < n; j = i++)
            signed_area += (coords[2 * j] - coords[2 * i]) * (coords[2 * i + 1] + coords[2 * j + 1]);
        std::size_t last = kNone;
        if (signed_area > 0) {
            for (std::size_t i = 0; i < n; ++i) last = insert(static_cast<std::uint32_t>(i), coords, last);
        } else {
            for (std::size_t i = n; i-- > 0;) last = insert(static_cast<std::uint32_t>(i), coords, last);
        }
        if (last != kNone && equals(last, nodes_[last].next)) {
            const std::size_t next = nodes_[last].next;
            remove(last);
            last = next;
        }
        return last;
    }

    void cut(std::size_t ear, int pass) {
        if (ear == kNone) return;
        std::size_t stop = ear;
        while (nodes_[ear].prev != nodes_[ear].next) {
            const std::size_t prev = nodes_[ear].prev;
            const std::size_t next = nodes_[ear].next;
            if (is_ear(ear)) {
                out_.push_back(nodes_[prev].i);
                out_.push_back(nodes_[ear].i);
                out_.push_back(nodes_[next].i);
                remove(ear);
                // Skipping the next vertex gives fewer sliver triangles.
                ear = nodes_[next].next;
                stop = ear;
                continue;
            }
            ear = next;
            if (ear == stop) {
                if (pass == 0) {
                    cut(filter(ear, kNone), 1);
                } else if (pass == 1) {
                    cut(cure_local_intersections(filter(ear, kNone)), 2);
                } else {
                    split(ear);
                }
                break;
            }
        }
    }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    std::size_t insert(std::uint32_t i, std::span<const double> coords, std::size_t last) {
        Node node;
        node.i = i;
        node.x = coords[2 * static_cast<std::size_t>(i)];
        node.y = coords[2 * static_cast<std::size_t>(i) + 1];
        const std::size_t id = nodes_.size();
        if (last == kNone) {
            node.prev = node.next = id;
        } else {
            node.next = nodes_[last].next;
            node.prev = last;
            nodes_[nodes_[last].next].prev = id;
            nodes_[last].next = id;
        }
        nodes_.push_back(node);
        return id;
    }

    void remove(std::size_t p) {
        nodes_[nodes_[p].next].prev = nodes_[p].prev;
        nodes_[nodes_[p].prev].next = nodes_[p].next;
    }

    bool equals(std::size_t a, std::size_t b) const {
        return nodes_[a].x == nodes_[b].x && nodes_[a].y == nodes_[b].y;
    }

    // Twice the signed area of p, q, r; negative for a convex corner of the ring.
    double area(std::size_t p, std::size_t q, std::size_t r) const {
        const Node &a = nodes_[p], &b = nodes_[q], &c = nodes_[r];
        return (b.y - a.y) * (c.x - b.x) - (b.x - a.x) * (c.y - b.y);
    }

    static bool point_in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                                  double py) {
        return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
               (bx - px) * (cy - py) >= (cx - px) * (by - py);
    }

    bool is_ear(std::size_t ear) const {
        const std::size_t a = nodes_[ear].prev, b = ear, c = nodes_[ear].next;
        if (area(a, b, c) >= 0) return false; // reflex corner
        const Node &na = nodes_[a], &nb = nodes_[b], &nc = nodes_[c];
        const double x0 = std::min({na.x, nb.x, nc.x}), x1 = std::max({na.x, nb.x, nc.x});
        const double y0 = std::min({na.y, nb.y, nc.y}), y1 = std::max({na.y, nb.y, nc.y});
        for (std::size_t p = nodes_[c].next; p != a; p = nodes_[p].next) {
            const Node& np = nodes_[p];
            if (np.x >= x0 && np.x <= x1 && np.y >= y0 && np.y <= y1 &&
                point_in_triangle(na.x, na.y, nb.x, nb.y, nc.x, nc.y, np.x, np.y) &&
                area(np.prev, p, np.next) >= 0)
                return false;
        }
        return true;
    }

    // Drops duplicate and collinear vertices between start and end.
    std::size_t filter(std::size_t start, std::size_t end) {
        if (start == kNone) return start;
        if (end == kNone) end = start;
        std::size_t p = start;
        bool again = false;
        do {
            again = false;
            if (equals(p, nodes_[p].next) || area(nodes_[p].prev, p, nodes_[p].next) == 0) {
                remove(p);
                p = end = nodes_[p].prev;
                if (p == nodes_[p].next) break;
                again = true;
            } else {
                p = nodes_[p].next;
            }
        } while (again || p != end);
        return end;
    }

    static int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

    bool on_segment(std::size_t p, std::size_t q, std::size_t r) const {
        const Node &a = nodes_[p], &b = nodes_[q], &c = nodes_[r];
        return b.x <= std::max(a.x, c.x) && b.x >= std::min(a.x, c.x) && b.y <= std::max(a.y, c.y) &&
               b.y >= std::min(a.y, c.y);
    }

    bool intersects(std::size_t p1, std::size_t q1, std::size_t p2, std::size_t q2) const {
        const int o1 = sign(area(p1, q1, p2)), o2 = sign(area(p1, q1, q2));
        const int o3 = sign(area(p2, q2, p1)), o4 = sign(area(p2, q2, q1));
        if (o1 != o2 && o3 != o4) return true;
        if (o1 == 0 && on_segment(p1, p2, q1)) return true;
        if (o2 == 0 && on_segment(p1, q2, q1)) return true;
        if (o3 == 0 && on_segment(p2, p1, q2)) return true;
        if (o4 == 0 && on_segment(p2, q1, q2)) return true;
        return false;
    }

    bool locally_inside(std::size_t a, std::size_t b) const {
        const std::size_t prev = nodes_[a].prev, next = nodes_[a].next;
        return area(prev, a, next) < 0 ? area(a, b, next) >= 0 && area(a, prev, b) >= 0
                                       : area(a, b, prev) < 0 || area(a, next, b) < 0;
    }

    bool middle_inside(std::size_t a, std::size_t b) const {
        const double px = (nodes_[a].x + nodes_[b].x) / 2, py = (nodes_[a].y + nodes_[b].y) / 2;
        bool inside = false;
        std::size_t p = a;
        do {
            const Node &n = nodes_[p], &m = nodes_[n.next];
            if ((n.y > py) != (m.y > py) && m.y != n.y && px < (m.x - n.x) * (py - n.y) / (m.y - n.y) + n.x)
                inside = !inside;
            p = n.next;
        } while (p != a);
        return inside;
    }

    bool intersects_ring(std::size_t a, std::size_t b) const {
        std::size_t p = a;
        do {
            const std::size_t q = nodes_[p].next;
            if (nodes_[p].i != nodes_[a].i && nodes_[q].i != nodes_[a].i && nodes_[p].i != nodes_[b].i &&
                nodes_[q].i != nodes_[b].i && intersects(p, q, a, b))
                return true;
            p = q;
        } while (p != a);
        return false;
    }

    bool is_valid_diagonal(std::size_t a, std::size_t b) const {
        const Node &na = nodes_[a], &nb = nodes_[b];
        if (nodes_[na.next].i == nb.i || nodes_[na.prev].i == nb.i || intersects_ring(a, b)) return false;
        const bool inside = locally_inside(a, b) && locally_inside(b, a) && middle_inside(a, b) &&
                            (area(na.prev, a, nb.prev) != 0 || area(a, nb.prev, b) != 0);
        const bool zero_length = equals(a, b) && area(na.prev, a, na.next) > 0 && area(nb.prev, b, nb.next) > 0;
        return inside || zero_length;
    }

    // A vertex pair whose edges cross just beside it (a self-touching ring): cut the
    // triangle there and drop the two middle vertices.
    std::size_t cure_local_intersections(std::size_t start) {
        if (start == kNone) return start;
        std::size_t p = start;
        do {
            const std::size_t a = nodes_[p].prev;
            const std::size_t pn = nodes_[p].next;
            const std::size_t b = nodes_[pn].next;
            if (!equals(a, b) && intersects(a, p, pn, b) && locally_inside(a, b) && locally_inside(b, a)) {
                out_.push_back(nodes_[a].i);
                out_.push_back(nodes_[p].i);
                out_.push_back(nodes_[b].i);
                remove(p);
                remove(pn);
                p = start = b;
            }
            p = nodes_[p].next;
        } while (p != start);
        return filter(p, kNone);
    }

    // Links a to b with two new nodes and returns the start of the second ring.
    std::size_t split_ring(std::size_t a, std::size_t b) {
        const std::size_t a2 = nodes_.size();
        const std::size_t b2 = a2 + 1;
        const std::size_t an = nodes_[a].next;
        const std::size_t bp = nodes_[b].prev;
        Node na = nodes_[a], nb = nodes_[b];
        nodes_.push_back(na);
        nodes_.push_back(nb);
        nodes_[a].next = b;
        nodes_[b].prev = a;
        nodes_[a2].next = an;
        nodes_[an].prev = a2;
        nodes_[b2].next = a2;
        nodes_[a2].prev = b2;
        nodes_[bp].next = b2;
        nodes_[b2].prev = bp;
        return b2;
    }

    // Last resort: split the ring along a valid diagonal and cut both halves.
    void split(std::size_t start) {
        std::size_t a = start;
        do {
            std::size_t b = nodes_[nodes_[a].next].next;
            while (b != nodes_[a].prev) {
                if (nodes_[a].i != nodes_[b].i && is_valid_diagonal(a, b)) {
                    std::size_t c = split_ring(a, b);
                    a = filter(a, nodes_[a].next);
                    c = filter(c, nodes_[c].next);
                    cut(a, 0);
                    cut(c, 0);
                    return;
                }
                b = nodes_[b].next;
            }
            a = nodes_[a].next;
        } while (a != start);
    }

    std::vector<Node> nodes_;
    std::vector<std::uint32_t>& out_;
};

} // namespace

EarcutResult earcut(std::span<const double> coords) {
    EarcutResult result;
    if (coords.size() % 2 != 0) {
        result.error = "the coordinate list has an odd length";
        return result;
    }
    if (coords.size() / 2 > std::numeric_limits<std::uint32_t>::max()) {
        result.error = "too many vertices";
        return result;
    }
    if (coords.size() < 6) return result;
    Earcutter cutter(result.indices);
    const std::size_t start = cutter.ring(coords);
    cutter.cut(start, 0);
    return result;
}

} // namespace quorlith
