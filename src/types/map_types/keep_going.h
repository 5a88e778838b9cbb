#pragma once
// How long geometry work asks its caller whether to go on.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

namespace quorlith {

// Called now and then with the share of the work done (0 to 1); false stops the work.
using KeepGoing = std::function<bool(double)>;

namespace detail {
inline thread_local std::uint64_t exact_work = 0;
} // namespace detail

// Exact arithmetic on big integers counts its work here, in the units of WorkPacer::step:
// one such decision among tiny and ordinary coordinates at once takes as long as a hundred
// steps of a sweep, often from within a comparison that no step surrounds.
inline void count_exact_work(std::uint64_t units) { detail::exact_work += units; }
// All that this thread counted so far.
inline std::uint64_t exact_work_done() { return detail::exact_work; }

// Asks a KeepGoing about every 20 ms of work, whatever one step of the work costs: a count
// of steps alone would let a few slow steps hold an import's Cancel or the window. The
// clock is read once per 64 units of work, the exact arithmetic counted since the last step
// included; the share told never goes back.
class WorkPacer {
public:
    explicit WorkPacer(const KeepGoing& keep_going)
        : keep_going_(keep_going), last_(Clock::now()), exact_seen_(exact_work_done()) {}

    // `units` of work done (one is a cheap step, such as one event of a sweep; pass more for
    // a dearer one); asks when it is time, with the share `share()` gives. False when the
    // caller said stop (then every later call is false too).
    template <class Share>
    bool step(std::uint64_t units, Share&& share) {
        if (stopped_) return false;
        if (!keep_going_) return true;
        const std::uint64_t exact = exact_work_done();
        units_ += units + (exact - exact_seen_);
        exact_seen_ = exact;
        if (units_ < kUnitsPerClockRead) return true;
        units_ = 0;
        const Clock::time_point now = Clock::now();
        if (now - last_ < kInterval) return true;
        return ask(share());
    }

    // Asks now.
    bool ask(double share) {
        if (stopped_) return false;
        if (!keep_going_) return true;
        told_ = std::clamp(std::max(told_, share), 0.0, 1.0);
        last_ = Clock::now();
        stopped_ = !keep_going_(told_);
        return !stopped_;
    }

    bool stopped() const { return stopped_; }

    // Units that make the next step read the clock.
    static constexpr std::uint64_t kUnitsPerClockRead = 64;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(20);

    const KeepGoing& keep_going_;
    Clock::time_point last_;
    std::uint64_t exact_seen_;
    std::uint64_t units_ = 0;
    double told_ = 0.0;
    bool stopped_ = false;
};

// One std::sort of a million elements, or the first writes to a fresh block of memory of
// that size, take a tenth of a second by themselves on a busy machine: these do the same in
// slices, with the pacer asked between them.

// v := n copies of value.
template <class T, class Share>
bool paced_assign(std::vector<T>& v, std::size_t n, const T& value, WorkPacer& pacer, Share&& share) {
    constexpr std::size_t kSlice = std::size_t{1} << 14;
    v.clear();
    v.reserve(n);
    while (v.size() < n) {
        v.insert(v.end(), std::min(kSlice, n - v.size()), value);
        if (!pacer.step(WorkPacer::kUnitsPerClockRead, share)) return false;
    }
    return true;
}

// Sorted by `less` in place, with the pacer stepped every few comparisons: a comparison may
// need exact arithmetic, and one std::sort of a slice took a second of those. Quicksort down
// to short runs, which std::sort finishes; a pivot that keeps missing the middle hands its
// range to heapsort. Where `less` leaves no two elements tied, the order is the one std::sort
// gives. Never inlined, so that the sweeps that call it keep their predicates inlined.
template <class It, class Less, class Share>
[[gnu::noinline]] bool paced_sort(It begin, It end, Less less, WorkPacer& pacer, Share&& share) {
    using T = typename std::iterator_traits<It>::value_type;
    constexpr std::ptrdiff_t kRun = 16;
    // Comparisons are told to the pacer 16 at a time.
    std::uint32_t compared = 0;
    const auto paced = [&] { return (++compared & 15) != 0 || pacer.step(16, share); };
    struct Range {
        It first, last;
        int depth;
    };
    const auto count = static_cast<std::size_t>(end - begin);
    if (count <= static_cast<std::size_t>(kRun)) {
        // The edges at one node, mostly: too few to step for one by one.
        std::sort(begin, end, less);
        return pacer.step(4 * count, share);
    }
    std::vector<Range> todo{{begin, end, 2 * static_cast<int>(std::bit_width(count))}};
    while (!todo.empty()) {
        const auto [first, last, depth] = todo.back();
        todo.pop_back();
        const std::ptrdiff_t size = last - first;
        if (size <= kRun) {
            // At most a hundred comparisons or so.
            std::sort(first, last, less);
            if (!pacer.step(static_cast<std::uint64_t>(4 * size), share)) return false;
        } else if (depth == 0) {
            for (It i = first; i != last; ++i) {
                std::push_heap(first, i + 1, less);
                if (!pacer.step(std::bit_width(static_cast<std::size_t>(size)), share)) return false;
            }
            for (It i = last; i - first > 1; --i) {
                std::pop_heap(first, i, less);
                if (!pacer.step(2 * std::bit_width(static_cast<std::size_t>(size)), share)) return false;
            }
        } else {
            // The median of the first, middle and last as pivot; the elements before it go
            // left, the pivot and all after it right. Ring vertices come nearly in order or
            // in interleaved runs, which this splits well.
            const T a = *first, b = first[size / 2], c = last[-1];
            const T pivot =
                less(a, b) ? (less(b, c) ? b : less(a, c) ? c : a) : (less(a, c) ? a : less(b, c) ? c : b);
            It i = first, j = last;
            while (true) {
                while (i != j && less(*i, pivot)) {
                    ++i;
                    if (!paced()) return false;
                }
                if (i == j) break;
                do {
                    --j;
                    if (!paced()) return false;
                } while (i != j && !less(*j, pivot));
                if (i == j) break;
                std::iter_swap(i, j);
                ++i;
            }
            // The right part is never empty; the left one is only when the pivot is the
            // least, which then goes first alone.
            It right = i;
            if (i == first) {
                It least = first;
                for (It k = first + 1; k != last; ++k) {
                    if (less(*k, *least)) least = k;
                    if (!paced()) return false;
                }
                std::iter_swap(first, least);
                right = first + 1;
            }
            todo.push_back({right, last, depth - 1});
            todo.push_back({first, i, depth - 1});
        }
    }
    return true;
}

template <class T, class Less, class Share>
bool paced_sort(std::vector<T>& v, Less less, WorkPacer& pacer, Share&& share) {
    return paced_sort(v.begin(), v.end(), less, pacer, share);
}

} // namespace quorlith
