#pragma once
// The Annotations section of the side panel: one row per annotation layer with its
// visibility marker, kind glyph and name, its settings as child rows, its context menu,
// and the buttons "Add new..." and "Load..." below. GUI thread only.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorlith {
struct AppState;
struct AnnotationLayer;
} // namespace quorlith

namespace quorlith::gui::sidebar {

// The rows; `annotations_tab_active` shows the edited layer's marker as "✎".
void annotation_table_ui(AppState& state, bool annotations_tab_active);
// The body of one row's context menu; "Remove" only records the id in `pending_removal`.
void annotation_context_menu(AppState& state, const AnnotationLayer& layer,
                             std::optional<std::uint64_t>& pending_removal);
// "Add new..." and "Load...".
void section_buttons_ui(AppState& state);
// The table and its buttons, as the side panel draws them. An export that waits for another
// program's hold on its folder shows in the project's wait window (ProjectModule).
void show_annotations_section(AppState& state);

// "Export Shapefile": a save dialog, the ".shp" extension, a question before another set
// is overwritten, then the export task. False when nothing was started, or when the question
// waits in the window (no box could show it): the export starts once it is answered Yes there.
bool export_layer_shapefile(AppState& state, const AnnotationLayer& layer);

} // namespace quorlith::gui::sidebar
