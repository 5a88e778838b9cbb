/*
 * Checks that the compositor's paint() leaves byte-for-byte the same framebuffer as a reference
 * drawing. The reference draws every layer with the same float tile program, straightforward alpha
 * blending, and four instances per tile record. FourDrawReference sets up the paint fixture.
 * reference_paint clears to the same grey and replays each layer's textures, uniforms and instance
 * records in order. read_all grabs the whole RGBA target. Each outlier and opacity case is painted
 * alone and over a semi-transparent base layer, after checking that draws_opaque classifies it as
 * the case expects.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/paint_fixture.h"

namespace quorlith::testing {
namespace {

// Reference: every layer drawn with the pipeline's tile programs, four instances per tile.
class FourDrawReference : public PaintFixture {
protected:
    void SetUp() override { make(16, 64, 64); }

    void reference_paint(const std::vector<LayerTiles>& layers) {
        glViewport(0, 0, width_, height_);
        // The scissor is set to the whole target so that the following clear covers every pixel,
        // whatever scissor a previous paint left.
        glScissor(0, 0, width_, height_);
        glEnable(GL_SCISSOR_TEST);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The tile cache stays locked for the whole reference drawing, so the atlas texture it
        // hands out can't change underneath the draws.
        auto cache = compositor->tile_cache()->lock();
        for (const LayerTiles& l : layers) {
            glUseProgram(gl::float_tile_program());
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D_ARRAY, cache->atlas_texture());
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_1D_ARRAY, compositor->colormap_texture());
            const ColormapUniforms u = colormap_uniforms(*l.layer.colormap);
            // Uniform locations 0 to 9 are written positionally and must match the tile program's
            // layout. In order they are tile scale, atlas unit 0, colormap unit 1, colormap row,
            // range, the two outlier modes, the two outlier colours, and opacity.
            glUniform2f(0, l.tile_scale[0], l.tile_scale[1]);
            glUniform1i(1, 0);
            glUniform1i(2, 1);
            glUniform1f(3, u.colormap_id);
            glUniform2f(4, u.range[0], u.range[1]);
            glUniform1ui(5, u.lower_outliers);
            glUniform1ui(6, u.higher_outliers);
            glUniform4fv(7, 1, u.lower_outlier_color.data());
            glUniform4fv(8, 1, u.higher_outlier_color.data());
            glUniform1f(9, l.layer.opacity);
            glBindVertexArray(gl::tile_vertex_array().vertex_array);
            glEnable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Colour uses ordinary source-over blending, while destination alpha is simply
            // replaced by the source alpha (GL_ONE, GL_ZERO).
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
            std::vector<TileInstanceRecord> records;
            for (const TileInstance& t : l.instances) records.push_back(to_instance_record(t));
            glBindBuffer(GL_ARRAY_BUFFER, gl::tile_vertex_array().instance_buffer);
            glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(records.size() * sizeof(TileInstanceRecord)),
                            records.data());
            // Each quad is a four-vertex fan, and each tile record is drawn as four instances,
            // matching the reference described for the class.
            glDrawArraysInstanced(GL_TRIANGLE_FAN, 0, 4, GLsizei(4 * records.size()));
            // Blend, vertex array and array buffer are reset after each layer, and program and
            // texture unit after all layers, so the readback and the next paint() start from the
            // same state.
            glDisable(GL_BLEND);
            glBindVertexArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
    }

    std::vector<std::uint8_t> read_all() const {
        // Four bytes per pixel for GL_RGBA with GL_UNSIGNED_BYTE. The rows come back bottom-up,
        // which is the same for both images being compared.
        std::vector<std::uint8_t> out(std::size_t(width_) * height_ * 4);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
};

// Values 0..1 over the tile, so a range inside that has outliers on both sides.
TileData pattern(int a, int b) {
    std::vector<float> v(kTileSamples);
    for (std::size_t i = 0; i < kTileSamples; ++i) {
        // The tile is 256 samples wide. Index i maps to column i % 256 and row i / 256.
        const int x = int(i % 256), y = int(i / 256);
        // For example, a = 3 and b = 1 at x = 100, y = 10 give 310 mod 256 = 54, which becomes 54
        // / 255 ≈ 0.21. Values fill 0..1, so the 0.3..0.7 range used below has outliers on both
        // sides.
        v[i] = float((a * x + b * y) % 256) / 255.0f;
    }
    return TileData::from_floats(v);
}

TEST_F(FourDrawReference, OpaqueLayersDrawnOnceLeaveExactlyTheFourDrawPicture) {
    using M = OutlierMode;
    // faint differs from solid mainly by alpha 254, just short of opaque, so Mark and Fade with
    // that colour can't count as opaque.
    const Rgba8 solid{250, 20, 130, 255}, faint{10, 200, 30, 254};
    const struct {
        const char* name;
        float opacity;
        M lower, higher;
        Rgba8 lower_color, higher_color;
        bool opaque;
    } cases[] = {
        {"clamp", 1.0f, M::Clamp, M::Clamp, solid, solid, true},
        {"drop and mark", 1.0f, M::Drop, M::Mark, faint, solid, true},
        {"fade of full alpha", 1.0f, M::Fade, M::Clamp, solid, faint, true},
        {"mark of partial alpha", 1.0f, M::Mark, M::Clamp, faint, solid, false},
        {"fade of partial alpha", 1.0f, M::Clamp, M::Fade, solid, faint, false},
        {"opacity below 1", 0.999f, M::Clamp, M::Clamp, solid, solid, false},
    };
    const TileInstance under = put(pattern(1, 2));
    const TileInstance values = put(pattern(3, 1));
    // The base layer has opacity 0.6, so whatever the top layer leaves uncovered shows a mix of
    // base and grey, and any difference in how the top layer is drawn changes bytes.
    LayerTiles base = float_layer(settings("Spectral", 0, 1), 0.6f, {under});
    for (const auto& c : cases) {
        ColormapSettings s = settings("Blues", 0.3f, 0.7f);
        s.lower_outliers = c.lower;
        s.higher_outliers = c.higher;
        s.lower_outlier_color = c.lower_color;
        s.higher_outlier_color = c.higher_color;
        const LayerTiles top = float_layer(s, c.opacity, {values});
        // The cases pin down draws_opaque: full opacity with clamp, drop, or fully opaque mark and
        // fade colours is opaque. A partially transparent outlier colour, or opacity below 1, is
        // not.
        EXPECT_EQ(draws_opaque(top.layer), c.opaque) << c.name;
        for (const std::vector<LayerTiles>& layers : {std::vector<LayerTiles>{top}, std::vector<LayerTiles>{base, top}}) {
            set_layers(layers);
            paint();
            const auto painted = read_all();
            reference_paint(layers);
            // Exact equality of every byte, with no tolerance, for each case alone and over the
            // base.
            EXPECT_EQ(painted, read_all()) << c.name << " over " << layers.size() - 1 << " layers";
        }
    }
}

} // namespace
} // namespace quorlith::testing
