#include "modules/settings_module.h"

#include <imgui.h>

#include "appstate/app_state.h"
#include "util/translations.h"

namespace quorlith {
namespace {

std::string tr(std::string_view key) { return translate(current_locale(), key); }

} // namespace

void SettingsModule::ui(AppState& state, ModuleTabState& tabs) {
    if (tabs.show_tab(tr("menu.settings_tab"))) {
        tabs.set_active_module(ModuleKind::Settings);
        static constexpr const char* kLayouts[] = {"Free", "Horizontal", "Vertical", "Grid"};
        const auto byte = static_cast<int>(state.window_layout);
        const int current = byte <= 3 ? byte : 0;
        ImGui::SetNextItemWidth(150.0f);
        if (ImGui::BeginCombo("Window Layout", kLayouts[current])) {
            for (int i = 0; i < 4; ++i)
                if (ImGui::Selectable(kLayouts[i], i == current) && i != current)
                    state.window_layout = static_cast<WindowLayout>(i);
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        if (ImGui::Selectable(tr("menu.settings.show_designer").c_str(), state.show_style_designer, 0,
                              ImGui::CalcTextSize(tr("menu.settings.show_designer").c_str())))
            state.show_style_designer = !state.show_style_designer;
    }
    if (tabs.show_tab(tr("menu.help_tab"))) tabs.toolkit().label(tr("menu.help.quorlith_website"));
}

} // namespace quorlith
