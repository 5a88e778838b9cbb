#include "gui/save_question.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gui/located_items.h"
#include "platform/message_box_text.h"
#include "platform/window_messages.h"

namespace quorlith::gui {
namespace {

// Every question alive, in the order made; GUI thread only.
std::vector<SaveQuestion*>& questions() {
    static std::vector<SaveQuestion*> all;
    return all;
}

// Opens the modal `id` once no other popup holds the place (a menu, a load's progress, another
// question: opening this one over it would close it) and begins it, centred on the window.
bool begin_centred_modal(const std::string& id) {
    if (!ImGui::IsPopupOpen(id.c_str())) {
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) return false;
        ImGui::OpenPopup(id.c_str());
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(id.c_str(), nullptr,
                                  ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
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
    if (!begin_centred_modal(asked_->title + "##save_question")) return false;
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

namespace {

// Draws the oldest message or question that no box could show, with "OK", or "Yes" and "No";
// Escape is OK, or No. True in the frame it is laid out unseen and in the frame it is answered.
bool show_window_message() {
    static std::optional<platform::WindowMessage> current;
    if (!current) current = platform::take_window_message();
    if (!current) return false;
    if (!begin_centred_modal(current->title + "##window_message")) return false;
    const bool unseen = ImGui::GetCurrentWindow()->Hidden;
    const bool question = static_cast<bool>(current->answered);
    // About as wide as the box would be; a text too long for the screen is cut as the box cuts it.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 36.0f * ImGui::GetFontSize());
    ImGui::TextUnformatted(platform::fit_message_box_text(current->text).c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    std::optional<bool> answer;
    const auto button = [&](const char* label, bool given) {
        if (ImGui::Button(label)) answer = given;
        note_item(label);
    };
    if (question) {
        button("Yes", true);
        ImGui::SameLine();
        button("No", false);
    } else {
        button("OK", true);
    }
    if (!answer && !unseen && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) answer = !question;
    if (answer) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (!answer) return unseen;
    // Outside the popup: what the answer goes on with may ask again.
    platform::WindowMessage done = std::move(*current);
    current.reset();
    if (done.answered) done.answered(*answer);
    return true;
}

} // namespace

bool show_save_questions() {
    bool waiting = show_window_message();
    for (SaveQuestion* question : questions()) {
        const bool unseen = question->show();
        waiting = waiting || unseen || question->answered();
    }
    return waiting;
}

} // namespace quorlith::gui
