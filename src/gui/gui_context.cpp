#include "gui/gui_context.h"

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "gui/fonts.h"
#include "tarnwell/imgui_style.h"
#include "util/fatal.h"
#include "util/log.h"

namespace quorlith::gui {
namespace {
constexpr const char* kTarget = "quorlith::gui::gui_context";
} // namespace

void LiveGuiContext::install(tarnwell::FontDefinitions fonts, std::optional<tarnwell::Style> style) {
    if (style) {
        record_ = std::move(*style);
        tarnwell::apply_to_imgui(record_, ImGui::GetStyle());
    }
    fonts_ = std::move(fonts);
    if (!build_atlas(fonts_, record_.text_styles)) fatal("The font atlas could not be built");
}

tarnwell::Style LiveGuiContext::style() const {
    return tarnwell::read_from_imgui(ImGui::GetStyle(), record_);
}

void LiveGuiContext::set_style(tarnwell::Style style) {
    record_ = std::move(style);
    tarnwell::apply_to_imgui(record_, ImGui::GetStyle());
}

void LiveGuiContext::set_fonts(tarnwell::FontDefinitions fonts) {
    // The atlas build fails hard on bytes that are not a font, whoever sent them; fonts
    // already in use passed this check when they came.
    static const std::vector<tarnwell::CodePointRange> used = atlas_code_points();
    for (auto it = fonts.font_data.begin(); it != fonts.font_data.end();) {
        const auto& bytes = it->second.bytes;
        const auto in_use = fonts_.font_data.find(it->first);
        const bool known = in_use != fonts_.font_data.end() && in_use->second == it->second;
        const auto problem = !bytes  ? std::optional<std::string>("no data")
                             : known ? std::nullopt
                                     : tarnwell::font_problem(*bytes, used, it->second.index);
        if (problem) {
            QLOG_WARN(kTarget, "Font \"{}\" left out: {}", it->first, *problem);
            it = fonts.font_data.erase(it);
        } else {
            ++it;
        }
    }
    if (fonts == fonts_) {
        pending_fonts_.reset();
        return;
    }
    pending_fonts_ = std::move(fonts);
}

bool LiveGuiContext::before_frame() {
    if (!pending_fonts_ && built_styles_ == record_.text_styles) return false;
    if (pending_fonts_) {
        if (build_atlas(*pending_fonts_, record_.text_styles)) {
            fonts_ = std::move(*pending_fonts_);
        } else {
            QLOG_WARN(kTarget, "The received fonts could not be built into the font atlas; the fonts in use stay");
            if (!build_atlas(fonts_, record_.text_styles)) fatal("The font atlas could not be built");
        }
        pending_fonts_.reset();
    } else if (!build_atlas(fonts_, record_.text_styles)) {
        fatal("The font atlas could not be built");
    }
    // The renderer keeps its own texture of the atlas; without a renderer the first
    // frame uploads it.
    if (ImGui::GetIO().BackendRendererUserData != nullptr) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    return true;
}

bool LiveGuiContext::build_atlas(const tarnwell::FontDefinitions& fonts,
                                 const std::map<tarnwell::TextStyle, tarnwell::FontId>& styles) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    const FontSet set = add_fonts(*io.Fonts, fonts, styles);
    if (!io.Fonts->Build()) {
        io.Fonts->Clear();
        io.FontDefault = nullptr;
        return false;
    }
    io.FontDefault = set.body;
    built_styles_ = styles;
    return true;
}

} // namespace quorlith::gui
