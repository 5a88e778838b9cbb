#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog_wait.h"
#include "support/dialog_window_double.h"
#include "util/fatal.h"

namespace quorlith::platform {
namespace {

// On the thread that lent the window, the wait for the dialog runs on a helper thread while this one
// handles the window's events; the handling ends once the wait has. The box is modal to the window
// when it has an X id.
TEST(DialogWait, OnTheLendingThreadTheWindowIsHandledWhileTheDialogIsWaitedFor) {
    const struct {
        std::uint64_t x_window;
        std::vector<std::string> arguments;
    } cases[] = {
        {4242, {"--modal", "--attach=4242"}},
        {0, {}},
    };
    for (const auto& c : cases) {
        testing::DialogWindowDouble window;
        const testing::LentDialogWindow lent(window.lend(c.x_window));
        EXPECT_EQ(dialog_owner_arguments(), c.arguments) << c.x_window;
        std::thread::id waited_on;
        bool handled_meanwhile = false;
        wait_for_dialog([&] {
            waited_on = std::this_thread::get_id();
            handled_meanwhile = window.handling_began();
        });
        EXPECT_TRUE(handled_meanwhile) << c.x_window;
        EXPECT_NE(waited_on, std::this_thread::get_id()) << c.x_window;
        EXPECT_EQ(window.handled, 1) << c.x_window;
        EXPECT_EQ(window.handled_on, std::this_thread::get_id()) << c.x_window;
        EXPECT_FALSE(window.handling) << c.x_window;
        EXPECT_GE(window.wakes, 1) << c.x_window;
    }
    EXPECT_TRUE(dialog_owner_arguments().empty());
}

// Without a window lent to this thread the wait blocks the calling thread as it always did: before
// any window is lent, on a thread other than the one that lent it, and for a dialog opened while
// the window's events are handled for another one.
TEST(DialogWait, ElsewhereTheDialogIsWaitedForOnTheCallingThread) {
    enum class Where { NothingLent, AnotherThreadLent, InsideTheHandling };
    for (const Where where : {Where::NothingLent, Where::AnotherThreadLent, Where::InsideTheHandling}) {
        testing::DialogWindowDouble window;
        std::thread::id caller, waited_on;
        std::vector<std::string> arguments{"unset"};
        const auto open_dialog = [&] {
            caller = std::this_thread::get_id();
            arguments = dialog_owner_arguments();
            wait_for_dialog([&] { waited_on = std::this_thread::get_id(); });
        };
        switch (where) {
        case Where::NothingLent: open_dialog(); break;
        case Where::AnotherThreadLent: {
            const testing::LentDialogWindow lent(window.lend(7));
            std::thread(open_dialog).join();
            break;
        }
        case Where::InsideTheHandling: {
            const testing::LentDialogWindow lent(window.lend(7));
            window.on_handling = open_dialog;
            wait_for_dialog([] {});
            break;
        }
        }
        const int what = static_cast<int>(where);
        EXPECT_EQ(waited_on, caller) << what;
        EXPECT_TRUE(arguments.empty()) << what;
        EXPECT_EQ(window.handled, where == Where::InsideTheHandling ? 1 : 0) << what;
    }
}

// What the wait throws (a fatal error on its helper thread) reaches the caller, once the handling
// has ended; a handling that throws ends early, and the dialog is then waited for to its end first.
TEST(DialogWait, WhatTheWaitOrTheHandlingThrowsReachesTheCaller) {
    {
        testing::DialogWindowDouble window;
        const testing::LentDialogWindow lent(window.lend(7));
        try {
            wait_for_dialog([] { fatal("the box broke"); });
            ADD_FAILURE() << "nothing thrown";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "the box broke");
        }
        EXPECT_EQ(window.handled, 1);
        EXPECT_FALSE(window.handling);
    }
    {
        const testing::LentDialogWindow lent(
            DialogWindow{[](const std::function<bool()>&) { fatal("the handling broke"); }, [] {}, 7, ""});
        std::atomic<bool> waited{false};
        try {
            wait_for_dialog([&] { waited = true; });
            ADD_FAILURE() << "nothing thrown";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "the handling broke");
        }
        EXPECT_TRUE(waited);
    }
}

} // namespace
} // namespace quorlith::platform
