#include "setup/window_shell.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "platform/window_messages.h"
#include "platform/x_errors.h"
#include "setup/frame_picture.h"
#include "setup/held_keys.h"
#include "setup/mouse_buttons.h"
#include "setup/x_button_stamps.h"
#include "util/fatal.h"
#include "util/fingerprint.h"
#include "util/log.h"

namespace quorlith {
namespace {

constexpr const char* kTarget = "quorlith::setup";

std::string glfw_error_text(std::string_view what) {
    const char* description = nullptr;
    const int code = glfwGetError(&description);
    if (code == GLFW_NO_ERROR) return std::string(what);
    return fmt::format("{}: {} (GLFW error 0x{:x})", what, description ? description : "unknown", code);
}

// An X error that no peer can cause ends the program through the crash report, here on the GUI
// thread, since Xlib's callback cannot throw.
void raise_fatal_x_error() {
    if (auto text = platform::take_fatal_x_error()) fatal(*text);
}

// A message queued for the window by another thread while the loop waits for events.
std::atomic<bool> g_message_queued{false};

bool wait_for_events(std::optional<double> timeout_seconds) {
    if (!timeout_seconds) {
        glfwWaitEvents();
        return false;
    }
    const double until = glfwGetTime() + *timeout_seconds;
    glfwWaitEventsTimeout(*timeout_seconds);
    return glfwGetTime() >= until;
}

} // namespace

// Owns the window, the GUI context and the loop; lives on the GUI thread only.
class NativeShell {
public:
    std::optional<std::string> run(std::string_view title, const WindowOptions& options, const AppCreator& create_app);

private:
    static NativeShell* of(GLFWwindow* w) { return static_cast<NativeShell*>(glfwGetWindowUserPointer(w)); }
    void install_callbacks();
    // Returns the fingerprint of the picture drawn.
    std::uint64_t draw_frame();

    GLFWwindow* window_ = nullptr;
    std::unique_ptr<AppShell> app_;
    Frame frame_;
    std::vector<std::filesystem::path> pending_drops_;
    std::string shown_title_;
    bool had_event_ = false;
    bool close_requested_ = false; // by the user, for the next frame
    HeldKeys held_keys_;
    MouseButtons mouse_buttons_;
    std::optional<XButtonStamps> button_stamps_;
};

void NativeShell::install_callbacks() {
    // Installed before the GUI toolkit's, which call these after their own, so every input marks the
    // loop busy. No exception may leave a callback into the C library.
    glfwSetWindowUserPointer(window_, this);
    glfwSetDropCallback(window_, [](GLFWwindow* w, int count, const char** paths) {
        try {
            for (int i = 0; i < count; ++i) of(w)->pending_drops_.emplace_back(paths[i]);
        } catch (...) {
        }
        of(w)->had_event_ = true;
    });
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double, double) { of(w)->had_event_ = true; });
    glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int) { of(w)->had_event_ = true; });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
        NativeShell& shell = *of(w);
        shell.had_event_ = true;
        try {
            if (action == GLFW_PRESS || action == GLFW_RELEASE) {
                const bool pressed = action == GLFW_PRESS;
                std::optional<ButtonStamp> stamp;
                if (shell.button_stamps_) stamp = shell.button_stamps_->take(button, pressed);
                shell.mouse_buttons_.button(button, pressed, stamp);
            }
        } catch (...) {
        }
    });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { of(w)->had_event_ = true; });
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int) {
        NativeShell& shell = *of(w);
        shell.had_event_ = true;
        try {
            if (action == GLFW_PRESS || action == GLFW_RELEASE) shell.held_keys_.key(key, action == GLFW_PRESS);
        } catch (...) {
        }
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int) { of(w)->had_event_ = true; });
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) { of(w)->had_event_ = true; });
    glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w)->had_event_ = true; });
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { of(w)->had_event_ = true; });
    glfwSetWindowCloseCallback(window_, [](GLFWwindow* w) {
        NativeShell& shell = *of(w);
        shell.had_event_ = true;
        if (!shell.app_ || !shell.app_->asks_before_closing()) return;
        glfwSetWindowShouldClose(w, GLFW_FALSE);
        shell.close_requested_ = true;
    });
}

// A press and its release that arrive in one batch of events are seen one frame apart, and
// what the click changes is drawn only in the frame after the release.
namespace {
bool toolkit_saw_button_change() {
    const ImGuiIO& io = ImGui::GetIO();
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b)
        if (io.MouseClicked[b] || io.MouseReleased[b]) return true;
    return false;
}
} // namespace

