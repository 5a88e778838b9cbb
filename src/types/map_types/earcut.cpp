/*
 * Triangulates one polygon ring by ear clipping and writes three input vertex indices per triangle
 * into the result. earcut checks the input first. An Earcutter then links the ring into a node
 * pool, always in one winding, and builds a z-order index for large rings. Its cut method clips
 * ears, and when a full round finds none it escalates: it drops degenerate vertices, then cuts
 * self-touching corners, then splits the ring along a diagonal. All progress passes through tick
 * and setup_tick, which count work, ask the caller's KeepGoing with the share of triangles made
 * and stop at a work limit; after a stop, the triangles already made stay in the result.
 */
#include "types/map_types/earcut.h"

#include <algorithm>
#include <limits>

namespace quorlith {
namespace {

// Marks a missing node: an empty ring's start, the ends of the z-order list, or links not yet set.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Rings above this many vertices find the vertices inside an ear through the z-order index.
constexpr std::size_t kHashingAbove = 80;

// The ring as a doubly linked list in a pool; splitting adds nodes, so links are indices.
// prev_z and next_z link the same nodes in z-order.
struct Node {
    // Split copies share the index of the vertex they copy.
    std::uint32_t i = 0; // vertex index in the input
    double x = 0.0, y = 0.0;
    std::size_t prev = kNone, next = kNone;
    // Split copies start at -1 and get their value when their half of the ring is indexed.
    std::int32_t z = -1; // -1: not computed yet
    std::size_t prev_z = kNone, next_z = kNone;
};

// Holds the pool, the output and the work counters for one earcut call. ring must run once before
// cut. A removed node keeps its own links, and filter and cut step through them after a removal.
class Earcutter {
public:
    // total_triangles_ is n - 2 for n vertices, the count of a full triangulation; the value 1
    // below three vertices keeps ask from dividing by zero.
    Earcutter(std::vector<std::uint32_t>& out, const KeepGoing& keep_going, std::size_t vertices,
              std::uint64_t work_limit)
        : out_(out), keep_going_(keep_going), total_triangles_(vertices > 2 ? vertices - 2 : 1),
          work_limit_(work_limit) {}

    // Returns the node to start cutting from, or kNone when the caller stopped during linking.
    // Expects at least three vertices, as earcut ensures.
    std::size_t ring(std::span<const double> coords) {
        const std::size_t n = coords.size() / 2;
        // Leaves room beyond n for the pairs of copies that splits add; further splits grow the
        // pool.
        nodes_.reserve(n + n / 4 + 4);
        // The ears are cut in one winding: the ring is linked forwards or backwards by the
        // sign of its area.
        double signed_area = 0.0;
        // Twice the signed area by the trapezoid sum, with j trailing i by one around the ring.
        // For (0,0),(1,0),(1,1),(0,1) only j = 2, i = 3 contributes, (1 - 0)(1 + 1) = 2, so a
        // counter-clockwise ring with y up is positive and is linked in input order.
        for (std::size_t i = 0, j = n - 1; i < n; j = i++)
            signed_area += (coords[2 * j] - coords[2 * i]) * (coords[2 * i + 1] + coords[2 * j + 1]);
        std::size_t last = kNone;
        // A full triangulation of n vertices gives n - 2 triangles, which is 3(n - 2) indices.
        out_.reserve(3 * n);
        if (signed_area > 0) {
            // setup_tick in the loop condition ends linking early on a stop; the half-linked ring
            // is then dropped at the next check.
            for (std::size_t i = 0; i < n && setup_tick(); ++i) last = insert(static_cast<std::uint32_t>(i), coords, last);
        } else {
            // Clockwise input is linked from its last vertex backwards, so the list always runs in
            // the winding where area() is negative at convex corners.
            for (std::size_t i = n; i-- > 0 && setup_tick();) last = insert(static_cast<std::uint32_t>(i), coords, last);
        }
        if (stopped_) return kNone;
        // In either winding, last and its next hold the first and last input vertices; when they
        // coincide, the repeated closing vertex is dropped.
        if (last != kNone && equals(last, nodes_[last].next)) {
            const std::size_t next = nodes_[last].next;
            remove(last);
            last = next;
        }
        // Only large rings get the index; below the threshold inv_size_ stays 0 and ears are
        // tested by a full scan.
        if (n > kHashingAbove) {
            min_x_ = max_x_ = coords[0];
            min_y_ = max_y_ = coords[1];
            for (std::size_t i = 1; i < n; ++i) {
                min_x_ = std::min(min_x_, coords[2 * i]);
                max_x_ = std::max(max_x_, coords[2 * i]);
                min_y_ = std::min(min_y_, coords[2 * i + 1]);
                max_y_ = std::max(max_y_, coords[2 * i + 1]);
            }
            // Coordinates become 15-bit integers for the z-order.
            const double size = std::max(max_x_ - min_x_, max_y_ - min_y_);
            // Example: a ring 100 wide and 40 tall gives 327.67, which maps x from min_x_ onto
            // 0..32767. An extent that is zero, infinite or NaN fails the test and leaves the
            // index off.
            inv_size_ = size > 0 && size < std::numeric_limits<double>::infinity() ? 32767.0 / size : 0.0;
        }
        return last;
    }

