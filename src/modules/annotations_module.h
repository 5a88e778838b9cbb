#pragma once
#include "modules/module_tabs.h"

namespace quorlith {

// The Annotations tab as far as this program has it.
class AnnotationsModule final : public Module {
public:
    void ui(AppState& state, ModuleTabState& tabs) override;
    void update(AppState&, ImGuiContext*) override {}
    void select(ModuleTabState& tabs) override;
    ModuleKind kind() const override { return ModuleKind::Annotations; }
};

} // namespace quorlith
