#pragma once
// How long geometry work asks its caller whether to go on.

#include <algorithm>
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

// Sorted by `less`, which must leave no two elements tied: the order is then the one
// std::sort gives.
template <class T, class Less, class Share>
bool paced_sort(std::vector<T>& v, Less less, WorkPacer& pacer, Share&& share) {
    constexpr std::size_t kSlice = std::size_t{1} << 14;
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; i += kSlice) {
        std::sort(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, i + kSlice)),
                  less);
        if (!pacer.step(WorkPacer::kUnitsPerClockRead, share)) return false;
    }
    std::vector<T> merged;
    for (std::size_t width = kSlice; width < n; width *= 2) {
        merged.clear();
        merged.reserve(n);
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const auto at = [&](std::size_t k) { return v.begin() + static_cast<std::ptrdiff_t>(std::min(n, k)); };
            // Merged in slices too: the last merge runs over all of v.
            auto a = at(lo), a_end = at(lo + width), b = at(lo + width), b_end = at(lo + 2 * width);
            while (a != a_end || b != b_end) {
                for (std::size_t k = 0; k < kSlice && (a != a_end || b != b_end); ++k)
                    merged.push_back(b == b_end || (a != a_end && !less(*b, *a)) ? *a++ : *b++);
                if (!pacer.step(WorkPacer::kUnitsPerClockRead, share)) return false;
            }
        }
        v.swap(merged);
    }
    return true;
}

} // namespace quorlith