std::uint64_t NativeShell::draw_frame() {
    frame_.dropped_files_ = std::move(pending_drops_);
    pending_drops_.clear();
    frame_.repaint_requested_ = false;
    frame_.close_requested_ = std::exchange(close_requested_, false);
    frame_.close_window_ = false;
    frame_.repaint_within_.reset();

    if (app_) app_->before_frame();
    held_keys_.begin_frame(ImGui::GetIO());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    mouse_buttons_.begin_frame(ImGui::GetIO());
    ImGui::NewFrame();
    if (app_) app_->update(frame_);
    ImGui::Render();
    if (frame_.close_window_) glfwSetWindowShouldClose(window_, GLFW_TRUE);
    if (held_keys_.end_frame(ImGui::GetIO())) frame_.repaint_requested_ = true;
    if (mouse_buttons_.pending()) frame_.repaint_requested_ = true;

    if (frame_.title_ != shown_title_) {
        shown_title_ = frame_.title_;
        glfwSetWindowTitle(window_, shown_title_.c_str());
    }
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    const auto clear = app_ ? app_->clear_color() : AppShell::default_clear_color();
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    std::uint64_t picture = draw_data_fingerprint(*ImGui::GetDrawData());
    if (app_) {
        app_->post_rendering(width, height, frame_);
        picture = mix_fingerprint(picture, app_->picture_fingerprint());
    }
    glfwSwapBuffers(window_);
    return picture;
}

std::optional<std::string> NativeShell::run(std::string_view title, const WindowOptions& options,
                                            const AppCreator& create_app) {
    if (!glfwInit()) return glfw_error_text("Could not initialise the window system");
    // Lives until the display connection is closed: errors of requests still in flight then are
    // handled too.
    std::optional<platform::XErrorHandling> x_errors;
    struct Terminate {
        ~Terminate() { glfwTerminate(); }
    } terminate;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE); // sizes are in points
    const std::string title_text(title);
    window_ = glfwCreateWindow(options.width, options.height, title_text.c_str(), nullptr, nullptr);
    if (!window_) return glfw_error_text("Could not create a window with an OpenGL 4.3 core context");
    struct Destroy {
        GLFWwindow* w;
        ~Destroy() { glfwDestroyWindow(w); }
    } destroy{window_};
    x_errors.emplace();
    // Before any event of the window is read; gone before the display connection closes.
    button_stamps_.emplace(window_);
    struct DropStamps {
        std::optional<XButtonStamps>& stamps;
        ~DropStamps() { stamps.reset(); }
    } drop_stamps{button_stamps_};
    shown_title_ = title_text;
    frame_.title_ = title_text;

    glfwSetWindowSizeLimits(window_, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (options.icon) {
        std::vector<unsigned char> pixels = options.icon->rgba; // GLFW wants them writable
        GLFWimage image{options.icon->width, options.icon->height, pixels.data()};
        glfwSetWindowIcon(window_, 1, &image);
    }
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);
    QLOG_DEBUG(kTarget, "OpenGL {} on {}", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
               reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    install_callbacks();
    IMGUI_CHECKVERSION();
    ImGuiContext* gui = ImGui::CreateContext();
    struct DestroyGui {
        ~DestroyGui() { ImGui::DestroyContext(); }
    } destroy_gui;
    ImGui::GetIO().IniFilename = nullptr; // nothing is kept between runs
    // No system light/dark preference is read here, so the light theme applies.
    ImGui::StyleColorsLight();
    if (!ImGui_ImplGlfw_InitForOpenGL(window_, true)) return std::string("Could not set up the GUI toolkit for GLFW");
    struct ShutdownGlfw {
        ~ShutdownGlfw() { ImGui_ImplGlfw_Shutdown(); }
    } shutdown_glfw;
    if (!ImGui_ImplOpenGL3_Init("#version 430 core")) return std::string("Could not set up the GUI toolkit for OpenGL");
    struct ShutdownGl {
        ~ShutdownGl() { ImGui_ImplOpenGL3_Shutdown(); }
    } shutdown_gl;

    if (create_app) app_ = create_app(CreationContext{window_, gui});
    struct DropApp {
        std::unique_ptr<AppShell>& app;
        ~DropApp() { app.reset(); } // before the GL context goes
    } drop_app{app_};

    platform::set_window_message_wake([] {
        g_message_queued.store(true);
        glfwPostEmptyEvent();
    });
    struct DropWake {
        ~DropWake() { platform::set_window_message_wake(nullptr); }
    } drop_wake;

    const auto wait_events = options.wait_events ? options.wait_events : wait_for_events;
    FramePacer pacer;
    std::optional<double> poll_at; // when the last frame asked to be polled, on the window library's clock
    while (!glfwWindowShouldClose(window_)) {
        x_errors->keep_installed();
        if (pacer.wants_frame()) {
            glfwPollEvents();
        } else {
            if (options.on_idle) options.on_idle();
            std::optional<double> timeout;
            if (poll_at) timeout = std::max(0.0, *poll_at - glfwGetTime());
            if (wait_events(timeout)) pacer.poll_due();
        }
        raise_fatal_x_error();
        if (had_event_ || g_message_queued.exchange(false)) {
            had_event_ = false;
            pacer.input();
        }
        if (!pacer.wants_frame()) continue;
        const std::uint64_t picture = draw_frame();
        poll_at.reset();
        if (frame_.repaint_within_) poll_at = glfwGetTime() + *frame_.repaint_within_;
        raise_fatal_x_error();
        pacer.drawn(frame_.repaint_requested_ || toolkit_saw_button_change(), picture);
    }
    return std::nullopt;
}

std::optional<std::string> run_native(std::string_view title, WindowOptions options, const AppCreator& create_app) {
    NativeShell shell;
    return shell.run(title, options, create_app);
}

} // namespace quorlith
