#pragma once
#include "modules/module_tabs.h"

namespace quorlith {

// The Project tab as far as this program has it.
class ProjectModule final : public Module {
public:
    void ui(AppState& state, ModuleTabState& tabs) override;
    void update(AppState&, ImGuiContext*) override {}
    void select(ModuleTabState& tabs) override { tabs.selected = "Project"; }
    ModuleKind kind() const override { return ModuleKind::Project; }
};

} // namespace quorlith
