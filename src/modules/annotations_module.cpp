#include "modules/annotations_module.h"

#include "util/translations.h"

namespace quorlith {

// The request from the annotation layer window must name the tab as drawn, translated.
void AnnotationsModule::select(ModuleTabState& tabs) {
    tabs.selected = translate(current_locale(), "menu.annotations_tab");
}

void AnnotationsModule::ui(AppState& /*state*/, ModuleTabState& tabs) {
    if (!tabs.show_tab(translate(current_locale(), "menu.annotations_tab"))) return;
    tabs.set_active_module(ModuleKind::Annotations);
    tabs.toolkit().label("Coming soon...");
}

} // namespace quorlith
