#pragma once
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/window_close.h"
#include "appstate/app_state.h"
#include "gui/windows/style_designer_window.h"
#include "modules/module_tabs.h"
#include "setup/gl_setup.h"
#include "setup/window_shell.h"

namespace quorlith {

// What one frame exchanges with the window shell; the shell's Frame or a test's double.
class FrameIo {
public:
    virtual ~FrameIo() = default;
    virtual std::span<const std::filesystem::path> dropped_files() const = 0;
    virtual void request_repaint() = 0;
    // Another frame within `seconds`, for work that is polled: see Frame::request_repaint_within.
    virtual void request_repaint_within(double seconds) = 0;
    virtual void set_window_title(std::string_view title) = 0;
    // The user asked to close the window since the previous frame.
    virtual bool close_requested() const { return false; }
    // The window closes after this frame.
    virtual void close_window() {}
};

// The application object the window shell drives; GUI thread only.
class QuorlithApp final : public AppShell {
public:
    QuorlithApp(AppState app_state, StyleDesigner designer, std::vector<std::unique_ptr<Module>> tab_modules)
        : state(std::move(app_state)), style_designer(std::move(designer)), modules(std::move(tab_modules)) {}

    // Drops the paint callbacks still queued for the toolkit while the GL context exists.
    ~QuorlithApp() override;
    QuorlithApp(const QuorlithApp&) = delete;
    QuorlithApp& operator=(const QuorlithApp&) = delete;

    // Fonts change only here, between frames.
    void before_frame() override;
    void update(Frame& frame) override;
    bool asks_before_closing() const override { return true; }
    void post_rendering(int width_px, int height_px, Frame& frame) override;
    std::uint64_t picture_fingerprint() const override;

    // The frame itself; `update` runs it over the shell's frame.
    void update_frame(FrameIo& frame);
    void post_rendering();

    AppState state;
    StyleDesigner style_designer;
    std::vector<std::unique_ptr<Module>> modules;
    WindowClose window_close;
};

struct AppOptions {
    GlSetupOptions gl_setup;
    // The style designer's dialogs and threads; the native ones when null.
    std::shared_ptr<tarnwell::Platform> designer_platform;
};

// Builds the application once, before the first frame: GL context holder and debug
// output, fonts, style, the GL resources with the application state, the style
// designer and the six modules. The GUI context must be current.
std::unique_ptr<QuorlithApp> create_app(const CreationContext& context, const AppOptions& options = {});

} // namespace quorlith
