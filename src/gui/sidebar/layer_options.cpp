#include "gui/sidebar/layer_options.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "appstate/app_state.h"
#include "gui/located_items.h"
#include "types/map_types/colormap_range.h"
#include "gui/map/colormap_widget.h"
#include "gui/widgets.h"

namespace quorlith::gui::sidebar {
namespace {

std::string noted(std::string_view what, std::string_view layer_name) {
    std::string out(what);
    out += ' ';
    out += layer_name;
    return out;
}

// Where an options row puts its label: in a column beside the controls when the panel is
// wide enough for every row of the layer, else on a line of its own above them. One choice
// per layer, so that its rows line up.
struct OptionColumns {
    float left = 0.0f;        // screen x of the rows' start
    float right = 0.0f;       // screen x of the rows' end
    float label_width = 0.0f; // of the label column when beside
    bool beside = true;

    float controls_left() const { return beside ? left + label_width : left; }
    float controls_width() const { return right - controls_left(); }
};

// An options row: the label, then `widgets(left, width)` laid out from the controls' left edge
// in a region `width` wide, one widget high. Returns the row's region.
template <class F>
ImRect option_row(const OptionColumns& columns, const char* label, std::string_view layer_name, F&& widgets) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::PushID(label);
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    note_item(noted(std::string(label) + " label", layer_name));
    if (columns.beside) {
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::SetCursorScreenPos(ImVec2(columns.controls_left(), start.y));
    } else {
        ImGui::SetCursorScreenPos(ImVec2(columns.left, ImGui::GetCursorScreenPos().y));
    }
    widgets(columns.controls_left(), columns.controls_width());
    ImGui::EndGroup();
    ImGui::PopID();
    return ImRect(start, ImVec2(columns.right, ImGui::GetItemRectMax().y));
}

bool any_key_held() {
    const ImGuiIO& io = ImGui::GetIO();
    for (const bool down : io.KeysDown)
        if (down) return true;
    return false;
}

float text_width(const char* text) { return ImGui::CalcTextSize(text).x; }

constexpr const char* kRangeNotKnown = "not known yet";

// The range fields show three decimals; far from zero that grows past any panel, so there
// they show seven significant digits, without rounding the value to what is shown.
struct RangeFormat {
    const char* format;
    ImGuiSliderFlags flags;
};
RangeFormat range_format(const ColormapSettings::Range& range) {
    const float magnitude = std::max(std::fabs(range.start), std::fabs(range.end));
    if (magnitude < 1.0e6f) return {"%.3f", ImGuiSliderFlags_None};
    return {"%.7g", ImGuiSliderFlags_NoRoundToFormat};
}

// Width of a field that shows `value` whole in `format`.
float field_width_for(float value, const char* format) {
    char text[64];
    ImFormatString(text, sizeof text, format, value);
    return std::max(text_width(text) + 2.0f * ImGui::GetStyle().FramePadding.x, kLeastFieldWidth);
}

// The "Range" row's layout in a controls region `width` wide: two fields that share what is
// left after "..." (and "Invert", when it fits on their line; else it goes on the next line).
struct RangeLayout {
    float field = 0.0f;
    bool invert_below = false;
};
float range_fields_least(const ColormapSettings::Range& range) {
    const RangeFormat format = range_format(range);
    const float field = std::max(field_width_for(range.start, format.format), field_width_for(range.end, format.format));
    return 2.0f * field + text_width("...") + 2.0f * ImGui::GetStyle().ItemSpacing.x;
}
RangeLayout range_layout(const ColormapSettings::Range& range, float width) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float dots = text_width("...");
    const float invert = button_width("Invert");
    const float least = range_fields_least(range);
    RangeLayout layout;
    layout.invert_below = width < least + invert + spacing;
    const float shared = layout.invert_below ? width - dots - 2.0f * spacing : width - dots - invert - 3.0f * spacing;
    layout.field = std::max(shared * 0.5f, kLeastFieldWidth);
    return layout;
}

void range_row(const LayerOptionsInputs& in, const OptionColumns& columns) {
    if (in.awaiting_range) {
        // The layer is not drawn yet; its stand-in range is no range of its data.
        option_row(columns, "Range", in.layer_name, [&](float /*left*/, float /*width*/) {
            ImGui::AlignTextToFramePadding();
            ImGui::TextDisabled("%s", kRangeNotKnown);
            note_item(noted("range not known", in.layer_name));
        });
        return;
    }
    ColormapSettings& s = *in.colormap;
    const RangeLayout layout = range_layout(s.range, columns.controls_width());
    // Limits only hold while the user is at the row: a range set elsewhere (by a mode,
    // the histogram or a saved project) is shown as it is. The row's extent is known before
    // its widgets: one line of fields, under the label when it is above, "Invert" below them.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetFrameHeightWithSpacing();
    const int lines = (columns.beside ? 1 : 2) + (layout.invert_below ? 1 : 0);
    const ImRect region(start, ImVec2(columns.right, start.y + line * static_cast<float>(lines)));
    const bool active = ImGui::IsMouseHoveringRect(region.Min, region.Max) || any_key_held();
    const RangeFieldRules rules = range_field_rules(active, in.value_range);
    const RangeFormat format = range_format(s.range);
    const ImGuiSliderFlags flags = format.flags | (rules.limited ? ImGuiSliderFlags_AlwaysClamp : ImGuiSliderFlags_None);
    option_row(columns, "Range", in.layer_name, [&](float left, float /*width*/) {
        float start_value = s.range.start;
        ImGui::SetNextItemWidth(layout.field);
        if (ImGui::DragFloat("##start", &start_value, rules.speed, rules.min, rules.max, format.format, flags))
            edit_range_end(s, &ColormapSettings::Range::start, start_value, active);
        note_item(noted("range start", in.layer_name));
        ImGui::SameLine();
        ImGui::TextUnformatted("...");
        ImGui::SameLine();
        float end_value = s.range.end;
        ImGui::SetNextItemWidth(layout.field);
        if (ImGui::DragFloat("##end", &end_value, rules.speed, rules.min, rules.max, format.format, flags))
            edit_range_end(s, &ColormapSettings::Range::end, end_value, active);
        note_item(noted("range end", in.layer_name));
        if (layout.invert_below) {
            ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
        } else {
            ImGui::SameLine();
        }
        if (ImGui::Button("Invert")) {
            swap_range_ends(s);
            s.range_mode = range_mode::Custom{};
        }
        note_item(noted("Range Invert", in.layer_name));
    });
}

