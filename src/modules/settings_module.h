/*
 * Declares the module that draws the Settings and Help tabs, reporting ModuleKind::Settings and
 * selected by the literal "Settings".
 */
#pragma once
#include "modules/module_tabs.h"

namespace quorlith {

// Draws two tabs, "Settings" and "Help".
class SettingsModule final : public Module {
public:
    void ui(AppState& state, ModuleTabState& tabs) override;
    void update(AppState&, ImGuiContext*) override {}
    void select(ModuleTabState& tabs) override { tabs.selected = "Settings"; }
    ModuleKind kind() const override { return ModuleKind::Settings; }
};

} // namespace quorlith
