/*
 * Tests the GUI helpers against a real GL context driven by ImGuiHarness. Each test builds a body
 * lambda that issues toolkit calls and runs it through h.frame or h.frames. Between frames it
 * feeds pointer, button, key and file-drop input, which the next frame sees. It then checks the
 * outcome either in the toolkit's internal window and popup state or in pixels read back from the
 * framebuffer. Pixel checks clear to a known colour or paint a black background first, so that any
 * pixel of another colour belongs to the item under test.
 */
#include "gui/widgets.h"
#include "support/imgui_harness.h"
#include "types/gui_types/window_types.h"

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using quorlith::window_label;
using quorlith::testing::ImGuiHarness;
using quorlith::testing::Rgba;

// Places the next window at a fixed spot with a fixed size.
void fixed_window(const char* name, ImVec2 pos, ImVec2 size) {
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    // The window is left open, and every caller issues its items and then closes it with
    // ImGui::End.
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
}

std::string strip_joiners(std::string s) {
    // Each pass searches again from the start and erases the three bytes it found, so every copy
    // goes, including adjacent ones; the argument is taken by value and the stripped copy is
    // returned.
    for (std::size_t at; (at = s.find("\xe2\x81\xa0")) != std::string::npos;) s.erase(at, 3);
    return s;
}

TEST(WindowIdentity, SameTitleDifferentIdsStayApartAndTitleChangesKeepThePlace) {
    ImGuiHarness h(400, 300);
    const char* title_a = "Rename map North";
    auto body = [&] {
        // FirstUseEver only places a window when it is first created, so a window that keeps its
        // identity keeps any later position, and one that lost it would jump back here.
        ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_FirstUseEver);
        ImGui::Begin(window_label(title_a, 1).c_str());
        ImGui::TextUnformatted("first");
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(200, 150), ImGuiCond_FirstUseEver);
        ImGui::Begin(window_label("Rename map North", 2).c_str());
        ImGui::TextUnformatted("second");
        ImGui::End();
    };
    // Two frames, so that both windows exist and have settled positions before they are looked up.
    h.frames(2, body);
    ImGuiWindow* one = ImGui::FindWindowByName(window_label(title_a, 1).c_str());
    ImGuiWindow* two = ImGui::FindWindowByName(window_label(title_a, 2).c_str());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    // Same visible title, but ids 1 and 2 give two windows, each at its own first position (x 20
    // versus 200).
    EXPECT_NE(one->Pos.x, two->Pos.x);

    // Drag the first window by its title bar, then rename it: it stays where the user put it.
    // Grab the title text, away from the collapse arrow.
    h.mouse_move(ImVec2(one->Pos.x + 35, one->Pos.y + 5));
    h.frame(body);
    h.mouse_button(0, true);
    h.frame(body);
    // The pointer goes 50 points right of where it grabbed (35 to 85), so a window starting at x
    // 20 ends at x 70.
    h.mouse_move(ImVec2(one->Pos.x + 85, one->Pos.y + 45));
    h.frame(body);
    h.mouse_button(0, false);
    h.frame(body);
    const ImVec2 moved = one->Pos;
    EXPECT_FLOAT_EQ(moved.x, 70.0f);
    // Only the text changes while id 1 stays, so the label must still resolve to the same window.
    title_a = "Rename map South";
    h.frames(2, body);
    // The new label finds the very same ImGuiWindow object, with the position the drag gave it.
    EXPECT_EQ(ImGui::FindWindowByName(window_label(title_a, 1).c_str()), one);
    EXPECT_FLOAT_EQ(one->Pos.x, moved.x);
    EXPECT_FLOAT_EQ(one->Pos.y, moved.y);
}

TEST(WindowIdentity, HashesInTitlesAreShownAndDoNotChangeTheIdentity) {
    // Titles with doubled and tripled hashes, a bare hash and a trailing hash, which the toolkit
    // would otherwise read as id markers.
    for (const char* title : {"a##b", "map ###7", "##", "#", "ends with #", "plain"}) {
        SCOPED_TRACE(title);
        const std::string name = window_label(title, 42);
        // The toolkit shows text only up to its first double hash, so the whole title surviving to
        // this point shows that window_label escapes hashes in titles.
        const char* shown_end = ImGui::FindRenderedTextEnd(name.c_str());
        EXPECT_EQ(strip_joiners(std::string(name.c_str(), shown_end)), title);
        // The hash equals that of an unrelated title with the same id, so the identity rests on
        // the id alone.
        EXPECT_EQ(ImHashStr(name.c_str()), ImHashStr(window_label("other", 42).c_str()));
        // Changing only the id changes the hash.
        EXPECT_NE(ImHashStr(name.c_str()), ImHashStr(window_label(title, 43).c_str()));
    }
}

