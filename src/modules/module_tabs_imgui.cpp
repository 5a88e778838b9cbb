/*
 * Implements the module tab bar with Dear ImGui. show_module_tabs paints the row background and
 * last frame's hover and selection highlights, then runs a ModuleTabState over an ImGuiTabToolkit:
 * buttons are invisible ImGui buttons with text drawn over them, and the content is a child window
 * reaching to the area's bottom. The selection and tab rectangles persist in a static map keyed by
 * ImGui context and tab-bar id, cleared by a shutdown hook. A final Dummy claims the whole area so
 * later items lay out below it.
 */
#include "modules/module_tabs_imgui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <utility>

#include "gui/widgets.h"

namespace quorlith {

namespace {

// The toolkit keeps only numbers per id, so the remembered tab names live here, per context,
// and go when the context shuts down. GUI thread only.
std::map<std::pair<ImGuiContext*, ImGuiID>, TabBarMemory>& memories() {
    static std::map<std::pair<ImGuiContext*, ImGuiID>, TabBarMemory> all;
    return all;
}

// The shutdown hook's callback: drops every stored memory of the closing context.
void forget_context(ImGuiContext* context, ImGuiContextHook*) {
    std::erase_if(memories(), [context](const auto& entry) { return entry.first.first == context; });
}

TabBarMemory& memory_of(ImGuiID key) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    auto& all = memories();
    // The hook is added only while the context has no entry; the insertion below then gives it
    // one, so later calls skip this.
    const bool known_context =
        std::any_of(all.begin(), all.end(), [context](const auto& entry) { return entry.first.first == context; });
    if (!known_context) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = forget_context;
        ImGui::AddContextHook(context, &hook);
    }
    // operator[] creates an empty memory for a new key, so a new tab bar starts with no selection
    // or highlights.
    return all[{context, key}];
}

ImVec2 v(TabVec2 p) { return ImVec2(p.x, p.y); }

class ImGuiTabToolkit : public TabBarToolkit {
public:
    ImGuiTabToolkit(ImVec2 origin, float width, float content_bottom)
        : origin_(origin), width_(width), content_bottom_(content_bottom) {}

