/*
 * Gives paint tests a real GL compositor, a small offscreen RGBA8 framebuffer and helpers to put
 * tiles in the cache, describe layers and read pixels back. SetUp builds everything with a
 * 16-layer cap at 32x32 pixels, and make rebuilds it at other sizes. A test puts tiles, wraps the
 * returned instances in float_layer or rgba_layer, stores them with set_layers under kWindow and
 * calls paint, which binds the framebuffer and runs Compositor::paint. PaintColormaps supplies the
 * colormap table, its textures and a CPU model of the filtered lookup, and near_rgb compares
 * pixels against it with a per-channel tolerance.
 */
#pragma once
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gl/gl.h"
#include "gui/map/colormap_textures.h"
#include "gui/map/colormaps.h"
#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/compositor_paint.h"

namespace quorlith::testing {

using Rgb = std::array<int, 3>;

// The embedded colormap table and its textures, built once per process.
struct PaintColormaps {
    ColormapSet set;
    ColormapTextures textures;

    static const PaintColormaps& get() {
        // A function-local static is initialised once, on first use; that first call runs
        // gl::set_gl_context and creates GL textures, so it needs a usable GL context.
        static const PaintColormaps instance = [] {
            gl::set_gl_context(std::make_shared<const gl::GlContext>());
            PaintColormaps c{ColormapSet::from_embedded_table(), {}};
            c.textures = create_colormap_textures(gl::require_gl_context(), c.set.width,
                                                  static_cast<std::uint32_t>(c.set.count()), c.set.texture_data);
            return c;
        }();
        return instance;
    }
    // The name must be in the table, since position_of is dereferenced without a check.
    ColormapId id(const char* name) const { return ColormapId::at(*set.position_of(name), set.count()); }
    // What the linearly filtered, edge-clamped row gives at colormap coordinate v.
    Rgb at(const char* name, double v) const {
        const auto row = set.row(*set.position_of(name));
        // Texel i has its centre at (i + 0.5) / width, so v maps to u = v * width - 0.5, clamped
        // like an edge-clamped texture; with width 256 and v = 0.5, u = 127.5 blends entries 127
        // and 128 half and half.
        const double u = std::clamp(v * set.width - 0.5, 0.0, double(set.width - 1));
        const auto i0 = static_cast<std::size_t>(std::floor(u));
        // At the last texel i1 stays at width - 1, so the blend never reads past the row.
        const std::size_t i1 = std::min<std::size_t>(i0 + 1, set.width - 1);
        const double f = u - double(i0);
        Rgb out{};
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<int>(std::lround((1 - f) * row[3 * i0 + k] + f * row[3 * i1 + k]));
        return out;
    }
};

// A compositor over the real GL atlas with a small layer cap, an RGBA8 framebuffer to
// paint into, and one window's area tables.
class PaintFixture : public ::testing::Test {
protected:
    static constexpr std::uint64_t kWindow = 7;

    void SetUp() override { make(16, 32, 32); }
    void TearDown() override { release_framebuffer(); }

    void release_framebuffer() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (fbo_) glDeleteFramebuffers(1, &fbo_);
        if (rbo_) glDeleteRenderbuffers(1, &rbo_);
        fbo_ = rbo_ = 0;
    }

