#pragma once
// How long geometry work asks its caller whether to go on.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorlith {

// Called now and then with the share of the work done (0 to 1); false stops the work.
using KeepGoing = std::function<bool(double)>;

// Asks a KeepGoing about every 20 ms of work, whatever one step of the work costs: a count
// of steps alone would let a few slow steps hold an import's Cancel or the window. The
// clock is read once per 64 units of work; the share told never goes back.
class WorkPacer {
public:
    explicit WorkPacer(const KeepGoing& keep_going) : keep_going_(keep_going), last_(Clock::now()) {}

    // `units` of work done (one is a cheap step, such as one event of a sweep; pass more for
    // a dearer one); asks when it is time, with the share `share()` gives. False when the
    // caller said stop (then every later call is false too).
    template <class Share>
    bool step(std::uint64_t units, Share&& share) {
        if (stopped_) return false;
        if (!keep_going_) return true;
        units_ += units;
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

// Sorted by `less` in place: quicksort steps down to slices that std::sort takes, the pacer
// asked after each. `less` must leave no two elements tied, so that the order is the one
// std::sort gives.
template <class T, class Less, class Share>
bool paced_sort(std::vector<T>& v, Less less, WorkPacer& pacer, Share&& share) {
    constexpr std::ptrdiff_t kSlice = std::ptrdiff_t{1} << 14;
    struct Range {
        typename std::vector<T>::iterator first, last;
        int depth;
    };
    std::vector<Range> todo{{v.begin(), v.end(), 2 * static_cast<int>(std::bit_width(v.size()))}};
    while (!todo.empty()) {
        auto [first, last, depth] = todo.back();
        todo.pop_back();
        const std::ptrdiff_t size = last - first;
        if (size <= kSlice || depth == 0) {
            // Small, or a pivot that kept missing the middle: std::sort bounds the rest.
            std::sort(first, last, less);
        } else {
            const T a = *first, b = first[size / 2], c = last[-1];
            const T pivot = less(a, b) ? (less(b, c) ? b : less(a, c) ? c : a) : (less(a, c) ? a : less(b, c) ? c : b);
            const auto cut = std::partition(first, last, [&](const T& x) { return less(x, pivot); });
            // The pivot and all after it form the right part; it is never empty, and the left
            // part is empty only when the pivot is the least, which then goes first alone.
            auto right = cut;
            if (cut == first) {
                std::iter_swap(first, std::min_element(first, last, less));
                right = first + 1;
            }
            todo.push_back({right, last, depth - 1});
            todo.push_back({first, cut, depth - 1});
        }
        if (!pacer.step(static_cast<std::uint64_t>(size), share)) return false;
    }
    return true;
}

} // namespace quorlith
