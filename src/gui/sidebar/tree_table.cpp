/*
 * Implements a tree of rows over plain ImGui calls, keeping each row's state between frames in
 * id_memory. A row's id is hashed from its parent's id and its index among its siblings, so the
 * same structure yields the same ids next frame. Per row the memory holds its last region, its
 * expanded flag and whether it had children; per table scope it holds the selected and the hovered
 * row. Calls must come inside show's body, and children must follow the row it nests under, since
 * it takes the last row's id.
 */
#include "gui/sidebar/tree_table.h"

#include "gui/id_memory.h"
#include "gui/located_items.h"
#include "gui/widgets.h"

namespace quorlith::gui::sidebar {
namespace {

// Every stored value is keyed by a fixed word hashed with the row or scope id as seed, so one
// row's entries never share a key.
ImGuiID key(const char* what, ImGuiID seed) { return ImHashStr(what, 0, seed); }

// Depends only on id_text, so the static row_region and is_expanded can find the scope id that
// show stored.
ImGuiID scope_key(const TreeTableConfig& config) {
    return key("quorlith.tree_table.scope", ImHashStr(config.id_text));
}

ImGuiID child_id(ImGuiID parent, int index) { return ImHashData(&index, sizeof index, parent); }

// Replays the sibling indices from the scope down. Before show has ever run for this config there
// is no scope and the result is nullopt.
std::optional<ImGuiID> path_id(const TreeTableConfig& config, std::initializer_list<int> path) {
    const auto scope = id_memory().get<ImGuiID>(scope_key(config));
    if (!scope) return std::nullopt;
    ImGuiID id = *scope;
    for (int index : path) id = child_id(id, index);
    return id;
}

bool expanded_state(ImGuiID row, bool fallback) {
    return id_memory().get<bool>(key("expanded", row)).value_or(fallback);
}

} // namespace

TreeTable::TreeTable(const TreeTableConfig& config, ImGuiID scope) : config_(config), scope_(scope) {
    // The root level: children of the scope, depth 0, always visible.
    levels_.push_back({scope, 0, 0, true});
}

void TreeTable::show(const TreeTableConfig& config, const std::function<void(TreeTable&)>& body) {
    ImGui::PushID(config.id_text);
    const ImGuiID scope = ImGui::GetID("rows");
    id_memory().set(scope_key(config), scope);
    TreeTable table(config, scope);
    body(table);
    // Outside the table no row counts as hovered.
    const bool over = table.area_ && table.area_->Contains(ImGui::GetIO().MousePos) &&
                      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    // Clearing it stops a row from keeping its hovered fill after the pointer leaves the table.
    if (!over) id_memory().set<ImGuiID>(key("hovered", scope), 0);
    ImGui::PopID();
}

bool TreeTable::row(const RowOptions& options, const std::function<void()>& content,
                    const std::function<void()>& menu) {
    Level& level = levels_.back();
    // The index advances even for hidden rows, so ids do not shift when a parent collapses.
    const ImGuiID id = child_id(level.parent, level.next_index++);
    last_row_ = id;
    IdMemory& memory = id_memory();
    // Marked before the visibility check, so a collapsed parent still learns it has children and
    // shows its expand glyph.
    if (levels_.size() > 1) memory.set(key("has_children", level.parent), true);
    if (!level.visible) {
        last_row_expanded_ = false;
        return false;
    }

    const ImGuiID selected_key = key("selected", scope_);
    const ImGuiID hovered_key = key("hovered", scope_);
    if (options.selectable) {
        if (options.selected) {
            memory.set<ImGuiID>(selected_key, id);
        } else if (memory.get<ImGuiID>(selected_key) == id) {
            memory.set<ImGuiID>(selected_key, 0);
        }
    }

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The row's region is known only after its widgets: paint last frame's under them.
    if (const auto previous = memory.get<ImRect>(key("region", id))) {
        std::optional<ImGuiCol> fill;
        if (memory.get<ImGuiID>(selected_key) == id) {
            fill = ImGuiCol_Header;
        } else if (memory.get<ImGuiID>(hovered_key) == id) {
            fill = ImGuiCol_HeaderHovered;
        }
        if (fill) window->DrawList->AddRectFilled(previous->Min, previous->Max, ImGui::GetColorU32(*fill));
    }

    const bool expanded = expanded_state(id, config_.default_expanded);
    last_row_expanded_ = expanded;
    const bool has_children = memory.get<bool>(key("has_children", id)).value_or(false);

    ImGui::PushOverrideID(id);
    // Each nesting level moves the row right by one indentation_step.
    ImGui::SetCursorScreenPos(ImVec2(start.x + static_cast<float>(level.depth) * config_.indentation_step, start.y));
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    // Compared after content() to tell whether one of the row's own widgets took the hover this
    // frame.
    const ImGuiID hovered_before = GImGui->HoveredId;
    {
        // The expand glyph; a blank of its own width where the row has no children.
        const char* glyph = has_children ? (expanded ? "◢" : "▶") : " ";
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const ImVec2 size = ImGui::CalcTextSize(glyph);
        const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + ImGui::GetFrameHeight()));
        const ImGuiID glyph_id = ImGui::GetID("expand");
        ImGui::ItemSize(bb);
        if (ImGui::ItemAdd(bb, glyph_id)) {
            bool hovered = false;
            bool held = false;
            // A row without children ignores clicks on its blank glyph.
            if (ImGui::ButtonBehavior(bb, glyph_id, &hovered, &held) && has_children)
                memory.set(key("expanded", id), !expanded);
            window->DrawList->AddText(ImVec2(pos.x, pos.y + ImGui::GetStyle().FramePadding.y),
                                      ImGui::GetColorU32(ImGuiCol_Text), glyph);
        }
    }
    ImGui::SameLine();
    content();
    // A widget of the row (or its glyph) took the pointer: clicks are its own, not the row's.
    const bool widget_hovered = GImGui->HoveredId != 0 && GImGui->HoveredId != hovered_before;
    ImGui::EndGroup();
    // A row is at least one frame high, even when its content is shorter.
    const float bottom = std::max(ImGui::GetItemRectMax().y, start.y + ImGui::GetFrameHeight());
    const ImRect region(start, ImVec2(start.x + width, bottom));
    ImGui::SetCursorScreenPos(start);
    // The cursor goes back to the row's start and the full-width region is declared as one item,
    // so the next row begins below it.
    ImGui::ItemSize(region.GetSize());

    const bool pointer_inside = ImGui::IsMouseHoveringRect(region.Min, region.Max);
    const bool window_hovered = ImGui::IsWindowHovered();
    const bool clicked = pointer_inside && window_hovered && !widget_hovered && ImGui::IsMouseClicked(0);
    const ImGuiID menu_id = key("context_menu", id);
    // Opened on release of the right button; popup state persists, so the menu stays open on later
    // frames.
    if (menu && pointer_inside && window_hovered && ImGui::IsMouseReleased(1)) ImGui::OpenPopupEx(menu_id);
    if (menu && ImGui::IsPopupOpen(menu_id, ImGuiPopupFlags_None)) {
        ImGui::SetNextWindowSizeConstraints(ImVec2(kContextMenuMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
        if (ImGui::BeginPopupEx(menu_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                             ImGuiWindowFlags_NoSavedSettings)) {
            // A menu may grow while open (the grid menu's pyramid entry once its probe ends).
            keep_current_window_on_screen();
            menu();
            ImGui::EndPopup();
        }
    }
    ImGui::PopID();

    memory.set(key("region", id), region);
    if (pointer_inside) memory.set<ImGuiID>(hovered_key, id);
    // The union of all rows drawn this frame, which show uses to decide whether the pointer is
    // over the table.
    area_ = area_ ? ImRect(ImMin(area_->Min, region.Min), ImMax(area_->Max, region.Max)) : region;
    return clicked;
}

void TreeTable::children(const std::function<void()>& body) {
    const Level& parent = levels_.back();
    // Children are visible only when every ancestor is visible and the row just drawn is expanded.
    levels_.push_back({last_row_, 0, parent.depth + 1, parent.visible && last_row_expanded_});
    body();
    levels_.pop_back();
}

std::optional<ImRect> TreeTable::row_region(const TreeTableConfig& config, std::initializer_list<int> path) {
    const auto id = path_id(config, path);
    if (!id) return std::nullopt;
    return id_memory().get<ImRect>(key("region", *id));
}

bool TreeTable::is_expanded(const TreeTableConfig& config, std::initializer_list<int> path) {
    const auto id = path_id(config, path);
    return id && expanded_state(*id, config.default_expanded);
}

bool menu_entry(const char* label) {
    ImGuiWindow* menu = ImGui::GetCurrentWindow();
    // A button rather than a menu item, so the entry also works in the popup that row opens.
    const bool chosen = ImGui::Button(label);
    note_item(label);
    // A submenu opened by hovering takes the focus, and while it is open no entry of this
    // menu reacts to the pointer: pointing at one closes the submenu, as menu items do.
    ImGuiContext& g = *GImGui;
    if (!chosen && g.HoveredWindow == menu && ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())) {
        // Finds this menu's place in the popup stack and closes every popup above it.
        for (int level = 0; level + 1 < g.OpenPopupStack.Size; ++level) {
            if (g.OpenPopupStack[level].Window != menu) continue;
            ImGui::ClosePopupToLevel(level + 1, true);
            break;
        }
    }
    // Choosing an entry closes the menu it sits in.
    if (chosen) ImGui::CloseCurrentPopup();
    return chosen;
}

} // namespace quorlith::gui::sidebar
