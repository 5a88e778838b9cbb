/*
 * Checks the window and task bookkeeping. Ids come from two counters. dialog_pass draws each
 * dialog through a DialogHost and removes the ones that asked to close at the end of the pass.
 * task_pass updates tasks, finishes them and drops them. A fatal error poisons a Guarded list. The
 * toolkit label ties a window's identity to its id. FakeDialog, RecordingHost and ScriptedTask
 * append every show, raise, update, finish and destroy to one shared log, so a test can compare
 * the exact order of calls with an expected list.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "types/gui_types/window_types.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using Log = std::vector<std::string>;

// A dialog that is drawn only through shown(), so the host decides when it is drawn and on_show
// decides what its body does.
class FakeDialog : public WindowBehaviour {
public:
    FakeDialog(std::string name, Log& log) : name_(std::move(name)), id_(next_window_id()), log_(log) {}
    // Fails the test if dialog_pass draws a dialog without going through the host.
    void show_contents(AppState&) override { ADD_FAILURE() << "the host double draws through shown()"; }
    bool should_close() const override { return closing_; }
    std::string title() const override { return name_; }
    std::uint64_t id() const override { return id_; }

    // What the body does when drawn.
    void shown() {
        log_.push_back("show " + name_);
        // Lets a test act from inside the body, for example by setting closing_ in the middle of a
        // pass or by raising a fatal error.
        if (on_show) on_show(*this);
    }
    // Logging destruction shows when a closed dialog is freed relative to the other dialogs'
    // draws.
    ~FakeDialog() override { log_.push_back("destroy " + name_); }

    std::function<void(FakeDialog&)> on_show;
    bool closing_ = false;

private:
    std::string name_;
    std::uint64_t id_;
    Log& log_;
};

class RecordingHost : public DialogHost {
public:
    explicit RecordingHost(Log& log) : log_(log) {}
    // The cast assumes every dialog given to this host is a FakeDialog; for any other type a
    // reference dynamic_cast throws std::bad_cast.
    void show(WindowBehaviour& dialog) override { dynamic_cast<FakeDialog&>(dialog).shown(); }
    void raise(WindowBehaviour& dialog) override { log_.push_back("raise " + dialog.title()); }

private:
    Log& log_;
};

// The window list's lock is a temporary, held only while the loop copies the titles.
std::vector<std::string> titles(Guarded<WindowList>& windows) {
    std::vector<std::string> out;
    for (const auto& d : windows.lock()->dialogs) out.push_back(d->title());
    return out;
}

TEST(WindowIds, DialogsAndMapWindowsShareOneCounterAndTasksHaveTheirOwn) {
    const std::uint64_t first_dialog = next_window_id();
    const std::uint64_t task = next_task_id();
    const std::uint64_t map_window = next_window_id();
    const std::uint64_t second_dialog = next_window_id();
    // Dialogs and map windows both draw from next_window_id, so the task id taken in between
    // leaves no gap: 1 and 2 after the first dialog's id.
    EXPECT_EQ(map_window, first_dialog + 1);
    EXPECT_EQ(second_dialog, first_dialog + 2);
    EXPECT_EQ(next_task_id(), task + 1);
}

TEST(DialogPass, ADialogClosingInItsOwnBodyIsDrawnButNotRaisedAndGoesAtTheEndOfThePass) {
    Log log;
    Guarded<WindowList> windows;
    auto a = std::make_unique<FakeDialog>("A", log);
    auto b = std::make_unique<FakeDialog>("B", log);
    auto c = std::make_unique<FakeDialog>("C", log);
    b->on_show = [](FakeDialog& self) { self.closing_ = true; };
    add_dialog(windows, std::move(a));
    add_dialog(windows, std::move(b));
    add_dialog(windows, std::move(c));
    RecordingHost host(log);

    dialog_pass(windows, host);

    // B is drawn but not raised, because its body set closing_. It is destroyed only after C has
    // been drawn and raised, at the end of the pass.
    EXPECT_EQ(log, (Log{"show A", "raise A", "show B", "show C", "raise C", "destroy B"}));
    EXPECT_EQ(titles(windows), (std::vector<std::string>{"A", "C"}));

    log.clear();
    dialog_pass(windows, host);
    // In the second pass B is gone and the other two keep their order.
    EXPECT_EQ(log, (Log{"show A", "raise A", "show C", "raise C"}));
}

TEST(DialogPass, ADialogAlreadyClosingWhenAddedIsDrawnOnceAndRemovedInTheSamePass) {
    Log log;
    Guarded<WindowList> windows;
    auto done = std::make_unique<FakeDialog>("Done", log);
    done->closing_ = true;
    add_dialog(windows, std::move(done));
    RecordingHost host(log);

    dialog_pass(windows, host);

    // A dialog that is already closing is drawn, never raised, and freed in that same pass.
    EXPECT_EQ(log, (Log{"show Done", "destroy Done"}));
    EXPECT_TRUE(titles(windows).empty());
}

TEST(DialogPass, ABodyMayLockTheTaskListWhileTheWindowListIsHeld) {
    // The shapefile import window adds and watches its task from its body.
    class Task : public BackgroundTask {
    public:
        std::uint64_t id() const override { return 1; }
        std::string title() const override { return "t"; }
        std::uint8_t progress() const override { return 0; }
        bool is_finished() const override { return false; }
        void update() override {}
        std::string finish(AppState&) override { return {}; }
    };
    Log log;
    Guarded<WindowList> windows;
    Guarded<TaskList> tasks;
    auto importer = std::make_unique<FakeDialog>("Import", log);
    // The body locks the task list while dialog_pass holds the window list, so the pass can return
    // only if the two guards lock independently of each other.
    importer->on_show = [&tasks](FakeDialog&) { add_task(tasks, std::make_unique<Task>()); };
    add_dialog(windows, std::move(importer));
    RecordingHost host(log);

    dialog_pass(windows, host);

    EXPECT_EQ(tasks.lock()->size(), 1u);
}

TEST(DialogPass, APoisonedWindowListIsFatal) {
    Log log;
    Guarded<WindowList> windows;
    auto bad = std::make_unique<FakeDialog>("Bad", log);
    bad->on_show = [](FakeDialog&) { fatal("broken dialog"); };
    add_dialog(windows, std::move(bad));
    RecordingHost host(log);
    // The fatal error leaves the pass and marks the window list poisoned, so the next pass throws
    // FatalError as well, before drawing anything.
    EXPECT_THROW(dialog_pass(windows, host), FatalError);
    EXPECT_TRUE(windows.is_poisoned());
    EXPECT_THROW(dialog_pass(windows, host), FatalError);
}

// A negative count never reaches zero, because update counts down only while the count is above
// zero, so such a task never finishes.
class ScriptedTask : public BackgroundTask {
public:
    // Reports finished after `updates_until_finished` calls of update.
    ScriptedTask(std::string name, int updates_until_finished, Log& log)
        : name_(std::move(name)), left_(updates_until_finished), log_(log) {}
    ~ScriptedTask() override { log_.push_back("destroy " + name_); }
    std::uint64_t id() const override { return 0; }
    std::string title() const override { return name_; }
    std::uint8_t progress() const override { return 0; }
    bool is_finished() const override { return left_ == 0; }
    void update() override {
        log_.push_back("update " + name_);
        if (left_ > 0) --left_;
    }
    std::string finish(AppState&) override { return "done"; }

private:
    std::string name_;
    int left_;
    Log& log_;
};

TEST(TaskPass, FinishedTasksAreFinishedOnceAndRemovedInThePassThatSeesThem) {
    Log log;
    Guarded<TaskList> tasks;
    add_task(tasks, std::make_unique<ScriptedTask>("ready", 0, log)); // finished when added
    add_task(tasks, std::make_unique<ScriptedTask>("slow", 2, log));
    add_task(tasks, std::make_unique<ScriptedTask>("never", -1, log));
    const auto finish = [&log](BackgroundTask& t) { log.push_back("finish " + t.title()); };

    // task_pass returns how many tasks remain. ready is updated even though it is already
    // finished, then finished and destroyed, which leaves slow and never.
    EXPECT_EQ(task_pass(tasks, finish), 2u);
    EXPECT_EQ(log, (Log{"update ready", "finish ready", "destroy ready", "update slow", "update never"}));

    log.clear();
    // slow reaches zero on its second update and is finished in the pass that sees this.
    EXPECT_EQ(task_pass(tasks, finish), 1u);
    EXPECT_EQ(log, (Log{"update slow", "finish slow", "destroy slow", "update never"}));

    log.clear();
    EXPECT_EQ(task_pass(tasks, finish), 1u); // a task that never finishes keeps the frame repainting
    EXPECT_EQ(log, (Log{"update never"}));
    EXPECT_EQ(tasks.lock()->front()->title(), "never");
}

TEST(TaskPass, AFatalErrorInFinishPoisonsTheTaskList) {
    Log log;
    Guarded<TaskList> tasks;
    add_task(tasks, std::make_unique<ScriptedTask>("ready", 0, log));
    // finish throws out of the pass and poisons the task list, so the next pass throws even with a
    // harmless finish.
    EXPECT_THROW(task_pass(tasks, [](BackgroundTask&) { fatal("finish failed"); }), FatalError);
    EXPECT_THROW(task_pass(tasks, [](BackgroundTask&) {}), FatalError);
}

TEST(WindowList, ClearEmptiesDialogsAndMapWindows) {
    Log log;
    WindowList list;
    list.dialogs.push_back(std::make_unique<FakeDialog>("D", log));
    list.map_windows.emplace(7, std::make_unique<FakeDialog>("M", log));
    list.clear();
    EXPECT_TRUE(list.dialogs.empty());
    EXPECT_TRUE(list.map_windows.empty());
    // clear destroys the dialogs before the map windows.
    EXPECT_EQ(log, (Log{"destroy D", "destroy M"}));
}

TEST(WindowLabel, ToolkitIdentityFollowsTheIdNotTheTitle) {
    // ImHashStr of the whole label gives the identity the toolkit uses for a window. Two titles
    // with the same id hash alike, and one title with two ids hashes apart.
    const auto identity = [](const std::string& label) { return ImHashStr(label.c_str(), 0, 0); };
    EXPECT_EQ(identity(window_label("Rename Map", 3)), identity(window_label("Rename Map - Survey", 3)));
    EXPECT_NE(identity(window_label("Map", 3)), identity(window_label("Map", 4)));
    // The shown text ends where the identity part begins.
    const std::string label = window_label("About Quorlith", 0);
    // 14 is the length of "About Quorlith", so the drawn text stops exactly before the part that
    // carries the id.
    EXPECT_STREQ(ImGui::FindRenderedTextEnd(label.c_str()), label.c_str() + 14);
}

} // namespace
} // namespace quorlith
