/*
 * Draws and applies the dialog that creates an annotation layer, or edits the name and colour of
 * an existing one. for_new_layer leaves no edit target; for_layer records the layer's id and keeps
 * its type. Each frame draws the entries, and accept_blocked_reason checks the name against the
 * other layers in AppState, with case ignored per character. Accept then either inserts a new
 * layer or updates the edited one, and marks the window closed.
 */
#include "gui/windows/annotation_layer_window.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_stdlib.h>
#include <unicase.h>
#include <unistr.h>

#include "appstate/app_state.h"
#include "gui/located_items.h"

namespace quorlith {
namespace {

// Each character lower-cased on its own, so no neighbour changes the mapping (a final
// sigma stays σ); libunistring gives the full mapping with its one-to-many cases.
std::u32string lower_characters(std::string_view text) {
    std::u32string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        ucs4_t c = 0;
        // u8_mbtoucr decodes one UTF-8 character at `at` and returns its byte length, or a
        // non-positive value for an invalid or cut-off sequence.
        const int length = u8_mbtoucr(&c, s + at, text.size() - at);
        if (length <= 0) {
            // Not UTF-8: the byte stands for itself, outside every character's range.
            out.push_back(0x110000u + s[at]);
            ++at;
            continue;
        }
        at += static_cast<std::size_t>(length);
        // One character can lower to several, so eight slots are offered. u32_tolower allocates a
        // larger buffer itself when they do not suffice, and that buffer is freed below.
        std::uint32_t lowered[8];
        std::size_t count = std::size(lowered);
        std::uint32_t* result = u32_tolower(&c, 1, nullptr, nullptr, lowered, &count);
        // If the mapping fails, the character is kept as it is.
        if (!result) {
            out.push_back(c);
            continue;
        }
        out.append(reinterpret_cast<const char32_t*>(result), count);
        if (result != lowered) free(result);
    }
    return out;
}

ImVec4 to_float(const Rgba8& c) {
    return ImVec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
}
Rgba8 to_bytes(const ImVec4& c) {
    const float f[4] = {c.x, c.y, c.z, c.w};
    Rgba8 out{};
    // For example, 1.0 gives 255 and -0.2 clamps to 0 before rounding.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(f[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    return out;
}

} // namespace

bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
    // Byte-equal names skip the decoding. Otherwise both names are lowered character by character,
    // so "Roads" and "ROADS" both become "roads" and match.
    if (a == b) return true;
    return lower_characters(a) == lower_characters(b);
}

std::unique_ptr<AnnotationLayerWindow> AnnotationLayerWindow::for_new_layer(std::uint64_t window_id, Rgba8 color) {
    std::unique_ptr<AnnotationLayerWindow> w(new AnnotationLayerWindow());
    w->title_ = "Create Annotation Layer";
    // A new layer starts with this default name and the caller's colour; layer_type_ keeps its
    // member default until the user picks a type.
    w->name_ = "New Annotation Layer";
    w->id_ = window_id;
    w->color_ = color;
    return w;
}

std::unique_ptr<AnnotationLayerWindow> AnnotationLayerWindow::for_layer(std::uint64_t window_id,
                                                                        const AnnotationLayer& layer) {
    std::unique_ptr<AnnotationLayerWindow> w(new AnnotationLayerWindow());
    w->title_ = "Edit Annotation Layer \"" + layer.name + "\"";
    w->name_ = layer.name;
    w->id_ = window_id;
    w->color_ = layer.color;
    // Editing keeps the layer's type: the type row is disabled whenever edit_target_ is set.
    w->layer_type_ = layer.data.type();
    w->edit_target_ = layer.id;
    return w;
}

bool AnnotationLayerWindow::name_taken(const AppState& state) const {
    for (const auto& [id, layer] : state.annotation_layers) {
        // The edited layer itself is skipped, so keeping its own name, or changing only the case,
        // is allowed.
        if (edit_target_ && id == *edit_target_) continue;
        if (names_equal_ignoring_case(layer.name, name_)) return true;
    }
    return false;
}

std::optional<std::string> AnnotationLayerWindow::accept_blocked_reason(const AppState& state) const {
    // A duplicate is reported before an empty name.
    if (name_taken(state)) return "Please set a unique layer name.";
    if (name_.empty()) return "Please set a layer name.";
    return std::nullopt;
}

void AnnotationLayerWindow::show_contents(AppState& state) {
    if (ImGui::BeginTable("layer", 2)) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Name");
        ImGui::TableNextColumn();
        ImGui::InputText("##name", &name_);
        gui::note_item("Name");

        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Type");
        ImGui::TableNextColumn();
        ImGui::BeginDisabled(edit_target_.has_value());
        bool first = true;
        for (const AnnotationType kind : {AnnotationType::Points, AnnotationType::BoundingBoxes, AnnotationType::Polygons}) {
            if (!first) ImGui::SameLine();
            first = false;
            const std::string label(to_string(kind));
            const ImVec2 size = ImGui::CalcTextSize(label.c_str());
            // A click on the type already selected changes nothing.
            if (ImGui::Selectable(label.c_str(), layer_type_ == kind, 0, size) && layer_type_ != kind)
                layer_type_ = kind;
            gui::note_item(label);
        }
        ImGui::EndDisabled();

        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Color");
        ImGui::TableNextColumn();
        ImVec4 colour = to_float(color_);
        if (ImGui::ColorEdit4("##color", &colour.x, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaPreviewHalf))
            color_ = to_bytes(colour);
        gui::note_item("Color");
        ImGui::EndTable();
    }
    ImGui::Separator();

    // The reason is worked out again each frame, so Accept becomes enabled as soon as the name is
    // unique and non-empty.
    const auto reason = accept_blocked_reason(state);
    const bool blocked = reason.has_value();
    ImGui::BeginDisabled(blocked);
    const bool accept_clicked = ImGui::Button("Accept");
    ImGui::EndDisabled();
    gui::note_item("Accept");
    // Disabled items do not report hover by default; this flag lets the tooltip say why Accept is
    // off.
    if (blocked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", reason->c_str());
    if (accept_clicked && !blocked) accept(state);
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) close_ = true;
    gui::note_item("Cancel");
}

void AnnotationLayerWindow::accept(AppState& state) {
    if (!edit_target_) {
        AnnotationLayer layer;
        layer.data = AnnotationData::empty_of(layer_type_);
        layer.name = name_;
        // The new layer gets a fresh id and becomes the selected layer, and requested_module asks
        // for the Annotations module to be shown.
        layer.id = next_annotation_layer_id();
        layer.color = color_;
        const std::uint64_t id = layer.id;
        state.selected_annotation_layer = id;
        state.requested_module = ModuleKind::Annotations;
        state.annotation_layers.insert_or_assign(id, std::move(layer));
    } else if (const auto it = state.annotation_layers.find(*edit_target_); it != state.annotation_layers.end()) {
        it->second.color = color_;
        it->second.name = name_;
        state.selected_annotation_layer = it->first;
    }
    close_ = true;
}

} // namespace quorlith
