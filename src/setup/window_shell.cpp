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

#include "platform/dialog_wait.h"
#include "platform/window_messages.h"
#include "platform/x_errors.h"
#include "setup/frame_picture.h"
#include "setup/held_keys.h"
#include "setup/kept_picture.h"
#include "setup/mouse_buttons.h"
#include "setup/x_button_stamps.h"
#include "util/fatal.h"
#include "util/fingerprint.h"
#include "util/log.h"

// GLFW's native access, declared here: its header glfw3native.h wants the XRandR headers too; and
// Xlib's name of a display, without the macros of its header.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);
extern "C" struct _XDisplay* glfwGetX11Display(void);
extern "C" char* XDisplayString(struct _XDisplay* display);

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
    // While a box or picker of the dialog program is open in the middle of a frame: handles the
    // window's events until `done`, dropping input and drawing the last picture, dimmed, wherever
    // the window needs drawing.
    void handle_events_during_dialog(const std::function<bool()>& done);
    void draw_kept_picture();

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
    platform::XErrorHandling* x_errors_ = nullptr;
    KeptPicture kept_picture_;
    // The fingerprints of the last frame's picture and the one's before.
    std::array<std::optional<std::uint64_t>, 2> last_pictures_;
    // While a dialog is open: the window needs drawing.
    bool kept_picture_wanted_ = false;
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
    // The copy costs a full-window blit, milliseconds on a software renderer. A fingerprint covers
    // a frame's draw data and what the application paints in the frame after it, so three frames
    // alike show the last two alike: the copy kept of the one before then holds this one too.
    const bool as_kept =
        kept_picture_.holds(width, height) && last_pictures_[0] == picture && last_pictures_[1] == picture;
    if (!as_kept) kept_picture_.keep(width, height);
    last_pictures_ = {picture, last_pictures_[0]};
    glfwSwapBuffers(window_);
    return picture;
}

namespace {

// Dims the whole window as the toolkit dims what lies behind a modal window of its own, through the
// toolkit's painter, in the middle of a frame whose draw data is half made.
void dim_window(GLFWwindow* window) {
    int width = 0, height = 0, width_px = 0, height_px = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &width_px, &height_px);
    if (width <= 0 || height <= 0) return;
    const ImVec2 size(static_cast<float>(width), static_cast<float>(height));
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    list.PushClipRect(ImVec2(0.0f, 0.0f), size);
    list.AddRectFilled(ImVec2(0.0f, 0.0f), size,
                       ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg]));
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    data.DisplayPos = ImVec2(0.0f, 0.0f);
    data.DisplaySize = size;
    data.FramebufferScale = ImVec2(static_cast<float>(width_px) / size.x, static_cast<float>(height_px) / size.y);
    GLint draw_framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_framebuffer));
}

} // namespace

void NativeShell::draw_kept_picture() {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    if (width <= 0 || height <= 0) return;
    kept_picture_.draw(width, height, app_ ? app_->clear_color() : AppShell::default_clear_color());
    if (!kept_picture_.empty()) dim_window(window_);
    glfwSwapBuffers(window_);
}

