#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/windows/map_plugins/annotation_drawing.h"
#include "types/gui_types/map_plugin.h"
#include "types/map_types/annotation_types.h"

namespace quorlith {

// The pointer input of one frame, as the annotation tool reads it.
struct AnnotationToolInput {
    // The pointer is known, the map area's own layer is topmost there and the position lies
    // inside the area (bounds inclusive).
    bool hovered = false;
    bool primary_down = false;
    bool secondary_down = false;
    // At least one such event among this frame's pointer events.
    bool primary_pressed = false;
    bool primary_released = false;
    bool secondary_pressed = false;
    // The pointer's movement since the last frame, in map units: points divided by 2^-zoom.
    float pointer_delta_map_x = 0.0f;
    float pointer_delta_map_y = 0.0f;
    bool escape_pressed = false;
};

// What the tool reads and edits of the application state.
struct AnnotationToolContext {
    std::map<std::uint64_t, AnnotationLayer>& layers;
    std::optional<std::uint64_t> selected_layer;
    bool annotations_active = false; // the Annotations tab is the active module
    AnnotationToolMode mode = AnnotationToolMode::Create;
    std::optional<MapPoint> pointer; // map position under the pointer
};

// Why a secondary press in Create stored no polygon from the pending vertices.
enum class PolygonRefusal : std::uint8_t { TooFewVertices, InvalidShape };
// What the map shows beside the pointer after such a press.
std::string_view polygon_refusal_text(PolygonRefusal refusal);

// The draw-list buffers of large polygons as last drawn, replayed while nothing that shapes
// them changes. Entries that a frame did not use are dropped at its end.
class PolygonDrawCache {
public:
    struct Chunk {
        unsigned vtx_offset = 0; // where the chunk's vertices began in the list they were drawn into
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices; // within the chunk's vertices
    };
    struct Entry {
        PolygonDrawKey key;
        void* texture = nullptr; // the font atlas the vertices' texture coordinates point into
        float white_u = 0.0f, white_v = 0.0f;
        std::vector<Chunk> chunks;
        std::uint64_t frame = 0;
    };

    void begin_frame() { ++frame_; }
    void end_frame();
    const Entry* find(const PolygonDrawKey& key, void* texture, float white_u, float white_v);
    const Entry& keep(Entry entry);
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
    std::uint64_t frame_ = 0;
};

// The second plugin of every map window, after view navigation: draws the visible
// annotation layers over the map area and, while the Annotations tab is active and the
// pointer is over this map, edits the selected layer. Each map window has its own.
class AnnotationTool final : public MapPlugin {
public:
    // Reads the pointer from the GUI toolkit and draws into the map window's draw list.
    void show(const MapArea& area, AppState& state) override;

    // One frame with the input gathered: the layers, the cursor cross, then editing.
    void run_frame(const AnnotationToolInput& input, const MapScreenTransform& transform, AnnotationPainter& painter,
                   AnnotationToolContext& context);

    std::optional<std::size_t> drag_item;  // the item locked by an ongoing edit
    std::optional<std::size_t> drag_part;  // its locked box corner or polygon vertex
    std::vector<MapPoint> pending_points;   // centre, first corner or vertices of an item being made
    std::optional<PolygonRefusal> refused_polygon; // the last commit stored nothing; until the next vertex
    AnnotationToolMode last_mode = AnnotationToolMode::Create;
    AnnotationType last_kind = AnnotationType::Points;
    PolygonDrawCache draw_cache; // large polygons as this map window drew them last

private:
    void edit(const AnnotationToolInput& input, const MapScreenTransform& transform, AnnotationPainter& painter,
              AnnotationToolContext& context);
    void clear_lock() {
        drag_item.reset();
        drag_part.reset();
    }
};

} // namespace quorlith
