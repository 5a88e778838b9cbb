/*
 * Lets the user derive a new layer from an output already shown on a map. source_candidates lists
 * every node output behind every layer, and the window keeps one assigned slot per input of the
 * derivative kind. Each frame, show_contents rebuilds that list, offers each input only outputs of
 * its own kind, and enables "Accept" only while can_accept holds. accept has the kind build its
 * graph from the slots, adds a grey colormapped layer to the map when the map still exists, and
 * stores the graph either way. add_derivative_entries opens one such window per clicked kind.
 */
#include "gui/windows/derivative_creation_window.h"

#include <algorithm>

#include <imgui.h>

#include "appstate/app_state.h"
#include "gui/located_items.h"
#include "gui/sidebar/tree_table.h"
#include "gui/widgets.h"
#include "types/map_types/colormap_range.h"
#include "util/log.h"

namespace quorlith {
namespace {

// Log target for messages from this window.
constexpr const char* kTarget = "quorlith::gui::windows::derivative_creation_window";

// Linear search that returns the first candidate with an equal slot, or nullptr when the slot is
// not offered, for example after its layer was removed.
const SourceCandidate* find_candidate(std::span<const SourceCandidate> candidates, const SlotId& slot) {
    for (const SourceCandidate& c : candidates)
        if (c.slot == slot) return &c;
    return nullptr;
}

} // namespace

std::vector<SourceCandidate> source_candidates(const AppState& state) {
    std::vector<SourceCandidate> out;
    // The lock lives as long as `graph`, so it is held for the whole walk over maps and layers.
    auto graph = state.compositor->graph()->lock();
    for (const auto& [id, map] : state.maps) {
        for (const RenderLayer& layer : map.layers) {
            const SourceId source = layer.output.source_id;
            // A layer whose source is not in the graph offers nothing, rather than failing in
            // get_source.
            if (!graph->contains(source)) continue;
            for (const SlotDescriptor& output : graph->get_source(source).outputs()) {
                // The label joins map, layer and output: map "Alps", layer "DEM" and output
                // "height" give "Alps/DEM→height".
                out.push_back({SlotId{source, output.name, output.kind},
                               map.name + "/" + layer.name + "→" + std::string(output.name), layer.name});
            }
        }
    }
    return out;
}

DerivativeCreationWindow::DerivativeCreationWindow(std::shared_ptr<const DerivativeKind> kind, MapId map,
                                                   const RenderLayer& layer)
    : title_("Create " + std::string(kind->name()) + " of \"" + layer.name + "\""), source_layer_name_(layer.name),
      kind_(std::move(kind)),
      id_(next_window_id()), map_(map) {
    // Names and kinds are paired by index. With three names and two kinds, the third input takes
    // Float.
    const auto names = kind_->inputs();
    const auto kinds = kind_->input_kinds();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const TileDataKind input_kind = i < kinds.size() ? kinds[i] : TileDataKind::Float;
        // Every input starts on the layer's output, even one whose kind differs from the input's.
        // "Accept" then stays disabled until the user picks a matching source.
        inputs_.push_back({std::string(names[i]), input_kind, layer.output});
    }
}

bool DerivativeCreationWindow::can_accept(std::span<const SourceCandidate> candidates) const {
    return std::all_of(inputs_.begin(), inputs_.end(), [&](const Input& input) {
        // Two checks per input: the kind must match, and the slot must still be offered, so
        // removing the source layer disables "Accept".
        return input.assigned.kind == input.kind && find_candidate(candidates, input.assigned) != nullptr;
    });
}

