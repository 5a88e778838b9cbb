#pragma once
#include <string>

namespace quorlith::testing {

// One headless OpenGL 4.3 core context per process, through EGL on Mesa's
// surfaceless platform (llvmpipe; no window, no GPU). Made current on the
// calling thread; returns false with a reason when it cannot be had.
bool make_headless_gl_current(std::string* error = nullptr);
void destroy_headless_gl();

} // namespace quorlith::testing
