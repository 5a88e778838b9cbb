// Presses and releases reach the toolkit one per frame, each where it happened, and clicks are
// counted by when and where the presses happened, whatever the frames took.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <imgui.h>

#include "setup/mouse_buttons.h"

namespace quorlith {
namespace {

struct Event {
    bool pressed;
    std::uint32_t time_ms;
    float x = 100, y = 100;
};

struct Case {
    std::string name;
    float frame_seconds;
    std::vector<Event> batch; // all before the first frame
    // Per frame: the toolkit's click count of a press in it (0: none), or -1 for a release.
    std::vector<int> seen;
};

// The case's name, not a dump of its bytes, in the test log.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MouseButtonsTest : public testing::TestWithParam<Case> {};

TEST_P(MouseButtonsTest, FramesSeeEachPressAndReleaseWhereItHappenedAndCountClicksByItsStamp) {
    const Case& c = GetParam();
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {800, 600};
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);

    MouseButtons buttons;
    std::vector<ImVec2> at; // where each press and release that changed the button happened
    bool down = false;
    for (const Event& e : c.batch) {
        buttons.button(ImGuiMouseButton_Left, e.pressed, ButtonStamp{e.time_ms, e.x, e.y});
        if (e.pressed != down) at.emplace_back(e.x, e.y);
        down = e.pressed;
    }
    std::vector<int> seen;
    std::vector<ImVec2> seen_at;
    for (std::size_t f = 0; f < c.seen.size() + 1; ++f) {
        io.DeltaTime = c.frame_seconds;
        io.MousePos = {700, 500}; // where the pointer is when the frame begins
        buttons.begin_frame(io);
        ImGui::NewFrame();
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            seen.push_back(ImGui::GetMouseClickedCount(ImGuiMouseButton_Left));
        else if (ImGui::IsMouseReleased(ImGuiMouseButton_Left))
            seen.push_back(-1);
        else
            seen.push_back(0);
        if (seen.back() != 0) seen_at.push_back(io.MousePos);
        ImGui::EndFrame();
    }
    ImGui::DestroyContext(context);

    // One frame more than the case lists sees nothing: the batch is used up.
    std::vector<int> expected = c.seen;
    expected.push_back(0);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(buttons.pending());
    ASSERT_EQ(seen_at.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(seen_at[i].x, at[i].x) << "event " << i;
        EXPECT_EQ(seen_at[i].y, at[i].y) << "event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, MouseButtonsTest,
    testing::Values(
        Case{"ClickInOneBatch", 0.016f, {{true, 0}, {false, 10}}, {1, -1}},
        Case{"DoubleClickInOneBatchOfSlowFrames",
             0.5f,
             {{true, 0}, {false, 50}, {true, 100}, {false, 150}},
             {1, -1, 2, -1}},
        Case{"TwoClicksFarApartInOneBatchOfSlowFrames",
             0.5f,
             {{true, 0}, {false, 100}, {true, 600}, {false, 700}},
             {1, -1, 1, -1}},
        Case{"TwoClicksFarApartInOneBatchOfFastFrames",
             0.016f,
             {{true, 0}, {false, 100}, {true, 600}, {false, 700}},
             {1, -1, 1, -1}},
        Case{"TripleClickCountsThree",
             0.2f,
             {{true, 0}, {false, 50}, {true, 100}, {false, 150}, {true, 200}, {false, 250}},
             {1, -1, 2, -1, 3, -1}},
        // Within the toolkit's double-click time but beyond its distance; a drag between them.
        Case{"PressesApartOnScreenAreTwoClicks",
             0.016f,
             {{true, 0, 100, 100}, {false, 50, 130, 100}, {true, 100, 130, 100}, {false, 150, 130, 100}},
             {1, -1, 1, -1}},
        // The server's clock wraps every 49.7 days.
        Case{"DoubleClickAcrossTheClockWrap",
             0.5f,
             {{true, 0xFFFFFFC0u}, {false, 0xFFFFFFF0u}, {true, 0x20u}, {false, 0x50u}},
             {1, -1, 2, -1}},
        Case{"RepeatedStatesAreIgnored", 0.016f, {{false, 0}, {true, 100}, {true, 200}, {false, 300}}, {1, -1}}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

} // namespace
} // namespace quorlith
