/*
 * Connects the tool to Dear ImGui. show builds the screen transform from the map area and view,
 * reads the mouse and Escape into the input, clips the window draw list to the map, and runs one
 * frame through a DrawListPainter. The painter turns premultiplied colours into straight alpha and
 * writes into the draw list. Between a missed begin_cached and end_cached, it draws into a scratch
 * list, copies that list's buffers into a PolygonDrawCache entry, and replays them. Entries are
 * stamped on each use and dropped at end_frame if not drawn that frame.
 */
#include "gui/windows/map_plugins/annotation_tool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "appstate/app_state.h"

namespace quorlith {
namespace {

// The toolkit blends straight alpha; the tool's colours are premultiplied.
ImU32 straight(Rgba8 c) {
    // Zero alpha would divide by zero, so it becomes fully transparent.
    if (c[3] == 0) return IM_COL32(0, 0, 0, 0);
    // Each channel is un-premultiplied with rounding, as (v * 255 + a / 2) / a capped at 255: v =
    // 64 and a = 128 give (16320 + 64) / 128 = 128.
    auto channel = [&](std::uint8_t v) { return std::min(255u, (static_cast<unsigned>(v) * 255u + c[3] / 2u) / c[3]); };
    return IM_COL32(channel(c[0]), channel(c[1]), channel(c[2]), c[3]);
}

ImVec2 vec(ScreenPoint p) { return {p.x, p.y}; }

// Holds the target list and the cache by reference, so both must outlive the painter.
class DrawListPainter final : public AnnotationPainter {
public:
    DrawListPainter(ImDrawList& list, PolygonDrawCache& cache) : list_(&list), target_(list), cache_(cache) {}

    // An entry must also match the font texture and the white-pixel UV, because cached vertices
    // carry that UV and replay into the current texture.
    bool begin_cached(const PolygonDrawKey& key) override {
        const ImTextureID texture = ImGui::GetIO().Fonts->TexID;
        const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
        if (const PolygonDrawCache::Entry* entry = cache_.find(key, texture, white.x, white.y)) {
            replay(*entry);
            return true;
        }
        // Drawn into a list of its own, whose buffers are then kept.
        pending_ = PolygonDrawCache::Entry{key, texture, white.x, white.y, {}, 0};
        // The scratch list copies the target's flags, texture and clip rectangle, so shapes
        // (including the mesh's clip test) come out as they would in the target.
        scratch_.emplace(ImGui::GetDrawListSharedData());
        scratch_->_ResetForNewFrame();
        scratch_->Flags = target_.Flags;
        scratch_->PushTextureID(texture);
        scratch_->PushClipRect(target_.GetClipRectMin(), target_.GetClipRectMax());
        list_ = &*scratch_;
        return false;
    }
    // Does nothing unless begin_cached missed and set up a scratch list.
    void end_cached() override {
        if (!scratch_) return;
        const ImDrawList& drawn = *scratch_;
        // One chunk per vertex window of the list: its vertices and its indices within it.
        for (int c = 0; c < drawn.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = drawn.CmdBuffer[c];
            if (cmd.ElemCount == 0 || cmd.UserCallback) continue;
            // The toolkit counts a command's indices from its VtxOffset. Commands that share an
            // offset therefore share a chunk, and a new offset starts a chunk whose vertices run
            // up to the next command with a different offset, or to the buffer's end.
            if (pending_.chunks.empty() || pending_.chunks.back().vtx_offset != cmd.VtxOffset) {
                unsigned end = static_cast<unsigned>(drawn.VtxBuffer.Size);
                for (int d = c + 1; d < drawn.CmdBuffer.Size; ++d)
                    if (drawn.CmdBuffer[d].VtxOffset != cmd.VtxOffset) {
                        end = drawn.CmdBuffer[d].VtxOffset;
                        break;
                    }
                PolygonDrawCache::Chunk chunk;
                chunk.vtx_offset = cmd.VtxOffset;
                chunk.vertices.assign(drawn.VtxBuffer.Data + cmd.VtxOffset, drawn.VtxBuffer.Data + end);
                pending_.chunks.push_back(std::move(chunk));
            }
            auto& indices = pending_.chunks.back().indices;
            indices.insert(indices.end(), drawn.IdxBuffer.Data + cmd.IdxOffset,
                           drawn.IdxBuffer.Data + cmd.IdxOffset + cmd.ElemCount);
        }
        // The target is restored before the scratch list goes. The kept entry is then replayed, so
        // the first frame draws the same way later frames will.
        list_ = &target_;
        scratch_.reset();
        replay(cache_.keep(std::move(pending_)));
    }

