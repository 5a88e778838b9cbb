/*
 * Runs the real SettingsModule next to a DerivativesModule through show_module_tabs in a headless
 * harness, with a scripted platform that records opened links, and checks the settings tools both
 * by the text they draw and by clicking them. An item in the tools area is found by sweeping the
 * pointer over the content window until ImGui's hovered id equals the id the label hashes to in
 * that window. A pop-up entry is clicked using the open pop-up's geometry. The referenced AppState
 * fields carry the selection and the settings from frame to frame.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appstate/app_state.h"
#include "error_reporting/implementer_settings.h"
#include "modules/module_tabs_imgui.h"
#include "modules/settings_module.h"
#include "support/drawn_text.h"
#include "support/scripted_platform.h"
#include "util/translations.h"
#include <imgui_internal.h>

#include "support/imgui_harness.h"

namespace quorlith {
namespace {

using testing::drawn;
using testing::drawn_text;

class SettingsTabs : public ::testing::Test {
protected:
    SettingsTabs() {
        modules.push_back(std::make_unique<DerivativesModule>());
        modules.push_back(std::make_unique<SettingsModule>());
        // Free as the starting layout gives the closed combo a known text, and makes picking Grid
        // a visible change.
        state.window_layout = WindowLayout::Free;
    }

    void top_bar() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 220));
        ImGui::Begin("top", nullptr, ImGuiWindowFlags_NoDecoration);
        // Unlike the tab bar tests, every module here draws through its own ui with the whole
        // AppState.
        show_module_tabs("Menu", modules, state.active_module, state.requested_module, module_tab_sizes(),
                         [&](Module& m, ModuleTabState& tabs) { m.ui(state, tabs); });
        ImGui::End();
    }
    std::string frame() {
        gui.frame([&] { top_bar(); });
        return drawn_text();
    }
    // The harness runs the frames a click needs, drawing the bar in each.
    void click(ImVec2 at) { gui.click(ImVec2(at.x, at.y), [&] { top_bar(); }); }

    // Centre of a tab, laid out as the tab bar lays them out.
    ImVec2 tab_centre(const std::string& name) {
        // A frame is drawn first so the style and font are current. The name list mirrors the
        // module order, with Settings contributing two tabs; an unknown name records a failure and
        // returns the origin.
        frame();
        const ImGuiStyle& style = ImGui::GetStyle();
        float x = style.WindowPadding.x + style.ItemSpacing.x;
        for (const char* tab : {"Derivatives", "Settings", "Help"}) {
            const float w = ImGui::CalcTextSize(tab).x + 2 * style.FramePadding.x;
            if (name == tab) return ImVec2(x + w / 2, style.WindowPadding.y + 10);
            x += w;
        }
        ADD_FAILURE() << name;
        return {};
    }
    ImGuiWindow* open_popup() {
        // The back of the open pop-up stack is the innermost pop-up; the result is null when no
        // pop-up is open.
        auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        return stack.empty() ? nullptr : stack.back().Window;
    }
    // Where the item with this label of the tab's tools area lies, found by hovering.
    std::optional<ImVec2> locate(const char* label) {
        frame();
        // The tools area is the window whose name contains "content"; if several match, the last
        // one wins.
        ImGuiWindow* content = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find("content") != std::string_view::npos) content = w;
        if (content == nullptr) return std::nullopt;
        const ImGuiID id = content->GetID(label);
        // Probes every 4 points down and every 8 across the first 700 points, one frame per probe,
        // and returns the first point where the item is hovered.
        for (float y = content->Pos.y; y < content->Pos.y + content->Size.y; y += 4)
            for (float x = content->Pos.x; x < content->Pos.x + 700; x += 8) {
                gui.mouse_move(ImVec2(x, y));
                frame();
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }
    // Clicks the entry on the last line of the open pop-up.
    void click_last_entry() {
        ImGuiWindow* popup = open_popup();
        ASSERT_NE(popup, nullptr);
        // The last entry's middle lies half a frame height above the pop-up's bottom padding, 30
        // points in from its left edge.
        click(ImVec2(popup->Pos.x + 30,
                     popup->Pos.y + popup->Size.y - ImGui::GetStyle().WindowPadding.y - ImGui::GetFrameHeight() / 2));
    }

    // Declared before the harness, so the scripted platform is built first and outlives it.
    testing::ScopedScriptedPlatform platform;
    testing::ImGuiHarness gui{1280, 900, {.install_fonts = false, .render = false}};
    std::vector<std::unique_ptr<Module>> modules;
    AppState state;
};

TEST_F(SettingsTabs, SettingsToolsAndTheirEffects) {
    const ImVec2 settings = tab_centre("Settings");
    click(settings);
    EXPECT_EQ(state.active_module, ModuleKind::Settings);
    const std::string text = frame();
    for (const char* part : {"Language", "English", "Window Layout", "Free", "Show UI style editor",
                             "Crash the application!"})
        EXPECT_TRUE(drawn(text, part)) << part << " in " << text;

    // The layout pop-up lists the four layouts in order; "Grid" is the last.
    const auto combo = locate("##window layout");
    ASSERT_TRUE(combo);
    click(*combo);
    // One frame lets the pop-up open, and the text of the next frame is the one checked for its
    // entries.
    frame();
    const std::string popup = frame();
    ASSERT_NE(open_popup(), nullptr);
    EXPECT_LT(popup.find("Horizontal"), popup.find("Vertical"));
    // rfind picks the last "Grid" in the text, which is the entry at the bottom.
    EXPECT_LT(popup.find("Vertical"), popup.rfind("Grid"));
    click_last_entry();
    EXPECT_EQ(state.window_layout, WindowLayout::Grid);
    // Choosing an entry also closes the pop-up.
    EXPECT_EQ(open_popup(), nullptr);

    // The style-editor label toggles the designer, twice back to where it was.
    const auto label = locate("Show UI style editor");
    ASSERT_TRUE(label);
    click(*label);
    EXPECT_TRUE(state.show_style_designer);
    // A second click toggles the designer back off.
    click(*label);
    EXPECT_FALSE(state.show_style_designer);
}

TEST_F(SettingsTabs, PickingALanguageKeepsTheSettingsTabSelected) {
    click(tab_centre("Settings"));
    // With one locale the last entry is English, so the pick below selects the current locale.
    ASSERT_EQ(available_locales(), std::vector<std::string>{"en"});
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const auto combo = locate("##language");
    ASSERT_TRUE(combo);
    click(*combo);
    frame();
    ASSERT_NE(open_popup(), nullptr);
    EXPECT_EQ(count(frame(), "English"), 2u) << "the closed text and one entry per locale";
    click_last_entry();
    EXPECT_EQ(current_locale(), "en");
    // The Settings tab is still selected, so the next frame writes Settings back over Project.
    state.active_module = ModuleKind::Project;
    const std::string after = frame();
    EXPECT_EQ(state.active_module, ModuleKind::Settings);
    EXPECT_TRUE(drawn(after, "Crash the application!"));
}

TEST_F(SettingsTabs, HelpLinksToTheWebSiteAndKeepsTheActiveModule) {
    click(tab_centre("Settings"));
    ASSERT_EQ(state.active_module, ModuleKind::Settings);
    click(tab_centre("Help"));
    // Help writes no kind, so a value put here survives the frame.
    state.active_module = ModuleKind::Annotations;
    frame();
    EXPECT_EQ(state.active_module, ModuleKind::Annotations) << "Help writes no kind";
    EXPECT_TRUE(drawn(frame(), "Quorlith Website"));
    const auto link = locate("Quorlith Website");
    ASSERT_TRUE(link);
    click(*link);
    // The scripted platform records the link instead of opening it.
    EXPECT_EQ(platform.links->opened, std::vector<std::string>{implementer_settings().website});
}

TEST_F(SettingsTabs, CrashButtonRaisesTheFatalError) {
    click(tab_centre("Settings"));
    const auto button = locate("Crash the application!");
    ASSERT_TRUE(button);
    bool raised = false;
    try {
        // The FatalError thrown from the button's handler passes out of the frame and out of
        // click.
        click(*button);
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), kCrashMessage);
        raised = true;
    }
    EXPECT_TRUE(raised);
}

TEST(WindowLayoutLabel, IconThenNameAndFreeForUnknownValues) {
    // Each label is a fixed run of icon bytes followed by the layout name; index 7 falls back to
    // the label of 0.
    EXPECT_EQ(window_layout_label(0), "\xee\xac\x93" "Free");
    EXPECT_EQ(window_layout_label(1), "\xef\xa1\x87" "Horizontal");
    EXPECT_EQ(window_layout_label(2), "\xee\xa3\xa9" "Vertical");
    EXPECT_EQ(window_layout_label(3), "\xee\xa6\xb0" "Grid");
    EXPECT_EQ(window_layout_label(7), window_layout_label(0));
}

} // namespace
} // namespace quorlith
