// libFuzzer entry: style file text to a style, the way "Open Style..." reads it; an
// accepted style is applied to the toolkit's style, written again (the written text must
// read back), and drawn: frames with every kind of widget the program uses, in a toolkit
// context of its own per input. A toolkit assert aborts, which libFuzzer reports.
#include <imgui.h>

#include <cstdint>
#include <string_view>
#include <variant>

#include "tarnwell/imgui_style.h"
#include "tarnwell/style_json.h"
#include "widget_gallery.h"

namespace {

// One round of the gallery's popups.
constexpr int kFrames = 18;

ImFontAtlas& fonts() {
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();
        a->AddFontDefault();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        a->GetTexDataAsAlpha8(&pixels, &width, &height);
        return a;
    }();
    return *atlas;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > tarnwell::kMaxStyleFileBytes) return 0;
    try {
        auto result = tarnwell::read_style_json(std::string_view(reinterpret_cast<const char*>(data), size));
        auto* style = std::get_if<tarnwell::Style>(&result);
        if (!style) return 0;
        ImGuiStyle target;
        tarnwell::apply_to_imgui(*style, target);
        (void)tarnwell::read_from_imgui(target, *style);
        if (!std::holds_alternative<tarnwell::Style>(tarnwell::read_style_json(tarnwell::write_style_json(*style))))
            __builtin_trap();
        tarnwell::testing::HeadlessToolkit toolkit(&fonts());
        ImGui::GetStyle() = target;
        tarnwell::testing::draw_every_widget_kind(kFrames);
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}
