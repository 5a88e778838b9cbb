#include "gui/windows/dialog_host.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui/widgets.h"
#include <cmath>

namespace quorlith::gui::windows {

ImGuiDialogHost::ImGuiDialogHost(std::function<void(WindowBehaviour&)> body) : body_(std::move(body)) {}

void ImGuiDialogHost::show(WindowBehaviour& dialog) {
    const std::string label = window_label(dialog.title(), dialog.id());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    if (corners_frame_ != ImGui::GetFrameCount()) {
        corners_frame_ = ImGui::GetFrameCount();
        corners_.clear();
    }
    if (ImGui::FindWindowByName(label.c_str()) == nullptr) {
        // A new dialog opens down and right of any other whose corner already stands where
        // it would, so that dialogs opened one after another do not hide each other.
        ImVec2 first = viewport->GetWorkCenter();
        const auto taken = [&](ImVec2 p) {
            return std::any_of(corners_.begin(), corners_.end(), [&](ImVec2 c) {
                return std::abs(c.x - p.x) < kCascadeStep * 0.5f && std::abs(c.y - p.y) < kCascadeStep * 0.5f;
            });
        };
        for (int i = 0; i < 64 && taken(first); ++i) first = ImVec2(first.x + kCascadeStep, first.y + kCascadeStep);
        ImGui::SetNextWindowPos(first, ImGuiCond_Always);
    }
    ImGui::SetNextWindowSize(ImVec2(150.0f, 0.0f), ImGuiCond_FirstUseEver);
    constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar;
    // End must follow Begin even when the body unwinds, or the toolkit's window stack breaks.
    struct EndOnExit {
        ~EndOnExit() { ImGui::End(); }
    };
    const bool expanded = ImGui::Begin(label.c_str(), nullptr, kFlags);
    const EndOnExit end;
    if (ImGui::GetCurrentWindow()->Hidden) drew_hidden_ = true;
    // Dialogs stay on the screen, so that a large one opening at the centre keeps its buttons in reach.
    const ImVec2 work_min = viewport->WorkPos;
    const ImVec2 work_max(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const ImVec2 kept(std::clamp(pos.x, work_min.x, std::max(work_min.x, work_max.x - size.x)),
                      std::clamp(pos.y, work_min.y, std::max(work_min.y, work_max.y - size.y)));
    if (kept.x != pos.x || kept.y != pos.y) ImGui::SetWindowPos(kept);
    corners_.push_back(kept);
    if (expanded) body_(dialog);
}

void ImGuiDialogHost::raise(WindowBehaviour& dialog) {
    if (ImGuiWindow* window = ImGui::FindWindowByName(window_label(dialog.title(), dialog.id()).c_str()))
        ImGui::BringWindowToDisplayFront(window);
    // Open popups (a dialog's combo list, a context menu) stay above every dialog, or the
    // dialog would take their clicks and close them.
    raise_open_popups();
}

} // namespace quorlith::gui::windows
