// The crossing check of a polygon in n log n time for every shape of ring.
//
// Crossings of the newest edge and of the closing segment are found by testing each open
// edge once. Crossings among the other open edges come in two steps: a sweep over the
// edges in the order of their left end points (Shamos and Hoey's, with exact orientation
// predicates, going on after each crossing it finds) takes out one edge of every crossing
// pair it meets, so the edges it took out hold at least one edge of every crossing pair;
// then each taken-out edge is tested against all open edges. A ring that does not cross
// itself costs one sweep; the second step grows with the number of crossing edges and has a
// budget, so a ring that crosses itself everywhere still ends soon.
//
// Edges that run over each other along one line never cross each other, and an edge that
// crosses one of them further on crosses the one that reaches furthest as well: the sweep
// keeps only that one, and takes the others out with it if it is ever taken out. So a ring
// running back and forth along a line costs no more than any other.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <iterator>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "types/map_types/annotation_types.h"
#include "types/map_types/exact_orientation.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

int orientation(MapPoint a, MapPoint b, MapPoint c) {
    return exact_orientation(a.x, a.y, b.x, b.y, c.x, c.y);
}

bool lex_less(MapPoint a, MapPoint b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

constexpr std::uint32_t kNoEdge = std::numeric_limits<std::uint32_t>::max();

bool finite(MapPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// An open edge as the sweep sees it: from its lexicographically smaller end point.
struct SweepEdge {
    MapPoint left, right;
};

// A member of the sweep's status. The edge number may change in place where one edge of the
// chain ends and the next one starts, with no other edge through that point: the next edge
// takes exactly the place of the one before.
struct Slot {
    mutable std::uint32_t edge;
};

struct PointKey {
    MapPoint p;
};

// Order of the edges that the sweep line meets, from below to above. Two edges are
// compared where the later one starts; edges on one line are ordered by number.
struct BelowFirst {
    using is_transparent = void;
    const std::vector<SweepEdge>* edges;

    bool operator()(const Slot& x, const Slot& y) const {
        const std::uint32_t i = x.edge, j = y.edge;
        if (i == j) return false;
        const SweepEdge& a = (*edges)[i];
        const SweepEdge& b = (*edges)[j];
        if (!lex_less(a.left, b.left)) {
            // a starts at or after b's start: where is a against b?
            int o = orientation(b.left, b.right, a.left);
            if (o == 0) o = orientation(b.left, b.right, a.right);
            if (o != 0) return o < 0;
            return i < j;
        }
        int o = orientation(a.left, a.right, b.left);
        if (o == 0) o = orientation(a.left, a.right, b.right);
        if (o != 0) return o > 0;
        return i < j;
    }
    bool operator()(const Slot& x, const PointKey& k) const {
        const SweepEdge& e = (*edges)[x.edge];
        return orientation(e.left, e.right, k.p) > 0;
    }
    bool operator()(const PointKey& k, const Slot& x) const {
        const SweepEdge& e = (*edges)[x.edge];
        return orientation(e.left, e.right, k.p) < 0;
    }
};

// Finds open edges that hold at least one edge of every crossing pair among them: the
// sweep goes on after each crossing it meets, with one of the two edges taken out.
class CoverSweep {
public:
    // Open edge e runs from vertices[e] to vertices[e + 1], e < `count`.
    CoverSweep(std::span<const MapPoint> vertices, std::uint32_t count, WorkPacer& pacer)
        : v_(vertices), count_(count), status_(BelowFirst{&edges_}), pacer_(pacer) {}

    // The cover into `cover`; false when the caller asked to stop.
    bool run(std::vector<std::uint32_t>& cover) {
        const auto share = [] { return 0.05; };
        // Built one edge at a time with the pacer asked between, like the sorting: the first
        // writes to large fresh arrays take a while.
        edges_.reserve(count_);
        usable_.reserve(count_);
        hidden_next_.reserve(count_);
        hidden_last_.reserve(count_);
        hidden_by_.reserve(count_);
        where_.reserve(count_);
        for (std::uint32_t e = 0; e < count_; ++e) {
            const MapPoint a = v_[e], b = v_[e + 1];
            // Edges without length or with a coordinate that is not finite never cross.
            usable_.push_back(finite(a) && finite(b) && a != b);
            edges_.push_back(lex_less(a, b) ? SweepEdge{a, b} : SweepEdge{b, a});
            hidden_next_.push_back(kNoEdge);
            hidden_last_.push_back(kNoEdge);
            hidden_by_.push_back(false);
            where_.push_back(status_.end());
            if (!pacer_.step(1, share)) return false;
        }
        // Each vertex is an event for its one or two edges; sorted as copies, which is
        // much faster than through the indices.
        struct Event {
            MapPoint p;
            std::uint32_t vertex;
        };
        std::vector<Event> order;
        order.reserve(count_ + 1);
        for (std::uint32_t i = 0; i <= count_; ++i) {
            if ((i > 0 && usable_[i - 1]) || (i < count_ && usable_[i])) order.push_back({v_[i], i});
            if (!pacer_.step(1, share)) return false;
        }
        const auto before = [](const Event& a, const Event& b) {
            return lex_less(a.p, b.p) || (a.p == b.p && a.vertex < b.vertex);
        };
        if (!paced_sort(order, before, pacer_, share)) return false;
        std::vector<std::uint32_t> starting, ending, through;
        for (std::size_t k = 0; k < order.size();) {
            const MapPoint p = order[k].p;
            starting.clear();
            ending.clear();
            for (; k < order.size() && order[k].p == p; ++k) {
                const std::uint32_t i = order[k].vertex;
                for (const std::uint32_t e : {i - 1, i}) {
                    if (e >= count_ || !usable_[e]) continue; // i - 1 wraps for vertex 0
                    (edges_[e].left == p ? starting : ending).push_back(e);
                }
            }
            if (!(starting.size() == 1 && ending.size() == 1 && pass_on(p, ending[0], starting[0])))
                at_point(p, starting, through);
            if (!pacer_.step(1 + starting.size() + through.size(), [&] {
                    return 0.05 + 0.75 * static_cast<double>(k) / static_cast<double>(order.size());
                }))
                return false;
            through.clear();
        }
        cover = std::move(taken_); // nearly every edge on a ring that crosses itself everywhere
        return true;
    }

private:
    using Status = std::set<Slot, BelowFirst>;

    bool contains(Status::iterator it, MapPoint p) const {
        const SweepEdge& e = edges_[it->edge];
        return orientation(e.left, e.right, p) == 0;
    }

    // The common case of a chain going on through p: edge `in` ends there, edge `out` starts
    // there, and no other edge passes through p. Then `out` takes the place of `in`.
    bool pass_on(MapPoint p, std::uint32_t in, std::uint32_t out) {
        const Status::iterator it = where_[in];
        if (it == status_.end()) return false;
        const Status::iterator below = it == status_.begin() ? status_.end() : std::prev(it);
        const Status::iterator above = std::next(it);
        if ((below != status_.end() && contains(below, p)) || (above != status_.end() && contains(above, p)))
            return false;
        it->edge = out;
        where_[out] = it;
        where_[in] = status_.end();
        if (below != status_.end()) check(below, it);
        if (where_[out] != status_.end()) {
            const Status::iterator next = std::next(where_[out]);
            if (next != status_.end()) check(where_[out], next);
        }
        return true;
    }

    void at_point(MapPoint p, const std::vector<std::uint32_t>& starting, std::vector<std::uint32_t>& through) {
        // The edges that pass through p or end there lie next to each other.
        auto [lo, hi] = status_.equal_range(PointKey{p});
        through.clear();
        for (auto it = lo; it != hi; ++it) through.push_back(it->edge);
        std::optional<std::uint32_t> inner; // an edge with p inside it
        for (const std::uint32_t i : through)
            if (!(edges_[i].right == p)) inner = i;
        if (inner) {
            // Edges that meet where one of them has no end point cross, unless all lie on one line.
            const SweepEdge& line = edges_[*inner];
            const auto on_line = [&](std::uint32_t i) {
                return orientation(line.left, line.right, edges_[i].left) == 0 &&
                       orientation(line.left, line.right, edges_[i].right) == 0;
            };
            const bool one_line = std::all_of(through.begin(), through.end(), on_line) &&
                                  std::all_of(starting.begin(), starting.end(), on_line);
            if (!one_line) {
                for (const std::uint32_t i : through)
                    if (!(edges_[i].right == p)) take(i);
            }
        }
        for (const std::uint32_t i : through)
            if (edges_[i].right == p) remove(i);
        // Of the edges that go on from p along one ray, only the one reaching furthest stays.
        going_on_.clear();
        for (const std::uint32_t i : through)
            if (where_[i] != status_.end()) going_on_.push_back(i);
        going_on_.insert(going_on_.end(), starting.begin(), starting.end());
        if (going_on_.size() > 1) {
            const auto by_ray = [&](std::uint32_t a, std::uint32_t b) {
                const int o = orientation(p, edges_[a].right, edges_[b].right);
                return o > 0 || (o == 0 && lex_less(edges_[b].right, edges_[a].right));
            };
            // Stopped, the sweep ends at its next step.
            if (!paced_sort(going_on_, by_ray, pacer_, [] { return 0.05; })) return;
            for (std::size_t k = 0, j = 0; k < going_on_.size(); k = j) {
                const std::uint32_t kept = going_on_[k];
                for (j = k + 1; j < going_on_.size() && orientation(p, edges_[kept].right, edges_[going_on_[j]].right) == 0;
                     ++j) {
                    const std::uint32_t hidden = going_on_[j];
                    remove(hidden);
                    hide(hidden, kept);
                }
            }
        }
        for (const std::uint32_t i : starting)
            if (!hidden(i)) where_[i] = status_.insert(Slot{i}).first;
        // New neighbours meet only at the two sides of the edges through p (edges through p
        // cannot cross each other unless all lie on one line, which was settled above).
        std::tie(lo, hi) = status_.equal_range(PointKey{p});
        if (lo != hi && lo != status_.begin()) {
            check(std::prev(lo), lo);
            // That check may have taken edges of the range out.
            std::tie(lo, hi) = status_.equal_range(PointKey{p});
        }
        if (lo == hi) {
            if (lo != status_.begin() && hi != status_.end()) check(std::prev(lo), hi);
        } else if (hi != status_.end()) {
            check(std::prev(hi), hi);
        }
    }

    void remove(std::uint32_t i) {
        if (where_[i] == status_.end()) return;
        status_.erase(where_[i]);
        where_[i] = status_.end();
    }

    // Edge i goes into the cover, with every edge hidden behind it.
    void take(std::uint32_t i) {
        remove(i);
        for (std::uint32_t e = i; e != kNoEdge; e = hidden_next_[e]) taken_.push_back(e);
    }

    // Edge `hidden` runs along `kept` from here on and ends no later: it leaves the status
    // and goes wherever `kept` goes. The edges behind each kept edge form a list.
    void hide(std::uint32_t hidden, std::uint32_t kept) {
        hidden_by_[hidden] = true;
        const std::uint32_t tail = hidden_last_[kept] == kNoEdge ? kept : hidden_last_[kept];
        hidden_next_[tail] = hidden;
        hidden_last_[kept] = hidden_last_[hidden] == kNoEdge ? hidden : hidden_last_[hidden];
    }
    bool hidden(std::uint32_t i) const { return hidden_by_[i]; }

    bool cross(std::uint32_t i, std::uint32_t j) const {
        const SweepEdge& a = edges_[i];
        const SweepEdge& b = edges_[j];
        // Boxes apart: nothing to decide.
        if (a.right.x < b.left.x || b.right.x < a.left.x ||
            std::max(a.left.y, a.right.y) < std::min(b.left.y, b.right.y) ||
            std::max(b.left.y, b.right.y) < std::min(a.left.y, a.right.y))
            return false;
        return segment_crosses(a.left, a.right, b.left, b.right) || segment_crosses(b.left, b.right, a.left, a.right);
    }

    double span(std::uint32_t i) const {
        const SweepEdge& e = edges_[i];
        return std::max(e.right.x - e.left.x, std::abs(e.right.y - e.left.y));
    }

    // Two neighbours; when they cross, the longer goes and its neighbours meet in turn. On a
    // ring that crosses itself everywhere one event can take out most edges so: the pacer is
    // asked between, and once told to stop, the sweep ends at its next step.
    void check(Status::iterator a, Status::iterator b) {
        while (cross(a->edge, b->edge)) {
            if (!pacer_.step(1, [] { return 0.05; })) return;
            const Status::iterator gone = span(a->edge) >= span(b->edge) ? a : b;
            const Status::iterator below = gone == status_.begin() ? status_.end() : std::prev(gone);
            const Status::iterator above = std::next(gone);
            take(gone->edge);
            if (below == status_.end() || above == status_.end()) return;
            a = below;
            b = above;
        }
    }

    std::span<const MapPoint> v_;
    std::uint32_t count_;
    std::vector<SweepEdge> edges_;
    std::vector<bool> usable_;
    Status status_;
    std::vector<Status::iterator> where_;
    std::vector<std::uint32_t> taken_;
    std::vector<std::uint32_t> going_on_;
    // Edges hidden behind a kept one: a list from each kept edge through hidden_next_.
    std::vector<std::uint32_t> hidden_next_, hidden_last_;
    std::vector<bool> hidden_by_;
    WorkPacer& pacer_;
};

// A crossing found: the edge e that is listed and the rank of the test within e's tests
// (0: the newest edge, f + 1: open edge f, R + 1: the closing segment).
struct Crossing {
    std::uint32_t e = 0;
    std::uint32_t rank = 0;
    friend bool operator<(const Crossing& a, const Crossing& b) { return a.e != b.e ? a.e < b.e : a.rank < b.rank; }
};

struct Box {
    double x0, y0, x1, y1;
    bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

class CrossingCheck {
public:
    CrossingCheck(PolygonAnnotation& polygon, const KeepGoing& keep_going) : p_(polygon), pacer_(keep_going) {}

    bool run() {
        auto& v = p_.vertices;
        const std::size_t n = v.size();
        const std::size_t open_edges = n >= 2 ? n - 1 : 0;
        if (open_edges <= 1 && n >= 2) p_.closing_edge_crosses = true;
        if (n < 2 || open_edges < 2) return true;
        rest_ = static_cast<std::uint32_t>(open_edges - 1);

        // The newest edge and the closing segment against every older open edge.
        const MapPoint n1 = v[rest_], n2 = v[rest_ + 1], c1 = v.front(), c2 = v.back();
        for (std::uint32_t e = 0; e < rest_; ++e) {
            if (segment_crosses(n1, n2, v[e], v[e + 1])) {
                p_.newest_edge_clear = false;
                add(e, 0);
            }
            if (segment_crosses(c1, c2, v[e], v[e + 1])) {
                p_.closing_edge_crosses = true;
                add(e, rest_ + 1);
            }
            if (!pacer_.step(1, [&] { return 0.05 * e / rest_; })) return false;
        }
        if (!pacer_.ask(0.05)) return false;

        std::vector<std::uint32_t> cover;
        CoverSweep sweep(std::span<const MapPoint>(v.data(), v.size()), rest_, pacer_);
        if (!sweep.run(cover)) return false;
        if (!cover.empty()) {
            p_.newest_edge_clear = false;
            if (!list_crossings_of(cover)) return false;
        }
        // Tens of thousands of crossings on a busy machine take a while to sort and list.
        if (!paced_sort(found_, std::less<>{}, pacer_, [] { return 1.0; })) return false;
        if (found_.size() > PolygonAnnotation::kMaxCrossingEdges) found_.resize(PolygonAnnotation::kMaxCrossingEdges);
        p_.crossing_edges.reserve(found_.size());
        for (const Crossing& c : found_) {
            p_.crossing_edges.push_back({v[c.e], v[c.e + 1]});
            if (!pacer_.step(1, [] { return 1.0; })) return false;
        }
        return true;
    }

private:
    // Every crossing pair holds an edge of the cover: testing those against all open edges
    // lists every crossing, until the budget is spent.
    bool list_crossings_of(std::vector<std::uint32_t>& cover) {
        auto& v = p_.vertices;
        // In edge order, each once: read off the marks rather than sorted, which takes a tenth
        // of a second by itself when nearly every edge crosses.
        std::vector<bool> covered(rest_, false);
        for (const std::uint32_t e : cover) covered[e] = true;
        cover.clear();
        for (std::uint32_t e = 0; e < rest_; ++e)
            if (covered[e]) cover.push_back(e);
        std::vector<Box> boxes;
        boxes.reserve(rest_);
        for (std::uint32_t e = 0; e < rest_; ++e) {
            const MapPoint a = v[e], b = v[e + 1];
            boxes.push_back(finite(a) && finite(b)
                                ? Box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)}
                                : Box{1.0, 1.0, 0.0, 0.0}); // meets nothing
            if (!pacer_.step(1, [] { return 0.8; })) return false;
        }
        std::uint64_t spent = 0;
        for (std::size_t k = 0; k < cover.size() && spent < kListBudget; ++k) {
            const std::uint32_t d = cover[k];
            const Box box = boxes[d];
            const auto share = [&] {
                return 0.8 + 0.2 * static_cast<double>(k) / static_cast<double>(cover.size());
            };
            std::uint64_t tested = 0;
            // One edge against millions whose boxes all meet it (a ring that crosses itself
            // everywhere) takes a tenth of a second and more: the pacer is asked within.
            for (std::uint32_t f = 0; f < rest_; ++f) {
                if ((f & kBoxStepMask) == kBoxStepMask && !pacer_.step(1, share)) return false;
                if (f == d || (covered[f] && f < d) || !box.meets(boxes[f])) continue;
                ++tested;
                if (segment_crosses(v[f], v[f + 1], v[d], v[d + 1])) add(d, f + 1);
                if (segment_crosses(v[d], v[d + 1], v[f], v[f + 1])) add(f, d + 1);
                if (!pacer_.step(1, share)) return false;
            }
            spent += rest_ + kTestCost * tested;
        }
        return true;
    }

    void add(std::uint32_t e, std::uint32_t rank) {
        found_.push_back({e, rank});
        // Keep the first ones in edge order only.
        if (found_.size() >= 2 * PolygonAnnotation::kMaxCrossingEdges) {
            std::nth_element(found_.begin(), found_.begin() + PolygonAnnotation::kMaxCrossingEdges, found_.end());
            found_.resize(PolygonAnnotation::kMaxCrossingEdges);
        }
    }

    // Work of the listing, in box comparisons (an exact test of a pair costs kTestCost): a
    // ring that crosses itself everywhere lists what this much work finds.
    static constexpr std::uint64_t kListBudget = std::uint64_t{1} << 26;
    static constexpr std::uint64_t kTestCost = 16;
    // The listing steps the pacer once per 64 box comparisons (f & kBoxStepMask == kBoxStepMask).
    static constexpr std::uint32_t kBoxStepMask = 63;

    PolygonAnnotation& p_;
    WorkPacer pacer_;
    std::uint32_t rest_ = 0; // the open edges before the newest one
    std::vector<Crossing> found_;
};

bool properly_cross(MapPoint a1, MapPoint a2, MapPoint b1, MapPoint b2) {
    const int s1 = orientation(a1, a2, b1), s2 = orientation(a1, a2, b2);
    if (s1 == 0 || s2 == 0 || s1 == s2) return false;
    const int s3 = orientation(b1, b2, a1), s4 = orientation(b1, b2, a2);
    return s3 != 0 && s4 != 0 && s3 != s4;
}

// Every crossing pair holds an edge of the cover, so only pairs with a cover edge are
// tested, and of those only pairs whose x ranges meet: either the cover edge starts within
// the other's range, or the other starts within the cover edge's (after its start). The
// first are found by a search among the cover per edge, the second by a search among all
// edges sorted by their start per cover edge.
class ProperCrossingList {
public:
    ProperCrossingList(std::span<const MapPoint> ring, std::uint64_t work_limit, const KeepGoing& keep_going)
        : ring_(ring), n_(static_cast<std::uint32_t>(ring.size())), limit_(work_limit), pacer_(keep_going) {}

    ProperCrossings run() {
        ProperCrossings out;
        if (n_ < 4) return out; // a triangle's edges never cross
        const auto share = [] { return 0.0; };
        std::vector<MapPoint> closed;
        closed.reserve(static_cast<std::size_t>(n_) + 1);
        for (std::uint32_t i = 0; i < n_; ++i) {
            closed.push_back(ring_[i]);
            if (!pacer_.step(1, share)) return stopped();
        }
        closed.push_back(ring_[0]);
        std::vector<std::uint32_t> cover;
        CoverSweep sweep(closed, n_, pacer_);
        if (!sweep.run(cover)) return stopped();
        if (cover.empty()) return out;

        covered_.assign(n_, false);
        for (const std::uint32_t e : cover) covered_[e] = true;
        cover.clear();
        boxes_.reserve(n_);
        for (std::uint32_t e = 0; e < n_; ++e) {
            const MapPoint a = closed[e], b = closed[e + 1];
            const bool usable = finite(a) && finite(b) && a != b;
            boxes_.push_back(usable ? Box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)}
                                    : Box{0.0, 0.0, -1.0, -1.0});
            if (usable && covered_[e]) cover.push_back(e);
            if (!pacer_.step(1, share)) return stopped();
        }
        const auto by_start = [&](std::uint32_t a, std::uint32_t b) {
            return boxes_[a].x0 < boxes_[b].x0 || (boxes_[a].x0 == boxes_[b].x0 && a < b);
        };
        std::sort(cover.begin(), cover.end(), by_start);
        std::vector<std::uint32_t> all;
        all.reserve(n_);
        for (std::uint32_t e = 0; e < n_; ++e) {
            if (boxes_[e].x0 <= boxes_[e].x1) all.push_back(e);
            if (!pacer_.step(1, share)) return stopped();
        }
        if (!paced_sort(all, by_start, pacer_, [] { return 0.5; })) return stopped();

        // Cover edges that start within each edge's range.
        for (std::size_t k = 0; k < all.size(); ++k) {
            const std::uint32_t f = all[k];
            auto c = std::lower_bound(cover.begin(), cover.end(), boxes_[f].x0,
                                      [&](std::uint32_t e, double x) { return boxes_[e].x0 < x; });
            for (; c != cover.end() && boxes_[*c].x0 <= boxes_[f].x1; ++c)
                if (!test(*c, f)) return spent_ > limit_ ? over_budget() : stopped();
            if (!pacer_.step(1, [&] { return 0.6 + 0.2 * static_cast<double>(k) / static_cast<double>(all.size()); }))
                return stopped();
        }
        // Edges that start within each cover edge's range, after it.
        for (std::size_t k = 0; k < cover.size(); ++k) {
            const std::uint32_t c = cover[k];
            auto f = std::upper_bound(all.begin(), all.end(), boxes_[c].x0,
                                      [&](double x, std::uint32_t e) { return x < boxes_[e].x0; });
            for (; f != all.end() && boxes_[*f].x0 <= boxes_[c].x1; ++f)
                if (!test(c, *f)) return spent_ > limit_ ? over_budget() : stopped();
            if (!pacer_.step(1, [&] { return 0.8 + 0.2 * static_cast<double>(k) / static_cast<double>(cover.size()); }))
                return stopped();
        }
        std::sort(pairs_.begin(), pairs_.end());
        out.pairs = std::move(pairs_);
        return out;
    }

