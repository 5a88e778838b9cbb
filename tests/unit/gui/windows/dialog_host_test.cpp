#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <utility>

#include "gui/windows/dialog_host.h"
#include "support/imgui_harness.h"

namespace quorlith::gui::windows {
namespace {

// Laid out with the toolkit's own font, never painted: no GL here.
constexpr testing::HarnessOptions kHeadless{.install_fonts = false, .render = false};

class TestDialog : public WindowBehaviour {
public:
    explicit TestDialog(std::string title) : title_(std::move(title)), id_(next_window_id()) {}
    void show_contents(AppState&) override {}
    bool should_close() const override { return closing; }
    std::string title() const override { return title_; }
    std::uint64_t id() const override { return id_; }
    void body() {
        ++bodies;
        ImGui::TextUnformatted("dialog body");
        ImGui::Dummy(content);
    }
    void retitle(std::string title) { title_ = std::move(title); }

    bool closing = false;
    int bodies = 0;
    ImVec2 content{0, 0};

private:
    std::string title_;
    std::uint64_t id_;
};

class DialogWindows : public ::testing::Test {
protected:
    void SetUp() override {
        auto a = std::make_unique<TestDialog>("About Quorlith");
        auto b = std::make_unique<TestDialog>("Rename Map");
        a_ = a.get();
        b_ = b.get();
        add_dialog(windows_, std::move(a));
        add_dialog(windows_, std::move(b));
    }

    // A map window drawn first, then the dialog pass, as in one frame.
    void frame(bool focus_map = false) {
        gui_.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_FirstUseEver);
            ImGui::SetNextWindowSize(ImVec2(1280, 900), ImGuiCond_FirstUseEver);
            ImGui::Begin("Map###window999");
            ImGui::End();
            if (focus_map) ImGui::BringWindowToDisplayFront(ImGui::FindWindowByName("###window999"));
            dialog_pass(windows_, host_);
        });
    }

    static ImGuiWindow* window_of(const TestDialog& d) {
        return ImGui::FindWindowByName(window_label(d.title(), d.id()).c_str());
    }
    static std::pair<float, float> corner(const TestDialog& d) { return {window_of(d)->Pos.x, window_of(d)->Pos.y}; }
    static std::pair<float, float> corner_at(float x, float y) { return {x, y}; }
    // Position in the display order, back to front.
    static int depth(ImGuiWindow* w) {
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        for (int i = 0; i < g.Windows.Size; ++i)
            if (g.Windows[i] == w) return i;
        return -1;
    }

    testing::ImGuiHarness gui_{1280, 900, kHeadless};
    Guarded<WindowList> windows_;
    ImGuiDialogHost host_{[](WindowBehaviour& d) { dynamic_cast<TestDialog&>(d).body(); }};
    TestDialog* a_ = nullptr;
    TestDialog* b_ = nullptr;
};

TEST_F(DialogWindows, OpenDialogsStayAboveTheMapWindowsInListOrder) {
    frame();
    ImGuiWindow* map = ImGui::FindWindowByName("###window999");
    EXPECT_LT(depth(map), depth(window_of(*a_)));
    EXPECT_LT(depth(window_of(*a_)), depth(window_of(*b_)));
    // First shown with the top-left corner at the centre of the main window.
    EXPECT_EQ(window_of(*a_)->Pos.x, 640);
    EXPECT_EQ(window_of(*a_)->Pos.y, 450);

    frame(/*focus_map=*/true); // the user clicks into the map
    EXPECT_LT(depth(map), depth(window_of(*a_)));
    EXPECT_LT(depth(window_of(*a_)), depth(window_of(*b_)));
    EXPECT_EQ(a_->bodies, 2);
}

TEST_F(DialogWindows, ALargeDialogIsKeptOnTheScreen) {
    a_->content = ImVec2(900, 600); // more than the half of the screen right of and below the centre
    frame();
    frame();
    frame();
    ImGuiWindow* w = window_of(*a_);
    EXPECT_LE(w->Pos.x + w->Size.x, 1280.0f);
    EXPECT_LE(w->Pos.y + w->Size.y, 900.0f);
    EXPECT_GE(w->Pos.x, 0.0f);
    EXPECT_GE(w->Pos.y, 0.0f);
    // A small one stays where it opened: a step from the centre, where the large one stood then.
    EXPECT_EQ(window_of(*b_)->Pos.x, 640 + ImGuiDialogHost::kCascadeStep);
    EXPECT_EQ(window_of(*b_)->Pos.y, 450 + ImGuiDialogHost::kCascadeStep);
}

// Dialogs opened one after another (import windows of several drops) would hide each other.
TEST_F(DialogWindows, DialogsOpenedWhileAnotherStandsAtTheCentreOpenOffset) {
    frame();
    const ImVec2 step(ImGuiDialogHost::kCascadeStep, ImGuiDialogHost::kCascadeStep);
    EXPECT_EQ(corner(*a_), corner_at(640, 450));
    EXPECT_EQ(corner(*b_), corner_at(640 + step.x, 450 + step.y));
    auto c = std::make_unique<TestDialog>("Importing marks");
    TestDialog* third = c.get();
    add_dialog(windows_, std::move(c));
    frame();
    EXPECT_EQ(corner(*third), corner_at(640 + 2 * step.x, 450 + 2 * step.y));
    // Once the centre is free again, the next one opens there.
    ImGui::SetWindowPos(window_of(*a_), ImVec2(100, 100));
    auto d = std::make_unique<TestDialog>("Importing roads");
    TestDialog* fourth = d.get();
    add_dialog(windows_, std::move(d));
    frame();
    EXPECT_EQ(corner(*fourth), corner_at(640, 450));
    EXPECT_EQ(corner(*b_), corner_at(640 + step.x, 450 + step.y)) << "open ones stay where they are";
}

TEST_F(DialogWindows, ANewTitleKeepsTheWindowAndItsPosition) {
    frame();
    ImGuiWindow* before = window_of(*b_);
    ImGui::SetWindowPos(before, ImVec2(100, 120));
    b_->retitle("Rename Map - Survey");
    frame();
    EXPECT_EQ(window_of(*b_), before);
    EXPECT_EQ(before->Pos.x, 100);
    EXPECT_EQ(before->Pos.y, 120);
}

TEST_F(DialogWindows, ACollapsedDialogIsRaisedWithoutItsBody) {
    frame();
    ImGui::SetWindowCollapsed(window_label(a_->title(), a_->id()).c_str(), true);
    frame(/*focus_map=*/true);
    EXPECT_EQ(a_->bodies, 1);
    EXPECT_LT(depth(ImGui::FindWindowByName("###window999")), depth(window_of(*a_)));
}

TEST_F(DialogWindows, AClosingDialogIsDrawnOnceMoreButNotRaised) {
    frame();
    a_->closing = true;
    ImGuiWindow* a_window = window_of(*a_);
    frame(/*focus_map=*/true);
    // Dropped from the list at the end of the pass; its last frame was drawn under the map.
    EXPECT_EQ(windows_.lock()->dialogs.size(), 1u);
    EXPECT_LT(depth(a_window), depth(ImGui::FindWindowByName("###window999")));
}

} // namespace
} // namespace quorlith::gui::windows
