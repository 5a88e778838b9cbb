#pragma once
// The Annotations tab: what a click on a map does to the selected annotation layer.
#include "modules/module_tabs.h"
#include "types/map_types/annotation_types.h"

namespace quorlith {

class AnnotationsModule final : public Module {
public:
    void ui(AppState& state, ModuleTabState& tabs) override;
    void update(AppState&, ImGuiContext*) override {}
    void select(ModuleTabState& tabs) override;
    ModuleKind kind() const override { return ModuleKind::Annotations; }
};

// The tab's tools in the current toolkit window: the mode column ("Create", "Edit",
// "Remove") and the help text of the mode, which follows a click in the same frame.
void show_annotation_mode_tools(AnnotationToolMode& mode);

} // namespace quorlith
