#include "modules/project_module.h"

namespace quorlith {

void ProjectModule::ui(AppState& /*state*/, ModuleTabState& tabs) {
    // The one tab whose name is not looked up: select writes the same literal.
    if (!tabs.show_tab("Project")) return;
    tabs.set_active_module(ModuleKind::Project);
    tabs.toolkit().label("Coming soon...");
}

} // namespace quorlith
