#pragma once
// The side panel's indented, collapsible one-line rows, shared by the Maps, Grids
// and Annotations sections. Row state (expanded, has children, last region) and each
// table's selected and hovered row live in the toolkit's per-id memory, keyed by the
// row's position among its siblings, not by the object the row shows. GUI thread only.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace quorlith::gui::sidebar {

struct TreeTableConfig {
    const char* id_text;       // salts every id of the table's state
    float indentation_step;    // points added per depth level
    bool default_expanded;     // for rows whose state was never recorded
};

inline constexpr TreeTableConfig kMapsTable{"Maps", 5.0f, true};
inline constexpr TreeTableConfig kGridsTable{"Grids", 25.0f, false};
inline constexpr TreeTableConfig kAnnotationsTable{"Annotations", 25.0f, false};

struct RowOptions {
    bool selectable = false; // takes part in the table's selection
    bool selected = false;   // is the section's selected object
};

class TreeTable {
public:
    // Draws one table; `body` adds its top-level rows in order.
    static void show(const TreeTableConfig& config, const std::function<void(TreeTable&)>& body);

    // Adds a row one depth below the enclosing `children` call (depth 0 at the top).
    // `content` draws the row's own widgets; `menu`, when given, the entries of its
    // context menu. True when the row was clicked with the primary button this frame.
    // Under a collapsed parent nothing is drawn and the result is false.
    bool row(const RowOptions& options, const std::function<void()>& content,
             const std::function<void()>& menu = {});
    // Rows added inside `body` are children of the row added last.
    void children(const std::function<void()>& body);

    // The region a row occupied in the last frame it was drawn, by its position path from
    // the table's top ({0} first top-level row, {0, 1} its second child).
    static std::optional<ImRect> row_region(const TreeTableConfig& config, std::initializer_list<int> path);
    static bool is_expanded(const TreeTableConfig& config, std::initializer_list<int> path);

private:
    struct Level {
        ImGuiID parent;
        int next_index;
        int depth;
        bool visible;
    };
    explicit TreeTable(const TreeTableConfig& config, ImGuiID scope);

    const TreeTableConfig& config_;
    ImGuiID scope_;
    std::vector<Level> levels_;
    ImGuiID last_row_ = 0;
    bool last_row_expanded_ = false;
    std::optional<ImRect> area_; // union of this frame's row regions
};

// A context-menu entry: a button that closes the whole menu, submenus included, when chosen.
bool menu_entry(const char* label);

} // namespace quorlith::gui::sidebar
