#include "gui/map/infrastructure/compositor_paint.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "types/map_types/colormap_range.h"
#include "gui/map/infrastructure/compositor.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/numbers.h"

namespace quorlith {
namespace {

constexpr const char* kTarget = "quorlith::gui::map::infrastructure::compositor";

std::array<float, 4> unit_color(const Rgba8& c) {
    return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

// The colormap uniforms of the last Float layer drawn with settings. A layer without
// settings is drawn with them. GUI thread only.
std::optional<ColormapUniforms>& last_colormap_uniforms() {
    static std::optional<ColormapUniforms> last;
    return last;
}

void set_float_layer_state(const TileCache& cache, gl::GLname colormap_texture, const LayerTiles& record) {
    glUseProgram(gl::float_tile_program());
    glBindVertexArray(gl::tile_vertex_array().vertex_array);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, cache.atlas_texture());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_1D_ARRAY, colormap_texture);
    glUniform2f(0, record.tile_scale[0], record.tile_scale[1]);
    glUniform1i(1, 0);
    glUniform1i(2, 1);
    std::optional<ColormapUniforms>& last = last_colormap_uniforms();
    if (record.layer.colormap) last = colormap_uniforms(*record.layer.colormap);
    if (last) {
        glUniform1f(3, last->colormap_id);
        glUniform2f(4, last->range[0], last->range[1]);
        glUniform1ui(5, last->lower_outliers);
        glUniform1ui(6, last->higher_outliers);
        glUniform4fv(7, 1, last->lower_outlier_color.data());
        glUniform4fv(8, 1, last->higher_outlier_color.data());
    }
    glUniform1f(9, record.layer.opacity);
}

void set_rgba_layer_state(const TileCache& cache, const LayerTiles& record) {
    glUseProgram(gl::rgba_tile_program());
    glBindVertexArray(gl::tile_vertex_array().vertex_array);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, cache.rgba_texture_view());
    glUniform2f(0, record.tile_scale[0], record.tile_scale[1]);
    glUniform1i(1, 0);
    glUniform1f(2, record.layer.opacity);
}

// Streams the records through the instance buffer, 256 tiles per mapping and draw.
// Each quad is drawn once, so a layer's opacity is the coverage it shows.
std::size_t draw_instances(std::span<const TileInstanceRecord> records) {
    glBindBuffer(GL_ARRAY_BUFFER, gl::tile_vertex_array().instance_buffer);
    std::size_t draws = 0;
    while (!records.empty()) {
        const std::size_t n = std::min(records.size(), gl::kTileInstanceCapacity);
        const auto bytes = static_cast<GLsizeiptr>(n * gl::kTileInstanceBytes);
        // Invalidating lets the driver hand out fresh storage instead of waiting for the last draw.
        void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
        gl::check_gl_error();
        if (mapped == nullptr) fatal("Could not map the tile instance buffer");
        std::memcpy(mapped, records.data(), static_cast<std::size_t>(bytes));
        glUnmapBuffer(GL_ARRAY_BUFFER);
        glDrawArraysInstanced(GL_TRIANGLE_FAN, 0, 4, static_cast<GLsizei>(n));
        ++draws;
        records = records.subspan(n);
    }
    return draws;
}

void reset_layer_state() {
    glDisable(GL_BLEND);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_1D_ARRAY, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
}

} // namespace

PixelBox paint_pixel_box(const PaintInput& input) {
    const float p = input.pixels_per_point;
    const PaintRect& r = input.rect;
    return PixelBox{saturating_cast<std::int32_t>(r.min_x * p),
                    saturating_cast<std::int32_t>(input.screen_size_px[1] - r.max_y * p),
                    saturating_cast<std::int32_t>((r.max_x - r.min_x) * p),
                    saturating_cast<std::int32_t>((r.max_y - r.min_y) * p)};
}

TileInstanceRecord to_instance_record(const TileInstance& instance) {
    return TileInstanceRecord{static_cast<float>(instance.atlas_layer),
                              instance.screen_position,
                              {static_cast<float>(instance.uv_offset[0]), static_cast<float>(instance.uv_offset[1])},
                              instance.uv_scale};
}

ColormapUniforms colormap_uniforms(const ColormapSettings& s) {
    ColormapUniforms u;
    u.colormap_id = static_cast<float>(s.colormap.index);
    // The shader divides by end - start: a range loaded or typed with equal or
    // non-finite ends is drawn as a usable one.
    const ColormapSettings::Range range = drawable_range(s.range);
    u.range = {range.start, range.end};
    u.lower_outliers = static_cast<std::uint32_t>(s.lower_outliers);
    u.higher_outliers = static_cast<std::uint32_t>(s.higher_outliers);
    u.lower_outlier_color = unit_color(s.lower_outlier_color);
    u.higher_outlier_color = unit_color(s.higher_outlier_color);
    if (s.invert_colormap) {
        std::swap(u.range[0], u.range[1]);
        std::swap(u.lower_outliers, u.higher_outliers);
        std::swap(u.lower_outlier_color, u.higher_outlier_color);
    }
    return u;
}

void PaintCallbackState::operator()(const PaintInput& input) const { Compositor::paint(*this, input); }

PaintStats Compositor::paint(const PaintCallbackState& state, const PaintInput& input) {
    gl::require_gl_context();
    PaintStats stats;

    const PixelBox box = paint_pixel_box(input);
    // A negative size would leave GL_INVALID_VALUE behind, which the instance-buffer check
    // below would then report as a fatal error of its own.
    const GLsizei width = std::max(box.width, 0);
    const GLsizei height = std::max(box.height, 0);
    glViewport(box.x, box.y, width, height);
    glScissor(box.x, box.y, width, height);
    // The toolkit's painter has the scissor test on already; without it the clear
    // below would wipe the whole window.
    glEnable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    {
        auto tables = state.tables->lock();
        auto found = tables->area_layers.find(state.window_id);
        if (found != tables->area_layers.end()) {
            std::vector<TileInstanceRecord> records;
            for (const LayerTiles& record : found->second) {
                if (record.geometry) {
                    QLOG_WARN(kTarget, "GEOMETRY RENDERING NOT IMPLEMENTED YET");
                    continue;
                }
                gl::require_gl_context();
                auto cache_handle = state.compositor->tile_cache();
                auto cache = cache_handle->lock();
                if (record.layer.opacity == 0.0f) continue;

                if (record.layer.layer_type == TileDataKind::Rgba) {
                    set_rgba_layer_state(*cache, record);
                } else {
                    set_float_layer_state(*cache, state.compositor->colormap_texture(), record);
                }
                glEnable(GL_BLEND);
                glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
                glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);

                // A layer whose tile was evicted or removed since the plan would show
                // whatever took its place; leave such tiles out.
                records.clear();
                for (const TileInstance& instance : record.instances) {
                    if (cache->holds_tile(AtlasSlot{instance.atlas_layer}, instance.key)) {
                        records.push_back(to_instance_record(instance));
                    } else {
                        ++stats.tiles_skipped;
                    }
                }
                stats.draw_calls += draw_instances(records);
                stats.tiles_drawn += records.size();
                ++stats.layers_drawn;
                reset_layer_state();
            }
        }
    }

    if (state.plugins) state.plugins(state.window_id);

    // What the toolkit's painter does not set again itself.
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    return stats;
}

} // namespace quorlith
