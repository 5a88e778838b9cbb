/*
 * Hands out process-wide ids for windows and tasks and runs the per-frame passes over the locked
 * dialog and task lists. Each pass holds its list's lock for its whole run. It shows or updates
 * every entry, then removes the ones that ended. Window labels keep a title's own '#' characters
 * from reaching the toolkit as its id marker.
 */
#include "types/gui_types/window_types.h"

#include <algorithm>
#include <atomic>

namespace quorlith {

namespace {
// fetch_add returns the value before the add, so the first ids are 0. Relaxed order is enough
// because only uniqueness matters.
std::atomic<std::uint64_t> g_window_ids{0};
std::atomic<std::uint64_t> g_task_ids{0};
} // namespace

void WindowList::clear() {
    dialogs.clear();
    map_windows.clear();
}

std::uint64_t next_window_id() { return g_window_ids.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t next_task_id() { return g_task_ids.fetch_add(1, std::memory_order_relaxed); }

void add_task(Guarded<TaskList>& tasks, std::unique_ptr<BackgroundTask> task) {
    tasks.lock()->push_back(std::move(task));
}

void add_dialog(Guarded<WindowList>& windows, std::unique_ptr<WindowBehaviour> dialog) {
    windows.lock()->dialogs.push_back(std::move(dialog));
}

void dialog_pass(Guarded<WindowList>& windows, DialogHost& host) {
    auto list = windows.lock();
    DialogList& dialogs = list->dialogs;
    // Index loop: a body cannot add dialogs (it must not lock the list), but stay safe anyway.
    for (std::size_t i = 0; i < dialogs.size(); ++i) {
        WindowBehaviour& dialog = *dialogs[i];
        host.show(dialog);
        // Closed dialogs are erased after the loop, not inside it, so the indices stay valid while
        // it runs.
        if (!dialog.should_close()) host.raise(dialog);
    }
    std::erase_if(dialogs, [](const std::unique_ptr<WindowBehaviour>& d) { return d->should_close(); });
}

std::size_t task_pass(Guarded<TaskList>& tasks, const std::function<void(BackgroundTask&)>& finish) {
    auto list = tasks.lock();
    TaskList& all = *list;
    for (std::unique_ptr<BackgroundTask>& task : all) {
        task->update();
        if (task->is_finished()) {
            finish(*task);
            // The entry becomes null instead of being erased, which keeps the range loop's
            // iterators valid. The erase below then drops the nulls.
            task.reset(); // destroyed here, while the list is still locked
        }
    }
    std::erase(all, nullptr);
    // The count is of tasks still running.
    return all.size();
}

std::size_t task_pass(Guarded<TaskList>& tasks, AppState& state) {
    return task_pass(tasks, [&state](BackgroundTask& task) { (void)task.finish(state); });
}

// For example, title "a##b" with id 7 gives "a#", a joiner, "#b###window7". The id after "###"
// stays the same when the title changes.
std::string window_label(std::string_view title, std::uint64_t id) {
    // U+2060 WORD JOINER: invisible, and it keeps two '#' from reading as the toolkit's marker.
    constexpr std::string_view kWordJoiner = "\xe2\x81\xa0";
    std::string label;
    label.reserve(title.size() + 32);
    for (char c : title) {
        if (c == '#' && !label.empty() && label.back() == '#') label += kWordJoiner;
        label += c;
    }
    // A trailing '#' would otherwise run into the "###" suffix.
    if (!label.empty() && label.back() == '#') label += kWordJoiner;
    label += "###window";
    label += std::to_string(id);
    return label;
}

} // namespace quorlith
