// Stamps of the window system's button events meet the window library's callbacks for them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "setup/x_button_stamps.h"

namespace quorlith {
namespace {

TEST(XButtonStamps, ButtonsAreNumberedAsTheWindowLibraryDoes) {
    const struct {
        unsigned x_button;
        int glfw_button;
    } cases[] = {{0, -1},
                 {1, GLFW_MOUSE_BUTTON_LEFT},
                 {2, GLFW_MOUSE_BUTTON_MIDDLE},
                 {3, GLFW_MOUSE_BUTTON_RIGHT},
                 {4, -1},
                 {7, -1},
                 {8, GLFW_MOUSE_BUTTON_4},
                 {12, GLFW_MOUSE_BUTTON_8},
                 {13, -1},
                 {255, -1}};
    for (const auto& c : cases) EXPECT_EQ(glfw_button_of_x_button(c.x_button), c.glfw_button) << c.x_button;
}

ButtonStamp at(std::uint32_t ms) { return {ms, 1.0f, 2.0f}; }

// Each callback names a button and whether it went down; the stamp it gets, by its time.
struct Callback {
    int button;
    bool pressed;
    std::optional<std::uint32_t> time_ms;
};

TEST(XButtonStamps, CallbacksTakeTheStampsOfTheirEventsInOrder) {
    const struct {
        const char* what;
        std::vector<Callback> recorded; // the events read, as stamps
        std::vector<Callback> callbacks;
    } cases[] = {
        {"a click and a right click",
         {{0, true, 10}, {0, false, 20}, {1, true, 30}, {1, false, 40}},
         {{0, true, 10}, {0, false, 20}, {1, true, 30}, {1, false, 40}}},
        // An event the library dropped leaves its stamp, which the next callback passes over.
        {"an event without a callback",
         {{0, true, 10}, {0, false, 20}, {0, true, 30}},
         {{0, true, 10}, {0, true, 30}, {0, false, std::nullopt}}},
        // A callback for an event that was never read (made up by a test) takes no stamp, and the
        // events that were read still get theirs.
        {"a callback without an event", {{0, true, 10}}, {{1, true, std::nullopt}, {0, true, 10}}},
        {"more callbacks than events", {}, {{0, true, std::nullopt}}},
    };
    for (const auto& c : cases) {
        ButtonStampQueue queue;
        for (const Callback& r : c.recorded) queue.add(r.button, r.pressed, at(*r.time_ms));
        for (const Callback& cb : c.callbacks) {
            const auto stamp = queue.take(cb.button, cb.pressed);
            EXPECT_EQ(stamp ? std::optional(stamp->time_ms) : std::nullopt, cb.time_ms) << c.what;
        }
    }
}

TEST(XButtonStamps, StampsNoCallbackTakesAreBounded) {
    ButtonStampQueue queue;
    for (std::uint32_t i = 0; i < ButtonStampQueue::kMaxStamps + 10; ++i) queue.add(GLFW_MOUSE_BUTTON_8, true, at(i));
    EXPECT_EQ(queue.size(), ButtonStampQueue::kMaxStamps);
    // The oldest went.
    EXPECT_EQ(queue.take(GLFW_MOUSE_BUTTON_8, true)->time_ms, 10u);
}

} // namespace
} // namespace quorlith
