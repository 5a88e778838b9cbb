#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace quorlith::testing {

// A GUI toolkit context without a renderer: frames are laid out and drawn into draw lists
// that nobody paints. Pointer input is set per frame.
class HeadlessImGui {
public:
    HeadlessImGui() : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 900);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context_); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }
    void pointer(float x, float y, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
    }
    // Presses and releases the primary button at (x, y) over three frames.
    void click(float x, float y, const std::function<void()>& body) {
        pointer(x, y, false);
        frame(body);
        pointer(x, y, true);
        frame(body);
        pointer(x, y, false);
        frame(body);
    }

private:
    ImGuiContext* context_;
};

} // namespace quorlith::testing
