#include "gui/top_bar.h"

#include <algorithm>
#include <cstdint>

#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gl/gl.h"
#include "gui/fonts.h"
#include "gui/window_icon.h"

namespace quorlith {
namespace {

// The raster logo: the window icon as a texture, made on first use and kept for the
// life of the process (0 when the icon does not decode).
GLuint raster_logo_texture() {
    static const GLuint texture = [] {
        const auto icon = decode_embedded_icon();
        if (!icon) return GLuint{0};
        gl::require_gl_context();
        // Kept for the life of the process: released from its owner.
        const GLuint name = gl::gen_texture().release();
        glBindTexture(GL_TEXTURE_2D, name);
        gl::set_sampling(GL_TEXTURE_2D, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, icon->width, icon->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     icon->rgba.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }();
    return texture;
}

// Largest rectangle of the given aspect ratio inside (min, max), centred, at most max_width wide.
ImRect fit_rect(ImVec2 min, ImVec2 max, float aspect, float max_width) {
    float w = std::min(max.x - min.x, max_width);
    float h = w / aspect;
    if (h > max.y - min.y) {
        h = max.y - min.y;
        w = h * aspect;
    }
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    return {ImVec2(c.x - w * 0.5f, c.y - h * 0.5f), ImVec2(c.x + w * 0.5f, c.y + h * 0.5f)};
}

// The two logos of the top bar at their fixed places from the panel's left edge: the
// raster logo in (W - 300, 35)-(W - 200, 110), at most 150 wide, and the vector
// word mark, drawn as shapes on the draw list, in (W - 200, 25)-(W, 125), at most 200 wide.
} // namespace

void draw_top_bar_logos() {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float w = ImGui::GetWindowWidth();
    if (const GLuint texture = raster_logo_texture()) {
        const ImRect r = fit_rect(ImVec2(origin.x + w - 300, origin.y + 35), ImVec2(origin.x + w - 200, origin.y + 110),
                                  1.0f, 150.0f);
        draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)), r.Min, r.Max);
    }
    const ImRect mark = fit_rect(ImVec2(origin.x + w - 200, origin.y + 25), ImVec2(origin.x + w, origin.y + 125),
                                 2.0f, 200.0f);
    const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 accent = IM_COL32(33, 113, 181, 255);
    // Three nested contour lines under the name, like a terrain profile.
    for (int i = 0; i < 3; ++i) {
        const float y = mark.Max.y - 12.0f - 8.0f * static_cast<float>(i);
        const float inset = 22.0f * static_cast<float>(i);
        draw->AddBezierCubic(ImVec2(mark.Min.x + 10 + inset, y), ImVec2(mark.Min.x + 70 + inset / 2, y - 16),
                             ImVec2(mark.Max.x - 70 - inset / 2, y - 16), ImVec2(mark.Max.x - 10 - inset, y), accent,
                             2.0f);
    }
    ImFont* word_font = gui::word_mark_font();
    if (word_font == nullptr) return;
    const float size = gui::kWordMarkSize;
    const char* name = "Quorlith";
    const ImVec2 text = word_font->CalcTextSizeA(size, FLT_MAX, 0.0f, name);
    draw->AddText(word_font, size, ImVec2((mark.Min.x + mark.Max.x - text.x) * 0.5f, mark.Min.y + 10.0f), ink, name);
}

} // namespace quorlith