private:
    // Cover edge c against edge f; false when the budget is spent or the caller said stop.
    bool test(std::uint32_t c, std::uint32_t f) {
        if (++spent_ > limit_) return false;
        if (!pacer_.step(1, [] { return 0.8; })) return false;
        // A pair of cover edges is met from both sides: tested once.
        if (f == c || (covered_[f] && f < c) || !boxes_[c].meets(boxes_[f])) return true;
        const MapPoint a1 = ring_[c], a2 = ring_[(c + 1) % n_], b1 = ring_[f], b2 = ring_[(f + 1) % n_];
        if (properly_cross(a1, a2, b1, b2)) {
            pairs_.push_back({std::min(c, f), std::max(c, f)});
            // The ring split at them would grow past a few times its size.
            if (pairs_.size() > static_cast<std::size_t>(n_) + kMorePairs) {
                spent_ = limit_ + 1;
                return false;
            }
        }
        return true;
    }

    ProperCrossings stopped() {
        ProperCrossings out;
        out.stopped = true;
        return out;
    }
    ProperCrossings over_budget() {
        ProperCrossings out;
        out.over_budget = true;
        return out;
    }

    static constexpr std::size_t kMorePairs = std::size_t{1} << 16;

    std::span<const MapPoint> ring_;
    std::uint32_t n_;
    std::uint64_t limit_;
    std::uint64_t spent_ = 0;
    WorkPacer pacer_;
    std::vector<bool> covered_;
    std::vector<Box> boxes_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
};

} // namespace

