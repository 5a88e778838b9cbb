#include "gui/id_memory.h"
#include "gui/widgets.h"
#include "support/imgui_harness.h"
#include "types/gui_types/window_types.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

namespace {

using quorlith::gui::begin_dialog_window;
using quorlith::gui::id_memory;
using quorlith::testing::ImGuiHarness;

TEST(DialogWindow, PlacedOnceSizedToContentAndRaisedInDrawingOrder) {
    ImGuiHarness h(400, 300);
    ImVec2 first_pos(50, 50);
    bool raise_first = true;
    auto body = [&] {
        for (std::uint64_t id : {0u, 1u}) {
            if (begin_dialog_window("Terms of use", id, ImVec2(first_pos.x + 10.0f * id, first_pos.y + 10.0f * id))) {
                ImGui::TextUnformatted("ok");
            }
            if (id == 1 || raise_first) quorlith::gui::bring_current_window_to_front();
            ImGui::End();
        }
    };
    h.frames(2, body);
    ImGuiWindow* a = ImGui::FindWindowByName(quorlith::window_label("Terms of use", 0).c_str());
    ImGuiWindow* b = ImGui::FindWindowByName(quorlith::window_label("Terms of use", 1).c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(a->Pos.x, 50.0f);
    EXPECT_FLOAT_EQ(b->Pos.x, 60.0f);
    // Minimum size zero: a window around "ok" is narrower than ImGui's usual floor would allow for a title.
    EXPECT_LT(a->Size.x, 100.0f);
    EXPECT_FALSE(a->HasCloseButton);

    // Both are raised in drawing order, so the later one is on top.
    const auto& order = ImGui::GetCurrentContext()->Windows;
    auto index = [&](ImGuiWindow* w) { return order.index_from_ptr(order.find(w)); };
    EXPECT_LT(index(a), index(b));

    // A click on the lower one focuses it, but the frame's raising keeps the order.
    h.click(ImVec2(52, 55), body);
    EXPECT_LT(index(a), index(b));
    // A dialog that is not raised any more stays below one that is.
    raise_first = false;
    h.frames(2, body);
    EXPECT_LT(index(a), index(b));

    // The first position applies once: later frames leave the window where it is.
    first_pos = ImVec2(200, 200);
    h.frames(2, body);
    EXPECT_FLOAT_EQ(a->Pos.x, 50.0f);
}

TEST(DialogWindow, CollapsesByItsTitleBarArrow) {
    ImGuiHarness h(400, 300);
    bool content_drawn = false;
    auto body = [&] {
        content_drawn = begin_dialog_window("Rename map North", 5, ImVec2(20, 20));
        if (content_drawn) ImGui::TextUnformatted("New name");
        ImGui::End();
    };
    h.frames(2, body);
    EXPECT_TRUE(content_drawn);
    const ImGuiWindow* w = ImGui::FindWindowByName(quorlith::window_label("x", 5).c_str());
    ASSERT_NE(w, nullptr);
    h.click(ImVec2(w->Pos.x + 8, w->Pos.y + w->TitleBarHeight() / 2), body);
    h.frame(body);
    EXPECT_FALSE(content_drawn);
}

TEST(IdMemory, KeepsTypedValuesPerContextUntilItIsDestroyed) {
    const ImGuiID key = 12345;
    struct Rect {
        float x0, y0, x1, y1;
    };
    {
        ImGuiHarness h(32, 32);
        id_memory().set(key, std::string("Project"));
        id_memory().set(key + 1, Rect{1, 2, 3, 4});
        h.frames(2, [] {});
        EXPECT_EQ(id_memory().get<std::string>(key), "Project");
        // Another type under the key reads as absent.
        EXPECT_FALSE(id_memory().get<int>(key).has_value());
        EXPECT_FALSE(id_memory().get<std::string>(key + 1).has_value());
        ASSERT_TRUE(id_memory().get<Rect>(key + 1).has_value());
        EXPECT_FLOAT_EQ(id_memory().get<Rect>(key + 1)->x1, 3.0f);
        id_memory().remove(key + 1);
        EXPECT_FALSE(id_memory().get<Rect>(key + 1).has_value());
        {
            ImGuiHarness other(32, 32);
            EXPECT_FALSE(id_memory().get<std::string>(key).has_value());
            id_memory().set(key, std::string("Help"));
        }
        ImGui::SetCurrentContext(h.context());
        EXPECT_EQ(id_memory().get<std::string>(key), "Project");
    }
    // A new context starts empty, even at the address of a destroyed one.
    for (int i = 0; i < 3; ++i) {
        ImGuiHarness h(32, 32);
        EXPECT_FALSE(id_memory().get<std::string>(key).has_value());
        id_memory().set(key, std::string("stale"));
    }
}

} // namespace
