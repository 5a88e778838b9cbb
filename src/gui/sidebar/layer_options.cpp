#include "gui/sidebar/layer_options.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "appstate/app_state.h"
#include "gui/located_items.h"
#include "types/map_types/colormap_range.h"
#include "gui/map/colormap_widget.h"

namespace quorlith::gui::sidebar {
namespace {

std::string noted(std::string_view what, std::string_view layer_name) {
    std::string out(what);
    out += ' ';
    out += layer_name;
    return out;
}

// A row of the full width and one widget's height: the label in its 60-point column,
// then the row's widgets. Returns the row's region.
template <class F>
ImRect option_row(const char* label, F&& widgets) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImRect region(start, ImVec2(start.x + ImGui::GetContentRegionAvail().x, start.y + ImGui::GetFrameHeight()));
    ImGui::PushID(label);
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorScreenPos(ImVec2(start.x + kOptionLabelWidth, start.y));
    widgets(region);
    ImGui::EndGroup();
    ImGui::PopID();
    return region;
}

bool any_key_held() {
    const ImGuiIO& io = ImGui::GetIO();
    for (const bool down : io.KeysDown)
        if (down) return true;
    return false;
}

void range_row(const LayerOptionsInputs& in) {
    ColormapSettings& s = *in.colormap;
    option_row("Range", [&](const ImRect& region) {
        // Limits only hold while the user is at the row: a range set elsewhere (by a mode,
        // the histogram or a saved project) is shown as it is.
        const bool active = ImGui::IsMouseHoveringRect(region.Min, region.Max) || any_key_held();
        const RangeFieldRules rules = range_field_rules(active, in.value_range);
        const ImGuiSliderFlags flags = rules.limited ? ImGuiSliderFlags_AlwaysClamp : ImGuiSliderFlags_None;
        const ImGuiStyle& style = ImGui::GetStyle();
        const float fixed = ImGui::CalcTextSize("...").x + ImGui::CalcTextSize("Invert").x +
                            2.0f * style.FramePadding.x + 3.0f * style.ItemSpacing.x;
        const float field = std::max((region.Max.x - ImGui::GetCursorScreenPos().x - fixed) * 0.5f, 30.0f);

        float start = s.range.start;
        ImGui::SetNextItemWidth(field);
        if (ImGui::DragFloat("##start", &start, rules.speed, rules.min, rules.max, "%.3f", flags))
            edit_range_end(s, &ColormapSettings::Range::start, start, active);
        note_item(noted("range start", in.layer_name));
        ImGui::SameLine();
        ImGui::TextUnformatted("...");
        ImGui::SameLine();
        float end = s.range.end;
        ImGui::SetNextItemWidth(field);
        if (ImGui::DragFloat("##end", &end, rules.speed, rules.min, rules.max, "%.3f", flags))
            edit_range_end(s, &ColormapSettings::Range::end, end, active);
        note_item(noted("range end", in.layer_name));
        ImGui::SameLine();
        if (ImGui::Button("Invert")) {
            swap_range_ends(s);
            s.range_mode = range_mode::Custom{};
        }
        note_item(noted("Range Invert", in.layer_name));
    });
}

void parameter_table(const LayerOptionsInputs& in) {
    auto graph = in.compositor.graph()->lock();
    if (!ImGui::BeginTable("parameters", 2, ImGuiTableFlags_None)) return;
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, kOptionLabelWidth);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    int index = 0;
    for (const auto& [source_id, name] : in.derivative->exported_attributes) {
        ImGui::PushID(index++);
        ImGui::TableNextRow(ImGuiTableRowFlags_None, kParameterRowHeight);
        ImGui::TableSetColumnIndex(0);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(name.c_str());
        ImGui::TableSetColumnIndex(1);
        TileSource& source = graph->get_source(source_id);
        float value = source.get_parameter(name).value_or(0.0f);
        ImGui::SetNextItemWidth(-FLT_MIN);
        bool changed = false;
        if (const auto range = source.parameter_range(name)) {
            changed = ImGui::SliderFloat("##value", &value, range->min, range->max, "%.3f",
                                         ImGuiSliderFlags_AlwaysClamp);
        } else {
            changed = ImGui::DragFloat("##value", &value, 1.0f);
        }
        note_item(noted(name, in.layer_name));
        if (changed) {
            source.set_parameter(name, value);
            // The range no longer follows the data: new parameters, same colours.
            if (in.colormap) in.colormap->range_mode = range_mode::Custom{};
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

} // namespace

void layer_options_ui(const LayerOptionsInputs& in) {
    ImGui::BeginGroup();
    if (in.colormap) {
        ImGui::Dummy(ImVec2(1.0f, 1.0f));
        option_row("Colormap", [&](const ImRect& region) {
            gui::colormaps::colormap_selector(in.layer_name, *in.colormap, in.table, region.Max.y);
        });
        const bool open = ImGui::TreeNodeEx("Histogram", ImGuiTreeNodeFlags_None);
        note_item(noted("Histogram", in.layer_name));
        if (open) {
            gui::colormaps::layer_colormap_ui(gui::colormaps::LayerColormapInputs{
                in.layer_name, *in.colormap, in.output, in.statistics, in.compositor, in.table});
            ImGui::TreePop();
        }
        range_row(in);
    }
    option_row("Opacity", [&](const ImRect& region) {
        ImGui::SetNextItemWidth(std::max(region.Max.x - ImGui::GetCursorScreenPos().x, 30.0f));
        ImGui::SliderFloat("##opacity", &in.opacity, 0.0f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
        note_item(noted("opacity", in.layer_name));
    });
    if (in.derivative != nullptr) parameter_table(in);
    ImGui::EndGroup();
}

} // namespace quorlith::gui::sidebar