    Button tab_button(std::string_view name, TabVec2 cursor, float extra_height) override {
        const ImGuiStyle& style = ImGui::GetStyle();
        const char* begin = name.data();
        const char* end = name.data() + name.size();
        const ImVec2 text = ImGui::CalcTextSize(begin, end);
        // Text plus padding on both sides, plus the extra strip on top; e.g. text 60 by 13,
        // padding 4 by 3, extra 5 gives 68 by 24.
        const ImVec2 size(text.x + 2 * style.FramePadding.x, text.y + 2 * style.FramePadding.y + extra_height);
        ImGui::SetCursorScreenPos(v(cursor));
        // Scoping by the name gives each same-labelled "tab" button its own id.
        ImGui::PushID(begin, end);
        // InvisibleButton does not accept a zero size, so each side is at least 1 point.
        const bool clicked = ImGui::InvisibleButton("tab", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
        const bool hovered = ImGui::IsItemHovered();
        // Keyboard focus counts as active, so a focused tab's text gets the pressed colour.
        const bool active = ImGui::IsItemActive() || ImGui::IsItemFocused();
        ImGui::PopID();
        const ImU32 text_colour = gui::widget_text_colour(active    ? gui::WidgetState::Active
                                                          : hovered ? gui::WidgetState::Hovered
                                                                    : gui::WidgetState::Inactive);
        // The text sits below the extra strip, where the selected tab's accent band is painted.
        ImGui::GetWindowDrawList()->AddText(
            ImVec2(cursor.x + style.FramePadding.x, cursor.y + style.FramePadding.y + extra_height), text_colour,
            begin, end);
        return Button{TabRect{cursor.x, cursor.y, cursor.x + size.x, cursor.y + size.y}, hovered, clicked};
    }

    void begin_content(const TabRect& tab) override {
        const ImVec2 margin = ImGui::GetStyle().WindowPadding;
        // Content spans the bar's width inside the window padding, from the tab's bottom edge down
        // to content_bottom_.
        const ImVec2 min(origin_.x + margin.x, tab.max_y + margin.y);
        const ImVec2 max(origin_.x + width_ - margin.x, content_bottom_ - margin.y);
        ImGui::SetCursorScreenPos(min);
        // Clamped to 1 point each way, as for the buttons, when the area is smaller than its
        // padding.
        ImGui::BeginChild("content", ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    }

    void end_content() override { ImGui::EndChild(); }

    void label(std::string_view text) override {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
    }

private:
    ImVec2 origin_;
    float width_;
    float content_bottom_;
};

ImRect im(const TabRect& r) { return ImRect(r.min_x, r.min_y, r.max_x, r.max_y); }

} // namespace

TabBarSizes module_tab_sizes() {
    TabBarSizes sizes;
    const float available = ImGui::GetContentRegionAvail().y;
    // E.g. an item spacing of 4 gives a 29-point row.
    sizes.tab_row_height = ImGui::GetStyle().ItemSpacing.y + 25.0f;
    sizes.content_height = available - sizes.tab_row_height;
    // E.g. available 100 and row 29 give content 71 and area 149, since the area is at least row
    // plus 120.
    sizes.area_height = std::max(sizes.tab_row_height + 120.0f, available);
    return sizes;
}

void show_module_tabs(const char* id, std::span<const std::unique_ptr<Module>> modules, ModuleKind& active_module,
                      ModuleKind& requested_module, const TabBarSizes& sizes,
                      const std::function<void(Module&, ModuleTabState&)>& ui) {
    ImGui::PushID(id);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Keyed under the pushed id, so bars shown with different ids keep separate selections.
    TabBarMemory& memory = memory_of(ImGui::GetID("module tabs"));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float right = origin.x + width;
    ImDrawList* draw = ImGui::GetWindowDrawList();

    draw->AddRectFilled(origin, ImVec2(right, origin.y + sizes.row_background_height),
                        ImGui::GetColorU32(ImGuiCol_MenuBarBg));
    // Highlights follow last frame's tabs: this frame's are not laid out yet.
    if (memory.hovered_rect) {
        const ImRect r = im(*memory.hovered_rect);
        draw->AddRectFilled(r.Min, r.Max, ImGui::GetColorU32(ImGuiCol_FrameBgHovered));
    }
    if (memory.selected_rect) {
        const ImRect r = im(*memory.selected_rect);
        const ImU32 stroke = ImGui::GetColorU32(ImGuiCol_Border);
        draw->AddRectFilled(r.Min, r.Max, ImGui::GetColorU32(ImGuiCol_WindowBg));
        // The accent strip starts no higher than screen y 0.
        const float top = std::max(r.Min.y, 0.0f);
        draw->AddRectFilled(ImVec2(r.Min.x, top), ImVec2(r.Max.x, top + sizes.tab_extra_height),
                            ImGui::GetColorU32(ImGuiCol_ButtonActive));
        // No bottom edge: the selected tab opens into its tools.
        draw->AddLine(r.Min, ImVec2(r.Max.x, r.Min.y), stroke);
        draw->AddLine(r.Min, ImVec2(r.Min.x, r.Max.y), stroke);
        draw->AddLine(ImVec2(r.Max.x, r.Min.y), r.Max, stroke);
        // The bottom border runs from the bar's left edge and on to its right edge, broken only
        // under the selected tab.
        draw->AddLine(ImVec2(origin.x, r.Max.y), ImVec2(r.Min.x, r.Max.y), stroke);
        draw->AddLine(ImVec2(r.Max.x, r.Max.y), ImVec2(right, r.Max.y), stroke);
    }

    // Content reaches origin plus row plus content height, which is origin plus the available
    // height.
    ImGuiTabToolkit toolkit(origin, width, origin.y + sizes.tab_row_height + sizes.content_height);
    {
        // The tab state is scoped to this block, so it is destroyed, ending any open content
        // child, before the cursor is reset.
        ModuleTabState tabs(toolkit, active_module, memory.selected,
                            TabVec2{origin.x + style.ItemSpacing.x, origin.y});
        tabs.tab_extra_height = sizes.tab_extra_height;
        run_module_tabs(modules, requested_module, tabs, [&](Module& module) { ui(module, tabs); });
        // Saved every pass: next frame's highlights and starting selection come from what this
        // pass drew.
        memory = tabs.store();
    }

    // Back at the origin, the Dummy reserves the full area in the window's layout, wherever the
    // children left the cursor.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, sizes.area_height));
    ImGui::PopID();
}

} // namespace quorlith
