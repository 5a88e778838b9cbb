/*
 * Draws the Annotations tab: a column of selectable tool modes and, beside it, the help text of
 * the current mode in the monospace font. The tab name and every label are translated in the
 * current locale each frame, so a language change shows at once. Picking a mode writes it straight
 * into the application state's annotation tool.
 */
#include "modules/annotations_module.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "appstate/app_state.h"
#include "gui/fonts.h"
#include "gui/widgets.h"
#include "util/translations.h"

namespace quorlith {
namespace {

// Looks the key up on every call; nothing is cached between frames.
std::string tr(std::string_view key) { return translate(current_locale(), key); }

struct ModeEntry {
    AnnotationToolMode mode;
    const char* label_key;
};
constexpr ModeEntry kModes[] = {
    {AnnotationToolMode::Create, "menu.annotations.create"},
    {AnnotationToolMode::Edit, "menu.annotations.edit"},
    {AnnotationToolMode::Delete, "menu.annotations.delete"},
};

// Any mode other than Create and Edit gets the delete help text.
const char* help_key(AnnotationToolMode mode) {
    switch (mode) {
    case AnnotationToolMode::Create: return "menu.annotations.help_create";
    case AnnotationToolMode::Edit: return "menu.annotations.help_edit";
    default: return "menu.annotations.help_delete";
    }
}

} // namespace

// A request from the annotation layer window must name the tab as drawn, translated.
void AnnotationsModule::select(ModuleTabState& tabs) { tabs.selected = tr("menu.annotations_tab"); }

void AnnotationsModule::ui(AppState& state, ModuleTabState& tabs) {
    // For an unselected tab only the button is drawn, and the active module is left to the tab
    // that is shown.
    if (!tabs.show_tab(tr("menu.annotations_tab"))) return;
    tabs.set_active_module(ModuleKind::Annotations);
    show_annotation_mode_tools(state.annotation_tool.mode);
}

void show_annotation_mode_tools(AnnotationToolMode& mode) {
    ImGui::BeginChild("annotation_tools", ImGui::GetContentRegionAvail(), false, ImGuiWindowFlags_NoBackground);

    ImGui::BeginGroup(); // mode_selector
    // This 100-point empty item keeps the selector column at least 100 wide when the heading is
    // narrower.
    ImGui::Dummy(ImVec2(100.0f, 0.0f));
    gui::heading(tr("menu.annotations.mode"));
    for (const ModeEntry& entry : kModes) {
        const std::string label = tr(entry.label_key);
        // Each entry is 100 points wide, or its label's width when that is wider.
        const float width = std::max(100.0f, ImGui::CalcTextSize(label.c_str()).x);
        // The mode as id keeps the entries apart even when two translations read the same.
        ImGui::PushID(static_cast<int>(entry.mode));
        if (ImGui::Selectable(label.c_str(), mode == entry.mode, 0, ImVec2(width, 0.0f)) && mode != entry.mode)
            mode = entry.mode;
        ImGui::PopID();
    }
    ImGui::EndGroup();

    ImGui::SameLine();
    ImGui::BeginGroup(); // mode_help, drawn after the choice so a click shows its help at once
    // The help wraps at 500 points or at the width left, whichever is less.
    const float width = std::min(500.0f, ImGui::GetContentRegionAvail().x);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImFont* mono = gui::font(gui::TextStyle::Monospace);
    // Without a monospace font the help text keeps the current font.
    if (mono) ImGui::PushFont(mono);
    ImGui::TextUnformatted(tr(help_key(mode)).c_str());
    if (mono) ImGui::PopFont();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();

    ImGui::EndChild();
}

} // namespace quorlith
