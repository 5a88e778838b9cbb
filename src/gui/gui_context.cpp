#include "gui/gui_context.h"

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "gui/fonts.h"
#include "gui/noted_letters.h"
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
    // The style editor lists the families by their names, which come from file names.
    for (const auto& [family, members] : fonts.families)
        if (family.kind == tarnwell::FontFamily::Kind::Name) note_text(family.name);
    pending_fonts_ = std::move(fonts);
}

bool LiveGuiContext::want_letters(std::span<const char32_t> letters) {
    bool fresh = false;
    for (const char32_t c : letters) {
        if (extra_.asked(c) || std::find(wanted_letters_.begin(), wanted_letters_.end(), c) != wanted_letters_.end())
            continue;
        wanted_letters_.push_back(c);
        fresh = true;
    }
    return fresh;
}

bool LiveGuiContext::before_frame() {
    // Fonts are looked for here, between frames: the first letter beyond the embedded font's
    // starts fontconfig, and a system font is read and checked once.
    const bool letters_found = !wanted_letters_.empty() && extra_.add(std::exchange(wanted_letters_, {}));
    if (!pending_fonts_ && built_styles_ == record_.text_styles && !letters_found) return false;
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
    const std::shared_ptr<const ExtraLetters> letters = extra_.letters();
    if (try_build_atlas(fonts, styles, letters)) return true;
    if (letters->system_fonts.empty()) return false;
    // The system fonts passed the font check; should the atlas still refuse one, their letters
    // are drawn as the replacement mark rather than the fonts in use lost.
    QLOG_WARN(kTarget, "The font atlas could not be built with the system fonts for extra letters; they are left out");
    auto without = std::make_shared<ExtraLetters>(*letters);
    without->system_fonts.clear();
    return try_build_atlas(fonts, styles, std::move(without));
}

bool LiveGuiContext::try_build_atlas(const tarnwell::FontDefinitions& fonts,
                                     const std::map<tarnwell::TextStyle, tarnwell::FontId>& styles,
                                     std::shared_ptr<const ExtraLetters> letters) {
    ImGuiIO& io = ImGui::GetIO();
    const auto start = std::chrono::steady_clock::now();
    io.Fonts->Clear();
    const FontSet set = add_fonts(*io.Fonts, fonts, styles, letters.get());
    if (!io.Fonts->Build()) {
        io.Fonts->Clear();
        io.FontDefault = nullptr;
        return false;
    }
    int glyphs = 0;
    for (const ImFont* f : io.Fonts->Fonts) glyphs += f->Glyphs.Size;
    QLOG_DEBUG(kTarget, "Font atlas built in {:.0f} ms: {} x {} pixels, {} glyphs, {} system fonts",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
               io.Fonts->TexWidth, io.Fonts->TexHeight, glyphs, letters->system_fonts.size());
    io.FontDefault = set.body;
    built_styles_ = styles;
    built_letters_ = std::move(letters);
    return true;
}

} // namespace quorlith::gui
