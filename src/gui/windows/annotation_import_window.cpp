/*
 * Draws the shapefile import dialog: a settings table, a progress bar for the running import, and
 * Import/Cancel buttons. Before Import, the window holds the reader and its own keep-running and
 * close flags. start_import hands the reader to a new import task, takes the task's flags in place
 * of its own, and adds the task to the shared task list, so should_close and Cancel then act on
 * the task. The task list is locked only in short scopes while the window finds its task by id.
 */
#include "gui/windows/annotation_import_window.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "appstate/app_state.h"
#include "controllers/shapefile_import.h"
#include "gui/located_items.h"
#include "gui/noted_letters.h"
#include "platform/dialogs.h"

namespace quorlith {
namespace {

// Colour bytes from 0 to 255 map to floats from 0 to 1 for the picker and back, clamped and
// rounded. For example, 0.5 gives 0.5*255+0.5 = 128.0, which is stored as 128.
ImVec4 to_float(const Rgba8& c) {
    return ImVec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
}
Rgba8 to_bytes(const float* c) {
    Rgba8 out{};
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(c[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    return out;
}

} // namespace

AnnotationImportWindow::AnnotationImportWindow(std::uint64_t id, std::string title,
                                               std::shared_ptr<ShapefileReader> reader, Settings settings)
    : title_(std::move(title)), reader_(std::move(reader)), settings_(std::move(settings)), id_(id) {
    // A null reader, or one without a numeric "radius" field, leaves Areas unavailable.
    has_radius_ = reader_ && reader_->numeric_field("radius").has_value();
}

bool AnnotationImportWindow::target_enabled(AnnotationType target) const {
    switch (target) {
    // Traced: with incoming Points, Points is enabled, Areas only with a radius, and neither box
    // kind. With incoming Polygons, Points, BoundingBoxes and Polygons are enabled, but never
    // Areas.
    case AnnotationType::Points: return settings_.incoming != AnnotationType::Areas;
    case AnnotationType::Areas: return settings_.incoming == AnnotationType::Points && has_radius_;
    default:
        return settings_.incoming == AnnotationType::BoundingBoxes || settings_.incoming == AnnotationType::Polygons;
    }
}

void AnnotationImportWindow::show_contents(AppState& state) {
    // The name comes from the file's, before it is a layer's.
    gui::note_text(settings_.name);
    // The settings freeze once an import task exists.
    ImGui::BeginDisabled(task_id_.has_value());
    if (ImGui::BeginTable("settings", 2)) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Name");
        ImGui::TableNextColumn();
        ImGui::InputText("##name", &settings_.name);
        gui::note_item("Name");

        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Color");
        ImGui::TableNextColumn();
        ImVec4 colour = to_float(settings_.color);
        if (ImGui::ColorEdit4("##color", &colour.x, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaPreviewHalf))
            settings_.color = to_bytes(&colour.x);
        gui::note_item("Color");

        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Target Type");
        ImGui::TableNextColumn();
        bool first = true;
        for (const AnnotationType kind :
             {AnnotationType::Points, AnnotationType::Areas, AnnotationType::BoundingBoxes, AnnotationType::Polygons}) {
            // Areas only appear where a file can give them.
            if (kind == AnnotationType::Areas && !target_enabled(kind)) continue;
            if (!first) ImGui::SameLine();
            first = false;
            const std::string label(to_string(kind));
            // Other kinds that are unavailable stay visible but disabled, and a click is checked
            // again before the target changes.
            ImGui::BeginDisabled(!target_enabled(kind));
            // Each selectable is sized to its own text, so the kinds sit side by side as compact
            // labels.
            const ImVec2 size = ImGui::CalcTextSize(label.c_str());
            if (ImGui::Selectable(label.c_str(), settings_.target == kind, 0, size) && target_enabled(kind))
                settings_.target = kind;
            ImGui::EndDisabled();
            gui::note_item(label);
        }

        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Projection Code");
        ImGui::TableNextColumn();
        // Any 32-bit value can be entered here; start_import checks that the code is known before
        // anything runs.
        ImGui::DragScalar("##epsg", ImGuiDataType_U32, &settings_.source_epsg, 1.0f, nullptr, nullptr, "%u");
        gui::note_item("Projection Code");
        ImGui::EndTable();
    }
    ImGui::EndDisabled();
    ImGui::Separator();

    ImGui::BeginDisabled(!task_id_.has_value());
    {
        // The lock is held only within this block; the list is locked again below, after Import
        // may have added the task.
        auto tasks = state.tasks->lock();
        if (task_id_) {
            for (const auto& task : *tasks) {
                if (task->id() != *task_id_) continue;
                // Progress is read as a percentage: 50 becomes 0.5, and anything above 100 is
                // drawn full.
                ImGui::ProgressBar(std::min(task->progress() / 100.0f, 1.0f), ImVec2(-1.0f, 0.0f), "");
                gui::note_item("progress");
            }
        }
    }
    ImGui::EndDisabled();
    ImGui::Separator();

    ImGui::BeginDisabled(task_id_.has_value());
    const bool import = ImGui::Button("Import");
    ImGui::EndDisabled();
    gui::note_item("Import");
    // An import needs a non-empty name and no task yet; an empty name makes the click do nothing.
    if (import && !task_id_ && !settings_.name.empty()) start_import(state);
    {
        auto tasks = state.tasks->lock();
        if (task_id_) {
            for (const auto& task : *tasks)
                if (task->id() == *task_id_ && task->is_finished()) close_->exchange(true);
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) {
        // Before an import starts, this flag belongs to the window alone. After the start it is
        // the task's flag, so Cancel also asks the running import to stop.
        keep_running_->exchange(false);
        close_->exchange(true);
    }
    gui::note_item("Cancel");
}

void AnnotationImportWindow::start_import(AppState& state) {
    // An unknown code must not start an import; the dialog stays open for another one.
    if (!source_epsg_known(settings_.source_epsg)) {
        platform::message_boxes()->show(platform::MessageLevel::Error, "Error importing shapefile",
                                        fmt::format("The projection code {} is not known", settings_.source_epsg));
        return;
    }
    // The reader moves into the task, and the window keeps no file access afterwards.
    auto task = start_shapefile_import(std::move(reader_), settings_.name, settings_.incoming, settings_.target,
                                       settings_.color, settings_.source_epsg, settings_.projection, std::nullopt);
    reader_.reset();
    task_id_ = task->id();
    keep_running_ = task->keep_running();
    // From here on, should_close follows the task's finished flag.
    close_ = task->finished_flag();
    // Ownership of the task passes to the shared task list; the window keeps only its id to find
    // it each frame.
    add_task(*state.tasks, std::move(task));
}

} // namespace quorlith
