#pragma once
// Waits for a condition, never for a fixed time: CI runs every test at once on few cores.

#include <chrono>
#include <functional>
#include <thread>

namespace quorlith::testing {

// Until `condition` holds, looked at every 5 ms; false when it did not within `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace quorlith::testing
