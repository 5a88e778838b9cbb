#pragma once
// The window's last picture, kept so that it can be shown again while no frame can be drawn: a box of
// the dialog program opened in the middle of a frame, whose toolkit draw data is half made by then.
// GUI thread only, with the window's GL context current.

#include <array>
#include <cstdint>

namespace quorlith {

class KeptPicture {
public:
    KeptPicture() = default;
    ~KeptPicture();
    KeptPicture(KeptPicture&& other) noexcept;
    KeptPicture& operator=(KeptPicture&& other) noexcept;
    KeptPicture(const KeptPicture&) = delete;
    KeptPicture& operator=(const KeptPicture&) = delete;

    // Copies the default framebuffer's back buffer, `width` x `height` pixels, before it is shown;
    // keeps nothing when it cannot.
    void keep(int width, int height);
    // Whether a picture of that size is kept.
    bool holds(int width, int height) const { return framebuffer_ != 0 && width == width_ && height == height_; }
    // Draws the kept picture into the default framebuffer's back buffer of `width` x `height` pixels,
    // its top left corner in the window's, the rest cleared to `clear`; all cleared when none was
    // kept. Puts back the framebuffer bindings, viewport, scissor test and clear colour it changes.
    void draw(int width, int height, const std::array<float, 4>& clear) const;
    bool empty() const { return framebuffer_ == 0; }

private:
    void release() noexcept;

    std::uint32_t framebuffer_ = 0;
    std::uint32_t renderbuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
};

} // namespace quorlith
