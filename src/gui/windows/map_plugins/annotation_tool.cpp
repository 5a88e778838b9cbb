#include "gui/windows/map_plugins/annotation_tool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "appstate/app_state.h"

namespace quorlith {
namespace {

// The toolkit blends straight alpha; the tool's colours are premultiplied.
ImU32 straight(Rgba8 c) {
    if (c[3] == 0) return IM_COL32(0, 0, 0, 0);
    auto channel = [&](std::uint8_t v) { return std::min(255u, (static_cast<unsigned>(v) * 255u + c[3] / 2u) / c[3]); };
    return IM_COL32(channel(c[0]), channel(c[1]), channel(c[2]), c[3]);
}

ImVec2 vec(ScreenPoint p) { return {p.x, p.y}; }

class DrawListPainter final : public AnnotationPainter {
public:
    explicit DrawListPainter(ImDrawList& list) : list_(list) {}

    void circle(ScreenPoint centre, float radius, Rgba8 fill, float stroke_width, Rgba8 stroke) override {
        list_.AddCircleFilled(vec(centre), radius, straight(fill));
        list_.AddCircle(vec(centre), radius, straight(stroke), 0, stroke_width);
    }
    void rect(ScreenPoint min, ScreenPoint max, Rgba8 fill, float stroke_width, Rgba8 stroke) override {
        list_.AddRectFilled(vec(min), vec(max), straight(fill));
        list_.AddRect(vec(min), vec(max), straight(stroke), 0.0f, 0, stroke_width);
    }
    void line(ScreenPoint a, ScreenPoint b, float width, Rgba8 colour) override {
        list_.AddLine(vec(a), vec(b), straight(colour), width);
    }
    void closed_line(std::span<const ScreenPoint> points, float width, Rgba8 colour) override {
        std::vector<ImVec2> v;
        v.reserve(points.size());
        for (const ScreenPoint& p : points) v.push_back(vec(p));
        list_.AddPolyline(v.data(), static_cast<int>(v.size()), straight(colour), ImDrawFlags_Closed, width);
    }
    void mesh(std::span<const ScreenPoint> vertices, std::span<const std::uint32_t> indices, Rgba8 colour) override {
        const ImU32 col = straight(colour);
        const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
        // Three vertices per triangle keeps every reservation small, whatever 16-bit indices reach.
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
            if (indices[t] >= vertices.size() || indices[t + 1] >= vertices.size() || indices[t + 2] >= vertices.size())
                continue;
            list_.PrimReserve(3, 3);
            const auto base = static_cast<ImDrawIdx>(list_._VtxCurrentIdx);
            for (int k = 0; k < 3; ++k) {
                list_.PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
                list_.PrimWriteVtx(vec(vertices[indices[t + static_cast<std::size_t>(k)]]), uv, col);
            }
        }
    }
    void text(ScreenPoint left_bottom, float font_size, Rgba8 colour, std::string_view text) override {
        ImFont* font = ImGui::GetFont();
        const char* begin = text.data();
        const char* end = begin + text.size();
        const ImVec2 extent = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, begin, end);
        list_.AddText(font, font_size, ImVec2(left_bottom.x, left_bottom.y - extent.y), straight(colour), begin, end);
    }

private:
    ImDrawList& list_;
};

} // namespace

void AnnotationTool::show(const MapArea& area, AppState& state) {
    MapScreenTransform transform;
    transform.min_x = area.rect.left;
    transform.min_y = area.rect.top;
    transform.max_x = area.rect.left + area.rect.width;
    transform.max_y = area.rect.top + area.rect.height;
    transform.center = {state.view.center_x(), state.view.center_y()};
    transform.scale = std::exp2(-state.view.zoom_exponent());

    const ImGuiIO& io = ImGui::GetIO();
    AnnotationToolInput input;
    input.hovered = area.hovered && ImGui::IsMousePosValid(&io.MousePos) &&
                    transform.contains({io.MousePos.x, io.MousePos.y});
    input.primary_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    input.secondary_down = ImGui::IsMouseDown(ImGuiMouseButton_Right);
    input.primary_pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    input.primary_released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    input.secondary_pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    const auto scale = static_cast<float>(transform.scale);
    input.pointer_delta_map_x = io.MouseDelta.x / scale;
    input.pointer_delta_map_y = io.MouseDelta.y / scale;
    input.escape_pressed = ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, false);

    AnnotationToolContext context{state.annotation_layers, state.selected_annotation_layer,
                                  state.active_module == ModuleKind::Annotations, state.annotation_tool.mode,
                                  state.cursor_position};
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.PushClipRect(ImVec2(transform.min_x, transform.min_y), ImVec2(transform.max_x, transform.max_y), true);
    DrawListPainter painter(list);
    run_frame(input, transform, painter, context);
    list.PopClipRect();
}

} // namespace quorlith