TEST(ContextSettings, NoIniFileIsWritten) {
    // The current directory is moved into an emptied temporary directory, so any ini file written
    // under a relative path would land there.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorlith gui ini test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    {
        ImGuiHarness h(300, 200);
        EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
        // Four frames of 2 seconds each give 8 seconds of simulated time.
        h.delta_time = 2.0f; // past the toolkit's save interval
        h.frames(4, [] {
            ImGui::Begin("A window that would be remembered");
            ImGui::End();
        });
    }
    // The harness is destroyed at the end of the block above, before the directory is restored and
    // checked, so a save on shutdown would also be caught.
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

TEST(Hyperlink, ClickReportsOnceAndHoverUnderlines) {
    ImGuiHarness h(300, 100);
    h.clear_color = ImVec4(0, 0, 0, 1);
    int clicks = 0;
    ImRect bb;
    auto body = [&] {
        fixed_window("links", ImVec2(0, 0), ImVec2(300, 100));
        if (quorlith::gui::hyperlink("Quorlith Website", "https://example.org/quorlith")) ++clicks;
        bb = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::End();
    };
    h.frame(body);
    const auto& c = quorlith::gui::extra_visuals().hyperlink_color;
    // The packed colour keeps red in its lowest byte, then green and blue; alpha is forced to 255
    // because the clear colour is opaque.
    const Rgba link{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
                    static_cast<std::uint8_t>((c >> 16) & 0xFF), 255};
    auto link_pixels_on_row = [&](int y) {
        int n = 0;
        for (int x = static_cast<int>(bb.Min.x); x < static_cast<int>(bb.Max.x); ++x) n += h.pixel(x, y) == link;
        return n;
    };
    // The underline, when drawn, runs along the bottom row of the item rectangle.
    const int underline_row = static_cast<int>(bb.Max.y) - 1;
    // Unhovered, fewer than half of that row is link coloured, so no full underline is drawn.
    EXPECT_LT(link_pixels_on_row(underline_row), bb.GetWidth() / 2);

    // Hovered at its right end, so the URL's tooltip opens beside the underline, not over it.
    h.mouse_move(ImVec2(bb.Max.x - 2.0f, bb.GetCenter().y));
    h.frames(2, body);
    // Hovered, all but at most two pixels of the row are link coloured, and the pointer turns into
    // a hand.
    EXPECT_GE(link_pixels_on_row(underline_row), static_cast<int>(bb.GetWidth()) - 2);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    EXPECT_EQ(clicks, 0);
    // The click lands on the centre, and the extra frame shows that it is reported once and not
    // again.
    h.click(bb.GetCenter(), body);
    h.frame(body);
    EXPECT_EQ(clicks, 1);
}

TEST(Spinner, TurnsWithTimeInsideItsSquare) {
    ImGuiHarness h(100, 100);
    h.clear_color = ImVec4(0, 0, 0, 1);
    // Each frame advances 0.4 seconds, so the spinner turns visibly between two frames.
    h.delta_time = 0.4f;
    ImRect bb;
    auto body = [&] {
        // A black window background means that any non-black pixel was drawn by the spinner.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32_BLACK);
        fixed_window("spin", ImVec2(0, 0), ImVec2(100, 100));
        quorlith::gui::spinner(40.0f);
        bb = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::End();
        ImGui::PopStyleColor();
    };
    h.frame(body);
    EXPECT_FLOAT_EQ(bb.GetWidth(), 40.0f);
    EXPECT_FLOAT_EQ(bb.GetHeight(), 40.0f);
    const Rgba black{0, 0, 0, 255};
    const auto first = h.pixels();
    EXPECT_GT(h.count_not(static_cast<int>(bb.Min.x), static_cast<int>(bb.Min.y), static_cast<int>(bb.Max.x),
                          static_cast<int>(bb.Max.y), black),
              20);
    // Nothing outside the square.
    EXPECT_EQ(h.count_not(static_cast<int>(bb.Max.x) + 1, 2, 98, 98, black), 0);
    h.frame(body);
    // The second frame, 0.4 seconds later, reads back differently from the first.
    EXPECT_NE(h.pixels(), first);
}

