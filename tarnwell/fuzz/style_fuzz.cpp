// libFuzzer entry: style file text to a style, the way "Open Style..." reads it; an
// accepted style is applied to the toolkit's style and written again, and the written
// text must read back.
#include <imgui.h>

#include <cstdint>
#include <string_view>
#include <variant>

#include "tarnwell/imgui_style.h"
#include "tarnwell/style_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > tarnwell::kMaxStyleFileBytes) return 0;
    static ImGuiContext* context = ImGui::CreateContext();
    (void)context;
    try {
        auto result = tarnwell::read_style_json(std::string_view(reinterpret_cast<const char*>(data), size));
        auto* style = std::get_if<tarnwell::Style>(&result);
        if (!style) return 0;
        ImGuiStyle target;
        tarnwell::apply_to_imgui(*style, target);
        (void)tarnwell::read_from_imgui(target, *style);
        if (!std::holds_alternative<tarnwell::Style>(tarnwell::read_style_json(tarnwell::write_style_json(*style))))
            __builtin_trap();
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}
