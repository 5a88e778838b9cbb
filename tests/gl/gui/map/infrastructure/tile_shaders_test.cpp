/*
 * Renders an atlas layer through the float and RGBA tile programs into an off-screen float target
 * and checks one read-back row texel by texel. It also checks that GL debug messages reach the
 * log. Each drawing test makes a TileCache, uploads one tile of packed 32-bit words into an atlas
 * slot, and binds the program, textures and uniforms. TileDrawing then draws that slot's layer.
 * The clear colour stands for every pixel that was not drawn, and all tests share one GL context
 * made on first use.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "gl/gl.h"
#include "gui/map/colormap_textures.h"
#include "gui/map/infrastructure/tilecache.h"
#include "support/log_capture.h"

namespace quorlith {
namespace {

// Creates the shared context only on the first call, and later calls reuse it, so GL state
// outlives each test; the tests unbind the textures they bound before they end.
const gl::GlContext& context() {
    if (!gl::has_gl_context()) gl::set_gl_context(std::make_shared<const gl::GlContext>());
    return gl::require_gl_context();
}

using Rgba = std::array<float, 4>;
// A grey that no case draws, so any column still holding it was discarded or never covered; draw
// clears to it before every draw.
const Rgba kCleared{0.25f, 0.25f, 0.25f, 0.25f};

// Draws one atlas layer over a 256 x 256 float target through a tile program and
// reads row 128 back; column i shows texel (i, 128).
class TileDrawing {
public:
    // The target is RGBA32F storage, so the read-back values are the shader's output without 8-bit
    // rounding, which lets the checks use a 0.01 tolerance.
    TileDrawing() {
        glGenFramebuffers(1, &fbo_);
        glGenTextures(1, &target_);
        glBindTexture(GL_TEXTURE_2D, target_);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, 256, 256);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~TileDrawing() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &target_);
    }
    // The uniform write at location 0 goes to whichever program is current, so callers must call
    // glUseProgram first. Blending, scissor and culling are switched off so each covered pixel
    // holds exactly the fragment output and each untouched one the clear colour.
    std::vector<Rgba> draw(std::uint32_t layer) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, 256, 256);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_CULL_FACE);
        glClearColor(kCleared[0], kCleared[1], kCleared[2], kCleared[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        const auto& vao = gl::tile_vertex_array();
        // Only the first float carries the atlas layer; the record overwrites the start of the
        // tile vertex array's instance buffer.
        const float record[6] = {static_cast<float>(layer), 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        glBindBuffer(GL_ARRAY_BUFFER, vao.instance_buffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof record, record);
        glBindVertexArray(vao.vertex_array);
        glUniform2f(0, 1.0f, 1.0f);
        glDrawArraysInstanced(GL_TRIANGLE_FAN, 0, 4, 4);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        std::vector<Rgba> row(256);
        glReadPixels(0, 128, 256, 1, GL_RGBA, GL_FLOAT, row.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return row;
    }

private:
    GLuint fbo_ = 0;
    GLuint target_ = 0;
};

// Each channel must be within 0.01 of the expected value; the message names the case and channel,
// so a failure inside the loops shows which one broke.
void expect_near(const Rgba& got, const Rgba& want, const char* what) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 0.01f) << what << " channel " << c;
}

TEST(TileShaders, ColormapProgramAppliesRangeAndOutlierModes) {
    const auto& gl = context();
    auto shared = TileCache::create(gl, {steady_clock(), 8});
    auto cache = shared->lock();
    // Colormap 0 is white, colormap 1 runs from red to blue.
    const std::uint8_t rgb[] = {255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 255};
    const ColormapTextures colormaps = create_colormap_textures(gl, 2, 2, rgb);

    // Columns 0 to 5 of every texel row hold NaN, the range start 10, the range end 20, the
    // midpoint 15, 5 below the range and 25 above it, and all other columns repeat 15. With the
    // range 10 to 20 set below, 15 sits halfway, which is why column 3 expects an even mix of red
    // and blue.
    const float values[] = {NAN, 10.0f, 20.0f, 15.0f, 5.0f, 25.0f};
    std::vector<std::uint32_t> words(kTileSamples);
    for (std::size_t i = 0; i < kTileSamples; ++i)
        words[i] = std::bit_cast<std::uint32_t>(values[(i % 256) < 6 ? i % 256 : 3]);
    cache->upload_data(words, AtlasSlot{1});

    glUseProgram(gl::float_tile_program());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, cache->atlas_texture());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_1D_ARRAY, colormaps.texture.get());
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(1, 0);
    glUniform1i(2, 1);
    glUniform1f(3, 1.0f);
    // The Mark case expects these colours: column 4 gets (0, 1, 0) with alpha 0.5 × 0.8 = 0.4 and
    // column 5 gets (1, 1, 0) with alpha 0 × 0.8 = 0, matching the 0.8 set at location 9 that also
    // appears in every in-range alpha.
    glUniform4f(7, 0.0f, 1.0f, 0.0f, 0.5f);
    glUniform4f(8, 1.0f, 1.0f, 0.0f, 0.0f);
    glUniform1f(9, 0.8f);

    const Rgba red{1, 0, 0, 0.8f}, blue{0, 0, 1, 0.8f};
    struct Case {
        const char* name;
        GLuint mode;
        Rgba low; // value 5
        Rgba high; // value 25
    };
    // Each case writes the same mode to locations 5 and 6, so the low and high columns are checked
    // under one mode. Mode 7 is none of the four named ones and must behave like Clamp.
    const Case cases[] = {
        {"Clamp", 0, red, blue},
        {"Drop", 1, kCleared, kCleared},
        {"Mark", 2, {0, 1, 0, 0.4f}, {1, 1, 0, 0.0f}},
        {"Fade", 3, {1, 0, 0, 0.4f}, {0, 0, 1, 0.0f}},
        {"unknown mode", 7, red, blue},
    };
    // One target serves every case, since draw clears it each time.
    TileDrawing drawing;
    for (const Case& c : cases) {
        glUseProgram(gl::float_tile_program());
        glUniform2f(4, 10.0f, 20.0f);
        glUniform1ui(5, c.mode);
        glUniform1ui(6, c.mode);
        const auto row = drawing.draw(1);
        expect_near(row[0], kCleared, "NaN is never drawn");
        expect_near(row[1], red, "range start takes the first colour");
        expect_near(row[2], blue, "range end takes the last colour");
        expect_near(row[3], {0.5f, 0, 0.5f, 0.8f}, "middle");
        expect_near(row[4], c.low, c.name);
        expect_near(row[5], c.high, c.name);
    }
    // A range of one value: that value is no data, every other one an outlier.
    glUseProgram(gl::float_tile_program());
    // With both ends at 10, column 1 (value 10) is expected cleared, column 2 (20) blue and column
    // 4 (5) red under mode 0.
    glUniform2f(4, 10.0f, 10.0f);
    glUniform1ui(5, 0);
    glUniform1ui(6, 0);
    const auto row = drawing.draw(1);
    expect_near(row[1], kCleared, "x = y = s");
    expect_near(row[2], blue, "above a one-value range");
    expect_near(row[4], red, "below a one-value range");
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    // Any GL error left by the calls above fails the test here.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(TileShaders, RgbaProgramReordersBytesAndDropsTransparentPixels) {
    const auto& gl = context();
    auto shared = TileCache::create(gl, {steady_clock(), 8});
    auto cache = shared->lock();
    // Every texel is 0x336699FF, and the expected colour (0x33, 0x66, 0x99) with full alpha shows
    // the program reads the highest byte as red and the lowest as alpha.
    std::vector<std::uint32_t> words(kTileSamples, 0x336699FFu);
    for (int row = 0; row < 256; ++row) {
        words[row * 256 + 1] = 0xFF000080u; // half-transparent red
        words[row * 256 + 2] = 0x00FF0000u; // alpha 0
    }
    cache->upload_data(words, AtlasSlot{2});
    glUseProgram(gl::rgba_tile_program());
    glActiveTexture(GL_TEXTURE0);
    // Sampled through the cache's RGBA view of the atlas, not the raw atlas texture the float
    // program uses.
    glBindTexture(GL_TEXTURE_2D_ARRAY, cache->rgba_texture_view());
    glUniform1i(1, 0);
    TileDrawing drawing;
    // Opacity scales alpha: the half-transparent red expects 0x80 / 255 ≈ 0.50 at opacity 1 and ≈
    // 0.25 at 0.5. At opacity 0 even the opaque column must stay cleared, so nothing is drawn.
    for (const float opacity : {1.0f, 0.5f, 0.0f}) {
        glUseProgram(gl::rgba_tile_program());
        glUniform1f(2, opacity);
        const auto row = drawing.draw(2);
        // Pixel centres fall on texel centres, so linear filtering returns each texel as is.
        if (opacity == 0.0f) {
            expect_near(row[100], kCleared, "opacity 0");
            continue;
        }
        expect_near(row[100], {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, opacity}, "opaque colour");
        expect_near(row[1], {1.0f, 0.0f, 0.0f, 0x80 / 255.0f * opacity}, "half-transparent red");
        expect_near(row[2], kCleared, "alpha 0 is discarded");
    }
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(TileShaders, DebugOutputReachesTheLog) {
    const auto& gl = context();
    gl::enable_debug_output(gl);
    testing::LogCapture capture;
    glBindTexture(GL_TEXTURE_2D, 0x7FFFFFF0u); // not a texture name: GL_INVALID_OPERATION
    // Clears the error flags so the provoked error reaches the log only through the debug callback
    // and leaves no flag for later checks.
    while (glGetError() != GL_NO_ERROR) {
    }
    gl::insert_debug_marker("marker only");
    // Makes GL complete the commands above before the captured log is read.
    glFinish();
    // At least one high-severity API error must be logged, every captured record must carry the GL
    // log target, and none may carry the marker text, so markers are not logged.
    ASSERT_GE(capture.count(log::Level::Error, "API ERROR [HIGH] (id="), 1u);
    for (const auto& r : capture.records()) {
        EXPECT_EQ(r.target, "quorlith::gl");
        EXPECT_EQ(r.message.find("marker only"), std::string::npos);
    }
}

} // namespace
} // namespace quorlith
