/*
 * Creates and tears down the process's one EGL display and context, held in two file-scope
 * globals. After the first success, further calls to make_headless_gl_current only make the
 * existing context current again.
 */
#include "support/headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

namespace quorlith::testing {
namespace {
EGLDisplay g_display = EGL_NO_DISPLAY;
EGLContext g_context = EGL_NO_CONTEXT;
} // namespace

bool make_headless_gl_current(std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // The context already exists, so it is only made current, for example again on this thread.
    if (g_context != EGL_NO_CONTEXT) {
        return eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_context) == EGL_TRUE
                   ? true
                   : fail("eglMakeCurrent failed");
    }
    // Software rendering keeps results identical on machines with and without a GPU.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // With overwrite set to 0, setenv leaves either variable untouched if it is already set.
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);

    // eglGetPlatformDisplayEXT is an extension entry point, so it is looked up at run time.
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) return fail("eglGetPlatformDisplayEXT is missing");
    g_display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (g_display == EGL_NO_DISPLAY) return fail("no surfaceless EGL display");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(g_display, &major, &minor)) return fail("eglInitialize failed");
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("eglBindAPI(EGL_OPENGL_API) failed");

    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // If no 8-bit RGB pbuffer config matches, any OpenGL-renderable config is tried. Failing that,
    // config stays nullptr and context creation is attempted without one.
    if (!eglChooseConfig(g_display, config_attribs, &config, 1, &count) || count == 0) {
        const EGLint any[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        if (!eglChooseConfig(g_display, any, &config, 1, &count) || count == 0) config = nullptr;
    }
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE, EGL_NONE};
    g_context = eglCreateContext(g_display, config, EGL_NO_CONTEXT, context_attribs);
    if (g_context == EGL_NO_CONTEXT) return fail("eglCreateContext for OpenGL 4.3 core failed");
    if (!eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_context)) return fail("eglMakeCurrent failed");
    return true;
}

// Does nothing if no display was ever obtained. Otherwise it unbinds, destroys and resets both
// globals, so a later make_headless_gl_current builds everything again.
void destroy_headless_gl() {
    if (g_display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (g_context != EGL_NO_CONTEXT) eglDestroyContext(g_display, g_context);
    eglTerminate(g_display);
    g_context = EGL_NO_CONTEXT;
    g_display = EGL_NO_DISPLAY;
}

} // namespace quorlith::testing
