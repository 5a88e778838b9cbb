#include "types/map_types/monotone_triangulation.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <type_traits>

#include "types/map_types/exact_orientation.h"

namespace quorlith {
namespace {

// The sweep runs along x, then y: "before" is this order throughout.
struct XY {
    double x, y;
};

bool before(XY a, XY b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }
bool same(XY a, XY b) { return a.x == b.x && a.y == b.y; }
int orientation(XY a, XY b, XY c) { return exact_orientation(a.x, a.y, b.x, b.y, c.x, c.y); }
// q lies above c, or level with it to its right.
bool upper(XY q, XY c) { return q.y > c.y || (q.y == c.y && q.x > c.x); }

// The same on the corners of a ring cut at its crossings (orientation from crossing_point.h).
bool before(const CutPoint& a, const CutPoint& b) {
    const int x = compare_x(a, b);
    return x < 0 || (x == 0 && compare_y(a, b) < 0);
}
bool same(const CutPoint& a, const CutPoint& b) { return compare_x(a, b) == 0 && compare_y(a, b) == 0; }
bool upper(const CutPoint& q, const CutPoint& c) {
    const int y = compare_y(q, c);
    return y > 0 || (y == 0 && compare_x(q, c) > 0);
}

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A stretch of boundary as the sweep keeps it, between two nodes (the distinct places of
// the ring's vertices, numbered in sweep order, lo < hi). Edges of the ring that run over
// it count +1 from lo to hi and -1 back; `above` is the winding number just above it.
// Winding numbers stay below the vertex count, which 32 bits hold.
struct Seg {
    std::uint32_t lo = 0, hi = 0;
    std::int32_t delta = 0;
    std::int32_t above = 0;
    // The last node seen in the face above, and whether that face closed in on it from
    // both sides there (a merge, which a later diagonal must open again).
    std::uint32_t helper = kNone;
    bool helper_merges = false;
};

// A stretch that starts at the node being swept: up to node `hi`.
struct Start {
    std::uint32_t hi;
    std::int32_t delta;
};

// P is XY for a ring of doubles, CutPoint for one cut at its crossings.
template <class P>
class Cutter {
public:
    Cutter(std::span<const double> coords, std::span<const CutPoint> cut, const KeepGoing& keep_going)
        : coords_(coords), cut_(cut), pacer_(keep_going), status_(Below{&broken_}) {}

    std::optional<std::vector<std::uint32_t>> run() {
        if (!nodes()) return std::nullopt;
        if (pts_.size() < 3) return std::vector<std::uint32_t>{};
        if (!sweep()) return std::nullopt;
        if (!pacer_.ask(0.6)) return std::nullopt;
        if (!pieces()) return std::nullopt;
        return std::move(out_);
    }

private:
    // The distinct places in sweep order, each with the first vertex there; the ring's
    // edges as stretches between them, listed by their first node.
    bool nodes() {
        const std::size_t n = size();
        const auto share = [] { return 0.0; };
        struct Event {
            P p;
            std::uint32_t vertex;
        };
        std::vector<Event> events;
        events.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const P p = at(i);
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
            events.push_back({p, static_cast<std::uint32_t>(i)});
            if (!pacer_.step(1, share)) return false;
        }
        // Sorted as copies, which is much faster than through the indices.
        const auto in_order = [](const Event& a, const Event& b) {
            return before(a.p, b.p) || (same(a.p, b.p) && a.vertex < b.vertex);
        };
        if (!paced_sort(events, in_order, pacer_, share)) return false;
        std::vector<std::uint32_t> node_of;
        if (!paced_assign(node_of, n, 0u, pacer_, share)) return false;
        pts_.reserve(n);
        vertex_.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            if (k == 0 || !same(events[k - 1].p, events[k].p)) {
                pts_.push_back(events[k].p);
                vertex_.push_back(events[k].vertex);
            }
            node_of[events[k].vertex] = static_cast<std::uint32_t>(pts_.size() - 1);
            if (!pacer_.step(1, share)) return false;
        }
        const auto m = static_cast<std::uint32_t>(pts_.size());
        if (!paced_assign(first_start_, m + 1, 0u, pacer_, share)) return false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t a = node_of[i], b = node_of[(i + 1) % n];
            if (a != b) ++first_start_[std::min(a, b) + 1];
            if (!pacer_.step(1, share)) return false;
        }
        for (std::uint32_t u = 0; u < m; ++u) first_start_[u + 1] += first_start_[u];
        if (!pacer_.step(WorkPacer::kUnitsPerClockRead, share)) return false;
        if (!paced_assign(starts_, first_start_[m], Start{0, 0}, pacer_, share)) return false;
        std::vector<std::uint32_t> fill;
        if (!paced_assign(fill, m, 0u, pacer_, share)) return false;
        std::copy(first_start_.begin(), first_start_.end() - 1, fill.begin());
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t a = node_of[i], b = node_of[(i + 1) % n];
            if (a == b) continue;
            starts_[fill[std::min(a, b)]++] = {std::max(a, b), a < b ? 1 : -1};
            if (!pacer_.step(1, share)) return false;
        }
        if (!paced_assign(later_, m, kNone, pacer_, share)) return false;
        later_starts_.reserve(n);
        later_next_.reserve(n);
        // Stretches cut where they pass through a node: on a ring whose edges do not cross,
        // at most one per node (two passing through in different directions cross there, and
        // stretches along one line are one). Past this the ring crosses itself at its
        // vertices, and is refused rather than let grow to n squared.
        budget_ = static_cast<std::uint64_t>(n) + 64;
        return true;
    }

    // A stretch in the status with its ends' places, so that comparing two reads nothing
    // else.
    struct Key {
        std::uint32_t seg, lo, hi;
        P p0, p1;
    };
    Key key(std::uint32_t s) const {
        return {s, segs_[s].lo, segs_[s].hi, pts_[segs_[s].lo], pts_[segs_[s].hi]};
    }
    // A node's place; a stretch that ends there holds it, known without arithmetic.
    struct PointKey {
        P p;
        std::uint32_t node;
    };
    // Stretches the sweep line meets, from below to above. Two are compared where the later
    // one starts.
    struct Below {
        using is_transparent = void;
        bool* broken;
        bool operator()(const Key& a, const Key& b) const {
            if (a.seg == b.seg) return false;
            if (b.lo <= a.lo) {
                int o = orientation(b.p0, b.p1, a.p0);
                if (o == 0) o = orientation(b.p0, b.p1, a.p1);
                if (o == 0) *broken = true;
                return o != 0 ? o < 0 : a.seg < b.seg;
            }
            int o = orientation(a.p0, a.p1, b.p0);
            if (o == 0) o = orientation(a.p0, a.p1, b.p1);
            if (o == 0) *broken = true;
            return o != 0 ? o > 0 : a.seg < b.seg;
        }
        bool operator()(const Key& s, PointKey k) const {
            return s.hi != k.node && orientation(s.p0, s.p1, k.p) > 0;
        }
        bool operator()(PointKey k, const Key& s) const {
            return s.hi != k.node && orientation(s.p0, s.p1, k.p) < 0;
        }
    };
    using Status = std::set<Key, Below>;

    // Two neighbours in the status that cross inside both: the ring is refused.
    bool apart(typename Status::iterator a, typename Status::iterator b) const {
        if (a == status_.end() || b == status_.end()) return true;
        const P s0 = a->p0, s1 = a->p1, t0 = b->p0, t1 = b->p1;
        const int o1 = orientation(s0, s1, t0), o2 = orientation(s0, s1, t1);
        if (o1 == 0 && o2 == 0) return false; // stretches on one line are joined, never neighbours
        return !(o1 * o2 < 0 && orientation(t0, t1, s0) * orientation(t0, t1, s1) < 0);
    }

    void diagonal(std::uint32_t a, std::uint32_t b, std::int32_t winding) {
        if (b != kNone && a != b) diagonals_.push_back({std::min(a, b), std::max(a, b), winding});
    }

    // Where the face above s closes in on node u: a merge left behind needs its diagonal.
    void fix_up(std::uint32_t s, std::uint32_t u) {
        if (segs_[s].helper_merges) diagonal(u, segs_[s].helper, segs_[s].above);
    }

    void set_helper(std::uint32_t s, std::uint32_t u, bool merges) {
        segs_[s].helper = u;
        segs_[s].helper_merges = merges;
    }

    // Diagonals that cut the region into x-monotone faces (a sweep with helpers, for many
    // edges at one node), and the stretches that bound it.
    bool sweep() {
        const auto m = static_cast<std::uint32_t>(pts_.size());
        // Room for all on a ring that does not cross itself: a vector that grows copies
        // itself to fresh memory in one go, which takes long on a large one.
        segs_.reserve(2 * static_cast<std::size_t>(starts_.size()) + 16);
        diagonals_.reserve(m);
        std::vector<std::uint32_t> left, right;
        std::vector<Start> starting;
        std::uint64_t spent = 0; // stretches cut
        for (std::uint32_t u = 0; u < m; ++u) {
            // The work of the node before: its stretches.
            if (!pacer_.step(1 + left.size() + starting.size(), [&] { return 0.6 * u / m; })) return false;
            const P p = pts_[u];
            // The stretches that end at p or pass through it lie next to each other; those
            // that pass through are cut there and go on as stretches starting at p.
            const auto [first, last] = status_.equal_range(PointKey{p, u});
            left.clear();
            starting.clear();
            for (auto it = first; it != last; ++it) {
                left.push_back(it->seg);
                if (it->hi != u) {
                    starting.push_back({it->hi, segs_[it->seg].delta});
                    ++spent;
                }
            }
            const typename Status::iterator below_it = first == status_.begin() ? status_.end() : std::prev(first);
            const typename Status::iterator above_it = last;
            const std::uint32_t below = below_it == status_.end() ? kNone : below_it->seg;
            const std::int32_t w0 = below == kNone ? 0 : segs_[below].above;
            std::int32_t w = w0;
            for (const std::uint32_t s : left) {
                if (segs_[s].above - segs_[s].delta != w) return false;
                w = segs_[s].above;
            }
            for (std::uint32_t k = first_start_[u]; k < first_start_[u + 1]; ++k) starting.push_back(starts_[k]);
            for (std::uint32_t k = later_[u]; k != kNone; k = later_next_[k]) starting.push_back(later_starts_[k]);

            // Stretches leaving p along one ray become one chain of pieces between the nodes
            // where any of them ends, each piece counting all that run over it: the first
            // starts here, each other one at the node where the piece before ends. Bottom to
            // top, nearest first. (Handing on the stretches themselves instead, all but the
            // nearest at every node, took n squared steps on a ring walked back and forth
            // along a line in strides.)
            const auto by_ray = [&](const Start& a, const Start& b) {
                const int o = orientation(p, pts_[a.hi], pts_[b.hi]);
                return o > 0 || (o == 0 && a.hi < b.hi);
            };
            if (!paced_sort(starting, by_ray, pacer_, [&] { return 0.6 * u / m; })) return false;
            right.clear();
            for (std::size_t k = 0; k < starting.size();) {
                std::size_t end = k + 1;
                while (end < starting.size() && orientation(p, pts_[starting[k].hi], pts_[starting[end].hi]) == 0) ++end;
                std::int32_t over = 0; // the sum of the deltas that run over the next piece
                for (std::size_t j = k; j < end; ++j) over += starting[j].delta;
                std::uint32_t from = u;
                for (std::size_t j = k; j < end;) {
                    const std::uint32_t to = starting[j].hi;
                    std::int32_t ending = 0;
                    for (; j < end && starting[j].hi == to; ++j) ending += starting[j].delta;
                    // Edges there and back along one piece bound nothing.
                    if (over != 0 && from == u) {
                        Seg s;
                        s.lo = u;
                        s.hi = to;
                        s.delta = over;
                        segs_.push_back(s);
                        right.push_back(static_cast<std::uint32_t>(segs_.size() - 1));
                    } else if (over != 0) {
                        later_starts_.push_back({to, over});
                        later_next_.push_back(later_[from]);
                        later_[from] = static_cast<std::uint32_t>(later_starts_.size() - 1);
                    }
                    over -= ending;
                    from = to;
                }
                k = end;
            }
            if (spent > budget_) return false;
            std::int32_t w_right = w0;
            for (const std::uint32_t s : right) {
                w_right += segs_[s].delta;
                segs_[s].above = w_right;
            }
            if (w_right != w) return false;
            // Only edges there and back along one line meet here: nothing to do.
            if (left.empty() && right.empty()) continue;

            // Faces that end at p between two stretches from the left.
            for (std::size_t i = 0; i + 1 < left.size(); ++i)
                if (segs_[left[i]].above != 0) fix_up(left[i], u);
            if (w0 != 0) {
                if (below == kNone) return false;
                if (left.empty()) {
                    // The face reaches around p from the left: open it towards p.
                    diagonal(u, segs_[below].helper, w0);
                    set_helper(below, u, false);
                } else if (right.empty()) {
                    // The face closes in on p from both sides.
                    fix_up(left.back(), u);
                    fix_up(below, u);
                    set_helper(below, u, true);
                } else {
                    fix_up(below, u);
                    set_helper(below, u, false);
                }
            }
            if (!left.empty() && !right.empty() && segs_[left.back()].above != 0) fix_up(left.back(), u);
            for (const std::uint32_t s : right) set_helper(s, u, false);

            status_.erase(first, last);
            // The stretches from the left end here, those that passed through p included.
            for (const std::uint32_t s : left) segs_[s].hi = u;
            typename Status::iterator lowest = status_.end(), highest = status_.end();
            for (const std::uint32_t s : right) {
                const auto [it, inserted] = status_.insert(key(s));
                if (!inserted) return false;
                if (lowest == status_.end()) lowest = it;
                highest = it;
            }
            if (broken_) return false;
            // The new neighbours must not cross, and the new stretches must sit where p is.
            if (right.empty()) {
                if (!apart(below_it, above_it)) return false;
            } else {
                if (lowest != status_.begin() ? std::prev(lowest) != below_it : below_it != status_.end()) return false;
                if (std::next(highest) != above_it) return false;
                if (!apart(below_it, lowest) || !apart(highest, above_it)) return false;
            }
            if (broken_) return false;
        }
        return status_.empty();
    }

    // Counter-clockwise position of direction d in [0, 2 pi): half planes first, then the turn.
    bool angle_less(std::uint32_t v, std::uint32_t a, std::uint32_t b) const {
        const P c = pts_[v], pa = pts_[a], pb = pts_[b];
        const bool ua = upper(pa, c), ub = upper(pb, c);
        if (ua != ub) return ua;
        return orientation(c, pa, pb) > 0;
    }

    // The faces that the stretches and diagonals bound inside the region, each triangulated.
    bool pieces() {
        const auto m = static_cast<std::uint32_t>(pts_.size());
        const auto share = [] { return 0.6; };
        const auto by_nodes = [](const Diagonal& a, const Diagonal& b) { return a.a != b.a ? a.a < b.a : a.b < b.b; };
        if (!paced_sort(diagonals_, by_nodes, pacer_, share)) return false;
        diagonals_.erase(std::unique(diagonals_.begin(), diagonals_.end(),
                                     [](const Diagonal& a, const Diagonal& b) { return a.a == b.a && a.b == b.b; }),
                         diagonals_.end());
        // From here the nodes are numbered in the order of the ring, so that walking round
        // a face reads memory mostly in order.
        std::vector<std::uint32_t> label, node_at;
        if (!paced_assign(node_at, size(), kNone, pacer_, share)) return false;
        for (std::uint32_t v = 0; v < m; ++v) {
            node_at[vertex_[v]] = v;
            if (!pacer_.step(1, share)) return false;
        }
        if (!paced_assign(label, m, 0u, pacer_, share)) return false;
        {
            std::vector<P> pts;
            std::vector<std::uint32_t> vertex;
            pts.reserve(m);
            vertex.reserve(m);
            for (const std::uint32_t v : node_at) {
                if (v == kNone) continue;
                label[v] = static_cast<std::uint32_t>(pts.size());
                pts.push_back(pts_[v]);
                vertex.push_back(vertex_[v]);
                if (!pacer_.step(1, share)) return false;
            }
            pts_.swap(pts);
            vertex_.swap(vertex);
        }
        // Link k is stretch k, then the diagonals; half-edge 2k runs from its first node to
        // its second, 2k + 1 back, each with the winding number of the face on its left.
        const std::size_t links = segs_.size() + diagonals_.size();
        const auto ends = [&](std::size_t k) {
            return k < segs_.size() ? std::pair(label[segs_[k].lo], label[segs_[k].hi])
                                    : std::pair(label[diagonals_[k - segs_.size()].a], label[diagonals_[k - segs_.size()].b]);
        };
        // The half-edges leaving each node, counter-clockwise, in one array: slots
        // start[v] .. start[v + 1] - 1.
        struct Half {
            std::uint32_t to;
            std::int32_t winding;
            std::uint32_t id; // 2 k or 2 k + 1
        };
        std::vector<std::uint32_t> start, fill;
        if (!paced_assign(start, m + 1, 0u, pacer_, share)) return false;
        for (std::size_t k = 0; k < links; ++k) {
            const auto [a, b] = ends(k);
            ++start[a + 1];
            ++start[b + 1];
            if (!pacer_.step(1, share)) return false;
        }
        for (std::uint32_t v = 0; v < m; ++v) start[v + 1] += start[v];
        std::vector<Half> half;
        if (!paced_assign(half, 2 * links, Half{0, 0, 0}, pacer_, share)) return false;
        if (!paced_assign(fill, m, 0u, pacer_, share)) return false;
        std::copy(start.begin(), start.end() - 1, fill.begin());
        for (std::size_t k = 0; k < links; ++k) {
            const auto [a, b] = ends(k);
            const std::int32_t up = k < segs_.size() ? segs_[k].above : diagonals_[k - segs_.size()].winding;
            const std::int32_t down = k < segs_.size() ? segs_[k].above - segs_[k].delta : up;
            const auto id = static_cast<std::uint32_t>(2 * k);
            half[fill[a]++] = {b, up, id};
            half[fill[b]++] = {a, down, id + 1};
            if (!pacer_.step(1, share)) return false;
        }
        // twin[slot]: the slot of the same link the other way.
        std::vector<std::uint32_t>& slot_of = fill;
        if (!paced_assign(slot_of, 2 * links, 0u, pacer_, share)) return false;
        for (std::uint32_t v = 0; v < m; ++v) {
            const auto b = half.begin() + start[v], e = half.begin() + start[v + 1];
            if (e - b > 1) {
                if (!paced_sort(b, e, [&](const Half& g, const Half& h) { return angle_less(v, g.to, h.to); }, pacer_,
                                share))
                    return false;
                for (auto it = b + 1; it != e; ++it)
                    if (!angle_less(v, (it - 1)->to, it->to)) return false; // two links one way
            }
            for (std::uint32_t k = start[v]; k < start[v + 1]; ++k) slot_of[half[k].id] = k;
            if (!pacer_.step(1 + (e - b), share)) return false;
        }
        std::vector<std::uint32_t> twin, at;
        if (!paced_assign(twin, half.size(), 0u, pacer_, share)) return false;
        // Reads all over slot_of: a tenth of a second for a few million vertices.
        for (std::size_t k = 0; k < half.size(); ++k) {
            twin[k] = slot_of[half[k].id ^ 1];
            if (!pacer_.step(1, share)) return false;
        }
        if (!paced_assign(at, m, kNone, pacer_, share)) return false;

        std::vector<bool> used(half.size(), false);
        std::vector<std::uint32_t> face, loop;
        face.reserve(m);
        loop.reserve(m);
        out_.reserve(3 * static_cast<std::size_t>(m));
        std::size_t traced = 0;
        for (std::uint32_t v = 0; v < m; ++v) {
            for (std::uint32_t first = start[v]; first < start[v + 1]; ++first) {
                if (used[first] || half[first].winding == 0) continue;
                const std::int32_t w = half[first].winding;
                face.clear();
                std::uint32_t k = first, at_node = v;
                do {
                    if (!pacer_.step(1, share)) return false;
                    if (used[k] || half[k].winding != w) return false;
                    used[k] = true;
                    face.push_back(at_node);
                    // Keep the face on the left: at the far node, the half-edge right before
                    // the way back, clockwise.
                    at_node = half[k].to;
                    const std::uint32_t back = twin[k];
                    k = back == start[at_node] ? start[at_node + 1] - 1 : back - 1;
                } while (k != first);
                traced += face.size();
                // A face that passes a node twice is cut there into faces that do not.
                loop.clear();
                for (const std::uint32_t u : face) {
                    if (!pacer_.step(1, share)) return false;
                    if (at[u] == kNone) {
                        at[u] = static_cast<std::uint32_t>(loop.size());
                        loop.push_back(u);
                        continue;
                    }
                    const std::size_t from_here = at[u];
                    if (!triangulate_piece(std::span(loop).subspan(from_here), w)) return false;
                    for (std::size_t j = from_here + 1; j < loop.size(); ++j) at[loop[j]] = kNone;
                    loop.resize(from_here + 1);
                }
                if (!triangulate_piece(loop, w)) return false;
                for (const std::uint32_t u : loop) at[u] = kNone;
                if (!pacer_.step(face.size(), [&] { return 0.6 + 0.4 * static_cast<double>(traced) / half.size(); }))
                    return false;
            }
        }
        return true;
    }

    // One x-monotone piece, counter-clockwise: the stack method. Its triangles turn the way
    // the ring turns around it (the sign of its winding number).
    bool triangulate_piece(std::span<const std::uint32_t> face, std::int32_t winding) {
        const std::size_t k = face.size();
        if (k < 3) return false;
        // Every comparison here may take exact arithmetic: the pacer is stepped after each.
        const auto share = [&] { return 0.6 + 0.4 * static_cast<double>(out_.size()) / static_cast<double>(out_.capacity()); };
        std::size_t lo = 0, hi = 0;
        for (std::size_t i = 1; i < k; ++i) {
            if (before(pts_[face[i]], pts_[face[lo]])) lo = i;
            if (before(pts_[face[hi]], pts_[face[i]])) hi = i;
            if (!pacer_.step(1, share)) return false;
        }
        // Counter-clockwise from the first vertex runs the lower chain, then the upper one
        // back; both must move one way only.
        std::vector<std::pair<std::uint32_t, bool>> sorted; // node, on the lower chain
        sorted.reserve(k);
        std::vector<std::uint32_t> upper;
        for (std::size_t i = lo; i != hi; i = (i + 1) % k) sorted.push_back({face[i], true});
        for (std::size_t i = hi; i != lo; i = (i + 1) % k) upper.push_back(face[i]);
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (!before(pts_[sorted[i - 1].first], pts_[sorted[i].first]) || !pacer_.step(1, share)) return false;
        for (std::size_t i = 1; i < upper.size(); ++i)
            if (!before(pts_[upper[i]], pts_[upper[i - 1]]) || !pacer_.step(1, share)) return false;
        // Merge the two chains into sweep order; the last vertex closes the lower chain.
        std::vector<std::pair<std::uint32_t, bool>> merged;
        merged.reserve(k);
        std::size_t a = 0, b = upper.size();
        // upper holds hi first, then going back towards lo: its tail is the earliest.
        while (a < sorted.size() || b > 1) {
            if (!pacer_.step(1, share)) return false;
            if (b <= 1 || (a < sorted.size() && before(pts_[sorted[a].first], pts_[upper[b - 1]]))) {
                merged.push_back(sorted[a++]);
            } else {
                merged.push_back({upper[--b], false});
            }
        }
        merged.push_back({upper.front(), true}); // hi
        if (merged.size() != k) return false;

        const int turn = winding > 0 ? 1 : -1;
        std::size_t emitted = 0;
        // False when the caller said stop.
        const auto emit = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            if (orientation(pts_[x], pts_[y], pts_[z]) == -turn) std::swap(y, z);
            ++emitted;
            if (!pacer_.step(1, share)) return false;
            if constexpr (std::is_same_v<P, CutPoint>) {
                // Drawn at the crossings' roundings, a sliver thinner than a rounding may have
                // no area or turn over: left out, it leaves a gap of that size, where it would
                // cover that much outside the ring or twice.
                const P &p = pts_[x], &q = pts_[y], &r = pts_[z];
                if ((p.exact || q.exact || r.exact) && exact_orientation(p.x, p.y, q.x, q.y, r.x, r.y) != turn)
                    return true;
            }
            out_.push_back(vertex_[x]);
            out_.push_back(vertex_[y]);
            out_.push_back(vertex_[z]);
            return true;
        };
        std::vector<std::pair<std::uint32_t, bool>> stack{merged[0], merged[1]};
        for (std::size_t j = 2; j + 1 < k; ++j) {
            if (!pacer_.step(1, share)) return false;
            const auto [u, lower] = merged[j];
            if (lower != stack.back().second) {
                for (std::size_t s = 0; s + 1 < stack.size(); ++s)
                    if (!emit(u, stack[s].first, stack[s + 1].first)) return false;
                const auto top = stack.back();
                stack.assign({top, merged[j]});
            } else {
                auto last = stack.back();
                stack.pop_back();
                while (!stack.empty()) {
                    const int o = orientation(pts_[stack.back().first], pts_[last.first], pts_[u]);
                    if (lower ? o <= 0 : o >= 0) break;
                    if (!emit(u, last.first, stack.back().first)) return false;
                    last = stack.back();
                    stack.pop_back();
                }
                stack.push_back(last);
                stack.push_back(merged[j]);
            }
        }
        const std::uint32_t end = merged[k - 1].first;
        for (std::size_t s = 0; s + 1 < stack.size(); ++s)
            if (!emit(end, stack[s].first, stack[s + 1].first)) return false;
        return emitted == k - 2;
    }

    struct Diagonal {
        std::uint32_t a, b;
        std::int32_t winding;
    };

    std::size_t size() const {
        if constexpr (std::is_same_v<P, CutPoint>) return cut_.size();
        return coords_.size() / 2;
    }
    P at(std::size_t i) const {
        if constexpr (std::is_same_v<P, CutPoint>) return cut_[i];
        return P{coords_[2 * i], coords_[2 * i + 1]};
    }

    std::span<const double> coords_;
    std::span<const CutPoint> cut_;
    WorkPacer pacer_;
    std::vector<P> pts_;                // the nodes in sweep order
    std::vector<std::uint32_t> vertex_; // the first input vertex at each node
    std::vector<std::uint32_t> first_start_;
    std::vector<Start> starts_; // the ring's edges by their first node
    // Stretches left over where others on their ray ended, listed per node.
    std::vector<std::uint32_t> later_;
    std::vector<Start> later_starts_;
    std::vector<std::uint32_t> later_next_;
    std::uint64_t budget_ = 0;
    std::vector<Seg> segs_; // once the sweep is past them, the edges of the region
    Status status_;
    std::vector<Diagonal> diagonals_;
    std::vector<std::uint32_t> out_;
    bool broken_ = false; // two stretches met on one line in the sweep
};

} // namespace

std::optional<std::vector<std::uint32_t>> monotone_triangulation(std::span<const double> coords,
                                                                 const KeepGoing& keep_going) {
    if (coords.size() % 2 != 0 || coords.size() / 2 >= 0xFFFFFFFFu) return std::nullopt;
    return Cutter<XY>(coords, {}, keep_going).run();
}

std::optional<std::vector<std::uint32_t>> monotone_triangulation(std::span<const CutPoint> ring,
                                                                 const KeepGoing& keep_going) {
    if (ring.size() >= 0xFFFFFFFFu) return std::nullopt;
    return Cutter<CutPoint>({}, ring, keep_going).run();
}

} // namespace quorlith