// What a parameter's field needs to show its value whole.
float parameter_least(float value) { return field_width_for(value, "%.3f") + kSliderGrab; }

void parameter_rows(const LayerOptionsInputs& in, const OptionColumns& columns) {
    auto graph = in.compositor.graph()->lock();
    int index = 0;
    // Plain references: clang 14 cannot capture structured bindings in lambdas.
    for (const auto& attribute : in.derivative->exported_attributes) {
        const auto& source_id = attribute.first;
        const auto& name = attribute.second;
        ImGui::PushID(index++);
        TileSource& source = graph->get_source(source_id);
        float value = source.get_parameter(name).value_or(0.0f);
        bool changed = false;
        option_row(columns, name.c_str(), in.layer_name, [&](float /*left*/, float width) {
            ImGui::SetNextItemWidth(width);
            if (const auto range = source.parameter_range(name)) {
                changed = ImGui::SliderFloat("##value", &value, range->min, range->max, "%.3f",
                                             ImGuiSliderFlags_AlwaysClamp);
            } else {
                changed = ImGui::DragFloat("##value", &value, 1.0f);
            }
            note_item(noted(name, in.layer_name));
        });
        if (changed) {
            source.set_parameter(name, value);
            // The range no longer follows the data: new parameters, same colours. A layer still
            // waiting for its first range has no colours to keep.
            if (in.colormap && !in.awaiting_range) in.colormap->range_mode = range_mode::Custom{};
        }
        ImGui::PopID();
    }
}

// The label column and whether the labels go beside the controls, from what every row of the
// layer needs. The panel is kept wide enough for the rows with their labels above.
OptionColumns option_columns(const LayerOptionsInputs& in) {
    OptionColumns columns;
    columns.left = ImGui::GetCursorScreenPos().x;
    columns.right = columns.left + ImGui::GetContentRegionAvail().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float widest_label = text_width("Opacity");
    float least_controls = text_width("0.000") + 2.0f * ImGui::GetStyle().FramePadding.x + kSliderGrab;
    if (in.colormap) {
        widest_label = std::max({widest_label, text_width("Colormap"), text_width("Range")});
        least_controls = std::max(least_controls, gui::colormaps::preview_size(in.table.set.names).x);
        least_controls = std::max(least_controls, range_fields_least(in.colormap->range));
    }
    if (in.derivative != nullptr) {
        auto graph = in.compositor.graph()->lock();
        for (const auto& [source_id, name] : in.derivative->exported_attributes) {
            widest_label = std::max(widest_label, text_width(name.c_str()));
            least_controls = std::max(least_controls, parameter_least(graph->get_source(source_id).get_parameter(name).value_or(0.0f)));
        }
    }
    columns.label_width = std::max(kOptionLabelWidth, widest_label + spacing);
    columns.beside = columns.right - columns.left >= columns.label_width + least_controls;
    gui::require_panel_reach(columns.left + std::max(widest_label, least_controls));
    return columns;
}

} // namespace

void layer_options_ui(const LayerOptionsInputs& in) {
    ImGui::BeginGroup();
    const OptionColumns columns = option_columns(in);
    if (in.colormap) {
        ImGui::Dummy(ImVec2(1.0f, 1.0f));
        option_row(columns, "Colormap", in.layer_name, [&](float /*left*/, float /*width*/) {
            const float row_bottom = ImGui::GetCursorScreenPos().y + ImGui::GetFrameHeight();
            gui::colormaps::colormap_selector(in.layer_name, *in.colormap, in.table, row_bottom);
        });
        const bool open = ImGui::TreeNodeEx("Histogram", ImGuiTreeNodeFlags_None);
        note_item(noted("Histogram", in.layer_name));
        if (open) {
            gui::colormaps::layer_colormap_ui(gui::colormaps::LayerColormapInputs{
                in.layer_name, *in.colormap, in.output, in.statistics, in.compositor, in.table});
            ImGui::TreePop();
        }
        range_row(in, columns);
    }
    option_row(columns, "Opacity", in.layer_name, [&](float /*left*/, float width) {
        ImGui::SetNextItemWidth(width);
        ImGui::SliderFloat("##opacity", &in.opacity, 0.0f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
        note_item(noted("opacity", in.layer_name));
    });
    if (in.derivative != nullptr) parameter_rows(in, columns);
    ImGui::EndGroup();
}

} // namespace quorlith::gui::sidebar
