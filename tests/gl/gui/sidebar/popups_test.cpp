// Pop-ups of the side panel: Escape closes them and leaves the next click to what it aims at; a
// colormap list stays on the screen and in use while its button moves off it.

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gl/gui/sidebar/panel_fixture.h"
#include "gui/located_items.h"

namespace quorlith {
namespace {

constexpr const char* kLogo = "Quorlith Logo";

class SidePanelPopups : public testing::PanelFixture {
protected:
    MapInstance& start_map() { return state().maps.begin()->second; }
    void escape() {
        harness.key(GLFW_KEY_ESCAPE, true);
        frame();
        harness.key(GLFW_KEY_ESCAPE, false);
        frame();
    }
    void wheel(float notches, ImVec2 at) {
        harness.mouse_move(at);
        frame();
        for (int i = 0; i < static_cast<int>(std::abs(notches)); ++i) {
            harness.mouse_wheel(notches > 0 ? 1.0f : -1.0f);
            frame();
        }
        frames(2);
    }
};

// Escape closes what is open, a menu with its submenu at once; the click after it reaches the
// control it aims at.
TEST_F(SidePanelPopups, EscapeClosesPopupsAndTheNextClickCounts) {
    choose(std::string("Histogram ") + kLogo); // its rows hold the outlier mode lists
    struct Case {
        const char* name;
        std::function<void()> open;
        std::vector<std::string> shown; // an entry of each open pop-up
    };
    const Case cases[] = {
        {"map menu", [&] { right_click(blank_of(row({0}))); }, {"Zoom to"}},
        {"layer menu and its derivative submenu",
         [&] {
             right_click(blank_of(row({0, 0})));
             choose("Add Derivative");
         },
         {"Remove layer", "Slope Angle"}},
        {"outlier mode list", [&] { choose(std::string("< Min mode ") + kLogo); }, {"Fade"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        for (const std::string& entry : c.shown) ASSERT_TRUE(on_screen(entry)) << entry;
        escape();
        for (const std::string& entry : c.shown) EXPECT_FALSE(on_screen(entry)) << entry;
        const bool visible = start_map().layers[0].visible;
        choose(std::string("layer visibility ") + kLogo);
        EXPECT_NE(start_map().layers[0].visible, visible) << "the first click after Escape";
    }
}

// Scrolled away with its button (or pushed down by rows that grew above it), an open list used to
// follow the button off the screen and stay open there, unseen, taking the input of every other
// window until a click that did nothing else closed it.
TEST_F(SidePanelPopups, AColormapListStaysOnTheScreenWhenItsButtonLeavesIt) {
    // Five more maps like the start map: the panel scrolls far.
    for (int i = 0; i < 5; ++i) {
        MapInstance map = start_map();
        map.id = next_map_id();
        map.name = "map " + std::to_string(i);
        for (RenderLayer& layer : map.layers) layer.id = next_render_layer_id();
        state().maps.emplace(map.id, std::move(map));
    }
    const ImVec2 panel(20.0f, 500.0f); // beside where the list opens
    wheel(-40.0f, panel);
    frame();
    const auto buttons = gui::located_items(std::string("colormap ") + kLogo);
    ASSERT_EQ(buttons.size(), 6u);
    const ImRect last = buttons.back().rect;
    ASSERT_LT(last.Max.y, static_cast<float>(kHeight)) << "the last map's button is in view";
    click(ImVec2(last.Min.x + 4.0f, last.GetCenter().y));
    ASSERT_TRUE(on_screen("Accent"));

    wheel(40.0f, panel);
    frame();
    ASSERT_GT(gui::located_items(std::string("colormap ") + kLogo).back().rect.Min.y, static_cast<float>(kHeight))
        << "the button has left the screen";
    const auto entry = gui::locate_item("Accent");
    ASSERT_TRUE(entry) << "the list is still open";
    EXPECT_GE(entry->Min.y, 0.0f);
    EXPECT_LE(entry->Max.y, static_cast<float>(kHeight));
    choose("Accent");
    EXPECT_EQ(state().maps.rbegin()->second.layers[0].colormap->colormap.index, 0u);
    EXPECT_NE(start_map().layers[0].colormap->colormap.index, 0u);
}

} // namespace
} // namespace quorlith
