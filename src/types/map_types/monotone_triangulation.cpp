#include "types/map_types/monotone_triangulation.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "types/map_types/exact_orientation.h"

namespace quorlith {
namespace {

// The sweep runs along x, then y: "before" is this order throughout.
struct P {
    double x, y;
};

bool before(P a, P b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}
bool same(P a, P b) {
    return a.x == b.x && a.y == b.y;
}
int orientation(P a, P b, P c) {
    return exact_orientation(a.x, a.y, b.x, b.y, c.x, c.y);
}

enum class Kind : std::uint8_t { Start, Split, End, Merge, Regular };

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

class Monotone {
public:
    Monotone(std::span<const double> coords, const KeepGoing& keep_going)
        : coords_(coords), keep_going_(keep_going) {}

    std::optional<std::vector<std::uint32_t>> run() {
        if (!ring()) return std::nullopt;
        if (points_.size() < 3) return std::vector<std::uint32_t>{};
        if (!decompose()) return std::nullopt;
        if (!ask(0.5)) return std::nullopt;
        if (!pieces()) return std::nullopt;
        return std::move(out_);
    }

private:
    bool ask(double done) {
        return !keep_going_ || keep_going_(done);
    }

    // The ring counter-clockwise without repeated neighbours; false for a ring that is not
    // simple in the strict sense.
    bool ring() {
        const std::size_t n = coords_.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const P p{coords_[2 * i], coords_[2 * i + 1]};
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
            if (!points_.empty() && same(points_.back(), p)) continue;
            points_.push_back(p);
            index_.push_back(static_cast<std::uint32_t>(i));
        }
        while (points_.size() > 1 && same(points_.back(), points_.front())) {
            points_.pop_back();
            index_.pop_back();
        }
        const std::size_t m = points_.size();
        if (m < 3) return true;
        // The first vertex in sweep order is convex: its turn gives the winding.
        std::size_t first = 0;
        for (std::size_t i = 1; i < m; ++i)
            if (before(points_[i], points_[first])) first = i;
        const int turn = orientation(points_[(first + m - 1) % m], points_[first], points_[(first + 1) % m]);
        if (turn == 0) return false;
        if (turn < 0) {
            reversed_ = true;
            std::reverse(points_.begin(), points_.end());
            std::reverse(index_.begin(), index_.end());
        }
        return true;
    }

    std::uint32_t prev(std::uint32_t i) const {
        return i == 0 ? static_cast<std::uint32_t>(points_.size() - 1) : i - 1;
    }
    std::uint32_t next(std::uint32_t i) const {
        return i + 1 == points_.size() ? 0 : i + 1;
    }

    // Edges the sweep line meets, from below to above; edge i runs from vertex i forward to
    // vertex i + 1. Two edges are compared where the later one starts.
    struct Below {
        using is_transparent = void;
        const Monotone* m;
        bool operator()(std::uint32_t i, std::uint32_t j) const {
            if (i == j) return false;
            const P a0 = m->points_[i], a1 = m->points_[m->next(i)];
            const P b0 = m->points_[j], b1 = m->points_[m->next(j)];
            if (!before(a0, b0)) {
                int o = orientation(b0, b1, a0);
                if (o == 0) o = orientation(b0, b1, a1);
                if (o == 0) m->broken_ = true;
                return o != 0 ? o < 0 : i < j;
            }
            int o = orientation(a0, a1, b0);
            if (o == 0) o = orientation(a0, a1, b1);
            if (o == 0) m->broken_ = true;
            return o != 0 ? o > 0 : i < j;
        }
        bool operator()(std::uint32_t i, P p) const {
            return orientation(m->points_[i], m->points_[m->next(i)], p) > 0;
        }
        bool operator()(P p, std::uint32_t i) const {
            return orientation(m->points_[i], m->points_[m->next(i)], p) < 0;
        }
    };
    using Status = std::set<std::uint32_t, Below>;

    // The edge right below vertex v; none when there is none or v lies on an edge.
    std::uint32_t below(const Status& status, std::uint32_t v) const {
        const auto [lo, hi] = status.equal_range(points_[v]);
        if (lo != hi || lo == status.begin()) return kNone;
        return *std::prev(lo);
    }

