/*
 * Builds comparable snapshots of the open project and tracks the save that closing, New Project or
 * Load Project waits for. project_content normalises a snapshot by zeroing the view and clearing
 * automatic ranges. mark_project_unchanged stores it as saved_content, and
 * project_has_unsaved_changes compares a fresh snapshot against that. AwaitedSave follows one
 * save, first through an Asking record that the save callback fills via a weak pointer, then by
 * task id in the task list. It reports Saved only when saved_content equals what that task wrote.
 */
#include "controllers/project_changes.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"

namespace quorlith {

bool same_content(const ProjectContent& a, const ProjectContent& b) {
    if (a.annotations != b.annotations) return false;
    // When the records compare unequal, the rendered file text decides.
    if (a.project == b.project) return true;
    // A value that is not a number is unequal to itself, but writes the same text.
    const auto text_a = project_file::render_project_file(a.project);
    const auto text_b = project_file::render_project_file(b.project);
    const auto* string_a = std::get_if<std::string>(&text_a);
    const auto* string_b = std::get_if<std::string>(&text_b);
    // A render that yields no string on either side counts as different.
    return string_a && string_b && *string_a == *string_b;
}

ProjectContent project_content(const project_file::SerializableProject& records,
                               const std::map<std::uint64_t, AnnotationLayer>& layers) {
    ProjectContent content;
    content.project = records;
    // Zeroed so that moving the view never counts as a change.
    content.project.current_map_position = {0.0, 0.0, 0.0};
    for (auto& map : content.project.maps)
        for (auto& layer : map.layers) {
            if (!layer.colormap) continue;
            // Set by the statistics once they arrive; a range the user set makes the mode Custom.
            layer.colormap->needs_rerange = false;
            if (!std::holds_alternative<range_mode::Custom>(layer.colormap->range_mode)) layer.colormap->range = {};
        }
    for (const auto& [id, layer] : layers) content.annotations.emplace(id, layer.data);
    return content;
}

ProjectContent project_content(const AppState& state) {
    std::optional<std::size_t> colormap_count;
    // Without loaded colormaps the count stays none.
    if (state.colormaps) colormap_count = state.colormaps->set.names.size();
    return project_content(project_records(state, colormap_count), state.annotation_layers);
}

void mark_project_unchanged(AppState& state) {
    state.saved_content = std::make_shared<const ProjectContent>(project_content(state));
}

bool project_has_unsaved_changes(const AppState& state) {
    // Having no saved snapshot at all counts as unsaved.
    return !state.saved_content || !same_content(project_content(state), *state.saved_content);
}

bool AwaitedSave::start(AppState& state) {
    // Any save followed before is forgotten first.
    drop();
    // The folder is copied out and its lock released before save_project runs.
    const std::optional<std::filesystem::path> folder = *state.project_folder->lock();
    auto asking = std::make_shared<Asking>();
    // Dropped before the answer: what the save then begins is no longer awaited.
    save_project(folder, state, [weak = std::weak_ptr<Asking>(asking)](std::optional<std::uint64_t> id) {
        if (const auto begun = weak.lock()) {
            begun->settled = true;
            begun->task = id;
        }
    });
    // The callback has not run yet, so the save waits for an answer in the window and the Asking
    // record is kept for poll.
    if (!asking->settled) {
        asking_ = std::move(asking);
        return true;
    }
    // Settled without a task: no save began.
    if (!asking->task) return false;
    follow(state, *asking->task);
    // False when the begun task is no longer in the task list.
    return task_.has_value();
}

void AwaitedSave::follow(AppState& state, std::uint64_t id) {
    auto tasks = state.tasks->lock();
    for (const auto& task : *tasks)
        if (const auto* save = dynamic_cast<const ProjectSaveTask*>(task.get()); save && save->id() == id) {
            task_ = id;
            // Kept so that poll can compare it with saved_content once the task ends.
            content_ = save->content();
        }
}

bool AwaitedSave::follow_running(AppState& state, const ProjectContent& now) {
    drop();
    auto tasks = state.tasks->lock();
    for (const auto& task : *tasks)
        if (const auto* save = dynamic_cast<const ProjectSaveTask*>(task.get());
            save && save->content() && same_content(*save->content(), now)) {
            task_ = save->id();
            content_ = save->content();
        }
    return task_.has_value();
}

void AwaitedSave::drop() {
    asking_.reset();
    task_.reset();
    content_.reset();
}

AwaitedSave::Outcome AwaitedSave::poll(AppState& state) {
    if (asking_) {
        if (!asking_->settled) return Outcome::Running;
        // Copied before the reset that frees the record.
        const std::optional<std::uint64_t> begun = asking_->task;
        asking_.reset();
        if (begun) follow(state, *begun);
    }
    // Either the answer stopped the save or its task was not found.
    if (!task_) {
        drop();
        return Outcome::Failed;
    }
    {
        auto tasks = state.tasks->lock();
        if (std::any_of(tasks->begin(), tasks->end(), [&](const auto& task) { return task->id() == *task_; }))
            return Outcome::Running;
    }
    // Ended: a save that succeeded left what it wrote as what the project counts as saved.
    const bool saved = content_ && state.saved_content && same_content(*state.saved_content, *content_);
    drop();
    return saved ? Outcome::Saved : Outcome::Failed;
}

} // namespace quorlith