TEST(ContextMenu, IsAtLeast150PointsWideAndAnEntryInASubmenuClosesAll) {
    ImGuiHarness h(400, 300);
    int chosen = 0;
    ImRect row;
    ImGuiWindow* menu = nullptr;
    auto body = [&] {
        fixed_window("rows", ImVec2(0, 0), ImVec2(400, 300));
        ImGui::Button("North");
        row = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        menu = nullptr;
        if (quorlith::gui::begin_context_menu("row menu")) {
            menu = ImGui::GetCurrentWindow();
            if (ImGui::BeginMenu("Move to map")) {
                if (ImGui::MenuItem("South")) ++chosen;
                ImGui::EndMenu();
            }
            ImGui::EndPopup();
        }
        ImGui::End();
    };
    h.frame(body);
    // Button index 1, the right button, opens the context menu over the row.
    h.click(row.GetCenter(), body, 1);
    h.frame(body);
    ASSERT_NE(menu, nullptr);
    EXPECT_GE(menu->Size.x, quorlith::gui::kContextMenuMinWidth);

    // Open the submenu by hovering its entry, then pick the entry inside it.
    const ImVec2 entry(menu->Pos.x + 20, menu->Pos.y + menu->WindowPadding.y + 4);
    h.mouse_move(entry);
    h.frames(3, body);
    const auto& open = ImGui::GetCurrentContext()->OpenPopupStack;
    // Two open popups means that both the menu and its submenu are open.
    ASSERT_EQ(open.Size, 2);
    ImGuiWindow* sub = open[1].Window;
    ASSERT_NE(sub, nullptr);
    h.click(ImVec2(sub->Pos.x + 20, sub->Pos.y + sub->WindowPadding.y + 4), body);
    h.frame(body);
    EXPECT_EQ(chosen, 1);
    // The menu pointer is reset every frame and set only while begin_context_menu returns true, so
    // null here means the whole menu closed with the submenu.
    EXPECT_EQ(menu, nullptr);
}

TEST(RightToLeft, ItemsEndAtTheRightEdgeInCallOrder) {
    ImGuiHarness h(400, 100);
    ImRect version, button, work;
    h.frame([&] {
        fixed_window("status", ImVec2(0, 0), ImVec2(400, 100));
        work = ImGui::GetCurrentWindow()->WorkRect;
        ImGui::TextUnformatted("0 loading");
        ImGui::SameLine();
        const float y = ImGui::GetCursorScreenPos().y;
        // Each next(width) call places the following item so that it ends at the right edge or,
        // after the first item, one ItemSpacing.x left of the previous one, all on the current
        // line.
        quorlith::gui::RightToLeft rtl;
        rtl.next(ImGui::CalcTextSize("Version 1a2b3c4d").x);
        ImGui::TextUnformatted("Version 1a2b3c4d");
        version = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        rtl.next(quorlith::gui::button_width("Report Problem"));
        ImGui::Button("Report Problem");
        button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        EXPECT_FLOAT_EQ(version.Min.y, y);
        EXPECT_FLOAT_EQ(button.Min.y, y);
        ImGui::End();
    });
    EXPECT_FLOAT_EQ(version.Max.x, work.Max.x);
    EXPECT_FLOAT_EQ(button.Max.x, version.Min.x - ImGui::GetStyle().ItemSpacing.x);
}

TEST(SelectableLabel, IsAsWideAsItsGlyphAndFlipsAToggle) {
    ImGuiHarness h(200, 100);
    bool visible = true;
    ImRect bb;
    auto body = [&] {
        fixed_window("row", ImVec2(0, 0), ImVec2(200, 100));
        // The label glyph changes with the state, so each state is a different item.
        if (quorlith::gui::selectable_label(visible ? "\xe2\x97\x89" : "\xe2\x97\x8b", visible)) visible = !visible;
        bb = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::End();
    };
    h.frame(body);
    // The item is narrower than 20 points, sized to its glyph rather than to the 200-point window.
    EXPECT_LT(bb.GetWidth(), 20.0f);
    h.click(bb.GetCenter(), body);
    EXPECT_FALSE(visible);
    // The hidden glyph has its own id: the next click lands on it and flips back.
    h.click(bb.GetCenter(), body);
    EXPECT_TRUE(visible);
}

// A paint callback that leaves the state a map painter typically leaves behind.
struct MessyPainter {
    GLuint framebuffer = 0;
    GLuint target = 0;
    GLuint black = 0;
};

