#pragma once
// The whole application, driven through its side panel as a user does: clicks on rows,
// right clicks, menu entries and dialog buttons, one frame at a time.

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "gui/located_items.h"
#include "gui/sidebar/tree_table.h"
#include "gui/widgets.h"
#include "support/scripted_file_dialogs.h"
#include "types/gui_types/window_types.h"

namespace quorlith::testing {

class PanelFixture : public AppFixture {
protected:
    PanelFixture() {
        close_about_window();
        frames(2);
        // Widen the side panel by its edge, as a user would for long layer rows.
        harness.mouse_move(ImVec2(gui::kSidePanelDefaultWidth - 2.0f, 600.0f));
        frame();
        harness.mouse_button(0, true);
        frame();
        harness.mouse_move(ImVec2(340.0f, 600.0f));
        frame();
        harness.mouse_button(0, false);
        frame();
    }

    // Where the row stands now: the panel's scroll bar comes a frame after its content outgrows
    // it, and narrows the rows.
    ImRect row(std::initializer_list<int> path) {
        frames(2);
        const auto region = gui::sidebar::TreeTable::row_region(gui::sidebar::kMapsTable, path);
        EXPECT_TRUE(region) << "no row at that position";
        return region.value_or(ImRect());
    }
    // Somewhere on the row where none of its widgets is.
    ImVec2 blank_of(const ImRect& r) { return ImVec2(r.Max.x - 4.0f, r.GetCenter().y); }

    void move_pointer_away() {
        harness.mouse_move(ImVec2(700, 880));
        frame();
    }

    static std::string toolkit_name(const WindowBehaviour& w) { return window_label(w.title(), w.id()); }

    ScopedScriptedFileDialogs pickers;
};

} // namespace quorlith::testing
