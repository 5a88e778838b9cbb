#include "gui/id_memory.h"

#include "util/fatal.h"

#include <imgui_internal.h>

#include <memory>

namespace quorlith::gui {
namespace {

// One memory per context. The shutdown hook drops it, so a later context that
// happens to get the same address starts empty.
std::unordered_map<ImGuiContext*, std::unique_ptr<IdMemory>>& memories() {
    static std::unordered_map<ImGuiContext*, std::unique_ptr<IdMemory>> all;
    return all;
}

void forget(ImGuiContext* context, ImGuiContextHook*) {
    memories().erase(context);
}

} // namespace

IdMemory& id_memory() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) fatal("id_memory needs a current ImGui context");
    auto& all = memories();
    auto it = all.find(context);
    if (it == all.end()) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = forget;
        ImGui::AddContextHook(context, &hook);
        it = all.emplace(context, std::make_unique<IdMemory>()).first;
    }
    return *it->second;
}

} // namespace quorlith::gui
