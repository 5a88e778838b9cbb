/*
 * Exercises the GL layer on a headless context: program building and caching, build failures,
 * atlas creation and growth, upload and download, memory barriers, mipmaps, colormap textures and
 * the render queue computing tiles on the card. All tests share one context that context() makes
 * lazily, and it turns on debug output. Two helper types swap libepoxy's function pointers for
 * their lifetime, one to fake empty info logs and one to record glMemoryBarrier bits. Both restore
 * the pointers when destroyed. Tiles are read back both as raw words and through a texelFetch
 * compute shader.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <bit>
#include <functional>
#include <cmath>
#include <random>
#include <vector>

#include "gl/gl.h"
#include "gui/map/colormap_textures.h"
#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/mipmapper.h"
#include "gui/map/infrastructure/sources/node_support.h"
#include "gui/map/infrastructure/tilecache.h"
#include "support/fake_pipeline.h"
#include "support/log_capture.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

const gl::GlContext& context() {
    // The static initialiser runs once per process: it installs the context and enables debug
    // output before any test uses GL.
    static const auto ctx = [] {
        auto c = std::make_shared<const gl::GlContext>();
        gl::set_gl_context(c);
        gl::enable_debug_output(gl::require_gl_context());
        return c;
    }();
    (void)ctx;
    // Returns the installed context rather than ctx, so callers get the same object that the code
    // under test fetches.
    return gl::require_gl_context();
}

std::vector<std::uint32_t> random_words(std::uint32_t seed) {
    // Seeded per call, so the same seed rebuilds an identical tile to compare a download against.
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> words(kTileSamples);
    for (auto& w : words) w = rng();
    // Payloads that a float path would be tempted to canonicalise.
    const std::uint32_t special[] = {0x7FC00000u, 0x7FC00001u, 0xFFC0BEEFu, 0x7F800001u, 0x7F800000u,
                                     0x00000001u, 0x80000000u, 0xFFFFFFFFu};
    // The eight special words land at indices 0, 997, ..., 6979, well inside the 65536 samples.
    for (std::size_t i = 0; i < std::size(special); ++i) words[i * 997] = special[i];
    return words;
}

std::vector<std::uint32_t> download(TileCache& cache, std::uint32_t layer) {
    // The buffer is pre-filled with a fixed word, so a download that writes nothing cannot match
    // random data.
    std::vector<std::uint32_t> out(kTileSamples, 0xDEADBEEFu);
    cache.download_data(AtlasSlot{layer}, out);
    return out;
}

// Reads a layer through a sampler, as drawing and the derivative shaders do.
std::vector<float> fetch_through_sampler(gl::GLname texture, std::uint32_t layer) {
    // Built once per process. The Out buffer holds 65536 floats, 262144 bytes, and 16 x 16 groups
    // of 16 x 16 invocations cover the 256 x 256 layer once.
    static const gl::ComputeProgram& program = gl::compute_program("test texel fetch", R"(#version 430
layout(local_size_x = 16, local_size_y = 16) in;
layout(location = 0) uniform sampler2DArray atlas;
layout(location = 1) uniform int layer;
layout(std430, binding = 0) buffer Out { float values[65536]; };
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    values[p.y * 256 + p.x] = texelFetch(atlas, ivec3(p, layer), 0).x;
}
)", 262'144);
    glUseProgram(program.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    // The sampler uniform at location 0 reads texture unit 0, where the atlas was just bound.
    glUniform1i(0, 0);
    glUniform1i(1, static_cast<GLint>(layer));
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, program.argument_buffer);
    glDispatchCompute(16, 16, 1);
    // Makes the shader's buffer writes visible to the glGetBufferSubData read that follows.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<float> out(kTileSamples);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, program.argument_buffer);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 262'144, out.data());
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    return out;
}

TEST(GlPipeline, EveryProgramCompilesAndLinks) {
    context();
    EXPECT_NE(gl::float_tile_program(), 0u);
    EXPECT_NE(gl::rgba_tile_program(), 0u);
    const auto& vao = gl::tile_vertex_array();
    EXPECT_NE(vao.vertex_array, 0u);
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, vao.instance_buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 6144);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const auto& transfer = gl::tile_transfer_programs();
    // Upload and download are separate programs.
    EXPECT_NE(transfer.upload, transfer.download);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, transfer.buffer);
    glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 262'148);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    EXPECT_NE(gl::float_mipmap_program().program, 0u);
    EXPECT_NE(gl::rgba_mipmap_program().program, 0u);
    // Built once: a second call hands out the same names.
    EXPECT_EQ(gl::float_tile_program(), gl::float_tile_program());
    // Compute programs are cached by name: the second call, with different source and size,
    // returns the first object, so each name must keep one source.
    const auto& a = gl::compute_program("noop", "#version 430\nlayout(local_size_x = 16, local_size_y = 16) in;\nvoid main() {}\n", 68);
    const auto& b = gl::compute_program("noop", "ignored", 1);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlPipeline, ABrokenShaderIsFatalWithItsLog) {
    const auto& gl = context();
    try {
        gl::compile_shader(gl, "#version 430\nvoid main() { nonsense; }\n", gl::kComputeShader);
        ADD_FAILURE();
    } catch (const FatalError& e) {
        // The message begins with the fixed prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Error compiling shader:\n", 0), 0u);
        // More than the 24 characters of the prefix means the driver's log follows it.
        EXPECT_GT(std::string(e.what()).size(), 24u);
    }
    // A compute shader without main compiles but cannot link.
    const gl::GLname shader = gl::compile_shader(gl, "#version 430\nlayout(local_size_x = 1) in;\n", gl::kComputeShader);
    const gl::GLname shaders[] = {shader};
    EXPECT_THROW(gl::link_program(gl, shaders), FatalError);
}

// Drivers may fail a compile or link without writing a log; stand in for one by
// answering a log length of 0.
struct EmptyInfoLogs {
    using ShaderIv = decltype(epoxy_glGetShaderiv);
    using ProgramIv = decltype(epoxy_glGetProgramiv);
    EmptyInfoLogs() {
        // The pointers start at a resolving stub that calls back through the pointer;
        // one call replaces them with the driver's functions.
        GLint unused = 0;
        glGetShaderiv(0, GL_SHADER_TYPE, &unused);
        glGetProgramiv(0, GL_LINK_STATUS, &unused);
        // Querying name 0 raises GL errors; draining them keeps later glGetError checks about the
        // test's own calls.
        while (glGetError() != GL_NO_ERROR) {
        }
        // The driver functions are kept in statics because the replacements are plain functions
        // with no object to reach.
        shader_iv() = epoxy_glGetShaderiv;
        program_iv() = epoxy_glGetProgramiv;
        epoxy_glGetShaderiv = &no_shader_log;
        epoxy_glGetProgramiv = &no_program_log;
    }
    ~EmptyInfoLogs() {
        epoxy_glGetShaderiv = shader_iv();
        epoxy_glGetProgramiv = program_iv();
    }
    EmptyInfoLogs(const EmptyInfoLogs&) = delete;
    EmptyInfoLogs& operator=(const EmptyInfoLogs&) = delete;

    static ShaderIv& shader_iv() {
        static ShaderIv f = nullptr;
        return f;
    }
    static ProgramIv& program_iv() {
        static ProgramIv f = nullptr;
        return f;
    }
    // Only the log length is faked; compile status and other queries still reach the driver, so
    // the failure is still seen.
    static void GLAPIENTRY no_shader_log(GLuint name, GLenum pname, GLint* out) {
        if (pname == GL_INFO_LOG_LENGTH) {
            *out = 0;
            return;
        }
        shader_iv()(name, pname, out);
    }
    static void GLAPIENTRY no_program_log(GLuint name, GLenum pname, GLint* out) {
        if (pname == GL_INFO_LOG_LENGTH) {
            *out = 0;
            return;
        }
        program_iv()(name, pname, out);
    }
};

TEST(GlPipeline, AFailedBuildWithAnEmptyLogIsStillFatal) {
    const auto& gl = context();
    // Held in an optional so the pointers can be restored before the final error check.
    std::optional<EmptyInfoLogs> no_logs{std::in_place};
    try {
        gl::compile_shader(gl, "#version 430\nvoid main() { nonsense; }\n", gl::kComputeShader);
        ADD_FAILURE() << "a broken shader was handed out";
    } catch (const FatalError& e) {
        // Exactly the prefix: with a log length of 0 nothing is appended.
        EXPECT_STREQ(e.what(), "Error compiling shader:\n");
    }
    const gl::GLname shader = gl::compile_shader(gl, "#version 430\nlayout(local_size_x = 1) in;\n", gl::kComputeShader);
    const gl::GLname shaders[] = {shader};
    try {
        gl::link_program(gl, shaders);
        ADD_FAILURE() << "a broken program was handed out";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Error linking program:\n");
    }
    no_logs.reset();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlPipeline, AtlasCreationLogsTheCardAndRaisesNoErrors) {
    const auto& gl = context();
    // Without debug output a failing query would go unnoticed here.
    ASSERT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT));
    testing::LogCapture capture;
    // 16 layers of 256 x 256 four-byte samples at 256 KiB each give the 4096 KiB logged below.
    auto cache = TileCache::create(gl, {steady_clock(), 16});
    EXPECT_EQ(cache->lock()->layer_count(), 16u);
    EXPECT_EQ(capture.count(log::Level::Info, "Vendor: '"), 1u);
    EXPECT_EQ(capture.count(log::Level::Info, "Allocated Atlas: 4096 KiB (16 pages)."), 1u);
    // The vendor memory queries fail on Mesa; that must not read as a fault.
    EXPECT_EQ(capture.count(log::Level::Error), 0u);
    EXPECT_EQ(capture.count(log::Level::Warn), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    auto c = cache->lock();
    // Layer 0 is filled with kNanBits from creation.
    for (std::uint32_t w : download(*c, 0)) ASSERT_EQ(w, TileData::kNanBits);
    GLint format = 0;
    // The RGBA view over the atlas storage must report an RGBA8 format.
    glBindTexture(GL_TEXTURE_2D_ARRAY, c->rgba_texture_view());
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    EXPECT_EQ(format, GL_RGBA8);
}

TEST(GlPipeline, UploadThenDownloadKeepsEveryBit) {
    const auto& gl = context();
    auto shared = TileCache::create(gl, {steady_clock(), 8});
    auto cache = shared->lock();
    // Layers 1 to 7 are written, and layer 0 is left as it is.
    for (std::uint32_t layer = 1; layer < 8; ++layer) {
        const auto words = random_words(layer);
        cache->upload_data(words, AtlasSlot{layer});
    }
    for (std::uint32_t layer = 1; layer < 8; ++layer) {
        const auto back = download(*cache, layer);
        ASSERT_EQ(back, random_words(layer)) << layer;
    }
    // Image stores are visible to texture fetches right after the upload.
    const auto sampled = fetch_through_sampler(cache->atlas_texture(), 3);
    const auto words = random_words(3);
    for (std::size_t i = 0; i < kTileSamples; i += 101) {
        const float expected = std::bit_cast<float>(words[i]);
        // For NaN words the sampler path is only required to keep a NaN; every other word must
        // match bit for bit.
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(sampled[i])) << i;
        } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(sampled[i]), words[i]) << i;
        }
    }
    EXPECT_NE(atlas_write_barrier_bits() & GL_TEXTURE_FETCH_BARRIER_BIT, 0u);
}

// The atlas starts with its first layers and grows when they are full: the tiles it held come
// along bit for bit, to image loads and to the RGBA view alike.
TEST(GlPipeline, AGrownAtlasKeepsItsTilesInTheNewTextures) {
    const auto& gl = context();
    testing::LogCapture capture;
    // A cap of 16 layers with 4 allocated at first: 4 x 256 KiB = 1024 KiB.
    auto shared = TileCache::create(gl, {steady_clock(), 16, 4});
    auto cache = shared->lock();
    EXPECT_EQ(cache->layer_count(), 4u);
    EXPECT_EQ(cache->layer_capacity(), 16u);
    EXPECT_EQ(capture.count(log::Level::Info, "Allocated Atlas: 1024 KiB (4 pages)."), 1u);
    std::vector<std::uint32_t> layers;
    // Five inserts exceed the four starting layers, so the atlas grows once, to 8 layers and 2048
    // KiB.
    for (std::uint32_t x = 0; x < 5; ++x) {
        const auto words = random_words(40 + x);
        TileData tile = TileData::nan();
        std::copy(words.begin(), words.end(), tile_words(tile).begin());
        layers.push_back(cache->insert_data(TileKey{1, SlotId{SourceId{1}, "Float", TileDataKind::Float}, 0,
                                                    static_cast<std::int32_t>(x), 0},
                                            std::move(tile))
                             .layer);
    }
    EXPECT_EQ(cache->layer_count(), 8u);
    EXPECT_EQ(capture.count(log::Level::Info, "Allocated Atlas: 2048 KiB (8 pages)."), 1u);
    // Tiles written before the growth must still download bit for bit from their layers.
    for (std::uint32_t x = 0; x < 5; ++x) ASSERT_EQ(download(*cache, layers[x]), random_words(40 + x)) << x;
    for (std::uint32_t w : download(*cache, 0)) ASSERT_EQ(w, TileData::kNanBits);
    GLint depth = 0, format = 0;
    glBindTexture(GL_TEXTURE_2D_ARRAY, cache->rgba_texture_view());
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &depth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    // The RGBA view reports a depth of 8, the grown layer count.
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(format, GL_RGBA8);
    const auto sampled = fetch_through_sampler(cache->atlas_texture(), layers[2]);
    const auto words = random_words(42);
    for (std::size_t i = 0; i < kTileSamples; i += 101) {
        // NaN words are skipped here; every other word read through the sampler must match
        // exactly.
        if (!std::isnan(std::bit_cast<float>(words[i]))) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(sampled[i]), words[i]) << i;
        }
    }
    EXPECT_EQ(capture.count(log::Level::Error), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Records the bits of every glMemoryBarrier while it lives (libepoxy calls through a
// replaceable pointer), passing each call on to the driver.
class BarrierRecorder {
public:
    BarrierRecorder() {
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT); // resolves epoxy's stub, see EmptyInfoLogs
        // previous_ restores this instance's pointer; original() is the static that record can
        // reach.
        previous_ = epoxy_glMemoryBarrier;
        original() = previous_;
        calls().clear();
        epoxy_glMemoryBarrier = &record;
    }
    // Restoring on destruction ends recording even if an assertion leaves the loop early.
    ~BarrierRecorder() { epoxy_glMemoryBarrier = previous_; }
    BarrierRecorder(const BarrierRecorder&) = delete;
    BarrierRecorder& operator=(const BarrierRecorder&) = delete;
    static std::vector<GLbitfield>& calls() {
        static std::vector<GLbitfield> c;
        return c;
    }

private:
    using Fn = decltype(epoxy_glMemoryBarrier);
    static Fn& original() {
        static Fn f = nullptr;
        return f;
    }
    static void GLAPIENTRY record(GLbitfield bits) {
        calls().push_back(bits);
        // Each call is still passed on, so the GL work behaves as it would without the recorder.
        original()(bits);
    }
    Fn previous_ = nullptr;
};

TEST(GlPipeline, EveryAtlasWriteIsMadeVisibleToImagesAndTextureFetches) {
    const auto& gl = context();
    auto shared = TileCache::create(gl, {steady_clock(), 8});
    auto cache = shared->lock();
    const auto words = random_words(9);
    const gl::ComputeProgram& noop = gl::compute_program(
        "test derivative noop", "#version 430\nlayout(local_size_x = 16, local_size_y = 16) in;\nvoid main() {}\n", 68);
    // Zeroed arguments of the 68 bytes the noop program was built with.
    const std::array<std::byte, 68> arguments{};
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"upload", [&] { cache->upload_data(words, AtlasSlot{1}); }},
        {"float mipmap", [&] { gl_dispatch_mipmap(TileDataKind::Float, cache->atlas_texture(), cache->rgba_texture_view(), 2, {1, 1, 1, 1}); }},
        {"rgba mipmap", [&] { gl_dispatch_mipmap(TileDataKind::Rgba, cache->atlas_texture(), cache->rgba_texture_view(), 3, {1, 1, 1, 1}); }},
        {"derivative", [&] { dispatch_derivative_bytes(noop, arguments, cache->atlas_texture()); }},
    };
    for (const Case& c : cases) {
        // A fresh recorder per case clears the list, so back() is the last barrier of that write
        // alone.
        BarrierRecorder recorder;
        c.write();
        ASSERT_FALSE(BarrierRecorder::calls().empty()) << c.what;
        const GLbitfield last = BarrierRecorder::calls().back();
        EXPECT_NE(last & GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, 0u) << c.what;
        EXPECT_NE(last & GL_TEXTURE_FETCH_BARRIER_BIT, 0u) << c.what;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlPipeline, MipmapsMatchTheReferenceForFloatAndRgba) {
    const auto& gl = context();
    auto shared = TileCache::create(gl, {steady_clock(), 8});
    auto cache = shared->lock();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::vector<std::vector<std::uint32_t>> floats(4), colours(4);
    for (int k = 0; k < 4; ++k) {
        floats[k].resize(kTileSamples);
        colours[k].resize(kTileSamples);
        for (std::size_t i = 0; i < kTileSamples; ++i) {
            // Runs of NaN so that blocks with 0 to 4 valid samples all occur.
            const bool hole = ((i / 7 + static_cast<std::size_t>(k)) % 3) == 0;
            floats[k][i] = hole ? TileData::kNanBits : std::bit_cast<std::uint32_t>(value(rng));
            std::uint32_t c = rng();
            if (hole) c &= 0xFFFFFF00u; // transparent
            colours[k][i] = c;
        }
    }
    // Hand-made blocks in child 0: texel (1, 0) of the result sees four NaNs, texel
    // (2, 0) one valid sample; texel (0, 0) of the colour result four transparent pixels.
    for (const std::size_t i : {2u, 3u, 258u, 259u}) floats[0][i] = TileData::kNanBits;
    for (const std::size_t i : {4u, 5u, 260u, 261u}) floats[0][i] = TileData::kNanBits;
    // Sample 261 is the one valid value in texel (2, 0)'s block, so that texel must come out as
    // exactly 42.5.
    floats[0][261] = std::bit_cast<std::uint32_t>(42.5f);
    for (const std::size_t i : {0u, 1u, 256u, 257u}) colours[0][i] = 0x12345600u;
    for (int k = 0; k < 4; ++k) cache->upload_data(floats[k], AtlasSlot{static_cast<std::uint32_t>(1 + k)});
    // Slots 1 to 4 are the four children, and the float result goes to slot 5.
    cache->backend().build_mipmap(TileDataKind::Float, AtlasSlot{5}, {AtlasSlot{1}, AtlasSlot{2}, AtlasSlot{3}, AtlasSlot{4}});
    const auto mip = download(*cache, 5);
    const std::array<const std::uint32_t*, 4> fchildren{floats[0].data(), floats[1].data(), floats[2].data(), floats[3].data()};
    int nan_texels = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const float want = std::bit_cast<float>(testing::mipmap_word(TileDataKind::Float, fchildren, x, y));
            const float got = std::bit_cast<float>(mip[y * 256 + x]);
            if (std::isnan(want)) {
                ++nan_texels;
                // A NaN result must be the canonical kNanBits word, not just any NaN.
                ASSERT_EQ(mip[y * 256 + x], TileData::kNanBits) << x << "," << y;
            } else {
                ASSERT_NEAR(got, want, 1e-4f) << x << "," << y;
            }
        }
    }
    EXPECT_GT(nan_texels, 0);
    EXPECT_EQ(mip[1], TileData::kNanBits);
    EXPECT_EQ(std::bit_cast<float>(mip[2]), 42.5f);

    for (int k = 0; k < 4; ++k) cache->upload_data(colours[k], AtlasSlot{static_cast<std::uint32_t>(1 + k)});
    cache->backend().build_mipmap(TileDataKind::Rgba, AtlasSlot{6}, {AtlasSlot{1}, AtlasSlot{2}, AtlasSlot{3}, AtlasSlot{4}});
    const auto rgba = download(*cache, 6);
    EXPECT_EQ(rgba[0], 0u); // transparent black
    const std::array<const std::uint32_t*, 4> cchildren{colours[0].data(), colours[1].data(), colours[2].data(), colours[3].data()};
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const std::uint32_t want = testing::mipmap_word(TileDataKind::Rgba, cchildren, x, y);
            const std::uint32_t got = rgba[y * 256 + x];
            // Each of the four bytes may differ from the reference by at most 1.
            for (int shift = 0; shift < 32; shift += 8) {
                const int a = static_cast<int>((want >> shift) & 0xFF), b = static_cast<int>((got >> shift) & 0xFF);
                ASSERT_LE(std::abs(a - b), 1) << x << "," << y << " channel " << shift;
            }
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlPipeline, ColormapTexturesHoldTheTexels) {
    const auto& gl = context();
    // A width of 3 gives rows of 9 bytes, not a multiple of 4, hence the pack alignment of 1
    // below.
    for (const std::uint32_t width : {3u, 4u, 256u}) {
        const std::uint32_t count = 3;
        std::vector<std::uint8_t> rgb(width * count * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const ColormapTextures t = create_colormap_textures(gl, width, count, rgb);
        EXPECT_EQ(t.width, width);
        std::vector<std::uint8_t> back(rgb.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_1D_ARRAY, t.texture.get());
        glGetTexImage(GL_TEXTURE_1D_ARRAY, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
        GLint filter = 0, wrap = 0;
        glGetTexParameteriv(GL_TEXTURE_1D_ARRAY, GL_TEXTURE_MIN_FILTER, &filter);
        glGetTexParameteriv(GL_TEXTURE_1D_ARRAY, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(filter, GL_LINEAR);
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(back, rgb) << width;
        std::vector<std::uint8_t> gui(width * count * 4);
        glBindTexture(GL_TEXTURE_2D, t.gui_texture.get());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, gui.data());
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
        EXPECT_EQ(filter, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_1D_ARRAY, 0);
        // Restores the default pack alignment so later tests read with it.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        for (std::size_t i = 0; i < std::size_t{width} * count; ++i) {
            // Channels 0 and 2 are compared here, and alpha must be opaque.
            ASSERT_EQ(gui[4 * i + 0], rgb[3 * i + 0]);
            ASSERT_EQ(gui[4 * i + 2], rgb[3 * i + 2]);
            ASSERT_EQ(gui[4 * i + 3], 255);
        }
    }
    std::vector<std::uint8_t> short_data(10);
    // One colormap of width 4 needs 4 * 1 * 3 = 12 bytes, so 10 bytes are fatal.
    EXPECT_THROW(create_colormap_textures(gl, 4, 1, short_data), FatalError);
    EXPECT_EQ(kColormapsGuiTextureName, "Colormaps");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlPipeline, DriverStringsAreReadOnce) {
    const auto& gl = context();
    gl::build_gl_info(gl);
    const gl::GlInfo info = gl::get_gl_info();
    EXPECT_FALSE(info.vendor.empty());
    // These checks expect the headless llvmpipe renderer with GLSL 4.50.
    EXPECT_NE(info.renderer.find("llvmpipe"), std::string::npos);
    EXPECT_NE(info.shading_language_version.find("4.50"), std::string::npos);
}

TEST(GlPipeline, TheQueueComputesAndMipmapsTilesOnTheCard) {
    const auto& gl = context();
    Graph graph;
    auto node = std::make_shared<testing::ScriptedSource>();
    node->range = LevelRange{0, 0};
    // The children are filled with 1 + x + 2y: (0, 0) is 1, (1, 0) is 2 and (0, 1) is 3, while (1,
    // 1) has no data.
    node->on_compute = [](const TileRequest& r, ComputeSteps& steps) {
        steps.emplace_back(CpuStep{[x = r.x, y = r.y](const CancelFlag&) -> CpuResult {
            if (x == 1 && y == 1) return EmptyTile{};
            return TileData::filled(static_cast<float>(1 + x + 2 * y));
        }});
    };
    const SourceId id = graph.add_source(node);
    CompositorOptions options;
    options.tile_cache.layer_cap = 16;
    options.render_queue.pool_threads = 2;
    auto compositor = Compositor::create(std::move(graph), gl, 0, options);
    const SlotId slot = *node->output_slot(0);
    std::optional<ResolvedTile> tile;
    for (int frame = 0; frame < 100 && !tile; ++frame) {
        {
            // The map maker's frame: graph, then queue, then (briefly) the cache.
            auto g = compositor->graph()->lock();
            auto queue = compositor->render_queue()->lock();
            {
                auto cache = compositor->tile_cache()->lock();
                // Level 1 lies above the node's range of 0, so the tile can only come from a
                // mipmap of its four level-0 children.
                tile = queue->request_tile_with_cache(TileRequest{slot, 1, 0, 0}, *g, *cache, 0);
            }
            queue->do_compute_step(*g);
        }
        // Waiting for the pool lets each CPU step finish before the next frame requests again.
        compositor->render_queue()->lock()->pool().wait_idle();
    }
    ASSERT_TRUE(tile);
    std::vector<std::uint32_t> words(kTileSamples);
    compositor->tile_cache()->lock()->download_data(AtlasSlot{tile->layer}, words);
    // Children 1, 2, 3 and one without data: the quadrant of the last stays NaN.
    EXPECT_EQ(std::bit_cast<float>(words[0]), 1.0f);
    EXPECT_EQ(std::bit_cast<float>(words[200]), 2.0f);
    EXPECT_EQ(std::bit_cast<float>(words[200 * 256]), 3.0f);
    EXPECT_EQ(words[200 * 256 + 200], TileData::kNanBits);
    // The resident tile is keyed by the compositor's recursive hash of the node.
    EXPECT_EQ(compositor->get_recursive_source_hash(id), tile->key.source_hash);
}

} // namespace
} // namespace quorlith
