/*
 * Bridges GLFW key events and the toolkit's key-down table. key records presses and releases
 * between frames. begin_frame marks keys that were pressed and released since the last frame as
 * down, and end_frame marks them up again. The modifier flags are recomputed from the table after
 * each change.
 */
#include "setup/held_keys.h"

#include <algorithm>
#include <utility>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace quorlith {
namespace {

// The toolkit's modifier flags from its key table, as its GLFW back-end sets them.
void update_modifiers(ImGuiIO& io) {
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void set_keys_down(ImGuiIO& io, const std::vector<int>& keys, bool down) {
    for (const int key : keys)
        if (key >= 0 && key < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[key] = down;
    // The Ctrl, Shift, Alt and Super flags would otherwise keep values that no longer match the
    // table.
    update_modifiers(io);
}

} // namespace

void HeldKeys::key(int glfw_key, bool pressed) {
    if (pressed) {
        pressed_since_frame_.push_back(glfw_key);
        // Pressed again after its release, the key is really down now and needs no holding.
        std::erase(released_unseen_, glfw_key);
    } else if (std::find(pressed_since_frame_.begin(), pressed_since_frame_.end(), glfw_key) !=
               pressed_since_frame_.end()) {
        // Only a key pressed since the last frame counts; one pressed earlier was already seen
        // down by the toolkit.
        released_unseen_.push_back(glfw_key);
    }
}

void HeldKeys::begin_frame(ImGuiIO& io) {
    held_ = std::exchange(released_unseen_, {});
    pressed_since_frame_.clear();
    set_keys_down(io, held_, true);
}

bool HeldKeys::end_frame(ImGuiIO& io) {
    if (held_.empty()) return false;
    set_keys_down(io, std::exchange(held_, {}), false);
    return true;
}

} // namespace quorlith
