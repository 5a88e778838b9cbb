#pragma once
// Whether the open project holds work that a save would keep and that the last save, load or
// new project does not have: what closing the window, "New Project" and "Load Project" ask about.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "controllers/project_records/project_record.h"
#include "types/map_types/annotation_types.h"

namespace quorlith {

struct AppState;

// What a save of the project keeps, as the save builds it, less what follows by itself: the view
// (where the user looks, not work) and the range of a layer whose range follows its data (the
// data and the range mode are there).
struct ProjectContent {
    project_file::SerializableProject project;
    std::map<std::uint64_t, AnnotationData> annotations; // each layer's geometry by layer id
};

bool same_content(const ProjectContent& a, const ProjectContent& b);

ProjectContent project_content(const project_file::SerializableProject& records,
                               const std::map<std::uint64_t, AnnotationLayer>& layers);
ProjectContent project_content(const AppState& state);

// The open project as it is now counts as saved (after a load, a reset, at start).
void mark_project_unchanged(AppState& state);

// Whether the open project differs from what was last saved, loaded or started.
bool project_has_unsaved_changes(const AppState& state);

// The save that the user's next step waits for: closing, New Project or Load Project answered
// "Save" go on only once that save has succeeded with what was asked. GUI thread only.
class AwaitedSave {
public:
    enum class Outcome { Running, Saved, Failed };

    // Saves the open project into its folder (picked when it has none). False when no save
    // started: no folder picked, the folder's project not to be replaced, a save into it running.
    // True too while the save waits for an answer in the window; poll tells what became of it.
    bool start(AppState& state);
    // Follows a "Save Project" that is running with the project as `now`; false when none is.
    bool follow_running(AppState& state, const ProjectContent& now);
    bool active() const { return task_.has_value() || asking_; }
    // The listed save it follows, once it follows one.
    std::optional<std::uint64_t> task() const { return task_; }
    void drop();
    // Every frame while active: Running while its save waits for an answer in the window or its
    // task is listed (Failed when the answer stops the save); then once Saved, when the
    // project counts as saved with what that save wrote, or else Failed (a failed save shows its
    // error itself). Whether the project changed meanwhile is the caller's to ask.
    Outcome poll(AppState& state);

private:
    // A save that asks in the window: what it began, once it began or did not.
    struct Asking {
        bool settled = false;
        std::optional<std::uint64_t> task;
    };
    void follow(AppState& state, std::uint64_t id);

    std::shared_ptr<Asking> asking_;
    std::optional<std::uint64_t> task_;
    std::shared_ptr<const ProjectContent> content_; // what that save writes
};

} // namespace quorlith