// Leaves a foreign framebuffer bound, a black texture on unit 0, unit 3 active, blue writes masked
// and sRGB conversion on.
void messy_paint(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* p = static_cast<const MessyPainter*>(cmd->UserCallbackData);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p->framebuffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p->black);
    glActiveTexture(GL_TEXTURE3);
    glColorMask(GL_TRUE, GL_TRUE, GL_FALSE, GL_TRUE);
    glEnable(GL_FRAMEBUFFER_SRGB);
}

TEST(GlCallback, ToolkitDrawingAfterACallbackStaysIntact) {
    MessyPainter p;
    const unsigned char black_texel[4] = {0, 0, 0, 255};
    // A 1 by 1 opaque black texture, bound by the callback to unit 0.
    glGenTextures(1, &p.black);
    glBindTexture(GL_TEXTURE_2D, p.black);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black_texel);
    glGenTextures(1, &p.target);
    glBindTexture(GL_TEXTURE_2D, p.target);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 8, 8);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The foreign framebuffer renders into an 8 by 8 texture, and the default framebuffer is bound
    // again afterwards.
    glGenFramebuffers(1, &p.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.target, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    ImGuiHarness h(100, 50);
    h.clear_color = ImVec4(0, 0, 0, 1);
    // Unbracketed, the callback is followed only by the backend's own reset; bracketed,
    // add_gl_callback wraps it.
    auto paint = [&](bool bracketed) {
        h.frame([&] {
            ImDrawList* dl = ImGui::GetForegroundDrawList();
            dl->AddRectFilled(ImVec2(5, 5), ImVec2(25, 25), IM_COL32(255, 255, 255, 255));
            if (bracketed) {
                quorlith::gui::add_gl_callback(dl, messy_paint, &p);
            } else {
                dl->AddCallback(messy_paint, &p);
                dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
            }
            dl->AddRectFilled(ImVec2(50, 5), ImVec2(70, 25), IM_COL32(255, 255, 255, 255));
            dl->AddRectFilled(ImVec2(75, 5), ImVec2(95, 25), IM_COL32(128, 128, 128, 255));
        });
    };
    const Rgba white{255, 255, 255, 255};
    // The hazard is real: with the backend's reset alone the second rectangle is lost.
    paint(false);
    // The rectangle queued before the callback is always drawn.
    EXPECT_EQ(h.pixel(15, 15), white);
    EXPECT_NE(h.pixel(60, 15), white);
    // The state left by the unbracketed run is undone, so the bracketed run starts from the
    // defaults.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_FRAMEBUFFER_SRGB);
    paint(true);
    EXPECT_EQ(h.pixel(15, 15), white);
    // With add_gl_callback, drawing after the callback reaches the window framebuffer.
    EXPECT_EQ(h.pixel(60, 15), white);
    // sRGB writing left on would brighten mid grey.
    EXPECT_EQ(h.pixel(85, 15), (Rgba{128, 128, 128, 255}));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // The active texture unit is back to unit 0 after the frame.
    EXPECT_EQ(active, GL_TEXTURE0);

    // The mask and texture unit are reset before the objects are deleted, so later tests start
    // from the default state.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glActiveTexture(GL_TEXTURE0);
    glDeleteFramebuffers(1, &p.framebuffer);
    glDeleteTextures(1, &p.target);
    glDeleteTextures(1, &p.black);
}

TEST(Harness, DroppedFilesAndKeysReachTheNextFrameOnly) {
    ImGuiHarness h(100, 100);
    std::vector<std::vector<std::filesystem::path>> seen;
    std::vector<bool> w_pressed;
    auto body = [&] {
        // The dropped files and the key state are sampled once per frame.
        seen.push_back(h.dropped_files());
        w_pressed.push_back(ImGui::IsKeyPressed(GLFW_KEY_W, false));
    };
    h.frame(body);
    // A drop and a key press queued between the first and second frames.
    h.drop_files({"/data/a b.tif", "/data/c.shp"});
    h.key(GLFW_KEY_W, true);
    h.frame(body);
    h.frame(body);
    h.key(GLFW_KEY_W, false);
    h.frame(body);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(seen[1], (std::vector<std::filesystem::path>{"/data/a b.tif", "/data/c.shp"}));
    EXPECT_TRUE(seen[2].empty());
    // Without repeat, the press counts only on the frame where the key went down, not while it
    // stays held.
    EXPECT_EQ(w_pressed, (std::vector<bool>{false, true, false, false}));
    // After the frames have run, no dropped files are left pending.
    EXPECT_TRUE(h.dropped_files().empty());
}

} // namespace
