#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace quorlith {

// Hands out the items of a list in order and stores how far it has come, in percent,
// into a shared value, only when the percent changes (at most 101 stores). The percent
// counts the item being handed out, so 100 is stored with the last item.
template <typename T>
class ProgressReportingIterator {
public:
    ProgressReportingIterator(std::span<T> items, std::shared_ptr<std::atomic<std::uint8_t>> progress)
        : items_(items), progress_(std::move(progress)), last_(progress_->load()) {}

    // The next item, or null at the end.
    T* next() {
        if (count_ >= items_.size()) return nullptr;
        ++count_;
        const auto percent = static_cast<std::uint8_t>(std::min<std::size_t>(count_ * 100 / items_.size(), 100));
        if (percent != last_) {
            last_ = percent;
            progress_->exchange(percent);
        }
        return &items_[count_ - 1];
    }

private:
    std::span<T> items_;
    std::shared_ptr<std::atomic<std::uint8_t>> progress_;
    std::size_t count_ = 0;
    std::uint8_t last_;
};

} // namespace quorlith
