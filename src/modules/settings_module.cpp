/*
 * Draws two tabs: Settings, with a language combo, a window layout combo, a style designer toggle
 * and a crash button, and Help, with a link to the website. Every label goes through tr, which
 * reads the current locale on each call, so a language picked partway through a frame changes
 * every label drawn after it. Tabs are found by their drawn label, so picking a language leaves
 * the selected tab under its old name; ui then stores the Settings tab's name in the new language
 * in tabs.selected so it stays selected.
 */
#include "modules/settings_module.h"

#include <imgui.h>

#include "appstate/app_state.h"
#include "error_reporting/error_reporting.h"
#include "gui/fonts.h"
#include "gui/widgets.h"
#include "error_reporting/implementer_settings.h"
#include "util/translations.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

std::string tr(std::string_view key) { return translate(current_locale(), key); }

// Each language is named in the current locale's words, under the key "languages.<locale>".
std::string language_name(std::string_view locale) { return tr("languages." + std::string(locale)); }

// A row of the interactive height with its items centred vertically.
void row_label(const std::string& text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.c_str());
    ImGui::SameLine();
}

// True when a language was picked.
bool language_row() {
    row_label(tr("menu.settings.language"));
    bool picked = false;
    ImGui::SetNextItemWidth(150.0f);
    // The closed combo shows the name of the language now in use.
    if (ImGui::BeginCombo("##language", language_name(current_locale()).c_str())) {
        for (const std::string& locale : available_locales()) {
            // Buttons rather than selectables; the locale changes at the click, before the rest of
            // the list is drawn.
            if (ImGui::Button(language_name(locale).c_str())) {
                set_current_locale(locale);
                picked = true;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndCombo();
    }
    return picked;
}

void window_layout_row(AppState& state) {
    row_label(tr("menu.view.window_layout"));
    ImGui::SetNextItemWidth(150.0f);
    // The layout travels as its number, 0 to 3, and is cast back to WindowLayout only when another
    // one is picked.
    const auto current = static_cast<std::uint8_t>(state.window_layout);
    if (ImGui::BeginCombo("##window layout", window_layout_label(current).c_str())) {
        for (std::uint8_t value = 0; value < 4; ++value) {
            // Each entry's ID comes from its value, not from its translated label.
            ImGui::PushID(value);
            // Clicking the current layout writes nothing.
            if (ImGui::Selectable(window_layout_label(value).c_str(), value == current) && value != current)
                state.window_layout = static_cast<WindowLayout>(value);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

// Returns whether a language was picked.
bool settings_tools(AppState& state) {
    ImGui::BeginGroup();
    const bool picked = language_row();
    ImGui::NewLine();
    window_layout_row(state);
    ImGui::EndGroup();
    // Puts the second column four item spacings to the right of the first.
    ImGui::SameLine(0.0f, 4.0f * ImGui::GetStyle().ItemSpacing.x);
    ImGui::BeginGroup();
    if (gui::selectable_label(tr("menu.settings.show_designer"), state.show_style_designer))
        state.show_style_designer = !state.show_style_designer;
    const bool crash = ImGui::Button("Crash the application!");
    ImGui::EndGroup();
    // Raised with no group open: the tab bar ends its content area while the error unwinds.
    if (crash) fatal(kCrashMessage);
    return picked;
}

} // namespace

// Values 1 to 3 have their own icon and label; 0 and anything above 3 show the free layout.
std::string window_layout_label(std::uint8_t layout) {
    switch (layout) {
    case 1: return std::string(gui::icons::layout_horizontal) + tr("menu.view.horizontal");
    case 2: return std::string(gui::icons::layout_vertical) + tr("menu.view.vertical");
    case 3: return std::string(gui::icons::layout_grid) + tr("menu.view.grid");
    default: return std::string(gui::icons::layout_free) + tr("menu.view.free");
    }
}

void SettingsModule::ui(AppState& state, ModuleTabState& tabs) {
    bool relabel_settings_tab = false;
    if (tabs.show_tab(tr("menu.settings_tab"))) {
        tabs.set_active_module(ModuleKind::Settings);
        // True only when a language was picked in this frame.
        relabel_settings_tab = settings_tools(state);
    }
    // The tab is looked for under its name in the new language from now on.
    if (relabel_settings_tab) tabs.selected = tr("menu.settings_tab");
    if (tabs.show_tab(tr("menu.help_tab"))) {
        const std::string& site = implementer_settings().website;
        if (gui::hyperlink(tr("menu.help.quorlith_website"), site.c_str())) error_reporting::open_in_browser(site);
    }
}

} // namespace quorlith
