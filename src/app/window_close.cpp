#include "app/window_close.h"

#include <algorithm>
#include <filesystem>

#include "appstate/app_state.h"
#include "controllers/project_changes.h"
#include "controllers/project_import_export_controller.h"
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
    save_task_.reset();
    saving_.reset();
    const ProjectContent content = project_content(state);
    if (state.saved_content && same_content(content, *state.saved_content)) return true;
    // "Save Project" of this very project still running: the window closes once it has ended.
    {
        auto tasks = state.tasks->lock();
        for (const auto& task : *tasks)
            if (const auto* save = dynamic_cast<const ProjectSaveTask*>(task.get());
                save && save->content() && same_content(*save->content(), content)) {
                save_task_ = save->id();
                saving_ = save->content();
            }
    }
    if (save_task_) return false;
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
    auto content = std::make_shared<const ProjectContent>(project_content(state));
    const std::optional<std::filesystem::path> folder = *state.project_folder->lock();
    // None: no folder was picked, or the folder's project is not to be replaced; the window
    // stays open with the work.
    save_task_ = save_project(folder, state);
    if (save_task_) saving_ = std::move(content);
    return false;
}

bool WindowClose::poll(AppState& state) {
    if (const std::optional<platform::SaveAnswer> answer = question_.take_answer()) return answered(state, *answer);
    if (question_.is_open()) return false;
    if (!save_task_) return false;
    {
        auto tasks = state.tasks->lock();
        if (std::any_of(tasks->begin(), tasks->end(), [&](const auto& task) { return task->id() == *save_task_; }))
            return false;
    }
    // The save has ended: when it succeeded, the project counts as saved with what it wrote.
    const bool saved = state.saved_content && same_content(*state.saved_content, *saving_);
    save_task_.reset();
    saving_.reset();
    if (!saved) return false;
    // Changed while the save ran: ask again rather than lose that.
    return requested(state);
}

} // namespace quorlith