void DerivativeCreationWindow::show_contents(AppState& state) {
    // Rebuilt every frame, so the combos and the check below follow layers being added or removed
    // while the window is open.
    const std::vector<SourceCandidate> candidates = source_candidates(state);
    if (ImGui::BeginTable("grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        gui::heading("Input Assignments");
        gui::note_item("Input Assignments");
        for (Input& input : inputs_) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(input.name.c_str());
            ImGui::TableNextColumn();
            const SourceCandidate* current = find_candidate(candidates, input.assigned);
            // A placeholder is shown when the assignment is not offered or has the wrong kind,
            // which is the same case can_accept rejects.
            const char* preview = current != nullptr && input.assigned.kind == input.kind ? current->label.c_str()
                                                                                          : "SOURCE_NAME";
            // A combo in a fitted column takes no width of its own: size it for its longest label.
            float width = ImGui::CalcTextSize("SOURCE_NAME").x;
            for (const SourceCandidate& candidate : candidates)
                width = std::max(width, ImGui::CalcTextSize(candidate.label.c_str()).x);
            ImGui::SetNextItemWidth(width + ImGui::GetStyle().FramePadding.x * 2.0f + ImGui::GetFrameHeight());
            // "##" hides the label and keys the combo on the input name.
            if (ImGui::BeginCombo(("##" + input.name).c_str(), preview)) {
                // Only outputs of the kind the input takes: a derivative of colour tiles means nothing.
                for (const SourceCandidate& candidate : candidates) {
                    if (candidate.slot.kind != input.kind) continue;
                    const bool assigned = candidate.slot == input.assigned;
                    // Picking the entry that is already assigned changes nothing.
                    if (ImGui::Selectable(candidate.label.c_str(), assigned) && !assigned)
                        input.assigned = candidate.slot;
                    gui::note_item(candidate.label);
                }
                ImGui::EndCombo();
            }
            gui::note_item(input.name);
        }
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::Separator();
        ImGui::TableNextColumn();
        ImGui::Separator();
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // `ready` both greys out the button and guards the call, so a click can never run accept
        // on an invalid assignment.
        const bool ready = can_accept(candidates);
        ImGui::BeginDisabled(!ready);
        if (ImGui::Button("Accept") && ready) accept(state);
        ImGui::EndDisabled();
        gui::note_item("Accept");
        ImGui::SameLine();
        // Cancel only flags the window for closing. No graph or layer is created.
        if (ImGui::Button("Cancel")) should_close_ = true;
        gui::note_item("Cancel");
        ImGui::EndTable();
    }
}

void DerivativeCreationWindow::accept(AppState& state) {
    std::vector<SlotId> slots;
    for (const Input& input : inputs_) slots.push_back(input.assigned);
    // Named after what it is made from, which the user may have changed since the window opened.
    std::string input_name = source_layer_name_;
    // The name comes from the layer that currently offers the first input's slot. If there are no
    // inputs or the slot is gone, the stored name is kept.
    if (!slots.empty()) {
        const std::vector<SourceCandidate> candidates = source_candidates(state);
        if (const SourceCandidate* assigned = find_candidate(candidates, slots.front())) input_name = assigned->layer_name;
    }
    // The kind receives the slots in input order.
    DerivativeGraph graph = kind_->create(*state.compositor->graph(), slots);
    // The values are normalised to 0..1 with outliers clamped to a fixed colour, and needs_rerange
    // asks for the range to be recomputed by 5% percentile clipping.
    ColormapSettings colormap = ColormapSettings::overlay_preset(state.colormaps->set.names); // "gray"
    colormap.range = {0.0f, 1.0f};
    colormap.invert_colormap = false;
    colormap.lower_outliers = OutlierMode::Clamp;
    colormap.higher_outliers = OutlierMode::Clamp;
    colormap.lower_outlier_color = {255, 0, 255, 255};
    colormap.higher_outlier_color = {255, 0, 255, 255};
    colormap.needs_rerange = true;
    colormap.range_mode = range_mode::PercentClip{5.0f};
    // When the map was closed meanwhile, no layer is added, but the graph is still stored below.
    if (const auto map = state.maps.find(map_); map != state.maps.end()) {
        RenderLayer layer;
        layer.derivative_graph_id = graph.id;
        layer.colormap = colormap;
        layer.output = graph.output;
        layer.id = next_render_layer_id();
        layer.name = std::string(kind_->name()) + " of " + input_name;
        layer.opacity = 0.5f;
        layer.layer_type = TileDataKind::Float;
        layer.visible = true;
        // The layer's range starts from the compositor's value range for the new output.
        start_range(layer, state.compositor->get_value_range(layer.output));
        map->second.layers.push_back(std::move(layer));
    } else {
        QLOG_INFO(kTarget, "The map of the derivative is gone; the derivative graph is kept without a layer");
    }
    // insert_or_assign replaces any graph already stored under the same id.
    state.derivative_graphs.insert_or_assign(graph.id, std::move(graph));
    should_close_ = true;
}

void add_derivative_entries(std::span<const std::shared_ptr<const DerivativeKind>> kinds,
                            Guarded<WindowList>& windows, MapId map, const RenderLayer& layer) {
    for (const auto& kind : kinds) {
        const std::string label(kind->name());
        // menu_entry reports a click. An unclicked entry, or a poisoned window list, opens
        // nothing.
        if (!gui::sidebar::menu_entry(label.c_str())) continue;
        if (windows.is_poisoned()) continue;
        add_dialog(windows, std::make_unique<DerivativeCreationWindow>(kind, map, layer));
    }
}

} // namespace quorlith
