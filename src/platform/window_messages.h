#pragma once
// Messages and questions that no message box could show, for the program's own window to show
// instead: without a working box program they would reach only the log.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/dialogs.h"

namespace quorlith::platform {

struct WindowMessage {
    MessageLevel level = MessageLevel::Info;
    std::string title;
    std::string text;
    // Set for a question (Yes and No): called on the GUI thread with true for Yes.
    std::function<void(bool)> answered;
};

// Queues a message for the window, oldest first; safe from any thread. A queue that nobody
// empties stops growing at kWindowMessagesKept (the message is in the log already).
inline constexpr std::size_t kWindowMessagesKept = 64;
void show_in_window(MessageLevel level, std::string title, std::string text);
// Queues a question for the window; `answered` runs on the GUI thread once it is answered.
void ask_in_window(MessageLevel level, std::string title, std::string text, std::function<void(bool)> answered);

// The oldest waiting message or question, taken off the queue. GUI thread.
std::optional<WindowMessage> take_window_message();

// Called after a message was queued from a thread other than the one that set it, so that an idle
// window draws it; safe from any thread.
void set_window_message_wake(std::function<void()> wake);

// A Yes/No question through message_boxes(), asked in the window where no box can be shown:
// `answered` runs at once with the box's answer, or later with the window's. GUI thread.
void ask_yes_no_then(MessageLevel level, std::string title, std::string text, std::function<void(bool)> answered);

} // namespace quorlith::platform
