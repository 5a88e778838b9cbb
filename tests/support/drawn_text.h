#pragma once
// Reads back the text of the last rendered frame from its draw data: every glyph quad is
// mapped back to its code point through the font atlas, so labels, buttons, tooltips,
// popups and text painted straight onto a draw list are all seen. Blanks draw no glyph,
// so the text comes back without them; compare with without_blanks().
#include <imgui.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace quorlith::testing {

inline std::string without_blanks(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != ' ') out += c;
    return out;
}

inline void append_utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The glyphs of the last frame in drawing order; a new line wherever a run of glyphs breaks.
inline std::string drawn_text() {
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) glyphs.emplace(std::pair{g.U0, g.V0}, &g);
    std::string text;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return text;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        float last_right = 0.0f, last_top = -1e9f;
        for (int i = 0; i + 3 < v.Size;) {
            auto it = glyphs.find({v[i].uv.x, v[i].uv.y});
            if (it == glyphs.end() || v[i + 2].uv.x != it->second->U1 || v[i + 2].uv.y != it->second->V1) {
                ++i;
                continue;
            }
            const float left = v[i].pos.x - it->second->X0;
            const float top = v[i].pos.y - it->second->Y0;
            if (top != last_top || left < last_right - 0.5f) text += '\n';
            append_utf8(text, it->second->Codepoint);
            last_right = left;
            last_top = top;
            i += 4;
        }
        text += '\n';
    }
    return text;
}

// True when `part`, blanks left out, was drawn as one run.
inline bool drawn(const std::string& text, std::string_view part) {
    return text.find(without_blanks(part)) != std::string::npos;
}

} // namespace quorlith::testing
