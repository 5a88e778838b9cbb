#include "modules/shell_modules.h"

#include <imgui.h>

#include "appstate/app_state.h"
#include "translations.h"

namespace quorlith {
namespace {

std::string tr(std::string_view key) { return translate(current_locale(), key); }

} // namespace

// The request from the annotation layer window must name the tab as drawn, translated.
void AnnotationsModule::select(ModuleTabState& tabs) { tabs.selected = tr("menu.annotations_tab"); }

void ProjectModule::ui(AppState& /*state*/, ModuleTabState& tabs) {
    // The one tab whose name is not looked up: select writes the same literal.
    if (!tabs.show_tab("Project")) return;
    tabs.set_active_module(ModuleKind::Project);
    tabs.toolkit().label("Coming soon...");
}

void AnnotationsModule::ui(AppState& /*state*/, ModuleTabState& tabs) {
    if (!tabs.show_tab(tr("menu.annotations_tab"))) return;
    tabs.set_active_module(ModuleKind::Annotations);
    tabs.toolkit().label("Coming soon...");
}

} // namespace quorlith
