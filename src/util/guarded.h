/*
 * Wraps a value with a mutex so that the value is reached only through a move-only Guard, which
 * holds the lock for as long as it lives. Each Guard records the count of uncaught exceptions when
 * it takes the lock. If that count has risen by the time the Guard is destroyed, the Guard is
 * being released during unwinding, and the wrapper is marked poisoned. After that, lock() raises a
 * fatal error and try_lock() returns none, so a value that may be half updated is not read again.
 */
#pragma once
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/fatal.h"

namespace quorlith {

// A value reached only through a lock guard. A guard released while an
// exception unwinds poisons the wrapper; locking a poisoned wrapper is fatal.
template <typename T>
class Guarded {
public:
    template <typename... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Guard {
    public:
        // A moved-from guard keeps a null owner and a lock that owns nothing, so its destructor
        // does nothing.
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            // The count taken at construction is compared rather than tested against zero, so a
            // guard taken inside a catch handler or a destructor during unwinding only poisons
            // when a newer exception is in flight.
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        T& get() const { return owner_->value_; }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {
            if (owner_->poisoned_) {
                lock_.unlock();
                owner_ = nullptr;
                fatal("poisoned lock");
            }
        }
        // Adopts a lock that try_lock has already taken, so the mutex is not locked twice.
        Guard(Guarded* owner, std::unique_lock<std::mutex> held)
            : owner_(owner), lock_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guard lock() { return Guard(this); }
    // Without waiting: none when another holder has the lock or the wrapper is poisoned.
    std::optional<Guard> try_lock() {
        std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
        if (!held.owns_lock() || poisoned_) return std::nullopt;
        return Guard(this, std::move(held));
    }
    bool is_poisoned() const { return poisoned_; }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

template <typename T>
using SharedGuarded = std::shared_ptr<Guarded<T>>;

} // namespace quorlith
