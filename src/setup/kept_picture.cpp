/*
 * Keeps a copy of the window's picture in an RGBA8 renderbuffer and draws it back. keep blits the
 * default framebuffer into the copy, making a new one whenever the size changes. draw clears the
 * window and blits the copy to its top left corner. BlitState wraps each blit, and moves hand over
 * the GL names and leave zeros behind, so only one object deletes them.
 */
#include "setup/kept_picture.h"

#include <utility>

#include <epoxy/gl.h>

namespace quorlith {
namespace {

// The framebuffer bindings and the scissor test, which clips blits too, put back as they were.
struct BlitState {
    GLint read = 0;
    GLint draw = 0;
    GLboolean scissor = GL_FALSE;
    BlitState() {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        // The scissor test is off during the blit, since a scissor box still set would clip the
        // copy.
        glDisable(GL_SCISSOR_TEST);
    }
    ~BlitState() {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        if (scissor) glEnable(GL_SCISSOR_TEST);
    }
    BlitState(const BlitState&) = delete;
    BlitState& operator=(const BlitState&) = delete;
};

} // namespace

KeptPicture::~KeptPicture() { release(); }

KeptPicture::KeptPicture(KeptPicture&& other) noexcept
    : framebuffer_(std::exchange(other.framebuffer_, 0)), renderbuffer_(std::exchange(other.renderbuffer_, 0)),
      width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0)) {}

KeptPicture& KeptPicture::operator=(KeptPicture&& other) noexcept {
    if (this != &other) {
        release();
        framebuffer_ = std::exchange(other.framebuffer_, 0);
        renderbuffer_ = std::exchange(other.renderbuffer_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

void KeptPicture::release() noexcept {
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    if (renderbuffer_ != 0) glDeleteRenderbuffers(1, &renderbuffer_);
    // Zero marks no object, so release can run again, after a move or a failed keep, without
    // deleting twice.
    framebuffer_ = renderbuffer_ = 0;
    width_ = height_ = 0;
}

void KeptPicture::keep(int width, int height) {
    // A minimised window draws nothing worth keeping.
    if (width <= 0 || height <= 0) return;
    const BlitState state;
    if (width != width_ || height != height_) {
        release();
        GLint bound_renderbuffer = 0;
        // The renderbuffer binding is read and put back by hand, since BlitState restores only the
        // framebuffers.
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound_renderbuffer);
        glGenRenderbuffers(1, &renderbuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(bound_renderbuffer));
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
        // An incomplete framebuffer keeps nothing: the names are deleted, and draw then only
        // clears.
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            release();
            return;
        }
        width_ = width;
        height_ = height;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
    // After the branch, width_ and height_ equal width and height, so the whole window is copied
    // one to one.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void KeptPicture::draw(int width, int height, const std::array<float, 4>& clear) const {
    if (width <= 0 || height <= 0) return;
    const BlitState state;
    GLfloat clear_before[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_before);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    // The previous clear colour is put back for later clears elsewhere.
    glClearColor(clear_before[0], clear_before[1], clear_before[2], clear_before[3]);
    if (framebuffer_ == 0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    // GL counts rows from the bottom; the window keeps its top left corner when it is resized.
    const int y = height - height_;
    // For a window 800 rows tall with a picture kept at 600, y is 200 and the copy fills the top
    // 600 rows. At 400 rows tall, y is -200 and the picture's bottom 200 rows fall off.
    glBlitFramebuffer(0, 0, width_, height_, 0, y, width_, y + height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

} // namespace quorlith