    void circle(ScreenPoint centre, float radius, Rgba8 fill, float stroke_width, Rgba8 stroke) override {
        // The toolkit sizes a circle's segment table by its radius: one that is not a finite
        // number (a display size typed as "nan") would index outside it.
        if (!std::isfinite(radius) || !std::isfinite(stroke_width)) return;
        list_->AddCircleFilled(vec(centre), radius, straight(fill));
        list_->AddCircle(vec(centre), radius, straight(stroke), 0, stroke_width);
    }
    // A rounding of zero gives square corners.
    void rect(ScreenPoint min, ScreenPoint max, Rgba8 fill, float stroke_width, Rgba8 stroke) override {
        list_->AddRectFilled(vec(min), vec(max), straight(fill));
        list_->AddRect(vec(min), vec(max), straight(stroke), 0.0f, 0, stroke_width);
    }
    void line(ScreenPoint a, ScreenPoint b, float width, Rgba8 colour) override {
        list_->AddLine(vec(a), vec(b), straight(colour), width);
    }
    // ImDrawFlags_Closed joins the last point back to the first.
    void closed_line(std::span<const ScreenPoint> points, float width, Rgba8 colour) override {
        std::vector<ImVec2> v;
        v.reserve(points.size());
        for (const ScreenPoint& p : points) v.push_back(vec(p));
        list_->AddPolyline(v.data(), static_cast<int>(v.size()), straight(colour), ImDrawFlags_Closed, width);
    }
    // Triangles with an index past the vertex list, or lying wholly to one side of the clip
    // rectangle, are dropped; a trailing incomplete triple is ignored.
    void mesh(std::span<const ScreenPoint> vertices, std::span<const std::uint32_t> indices, Rgba8 colour) override {
        const ImU32 col = straight(colour);
        const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
        const ImVec2 clip_min = list_->GetClipRectMin(), clip_max = list_->GetClipRectMax();
        const auto beside_clip = [&](const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c) {
            return (a.x < clip_min.x && b.x < clip_min.x && c.x < clip_min.x) ||
                   (a.x > clip_max.x && b.x > clip_max.x && c.x > clip_max.x) ||
                   (a.y < clip_min.y && b.y < clip_min.y && c.y < clip_min.y) ||
                   (a.y > clip_max.y && b.y > clip_max.y && c.y > clip_max.y);
        };
        // Below 65536 vertices, every vertex is written once, and each kept index becomes the
        // list's current vertex index plus its own value.
        if (vertices.size() < (1u << 16)) {
            // Few enough vertices for 16-bit indices: each is written once and shared.
            std::vector<ImDrawIdx> shown;
            shown.reserve(indices.size());
            for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
                if (indices[t] >= vertices.size() || indices[t + 1] >= vertices.size() ||
                    indices[t + 2] >= vertices.size())
                    continue;
                if (beside_clip(vertices[indices[t]], vertices[indices[t + 1]], vertices[indices[t + 2]])) continue;
                for (std::size_t k = 0; k < 3; ++k) shown.push_back(static_cast<ImDrawIdx>(indices[t + k]));
            }
            if (shown.empty()) return;
            list_->PrimReserve(static_cast<int>(shown.size()), static_cast<int>(vertices.size()));
            const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
            for (const ScreenPoint& v : vertices) list_->PrimWriteVtx(vec(v), uv, col);
            for (const ImDrawIdx i : shown) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
            return;
        }
        // Three vertices per triangle, reserved in batches that 16-bit indices reach.
        constexpr std::size_t kBatch = 20000;
        // Vertices are written unshared, three per triangle: 20000 triangles make 60000 vertices,
        // within 16-bit reach. For example, 150000 triangles take 8 batches, the last holding
        // 10000.
        std::vector<std::size_t> shown;
        shown.reserve(std::min(kBatch, indices.size() / 3));
        for (std::size_t first = 0; first + 2 < indices.size(); first += 3 * kBatch) {
            shown.clear();
            // The end is rounded down to whole triples, so t + 2 always stays inside indices.
            const std::size_t last = std::min(indices.size() / 3 * 3, first + 3 * kBatch);
            for (std::size_t t = first; t < last; t += 3) {
                if (indices[t] >= vertices.size() || indices[t + 1] >= vertices.size() ||
                    indices[t + 2] >= vertices.size())
                    continue;
                // A triangle wholly beside the clip rectangle leaves no pixel.
                if (beside_clip(vertices[indices[t]], vertices[indices[t + 1]], vertices[indices[t + 2]])) continue;
                shown.push_back(t);
            }
            if (shown.empty()) continue;
            const int count = static_cast<int>(shown.size() * 3);
            list_->PrimReserve(count, count);
            auto index = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
            for (const std::size_t t : shown) {
                for (std::size_t k = 0; k < 3; ++k) {
                    list_->PrimWriteIdx(index++);
                    list_->PrimWriteVtx(vec(vertices[indices[t + k]]), uv, col);
                }
            }
        }
    }
    // The text is moved up by its height so the given point is its bottom-left corner; the FLT_MAX
    // width and zero wrap keep it on one unwrapped line.
    void text(ScreenPoint left_bottom, float font_size, Rgba8 colour, std::string_view text) override {
        ImFont* font = ImGui::GetFont();
        const char* begin = text.data();
        const char* end = begin + text.size();
        const ImVec2 extent = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, begin, end);
        list_->AddText(font, font_size, ImVec2(left_bottom.x, left_bottom.y - extent.y), straight(colour), begin, end);
    }

private:
    // Copies kept buffers into the target list, chunk by chunk.
    void replay(const PolygonDrawCache::Entry& entry) {
        // Vertices are copied as kept, and indices are shifted by the target's current vertex
        // index, chunk by chunk.
        for (const PolygonDrawCache::Chunk& chunk : entry.chunks) {
            const int vertices = static_cast<int>(chunk.vertices.size());
            const int indices = static_cast<int>(chunk.indices.size());
            target_.PrimReserve(indices, vertices);
            std::memcpy(target_._VtxWritePtr, chunk.vertices.data(), chunk.vertices.size() * sizeof(ImDrawVert));
            const auto base = static_cast<ImDrawIdx>(target_._VtxCurrentIdx);
            for (int k = 0; k < indices; ++k)
                target_._IdxWritePtr[k] = static_cast<ImDrawIdx>(base + chunk.indices[static_cast<std::size_t>(k)]);
            // The write pointers and the vertex count are advanced by hand, since the buffers were
            // filled directly.
            target_._VtxWritePtr += vertices;
            target_._IdxWritePtr += indices;
            target_._VtxCurrentIdx += static_cast<unsigned>(vertices);
        }
    }

