/*
 * Drives its own ImGui context in tests without a window. The input methods write that context's
 * IO, and frame runs a caller's UI body between NewFrame and Render. When rendering is on, frame
 * draws into an offscreen sRGB texture and reads the pixels back top-down for pixel, count_not and
 * save_png. Input and frame methods make the harness context current first, and the destructor
 * restores whichever context was current before construction. Files given to drop_files are
 * visible during exactly one following frame.
 */
#include "support/imgui_harness.h"

#include "gui/fonts.h"
#include "gui/widgets.h"
#include "util/fatal.h"

// epoxy before GLFW, which would otherwise pull in the system GL header.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace quorlith::testing {
namespace {

// The same key map as the GLFW backend, so code written against GLFW key codes works here.
void map_keys_like_glfw(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

} // namespace

// The framebuffer is sized in pixels, the logical size times pixels_per_point, rounded. For
// example, 800 x 600 at 1.5 gives 1200 x 900, while DisplaySize stays 800 x 600 in points.
ImGuiHarness::ImGuiHarness(int width, int height, HarnessOptions options)
    : width_(static_cast<int>(std::lround(static_cast<float>(width) * options.pixels_per_point))),
      height_(static_cast<int>(std::lround(static_cast<float>(height) * options.pixels_per_point))),
      render_(options.render) {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    gui::configure_io(io);
    map_keys_like_glfw(io);
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DisplayFramebufferScale = ImVec2(options.pixels_per_point, options.pixels_per_point);
    if (options.install_fonts) gui::install_fonts();
    // Without rendering, the constructor returns before any GL call, so no GL context is needed.
    if (!render_) {
        // The renderer would build the font atlas; without it, build it here.
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        return;
    }
    if (!ImGui_ImplOpenGL3_Init("#version 410 core")) fatal("ImGui OpenGL3 renderer did not start");

    glGenTextures(1, &colour_texture_);
    glBindTexture(GL_TEXTURE_2D, colour_texture_);
    // sRGB storage, as a window's default framebuffer may have: with GL_FRAMEBUFFER_SRGB
    // off (the toolkit's assumption) it stores bytes as given; left on, it shows.
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_SRGB8_ALPHA8, width_, height_);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_texture_, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // An incomplete framebuffer ends the test through fatal rather than giving blank reads later.
    if (status != GL_FRAMEBUFFER_COMPLETE) fatal("harness framebuffer is incomplete");
}

// The renderer is shut down while its own ImGui context is current and before that context is
// destroyed. GL objects are deleted only if they were created.
ImGuiHarness::~ImGuiHarness() {
    ImGui::SetCurrentContext(context_);
    if (render_) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(context_);
    if (render_) {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &colour_texture_);
    }
    ImGui::SetCurrentContext(previous_);
}

void ImGuiHarness::mouse_move(ImVec2 pos) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = pos;
}

void ImGuiHarness::mouse_button(int button, bool down) {
    ImGui::SetCurrentContext(context_);
    // Stamped as the window system would: now, where the pointer is.
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui time is turned into whole milliseconds, so a GetTime of 1.2345 s becomes 1235.
    const auto now_ms = static_cast<std::uint32_t>(std::llround(ImGui::GetTime() * 1000.0));
    mouse_buttons_.button(button, down, ButtonStamp{now_ms, io.MousePos.x, io.MousePos.y});
}

void ImGuiHarness::mouse_wheel(float notches) {
    ImGui::SetCurrentContext(context_);
    // Adds to the wheel value, so several calls before one frame add up.
    ImGui::GetIO().MouseWheel += notches;
}

void ImGuiHarness::key(int glfw_key, bool down) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // KeysDown is indexed by GLFW key codes, which match the key map set up above.
    io.KeysDown[glfw_key] = down;
    const auto held = [&](int a, int b) { return io.KeysDown[a] || io.KeysDown[b]; };
    // Each modifier is recomputed from both its left and right keys. Releasing one side keeps the
    // flag while the other side is still held.
    io.KeyCtrl = held(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
    io.KeyShift = held(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
    io.KeyAlt = held(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
    io.KeySuper = held(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
    held_keys_.key(glfw_key, down);
}

void ImGuiHarness::type_text(std::string_view utf8) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
}

void ImGuiHarness::drop_files(std::vector<std::filesystem::path> paths) {
    dropped_next_ = std::move(paths);
}

void ImGuiHarness::frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = delta_time;
    // Files queued before this frame become current now and are cleared after Render, so the body
    // sees them exactly once.
    dropped_current_ = std::move(dropped_next_);
    dropped_next_.clear();

    held_keys_.begin_frame(io);
    if (render_) ImGui_ImplOpenGL3_NewFrame();
    mouse_buttons_.begin_frame(io);
    ImGui::NewFrame();
    if (body) body();
    ImGui::Render();
    held_keys_.end_frame(io);
    dropped_current_.clear();
    if (!render_) return;

    // Clears to clear_color, draws the frame's draw data into the offscreen texture, then reads it
    // back.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear_color.x, clear_color.y, clear_color.z, clear_color.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    std::vector<Rgba> raw(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    // Rows are read tightly packed, with no padding, to match raw's layout.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // GL rows run bottom-up; screens and ImGui run top-down.
    pixels_.resize(raw.size());
    const auto row = static_cast<std::size_t>(width_);
    // GL row height - 1 - y becomes screen row y. With height 900, screen row 0 comes from GL row
    // 899.
    for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y) {
        std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(height_) - 1 - y) * row),
                    row, pixels_.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
}

void ImGuiHarness::frames(int count, const std::function<void()>& body) {
    for (int i = 0; i < count; ++i) frame(body);
}

// A click spans two frames: one with the button down, then one with it released at the same
// position.
void ImGuiHarness::click(ImVec2 pos, const std::function<void()>& body, int button) {
    mouse_move(pos);
    mouse_button(button, true);
    frame(body);
    mouse_button(button, false);
    frame(body);
}

Rgba ImGuiHarness::pixel(int x, int y) const {
    // Returns the default Rgba outside the image or before any frame has been rendered.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || pixels_.empty()) return {};
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

// Counts pixels differing from colour in the half-open box [x0, x1) x [y0, y1), clipped to the
// image.
int ImGuiHarness::count_not(int x0, int y0, int x1, int y1, Rgba colour) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(height_, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(width_, x1); ++x) {
            if (!(pixel(x, y) == colour)) ++n;
        }
    }
    return n;
}

bool ImGuiHarness::save_png(const std::filesystem::path& path) const {
    // Fails when nothing has been rendered. The row stride is width_ * 4 bytes of RGBA.
    if (pixels_.empty()) return false;
    return stbi_write_png(path.c_str(), width_, height_, 4, pixels_.data(), width_ * 4) != 0;
}

} // namespace quorlith::testing
