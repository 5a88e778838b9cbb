#pragma once
// Pointer input and labelled-item clicks for a fixture that draws whole frames on an
// ImGui harness. The fixture gives `frame()` and `harness` (and befriends this class).

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "gui/located_items.h"

namespace quorlith::testing {

template <class Fixture>
class UiDriver {
protected:
    void frames(int count) {
        for (int i = 0; i < count; ++i) self().frame();
    }
    // Moves there, presses and releases, a frame drawn after each step.
    void click(ImVec2 pos, int button = 0) {
        self().harness.mouse_move(pos);
        self().frame();
        self().harness.mouse_button(button, true);
        self().frame();
        self().harness.mouse_button(button, false);
        self().frame();
    }
    void right_click(ImVec2 pos) { click(pos, 1); }
    bool on_screen(const std::string& label) {
        self().frame();
        return gui::locate_item(label).has_value();
    }
    // Clicks the first item drawn under that label (in that window when one is named).
    // A frame first, so what the last click changed is laid out where it now stands.
    void choose(const std::string& label, const std::string& window = {}) {
        self().frame();
        const auto item = gui::locate_item(label, window);
        ASSERT_TRUE(item) << "\"" << label << "\" is not on screen";
        // Near its left edge: a narrow panel may cut off the right of a long row.
        click(ImVec2(item->Min.x + std::min(4.0f, item->GetWidth() * 0.5f), item->GetCenter().y));
    }

private:
    Fixture& self() { return static_cast<Fixture&>(*this); }
};

} // namespace quorlith::testing
