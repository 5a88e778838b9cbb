/*
 * Draws the side panel's annotation layers as a tree table. Each layer gets a row with a
 * visibility toggle, a glyph for its kind in the layer colour, and its fitted name, plus one child
 * row whose colour, size and opacity controls write straight into the layer. Clicking a row
 * selects that layer. The context menu opens an edit window, requests a zoom, exports a shapefile
 * or marks the layer for removal. The buttons below open a window for a new layer with the next
 * colour, or import a chosen shapefile.
 */
#include "gui/sidebar/annotations.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "appstate/app_state.h"
#include "controllers/shapefile_export.h"
#include "gui/file_handlers.h"
#include "gui/located_items.h"
#include "gui/sidebar/tree_table.h"
#include "gui/widgets.h"
#include "gui/windows/annotation_layer_window.h"
#include "platform/dialogs.h"
#include "platform/window_messages.h"
#include "platform/file_dialogs.h"

namespace quorlith::gui::sidebar {
namespace {

const char* kind_glyph(AnnotationType type) {
    switch (type) {
    case AnnotationType::Points: return "●";
    case AnnotationType::Areas: return "⊙";
    case AnnotationType::BoundingBoxes: return "□";
    case AnnotationType::Polygons: return "⬡";
    }
    return "?";
}

// Scales each 0–255 channel to 0–1; for example, 128 gives about 0.502.
ImVec4 to_float(const Rgba8& c) {
    return ImVec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
}

void row_content(AnnotationLayer& layer, bool edited) {
    // While the layer is edited, the marker is "✎" and is drawn unselected, but a click on it
    // still flips visibility.
    const char* marker = edited ? "✎" : (layer.visible ? "◉" : "○");
    if (selectable_label(marker, !edited && layer.visible)) layer.visible = !layer.visible;
    note_item("annotation visibility " + layer.name);
    ImGui::SameLine();
    ImGui::TextColored(to_float(layer.color), "%s", kind_glyph(layer.data.type()));
    ImGui::SameLine(0.0f, 5.0f);
    // The name is fitted to whatever width is left after asking the panel for kLeastNameWidth of
    // room from the name's start.
    require_panel_reach(ImGui::GetCursorScreenPos().x + kLeastNameWidth);
    fitted_text(layer.name, ImGui::GetContentRegionAvail().x);
    note_item("annotation " + layer.name);
}

void settings_rows(AnnotationLayer& layer) {
    // The layer name scopes the "##color", "##size" and "##opacity" IDs, so the controls of
    // different layers stay apart.
    ImGui::PushID(layer.name.c_str());
    if (ImGui::BeginTable("settings", 2)) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Color");
        ImGui::TableNextColumn();
        ImVec4 colour = to_float(layer.color);
        if (ImGui::ColorEdit4("##color", &colour.x, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaPreviewHalf)) {
            const float f[4] = {colour.x, colour.y, colour.z, colour.w};
            // Converts back with clamping and rounding to nearest: 0.502 * 255 + 0.5 = 128.51,
            // stored as 128, so a colour survives the round trip.
            for (int i = 0; i < 4; ++i)
                layer.color[i] = static_cast<std::uint8_t>(std::clamp(f[i], 0.0f, 1.0f) * 255.0f + 0.5f);
        }
        note_item("Color " + layer.name);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Display Size");
        ImGui::TableNextColumn();
        // AlwaysClamp keeps values typed with Ctrl+click inside 1–10 as well.
        ImGui::SliderFloat("##size", &layer.display_size, 1.0f, 10.0f, "%.1f", ImGuiSliderFlags_AlwaysClamp);
        note_item("Display Size " + layer.name);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Opacity");
        ImGui::TableNextColumn();
        ImGui::SliderFloat("##opacity", &layer.display_opacity, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
        note_item("Opacity " + layer.name);
        ImGui::EndTable();
    }
    ImGui::PopID();
}

bool section_button(const char* label) {
    const bool clicked = ImGui::Button(label);
    note_item(label);
    return clicked;
}

} // namespace

void annotation_table_ui(AppState& state, bool annotations_tab_active) {
    // Removal waits until the table is done, because erasing inside the row loop would break the
    // iteration over annotation_layers.
    std::optional<std::uint64_t> pending_removal;
    TreeTable::show(kAnnotationsTable, [&](TreeTable& table) {
        // Plain references: clang 14 cannot capture structured bindings in lambdas.
        for (auto& entry : state.annotation_layers) {
            const auto& id = entry.first;
            auto& layer = entry.second;
            const bool selected = state.selected_annotation_layer == id;
            const bool clicked = table.row(
                RowOptions{true, selected}, [&] { row_content(layer, selected && annotations_tab_active); },
                [&] { annotation_context_menu(state, layer, pending_removal); });
            // A click on the already selected row changes nothing: rows are selected here, never
            // deselected.
            if (clicked && !selected) state.selected_annotation_layer = id;
            table.children([&] { table.row(RowOptions{}, [&] { settings_rows(layer); }); });
        }
    });
    // The selection stays as it was: a removed layer just has no row any more.
    if (pending_removal) state.annotation_layers.erase(*pending_removal);
}

void annotation_context_menu(AppState& state, const AnnotationLayer& layer,
                             std::optional<std::uint64_t>& pending_removal) {
    // An empty item that gives the menu a width of at least 150 pixels.
    ImGui::Dummy(ImVec2(150.0f, 0.0f));
    if (menu_entry("Edit")) {
        // When try_lock yields nothing, this click opens no window and is not retried.
        if (auto windows = state.windows->try_lock())
            (*windows)->dialogs.push_back(AnnotationLayerWindow::for_layer(next_window_id(), layer));
    }
    if (menu_entry("Zoom to")) state.zoom_request = ZoomRequest{ZoomKind::AnnotationLayer, layer.id};
    if (menu_entry("Export Shapefile")) export_layer_shapefile(state, layer);
    if (menu_entry("Remove")) pending_removal = layer.id;
}

bool export_layer_shapefile(AppState& state, const AnnotationLayer& layer) {
    const auto chosen = platform::file_dialogs()->save_file("", {{"Shape File", {"shp"}}}, {}, "");
    if (!chosen) return false;
    const auto path = with_shp_extension(*chosen);
    // The dialog asked about the file the user named; the other files of the set, or a
    // set reached by changing the extension, it never saw.
    const bool dialog_confirmed = path == *chosen && std::filesystem::exists(path);
    if (dialog_confirmed || !shapefile_set_exists(path)) {
        add_task(*state.tasks, start_shapefile_export(layer, path, state.projection));
        return true;
    }
    // Set only while the answer comes at once: a later one finds this call gone.
    auto started = std::make_shared<bool>(false);
    platform::ask_yes_no_then(
        platform::MessageLevel::Warning, "Overwrite shapefile",
        "The shapefile " + path.string() + " or a file of its set already exists. Overwrite it?",
        [&state, layer, path, started](bool yes) {
            if (!yes) return;
            add_task(*state.tasks, start_shapefile_export(layer, path, state.projection));
            *started = true;
        });
    // True only when the answer came during the call and was Yes.
    return *started;
}

void section_buttons_ui(AppState& state) {
    if (section_button("Add new...")) {
        const Rgba8 color = take_next_annotation_color(state);
        // Unlike "Edit", this waits for the lock, so the new-layer window is always added.
        auto windows = state.windows->lock();
        windows->dialogs.push_back(AnnotationLayerWindow::for_new_layer(next_window_id(), color));
    }
    ImGui::SameLine();
    if (section_button("Load...##annotations")) {
        const auto path = platform::file_dialogs()->open_file("", {{"Shapefile", {"shp"}}}, {});
        // A cancelled dialog imports nothing.
        if (path) file_handlers::import_shapefile(state, *path);
    }
}

void show_annotations_section(AppState& state) {
    // The "✎" marker shows only while the Annotations module is the active one.
    annotation_table_ui(state, state.active_module == ModuleKind::Annotations);
    section_buttons_ui(state);
}

} // namespace quorlith::gui::sidebar
