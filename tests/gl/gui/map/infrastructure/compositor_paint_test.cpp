/*
 * Paints float and colour tile layers through the paint fixture's compositor onto a small target
 * and reads pixels back. The tests cover colormap lookup, outlier modes, NaN and empty ranges,
 * inverted colormaps, layer opacity, layer order, UV offset and scale, batching of many tiles, the
 * pixel box a paint covers and the GL state it leaves, and hooks run after the layers. Each test
 * configures layers with set_layers, calls paint(), and compares rgb() samples with near_rgb
 * against colormap colours from PaintColormaps or colours mixed by blend(). Pixels nothing was
 * drawn on show kGrey. paint_pixel_box is also tested directly, with no painting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "support/paint_fixture.h"
#include "support/log_capture.h"

namespace quorlith::testing {
namespace {

// kGrey is what paint leaves where no layer draws, so every dropped, discarded or zero-alpha case
// expects it.
constexpr Rgb kGrey{128, 128, 128};

// The colour left after a fragment of colour c and alpha a is blended once over bg.
Rgb blend(Rgb c, double a, Rgb bg) {
    Rgb out{};
    // For example, c = 255, a = 128/255 and bg = 128 give 128 + 63.75 = 191.75, which rounds to
    // 192.
    for (int k = 0; k < 3; ++k) out[k] = static_cast<int>(std::lround(c[k] * a + bg[k] * (1 - a)));
    return out;
}

using PaintColors = PaintFixture;

TEST_F(PaintColors, OutOfRangeModesNanAndRangeEnds) {
    const PaintColormaps& cm = PaintColormaps::get();
    // blues takes a position 0..1 along the Blues colormap, not a data value.
    const auto blues = [&](double v) { return cm.at("Blues", v); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using M = OutlierMode;
    struct Case {
        const char* name;
        float value;
        float start, end;
        M lower, higher;
        Rgba8 lower_color, higher_color;
        bool invert;
        std::function<Rgb()> want;
    };
    const Rgba8 red{255, 0, 0, 255}, green{0, 255, 0, 255}, red0{255, 0, 0, 0}, half{0, 0, 255, 128};
    // With the range 10..20, a value of 15 sits at 0.5 of the colormap. 5 and 25 lie outside, and
    // each outlier mode decides what is drawn for them.
    const Case cases[] = {
        {"inside", 15, 10, 20, M::Clamp, M::Clamp, red, green, false, [&] { return blues(0.5); }},
        {"lower clamp", 5, 10, 20, M::Clamp, M::Clamp, red, green, false, [&] { return blues(0); }},
        {"higher clamp", 25, 10, 20, M::Clamp, M::Clamp, red, green, false, [&] { return blues(1); }},
        {"range start is inside", 10, 10, 20, M::Drop, M::Drop, red, green, false, [&] { return blues(0); }},
        {"range end is inside", 20, 10, 20, M::Drop, M::Drop, red, green, false, [&] { return blues(1); }},
        {"lower drop", 5, 10, 20, M::Drop, M::Clamp, red, green, false, [&] { return kGrey; }},
        {"higher drop", 25, 10, 20, M::Clamp, M::Drop, red, green, false, [&] { return kGrey; }},
        {"lower mark", 5, 10, 20, M::Mark, M::Mark, red, green, false, [&] { return Rgb{255, 0, 0}; }},
        {"higher mark", 25, 10, 20, M::Mark, M::Mark, red, green, false, [&] { return Rgb{0, 255, 0}; }},
        {"mark of alpha 0", 5, 10, 20, M::Mark, M::Mark, red0, green, false, [&] { return kGrey; }},
        {"lower fade", 5, 10, 20, M::Fade, M::Clamp, half, green, false,
         [&] { return blend(blues(0), 128 / 255.0, kGrey); }},
        {"higher fade", 25, 10, 20, M::Clamp, M::Fade, red, half, false,
         [&] { return blend(blues(1), 128 / 255.0, kGrey); }},
        {"higher fade of alpha 0", 25, 10, 20, M::Clamp, M::Fade, red, red0, false, [&] { return kGrey; }},
        {"nan is never drawn", nan, 10, 20, M::Mark, M::Mark, red, green, false, [&] { return kGrey; }},
        // Equal ends are drawn as a sliver of a range around them: no 0 / 0 in the shader.
        {"empty range, equal value", 10, 10, 10, M::Mark, M::Mark, red, green, false, [&] { return blues(0.5); }},
        {"empty range, value above", 11, 10, 10, M::Mark, M::Mark, red, green, false, [&] { return Rgb{0, 255, 0}; }},
        {"empty range, value below", 9, 10, 10, M::Mark, M::Mark, red, green, false, [&] { return Rgb{255, 0, 0}; }},
        {"inverted colormap", 12, 10, 20, M::Clamp, M::Clamp, red, green, true, [&] { return blues(0.8); }},
        {"inverted keeps lower below", 5, 10, 20, M::Mark, M::Mark, red, green, true, [&] { return Rgb{255, 0, 0}; }},
        {"inverted keeps higher above", 25, 10, 20, M::Mark, M::Drop, red, green, true, [&] { return kGrey; }},
    };
    for (const Case& c : cases) {
        ColormapSettings s = settings("Blues", c.start, c.end);
        s.lower_outliers = c.lower;
        s.higher_outliers = c.higher;
        s.lower_outlier_color = c.lower_color;
        s.higher_outlier_color = c.higher_color;
        s.invert_colormap = c.invert;
        set_layers({float_layer(s, 1.0f, {put_value(c.value)})});
        paint();
        // Two far-apart pixels of the single tile must agree, within 2 per channel, with the
        // expected colour.
        EXPECT_TRUE(near_rgb(rgb(5, 20), c.want(), 2)) << c.name;
        EXPECT_TRUE(near_rgb(rgb(31, 0), c.want(), 2)) << c.name;
    }
}

TEST_F(PaintColors, BluesAtTexelCentresAndItsEnds) {
    const PaintColormaps& cm = PaintColormaps::get();
    const std::uint32_t w = cm.set.width;
    // The chosen texels are the first, one at a quarter, one just past the middle, and the last.
    const std::uint32_t texels[4] = {0, w / 4, w / 2 + 3, w - 1};
    std::vector<float> values(kTileSamples);
    // A value of (t + 0.5) / w lands on the centre of texel t, so linear sampling returns that
    // texel unmixed. The tile's 256 columns are split into four bands of 64 by (i % 256) / 64.
    for (std::size_t i = 0; i < kTileSamples; ++i) values[i] = (float(texels[(i % 256) / 64]) + 0.5f) / float(w);
    set_layers({float_layer(settings("Blues", 0, 1), 1.0f, {put(TileData::from_floats(values))})});
    paint();
    const auto row = cm.set.row(*cm.set.position_of("Blues"));
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t t = texels[k];
        // A colormap row stores three bytes per texel, so texel t starts at 3t.
        const Rgb want{row[3 * t], row[3 * t + 1], row[3 * t + 2]};
        // Column 8k + 4 is the middle of band k on the 32-pixel-wide target.
        EXPECT_TRUE(near_rgb(rgb(8 * k + 4, 16), want, 1)) << "texel " << t;
    }
    // The table's "Blues" runs from near white to dark blue.
    EXPECT_TRUE(near_rgb(rgb(4, 16), Rgb{247, 251, 255}, 3));
    EXPECT_TRUE(near_rgb(rgb(28, 16), Rgb{8, 48, 107}, 3));
}

TEST_F(PaintColors, ALayersOpacityIsTheCoverageItShows) {
    // Black ("gray" at 0) over an opaque white layer: what is left is 255 (1 - opacity).
    const LayerTiles white = float_layer(settings("gray", 0, 1), 1.0f, {put_value(1.0f)});
    const TileInstance black = put_value(0.0f);
    // Both 0.0f and -0.0f compare equal to 0.0f, so both must skip the layer: layers_drawn is 1
    // for them and 2 for the others.
    const float opacities[] = {1.0f, 0.75f, 0.5f, 0.39f, 0.2f, 0.05f, 0.0f, -0.0f};
    for (const float opacity : opacities) {
        set_layers({white, float_layer(settings("gray", 0, 1), opacity, {black})});
        const PaintStats stats = paint();
        // For example, opacity 0.39 leaves 255 × 0.61 = 155.55, which rounds to 156.
        const int want = static_cast<int>(std::lround(255.0 * (1.0 - opacity)));
        EXPECT_TRUE(near_rgb(rgb(3, 3), Rgb{want, want, want}, 1)) << opacity;
        EXPECT_TRUE(near_rgb(rgb(30, 28), Rgb{want, want, want}, 1)) << opacity;
        EXPECT_EQ(stats.layers_drawn, opacity == 0.0f ? 1u : 2u) << opacity;
    }
    // Over the map's own grey background, and as a colour image.
    set_layers({float_layer(settings("gray", 0, 1), 0.5f, {black})});
    paint();
    // Black at half opacity over the grey background of 128 leaves 64.
    EXPECT_TRUE(near_rgb(rgb(16, 16), Rgb{64, 64, 64}, 1));
    set_layers({rgba_layer(0.5f, {put_rgba(255, 255, 255, 255)})});
    paint();
    // White at half opacity over grey is 127.5 + 64 = 191.5, within the tolerance of 1 of 191.
    EXPECT_TRUE(near_rgb(rgb(16, 16), Rgb{191, 191, 191}, 1));
}

TEST_F(PaintColors, ColourTiles) {
    const struct {
        const char* name;
        std::array<int, 4> texel;
        float opacity;
        Rgb want;
    } cases[] = {
        {"opaque", {200, 100, 50, 255}, 1.0f, {200, 100, 50}},
        {"alpha 0 is discarded", {200, 100, 50, 0}, 1.0f, kGrey},
        {"half alpha", {255, 255, 255, 128}, 1.0f, blend({255, 255, 255}, 128 / 255.0, kGrey)},
        {"layer opacity", {0, 0, 0, 255}, 0.5f, blend({0, 0, 0}, 0.5, kGrey)},
    };
    for (const auto& c : cases) {
        set_layers({rgba_layer(c.opacity, {put_rgba(c.texel[0], c.texel[1], c.texel[2], c.texel[3])})});
        paint();
        EXPECT_TRUE(near_rgb(rgb(10, 10), c.want, 2)) << c.name;
    }
}

TEST_F(PaintColors, LaterLayersOverEarlierOnesAndUnstyledFloatLayersKeepTheLastUniforms) {
    LayerTiles styled = float_layer(settings("Blues", 0, 10), 1.0f, {put_value(0.0f)});
    LayerTiles unstyled = float_layer(settings("gray", 0, 1), 1.0f, {put_value(5.0f)});
    // With its colormap removed, the second layer draws with the Blues 0..10 uniforms left by the
    // first, so its value of 5 shows Blues at 0.5.
    unstyled.layer.colormap.reset();
    // Moving the unstyled tile half a screen right puts it under pixel (20, 4), while pixel (4, 4)
    // still shows the styled tile.
    unstyled.instances[0].screen_position = {0.5f, 0.0f};
    set_layers({styled, unstyled});
    paint();
    EXPECT_TRUE(near_rgb(rgb(4, 4), PaintColormaps::get().at("Blues", 0.0), 2));
    EXPECT_TRUE(near_rgb(rgb(20, 4), PaintColormaps::get().at("Blues", 0.5), 2));
}

TEST_F(PaintColors, CoarserTileThroughUvOffsetAndScale) {
    // Quadrant values 0, 1 (x >= 128), 2 (y >= 128), 3.
    std::vector<float> values(kTileSamples);
    // For example, i = 200 (x = 200, y = 0) gives 1 + 0 = 1, and x and y both at least 128 give 3.
    for (std::size_t i = 0; i < kTileSamples; ++i) values[i] = float((i % 256 >= 128) + 2 * (i / 256 >= 128));
    TileInstance parent = put(TileData::from_floats(values));
    parent.uv_scale = 0.5f;
    // A scale of 0.5 with offset (0.5, 0.5) maps the whole tile onto the x ≥ 128, y ≥ 128
    // quadrant, whose value 3 is the top of the 0..3 range, so gray at 1.0 is expected everywhere.
    parent.uv_offset = {0.5, 0.5};
    set_layers({float_layer(settings("gray", 0, 3), 1.0f, {parent})});
    paint();
    const Rgb want = PaintColormaps::get().at("gray", 1.0);
    for (auto [x, y] : {std::pair{0, 0}, {31, 31}, {16, 3}}) EXPECT_TRUE(near_rgb(rgb(x, y), want, 1));
}

TEST_F(PaintColors, SixHundredTilesInThreeBatches) {
    // With a 30×20 target and a tile scale of 1/30 by 1/20, each tile covers exactly one pixel.
    make(16, 30, 20);
    const PaintColormaps& cm = PaintColormaps::get();
    const TileInstance sources[4] = {put_value(0), put_value(1), put_value(2), put_value(3)};
    std::vector<TileInstance> instances;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            // (x + 3y) % 4 chooses among the four uploaded tiles, so neighbouring pixels differ
            // and a misplaced tile shows up.
            TileInstance t = sources[(x + 3 * y) % 4];
            t.screen_position = {float(x) / 30, float(y) / 20};
            instances.push_back(t);
        }
    }
    set_layers({float_layer(settings("gray", 0, 3), 1.0f, instances, {1.0f / 30, 1.0f / 20})});
    const PaintStats stats = paint();
    EXPECT_EQ(stats.tiles_drawn, 600u);
    // 600 tiles of one layer take three draw calls, so paint splits a layer's instances into
    // batches instead of issuing one call per tile.
    EXPECT_EQ(stats.draw_calls, 3u);
    int wrong = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            if (!near_rgb(rgb(x, y), cm.at("gray", ((x + 3 * y) % 4) / 3.0), 1)) ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST_F(PaintColors, PaintsItsWholeAreaOnlyAndRestoresGlState) {
    fill_framebuffer(1, 0, 0);
    PaintInput in;
    in.rect = {2, 3, 10, 9};
    in.clip = {4, 4, 5, 5}; // smaller clip: not applied
    in.screen_size_px = {32, 32};
    in.pixels_per_point = 2;
    // With 2 pixels per point, x = 4 and width = 16. The y origin is flipped for GL: 32 − 9 × 2 =
    // 14, with height (9 − 3) × 2 = 12.
    EXPECT_EQ(paint_pixel_box(in), (PixelBox{4, 14, 16, 12}));
    set_layers({float_layer(settings("Blues", 0, 1), 1.0f, {})}); // no instances: state only
    const PaintStats stats = paint(in);
    EXPECT_EQ(stats.layers_drawn, 1u);
    EXPECT_EQ(stats.draw_calls, 0u);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Inside the box paint clears to grey, and outside it the red from fill_framebuffer
            // must survive.
            const bool inside = x >= 4 && x < 20 && y >= 14 && y < 26;
            ASSERT_TRUE(near_rgb(rgb(x, y), inside ? kGrey : Rgb{255, 0, 0}, 1)) << x << "," << y;
        }
    }
    GLint v = -1;
    // After paint, program, vertex array, array buffer and array-texture bindings must be zero,
    // and the active unit must be 0.
    const std::pair<GLenum, GLint> zero_state[] = {{GL_CURRENT_PROGRAM, 0}, {GL_VERTEX_ARRAY_BINDING, 0},
                                                   {GL_ARRAY_BUFFER_BINDING, 0}, {GL_ACTIVE_TEXTURE, GL_TEXTURE0},
                                                   {GL_TEXTURE_BINDING_2D_ARRAY, 0}};
    for (auto [name, want] : zero_state) {
        glGetIntegerv(name, &v);
        EXPECT_EQ(v, want) << std::hex << name;
    }
    // The 1D array binding is per unit, so unit 1 is selected to read it and unit 0 is restored
    // before the next checks.
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_1D_ARRAY, &v);
    EXPECT_EQ(v, 0);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport is left at the pixel box, not reset to the full target.
    EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array<GLint, 4>{4, 14, 16, 12}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PaintColors, AnInsideOutRectanglePaintsNothingAndRaisesNoGlError) {
    fill_framebuffer(1, 0, 0);
    set_layers({float_layer(settings("gray", 0, 1), 1.0f, {put_value(1.0f)})});
    PaintInput in = whole_area();
    // Swapping the x ends gives min_x > max_x. paint must neither throw nor touch the red
    // framebuffer nor raise a GL error.
    std::swap(in.rect.min_x, in.rect.max_x);
    EXPECT_NO_THROW(paint(in));
    EXPECT_TRUE(near_rgb(rgb(5, 5), Rgb{255, 0, 0}, 1));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(PaintPixelBox, TruncatesAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        PaintRect rect;
        float height, ppp;
        PixelBox want;
    } cases[] = {
        {{0.6f, 0.0f, 10.9f, 5.5f}, 100, 1, {0, 94, 10, 5}},
        {{1.25f, 2.0f, 3.5f, 4.0f}, 50, 1.5f, {1, 44, 3, 3}},
        {{nan, 0, 1e12f, 1}, 10, 1, {0, 9, 0, 1}},
        {{0, 0, 1e12f, nan}, 10, 1, {0, 0, std::numeric_limits<std::int32_t>::max(), 0}},
        {{-1e12f, 0, 0, 1}, 10, 1, {std::numeric_limits<std::int32_t>::min(), 9,
                                    std::numeric_limits<std::int32_t>::max(), 1}},
    };
    // Coordinates are scaled by pixels per point and truncated, with widths taken from the scaled
    // difference. For example, case 2 gives x = 1.875 → 1, width = 5.25 − 1.875 = 3.375 → 3, y =
    // 50 − 6 = 44, height = 3. NaN becomes 0, and values beyond int32 saturate to its limits.
    for (const auto& c : cases) {
        PaintInput in;
        in.rect = c.rect;
        in.screen_size_px = {100, c.height};
        in.pixels_per_point = c.ppp;
        EXPECT_EQ(paint_pixel_box(in), c.want);
    }
}

TEST_F(PaintColors, GeometryRecordsWarnAndPluginHooksRunAfterTheLayers) {
    LogCapture capture;
    LayerTiles geometry;
    geometry.geometry = true;
    set_layers({geometry, float_layer(settings("gray", 0, 1), 1.0f, {put_value(1.0f)})});
    std::vector<std::uint64_t> hooks;
    // The hook checks the framebuffer from inside its call, proving the float layer's white is
    // already painted before any hook runs.
    const PaintStats stats = paint(whole_area(), [&](std::uint64_t id) {
        hooks.push_back(id);
        // The layers are drawn before the hooks run.
        EXPECT_TRUE(near_rgb(rgb(1, 1), Rgb{255, 255, 255}, 1));
    });
    // The geometry record draws nothing and is not counted. It logs exactly one warning, and the
    // hook runs once for the fixture's window.
    EXPECT_EQ(stats.layers_drawn, 1u);
    EXPECT_EQ(hooks, std::vector<std::uint64_t>{kWindow});
    EXPECT_EQ(capture.count(log::Level::Warn, "GEOMETRY RENDERING NOT IMPLEMENTED YET"), 1u);

    // A window the map maker has not planned yet: the grey clear and the hooks only.
    tables->lock()->area_layers.clear();
    hooks.clear();
    paint(whole_area(), [&](std::uint64_t id) { hooks.push_back(id); });
    EXPECT_EQ(hooks.size(), 1u);
    EXPECT_TRUE(near_rgb(rgb(1, 1), kGrey, 1));
}

} // namespace
} // namespace quorlith::testing
