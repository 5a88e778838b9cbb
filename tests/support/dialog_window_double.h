#pragma once
// A window shell's stand-in for the dialogs' wait: its handling of the window's events sleeps until
// woken and done, and says when it ran and where.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dialog_wait.h"

namespace quorlith::testing {

struct DialogWindowDouble {
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    int handled = 0;
    std::thread::id handled_on;
    bool handling = false;
    // Runs on the handling thread as the handling begins.
    std::function<void()> on_handling;

    platform::DialogWindow lend(std::uint64_t x_window) {
        return platform::DialogWindow{[this](const std::function<bool()>& done) {
                                          {
                                              std::lock_guard lock(mutex);
                                              ++handled;
                                              handled_on = std::this_thread::get_id();
                                              handling = true;
                                          }
                                          woken.notify_all();
                                          if (on_handling) on_handling();
                                          std::unique_lock lock(mutex);
                                          woken.wait(lock, done);
                                          handling = false;
                                      },
                                      [this] {
                                          std::lock_guard lock(mutex);
                                          ++wakes;
                                          woken.notify_all();
                                      },
                                      x_window, ""};
    }

    // Until the handling has begun; false when it did not within 10 s.
    bool handling_began() {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, std::chrono::seconds(10), [&] { return handling; });
    }
};

// Lends a window to the dialogs of the calling thread while it lives.
struct LentDialogWindow {
    explicit LentDialogWindow(platform::DialogWindow window) { platform::set_dialog_window(std::move(window)); }
    ~LentDialogWindow() { platform::set_dialog_window(std::nullopt); }
    LentDialogWindow(const LentDialogWindow&) = delete;
    LentDialogWindow& operator=(const LentDialogWindow&) = delete;
};

} // namespace quorlith::testing
