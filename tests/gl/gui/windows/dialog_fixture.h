#pragma once
// One dialog drawn in a window of its own on a headless screen, driven by clicks on its
// labelled controls and by typed text.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <memory>
#include <string>

#include "appstate/app_state.h"
#include "gui/located_items.h"
#include "support/imgui_harness.h"
#include "support/ui_driver.h"
#include "types/gui_types/window_types.h"

namespace quorlith::testing {

class DialogFixture : public ::testing::Test, public UiDriver<DialogFixture> {
    friend class UiDriver<DialogFixture>;

protected:
    DialogFixture() {
        state.tasks = std::make_shared<Guarded<TaskList>>();
        state.windows = std::make_shared<Guarded<WindowList>>();
        state.projection = default_project_projection();
        state.projection.projection_from_grid = true;
    }

    void frame() {
        harness.frame([&] {
            if (!dialog) return;
            ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Once);
            ImGui::Begin(dialog->title().c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize);
            dialog->show_contents(state);
            ImGui::End();
        });
    }
    // Empties the text field of that label and types `text` into it.
    void retype(const std::string& label, const std::string& text) {
        choose(label);
        harness.key(GLFW_KEY_LEFT_CONTROL, true);
        harness.key(GLFW_KEY_A, true);
        frame();
        harness.key(GLFW_KEY_A, false);
        harness.key(GLFW_KEY_LEFT_CONTROL, false);
        harness.key(GLFW_KEY_BACKSPACE, true);
        frame();
        harness.key(GLFW_KEY_BACKSPACE, false);
        harness.type_text(text);
        frames(2);
        // Leave the field so the text is final.
        harness.mouse_move(ImVec2(790, 590));
        harness.key(GLFW_KEY_ENTER, true);
        frame();
        harness.key(GLFW_KEY_ENTER, false);
        frame();
    }

    ImGuiHarness harness{800, 600};
    AppState state;
    WindowBehaviour* dialog = nullptr;
};

} // namespace quorlith::testing
