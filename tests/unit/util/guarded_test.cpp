/*
 * Checks that Guarded<int>::try_lock gives a guard only when the lock is free and unpoisoned, and
 * that leaving a lock's scope by a FatalError poisons it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "util/guarded.h"

namespace quorlith {
namespace {

TEST(GuardedTryLock, TakesOnlyAFreeUnpoisonedLock) {
    Guarded<int> value(1);
    {
        auto guard = value.try_lock();
        ASSERT_TRUE(guard);
        **guard = 2;
        // Held here: another thread cannot take it without waiting.
        bool taken = true;
        std::thread([&] { taken = value.try_lock().has_value(); }).join();
        EXPECT_FALSE(taken);
    }
    EXPECT_EQ(*value.lock(), 2);

    // Unwinding past the held guard must leave the value poisoned.
    try {
        auto guard = value.lock();
        throw FatalError("boom");
    } catch (const FatalError&) {
    }
    ASSERT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.try_lock()) << "a poisoned lock is refused, not fatal";
}

} // namespace
} // namespace quorlith