    void make(std::uint32_t layers, int width, int height) {
        // Releases the previous framebuffer first and replaces the compositor and tables, so a
        // test can call make again with a new layer cap or size.
        release_framebuffer();
        const PaintColormaps& cm = PaintColormaps::get();
        CompositorOptions options;
        options.tile_cache.layer_cap = layers;
        options.render_queue.pool_threads = 1;
        compositor = Compositor::create(Graph{}, gl::require_gl_context(), cm.textures.texture.get(), options);
        tables = std::make_shared<Guarded<MapAreaTables>>();
        width_ = width;
        height_ = height;
        glGenRenderbuffers(1, &rbo_);
        glBindRenderbuffer(GL_RENDERBUFFER, rbo_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo_);
        // ASSERT_EQ returns only from make on failure; the test body still runs afterwards.
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, width, height);
    }

    // Stores a tile in the cache under a fresh key; returns its instance covering the
    // whole area (or the cell given).
    TileInstance put(const TileData& tile, TileDataKind kind = TileDataKind::Float) {
        // Each put takes the next x for its key, so no two tiles in one test share a cache entry;
        // the slot name follows the kind.
        const TileKey key{1, SlotId{SourceId{1}, kind == TileDataKind::Float ? "Float" : "Rgba", kind}, 0,
                          next_x_++, 0};
        const ResolvedTile r = compositor->tile_cache()->lock()->insert_data(key, &tile);
        TileInstance t;
        t.atlas_layer = r.layer;
        t.key = key;
        return t;
    }
    TileInstance put_value(float value) { return put(TileData::filled(value)); }
    TileInstance put_rgba(int r, int g, int b, int a) {
        // Packs red into the highest byte: put_rgba(255, 0, 0, 255) gives the word 0xFF0000FF.
        const auto word = static_cast<std::uint32_t>((r << 24) | (g << 16) | (b << 8) | a);
        return put(TileData::filled_words(word), TileDataKind::Rgba);
    }

    static LayerTiles float_layer(ColormapSettings settings, float opacity, std::vector<TileInstance> instances,
                                  std::array<float, 2> tile_scale = {1.0f, 1.0f}) {
        LayerTiles l;
        l.layer.layer_type = TileDataKind::Float;
        l.layer.colormap = settings;
        l.layer.opacity = opacity;
        l.instances = std::move(instances);
        l.tile_scale = tile_scale;
        return l;
    }
    static LayerTiles rgba_layer(float opacity, std::vector<TileInstance> instances) {
        LayerTiles l;
        l.layer.layer_type = TileDataKind::Rgba;
        l.layer.opacity = opacity;
        l.instances = std::move(instances);
        l.tile_scale = {1.0f, 1.0f};
        return l;
    }
    static ColormapSettings settings(const char* colormap, float start, float end) {
        ColormapSettings s;
        s.colormap = PaintColormaps::get().id(colormap);
        s.range = {start, end};
        return s;
    }

    // Replaces the whole layer list for kWindow, so each call starts the stack afresh.
    void set_layers(std::vector<LayerTiles> layers) { tables->lock()->area_layers[kWindow] = std::move(layers); }

    // The rect, the clip and the screen size all cover the full framebuffer.
    PaintInput whole_area() const {
        PaintInput in;
        in.rect = {0, 0, float(width_), float(height_)};
        in.clip = in.rect;
        in.screen_size_px = {float(width_), float(height_)};
        return in;
    }
    void bind_framebuffer() const { glBindFramebuffer(GL_FRAMEBUFFER, fbo_); }
    PaintStats paint(const PaintInput& input, PluginPaintHooks hooks = {}) {
        bind_framebuffer();
        // Hooks are moved into the state, which bundles them with the tables, the compositor and
        // the window id.
        PaintCallbackState state{tables, compositor, std::move(hooks), kWindow};
        return Compositor::paint(state, input);
    }
    PaintStats paint() { return paint(whole_area()); }

    // Pixel (x, y) in GL orientation (row 0 at the bottom, map orientation).
    std::array<int, 4> pixel(int x, int y) const {
        // Row 0 is the bottom row, as glReadPixels reads it; each call rebinds the framebuffer and
        // reads one pixel.
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        std::array<std::uint8_t, 4> p{};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return {p[0], p[1], p[2], p[3]};
    }
    Rgb rgb(int x, int y) const {
        const auto p = pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    void fill_framebuffer(float r, float g, float b) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        // With the scissor test off the clear reaches every pixel even when a scissor rectangle
        // was left enabled.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    std::shared_ptr<Compositor> compositor;
    SharedMapAreaTables tables;
    int width_ = 0;
    int height_ = 0;

private:
    GLuint fbo_ = 0;
    GLuint rbo_ = 0;
    std::int32_t next_x_ = 0;
};

// Returns an AssertionResult, so EXPECT_TRUE(near_rgb(...)) prints both colours and the tolerance
// when any channel is off by more than it.
inline ::testing::AssertionResult near_rgb(const Rgb& got, const Rgb& want, int tolerance) {
    for (int k = 0; k < 3; ++k) {
        if (std::abs(got[k] - want[k]) > tolerance)
            return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2]
                                                 << ") want (" << want[0] << ", " << want[1] << ", " << want[2]
                                                 << ") within " << tolerance;
    }
    return ::testing::AssertionSuccess();
}

} // namespace quorlith::testing