    ImDrawList* list_; // where shapes go now: the target, or the scratch list of a polygon being kept
    ImDrawList& target_;
    PolygonDrawCache& cache_;
    // Present only between a missed begin_cached and its end_cached.
    std::optional<ImDrawList> scratch_;
    // The entry being built, holding the key, texture and UV until end_cached adds the chunks.
    PolygonDrawCache::Entry pending_;
};

} // namespace

// A linear search. A hit is stamped with the current frame, so end_frame keeps it.
const PolygonDrawCache::Entry* PolygonDrawCache::find(const PolygonDrawKey& key, void* texture, float white_u,
                                                      float white_v) {
    for (Entry& e : entries_) {
        if (e.key == key && e.texture == texture && e.white_u == white_u && e.white_v == white_v) {
            e.frame = frame_;
            return &e;
        }
    }
    return nullptr;
}

// Stamped like a hit. The stored entry is returned so that end_cached replays that entry itself.
const PolygonDrawCache::Entry& PolygonDrawCache::keep(Entry entry) {
    entry.frame = frame_;
    entries_.push_back(std::move(entry));
    return entries_.back();
}

// Only entries that were found or kept since the frame counter last changed survive.
void PolygonDrawCache::end_frame() {
    // What was not drawn in this frame is gone from the view or changed shape.
    std::erase_if(entries_, [&](const Entry& e) { return e.frame != frame_; });
}

void AnnotationTool::show(const MapArea& area, AppState& state) {
    MapScreenTransform transform;
    transform.min_x = area.rect.left;
    transform.min_y = area.rect.top;
    transform.max_x = area.rect.left + area.rect.width;
    transform.max_y = area.rect.top + area.rect.height;
    transform.center = {state.view.center_x(), state.view.center_y()};
    // Points per map unit: a zoom exponent of 1 gives 0.5, so a 10-point mouse move is 20 map
    // units.
    transform.scale = std::exp2(-state.view.zoom_exponent());

    const ImGuiIO& io = ImGui::GetIO();
    AnnotationToolInput input;
    // The pointer counts as over the map only if the area is hovered, the mouse position is valid,
    // and it falls inside the map rectangle.
    input.hovered = area.hovered && ImGui::IsMousePosValid(&io.MousePos) &&
                    transform.contains({io.MousePos.x, io.MousePos.y});
    input.primary_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    input.secondary_down = ImGui::IsMouseDown(ImGuiMouseButton_Right);
    // IsMouseClicked is true only on the frame the button goes down.
    input.primary_pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    input.primary_released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    input.secondary_pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    const auto scale = static_cast<float>(transform.scale);
    // The pointer's jump to where it is pressed moves nothing it picks up there.
    if (!input.primary_pressed) {
        input.pointer_delta_map_x = io.MouseDelta.x / scale;
        input.pointer_delta_map_y = io.MouseDelta.y / scale;
    }
    // false turns off key repeat, so holding Escape counts once.
    input.escape_pressed = ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, false);

    AnnotationToolContext context{state.annotation_layers, state.selected_annotation_layer,
                                  state.active_module == ModuleKind::Annotations, state.annotation_tool.mode,
                                  state.cursor_position};
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // The clip is pushed before any drawing, because the scratch list copies the target's clip
    // rectangle and the mesh culls against it. intersect true keeps it inside the window's own
    // clip.
    list.PushClipRect(ImVec2(transform.min_x, transform.min_y), ImVec2(transform.max_x, transform.max_y), true);
    DrawListPainter painter(list, draw_cache);
    // The cache frame brackets the run, so entries not drawn in this frame are dropped at its end.
    draw_cache.begin_frame();
    run_frame(input, transform, painter, context);
    draw_cache.end_frame();
    list.PopClipRect();
}

} // namespace quorlith