    // Diagonals that cut the ring into x-monotone pieces (a sweep with helpers).
    bool decompose() {
        const auto m = static_cast<std::uint32_t>(points_.size());
        // Sorted as copies, which is much faster than through the indices.
        struct Event {
            P p;
            std::uint32_t v;
        };
        std::vector<Event> events(m);
        for (std::uint32_t i = 0; i < m; ++i) events[i] = {points_[i], i};
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return before(a.p, b.p); });
        std::vector<std::uint32_t> order(m);
        for (std::uint32_t k = 0; k < m; ++k) {
            order[k] = events[k].v;
            if (k > 0 && same(events[k - 1].p, events[k].p)) return false; // the ring touches itself
        }
        kind_.resize(m);
        for (std::uint32_t v = 0; v < m; ++v) {
            const P p = points_[prev(v)], c = points_[v], q = points_[next(v)];
            const int turn = orientation(p, c, q);
            if (before(c, p) && before(c, q)) {
                if (turn == 0) return false; // doubles back
                kind_[v] = turn > 0 ? Kind::Start : Kind::Split;
            } else if (before(p, c) && before(q, c)) {
                if (turn == 0) return false;
                kind_[v] = turn > 0 ? Kind::End : Kind::Merge;
            } else {
                kind_[v] = Kind::Regular;
            }
        }
        Status status(Below{this});
        std::vector<Status::iterator> where(m, status.end());
        std::vector<std::uint32_t> helper(m, kNone);
        const auto insert = [&](std::uint32_t e, std::uint32_t v) {
            where[e] = status.insert(e).first;
            helper[e] = v;
        };
        const auto erase = [&](std::uint32_t e) {
            if (where[e] == status.end()) return false;
            status.erase(where[e]);
            where[e] = status.end();
            return true;
        };
        const auto fix_up = [&](std::uint32_t e, std::uint32_t v) {
            if (helper[e] != kNone && kind_[helper[e]] == Kind::Merge) diagonals_.push_back({v, helper[e]});
        };
        for (std::uint32_t k = 0; k < m; ++k) {
            const std::uint32_t v = order[k];
            const std::uint32_t e_in = prev(v); // the edge ending at v
            switch (kind_[v]) {
            case Kind::Start: insert(v, v); break;
            case Kind::End:
                fix_up(e_in, v);
                if (!erase(e_in)) return false;
                break;
            case Kind::Split: {
                const std::uint32_t e = below(status, v);
                if (e == kNone) return false;
                diagonals_.push_back({v, helper[e]});
                helper[e] = v;
                insert(v, v);
                break;
            }
            case Kind::Merge: {
                fix_up(e_in, v);
                if (!erase(e_in)) return false;
                const std::uint32_t e = below(status, v);
                if (e == kNone) return false;
                fix_up(e, v);
                helper[e] = v;
                break;
            }
            case Kind::Regular:
                if (before(points_[prev(v)], points_[v])) {
                    // The inside lies above: the boundary runs forward here.
                    fix_up(e_in, v);
                    if (!erase(e_in)) return false;
                    insert(v, v);
                } else {
                    const std::uint32_t e = below(status, v);
                    if (e == kNone) return false;
                    fix_up(e, v);
                    helper[e] = v;
                }
                break;
            }
            if (broken_) return false;
            if (k % 65536 == 65535 && !ask(0.5 * k / m)) return false;
        }
        return !broken_;
    }

    // Counter-clockwise position of direction d in [0, 2 pi): half planes first, then the turn.
    bool angle_less(std::uint32_t v, std::uint32_t a, std::uint32_t b) const {
        const P c = points_[v], pa = points_[a], pb = points_[b];
        const auto upper = [&](P p) { return p.y > c.y || (p.y == c.y && p.x > c.x); };
        const bool ua = upper(pa), ub = upper(pb);
        if (ua != ub) return ua;
        return orientation(c, pa, pb) > 0;
    }

    // The pieces that the diagonals cut off, each triangulated.
    bool pieces() {
        const auto m = static_cast<std::uint32_t>(points_.size());
        // Neighbours of every vertex in counter-clockwise order; half-edge v -> around[v][k].
        std::vector<std::uint32_t> start(m + 1, 0);
        for (std::uint32_t v = 0; v < m; ++v) start[v + 1] = 2;
        for (const auto& [a, b] : diagonals_) {
            ++start[a + 1];
            ++start[b + 1];
        }
        for (std::uint32_t v = 0; v < m; ++v) start[v + 1] += start[v];
        std::vector<std::uint32_t> to(start[m]);
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t v = 0; v < m; ++v) {
            to[fill[v]++] = next(v);
            to[fill[v]++] = prev(v);
        }
        for (const auto& [a, b] : diagonals_) {
            to[fill[a]++] = b;
            to[fill[b]++] = a;
        }
        for (std::uint32_t v = 0; v < m; ++v) {
            if (start[v + 1] - start[v] > 2)
                std::sort(to.begin() + start[v], to.begin() + start[v + 1],
                          [&](std::uint32_t a, std::uint32_t b) { return angle_less(v, a, b); });
        }
        const auto slot = [&](std::uint32_t v, std::uint32_t w) -> std::uint32_t {
            for (std::uint32_t k = start[v]; k < start[v + 1]; ++k)
                if (to[k] == w) return k;
            return kNone;
        };
        std::vector<bool> used(to.size(), false);
        // Half-edges backwards along the ring border the outside.
        for (std::uint32_t v = 0; v < m; ++v) used[slot(v, prev(v))] = true;
        std::vector<std::uint32_t> face;
        std::size_t traced = 0;
        for (std::uint32_t v = 0; v < m; ++v) {
            for (std::uint32_t k = start[v]; k < start[v + 1]; ++k) {
                if (used[k]) continue;
                face.clear();
                std::uint32_t a = v, s = k;
                while (!used[s]) {
                    used[s] = true;
                    face.push_back(a);
                    const std::uint32_t b = to[s];
                    // Keep the piece on the left: at b, the neighbour right before a clockwise.
                    const std::uint32_t back = slot(b, a);
                    if (back == kNone) return false;
                    s = back == start[b] ? start[b + 1] - 1 : back - 1;
                    a = b;
                }
                if (a != v || face.size() < 3) return false;
                traced += face.size();
                if (!triangulate_piece(face)) return false;
                // The half-edges around the outside are never traced.
                if (!ask(0.5 + 0.5 * static_cast<double>(traced) / static_cast<double>(to.size() - m))) return false;
            }
        }
        return out_.size() == 3 * (static_cast<std::size_t>(m) - 2);
    }

    // One x-monotone piece, counter-clockwise: the stack method.
    bool triangulate_piece(const std::vector<std::uint32_t>& face) {
        const std::size_t k = face.size();
        std::size_t lo = 0, hi = 0;
        for (std::size_t i = 1; i < k; ++i) {
            if (before(points_[face[i]], points_[face[lo]])) lo = i;
            if (before(points_[face[hi]], points_[face[i]])) hi = i;
        }
        // Counter-clockwise from the first vertex runs the lower chain, then the upper one
        // back; both must move one way only.
        std::vector<std::pair<std::uint32_t, bool>> sorted; // vertex, on the lower chain
        sorted.reserve(k);
        std::vector<std::uint32_t> upper;
        for (std::size_t i = lo; i != hi; i = (i + 1) % k) sorted.push_back({face[i], true});
        for (std::size_t i = hi; i != lo; i = (i + 1) % k) upper.push_back(face[i]);
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (!before(points_[sorted[i - 1].first], points_[sorted[i].first])) return false;
        for (std::size_t i = 1; i < upper.size(); ++i)
            if (!before(points_[upper[i]], points_[upper[i - 1]])) return false;
        // Merge the two chains into sweep order; the last vertex closes the lower chain.
        std::vector<std::pair<std::uint32_t, bool>> merged;
        merged.reserve(k);
        std::size_t a = 0, b = upper.size();
        // upper holds hi first, then going back towards lo: its tail is the earliest.
        while (a < sorted.size() || b > 1) {
            if (b <= 1 || (a < sorted.size() && before(points_[sorted[a].first], points_[upper[b - 1]]))) {
                merged.push_back(sorted[a++]);
            } else {
                merged.push_back({upper[--b], false});
            }
        }
        merged.push_back({upper.front(), true}); // hi
        if (merged.size() != k) return false;

        // Every triangle turns the way the input ring turns.
        const auto emit = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            if (orientation(points_[x], points_[y], points_[z]) == (reversed_ ? 1 : -1)) std::swap(y, z);
            out_.push_back(index_[x]);
            out_.push_back(index_[y]);
            out_.push_back(index_[z]);
        };
        std::vector<std::pair<std::uint32_t, bool>> stack{merged[0], merged[1]};
        for (std::size_t j = 2; j + 1 < k; ++j) {
            const auto [u, lower] = merged[j];
            if (lower != stack.back().second) {
                for (std::size_t s = 0; s + 1 < stack.size(); ++s) emit(u, stack[s].first, stack[s + 1].first);
                const auto top = stack.back();
                stack.assign({top, merged[j]});
            } else {
                auto last = stack.back();
                stack.pop_back();
                while (!stack.empty()) {
                    const int turn = orientation(points_[stack.back().first], points_[last.first], points_[u]);
                    if (lower ? turn <= 0 : turn >= 0) break;
                    emit(u, last.first, stack.back().first);
                    last = stack.back();
                    stack.pop_back();
                }
                stack.push_back(last);
                stack.push_back(merged[j]);
            }
        }
        const std::uint32_t end = merged[k - 1].first;
        for (std::size_t s = 0; s + 1 < stack.size(); ++s) emit(end, stack[s].first, stack[s + 1].first);
        return true;
    }

    std::span<const double> coords_;
    const KeepGoing& keep_going_;
    std::vector<P> points_;
    std::vector<std::uint32_t> index_; // input vertex of each point
    std::vector<Kind> kind_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> diagonals_;
    std::vector<std::uint32_t> out_;
    bool reversed_ = false;       // the input ring runs clockwise
    mutable bool broken_ = false; // two edges met on one line in the sweep
};

} // namespace

std::optional<std::vector<std::uint32_t>> monotone_triangulation(std::span<const double> coords,
                                                                 const KeepGoing& keep_going) {
    if (coords.size() % 2 != 0 || coords.size() / 2 >= 0xFFFFFFFFu) return std::nullopt;
    return Monotone(coords, keep_going).run();
}

} // namespace quorlith
