#include "gui/noted_letters.h"

#include <imgui_internal.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace quorlith::gui {
namespace {

struct Noted {
    std::vector<char32_t> letters;
    std::unordered_set<char32_t> seen;
};

Noted& noted() {
    static Noted n;
    return n;
}

// The font every text font of the atlas falls back to for letters: the body font holds what
// any text style holds.
const ImFont* atlas_font() {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.FontDefault != nullptr) return io.FontDefault;
    return io.Fonts->Fonts.empty() ? nullptr : io.Fonts->Fonts[0];
}

void note(const ImFont* font, unsigned c) {
    // Beyond the toolkit's 16-bit letters nothing can be drawn.
    if (c < 0x80 || c > IM_UNICODE_CODEPOINT_MAX) return;
    if (font != nullptr && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) return;
    Noted& n = noted();
    if (n.seen.insert(c).second) n.letters.push_back(c);
}

} // namespace

void note_text(std::string_view utf8) {
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    // Most names are ASCII: no letter to look up.
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) return;
    const ImFont* font = atlas_font();
    while (p < end) {
        unsigned c = 0;
        // The toolkit's own decoding, as it draws the text: a broken sequence gives U+FFFD.
        const int taken = ImTextCharFromUtf8(&c, p, end);
        p += taken > 0 ? taken : 1;
        note(font, c);
    }
}

void note_typed_text() {
    if (ImGui::GetCurrentContext() == nullptr) return;
    const ImGuiInputTextState& field = ImGui::GetCurrentContext()->InputTextState;
    if (field.ID == 0) return;
    const ImFont* font = atlas_font();
    const int length = std::min(field.CurLenW, field.TextW.Size);
    for (int i = 0; i < length; ++i) note(font, field.TextW[i]);
}

std::vector<char32_t> take_noted_letters() {
    Noted& n = noted();
    n.seen.clear();
    return std::exchange(n.letters, {});
}

} // namespace quorlith::gui
