// Names in letters beyond Latin-1 drawn in the real frame: the side panel's row and the layer's
// Edit window (its title and its name field), as a user meets them.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "gui/located_items.h"
#include "gui/windows/annotation_layer_window.h"
#include "platform/system_fonts.h"
#include "support/app_fixture.h"
#include "support/drawn_text.h"

namespace quorlith {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

class LettersInNames : public testing::AppFixture {
protected:
    LettersInNames() {
        close_about_window();
        frames(2);
    }

    // What the window shows of a layer: the text drawn, and the pixels of its row and its Edit window.
    struct Shown {
        std::string text;
        std::vector<testing::Rgba> row, window;
    };

    std::vector<testing::Rgba> pixels_of(const ImRect& r) const {
        std::vector<testing::Rgba> out;
        for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y)
            for (int x = static_cast<int>(r.Min.x); x < static_cast<int>(r.Max.x); ++x)
                out.push_back(harness.pixel(x, y));
        return out;
    }

    // An annotation layer of that name, its Edit window opened from the row's menu; the frames
    // the window draws after that input.
    std::uint64_t open_edit_window(const std::string& name) {
        AnnotationLayer layer;
        layer.id = next_annotation_layer_id();
        layer.name = name;
        layer.data.geometry = AnnotationData::Points{{0, 0}};
        layer.color = {255, 0, 255, 255};
        const auto id = layer.id;
        state().annotation_layers.emplace(id, std::move(layer));
        frames_while_asked();
        const auto row = gui::locate_item("annotation " + name);
        EXPECT_TRUE(row) << "no row for " << name;
        if (!row) return id;
        click(row->GetCenter(), 1);
        choose("Edit");
        frames_while_asked();
        return id;
    }
    Shown shown(const std::string& name) {
        Shown s;
        s.text = testing::drawn_text();
        if (const auto row = gui::locate_item("annotation " + name)) s.row = pixels_of(*row);
        const auto edits = dialogs_of_type<AnnotationLayerWindow>();
        EXPECT_EQ(edits.size(), 1u);
        if (edits.size() == 1)
            if (const ImGuiWindow* w = ImGui::FindWindowByName(window_label(edits[0]->title(), edits[0]->id()).c_str()))
                s.window = pixels_of(w->Rect());
        return s;
    }
    void close_and_remove(std::uint64_t id) {
        choose("Cancel");
        state().annotation_layers.erase(id);
        frames_while_asked();
    }
    static int count(const std::string& text, std::string_view part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(LettersInNames, CyrillicAndExtendedLatinAreDrawnNotAsReplacementMarks) {
    const std::string letters = "Море ș ț Ệ";
    const std::string marks = "���� � � �";
    const auto id = open_edit_window(letters);
    const Shown with_letters = shown(letters);
    close_and_remove(id);
    const auto other = open_edit_window(marks);
    const Shown with_marks = shown(marks);
    close_and_remove(other);

    // The row and the Edit window's name field, and its title where the window is wide enough.
    EXPECT_GE(count(with_letters.text, testing::without_blanks(letters)), 2) << with_letters.text;
    EXPECT_EQ(count(with_letters.text, kReplacement), 0) << with_letters.text;
    EXPECT_GE(count(with_marks.text, testing::without_blanks(marks)), 2) << with_marks.text;
    ASSERT_FALSE(with_letters.row.empty());
    ASSERT_FALSE(with_letters.window.empty());
    EXPECT_NE(with_letters.row, with_marks.row);
    EXPECT_NE(with_letters.window, with_marks.window);
}

// A letter no embedded font holds, from the CJK font tools/install-deps.sh installs: in a name,
// and typed into the name field.
TEST_F(LettersInNames, CjkLettersComeFromASystemFontInNamesAndTypedText) {
    ASSERT_FALSE(platform::system_fonts_with(U'山').empty())
        << "no font for CJK letters: tools/install-deps.sh installs fonts-wqy-microhei";
    const std::string name = "Море ș Ệ 山";
    const auto id = open_edit_window(name);
    std::string text = testing::drawn_text();
    EXPECT_GE(count(text, testing::without_blanks(name)), 2) << text;
    EXPECT_EQ(count(text, kReplacement), 0) << text;

    choose("Name");
    harness.key(GLFW_KEY_END, true);
    frame();
    harness.key(GLFW_KEY_END, false);
    harness.type_text("水");
    frames_while_asked();
    text = testing::drawn_text();
    EXPECT_NE(text.find("山水"), std::string::npos) << text;
    EXPECT_EQ(count(text, kReplacement), 0) << text;
    close_and_remove(id);
}

} // namespace
} // namespace quorlith
