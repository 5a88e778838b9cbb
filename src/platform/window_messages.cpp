/*
 * Keeps one process-wide queue of messages and questions for the program's window. show_in_window
 * and ask_in_window add to it from any thread through push, and the GUI thread takes them off one
 * at a time with take_window_message. The wake callback lets an idle window know that something is
 * waiting. ask_yes_no_then tries a message box first and queues the question only when the box was
 * not shown.
 */
#include "platform/window_messages.h"

#include <deque>
#include <mutex>
#include <thread>

#include "util/log.h"

namespace quorlith::platform {
namespace {

constexpr const char* kTarget = "quorlith::platform::dialogs";

struct Queue {
    std::mutex mutex;
    std::deque<WindowMessage> waiting;
    std::function<void()> wake;
    std::thread::id waker;
};

Queue& queue() {
    static Queue q;
    return q;
}

void push(WindowMessage message) {
    Queue& q = queue();
    std::function<void()> wake;
    {
        std::lock_guard lock(q.mutex);
        // A question is always kept: what asked it waits for the answer.
        if (q.waiting.size() >= kWindowMessagesKept && !message.answered) {
            // Once kWindowMessagesKept are waiting, a plain message stops here, while a question
            // is queued anyway.
            QLOG_WARN(kTarget, "The window does not show the message \"{}\": too many are waiting", message.title);
            return;
        }
        q.waiting.push_back(std::move(message));
        // The callback is copied under the lock and called after the lock is released, so it runs
        // without the queue's mutex held.
        if (q.waker != std::this_thread::get_id()) wake = q.wake;
    }
    if (wake) wake();
}

} // namespace

void show_in_window(MessageLevel level, std::string title, std::string text) {
    push(WindowMessage{level, std::move(title), std::move(text), {}});
}

void ask_in_window(MessageLevel level, std::string title, std::string text, std::function<void(bool)> answered) {
    // A non-empty answered is what marks a question, so an empty one becomes a no-op and the
    // question is still kept and shown as one.
    if (!answered) answered = [](bool) {};
    push(WindowMessage{level, std::move(title), std::move(text), std::move(answered)});
}

std::optional<WindowMessage> take_window_message() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.waiting.empty()) return std::nullopt;
    WindowMessage message = std::move(q.waiting.front());
    q.waiting.pop_front();
    return message;
}

void set_window_message_wake(std::function<void()> wake) {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.wake = std::move(wake);
    q.waker = std::this_thread::get_id();
}

void ask_yes_no_then(MessageLevel level, std::string title, std::string text, std::function<void(bool)> answered) {
    switch (message_boxes()->ask(level, title, text)) {
    case YesNoAnswer::Yes: answered(true); return;
    case YesNoAnswer::No: answered(false); return;
    case YesNoAnswer::NotShown:
        // The box's failure is logged where it failed.
        ask_in_window(level, std::move(title), std::move(text), std::move(answered));
        return;
    }
}

} // namespace quorlith::platform
