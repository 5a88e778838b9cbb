#pragma once
// The whole application, driven through its side panel as a user does: clicks on rows,
// right clicks, menu entries and dialog buttons, one frame at a time.

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl/app/app_fixture.h"
#include "gui/located_items.h"
#include "gui/sidebar/tree_table.h"
#include "gui/windows/splashscreen_window.h"
#include "support/scripted_file_dialogs.h"
#include "types/gui_types/window_types.h"

namespace quorlith::testing {

class PanelFixture : public AppFixture {
protected:
    PanelFixture() {
        {
            auto windows = app->state.windows->lock();
            static_cast<AboutWindow&>(*windows->dialogs.at(0)).accept();
        }
        frames(2);
        // Widen the side panel by its edge, as a user would for long layer rows.
        harness.mouse_move(ImVec2(198.0f, 600.0f));
        frame();
        harness.mouse_button(0, true);
        frame();
        harness.mouse_move(ImVec2(340.0f, 600.0f));
        frame();
        harness.mouse_button(0, false);
        frame();
    }

    AppState& state() { return app->state; }

    ImRect row(std::initializer_list<int> path) {
        const auto region = gui::sidebar::TreeTable::row_region(gui::sidebar::kMapsTable, path);
        EXPECT_TRUE(region) << "no row at that position";
        return region.value_or(ImRect());
    }
    // Somewhere on the row where none of its widgets is.
    ImVec2 blank_of(const ImRect& r) { return ImVec2(r.Max.x - 4.0f, r.GetCenter().y); }

    void right_click(ImVec2 pos) {
        harness.mouse_move(pos);
        frame();
        harness.mouse_button(1, true);
        frame();
        harness.mouse_button(1, false);
        frame();
    }
    // Clicks the first item drawn under that label (in that window when one is named).
    // A frame first, so what the last click changed is laid out where it now stands.
    void choose(const std::string& label, const std::string& window = {}) {
        frame();
        const auto item = gui::locate_item(label, window);
        ASSERT_TRUE(item) << "\"" << label << "\" is not on screen";
        // Near its left edge: the narrow side panel may cut off the right of a long row.
        click(ImVec2(item->Min.x + std::min(4.0f, item->GetWidth() * 0.5f), item->GetCenter().y));
    }
    bool on_screen(const std::string& label) {
        frame();
        return gui::locate_item(label).has_value();
    }
    void move_pointer_away() {
        harness.mouse_move(ImVec2(700, 880));
        frame();
    }

    template <class W>
    std::vector<W*> dialogs_of_type() {
        std::vector<W*> out;
        auto windows = state().windows->lock();
        for (auto& d : windows->dialogs)
            if (auto* w = dynamic_cast<W*>(d.get())) out.push_back(w);
        return out;
    }
    static std::string toolkit_name(const WindowBehaviour& w) { return window_label(w.title(), w.id()); }

    ScopedScriptedFileDialogs pickers;
};

} // namespace quorlith::testing
