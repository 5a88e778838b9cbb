/*
 * Draws a layer's colormap controls in the side panel: outlier modes and Invert on the first row,
 * the range mode buttons and value on the second, then a histogram that also takes pointer input.
 * It also draws a selector button whose popup lists every colormap as a preview strip. Every
 * preview samples one row of the "Colormaps" GUI texture, which must exist before any of these
 * run. Layouts are placed by screen position in cells and groups; each row returns its bottom so
 * the next can start below it. Controls are noted with the layer's name so tests can find them.
 */
#include "gui/map/colormap_widget.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "appstate/app_state.h"
#include "gui/fonts.h"
#include "gui/located_items.h"
#include "types/map_types/colormap_range.h"
#include "gui/map/histogram_model.h"
#include "gui/widgets.h"
#include "util/fatal.h"
#include "util/numbers.h"

namespace quorlith::gui::colormaps {
namespace {

// Text size for colormap names and histogram labels, in pixels, independent of the style's font
// size.
constexpr float kNameSize = 14.0f;
// Height kept at the histogram's bottom for the value labels under the plot.
constexpr float kLabelStrip = 15.0f;
// Least height of the range mode row when it is laid out in quarters.
constexpr float kRangeModeRow = 50.0f;
constexpr float kModeComboWidth = 75.0f;
constexpr ImU32 kBlack = IM_COL32(0, 0, 0, 255);
constexpr ImU32 kGrey = IM_COL32(127, 127, 127, 255);
constexpr std::array<OutlierMode, 4> kOutlierModes{OutlierMode::Clamp, OutlierMode::Drop, OutlierMode::Mark,
                                                   OutlierMode::Fade};

// A premultiplied grey wash of equal channels as the toolkit's straight-alpha blending
// draws it: c + dst (1 - c) either way.
ImU32 premultiplied_wash(std::uint8_t c) { return IM_COL32(255, 255, 255, c); }

// Falls back to the current font when the Body font is absent, which happens when add_fonts has
// not run on this context.
ImFont* name_font() {
    ImFont* f = gui::font(TextStyle::Body);
    return f != nullptr ? f : ImGui::GetFont();
}

ImVec2 name_size(std::string_view text) {
    return name_font()->CalcTextSizeA(kNameSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void draw_name(ImDrawList* draw, ImVec2 pos, std::string_view text, ImU32 colour = kBlack) {
    draw->AddText(name_font(), kNameSize, pos, colour, text.data(), text.data() + text.size());
}

// The GL texture name is passed to the toolkit as an ImTextureID; name 0 means the texture was
// never made.
ImTextureID gui_texture(const ColormapTable& table) {
    const gl::GLname name = table.gui_texture.get();
    if (name == 0) fatal("The \"Colormaps\" texture has not been set up");
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
}

// Joins with one space, so for example noted("histogram", "Elevation") gives "histogram
// Elevation".
std::string noted(std::string_view what, std::string_view layer_name) {
    std::string out(what);
    out += ' ';
    out += layer_name;
    return out;
}

// Widget visuals for the state of the last item: rounding from the style, the frame's
// colour and width by inactive, hovered or pressed.
struct Visuals {
    float rounding;
    ImU32 stroke;
    float width;
};
// Active or focused wins over hovered, and gets a frame 2 pixels wide instead of 1.
Visuals item_visuals() {
    const ImGuiStyle& style = ImGui::GetStyle();
    if (ImGui::IsItemActive() || ImGui::IsItemFocused())
        return {style.FrameRounding, ImGui::GetColorU32(ImGuiCol_ButtonActive), 2.0f};
    if (ImGui::IsItemHovered()) return {style.FrameRounding, ImGui::GetColorU32(ImGuiCol_ButtonHovered), 1.0f};
    return {style.FrameRounding, ImGui::GetColorU32(ImGuiCol_Border), 1.0f};
}

// The part of [left, right] inside [clip_left, clip_right], with the texture coordinates
// at its ends, so a gradient far wider than the window keeps its mapping.
PreviewSpan clipped(PreviewSpan span, float clip_left, float clip_right) {
    const float width = span.right - span.left;
    // A span of zero, negative or NaN width is returned unchanged, since its coordinates cannot be
    // interpolated.
    if (!(width > 0.0f)) return span;
    // Linear in x: for left -1000, right 1000 and u from 0 to 1, clipping to 0..200 gives u 0.5
    // and 0.6 at the new ends.
    const auto u_at = [&](float x) { return span.u_left + (span.u_right - span.u_left) * ((x - span.left) / width); };
    PreviewSpan out = span;
    if (span.left < clip_left) {
        out.left = clip_left;
        out.u_left = u_at(clip_left);
    }
    if (span.right > clip_right) {
        out.right = clip_right;
        out.u_right = u_at(clip_right);
    }
    return out;
}

// The id pushes keep the "##mode", "##fade" and "##mark" widgets of the lower and higher cells
// apart.
void outlier_cell(const char* label, const char* id, OutlierMode& mode, Rgba8& colour,
                  std::string_view layer_name) {
    ImGui::PushID(id);
    ImGui::TextUnformatted(label);
    note_item(noted(std::string(label) + " label", layer_name));
    ImGui::SetNextItemWidth(kModeComboWidth);
    const std::string current(to_string(mode));
    const bool open = ImGui::BeginCombo("##mode", current.c_str());
    note_item(noted(std::string(label) + " mode", layer_name));
    if (open) {
        for (const OutlierMode m : kOutlierModes) {
            const std::string name(to_string(m));
            // Only a different choice is written, so picking the current mode leaves the settings
            // untouched.
            if (ImGui::Selectable(name.c_str(), m == mode) && m != mode) mode = m;
            note_item(name);
        }
        ImGui::EndCombo();
    }
    if (mode == OutlierMode::Fade) {
        float percent = fade_percent(colour[3]);
        ImGui::SetNextItemWidth(kModeComboWidth);
        // With both limits 0 the toolkit does not clamp the drag; the percent is turned back into
        // the alpha byte.
        if (ImGui::DragFloat("##fade", &percent, 1.0f, 0.0f, 0.0f, "%.3f")) colour[3] = alpha_from_percent(percent);
        note_item(noted(std::string(label) + " fade", layer_name));
    } else if (mode == OutlierMode::Mark) {
        float c[4];
        for (int k = 0; k < 4; ++k) c[k] = static_cast<float>(colour[k]) / 255.0f;
        if (ImGui::ColorEdit4("##mark", c,
                              ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                  ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf)) {
            // Floats go back to bytes rounded and clamped, so 0.5 gives 128 and values outside
            // 0..1 end at 0 or 255.
            for (int k = 0; k < 4; ++k)
                colour[k] = saturating_cast<std::uint8_t>(std::round(std::clamp(c[k], 0.0f, 1.0f) * 255.0f));
        }
        note_item(noted(std::string(label) + " colour", layer_name));
    }
    ImGui::PopID();
}

// Width an outlier cell needs: its label, the mode list, and the fade field or colour button.
float outlier_cell_width(const char* label, OutlierMode mode) {
    float w = std::max(ImGui::CalcTextSize(label).x, kModeComboWidth);
    // Only Mark adds a colour button, a square as wide as a frame is tall; Fade's field has the
    // combo's width.
    if (mode == OutlierMode::Mark) w = std::max(w, ImGui::GetFrameHeight());
    return w;
}

// Runs `body` in a cell whose top-left corner is `pos`, as a group; returns its bottom.
template <class F>
float cell(ImVec2 pos, F&& body) {
    ImGui::SetCursorScreenPos(pos);
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    // After EndGroup the group is the last item, so its rectangle gives the cell's bottom.
    return ImGui::GetItemRectMax().y;
}

// Lays cells of known widths out left to right from `origin` within `width`, each that does
// not fit on the line beginning a new one. Returns the bottom of the last line.
struct FlowCell {
    float width;
    std::function<void()> body;
};
float flow(ImVec2 origin, float width, std::initializer_list<FlowCell> cells) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = origin.x;
    float line_top = origin.y;
    float line_bottom = origin.y;
    for (const FlowCell& c : cells) {
        // A cell never wraps when it starts a line, so a cell wider than the whole width still
        // goes on a line of its own. For width 100, spacing 8 and two cells of 60, the second
        // starts at 68, would end at 128, and wraps.
        if (x > origin.x && x + c.width > origin.x + width) {
            x = origin.x;
            // The new line starts below the tallest cell of the line before.
            line_top = line_bottom + style.ItemSpacing.y;
        }
        line_bottom = std::max(line_bottom, cell(ImVec2(x, line_top), c.body));
        x += c.width + style.ItemSpacing.x;
    }
    return line_bottom;
}

// Row 2: "Total", "% Clip", "Stdev" and the mode's value, in quarters of the width while each
// fits in its quarter; else one after another, the value on a line of its own. Returns the
// row's bottom.
float range_mode_row(ImVec2 pos, float width, const LayerColormapInputs& in) {
    ColormapSettings& s = in.settings;
    const ImGuiStyle& style = ImGui::GetStyle();
    struct Button {
        const char* label;
        RangeModeButton button;
        std::size_t mode_index;
    };
    constexpr Button kButtons[] = {{"Total", RangeModeButton::Total, 0},
                                   {"% Clip", RangeModeButton::PercentClip, 1},
                                   {"Stdev", RangeModeButton::StandardDeviations, 2}};
    const auto mode_button = [&](const Button& b) {
        // The returned closure refers to the entries of kButtons and to the settings and inputs,
        // not copies of them.
        return [&s, &in, &b] {
            if (selectable_label(b.label, s.range_mode.index() == b.mode_index)) choose_range_mode(s, b.button);
            note_item(noted(b.label, in.layer_name));
        };
    };
    // Least width of the value field: a sample value in the percent format plus the frame padding
    // on both sides.
    const float value_least = ImGui::CalcTextSize("99.0%").x + 2.0f * style.FramePadding.x;
    const auto value_field = [&](float field_width) {
        return [&s, &in, field_width] {
            ImGui::SetNextItemWidth(field_width);
            if (auto* clip = std::get_if<range_mode::PercentClip>(&s.range_mode)) {
                float percent = clip->percent;
                if (ImGui::DragFloat("##percent", &percent, 0.1f, 0.0f, kMaxClipPercent, "%.1f%%",
                                     ImGuiSliderFlags_AlwaysClamp))
                    set_range_mode_value(s, percent);
                note_item(noted("percent", in.layer_name));
            } else if (auto* deviations = std::get_if<range_mode::StandardDeviations>(&s.range_mode)) {
                float factor = deviations->factor;
                if (ImGui::DragFloat("##factor", &factor, 1.0f, 0.0f, kMaxDeviationFactor, "%.2f\xcf\x83",
                                     ImGuiSliderFlags_AlwaysClamp))
                    set_range_mode_value(s, factor);
                note_item(noted("factor", in.layer_name));
            }
        };
    };
    float widest = 0.0f;
    for (const Button& b : kButtons) widest = std::max(widest, ImGui::CalcTextSize(b.label).x);
    // Passes the panel the right edge that the widest button label or the value field's least
    // width reaches from this row's left.
    require_panel_reach(pos.x + std::max(widest, value_least));

    const float w = width * 0.25f;
    // For width 400 each quarter is 100: the quarters are used when the widest label plus spacing
    // fits in 100 and the value field's least width fits in the last quarter.
    if (widest + style.ItemSpacing.x <= w && value_least <= width - w * 3.0f) {
        float bottom = pos.y;
        for (std::size_t i = 0; i < 3; ++i)
            bottom = std::max(bottom, cell(ImVec2(pos.x + w * static_cast<float>(i), pos.y), mode_button(kButtons[i])));
        // The value field fills the last quarter but is never narrower than 20 pixels.
        bottom = std::max(bottom, cell(ImVec2(pos.x + w * 3.0f, pos.y), value_field(std::max(width - w * 3.0f, 20.0f))));
        // The row is at least kRangeModeRow tall, whatever the cells measured.
        return std::max(bottom, pos.y + kRangeModeRow);
    }
    const float bottom = flow(pos, width,
                              {FlowCell{ImGui::CalcTextSize(kButtons[0].label).x, mode_button(kButtons[0])},
                               FlowCell{ImGui::CalcTextSize(kButtons[1].label).x, mode_button(kButtons[1])},
                               FlowCell{ImGui::CalcTextSize(kButtons[2].label).x, mode_button(kButtons[2])}});
    // Only these two modes have a value; Total adds no line for it.
    if (std::holds_alternative<range_mode::PercentClip>(s.range_mode) ||
        std::holds_alternative<range_mode::StandardDeviations>(s.range_mode))
        return cell(ImVec2(pos.x, bottom + style.ItemSpacing.y), value_field(width)) + style.ItemSpacing.y;
    return bottom + style.ItemSpacing.y;
}

// The histogram's pointer state between frames, in the toolkit's per-id storage.
HistogramPointerState load_pointer_state(ImGuiStorage& storage, ImGuiID id) {
    HistogramPointerState state;
    // -1 means no drag; 0 and 1 map to the primary and secondary buttons. Keys are hashed under
    // the histogram's id, so each layer's histogram keeps its own state.
    const int button = storage.GetInt(ImHashStr("dragging", 0, id), -1);
    if (button == 0) state.dragging = PointerButton::Primary;
    if (button == 1) state.dragging = PointerButton::Secondary;
    state.double_click_pending = storage.GetBool(ImHashStr("double", 0, id), false);
    state.moved = storage.GetBool(ImHashStr("moved", 0, id), false);
    return state;
}

// Writes the same three keys load_pointer_state reads, with -1 when no button drags.
void store_pointer_state(ImGuiStorage& storage, ImGuiID id, const HistogramPointerState& state) {
    storage.SetInt(ImHashStr("dragging", 0, id), state.dragging ? static_cast<int>(*state.dragging) : -1);
    storage.SetBool(ImHashStr("double", 0, id), state.double_click_pending);
    storage.SetBool(ImHashStr("moved", 0, id), state.moved);
}

void histogram(float width, const LayerColormapInputs& in) {
    ColormapSettings& s = in.settings;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = window->DrawList;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // The plot is a third as tall as it is wide, the label strip included.
    const ImRect r(pos, ImVec2(pos.x + width, pos.y + width / 3.0f));
    const ImGuiID id = ImGui::GetID("histogram");
    ImGui::ItemSize(r);
    // An item clipped away returns here, so its pointer state is neither stepped nor stored this
    // frame.
    if (!ImGui::ItemAdd(r, id)) return;
    bool hovered = false;
    bool held = false;
    // Either button can hold the item, and a press counts on the click, not the release.
    const bool pressed =
        ImGui::ButtonBehavior(r, id, &hovered, &held,
                              ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                  ImGuiButtonFlags_PressedOnClick);
    note_item(noted("histogram", in.layer_name));

    // Without statistics only a spinner fills the area, and pointer input is ignored.
    if (in.statistics == nullptr) {
        const float side = r.GetHeight();
        draw_spinner(draw, r.GetCenter(), side * 0.5f - 2.0f, ImGui::GetTime(), ImGui::GetColorU32(ImGuiCol_Text));
        return;
    }
    const TileStatistics& stats = *in.statistics;
    // The axis spans the statistics' minimum and maximum together with the compositor's value
    // range for this output.
    const HistogramAxis axis = HistogramAxis::from(stats.min, stats.max, in.compositor.get_value_range(in.output));
    const float bottom = r.Max.y - kLabelStrip;
    const float plot_height = bottom - r.Min.y;

    // Pointer first, so the preview shows the range the pointer just set.
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiContext& g = *GImGui;
    HistogramPointerInput input;
    input.value = axis.value_at(io.MousePos.x, r.Min.x, r.GetWidth());
    // The toolkit records which button made the item active; only that button's press and hold are
    // passed on.
    const int active_button = g.ActiveIdMouseButton;
    for (int b = 0; b < 2; ++b) {
        const bool this_button = active_button == b;
        input.pressed[b] = pressed && this_button;
        input.double_press[b] = input.pressed[b] && io.MouseDoubleClicked[b];
        input.down[b] = held && this_button;
        // Squared distances are compared, so a drag counts as moved once its largest distance
        // reaches the drag threshold.
        input.moved[b] = io.MouseDragMaxDistanceSqr[b] >= io.MouseDragThreshold * io.MouseDragThreshold;
    }
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    // Load, step and store run on each frame the item is drawn, so a drag carries over from one
    // frame to the next.
    HistogramPointerState state = load_pointer_state(storage, id);
    apply_histogram_step(histogram_pointer_step(state, input), input.value, axis, s);
    store_pointer_state(storage, id, state);
    (void)hovered;

    // The colormap between the range's ends, position 0 at the start.
    const float row = colormap_texture_row(s.colormap, in.table.set.count());
    // The clip is widened by 2 pixels on each side, so the ends cut there, and the outline drawn
    // on them, lie outside the visible area.
    const PreviewSpan span = clipped(preview_span(axis, drawable_range(s.range), r.Min.x, r.GetWidth()),
                                     window->ClipRect.Min.x - 2.0f, window->ClipRect.Max.x + 2.0f);
    // A range drawn entirely outside the clip leaves an empty span and nothing is drawn.
    if (span.right > span.left) {
        draw->AddImage(gui_texture(in.table), ImVec2(span.left, r.Min.y), ImVec2(span.right, bottom),
                       ImVec2(span.u_left, row), ImVec2(span.u_right, row));
        draw->AddRect(ImVec2(span.left, r.Min.y), ImVec2(span.right, bottom), kBlack, 0.0f, 0, 1.0f);
    }

    // Bars over the preview, between the statistics' minimum and maximum.
    const float data_left = axis.x(stats.min, r.Min.x, r.GetWidth());
    const float data_right = axis.x(stats.max, r.Min.x, r.GetWidth());
    // Bars share the width between minimum and maximum evenly over kHistogramBins bins; a width
    // that is not finite skips every bar.
    const float bar = (data_right - data_left) / static_cast<float>(kHistogramBins);
    if (std::isfinite(bar)) {
        for (std::size_t i = 0; i < kHistogramBins; ++i) {
            const float h = histogram_bar_height(stats.histogram[i], stats.max_bin_count, plot_height);
            if (h <= 0.0f) continue;
            const float x0 = data_left + static_cast<float>(i) * bar;
            draw->AddRectFilled(ImVec2(x0, bottom - h), ImVec2(x0 + bar, bottom), kGrey);
        }
    }

    // The outline ends at the plot's bottom, above the label strip.
    draw->AddRect(r.Min, ImVec2(r.Max.x, bottom), kGrey, 0.0f, 0, 1.0f);
    const std::string lo = histogram_label(axis.lo);
    const std::string hi = histogram_label(axis.hi);
    draw_name(draw, ImVec2(r.Min.x, bottom), lo);
    // The high label is right-aligned by subtracting its measured width from the right edge.
    draw_name(draw, ImVec2(r.Max.x - name_size(hi).x, bottom), hi);
}

} // namespace

ImVec2 preview_size(const std::vector<std::string>& names) {
    std::size_t longest = 0;
    for (const std::string& n : names) longest = std::max(longest, n.size());
    // Measured as a run of 'a' as long as the longest name in bytes, so every entry gets the same
    // size whatever its letters.
    const ImVec2 text = name_size(std::string(longest, 'a'));
    const ImVec2 margin = ImGui::GetStyle().FramePadding;
    return ImVec2(text.x + 2.0f * margin.x, text.y + 2.0f * margin.y);
}

std::optional<std::string> ColormapWidget::ui() const {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        // Ids by index, so entries that share a name still get distinct buttons.
        ImGui::PushID(static_cast<int>(k));
        const bool clicked = ImGui::InvisibleButton("entry", preview_size);
        const bool hovered = ImGui::IsItemHovered();
        note_item(name);
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // The row comes from the first entry with this name, so duplicate names show the same
        // colormap.
        const auto first = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
        const float row = ColormapId::row_centre(first, names.size());
        draw->AddImage(texture, min, max, ImVec2(0.0f, row), ImVec2(1.0f, row));
        const ImVec2 text = name_size(name);
        draw_name(draw, ImVec2((min.x + max.x - text.x) * 0.5f, (min.y + max.y - text.y) * 0.5f), name);
        // A white wash at alpha 128 lightens the hovered entry under its frame.
        if (hovered) draw->AddRectFilled(min, max, premultiplied_wash(128), rounding);
        draw->AddRect(min, max, frame_color, rounding, 0, frame_thickness);
        ImGui::PopID();
        // A click closes the popup and returns at once; the remaining entries are not drawn this
        // frame.
        if (clicked) {
            ImGui::CloseCurrentPopup();
            return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> colormap_list_ui(const ColormapWidget& widget) {
    ImGui::BeginGroup();
    auto picked = widget.ui();
    ImGui::EndGroup();
    return picked;
}

// row_bottom is the bottom of the panel row the button sits in; it decides whether the list opens
// above or below.
void colormap_selector(std::string_view layer_name, ColormapSettings& settings, const ColormapTable& table,
                       float row_bottom) {
    const std::vector<std::string>& names = table.set.names;
    if (names.empty()) fatal("The colormap table is empty");
    const ImTextureID texture = gui_texture(table);
    const ImVec2 size = preview_size(names);

    const bool clicked = ImGui::InvisibleButton("colormap", size);
    note_item(noted("colormap", layer_name));
    const Visuals visuals = item_visuals();
    const ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* draw = ImGui::GetWindowDrawList();

    // The strip shows the selected colormap's row; a reversed range swaps the u coordinates so it
    // reads right to left.
    const float row = colormap_texture_row(settings.colormap, names.size());
    const bool reversed = settings.range.start > settings.range.end;
    // Inset by 1 pixel, so the frame drawn afterwards lies on the strip's edge and not over its
    // colours.
    draw->AddImage(texture, ImVec2(bb.Min.x + 1.0f, bb.Min.y + 1.0f), ImVec2(bb.Max.x - 1.0f, bb.Max.y - 1.0f),
                   ImVec2(reversed ? 1.0f : 0.0f, row), ImVec2(reversed ? 0.0f : 1.0f, row));
    // An index beyond the names draws the strip without a name.
    if (settings.colormap.index < names.size()) {
        const std::string& name = names[settings.colormap.index];
        const ImVec2 text = name_size(name);
        const ImVec2 at((bb.Min.x + bb.Max.x - text.x) * 0.5f, (bb.Min.y + bb.Max.y - text.y) * 0.5f);
        // A faint wash behind the name only, leaving the rest of the strip as it is.
        draw->AddRectFilled(at, ImVec2(at.x + text.x, at.y + text.y), premultiplied_wash(16));
        draw_name(draw, at, name);
    }
    draw->AddRect(bb.Min, bb.Max, visuals.stroke, visuals.rounding, 0, visuals.width);

    ImGui::PushID("colormap list");
    // The popup id is the layer name under "colormap list", so each layer has its own list and
    // stored height.
    const ImGuiID popup = ImGui::GetID(layer_name.data(), layer_name.data() + layer_name.size());
    ImGui::PopID();
    if (clicked) ImGui::OpenPopupEx(popup);
    // Everything below runs only while this layer's list is open.
    if (!ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) return;

    // Below the button when the list fitted there the last time it was shown, else above.
    // It scrolls beyond half the screen's height and within the room on its side; with
    // hardly any room above, it goes below, so it stays on the screen.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID height_key = ImHashStr("height", 0, popup);
    // The list's height last frame, read before it is drawn; 100 before the first time it is
    // shown.
    const float last_height = storage.GetFloat(height_key, 100.0f);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Width of the list window: the entry width plus window padding on both sides and room for a
    // scrollbar.
    const float width = size.x + 2.0f * style.WindowPadding.x + style.ScrollbarSize;
    const float room_above = bb.Min.y - viewport->WorkPos.y;
    const float room_below = viewport->WorkPos.y + viewport->WorkSize.y - bb.Max.y;
    constexpr float kLeastRoom = 60.0f;
    // For example, if row_bottom is 30 below the button and the list was last 100 tall, 30 < 100;
    // the list then goes above when at least 60 pixels are there or above has at least as much
    // room as below.
    const bool above = std::max(0.0f, row_bottom - bb.Max.y) < last_height &&
                       (room_above >= kLeastRoom || room_above >= room_below);
    // At least 1 pixel, so the size constraint stays valid when the chosen side has no room.
    const float max_height = std::max(std::min(viewport->WorkSize.y * 0.5f, above ? room_above : room_below), 1.0f);
    // The pivot places the list by its size in this frame, so it never lags a frame behind. Its
    // corner stays where the list, as tall as it was last shown, is on the screen: the panel may
    // scroll the button off the screen or push it off as rows above it grow with their data, and
    // a list off the screen would stay open unseen, taking the input of every other window until
    // a click that did nothing else closed it.
    const float height = std::min(last_height, max_height);
    const ImVec2 work_min = viewport->WorkPos;
    const ImVec2 work_max(work_min.x + viewport->WorkSize.x, work_min.y + viewport->WorkSize.y);
    // Keeps the list's whole width inside the work area, and its left edge at the work area's left
    // when the list is wider than the work area.
    const float x = std::clamp(bb.Min.x, work_min.x, std::max(work_min.x, work_max.x - width));
    // Above, y is the list's bottom edge, so it stays at least height below the work area's top;
    // below, it is the top edge, kept height above the work area's bottom.
    const float y = above ? std::clamp(bb.Min.y, std::min(work_min.y + height, work_max.y), work_max.y)
                          : std::clamp(bb.Max.y, work_min.y, std::max(work_min.y, work_max.y - height));
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(0.0f, above ? 1.0f : 0.0f));
    // Width fixed; heights beyond max_height scroll inside the popup.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, max_height));
    if (!ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove))
        return;
    const ColormapWidget widget{names, texture, size, style.FramePadding, visuals.rounding,
                                ImGui::GetColorU32(ImGuiCol_Border), 1.0f};
    const auto picked = colormap_list_ui(widget);
    // Recorded after the entries are drawn, for the next frame's placement.
    storage.SetFloat(height_key, ImGui::GetWindowHeight());
    if (picked) {
        // A picked name maps back to the index of its first occurrence.
        const auto first = static_cast<std::size_t>(std::find(names.begin(), names.end(), *picked) - names.begin());
        settings.colormap = ColormapId::at(first, names.size());
    } else {
        const ImGuiIO& io = ImGui::GetIO();
        // The opening click is released over the button, which is why the button's rectangle is
        // excluded; a release after a drag past the threshold does not close either.
        const bool clicked_elsewhere = ImGui::IsMouseReleased(0) && !bb.Contains(io.MousePos) &&
                                       io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
        // Escape closes it with every other popup, once the frame is drawn.
        if (clicked_elsewhere) ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Three rows from the current cursor: outliers and Invert, the range mode, and the histogram, each
// starting below the previous row's bottom.
void colormap_settings_ui(float width, const LayerColormapInputs& in) {
    ColormapSettings& s = in.settings;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const auto lower = [&] { outlier_cell("< Min", "lower", s.lower_outliers, s.lower_outlier_color, in.layer_name); };
    const auto invert = [&] {
        if (ImGui::Button("Invert")) swap_range_ends(s);
        note_item(noted("Histogram Invert", in.layer_name));
    };
    const auto higher = [&] {
        outlier_cell("> Max", "higher", s.higher_outliers, s.higher_outlier_color, in.layer_name);
    };
    const float lower_width = outlier_cell_width("< Min", s.lower_outliers);
    const float higher_width = outlier_cell_width("> Max", s.higher_outliers);
    const float invert_width = button_width("Invert");
    // Passes the panel the right edge the widest of the three first-row cells reaches from the
    // left.
    require_panel_reach(origin.x + std::max({lower_width, higher_width, invert_width}));

    // Row 1: the lower side, "Invert" and the higher side in cells of 30 %, the rest and 30 %
    // while each fits in its cell; else one after another, as many on a line as fit.
    const float side = width * 0.3f;
    float row1_bottom = 0.0f;
    // For width 300 each side cell is 90: the 30 % layout is used only when each side and Invert
    // fit their cells with spacing.
    if (lower_width + style.ItemSpacing.x <= side && higher_width <= side &&
        invert_width + style.ItemSpacing.x <= width - 2.0f * side) {
        row1_bottom = std::max({cell(origin, lower), cell(ImVec2(origin.x + side, origin.y), invert),
                                cell(ImVec2(origin.x + width - side, origin.y), higher),
                                origin.y + outlier_row_height(s)});
    } else if (lower_width + invert_width + higher_width + 2.0f * style.ItemSpacing.x <= width) {
        // On one line still: the sides at the ends, "Invert" between them.
        const float between = (width - lower_width - higher_width - invert_width) * 0.5f;
        row1_bottom = std::max({cell(origin, lower), cell(ImVec2(origin.x + lower_width + between, origin.y), invert),
                                cell(ImVec2(origin.x + width - higher_width, origin.y), higher),
                                origin.y + outlier_row_height(s)});
    } else {
        // The flowed layout adds item spacing below its last line before row 2.
        row1_bottom = flow(origin, width, {FlowCell{lower_width, lower}, FlowCell{invert_width, invert},
                                           FlowCell{higher_width, higher}}) +
                      style.ItemSpacing.y;
    }

    const float row2_bottom = range_mode_row(ImVec2(origin.x, row1_bottom), width, in);

    // The histogram starts at the left edge, directly below row 2.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, row2_bottom));
    histogram(width, in);
}

void layer_colormap_ui(const LayerColormapInputs& inputs) {
    const float width = ImGui::GetContentRegionAvail().x;
    // A zero-height item as wide as the available region, so the window's content reaches the full
    // width before the cells are placed by position.
    ImGui::Dummy(ImVec2(width, 0.0f));
    gui_texture(inputs.table); // made at start-up; fatal if not
    colormap_settings_ui(width, inputs);
}

} // namespace quorlith::gui::colormaps
