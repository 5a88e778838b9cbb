// The designer's style editor is the toolkit's own, item for item: each tab draws the same
// vertices as the toolkit's ShowStyleEditor in the same window and state. Only the entry of
// the "Colors" list is ours; both start blank. The toolkit's editor keeps its entries in
// statics, so nothing else in this binary draws it.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tarnwell/style_editor.h"
#include "tarnwell/style_json.h"
#include "widget_gallery.h"

namespace tarnwell {
namespace {

// What a frame drew: every draw list's vertices, indices and commands, in order.
struct Drawn {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<std::string> commands; // clip rectangle, texture and count of each
};

Drawn drawn() {
    Drawn d;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        d.vertices.insert(d.vertices.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
        d.indices.insert(d.indices.end(), list->IdxBuffer.begin(), list->IdxBuffer.end());
        for (const ImDrawCmd& c : list->CmdBuffer)
            d.commands.push_back(std::to_string(c.ClipRect.x) + "," + std::to_string(c.ClipRect.y) + "," +
                                 std::to_string(c.ClipRect.z) + "," + std::to_string(c.ClipRect.w) + " " +
                                 std::to_string(reinterpret_cast<std::uintptr_t>(c.TextureId)) + " " +
                                 std::to_string(c.ElemCount));
    }
    return d;
}

bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y && a.col == b.col;
}

void expect_same(const Drawn& ours, const Drawn& toolkits) {
    EXPECT_EQ(ours.commands, toolkits.commands);
    EXPECT_EQ(ours.indices, toolkits.indices);
    ASSERT_EQ(ours.vertices.size(), toolkits.vertices.size());
    for (std::size_t i = 0; i < ours.vertices.size(); ++i) {
        const ImDrawVert& a = ours.vertices[i];
        const ImDrawVert& b = toolkits.vertices[i];
        ASSERT_TRUE(same_vertex(a, b)) << "vertex " << i << ": (" << a.pos.x << ", " << a.pos.y << ") colour " << a.col
                                       << " where the toolkit has (" << b.pos.x << ", " << b.pos.y << ") colour " << b.col;
    }
}

class StyleEditorDrawing : public ::testing::Test {
protected:
    StyleEditorDrawing() {
        apply_to_imgui(std::get<Style>(read_style_json(builtin_style_json())), ImGui::GetStyle());
    }

    // The editor as the designer window holds it, in a child of a fixed window; the pointer
    // stays away, so no item is hovered and no tooltip shows.
    Drawn frames(const std::function<void()>& editor, int count = 3) {
        for (int i = 0; i < count; ++i) {
            ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(520, 560));
            ImGui::Begin("Style Designer");
            ImGui::BeginChild("style_editor", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
            tabs_ = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##tabs");
            editor();
            ImGui::EndChild();
            ImGui::End();
            ImGui::Render();
        }
        return drawn();
    }

    // The tab is chosen in the next frame, as after a click on it.
    void choose_tab(const char* tab) {
        ImGuiTabBar* bar = GImGui->TabBars.GetByKey(tabs_);
        ASSERT_NE(bar, nullptr);
        bar->NextSelectedTabId = ImHashStr(tab, 0, tabs_);
    }

    bool tab_shown(const char* tab) const {
        const ImGuiTabBar* bar = GImGui->TabBars.GetByKey(tabs_);
        return bar != nullptr && bar->VisibleTabId == ImHashStr(tab, 0, tabs_);
    }

    testing::HeadlessToolkit toolkit_;
    ImGuiID tabs_ = 0;
};

TEST_F(StyleEditorDrawing, EveryTabDrawsAsTheToolkitsOwnEditor) {
    StyleEditor ours;
    const auto draw_ours = [&] { ours.draw(ImGui::GetStyle()); };
    const auto draw_toolkits = [] { ImGui::ShowStyleEditor(); };
    const ImGuiStyle start = ImGui::GetStyle();
    // Both editors take the style of their first draw as their reference.
    frames(draw_toolkits, 1);
    frames(draw_ours, 1);

    ImGuiStyle edited = start;
    edited.Colors[ImGuiCol_PopupBg] = ImVec4(0.9f, 0.1f, 0.1f, 1.0f); // "Save" and "Revert" in its row
    edited.FrameRounding = 7.0f;
    edited.WindowBorderSize = 0.0f;
    const struct {
        const char* name;
        const ImGuiStyle& style;
    } styles[] = {{"as started", start}, {"edited since", edited}};
    for (const char* tab : {"Sizes", "Colors", "Fonts", "Rendering"}) {
        for (const auto& s : styles) {
            SCOPED_TRACE(std::string(tab) + ", " + s.name);
            ImGui::GetStyle() = s.style;
            choose_tab(tab);
            const Drawn toolkits = frames(draw_toolkits);
            ASSERT_TRUE(tab_shown(tab));
            const Drawn mine = frames(draw_ours);
            ASSERT_TRUE(tab_shown(tab));
            expect_same(mine, toolkits);
        }
    }
}

} // namespace
} // namespace tarnwell
