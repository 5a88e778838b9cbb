#pragma once
// A set of equal resources, each behind its own lock, of which a caller takes
// any free one: the parsed directory sets of a grid, one per processor.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "util/fatal.h"
#include "util/siphash.h"

namespace quorlith {

template <typename T>
class MultiLock {
    struct Slot {
        std::mutex mutex;
        bool poisoned = false;
        T value;
        explicit Slot(T v) : value(std::move(v)) {}
    };

public:
    // Holds one slot; released while an exception unwinds, it poisons the slot.
    class Lease {
    public:
        Lease(Lease&& o) noexcept
            : slot_(std::exchange(o.slot_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (slot_ != nullptr && std::uncaught_exceptions() > exceptions_) slot_->poisoned = true;
        }
        T& operator*() const { return slot_->value; }
        T* operator->() const { return &slot_->value; }

    private:
        friend class MultiLock;
        Lease(Slot* slot, std::unique_lock<std::mutex> lock)
            : slot_(slot), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Slot* slot_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    explicit MultiLock(std::vector<T> values) {
        slots_.reserve(values.size());
        for (auto& v : values) slots_.push_back(std::make_unique<Slot>(std::move(v)));
    }

    std::size_t size() const { return slots_.size(); }

    // The first free, unpoisoned slot in order; when all are busy, waits for the
    // slot chosen by a hash of the thread id (poisoned: fatal). Empty set: none.
    std::optional<Lease> acquire() {
        if (slots_.empty()) return std::nullopt;
        for (auto& slot : slots_) {
            std::unique_lock lock(slot->mutex, std::try_to_lock);
            if (lock.owns_lock() && !slot->poisoned) return Lease(slot.get(), std::move(lock));
        }
        const std::uint64_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
        SipHasher13 hasher;
        hasher.write_u64(id);
        Slot& slot = *slots_[hasher.finish() % slots_.size()];
        std::unique_lock lock(slot.mutex);
        if (slot.poisoned) {
            lock.unlock();
            fatal("poisoned lock");
        }
        return Lease(&slot, std::move(lock));
    }

private:
    std::vector<std::unique_ptr<Slot>> slots_;
};

} // namespace quorlith
