#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/window_icon.h"

struct GLFWwindow;
struct ImGuiContext;

namespace quorlith {

struct WindowOptions {
    int width = 1280; // initial inner size, points
    int height = 900;
    int min_width = 1000;
    int min_height = 800;
    std::optional<IconImage> icon;
    // Called on the GUI thread whenever the loop has drawn all it wants and waits for input.
    std::function<void()> on_idle;
    // Waits for input and hands it to the window's callbacks: for ever without a timeout, else at
    // most that many seconds; says whether the timeout passed. The window library's wait when
    // empty; tests put theirs in to see how the loop waits, on a clock of their own.
    std::function<bool(std::optional<double> timeout_seconds)> wait_events;
};

// What the shell hands to the application each frame. GUI thread only.
class Frame {
public:
    // Files dropped onto the window since the previous frame, in drop order.
    const std::vector<std::filesystem::path>& dropped_files() const { return dropped_files_; }
    // Asks for another frame even when no input arrives.
    void request_repaint() { repaint_requested_ = true; }
    // Asks for another frame within `seconds` even when no input arrives, for work that is polled
    // and shows nothing new until it is done; input brings the frame sooner.
    void request_repaint_within(double seconds) {
        repaint_within_ = repaint_within_ ? std::min(*repaint_within_, seconds) : seconds;
    }
    void set_window_title(std::string_view title) { title_ = title; }
    // The user asked to close the window since the previous frame (for an application that
    // asks before closing).
    bool close_requested() const { return close_requested_; }
    // The window closes after this frame.
    void close_window() { close_window_ = true; }

private:
    friend class NativeShell;
    std::vector<std::filesystem::path> dropped_files_;
    bool repaint_requested_ = false;
    std::optional<double> repaint_within_;
    std::string title_;
    bool close_requested_ = false;
    bool close_window_ = false;
};

// Handed to the creator once; the window's OpenGL context is current on the calling (GUI) thread.
struct CreationContext {
    GLFWwindow* window = nullptr;
    ImGuiContext* gui = nullptr;
};

// The application object the shell drives. Every call is on the GUI thread.
class AppShell {
public:
    virtual ~AppShell() = default;
    // Once per frame, before the GUI toolkit's new-frame: the only time the font atlas may change.
    virtual void before_frame() {}
    // Once per frame, between the GUI toolkit's new-frame and render.
    virtual void update(Frame& frame) = 0;
    // After the frame has been painted, before it is shown; size in pixels.
    virtual void post_rendering(int /*width_px*/, int /*height_px*/, Frame& /*frame*/) {}
    // A fingerprint of what the application paints outside the toolkit's draw data (its paint
    // callbacks), as it will appear in the next frame; taken after post_rendering.
    virtual std::uint64_t picture_fingerprint() const { return 0; }
    // False: the window closes as soon as the user asks. True: the request reaches the next
    // frame (Frame::close_requested), and the window closes when a frame says so.
    virtual bool asks_before_closing() const { return false; }
    // Premultiplied colour the window is cleared to before the GUI is painted.
    virtual std::array<float, 4> clear_color() const { return default_clear_color(); }
    static constexpr std::array<float, 4> default_clear_color() {
        return {9.0f / 255.0f, 9.0f / 255.0f, 9.0f / 255.0f, 180.0f / 255.0f};
    }
};

// When the shell draws a frame. After any input, and after a frame the application asked for
// (it changed state, or background work finished), frames go on until the picture settles: until
// a frame shows what the frame before it showed (its fingerprint: the toolkit's draw data and
// what the application paints itself). The toolkit lays out and sizes new windows, popups and
// table columns over a frame or two, and the map draws in the next frame what was planned after
// this one, so a fixed number of frames after input would leave half-made pictures on screen.
// A picture that changes in every frame by itself stops getting frames after kMaxSettlingFrames.
class FramePacer {
public:
    static constexpr int kFramesAfterInput = 2;
    static constexpr int kMaxSettlingFrames = 30;
    void input() { frames_left_ = frames_left_ > kFramesAfterInput ? frames_left_ : kFramesAfterInput; }
    // The time a frame asked to be polled within has passed.
    void poll_due() { frames_left_ = frames_left_ > 1 ? frames_left_ : 1; }
    bool wants_frame() const { return frames_left_ > 0 || settling_; }
    // After each drawn frame: whether it asked for another, and its picture's fingerprint.
    void drawn(bool another_asked, std::uint64_t picture) {
        const bool driven = frames_left_ > 0; // by input or a request, not only by a changing picture
        if (frames_left_ > 0) --frames_left_;
        if (another_asked && frames_left_ < 1) frames_left_ = 1;
        const bool changed = !has_picture_ || picture != picture_;
        has_picture_ = true;
        picture_ = picture;
        settling_frames_ = driven ? 0 : settling_frames_ + 1;
        settling_ = changed && settling_frames_ < kMaxSettlingFrames;
    }

private:
    int frames_left_ = kFramesAfterInput;
    bool has_picture_ = false;
    std::uint64_t picture_ = 0;
    int settling_frames_ = 0; // frames in a row drawn only because the picture still changed
    bool settling_ = false;
};

// Called once before the first frame; may return null, and the shell then runs empty frames.
using AppCreator = std::function<std::unique_ptr<AppShell>(const CreationContext&)>;

// Opens the window with an OpenGL 4.3 core context and runs the event loop until the window is
// closed (nullopt), or returns why the shell could not run. Frames are drawn on input, on resize
// and while the application asks for them; otherwise the loop sleeps in the event wait, until the
// time a frame asked to be polled within if it did.
std::optional<std::string> run_native(std::string_view title, WindowOptions options, const AppCreator& create_app);

} // namespace quorlith
