#include "modules/project_module.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>

#include "appstate/app_state.h"
#include "gui/fonts.h"
#include "gui/located_items.h"
#include "gui/noted_letters.h"
#include "platform/dialogs.h"
#include "platform/file_dialogs.h"
#include "types/gui_types/folder_wait.h"
#include "util/translations.h"
#include "util/utf8.h"

namespace quorlith {
namespace {

std::string tr(std::string_view key) { return translate(current_locale(), key); }

std::optional<std::filesystem::path> project_folder_copy(const AppState& state) {
    return *state.project_folder->lock();
}

void show_load_error(const std::string& error) {
    platform::message_boxes()->show(platform::MessageLevel::Error, "Failed to load project",
                                    "There was a problem loading the project: " + error);
}

} // namespace

// What the status bar's entry of a running load shows; the module ends it.
struct ProjectModule::LoadProgress {
    std::atomic<std::uint8_t> percent{0};
    std::atomic<bool> done{false};
};

namespace {

// Lists a running load in the status bar and keeps frames coming while it runs.
class ProjectLoadTask final : public BackgroundTask {
public:
    ProjectLoadTask(std::uint64_t id, std::shared_ptr<ProjectModule::LoadProgress> progress)
        : id_(id), progress_(std::move(progress)) {}
    std::uint64_t id() const override { return id_; }
    std::string title() const override { return "Load Project"; }
    std::uint8_t progress() const override { return progress_->percent.load(); }
    bool is_finished() const override { return progress_->done.load(); }
    void update() override {}
    std::string finish(AppState&) override { return title() + " completed"; }

private:
    std::uint64_t id_;
    std::shared_ptr<ProjectModule::LoadProgress> progress_;
};

} // namespace

ProjectModule::ProjectModule() = default;

ProjectModule::~ProjectModule() {
    if (load_progress_) load_progress_->done.store(true);
}

bool ProjectModule::offer_save(AppState& state, Then then) {
    // A project with nothing a save would keep beyond the last one has nothing to offer.
    const ProjectContent content = project_content(state);
    if (state.saved_content && same_content(content, *state.saved_content)) return true;
    // A save of the project as it is still runs ("Save Project", or the one answered before a
    // click again): the action waits for it. Asked again, Save would find that save running and
    // refuse, and the action would be lost.
    if (save_.follow_running(state, content)) {
        then_ = then;
        return false;
    }
    const Question& q = question(then);
    return answered(state, then, platform::message_boxes()->ask_save(platform::MessageLevel::Info, q.title, q.text));
}

const ProjectModule::Question& ProjectModule::question(Then then) {
    static const Question kBeforeReset{"Save project before reset?",
                                       "Do you want to save the project before creating a new one?"};
    static const Question kBeforeLoad{"Save project before loading?",
                                      "Do you want to save the project before loading?"};
    return then == Then::NewProject ? kBeforeReset : kBeforeLoad;
}

bool ProjectModule::answered(AppState& state, Then then, platform::SaveAnswer answer) {
    switch (answer) {
    case platform::SaveAnswer::DontSave: return true;
    // Escape and a closed box too: the open project stays as it is.
    case platform::SaveAnswer::Cancel: return false;
    case platform::SaveAnswer::NotShown: {
        // The box's failure is logged where it failed; the tab asks in the window instead.
        const Question& q = question(then);
        question_.open(q.title, q.text);
        then_ = then;
        return false;
    }
    case platform::SaveAnswer::Save:
        // A save that does not start (no folder picked, the folder's project not to be replaced)
        // keeps the open project; one that starts is waited for.
        if (save_.start(state)) then_ = then;
        return false;
    }
    return false;
}

void ProjectModule::go_on(AppState& state, Then then) {
    if (then == Then::NewProject)
        start_new_project(state);
    else
        start_load(state);
}

void ProjectModule::new_project(AppState& state) {
    // A click again replaces what waited for a save.
    save_.drop();
    if (offer_save(state, Then::NewProject)) start_new_project(state);
}

void ProjectModule::start_new_project(AppState& state) {
    // A load that is still importing would replace the new project when it ends.
    cancel_load();
    reset_project(state);
}

void ProjectModule::load_project(AppState& state) {
    if (load_) return;
    save_.drop();
    if (offer_save(state, Then::LoadProject)) start_load(state);
}

void ProjectModule::start_load(AppState& state) {
    if (load_) return;
    auto folder = platform::file_dialogs()->pick_folder("Pick a folder to load the project from");
    if (!folder) return;
    // Returns at once: the checks, and a wait for another's save of the folder, run on a worker.
    load_ = ProjectLoad::begin(state, *folder, load_options);
    load_progress_ = std::make_shared<LoadProgress>();
    add_task(*state.tasks, std::make_unique<ProjectLoadTask>(next_task_id(), load_progress_));
    poll_load(state);
}

void ProjectModule::take_answer(AppState& state) {
    const std::optional<platform::SaveAnswer> answer = question_.take_answer();
    if (answer && answered(state, then_, *answer)) go_on(state, then_);
}

void ProjectModule::follow_save(AppState& state) {
    // Running, or failed (the save showed why): the open project stays.
    if (!save_.active() || save_.poll(state) != AwaitedSave::Outcome::Saved) return;
    // Changed while the save ran: asked again rather than lose that.
    if (offer_save(state, then_)) go_on(state, then_);
}

void ProjectModule::save_project_here(AppState& state) { save_project(project_folder_copy(state), state); }

void ProjectModule::save_project_as(AppState& state) { save_project(std::nullopt, state); }

void ProjectModule::end_load() {
    if (load_progress_) load_progress_->done.store(true);
    load_progress_.reset();
    load_.reset();
}

void ProjectModule::cancel_load() {
    if (!load_) return;
    load_->cancel();
    end_load();
}

void ProjectModule::poll_load(AppState& state) {
    if (!load_) return;
    const ProjectLoad::Status status = load_->poll();
    if (load_progress_) load_progress_->percent.store(load_->progress());
    switch (status) {
    case ProjectLoad::Status::Checking:
    case ProjectLoad::Status::Waiting:
    case ProjectLoad::Status::Importing: return;
    case ProjectLoad::Status::Ready:
        if (auto error = load_->complete(state))
            show_load_error(*error);
        else if (!load_->notes().empty()) {
            std::string text = "The project was loaded with these changes:";
            for (const std::string& note : load_->notes()) text += "\n" + note;
            platform::message_boxes()->show(platform::MessageLevel::Warning, "Project loaded with changes", text);
        }
        break;
    case ProjectLoad::Status::Failed: show_load_error(load_->error()); break;
    case ProjectLoad::Status::Cancelled: break;
    }
    end_load();
}

void ProjectModule::show_wait_window() {
    // One window, whose title changes with what it shows.
    constexpr const char* kId = "###project_wait";
    struct Shown {
        std::string title;
        const char* doing;
        std::string folder;
        float progress = 0.0f;
        bool close_waits = false;
        std::optional<std::uint64_t> task; // the save or export whose wait this is
    };
    std::optional<Shown> shown;
    if (load_) {
        const ProjectLoad::Status status = load_->status();
        shown = Shown{"Loading project",
                      status == ProjectLoad::Status::Waiting      ? "Waiting for another program to finish its save of the folder"
                      : status == ProjectLoad::Status::Importing ? "Importing the annotation layers of"
                                                                  : "Reading the project in",
                      to_valid_utf8(load_->folder().string()), static_cast<float>(load_->progress()) / 100.0f,
                      false, std::nullopt};
    } else if (tasks_) {
        auto tasks = tasks_->lock();
        if (BackgroundTask* task = first_waiting_task(*tasks)) {
            const FolderWaitingTask& wait = *folder_wait_of(*task);
            shown = Shown{wait.wait_title(), "Waiting for another program to finish with the folder",
                          to_valid_utf8(wait.waited_folder().string()),
                          std::min(static_cast<float>(task->progress()) / 100.0f, 1.0f), wait.close_waits, task->id()};
        }
    }
    if (!shown) {
        // A popup that is not begun again stays open: it goes with what it showed.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiID popup = ImGui::GetID(kId);
        for (int level = 0; level < g.OpenPopupStack.Size; ++level)
            if (g.OpenPopupStack[level].PopupId == popup) {
                ImGui::ClosePopupToLevel(level, true);
                break;
            }
        return;
    }
    const std::string name = shown->title + kId;
    if (!ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
    if (ImGui::BeginPopupModal(name.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(shown->doing);
        gui::note_item(shown->doing);
        // A folder's name may hold letters beyond the atlas's blocks.
        gui::note_text(shown->folder);
        ImGui::TextUnformatted(shown->folder.c_str());
        ImGui::ProgressBar(shown->progress, ImVec2(300.0f, 0.0f));
        if (shown->close_waits) {
            const char* closing = "The window closes once this has ended.";
            ImGui::TextUnformatted(closing);
            gui::note_item(closing);
        }
        const bool cancel = ImGui::Button("Cancel");
        gui::note_item("Cancel");
        if (cancel) {
            if (!shown->task) {
                cancel_load();
            } else {
                auto tasks = tasks_->lock();
                for (const auto& task : *tasks)
                    if (task->id() == *shown->task)
                        if (FolderWaitingTask* wait = folder_wait_of(*task)) wait->cancel();
            }
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

void ProjectModule::ui(AppState& state, ModuleTabState& tabs) {
    tasks_ = state.tasks;
    poll_load(state);
    take_answer(state);
    follow_save(state);

    if (!tabs.show_tab("Project")) return;
    tabs.set_active_module(ModuleKind::Project);
    constexpr float kSide = 75.0f;
    if (ribbon_button(tr("menu.project.new_project"), gui::icons::library_add, kSide)) new_project(state);
    ImGui::SameLine();
    if (ribbon_button(tr("menu.project.load_project"), gui::icons::folder_open, kSide)) load_project(state);
    ImGui::SameLine();
    if (ribbon_button(tr("menu.project.save_project"), gui::icons::save, kSide)) save_project_here(state);
    ImGui::SameLine();
    if (ribbon_button(tr("menu.project.save_project_as"), gui::icons::save, kSide)) save_project_as(state);
}

bool ribbon_button(const std::string& label, const char* icon, float side) {
    ImGui::PushID(label.c_str());
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* text_font = gui::font(gui::TextStyle::Button);
    if (!text_font) text_font = ImGui::GetFont();
    const float text_size = text_font->FontSize;
    const ImVec2 label_size =
        text_font->CalcTextSizeA(text_size, side, side, label.c_str(), label.c_str() + label.size());

    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##ribbon", ImVec2(side, side));
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const ImVec2 max(min.x + side, min.y + side);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 background = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered
                                                                                          : ImGuiCol_Button);
    draw->AddRectFilled(min, max, background, style.FrameRounding);
    if (style.FrameBorderSize > 0.0f)
        draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0, style.FrameBorderSize);

    const float free_w = side - 2.0f * style.FramePadding.x;
    const float free_h = side - 2.0f * style.FramePadding.y - style.ItemSpacing.y - label_size.y;
    ImFont* icon_font = gui::large_icon_font();
    if (!icon_font) icon_font = ImGui::GetFont();
    const ImVec2 measured = icon_font->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, icon);
    float scale_w = free_w / measured.x;
    const float scale_h = free_h / measured.y;
    if (std::isnan(scale_w)) scale_w = scale_h;
    const float icon_size = 14.0f * std::max(0.0f, std::min(scale_w, scale_h));
    if (icon_size > 0.0f) {
        const ImVec2 icon_extent = icon_font->CalcTextSizeA(icon_size, FLT_MAX, 0.0f, icon);
        const ImVec2 at(min.x + style.FramePadding.x + (free_w - icon_extent.x) * 0.5f,
                        min.y + style.FramePadding.y + (free_h - icon_extent.y) * 0.5f);
        draw->AddText(icon_font, icon_size, at, IM_COL32(0, 0, 0, 255), icon);
    }
    const ImVec2 label_at(min.x + (side - label_size.x) * 0.5f, max.y - style.FramePadding.y - label_size.y);
    draw->AddText(text_font, text_size, label_at, ImGui::GetColorU32(ImGuiCol_Text), label.c_str(),
                  label.c_str() + label.size(), side);
    ImGui::PopID();
    return clicked;
}

} // namespace quorlith
