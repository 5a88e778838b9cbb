// libFuzzer entry: an extra font file through the font check, and a font that passes
// through the atlas build the program runs (the FreeType builder, every text and icon
// code point, at a text size and the largest size).
#include <imgui.h>

#include <cstdint>
#include <vector>

#include "gui/fonts.h"
#include "tarnwell/fonts.h"

using namespace quorlith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ImGuiContext* context = ImGui::CreateContext();
    (void)context;
    static const std::vector<tarnwell::CodePointRange> used = gui::atlas_code_points();
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        if (tarnwell::font_problem(bytes, used)) return 0;
        tarnwell::FontDefinitions fonts;
        fonts.font_data["fuzz"] = tarnwell::FontData::from_bytes(std::vector<std::uint8_t>(data, data + size));
        fonts.families[tarnwell::FontFamily::proportional()] = {"fuzz"};
        const tarnwell::FontFamily family = tarnwell::FontFamily::proportional();
        gui::TextStyleFonts styles;
        using K = tarnwell::TextStyle::Kind;
        styles[tarnwell::TextStyle::standard(K::Body)] = {13.0f, family};
        styles[tarnwell::TextStyle::standard(K::Heading)] = {gui::kMaxAtlasFontSize, family};
        ImFontAtlas atlas;
        (void)gui::add_fonts(atlas, fonts, styles);
        (void)atlas.Build();
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}
