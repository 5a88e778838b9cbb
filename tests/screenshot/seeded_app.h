#pragma once
// The real program for a screenshot check, its state seeded once before the first frame.
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "app/app.h"
#include "appstate/app_state.h"
#include "gui/windows/about_window.h"
#include "setup/window_shell.h"

namespace quorlith::screenshot {

// As a user who accepted the terms.
inline void accept_terms(AppState& state) {
    auto windows = state.windows->lock();
    for (auto& dialog : windows->dialogs)
        if (auto* about = dynamic_cast<AboutWindow*>(dialog.get())) about->accept();
}

// The program with the pointer's position written into the top bar's empty middle, so that a
// screenshot check sees when a pointer move has been drawn, also where the move changes nothing else.
class PointerMark final : public AppShell {
public:
    explicit PointerMark(std::unique_ptr<AppShell> app) : app_(std::move(app)) {}
    void before_frame() override { app_->before_frame(); }
    void update(Frame& frame) override {
        app_->update(frame);
        const ImVec2 pointer = ImGui::GetIO().MousePos;
        char text[64];
        std::snprintf(text, sizeof text, "pointer %.0f,%.0f", pointer.x, pointer.y);
        ImGui::GetForegroundDrawList()->AddText(ImVec2(400.0f, 120.0f), IM_COL32(0, 0, 0, 255), text);
    }
    void post_rendering(int width_px, int height_px, Frame& frame) override {
        app_->post_rendering(width_px, height_px, frame);
    }
    std::uint64_t picture_fingerprint() const override { return app_->picture_fingerprint(); }
    std::array<float, 4> clear_color() const override { return app_->clear_color(); }

private:
    std::unique_ptr<AppShell> app_;
};

// Runs until the window is closed or the process killed; the exit status of main.
inline int run_seeded_app(const std::string& title, const std::function<void(AppState&)>& seed,
                          bool mark_pointer = false) {
    const AppCreator creator = [&](const CreationContext& context) -> std::unique_ptr<AppShell> {
        auto app = create_app(context);
        seed(app->state);
        if (mark_pointer) return std::make_unique<PointerMark>(std::move(app));
        return app;
    };
    if (auto error = run_native(title, WindowOptions{}, creator)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    return 0;
}

} // namespace quorlith::screenshot
