#pragma once
// A QuorlithApp on the test binary's headless context, driven frame by frame
// through the ImGui harness without a window.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "gui/windows/about_window.h"
#include "setup/frame_picture.h"
#include "util/fingerprint.h"
#include "support/imgui_harness.h"
#include "support/scripted_platform.h"
#include "support/ui_driver.h"

namespace quorlith::testing {

class TestFrame final : public FrameIo {
public:
    std::span<const std::filesystem::path> dropped_files() const override { return dropped; }
    void request_repaint() override { repaint = true; }
    void request_repaint_within(double seconds) override {
        repaint_within = repaint_within ? std::min(*repaint_within, seconds) : seconds;
    }
    void set_window_title(std::string_view text) override { title = text; }
    bool close_requested() const override { return close; }
    void close_window() override { closed = true; }

    std::vector<std::filesystem::path> dropped;
    bool repaint = false;
    std::optional<double> repaint_within;
    std::string title;
    bool close = false;  // the user's request, for the next frame only
    bool closed = false; // the frame closed the window
};

inline AppOptions small_app_options() {
    AppOptions options;
    options.gl_setup.compositor.tile_cache.layer_cap = 64;
    options.gl_setup.compositor.render_queue.pool_threads = 2;
    return options;
}

class AppFixture : public ::testing::Test, public UiDriver<AppFixture> {
    friend class UiDriver<AppFixture>;

protected:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 900;

    AppFixture() : AppFixture(small_app_options()) {}
    explicit AppFixture(const AppOptions& options) : harness(kWidth, kHeight, HarnessOptions{1.0f, false}) {
        app = create_app(CreationContext{nullptr, harness.context()}, options);
    }
    ~AppFixture() override { app.reset(); }

    // One frame as the shell runs it: update, paint, then the post-render step.
    void frame() {
        io.repaint = false;
        io.repaint_within.reset();
        app->before_frame();
        harness.frame([&] {
            io.dropped = harness.dropped_files();
            app->update_frame(io);
        });
        io.close = false;
        app->post_rendering();
    }
    // The fingerprint of the last frame's picture, as the window shell takes it.
    std::uint64_t picture() const {
        return mix_fingerprint(draw_data_fingerprint(*ImGui::GetDrawData()), app->picture_fingerprint());
    }
    // Frames as the window shell draws them after an input and nothing more: a couple, then
    // more while a frame asks for one, at once or within some time, or the picture still changes.
    // Returns the frames drawn (at most cap).
    int frames_while_asked(int cap = 3000) {
        FramePacer pacer;
        pacer.input();
        int drawn = 0;
        while (pacer.wants_frame() && drawn < cap) {
            frame();
            pacer.drawn(io.repaint, picture());
            if (!pacer.wants_frame() && io.repaint_within) pacer.poll_due(); // the time passes at once here
            ++drawn;
        }
        return drawn;
    }

    AppState& state() { return app->state; }
    // Accepts the About window the program opens at start.
    void close_about_window() {
        auto windows = app->state.windows->lock();
        static_cast<AboutWindow&>(*windows->dialogs.at(0)).accept();
    }
    template <class W>
    std::vector<W*> dialogs_of_type() {
        std::vector<W*> out;
        auto windows = state().windows->lock();
        for (auto& d : windows->dialogs)
            if (auto* w = dynamic_cast<W*>(d.get())) out.push_back(w);
        return out;
    }

    ScopedScriptedPlatform platform; // no real message box may block a test
    ImGuiHarness harness;
    TestFrame io;
    std::unique_ptr<QuorlithApp> app;
};

} // namespace quorlith::testing