void NativeShell::handle_events_during_dialog(const std::function<bool()>& done) {
    // Input is dropped: the toolkit's callbacks and ours are out while the dialog is open. Focus
    // and the pointer entering or leaving still reach them: they say where input goes, not what it
    // does. A button's stamp is taken as its event goes, so that none is left for a later click. A
    // click brings the dialog forward, as one on the owner of a native modal dialog does.
    struct Saved {
        GLFWwindow* window;
        GLFWkeyfun key = glfwSetKeyCallback(window, [](GLFWwindow*, int, int, int, int) {});
        GLFWcharfun character = glfwSetCharCallback(window, [](GLFWwindow*, unsigned int) {});
        GLFWmousebuttonfun button = glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int b, int action, int) {
            NativeShell& shell = *of(w);
            try {
                if (shell.button_stamps_ && (action == GLFW_PRESS || action == GLFW_RELEASE))
                    (void)shell.button_stamps_->take(b, action == GLFW_PRESS);
                if (action == GLFW_PRESS) platform::bring_dialog_forward();
            } catch (...) {}
        });
        GLFWcursorposfun cursor = glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) {});
        GLFWscrollfun scroll = glfwSetScrollCallback(window, [](GLFWwindow*, double, double) {});
        // A file dropped meanwhile is opened in the frame after the dialog: the source has been told
        // that the drop was taken.
        GLFWdropfun drop = glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
            try {
                for (int i = 0; i < count; ++i) of(w)->pending_drops_.emplace_back(paths[i]);
            } catch (...) {}
        });
        // The window stays while its modal dialog is open, and shows the dialog instead.
        GLFWwindowclosefun close = glfwSetWindowCloseCallback(window, [](GLFWwindow* w) {
            glfwSetWindowShouldClose(w, GLFW_FALSE);
            try {
                platform::bring_dialog_forward();
            } catch (...) {}
        });
        GLFWwindowrefreshfun refresh =
            glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { of(w)->kept_picture_wanted_ = true; });
        GLFWframebuffersizefun size =
            glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { of(w)->kept_picture_wanted_ = true; });
        ~Saved() {
            glfwSetKeyCallback(window, key);
            glfwSetCharCallback(window, character);
            glfwSetMouseButtonCallback(window, button);
            glfwSetCursorPosCallback(window, cursor);
            glfwSetScrollCallback(window, scroll);
            glfwSetDropCallback(window, drop);
            glfwSetWindowCloseCallback(window, close);
            glfwSetWindowRefreshCallback(window, refresh);
            glfwSetFramebufferSizeCallback(window, size);
        }
    };
    GLFWkeyfun key_callback = nullptr;
    {
        const Saved saved{window_};
        key_callback = saved.key;
        kept_picture_wanted_ = true;
        while (!done()) {
            if (kept_picture_wanted_) {
                kept_picture_wanted_ = false;
                draw_kept_picture();
            }
            if (x_errors_) x_errors_->keep_installed();
            glfwWaitEvents();
        }
    }
    // Keys and buttons that went up meanwhile go up for the toolkit too (losing the focus to the
    // dialog releases them all); none pressed meanwhile goes down.
    ImGuiIO& io = ImGui::GetIO();
    for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST && key < IM_ARRAYSIZE(io.KeysDown); ++key)
        if (io.KeysDown[key] && glfwGetKey(window_, key) == GLFW_RELEASE && key_callback)
            key_callback(window_, key, glfwGetKeyScancode(key), GLFW_RELEASE, 0);
    for (int button = 0; button <= GLFW_MOUSE_BUTTON_LAST; ++button)
        if (glfwGetMouseButton(window_, button) == GLFW_RELEASE) mouse_buttons_.button(button, false, std::nullopt);
    // The frame after the dialog draws the window undimmed. A dialog opened after the frame was
    // painted (from post_rendering) leaves the kept picture in the back buffer: that frame's copy
    // is not to be trusted.
    had_event_ = true;
    last_pictures_ = {};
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
    x_errors_ = &*x_errors;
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
    struct DropKeptPicture {
        KeptPicture& picture;
        ~DropKeptPicture() { picture = KeptPicture(); } // before the GL context goes
    } drop_kept_picture{kept_picture_};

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

    platform::set_dialog_window(
        platform::DialogWindow{[this](const std::function<bool()>& done) { handle_events_during_dialog(done); },
                               [] { glfwPostEmptyEvent(); }, glfwGetX11Window(window_),
                               glfwGetX11Display() ? XDisplayString(glfwGetX11Display()) : ""});
    struct DropDialogWindow {
        ~DropDialogWindow() { platform::set_dialog_window(std::nullopt); }
    } drop_dialog_window;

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
