// Presses and releases reach the toolkit one per frame, and clicks are counted by when the presses
// came, whatever the frames took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "setup/mouse_buttons.h"

namespace quorlith {
namespace {

struct Event {
    bool pressed;
    double seconds;
};

struct Case {
    std::string name;
    float frame_seconds;
    std::vector<Event> batch; // all before the first frame
    // Per frame: the toolkit's click count of a press in it (0: none), or -1 for a release.
    std::vector<int> seen;
};

class MouseButtonsTest : public testing::TestWithParam<Case> {};

TEST_P(MouseButtonsTest, FramesSeeEachPressAndReleaseAndCountClicksByTheirTime) {
    const Case& c = GetParam();
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {800, 600};
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    io.MousePos = {100, 100};

    MouseButtons buttons;
    for (const Event& e : c.batch) buttons.button(ImGuiMouseButton_Left, e.pressed, e.seconds);
    std::vector<int> seen;
    for (std::size_t f = 0; f < c.seen.size() + 1; ++f) {
        io.DeltaTime = c.frame_seconds;
        buttons.begin_frame(io);
        ImGui::NewFrame();
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            seen.push_back(ImGui::GetMouseClickedCount(ImGuiMouseButton_Left));
        else if (ImGui::IsMouseReleased(ImGuiMouseButton_Left))
            seen.push_back(-1);
        else
            seen.push_back(0);
        ImGui::EndFrame();
    }
    ImGui::DestroyContext(context);

    // One frame more than the case lists sees nothing: the batch is used up.
    std::vector<int> expected = c.seen;
    expected.push_back(0);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(buttons.pending());
}

INSTANTIATE_TEST_SUITE_P(
    Batches, MouseButtonsTest,
    testing::Values(
        Case{"ClickInOneBatch", 0.016f, {{true, 0.0}, {false, 0.01}}, {1, -1}},
        Case{"DoubleClickInOneBatchOfSlowFrames",
             0.5f,
             {{true, 0.0}, {false, 0.05}, {true, 0.1}, {false, 0.15}},
             {1, -1, 2, -1}},
        Case{"TwoClicksFarApartInOneBatchOfFastFrames",
             0.016f,
             {{true, 0.0}, {false, 0.1}, {true, 0.6}, {false, 0.7}},
             {1, -1, 1, -1}},
        Case{"TripleClickCountsThree",
             0.2f,
             {{true, 0.0}, {false, 0.05}, {true, 0.1}, {false, 0.15}, {true, 0.2}, {false, 0.25}},
             {1, -1, 2, -1, 3, -1}},
        Case{"RepeatedStatesAreIgnored", 0.016f, {{false, 0.0}, {true, 0.1}, {true, 0.2}, {false, 0.3}}, {1, -1}}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

} // namespace
} // namespace quorlith
