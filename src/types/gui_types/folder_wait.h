#pragma once
// Background work that may wait for another program's hold on a folder: a save or a shapefile
// export waiting for the folder's lock. The window shows such a wait with a Cancel, as it shows a
// load's, and a close of the window meanwhile waits in view for it to end.

#include <filesystem>
#include <string>

#include "types/gui_types/window_types.h"

namespace quorlith {

class FolderWaitingTask {
public:
    virtual ~FolderWaitingTask() = default;
    // The title of the window that shows the wait ("Saving project").
    virtual std::string wait_title() const = 0;
    // The folder whose hold it waits for.
    virtual const std::filesystem::path& waited_folder() const = 0;
    // Whether it waits for another's hold on that folder now.
    virtual bool waiting() const = 0;
    // Ends that wait at once: the work then ends without writing anything, and shows no error.
    virtual void cancel() = 0;

    // Set while the window's close waits for this task to end, so its wait says so. GUI thread.
    bool close_waits = false;
};

inline FolderWaitingTask* folder_wait_of(BackgroundTask& task) { return dynamic_cast<FolderWaitingTask*>(&task); }

// The first task of the list (locked by the caller) that waits for a folder now; null when none does.
inline BackgroundTask* first_waiting_task(const TaskList& tasks) {
    for (const auto& task : tasks)
        if (const FolderWaitingTask* wait = folder_wait_of(*task); wait && wait->waiting()) return task.get();
    return nullptr;
}

} // namespace quorlith
