#pragma once
// The last tab set of the top bar: "Settings" (language, window layout, style designer,
// crash button) and "Help" (the product web site).
#include <cstdint>
#include <string>

#include "modules/module_tabs.h"

namespace quorlith {

inline constexpr const char* kCrashMessage =
    "The application was intentionally crashed by explicit decision of the user.";

// An icon of the embedded icon font followed by the translated name; values other
// than 1, 2 and 3 read as Free.
std::string window_layout_label(std::uint8_t layout);

class SettingsModule final : public Module {
public:
    void ui(AppState& state, ModuleTabState& tabs) override;
    void update(AppState&, ImGuiContext*) override {}
    // The literal name: the request comes before any lookup of this frame.
    void select(ModuleTabState& tabs) override { tabs.selected = "Settings"; }
    ModuleKind kind() const override { return ModuleKind::Settings; }
};

} // namespace quorlith
