#include "app/window_close.h"

#include "appstate/app_state.h"
#include "util/log.h"

namespace quorlith {
namespace {
constexpr const char* kTarget = "quorlith::app";
constexpr const char* kTitle = "Save project before closing?";
constexpr const char* kText = "Do you want to save the project before closing?";
} // namespace

bool WindowClose::requested(AppState& state) {
    // Asked again while the window asks: the question stays.
    if (question_.is_open()) return poll(state);
    // Asked again while a save for closing runs: that save's outcome no longer decides.
    save_.drop();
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

bool WindowClose::poll(AppState& state) {
    if (const std::optional<platform::SaveAnswer> answer = question_.take_answer()) return answered(state, *answer);
    if (question_.is_open() || !save_.active()) return false;
    // A failed save leaves the window open.
    if (save_.poll(state) != AwaitedSave::Outcome::Saved) return false;
    // Changed while the save ran: ask again rather than lose that.
    return requested(state);
}

} // namespace quorlith
