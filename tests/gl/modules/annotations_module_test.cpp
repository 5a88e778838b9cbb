#include <gtest/gtest.h>

#include "modules/annotations_module.h"
#include "support/imgui_harness.h"

namespace quorlith {
namespace {

using testing::ImGuiHarness;

// The mode column in a bare window: a heading, then "Create", "Edit" and "Remove" one under the other.
TEST(AnnotationsTab, ClickingAModeLabelChoosesThatMode) {
    ImGuiHarness harness(800, 300);
    AnnotationToolMode mode = AnnotationToolMode::Create;
    const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 300));
        ImGui::Begin("tools", nullptr, ImGuiWindowFlags_NoDecoration);
        show_annotation_mode_tools(mode);
        ImGui::End();
    };
    harness.frame(body);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float heading = 18.0f, body_text = ImGui::GetFontSize();
    // Window padding, the empty spacer line, the heading, then rows of one text line each.
    auto row = [&](int i) {
        const float top = style.WindowPadding.y + style.ItemSpacing.y + heading + style.ItemSpacing.y;
        return ImVec2(style.WindowPadding.x + 30.0f, top + i * (body_text + style.ItemSpacing.y) + body_text / 2);
    };
    const struct {
        int row;
        AnnotationToolMode expected;
    } clicks[] = {{1, AnnotationToolMode::Edit},
                  {1, AnnotationToolMode::Edit},
                  {2, AnnotationToolMode::Delete},
                  {0, AnnotationToolMode::Create}};
    for (const auto& c : clicks) {
        harness.click(row(c.row), body);
        EXPECT_EQ(mode, c.expected) << "row " << c.row;
    }
}

} // namespace
} // namespace quorlith