    // Clips ears starting at ear until at most two nodes remain. A full round without an ear
    // escalates by pass. Pass 0 drops duplicate and collinear vertices and retries. Pass 1 also
    // cuts self-touching corners. Pass 2 splits the ring, and both halves start again at pass 0.
    // Returns early on a stop.
    void cut(std::size_t ear, int pass) {
        if (ear == kNone || stopped_) return;
        // The index is built once per ring, on its first pass; later passes reuse it, because
        // remove keeps the z-order list in step.
        if (pass == 0 && inv_size_ != 0.0) index_curve(ear);
        std::size_t stop = ear;
        // prev equals next once the ring is down to two nodes, or to one.
        while (nodes_[ear].prev != nodes_[ear].next) {
            if (!tick()) return;
            const std::size_t prev = nodes_[ear].prev;
            const std::size_t next = nodes_[ear].next;
            if (inv_size_ != 0.0 ? is_ear_hashed(ear) : is_ear(ear)) {
                out_.push_back(nodes_[prev].i);
                out_.push_back(nodes_[ear].i);
                out_.push_back(nodes_[next].i);
                remove(ear);
                // Skipping the next vertex gives fewer sliver triangles.
                ear = nodes_[next].next;
                // A fruitless round is counted from the last clipped ear, so every vertex gets a
                // new test after each cut.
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

    bool stopped() const { return stopped_; }
    bool exhausted() const { return exhausted_; }

private:
    // Asks the caller now and then whether to go on, with the share of triangles made, and
    // stops at the work limit. Counted in vertices visited, so that a ring whose every ear
    // test scans far still asks often.
    bool tick() {
        if (stopped_) return false;
        // Work is checked in batches of kWorkPerCall (16384); the scans inside ear tests add to
        // work_ directly, so one batch can run well past that size.
        if (++work_ < kWorkPerCall) return true;
        total_work_ += work_;
        work_ = 0;
        // A limit of 0 means no limit. Passing the limit sets both flags, and earcut reports this
        // as exhausted, not stopped.
        if (work_limit_ != 0 && total_work_ > work_limit_) {
            exhausted_ = stopped_ = true;
            return false;
        }
        return ask();
    }

    // The same for the work of setting up (linking, the z-order index), which the work
    // limit does not count.
    bool setup_tick() {
        if (stopped_) return false;
        if (++setup_work_ < kWorkPerCall) return true;
        setup_work_ = 0;
        return ask();
    }

    bool ask() {
        // Without a callback, work goes on until the ring is done or the limit is reached.
        if (!keep_going_) return true;
        // Share of triangles made: 12 indices for 10 vertices, which have 8 triangles, give 4 / 8
        // = 0.5. Capped at 1.
        const double done = std::min(1.0, static_cast<double>(out_.size() / 3) / static_cast<double>(total_triangles_));
        if (!keep_going_(done)) stopped_ = true;
        return !stopped_;
    }

    // Appends vertex i after last and returns its node; the first node links to itself, forming a
    // ring of one.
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

    // Unlinks p from both lists but leaves p's own links as they were, so callers can still step
    // from it to its former neighbours. The z links are touched only where they are set.
    void remove(std::size_t p) {
        Node& n = nodes_[p];
        nodes_[n.next].prev = n.prev;
        nodes_[n.prev].next = n.next;
        if (n.prev_z != kNone) nodes_[n.prev_z].next_z = n.next_z;
        if (n.next_z != kNone) nodes_[n.next_z].prev_z = n.prev_z;
    }

    bool equals(std::size_t a, std::size_t b) const {
        return nodes_[a].x == nodes_[b].x && nodes_[a].y == nodes_[b].y;
    }

    // Twice the signed area of p, q, r; negative for a convex corner of the ring.
    double area(std::size_t p, std::size_t q, std::size_t r) const {
        const Node &a = nodes_[p], &b = nodes_[q], &c = nodes_[r];
        return (b.y - a.y) * (c.x - b.x) - (b.x - a.x) * (c.y - b.y);
    }

    // Points on the triangle's edges count as inside.
    static bool point_in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                                  double py) {
        return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
               (bx - px) * (cy - py) >= (cx - px) * (by - py);
    }

    bool is_ear(std::size_t ear) const {
        const std::size_t a = nodes_[ear].prev, b = ear, c = nodes_[ear].next;
        // A straight corner (area 0) is refused as well.
        if (area(a, b, c) >= 0) return false; // reflex corner
        const Node &na = nodes_[a], &nb = nodes_[b], &nc = nodes_[c];
        const double x0 = std::min({na.x, nb.x, nc.x}), x1 = std::max({na.x, nb.x, nc.x});
        const double y0 = std::min({na.y, nb.y, nc.y}), y1 = std::max({na.y, nb.y, nc.y});
        // Scans every vertex outside the ear. A vertex inside the triangle blocks the ear only
        // when its own corner is not convex. The box test skips most vertices cheaply first.
        for (std::size_t p = nodes_[c].next; p != a; p = nodes_[p].next) {
            ++work_;
            const Node& np = nodes_[p];
            if (np.x >= x0 && np.x <= x1 && np.y >= y0 && np.y <= y1 &&
                point_in_triangle(na.x, na.y, nb.x, nb.y, nc.x, nc.y, np.x, np.y) &&
                area(np.prev, p, np.next) >= 0)
                return false;
        }
        return true;
    }

    // A vertex of the ring other than a and c that lies in the ear's triangle and is not convex.
    bool blocks(std::size_t p, std::size_t a, std::size_t c, double x0, double y0, double x1, double y1) const {
        ++work_;
        const Node &np = nodes_[p], &na = nodes_[a], &nb = nodes_[na.next], &nc = nodes_[c];
        return np.x >= x0 && np.x <= x1 && np.y >= y0 && np.y <= y1 && p != a && p != c &&
               point_in_triangle(na.x, na.y, nb.x, nb.y, nc.x, nc.y, np.x, np.y) && area(np.prev, p, np.next) >= 0;
    }

    // is_ear over the vertices whose z-order lies within the triangle's box.
    bool is_ear_hashed(std::size_t ear) const {
        const std::size_t a = nodes_[ear].prev, b = ear, c = nodes_[ear].next;
        if (area(a, b, c) >= 0) return false;
        const Node &na = nodes_[a], &nb = nodes_[b], &nc = nodes_[c];
        const double x0 = std::min({na.x, nb.x, nc.x}), x1 = std::max({na.x, nb.x, nc.x});
        const double y0 = std::min({na.y, nb.y, nc.y}), y1 = std::max({na.y, nb.y, nc.y});
        // z-order grows with each coordinate, so every point of the box has a z between the values
        // of its lower-left and upper-right corners; the search stops outside that interval.
        const std::int32_t min_z = z_order(x0, y0), max_z = z_order(x1, y1);
        std::size_t p = nodes_[ear].prev_z, n = nodes_[ear].next_z;
        // Walks down and up from the ear in turn, then finishes whichever side still has
        // candidates.
        while (p != kNone && nodes_[p].z >= min_z && n != kNone && nodes_[n].z <= max_z) {
            if (blocks(p, a, c, x0, y0, x1, y1)) return false;
            p = nodes_[p].prev_z;
            if (blocks(n, a, c, x0, y0, x1, y1)) return false;
            n = nodes_[n].next_z;
        }
        for (; p != kNone && nodes_[p].z >= min_z; p = nodes_[p].prev_z)
            if (blocks(p, a, c, x0, y0, x1, y1)) return false;
        for (; n != kNone && nodes_[n].z <= max_z; n = nodes_[n].next_z)
            if (blocks(n, a, c, x0, y0, x1, y1)) return false;
        return true;
    }

    // Interleaved bits of the 15-bit integer coordinates.
    std::int32_t z_order(double px, double py) const {
        // Spreads the 15 bits to the even bit positions: 3 (0b11) becomes 5 (0b101). With y
        // shifted one bit left, x = 3 and y = 1 give 5 | 2 = 7. The result fits 30 bits, so it
        // stays non-negative.
        auto spread = [](std::uint32_t v) {
            v = (v | (v << 8)) & 0x00FF00FFu;
            v = (v | (v << 4)) & 0x0F0F0F0Fu;
            v = (v | (v << 2)) & 0x33333333u;
            v = (v | (v << 1)) & 0x55555555u;
            return v;
        };
        const auto to_int = [&](double v, double min) -> std::uint32_t {
            const double scaled = (v - min) * inv_size_;
            // Clamped into 0..32767, so a point beyond the ring's box still gets a z.
            if (!(scaled > 0.0)) return 0; // NaN too
            return scaled >= 32767.0 ? 32767u : static_cast<std::uint32_t>(scaled);
        };
        return static_cast<std::int32_t>(spread(to_int(px, min_x_)) | (spread(to_int(py, min_y_)) << 1));
    }

    // Links the ring's nodes in z-order as well.
    void index_curve(std::size_t start) {
        std::size_t p = start;
        do {
            Node& n = nodes_[p];
            // Only nodes without a z get one; copies made by a split have -1.
            if (n.z < 0) n.z = z_order(n.x, n.y);
            n.prev_z = n.prev;
            n.next_z = n.next;
            p = n.next;
            // Its answer is ignored here; a stop takes effect at cut's next tick.
            setup_tick();
        } while (p != start);
        // p is back at start. The circle is opened just before start, so the z list becomes a
        // plain list ending in kNone, which remove and the hashed search depend on.
        nodes_[nodes_[p].prev_z].next_z = kNone;
        nodes_[p].prev_z = kNone;
        // The sorted head is not kept: the hashed search starts from each ear's own z links.
        sort_linked(p);
    }

    // Linked-list merge sort by z (Simon Tatham's), stable.
    void sort_linked(std::size_t list) {
        std::size_t in_size = 1;
        std::size_t merges = 0;
        // Each round merges neighbouring runs of in_size nodes into runs twice as long; a round
        // with a single merge leaves one sorted run and ends the sort.
        do {
            std::size_t p = list, tail = kNone;
            list = kNone;
            merges = 0;
            while (p != kNone) {
                ++merges;
                std::size_t q = p, p_size = 0;
                for (std::size_t i = 0; i < in_size; ++i) {
                    ++p_size;
                    q = nodes_[q].next_z;
                    if (q == kNone) break;
                }
                std::size_t q_size = in_size;
                while (p_size > 0 || (q_size > 0 && q != kNone)) {
                    // A stop is heard after the sort, which leaves the list whole.
                    setup_tick();
                    std::size_t e;
                    if (p_size != 0 && (q_size == 0 || q == kNone || nodes_[p].z <= nodes_[q].z)) {
                        e = p;
                        p = nodes_[p].next_z;
                        --p_size;
                    } else {
                        e = q;
                        q = nodes_[q].next_z;
                        --q_size;
                    }
                    if (tail != kNone) nodes_[tail].next_z = e;
                    else list = e;
                    nodes_[e].prev_z = tail;
                    tail = e;
                }
                p = q;
            }
            nodes_[tail].next_z = kNone;
            in_size *= 2;
        } while (merges > 1);
    }

    // Drops duplicate and collinear vertices between start and end.
    std::size_t filter(std::size_t start, std::size_t end) {
        if (start == kNone) return start;
        if (end == kNone) end = start;
        std::size_t p = start;
        bool again = false;
        do {
            again = false;
            // A vertex equal to its next, or straight between its neighbours (a spike that doubles
            // back included), adds no area.
            if (equals(p, nodes_[p].next) || area(nodes_[p].prev, p, nodes_[p].next) == 0) {
                remove(p);
                // Steps back to the removed vertex's former neighbour, whose corner has changed,
                // and rechecks from there. end moves with it, so the loop ends only after a full
                // pass without removals.
                p = end = nodes_[p].prev;
                // Only one node is left, so there is nothing more to drop.
                if (p == nodes_[p].next) break;
                again = true;
            } else {
                p = nodes_[p].next;
            }
        } while (again || p != end);
        return end;
    }

    static int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

    // Checks only that q lies within the box of p and r; callers use it where the three points are
    // already collinear.
    bool on_segment(std::size_t p, std::size_t q, std::size_t r) const {
        const Node &a = nodes_[p], &b = nodes_[q], &c = nodes_[r];
        return b.x <= std::max(a.x, c.x) && b.x >= std::min(a.x, c.x) && b.y <= std::max(a.y, c.y) &&
               b.y >= std::min(a.y, c.y);
    }

    // Segments p1-q1 and p2-q2 cross or touch: their ends lie on opposite sides of each other's
    // line, or an end lies on the other segment.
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

    // Whether the diagonal a-b leaves a into the ring. At a convex corner, b must lie between a's
    // two edges; at a reflex corner, b must lie outside the wedge that the corner leaves outside
    // the ring.
    bool locally_inside(std::size_t a, std::size_t b) const {
        const std::size_t prev = nodes_[a].prev, next = nodes_[a].next;
        return area(prev, a, next) < 0 ? area(a, b, next) >= 0 && area(a, prev, b) >= 0
                                       : area(a, b, prev) < 0 || area(a, next, b) < 0;
    }

    // Even-odd count of the ring edges crossed by a ray from the diagonal's midpoint towards +x.
    bool middle_inside(std::size_t a, std::size_t b) const {
        const double px = (nodes_[a].x + nodes_[b].x) / 2, py = (nodes_[a].y + nodes_[b].y) / 2;
        bool inside = false;
        std::size_t p = a;
        do {
            ++work_;
            const Node &n = nodes_[p], &m = nodes_[n.next];
            if ((n.y > py) != (m.y > py) && m.y != n.y && px < (m.x - n.x) * (py - n.y) / (m.y - n.y) + n.x)
                inside = !inside;
            p = n.next;
        } while (p != a);
        return inside;
    }

    // Edges that touch a or b are skipped, since they meet the diagonal at its ends. They are
    // found by input index, so split copies are skipped too.
    bool intersects_ring(std::size_t a, std::size_t b) const {
        std::size_t p = a;
        do {
            ++work_;
            const std::size_t q = nodes_[p].next;
            if (nodes_[p].i != nodes_[a].i && nodes_[q].i != nodes_[a].i && nodes_[p].i != nodes_[b].i &&
                nodes_[q].i != nodes_[b].i && intersects(p, q, a, b))
                return true;
            p = q;
        } while (p != a);
        return false;
    }

    // A diagonal is taken when it joins no neighbours, crosses no edge, and runs inside the ring
    // at both ends and at its midpoint, unless a's predecessor, a, b's predecessor and b all lie
    // on one line. It is also taken when a and b are the same point and both of their corners have
    // positive area.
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
            // On a stop, the ring is returned as it stands.
            if (!tick()) return start;
            const std::size_t a = nodes_[p].prev;
            const std::size_t pn = nodes_[p].next;
            const std::size_t b = nodes_[pn].next;
            // Edge a-p crosses edge pn-b just past p. The triangle a, p, b covers the crossing,
            // and a-b must run inside the ring at both ends.
            if (!equals(a, b) && intersects(a, p, pn, b) && locally_inside(a, b) && locally_inside(b, a)) {
                out_.push_back(nodes_[a].i);
                out_.push_back(nodes_[p].i);
                out_.push_back(nodes_[b].i);
                remove(p);
                remove(pn);
                // Restarts the round from b, the corner the cut changed.
                p = start = b;
            }
            p = nodes_[p].next;
        } while (p != start);
        // The removals can leave duplicate or collinear vertices, which filter drops.
        return filter(p, kNone);
    }

