/*
 * Tests the about window, drawn through gui::begin_dialog_window in a headless ImGui harness. It
 * covers the credits and contact text from implementer_settings, the scrolling terms-of-use child
 * window, keyboard activation of Accept, the contact mailto link, and the Reject button, which
 * throws error_reporting::TermsRejected. Buttons and links are found by hovering until ImGui
 * reports their id, then clicked.
 */
#include <gtest/gtest.h>

#include <string>

#include "appstate/app_state.h"
#include "error_reporting/error_reporting.h"
#include "gui/widgets.h"
#include "gui/windows/about_window.h"
#include "error_reporting/implementer_settings.h"
#include "support/drawn_text.h"
#include "support/scripted_platform.h"
#include <imgui_internal.h>

#include "support/imgui_harness.h"

namespace quorlith {
namespace {

using testing::drawn;
using testing::drawn_text;

constexpr int kEnter = 257;

class AboutWindowFrame : public ::testing::Test {
protected:
    // Maps ImGui's Enter key to index kEnter, so setting KeysDown[kEnter] later counts as pressing
    // Enter.
    AboutWindowFrame() { ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter; }

    void draw() {
        if (gui::begin_dialog_window(about.title(), about.id(), ImVec2(100, 50))) about.show_contents(state);
        // window records the dialog while it is still the current window, before End.
        window = ImGui::GetCurrentWindow();
        ImGui::End();
    }
    std::string frame() {
        gui.frame([&] { draw(); });
        return drawn_text();
    }
    ImGuiWindow* child_named(std::string_view part) {
        // Matches by substring, so a child window is found by its own label within its full name.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
        return nullptr;
    }
    std::optional<ImVec2> locate(ImGuiWindow* in, const std::string& label) {
        const ImGuiID id = in->GetID(label.c_str());
        // Scans the window in 8 by 3 point steps, one frame each, and returns the first point
        // where the item with this label is hovered, or nullopt when there is none.
        for (float y = in->Pos.y; y < in->Pos.y + in->Size.y; y += 3)
            for (float x = in->Pos.x; x < in->Pos.x + in->Size.x; x += 8) {
                gui.mouse_move(ImVec2(x, y));
                frame();
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }

    testing::ScopedScriptedPlatform platform;
    testing::ImGuiHarness gui{1280, 900, {.install_fonts = false, .render = false}};
    AppState state;
    AboutWindow about{7};
    ImGuiWindow* window = nullptr;
};

TEST_F(AboutWindowFrame, ShowsCreditsContactAndTheScrollingTerms) {
    frame();
    const std::string text = frame();
    const ImplementerSettings& settings = implementer_settings();
    for (const std::string& part :
         {std::string("Quorlith"), settings.long_title, settings.funding, settings.project_number,
          settings.institution, std::string("Please report any problems you may find to"), settings.contact_address,
          std::string("Terms of Use"), std::string("Accept"), std::string("Reject")})
        EXPECT_TRUE(drawn(text, part)) << part;
    for (const CreditRow& row : settings.credits) {
        EXPECT_TRUE(drawn(text, row.role)) << row.role;
        for (const CreditLink& person : row.links) EXPECT_TRUE(drawn(text, person.name)) << person.name;
    }
    // The start of the terms must be visible inside the window.
    EXPECT_TRUE(drawn(text, "Content")) << "the terms start inside the window";
    EXPECT_GE(window->Size.x, 500.0f);
    ImGuiWindow* terms = child_named("terms of use");
    ASSERT_NE(terms, nullptr);
    EXPECT_LE(terms->Size.y, 300.0f);
    // Content taller than the child means it scrolls, and Modification, further down, is not
    // drawn.
    EXPECT_GT(terms->ContentSize.y, terms->Size.y) << "the terms scroll";
    EXPECT_FALSE(drawn(text, "Modification")) << "the end of the terms is scrolled out of view";
}

TEST_F(AboutWindowFrame, AcceptHasTheFocusAndTheActivationKeyPressesIt) {
    frame();
    // The first frame requests focus for Accept, and Enter held during the third frame presses it.
    EXPECT_TRUE(about.focus_requested());
    frame();
    EXPECT_FALSE(about.should_close());
    ImGui::GetIO().KeysDown[kEnter] = true;
    frame();
    ImGui::GetIO().KeysDown[kEnter] = false;
    EXPECT_TRUE(about.should_close());
}

TEST_F(AboutWindowFrame, ContactLinkOpensAMailToTheContactAddress) {
    frame();
    frame();
    const std::string& address = implementer_settings().contact_address;
    const auto link = locate(window, address);
    ASSERT_TRUE(link);
    gui.click(ImVec2(link->x, link->y), [&] { draw(); });
    ASSERT_EQ(platform.links->opened.size(), 1u);
    EXPECT_EQ(platform.links->opened[0], "mailto:" + address);
}

TEST_F(AboutWindowFrame, RejectEndsTheProgramThroughTheRejectedTerms) {
    frame();
    frame();
    const auto reject = locate(window, "Reject");
    ASSERT_TRUE(reject);
    // The exception comes out of the click's frame, through the harness.
    EXPECT_THROW(gui.click(ImVec2(reject->x, reject->y), [&] { draw(); }), error_reporting::TermsRejected);
}

} // namespace
} // namespace quorlith
