#pragma once
// The Project tab: New Project, Load Project, Save Project and Save Project As...

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "controllers/project_changes.h"
#include "controllers/project_import_export_controller.h"
#include "gui/last_modals.h"
#include "gui/save_question.h"
#include "modules/module_tabs.h"
#include "platform/dialogs.h"

namespace quorlith {

class ProjectModule final : public Module {
public:
    ProjectModule();
    ~ProjectModule() override;

    void ui(AppState& state, ModuleTabState& tabs) override;
    void update(AppState&, ImGuiContext*) override {}
    // The one tab whose name is not looked up: select writes the same literal.
    void select(ModuleTabState& tabs) override { tabs.selected = "Project"; }
    ModuleKind kind() const override { return ModuleKind::Project; }

    // The buttons' actions, on the GUI thread. New Project and Load Project first ask whether to
    // save work a save would keep: Save saves and goes on once that save has succeeded (asking
    // again when the project changed meanwhile; a failed save leaves the open project as it is),
    // Don't Save goes on, Cancel (Escape, a closed box) leaves the open project as it is. Where no
    // message box can be shown the tab asks in the window and goes on once answered there. While a
    // save of the project as it is runs, they ask nothing and go on once that save has succeeded.
    void new_project(AppState& state);
    void load_project(AppState& state);
    void save_project_here(AppState& state);
    void save_project_as(AppState& state);

    // Every frame: follows a running load and, once its layers are imported, makes it the
    // open project or shows why it failed. The open project stays while a load runs.
    void poll_load(AppState& state);
    bool loading() const { return load_ != nullptr; }
    bool asking() const { return question_.is_open(); }
    // New Project or Load Project waits for the save answered before it.
    bool awaiting_save() const { return save_.active(); }
    void cancel_load();

    // The imports of a load (tests shorten the limit or hand in their own worker).
    ProjectLoadOptions load_options;

    struct LoadProgress;

private:
    // What follows the save-before question.
    enum class Then { NewProject, LoadProject };
    struct Question {
        const char* title;
        const char* text;
    };
    static const Question& question(Then then);
    // True when the action goes on now.
    bool offer_save(AppState& state, Then then);
    bool answered(AppState& state, Then then, platform::SaveAnswer answer);
    void start_new_project(AppState& state);
    void start_load(AppState& state);
    // The answer to the question asked in the window, once given.
    void take_answer(AppState& state);
    // Goes on once the awaited save has succeeded.
    void follow_save(AppState& state);
    void go_on(AppState& state, Then then);
    void end_load();
    // The load's progress, or else the wait of a save or export of the task list for another
    // program's hold on its folder, in one window with a Cancel.
    void show_wait_window();

    std::unique_ptr<ProjectLoad> load_;
    std::shared_ptr<LoadProgress> load_progress_;
    gui::SaveQuestion question_;
    AwaitedSave save_;
    // What follows the question asked in the window or the awaited save.
    Then then_ = Then::NewProject;
    // The application's task list, for the waits of saves and exports.
    SharedTaskList tasks_;
    // The load's progress or a save's or export's wait, drawn after every other window.
    gui::LastModal wait_window_{[this] { show_wait_window(); }};
};

// The square button of the tab's content: the icon scaled into the space above the
// label, the label wrapped at the bottom.
bool ribbon_button(const std::string& label, const char* icon, float side);

} // namespace quorlith