    // Links a to b with two new nodes and returns the start of the second ring.
    std::size_t split_ring(std::size_t a, std::size_t b) {
        const std::size_t a2 = nodes_.size();
        const std::size_t b2 = a2 + 1;
        const std::size_t an = nodes_[a].next;
        const std::size_t bp = nodes_[b].prev;
        Node na, nb;
        na.i = nodes_[a].i;
        na.x = nodes_[a].x;
        na.y = nodes_[a].y;
        nb.i = nodes_[b].i;
        nb.x = nodes_[b].x;
        nb.y = nodes_[b].y;
        nodes_.push_back(na);
        nodes_.push_back(nb);
        // After the relinking, one ring runs a, b, … back to a, and the other runs a2, a's old
        // next, …, b's old prev, b2.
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
            // b starts two steps on from a and stops before a's prev, so a-b is never an existing
            // edge.
            std::size_t b = nodes_[nodes_[a].next].next;
            while (b != nodes_[a].prev) {
                if (!tick()) return;
                if (nodes_[a].i != nodes_[b].i && is_valid_diagonal(a, b)) {
                    std::size_t c = split_ring(a, b);
                    // Each half is filtered over the stretch where the new edge joins it, then cut
                    // from pass 0, which rebuilds its z-order index.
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
    const KeepGoing& keep_going_;
    std::size_t total_triangles_;
    static constexpr std::uint64_t kWorkPerCall = 1 << 14;
    mutable std::uint64_t work_ = 0; // vertices visited since the caller was last asked
    // Counted apart from work_, so setup work never reaches work_limit_.
    std::uint64_t setup_work_ = 0;
    std::uint64_t total_work_ = 0;
    std::uint64_t work_limit_ = 0;
    bool stopped_ = false;
    // exhausted_ marks a stop by the work limit; stopped_ is set both for that and for a stop by
    // the caller.
    bool exhausted_ = false;
    // The box of the ring, set only when the index is used.
    double min_x_ = 0.0, min_y_ = 0.0, max_x_ = 0.0, max_y_ = 0.0;
    double inv_size_ = 0.0; // 0: no z-order index
};

} // namespace

// Takes the ring as x, y pairs. With fewer than three vertices, the result has no triangles and no
// error.
EarcutResult earcut(std::span<const double> coords, const KeepGoing& keep_going, std::uint64_t work_limit) {
    EarcutResult result;
    if (coords.size() % 2 != 0) {
        result.error = "the coordinate list has an odd length";
        return result;
    }
    // Node::i and the output indices are 32-bit.
    if (coords.size() / 2 > std::numeric_limits<std::uint32_t>::max()) {
        result.error = "too many vertices";
        return result;
    }
    if (coords.size() < 6) return result;
    Earcutter cutter(result.indices, keep_going, coords.size() / 2, work_limit);
    const std::size_t start = cutter.ring(coords);
    cutter.cut(start, 0);
    result.exhausted = cutter.exhausted();
    // stopped reports only a stop by the caller; a stop at the work limit shows as exhausted.
    result.stopped = cutter.stopped() && !result.exhausted;
    return result;
}

} // namespace quorlith
