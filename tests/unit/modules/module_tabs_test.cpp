/*
 * Tests run_module_tabs, the tab bar logic that does not depend on the toolkit, against a
 * FakeToolkit that logs every call and lays tabs out in fixed sizes, so selection, requests,
 * rectangles and call order can be checked exactly. Each frame() builds a fresh ModuleTabState
 * from the stored TabBarMemory, runs the bar with a dispatcher that draws every module, writes the
 * memory back and returns only the tool labels drawn. active_module and requested_module live in
 * the fixture and are changed by the bar, as the application's state would be.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "modules/module_tabs.h"

namespace quorlith {
namespace {

using Log = std::vector<std::string>;

// Tabs are 10 points per character wide and 30 high; clicks and the pointer are scripted.
class FakeToolkit : public TabBarToolkit {
public:
    // A tab's rectangle is 10 points per character wide and 25 + extra_height high from the
    // cursor. The selected "Project" rectangle {4,0,74,30} shows that the bar asks for 5 extra
    // points on that tab.
    Button tab_button(std::string_view name, TabVec2 cursor, float extra_height) override {
        log.push_back("tab " + std::string(name));
        const TabRect rect{cursor.x, cursor.y, cursor.x + 10.0f * static_cast<float>(name.size()),
                           cursor.y + 25.0f + extra_height};
        // Hover and click are matched by exact tab name; frame() clears the clicked set, so a
        // click lasts one frame.
        return Button{rect, hovered == name, clicked.contains(std::string(name))};
    }
    // Logging content and end lets the tests check that each opened content area is closed again.
    void begin_content(const TabRect&) override { log.push_back("content"); }
    void end_content() override { log.push_back("end"); }
    void label(std::string_view text) override { log.push_back("label " + std::string(text)); }

    Log log;
    std::string hovered;
    std::set<std::string> clicked;
};

// Stand-ins for the Project, Annotations and Settings modules of other parts of the program.
class FakeModule : public Module {
public:
    FakeModule(std::vector<std::string> tabs, ModuleKind kind) : tabs_(std::move(tabs)), kind_(kind) {}
    // The bar must draw modules through the dispatcher, never through ui, so a call here fails the
    // test.
    void ui(AppState&, ModuleTabState&) override { ADD_FAILURE() << "drawn through draw()"; }
    void update(AppState&, ImGuiContext*) override {}
    // front() requires at least one tab name; every fixture module passes one or two.
    void select(ModuleTabState& tabs) override { tabs.selected = tabs_.front(); }
    ModuleKind kind() const override { return kind_; }
    void draw(ModuleTabState& tabs) {
        for (std::size_t i = 0; i < tabs_.size(); ++i) {
            // Only the first tab writes the kind: Help leaves active_module alone.
            if (tabs.show_tab(tabs_[i]) && i == 0) {
                tabs.set_active_module(kind_);
                // The label gives each frame's result its "<tab> tools" line.
                tabs.toolkit().label(tabs_[i] + " tools");
            }
        }
    }

private:
    std::vector<std::string> tabs_;
    ModuleKind kind_;
};

class TabBar : public ::testing::Test {
protected:
    TabBar() {
        modules.push_back(std::make_unique<FakeModule>(std::vector<std::string>{"Project"}, ModuleKind::Project));
        modules.push_back(
            std::make_unique<FakeModule>(std::vector<std::string>{"Annotations"}, ModuleKind::Annotations));
        modules.push_back(std::make_unique<DerivativesModule>());
        modules.push_back(std::make_unique<MachineLearningModule>());
        modules.push_back(std::make_unique<ValidationModule>());
        modules.push_back(
            std::make_unique<FakeModule>(std::vector<std::string>{"Settings", "Help"}, ModuleKind::Settings));
    }

    // One pass of the tab bar; returns the tool lines drawn.
    Log frame() {
        // Cleared first so the returned lines and the log belong to this frame only.
        toolkit.log.clear();
        // The state borrows the toolkit, active_module and the stored selected name, and tabs
        // start at cursor {4,0}, which is why every expected x begins at 4.
        ModuleTabState tabs(toolkit, active_module, memory.selected, TabVec2{4, 0});
        run_module_tabs(modules, requested_module, tabs, [&tabs](Module& m) {
            if (auto* placeholder = dynamic_cast<PlaceholderModule*>(&m)) {
                placeholder->draw(tabs);
            } else {
                dynamic_cast<FakeModule&>(m).draw(tabs);
            }
        });
        // Apart from the two kind fields, this snapshot is all that carries over to the next
        // frame.
        memory = tabs.store();
        toolkit.clicked.clear();
        Log tools;
        for (const auto& line : toolkit.log)
            if (line.starts_with("label ")) tools.push_back(line.substr(6));
        return tools;
    }

    std::vector<std::unique_ptr<Module>> modules;
    FakeToolkit toolkit;
    TabBarMemory memory;
    ModuleKind active_module = ModuleKind::Project;
    ModuleKind requested_module = ModuleKind::None;
};

TEST_F(TabBar, WithoutStoredStateProjectIsSelected) {
    EXPECT_EQ(frame(), Log{"Project tools"});
    EXPECT_EQ(active_module, ModuleKind::Project);
    EXPECT_EQ(memory.selected, "Project");
    // "Project" is 7 characters, so it is 70 wide, from x 4 to 74.
    EXPECT_EQ(memory.selected_rect, (TabRect{4, 0, 74, 30}));
    // Seven tabs side by side without spacing; every content area is closed again.
    EXPECT_EQ(toolkit.log, (Log{"tab Project", "content", "label Project tools", "end", "tab Annotations",
                                "tab Derivatives", "tab Machine Learning", "tab Validation", "tab Settings",
                                "tab Help"}));
}

TEST_F(TabBar, AClickSelectsInTheSameFrame) {
    frame();
    toolkit.clicked = {"Derivatives"};
    // Project was drawn before the click was seen, so both draw their tools this frame.
    EXPECT_EQ(frame(), (Log{"Project tools", "Coming soon..."}));
    EXPECT_EQ(active_module, ModuleKind::Derivatives);
    EXPECT_EQ(memory.selected, "Derivatives");
    // Project is 70 wide, Annotations 110 (11 characters), Derivatives 110, so Derivatives spans
    // 184 to 294.
    EXPECT_EQ(memory.selected_rect, (TabRect{4 + 70 + 110, 0, 4 + 70 + 110 + 110, 30}));
    // From the next frame on, only the new selection draws tools.
    EXPECT_EQ(frame(), Log{"Coming soon..."});

    // A tab to the left of the selected one takes over at once.
    toolkit.clicked = {"Annotations"};
    EXPECT_EQ(frame(), Log{"Annotations tools"});
    EXPECT_EQ(active_module, ModuleKind::Annotations);
}

TEST_F(TabBar, ARequestSelectsItsModuleBeforeAnyTabIsDrawn) {
    frame();
    requested_module = ModuleKind::Annotations;
    EXPECT_EQ(frame(), Log{"Annotations tools"});
    EXPECT_EQ(requested_module, ModuleKind::None);
    EXPECT_EQ(active_module, ModuleKind::Annotations);

    // Neither None nor the arbitrary cast value 9 changes the selection, and either way the
    // request is cleared.
    for (auto unknown : {ModuleKind::None, static_cast<ModuleKind>(9)}) {
        requested_module = unknown;
        EXPECT_EQ(frame(), Log{"Annotations tools"});
        EXPECT_EQ(requested_module, ModuleKind::None);
    }
}

TEST_F(TabBar, HelpKeepsTheKindOfTheToolsDrawnBeforeIt) {
    toolkit.clicked = {"Annotations"};
    frame();
    toolkit.clicked = {"Help"};
    // Annotations drew its tools before the Help click was handled; from the next frame Help is
    // selected and draws no label.
    EXPECT_EQ(frame(), Log{"Annotations tools"});
    EXPECT_EQ(frame(), Log{});
    EXPECT_EQ(memory.selected, "Help");
    // Help is the Settings module's second tab, whose draw skips set_active_module, so the kind
    // written by Annotations stays.
    EXPECT_EQ(active_module, ModuleKind::Annotations);
}

TEST_F(TabBar, AStoredNameThatNoTabHasFallsBackToTheFirstTabNextFrame) {
    memory.selected = "Projekt";
    active_module = ModuleKind::Validation;
    // The stored name matches no tab, so nothing is drawn and no selected rectangle is kept; the
    // memory falls back to the first tab, which draws from the next frame. active_module keeps
    // Validation because no tab wrote a kind.
    EXPECT_EQ(frame(), Log{});
    EXPECT_EQ(memory.selected, "Project");
    EXPECT_FALSE(memory.selected_rect);
    EXPECT_EQ(active_module, ModuleKind::Validation);
    EXPECT_EQ(frame(), Log{"Project tools"});
}

TEST_F(TabBar, TheHoveredTabIsRemembered) {
    toolkit.hovered = "Validation";
    frame();
    ASSERT_TRUE(memory.hovered_rect);
    // 4 + 70 + 110 + 110 + 160 = 454, with "Machine Learning" at 16 characters giving 160.
    EXPECT_FLOAT_EQ(memory.hovered_rect->min_x, 4 + 70 + 110 + 110 + 160);
    toolkit.hovered.clear();
    frame();
    EXPECT_FALSE(memory.hovered_rect);
}

} // namespace
} // namespace quorlith
