#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/guarded.h"

namespace quorlith {

struct AppState;

// Long-running work polled once per frame on the GUI thread. Workers never touch the
// shared lists; they talk to their task object through atomics or thread handles.
class BackgroundTask {
public:
    virtual ~BackgroundTask() = default;
    virtual std::uint64_t id() const = 0;
    virtual std::string title() const = 0;
    // May exceed 100 (shapefile import); readers clamp what they draw.
    virtual std::uint8_t progress() const = 0;
    virtual bool is_finished() const = 0;
    // Looks at the worker without waiting for it.
    virtual void update() = 0;
    // Called exactly once, on the GUI thread, with the task list locked: must lock neither
    // the task list nor the window list. The returned text is ignored by the frame.
    virtual std::string finish(AppState& state) = 0;
};

// One dialog window. It has no close button; it closes only through its own state.
class WindowBehaviour {
public:
    virtual ~WindowBehaviour() = default;
    // Runs with the window list locked: may lock the task list, never the window list.
    virtual void show_contents(AppState& state) = 0;
    virtual bool should_close() const = 0;
    virtual std::string title() const = 0;
    virtual std::uint64_t id() const = 0;
};

using TaskList = std::vector<std::unique_ptr<BackgroundTask>>;
using DialogList = std::vector<std::unique_ptr<WindowBehaviour>>;
// Keyed by the map's id number; ascending order is drawing order and cell order.
using MapWindowTable = std::map<std::uint64_t, std::unique_ptr<WindowBehaviour>>;

// The arrangement of the map windows in the central area, chosen in the Settings tab.
enum class WindowLayout : std::uint8_t { Free = 0, Horizontal = 1, Vertical = 2, Grid = 3 };

// The dialog list and the map-window table behind one mutex. Lock order: the window list
// before map_plugin_lists, and the window list before the task list.
struct WindowList {
    DialogList dialogs; // drawing order
    MapWindowTable map_windows;

    void clear();
};

using SharedTaskList = std::shared_ptr<Guarded<TaskList>>;
using SharedWindowList = std::shared_ptr<Guarded<WindowList>>;

// Process-wide ids; each call returns the value before an atomic increment, starting at 0.
// Dialogs and map windows share next_window_id.
std::uint64_t next_window_id();
std::uint64_t next_task_id();

void add_task(Guarded<TaskList>& tasks, std::unique_ptr<BackgroundTask> task);
void add_dialog(Guarded<WindowList>& windows, std::unique_ptr<WindowBehaviour> dialog);

// The toolkit side of the dialog pass.
class DialogHost {
public:
    virtual ~DialogHost() = default;
    // Shows the dialog's window (identity from its id, title from its title) and, unless the
    // window is collapsed, its body through WindowBehaviour::show_contents.
    virtual void show(WindowBehaviour& dialog) = 0;
    // Brings the window just shown above the map windows and the dialogs drawn before it.
    virtual void raise(WindowBehaviour& dialog) = 0;
};

// Draws every dialog in list order, raises the ones that stay open, then drops every
// dialog that asks to close, keeping the order of the rest. Holds the window-list lock
// throughout; a poisoned lock is fatal.
void dialog_pass(Guarded<WindowList>& windows, DialogHost& host);

// Calls update and is_finished on every task in list order; a finished task gets `finish`
// once and is removed at once. Returns how many tasks are left. Holds the task-list lock
// throughout; a poisoned lock is fatal.
std::size_t task_pass(Guarded<TaskList>& tasks, const std::function<void(BackgroundTask&)>& finish);
// The frame's form: finish is BackgroundTask::finish with the application state, its text discarded.
std::size_t task_pass(Guarded<TaskList>& tasks, AppState& state);

// Toolkit label of a window: the title shown, the identity taken from the id alone, so a
// changing title keeps the window's remembered position and equal titles stay apart. A
// "##" inside the title would cut the shown text; it is kept visible.
std::string window_label(std::string_view title, std::uint64_t id);

} // namespace quorlith
