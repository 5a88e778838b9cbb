#pragma once
// Drives ImGui frames without a window: the application's fonts and context
// settings, the OpenGL3 renderer on the test binary's headless GL context, an
// offscreen framebuffer, injected input and pixel read-back. Without rendering it
// needs no GL at all: frames are laid out into draw lists that nobody paints.

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "setup/held_keys.h"
#include "setup/mouse_buttons.h"

namespace quorlith::testing {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

struct HarnessOptions {
    // Framebuffer pixels per GUI point (2 for a high-density screen).
    float pixels_per_point = 1.0f;
    // Off when the code under test installs the fonts itself, as create_app does.
    bool install_fonts = true;
    // Off for tests without GL: no renderer, no framebuffer, no pixels.
    bool render = true;
};

class ImGuiHarness {
public:
    // A screen of width x height points. Needs a current GL context when rendering. Makes its
    // ImGui context current; the previous one is current again after destruction.
    ImGuiHarness(int width, int height, HarnessOptions options = {});
    ~ImGuiHarness();
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    ImGuiContext* context() const { return context_; }
    // Framebuffer size in pixels.
    int width() const { return width_; }
    int height() const { return height_; }

    // Input, held until changed; it reaches ImGui at the next frame. Positions are in points.
    void mouse_move(ImVec2 pos);
    // As the window shell passes them on: one press or release per button and frame.
    void mouse_button(int button, bool down);
    // Wheel notches (positive up, away from the user), taken by the next frame only.
    void mouse_wheel(float notches);
    // GLFW key codes, as the window shell reports them; a press and a release before one frame
    // reach the toolkit as they do through the window shell.
    void key(int glfw_key, bool down);
    void type_text(std::string_view utf8);
    // Files dropped onto the window, visible through dropped_files() during the next frame only.
    void drop_files(std::vector<std::filesystem::path> paths);
    const std::vector<std::filesystem::path>& dropped_files() const { return dropped_current_; }

    // One frame: NewFrame, body, Render, painted into the framebuffer, which is
    // cleared to clear_color first; the pixels are read back afterwards.
    void frame(const std::function<void()>& body);
    void frames(int count, const std::function<void()>& body);
    // Moves to pos, presses and releases the button over two frames.
    void click(ImVec2 pos, const std::function<void()>& body, int button = 0);

    // Pixels of the last frame, top-left origin, in framebuffer pixels.
    Rgba pixel(int x, int y) const;
    const std::vector<Rgba>& pixels() const { return pixels_; }
    // Number of pixels in [x0, x1) x [y0, y1) whose colour differs from `colour`.
    int count_not(int x0, int y0, int x1, int y1, Rgba colour) const;
    bool save_png(const std::filesystem::path& path) const;

    // The application clears its frame to RGBA (9, 9, 9, 180).
    ImVec4 clear_color{9.0f / 255.0f, 9.0f / 255.0f, 9.0f / 255.0f, 180.0f / 255.0f};
    float delta_time = 1.0f / 60.0f;

private:
    int width_;
    int height_;
    ImGuiContext* context_ = nullptr;
    ImGuiContext* previous_ = nullptr;
    bool render_ = true;
    unsigned framebuffer_ = 0;
    unsigned colour_texture_ = 0;
    HeldKeys held_keys_;
    MouseButtons mouse_buttons_;
    std::vector<std::filesystem::path> dropped_next_;
    std::vector<std::filesystem::path> dropped_current_;
    std::vector<Rgba> pixels_;
};

} // namespace quorlith::testing
