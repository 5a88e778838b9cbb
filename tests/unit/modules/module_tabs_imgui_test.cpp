/*
 * Drives the real tab bar, show_module_tabs, inside a headless ImGui harness: each test runs
 * frames of one fixed top window that draws five module tabs, then checks which module kind ends
 * up active. Mouse input is scripted through the harness, and click points come from tab_centre,
 * which repeats the bar's layout arithmetic with the toolkit's own font metrics. The fixture's
 * active_module and requested_module are passed by reference into every frame, so they carry state
 * from frame to frame. The last test reads vertex colours from the frame's draw data to check how
 * a tab's text is coloured in each interaction state.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

#include "gui/widgets.h"
#include "support/imgui_harness.h"
#include "modules/module_tabs_imgui.h"

namespace quorlith {
namespace {

// Laid out with the toolkit's own font, never painted: no GL here.
constexpr testing::HarnessOptions kHeadless{.install_fonts = false, .render = false};

// A module with a single tab named after itself; its ui and update do nothing because the
// fixture's dispatcher calls draw directly.
class SimpleModule : public Module {
public:
    SimpleModule(std::string name, ModuleKind kind) : name_(std::move(name)), kind_(kind) {}
    void ui(AppState&, ModuleTabState&) override {}
    void update(AppState&, ImGuiContext*) override {}
    // Storing the tab name in the shared state is how this module's tab becomes the selected one.
    void select(ModuleTabState& tabs) override { tabs.selected = name_; }
    ModuleKind kind() const override { return kind_; }
    void draw(ModuleTabState& tabs) {
        // The kind is written only when show_tab returns true, so a module whose tab is not shown
        // leaves active_module as it was.
        if (tabs.show_tab(name_)) tabs.set_active_module(kind_);
    }

private:
    std::string name_;
    ModuleKind kind_;
};

class ToolkitTabBar : public ::testing::Test {
protected:
    // The push order fixes the tab order from left to right, and tab_centre repeats it by name;
    // changing one without the other moves the computed click points.
    ToolkitTabBar() {
        modules.push_back(std::make_unique<SimpleModule>("Project", ModuleKind::Project));
        modules.push_back(std::make_unique<SimpleModule>("Annotations", ModuleKind::Annotations));
        modules.push_back(std::make_unique<DerivativesModule>());
        modules.push_back(std::make_unique<MachineLearningModule>());
        modules.push_back(std::make_unique<ValidationModule>());
    }

    // Must run inside gui->frame. The dispatcher tries PlaceholderModule first; the reference cast
    // throws std::bad_cast for a module that is neither kind.
    void top_bar() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 200));
        ImGui::Begin("top", nullptr, ImGuiWindowFlags_NoDecoration);
        show_module_tabs("Menu", modules, active_module, requested_module, module_tab_sizes(),
                         [](Module& m, ModuleTabState& tabs) {
                             if (auto* p = dynamic_cast<PlaceholderModule*>(&m)) {
                                 p->draw(tabs);
                             } else {
                                 dynamic_cast<SimpleModule&>(m).draw(tabs);
                             }
                         });
        // Cursor y after the bar, i.e. the vertical space the bar reserved in the window.
        height = ImGui::GetCursorPosY();
        ImGui::End();
    }

    // Centre of the named tab, laid out as the tab bar lays it out.
    ImVec2 tab_centre(const std::string& name) {
        ImVec2 centre;
        // CalcTextSize needs a frame with a current font, so the measuring runs inside one. Tabs
        // sit edge to edge, each as wide as its text plus two frame paddings; with WindowPadding.x
        // 8, ItemSpacing.x 8 and FramePadding.x 4, a tab whose text is 49 wide starts at 16, is 57
        // wide and has its centre at 44.5.
        gui->frame([&] {
            const ImGuiStyle& style = ImGui::GetStyle();
            float x = style.WindowPadding.x + style.ItemSpacing.x;
            for (const char* tab : {"Project", "Annotations", "Derivatives", "Machine Learning", "Validation"}) {
                const float w = ImGui::CalcTextSize(tab).x + 2 * style.FramePadding.x;
                if (name == tab) centre = ImVec2(x + w / 2, style.WindowPadding.y + 10);
                x += w;
            }
            // The bar is drawn in this frame as well, so every harness frame is also a frame of
            // the bar.
            top_bar();
        });
        return centre;
    }

    // Held by pointer so a test can destroy and rebuild the ImGui context part-way through.
    std::unique_ptr<testing::ImGuiHarness> gui = std::make_unique<testing::ImGuiHarness>(1280, 900, kHeadless);
    std::vector<std::unique_ptr<Module>> modules;
    ModuleKind active_module = ModuleKind::Project;
    // None means no pending request; the bar resets it to None once it has acted on one.
    ModuleKind requested_module = ModuleKind::None;
    float height = 0;
};

TEST_F(ToolkitTabBar, AClickedTabStaysSelectedAcrossFrames) {
    gui->frame([&] { top_bar(); });
    EXPECT_EQ(active_module, ModuleKind::Project);
    EXPECT_GE(height, ImGui::GetStyle().ItemSpacing.y + 25.0f + 120.0f); // the area is reserved

    const ImVec2 at = tab_centre("Machine Learning");
    // Pointer over the tab, then pressed, then released: one frame each.
    gui->mouse_move(ImVec2(at.x, at.y));
    // Hover, press and release each get a frame of their own, because ImGui sees a click only as a
    // change in button state between frames.
    for (bool down : {false, true, false}) {
        gui->mouse_button(0, down);
        gui->frame([&] { top_bar(); });
    }
    EXPECT_EQ(active_module, ModuleKind::MachineLearning);

    // Overwriting active_module and moving the pointer away shows that the selection is kept in
    // the bar's own memory: the next frame writes MachineLearning back.
    active_module = ModuleKind::Project;
    gui->mouse_move(ImVec2(0, 500));
    gui->frame([&] { top_bar(); });
    EXPECT_EQ(active_module, ModuleKind::MachineLearning);
}

TEST_F(ToolkitTabBar, ARequestSwitchesTheTab) {
    gui->frame([&] { top_bar(); });
    requested_module = ModuleKind::Validation;
    gui->frame([&] { top_bar(); });
    EXPECT_EQ(active_module, ModuleKind::Validation);
    EXPECT_EQ(requested_module, ModuleKind::None);
}

TEST_F(ToolkitTabBar, TheSelectionDiesWithItsToolkitContext) {
    requested_module = ModuleKind::Derivatives;
    gui->frame([&] { top_bar(); });
    EXPECT_EQ(active_module, ModuleKind::Derivatives);
    // The old harness is destroyed before the new one is built, so the new context may sit at the
    // same address; the selection must still start over at Project.
    gui.reset();
    gui = std::make_unique<testing::ImGuiHarness>(1280, 900, kHeadless); // may reuse the old context's address
    gui->frame([&] { top_bar(); });
    EXPECT_EQ(active_module, ModuleKind::Project);
}


// Colours of the glyph vertices drawn inside a rectangle of the last frame.
std::set<ImU32> text_colours_in(ImVec2 min, ImVec2 max) {
    // Scans every vertex of every draw list from the last frame. Vertices whose UV is the font
    // atlas's white pixel belong to filled shapes such as the tab backgrounds, so skipping them
    // leaves only glyph quads. Bounds are inclusive.
    std::set<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y &&
                (v.uv.x != white.x || v.uv.y != white.y))
                colours.insert(v.col);
    return colours;
}

TEST_F(ToolkitTabBar, TabTextTakesTheColourOfItsInteractionState) {
    const ImU32 inactive = gui::widget_text_colour(gui::WidgetState::Inactive);
    const ImU32 engaged = ImGui::GetColorU32(ImGuiCol_Text);
    // If the inactive colour equalled the default text colour, the checks below could not tell the
    // states apart.
    ASSERT_NE(inactive, engaged);
    EXPECT_NE(gui::widget_text_colour(gui::WidgetState::NonInteractive), inactive);
    const ImVec2 at = tab_centre("Validation");
    // A 40 by 24 box around the centre takes in the middle glyphs of a label and nothing from its
    // neighbours.
    const auto tab_text = [&](ImVec2 c) { return text_colours_in(ImVec2(c.x - 20, c.y - 12), ImVec2(c.x + 20, c.y + 12)); };

    gui->mouse_move(at);
    gui->mouse_button(0, false);
    gui->frame([&] { top_bar(); });
    EXPECT_EQ(tab_text(at), std::set<ImU32>{gui::widget_text_colour(gui::WidgetState::Hovered)});
    // tab_centre draws another frame with the pointer still over Validation, so Derivatives shows
    // its inactive colour there.
    EXPECT_EQ(tab_text(tab_centre("Derivatives")), std::set<ImU32>{inactive});

    gui->mouse_button(0, true);
    gui->frame([&] { top_bar(); });
    // Two frames are drawn with the button held, and the checked draw data comes from the second
    // of them.
    gui->frame([&] { top_bar(); });
    EXPECT_EQ(tab_text(at), std::set<ImU32>{gui::widget_text_colour(gui::WidgetState::Active)}) << "held down";
}

} // namespace
} // namespace quorlith