ProperCrossings find_proper_crossings(std::span<const MapPoint> ring, std::uint64_t work_limit,
                                      const KeepGoing& keep_going) {
    if (ring.size() >= std::numeric_limits<std::uint32_t>::max()) {
        ProperCrossings out;
        out.over_budget = true;
        return out;
    }
    return ProperCrossingList(ring, work_limit, keep_going).run();
}

bool segment_crosses(MapPoint a1, MapPoint a2, MapPoint b1, MapPoint b2) {
    // The probe must pass strictly from one side of the edge's line to the other (so it
    // meets the line at neither of its own end points, and the lines are not parallel),
    // and the edge's end points must not lie strictly on one side of the probe's line.
    const int s1 = orientation(b1, b2, a1);
    const int s2 = orientation(b1, b2, a2);
    if (s1 == 0 || s2 == 0 || s1 == s2) return false;
    return orientation(a1, a2, b1) * orientation(a1, a2, b2) <= 0;
}

bool check_polygon_crossings(PolygonAnnotation& polygon, const KeepGoing& keep_going) {
    polygon.newest_edge_clear = true;
    polygon.closing_edge_crosses = false;
    polygon.crossing_edges.clear();
    if (polygon.vertices.size() > std::numeric_limits<std::uint32_t>::max() - 2)
        fatal("Failed to tesselate polygon annotation: too many vertices");
    if (CrossingCheck(polygon, keep_going).run()) return true;
    polygon.newest_edge_clear = true;
    polygon.closing_edge_crosses = false;
    polygon.crossing_edges.clear();
    return false;
}

} // namespace quorlith
