#include "gui/save_question.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gui/located_items.h"

namespace quorlith::gui {
namespace {

// Every question alive, in the order made; GUI thread only.
std::vector<SaveQuestion*>& questions() {
    static std::vector<SaveQuestion*> all;
    return all;
}

} // namespace

SaveQuestion::SaveQuestion() { questions().push_back(this); }

SaveQuestion::~SaveQuestion() { std::erase(questions(), this); }

void SaveQuestion::open(std::string title, std::string text) {
    asked_ = Asked{std::move(title), std::move(text)};
    answer_.reset();
}

std::optional<platform::SaveAnswer> SaveQuestion::take_answer() { return std::exchange(answer_, std::nullopt); }

bool SaveQuestion::show() {
    if (!asked_) return false;
    const std::string id = asked_->title + "##save_question";
    if (!ImGui::IsPopupOpen(id.c_str())) {
        // Another popup holds the place (a menu, a load's progress, the other question): opening
        // this one would close it, so this one waits until it has gone.
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) return false;
        ImGui::OpenPopup(id.c_str());
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(id.c_str(), nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return false;
    // Fitted to its contents, it is laid out unseen in its first frame.
    const bool unseen = ImGui::GetCurrentWindow()->Hidden;
    ImGui::TextUnformatted(asked_->text.c_str());
    ImGui::Spacing();
    const auto button = [&](const char* label, platform::SaveAnswer given) {
        if (ImGui::Button(label)) answer_ = given;
        note_item(label);
    };
    button(platform::kSaveLabel, platform::SaveAnswer::Save);
    ImGui::SameLine();
    button(platform::kDontSaveLabel, platform::SaveAnswer::DontSave);
    ImGui::SameLine();
    button(platform::kCancelLabel, platform::SaveAnswer::Cancel);
    // Not in the frame it was laid out unseen: that Escape was meant for what was seen.
    if (!answer_ && !unseen && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        answer_ = platform::SaveAnswer::Cancel;
    if (answer_) {
        ImGui::CloseCurrentPopup();
        asked_.reset();
    }
    ImGui::EndPopup();
    return unseen;
}

bool show_save_questions() {
    bool waiting = false;
    for (SaveQuestion* question : questions()) {
        const bool unseen = question->show();
        waiting = waiting || unseen || question->answered();
    }
    return waiting;
}

} // namespace quorlith::gui
