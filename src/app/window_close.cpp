#include "app/window_close.h"

#include <algorithm>

#include "appstate/app_state.h"
#include "types/gui_types/folder_wait.h"
#include "util/log.h"

namespace quorlith {
namespace {
constexpr const char* kTarget = "quorlith::app";
constexpr const char* kTitle = "Save project before closing?";
constexpr const char* kText = "Do you want to save the project before closing?";
} // namespace

bool WindowClose::requested(AppState& state) {
    const bool close = request(state);
    show_awaited(state);
    return close;
}

bool WindowClose::poll(AppState& state) {
    const bool close = follow(state);
    show_awaited(state);
    return close;
}

bool WindowClose::request(AppState& state) {
    // Asked again while the window asks: the question stays.
    if (question_.is_open()) return follow(state);
    // Asked again while a save for closing runs: that save's outcome no longer decides.
    save_.drop();
    waited_.reset();
    // Closed now, the program would wait for it unseen (up to the lock's wait), and a question
    // now would come over its wait: the window stays with that wait in view.
    {
        auto tasks = state.tasks->lock();
        if (const BackgroundTask* waiting = first_waiting_task(*tasks)) waited_ = waiting->id();
    }
    if (waited_) {
        QLOG_INFO(kTarget, "Closing once the save or export that waits for its folder has ended");
        return false;
    }
    const ProjectContent content = project_content(state);
    if (state.saved_content && same_content(content, *state.saved_content)) return true;
    // "Save Project" of this very project still running: the window closes once it has ended.
    if (save_.follow_running(state, content)) return false;
    return answered(state, platform::message_boxes()->ask_save(platform::MessageLevel::Info, kTitle, kText));
}

bool WindowClose::answered(AppState& state, platform::SaveAnswer answer) {
    switch (answer) {
    case platform::SaveAnswer::DontSave:
        QLOG_INFO(kTarget, "Closing without saving the changes of the project");
        return true;
    case platform::SaveAnswer::Cancel:
        QLOG_INFO(kTarget, "Closing cancelled; the window stays open with the project");
        return false;
    case platform::SaveAnswer::NotShown:
        // The box's failure is logged where it failed.
        QLOG_WARN(kTarget, "No message box could ask before closing; the window asks itself");
        question_.open(kTitle, kText);
        return false;
    case platform::SaveAnswer::Save: break;
    }
    // No save started (no folder picked, the folder's project not to be replaced): the window
    // stays open with the work.
    save_.start(state);
    return false;
}

bool WindowClose::follow(AppState& state) {
    if (const std::optional<platform::SaveAnswer> answer = question_.take_answer()) return answered(state, *answer);
    // The save started for closing (or followed) waits for another program: followed as any such
    // wait, in view.
    if (const std::optional<std::uint64_t> saving = save_.task()) {
        auto tasks = state.tasks->lock();
        for (const auto& task : *tasks)
            if (const FolderWaitingTask* wait = folder_wait_of(*task); wait && task->id() == *saving && wait->waiting())
                waited_ = saving;
    }
    if (waited_) {
        save_.drop();
        {
            auto tasks = state.tasks->lock();
            if (std::any_of(tasks->begin(), tasks->end(), [&](const auto& task) { return task->id() == *waited_; }))
                return false;
        }
        // Ended, whatever became of it: the close goes on.
        return request(state);
    }
    if (question_.is_open() || !save_.active()) return false;
    // A failed save leaves the window open.
    if (save_.poll(state) != AwaitedSave::Outcome::Saved) return false;
    // Changed while the save ran: ask again rather than lose that.
    return request(state);
}

void WindowClose::show_awaited(AppState& state) const {
    auto tasks = state.tasks->lock();
    for (const auto& task : *tasks)
        if (FolderWaitingTask* wait = folder_wait_of(*task)) wait->close_waits = task->id() == waited_;
}

} // namespace quorlith
