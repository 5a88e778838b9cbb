#include "platform/dialog_wait.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/dialog_owner.h"
#include "util/log.h"

namespace quorlith::platform {
namespace {

constexpr const char* kTarget = "quorlith::platform::dialogs";

struct Lent {
    std::mutex mutex;
    std::optional<DialogWindow> window;
    std::thread::id owner;
};

Lent& lent() {
    static Lent l;
    return l;
}

// Set while this thread handles the window's events for an open dialog: a box opened meanwhile (the
// crash report of a failure in there) blocks, as it always did.
thread_local bool t_handling_events = false;
// The windows of the dialog whose wait handles this thread's window events.
thread_local DialogOwner* t_owner = nullptr;

std::optional<DialogWindow> window_here() {
    if (t_handling_events) return std::nullopt;
    Lent& l = lent();
    std::lock_guard lock(l.mutex);
    if (!l.window || l.owner != std::this_thread::get_id()) return std::nullopt;
    return l.window;
}

} // namespace

void set_dialog_window(std::optional<DialogWindow> window) {
    Lent& l = lent();
    std::lock_guard lock(l.mutex);
    l.window = std::move(window);
    l.owner = std::this_thread::get_id();
}

std::vector<std::string> dialog_owner_arguments() {
    const std::optional<DialogWindow> window = window_here();
    if (!window || window->x_window == 0) return {};
    return {"--modal", "--attach=" + std::to_string(window->x_window)};
}

void bring_dialog_forward() {
    if (t_owner) t_owner->bring_forward();
}

void wait_for_dialog(const std::function<void()>& wait, std::optional<pid_t> child) {
    const std::optional<DialogWindow> window = window_here();
    if (!window) {
        wait();
        return;
    }
    std::unique_ptr<DialogOwner> owner;
    if (child && window->x_window != 0)
        owner = DialogOwner::watch(window->x_display, static_cast<std::uint32_t>(window->x_window), *child);
    std::atomic<bool> done{false};
    std::exception_ptr failed;
    std::thread helper;
    try {
        helper = std::thread([&] {
            try {
                wait();
            } catch (...) {
                failed = std::current_exception();
            }
            done = true;
            try {
                window->wake();
            } catch (...) {}
        });
    } catch (const std::system_error& e) {
        QLOG_WARN(kTarget, "The window does not answer while the dialog is open: no thread to wait on: {}", e.what());
        wait();
        return;
    }
    std::exception_ptr handling_failed;
    t_handling_events = true;
    t_owner = owner.get();
    try {
        window->handle_events_until([&] { return done.load(); });
    } catch (...) {
        handling_failed = std::current_exception();
    }
    t_owner = nullptr;
    t_handling_events = false;
    // Returns at once unless the handling broke off early: then it waits for the dialog as before.
    helper.join();
    if (failed) std::rethrow_exception(failed);
    if (handling_failed) std::rethrow_exception(handling_failed);
}

} // namespace quorlith::platform
