#include "gui/windows/about_window.h"

#include <imgui.h>

#include "error_reporting/error_reporting.h"

namespace quorlith {

void AboutWindow::show_contents(AppState& /*state*/) {
    ImGui::Dummy(ImVec2(500.0f, 0.0f));
    ImGui::TextUnformatted("Quorlith");
    ImGui::Separator();
    ImGui::TextUnformatted("Terms of Use");
    ImGui::TextWrapped("Using this software means agreeing to its terms of use.");
    ImGui::Dummy(ImVec2(0.0f, 5.0f));
    accept_reject_ui();
}

void AboutWindow::accept_reject_ui() {
    if (!focus_requested_) {
        ImGui::SetKeyboardFocusHere();
        focus_requested_ = true;
    }
    if (ImGui::Button("Accept")) accepted_ = true;
    ImGui::SameLine();
    if (ImGui::Button("Reject")) error_reporting::exit_after_rejected_terms();
}

} // namespace quorlith
