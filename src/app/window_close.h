#pragma once
#include <cstdint>
#include <optional>

#include "controllers/project_changes.h"
#include "gui/save_question.h"
#include "platform/dialogs.h"

namespace quorlith {

struct AppState;

// Closing the main window while the project holds work a save would keep: "Save project before
// closing?" with "Save", "Don't Save" and "Cancel". Save saves, and the window closes once that
// save has succeeded; Don't Save closes; Cancel, Escape and closing the box keep the window open
// with the work. Where no message box can be shown the window stays open and asks the question
// itself. A project without such work closes at once, and one whose save is still running closes
// once that save has succeeded. Nothing is lost without the user's answer. GUI thread only.
//
// While a save or export waits for another program's hold on its folder, a close keeps the window
// open with that wait in view, which then says that the window closes once it has ended; once it
// has (done, failed, or cancelled with the wait's Cancel) the close goes on as above.
class WindowClose {
public:
    // The user asked to close the window. True when it may close now.
    bool requested(AppState& state);
    // Every frame: true once the question the window asks itself was answered Don't Save, or once
    // the save started for closing has succeeded and nothing has changed since. A failed save (its
    // error is shown by the save) leaves the window open.
    bool poll(AppState& state);
    bool saving() const { return save_.active(); }
    bool asking() const { return question_.is_open(); }
    // The close waits for a save or export that waits for another program.
    bool awaiting_wait() const { return waited_.has_value(); }

private:
    bool request(AppState& state);
    bool follow(AppState& state);
    bool answered(AppState& state, platform::SaveAnswer answer);
    // Tells the waiting saves and exports whether the close waits for them.
    void show_awaited(AppState& state) const;

    AwaitedSave save_;
    gui::SaveQuestion question_;
    std::optional<std::uint64_t> waited_; // the waiting task the close goes on after
};

} // namespace quorlith
