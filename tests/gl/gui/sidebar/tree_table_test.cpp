/*
 * Tests TreeTable on its own in an ImGuiHarness. Scene draws a fixed 300 by 400 window of
 * selectable top rows, each with plain child rows, and records which rows' content ran and which
 * menu entries were chosen. TreeTableTest runs frames and clicks through the harness, finds row
 * rectangles with TreeTable::row_region, and reads pixel colours to tell a painted row background
 * or glyph ink from blank panel. The cases cover the expand glyph, default expansion for each
 * table config, expansion state tied to positions, selection and hover highlighting, and the row's
 * context menu.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/located_items.h"
#include "gui/sidebar/tree_table.h"
#include "gui/widgets.h"
#include "support/imgui_harness.h"

namespace quorlith::gui::sidebar {
namespace {

using testing::Rgba;

// A section as the Maps table draws one: selectable top rows, each with child rows.
struct Scene {
    struct Top {
        std::string name;
        std::vector<std::string> children;
    };
    std::vector<Top> rows;
    std::optional<std::string> selected;
    // Cleared at the start of each draw, so it lists only the rows drawn in the last frame.
    std::vector<std::string> drawn; // rows whose content ran in the last frame
    // Accumulates the name of each row whose "Pick" menu entry was taken. It is never cleared.
    std::vector<std::string> chosen;

    // A fixed position and size with no decoration keep the row rectangles stable from one frame
    // to the next.
    void draw(const TreeTableConfig& config) {
        drawn.clear();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 400));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        TreeTable::show(config, [&](TreeTable& table) {
            for (const Top& top : rows) {
                // The second RowOptions field marks the row as selected when its name matches the
                // scene's selection.
                const bool clicked = table.row(
                    RowOptions{true, selected == top.name},
                    [&] {
                        ImGui::TextUnformatted(top.name.c_str());
                        drawn.push_back(top.name);
                    },
                    [&] {
                        if (menu_entry("Pick")) chosen.push_back(top.name);
                    });
                // The selection lives in the scene. The table only paints it and reports clicks.
                if (clicked) selected = top.name;
                // Children run inside this callback, which the tests show is skipped while the row
                // is collapsed.
                table.children([&] {
                    for (const std::string& child : top.children)
                        table.row(RowOptions{}, [&] {
                            ImGui::TextUnformatted(child.c_str());
                            drawn.push_back(child);
                        });
                });
            }
        });
        ImGui::End();
    }
    bool was_drawn(const std::string& name) const {
        return std::find(drawn.begin(), drawn.end(), name) != drawn.end();
    }
};

class TreeTableTest : public ::testing::Test {
protected:
    void frame(const TreeTableConfig& config = kMapsTable) {
        gui.frame([&] { scene.draw(config); });
    }
    void frames(int n, const TreeTableConfig& config = kMapsTable) {
        for (int i = 0; i < n; ++i) frame(config);
    }
    void click(ImVec2 pos, int button = 0, const TreeTableConfig& config = kMapsTable) {
        gui.click(pos, [&] { scene.draw(config); }, button);
    }
    ImRect region(std::initializer_list<int> path, const TreeTableConfig& config = kMapsTable) {
        const auto r = TreeTable::row_region(config, path);
        EXPECT_TRUE(r);
        return r.value_or(ImRect());
    }
    // Something is painted at the row's right end, where no widget is: its background.
    bool filled(const ImRect& r) {
        // The point (250, 390) lies inside the 300 by 400 panel but below every row, so its colour
        // serves as the blank reference.
        const Rgba blank = gui.pixel(250, 390);
        // Sampling 6 px in from the row's right end avoids the row's text.
        return !(gui.pixel(static_cast<int>(r.Max.x) - 6, static_cast<int>(r.GetCenter().y)) == blank);
    }
    // Ink where the expand glyph of a row of this depth stands.
    int glyph_ink(const ImRect& r, int depth, const TreeTableConfig& config = kMapsTable) {
        // The glyph column starts depth times the indentation step past the row's left edge, and
        // ink is counted over a 9 px wide strip. At depth 0 the strip is the row's first 9 pixels.
        const int x0 = static_cast<int>(r.Min.x + static_cast<float>(depth) * config.indentation_step);
        // The row's own right end serves as the reference, so the glyph count works on selected
        // and hovered rows as well.
        const Rgba blank = gui.pixel(static_cast<int>(r.Max.x) - 6, static_cast<int>(r.GetCenter().y));
        return gui.count_not(x0, static_cast<int>(r.Min.y), x0 + 9, static_cast<int>(r.Max.y), blank);
    }
    ImVec2 glyph_point(const ImRect& r, int depth, const TreeTableConfig& config = kMapsTable) {
        // A point 3 px into the glyph column, at the row's vertical centre.
        return ImVec2(r.Min.x + static_cast<float>(depth) * config.indentation_step + 3.0f, r.GetCenter().y);
    }
    // The point (600, 460) lies outside the panel, so no row is hovered.
    void pointer_away() { gui.mouse_move(ImVec2(600, 460)); }

    testing::ImGuiHarness gui{640, 480};
    Scene scene;
};

TEST_F(TreeTableTest, GlyphAppearsTheFrameAfterTheFirstChildAndStays) {
    scene.rows = {{"North", {}}};
    pointer_away();
    frames(2);
    EXPECT_EQ(glyph_ink(region({0}), 0), 0) << "a blank stands in for the glyph";
    // Without children the glyph is inert.
    click(glyph_point(region({0}), 0));
    EXPECT_TRUE(TreeTable::is_expanded(kMapsTable, {0}));

    scene.rows[0].children = {"dem"};
    // The child is drawn in its first frame, but the glyph only shows in the frame after that.
    frame();
    EXPECT_TRUE(scene.was_drawn("dem")) << "Maps rows start expanded";
    frame();
    EXPECT_GT(glyph_ink(region({0}), 0), 0);

    scene.rows[0].children.clear();
    frames(2);
    // Once shown, the glyph remains even with no children.
    EXPECT_GT(glyph_ink(region({0}), 0), 0) << "the glyph stays after the last child went";
}

TEST_F(TreeTableTest, GlyphClickFlipsExpansionAndHidesChildren) {
    scene.rows = {{"North", {"dem", "shade"}}};
    pointer_away();
    frames(2);
    click(glyph_point(region({0}), 0));
    EXPECT_FALSE(TreeTable::is_expanded(kMapsTable, {0}));
    pointer_away();
    frame();
    EXPECT_TRUE(scene.was_drawn("North"));
    EXPECT_FALSE(scene.was_drawn("dem"));
    // A click on the glyph flips expansion but reports no row click, so nothing is selected.
    EXPECT_FALSE(scene.selected) << "the glyph is not a click on the row";
    click(glyph_point(region({0}), 0));
    frame();
    EXPECT_TRUE(scene.was_drawn("shade"));
}

TEST_F(TreeTableTest, DefaultExpansionFollowsTheTableAndTablesDoNotShareState) {
    struct Case {
        const TreeTableConfig* config;
        bool children_shown;
    };
    // Maps rows start expanded, while Grids and Annotations rows start collapsed.
    for (const Case& c : {Case{&kMapsTable, true}, Case{&kGridsTable, false}, Case{&kAnnotationsTable, false}}) {
        SCOPED_TRACE(c.config->id_text);
        scene.rows = {{"top", {"child"}}};
        frames(2, *c.config);
        EXPECT_EQ(scene.was_drawn("child"), c.children_shown);
        EXPECT_EQ(TreeTable::is_expanded(*c.config, {0}), c.children_shown);
    }
    // Collapsing the Maps row leaves the Grids row at the same position alone.
    pointer_away();
    frames(2, kMapsTable);
    click(glyph_point(region({0}), 0));
    EXPECT_FALSE(TreeTable::is_expanded(kMapsTable, {0}));
    EXPECT_FALSE(TreeTable::is_expanded(kGridsTable, {0}));
    // Both the region and the click use kGridsTable, so the click acts on the Grids table's row.
    click(glyph_point(region({0}, kGridsTable), 0, kGridsTable), 0, kGridsTable);
    EXPECT_TRUE(TreeTable::is_expanded(kGridsTable, {0}));
    EXPECT_FALSE(TreeTable::is_expanded(kMapsTable, {0}));
}

TEST_F(TreeTableTest, StateBelongsToPositionsSoTheNextRowTakesItOver) {
    scene.rows = {{"A", {"a"}}, {"B", {"b"}}};
    pointer_away();
    frames(2);
    click(glyph_point(region({1}), 0)); // collapse B
    pointer_away();
    frame();
    EXPECT_TRUE(scene.was_drawn("a"));
    EXPECT_FALSE(scene.was_drawn("b"));
    // Erasing A moves B into position 0, whose expanded state B inherits, so b is drawn.
    scene.rows.erase(scene.rows.begin());
    frame();
    EXPECT_TRUE(scene.was_drawn("b")) << "B moved into the first position, which is expanded";
}

TEST_F(TreeTableTest, OneSelectedRowPerTableAndARemovedSelectionHighlightsNothing) {
    scene.rows = {{"A", {}}, {"B", {}}, {"C", {}}};
    scene.selected = "A";
    pointer_away();
    frames(2);
    EXPECT_TRUE(filled(region({0})));
    EXPECT_FALSE(filled(region({1})));

    click(region({1}).GetCenter());
    EXPECT_EQ(scene.selected, "B");
    pointer_away();
    frames(2);
    EXPECT_FALSE(filled(region({0})));
    EXPECT_TRUE(filled(region({1})));
    EXPECT_FALSE(filled(region({2})));

    // B goes; C moves into its position but is not the selected object.
    scene.rows.erase(scene.rows.begin() + 1);
    // The selection still names B, which no row is, so neither remaining row is painted even
    // though C took B's position.
    frames(2);
    EXPECT_FALSE(filled(region({0})));
    EXPECT_FALSE(filled(region({1})));
}

TEST_F(TreeTableTest, HoverPaintsOneRowAndLeavingTheTableClearsIt) {
    scene.rows = {{"A", {"a"}}, {"B", {}}};
    pointer_away();
    frames(2);
    const ImRect child = region({0, 0});
    gui.mouse_move(child.GetCenter());
    frames(2);
    EXPECT_TRUE(filled(child));
    // Hovering paints only the child under the pointer, not its parent or the other top row.
    EXPECT_FALSE(filled(region({0})));
    EXPECT_FALSE(filled(region({1})));
    EXPECT_FALSE(scene.selected) << "hovering selects nothing";
    pointer_away();
    frames(2);
    EXPECT_FALSE(filled(child));
}

TEST_F(TreeTableTest, SecondaryClickOpensTheRowsMenuAndAnEntryClosesIt) {
    scene.rows = {{"A", {}}, {"B", {}}};
    pointer_away();
    frames(2);
    // Button 1 is the secondary button, and it opens the row's menu rather than selecting.
    click(region({1}).GetCenter(), 1);
    frame();
    const auto entry = locate_item("Pick");
    ASSERT_TRUE(entry);
    // The newest open popup is the row's menu.
    const ImGuiWindow* menu = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_GE(menu->Size.x, gui::kContextMenuMinWidth);
    EXPECT_FALSE(scene.selected) << "a secondary click does not select";

    click(entry->GetCenter());
    // The entry records the row whose menu was opened, B.
    EXPECT_EQ(scene.chosen, std::vector<std::string>{"B"});
    frame();
    // After one more frame, choosing the entry has closed the menu and no popup remains open.
    EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
    EXPECT_FALSE(locate_item("Pick"));
}

} // namespace
} // namespace quorlith::gui::sidebar
