// One paint of a full-screen map view (1920 x 1080 points, one pixel per point) with
// three layers: a "Blues" grid, a "gray" overlay at 0.2 and a colour layer at 0.5, over
// the real GL atlas on the headless context. The argument is the on-screen tile size in
// points: 129 gives the most tiles a view can need (tiles just over 128 points), 256 the fewest.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gl/gl.h"
#include "gui/map/colormap_textures.h"
#include "gui/map/colormaps.h"
#include "gui/map/infrastructure/compositor.h"
#include "gui/map/infrastructure/compositor_adapters.h"
#include "gui/map/infrastructure/compositor_paint.h"
#include "gui/map/infrastructure/tile_plan.h"
#include "support/fake_pipeline.h"
#include "support/headless_gl.h"

namespace {

using namespace quorlith;

// The view size in points and in pixels. The framebuffer has this size, and layer_of divides tile
// positions by it to get fractions of the view.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The key under which the layers are stored in area_layers. The paint callback and
// planned.at(kWindow) look it up, so every use must pass the same number.
constexpr std::uint64_t kWindow = 1;

// Built once and shared by both benchmarks. float_tiles and rgba_tiles keep the atlas layers that
// insert_data returned, so layer_of can copy them. fbo is the offscreen target the paint draws
// into.
struct Scene {
    ColormapSet colormaps;
    ColormapTextures textures;
    std::shared_ptr<Compositor> compositor;
    SharedMapAreaTables tables = std::make_shared<Guarded<MapAreaTables>>();
    std::vector<TileInstance> float_tiles;
    std::vector<TileInstance> rgba_tiles;
    GLuint fbo = 0;
};

// The function-local static builds the scene on the first call only. The headless context made
// here then stays current for every later benchmark. Without a context nothing can run, so the
// process exits with status 1.
Scene& scene() {
    static Scene s = [] {
        std::string why;
        if (!testing::make_headless_gl_current(&why)) {
            std::fprintf(stderr, "no GL context: %s\n", why.c_str());
            std::exit(1);
        }
        // The context must be registered before the require_gl_context calls below.
        gl::set_gl_context(std::make_shared<const gl::GlContext>());
        Scene sc;
        sc.colormaps = ColormapSet::from_embedded_table();
        sc.textures = create_colormap_textures(gl::require_gl_context(), sc.colormaps.width,
                                               static_cast<std::uint32_t>(sc.colormaps.count()),
                                               sc.colormaps.texture_data);
        CompositorOptions options;
        // 40 float tiles and 20 RGBA tiles are inserted below, 60 in all, against this cap of 64.
        options.tile_cache.layer_cap = 64;
        options.render_queue.pool_threads = 1;
        sc.compositor = Compositor::create(Graph{}, gl::require_gl_context(), sc.textures.texture.get(), options);
        auto cache = sc.compositor->tile_cache()->lock();
        std::vector<float> values(kTileSamples);
        // Forty float tiles. Each sample index i is read as column i % 256 and row i / 256. The t
        // term shifts the phase so that no two tiles are alike. Values stay within [-1, 1], so
        // some fall outside the -0.8..0.8 colormap range set in the benchmark.
        for (std::int32_t t = 0; t < 40; ++t) {
            for (std::size_t i = 0; i < kTileSamples; ++i)
                values[i] = std::sin(0.05f * float(i % 256) + float(t)) * std::cos(0.03f * float(i / 256));
            // x = t gives each tile its own key, so no insert replaces an earlier one.
            const TileKey key{1, SlotId{SourceId{1}, "Float", TileDataKind::Float}, 0, t, 0};
            const TileData tile = TileData::from_floats(values);
            // Only the atlas layer and key matter here. layer_of fills in screen_position later.
            sc.float_tiles.push_back(TileInstance{{}, cache->insert_data(key, &tile).layer, {}, key, 1.0f});
        }
        for (std::int32_t t = 0; t < 20; ++t) {
            const TileKey key{1, SlotId{SourceId{2}, "Rgba", TileDataKind::Rgba}, 0, t, 0};
            // Adding t to the word makes each RGBA tile a different solid colour.
            const TileData tile = TileData::filled_words(0x20A0F0C0u + static_cast<std::uint32_t>(t));
            sc.rgba_tiles.push_back(TileInstance{{}, cache->insert_data(key, &tile).layer, {}, key, 1.0f});
        }
        // An RGBA8 renderbuffer of the full view size becomes the colour attachment of fbo. The
        // fbo stays bound when the lambda returns.
        GLuint rbo = 0;
        glGenRenderbuffers(1, &rbo);
        glBindRenderbuffer(GL_RENDERBUFFER, rbo);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
        glGenFramebuffers(1, &sc.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, sc.fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
        return sc;
    }();
    return s;
}

// Covers the view with copies of the source tiles, taken in turn. Traced example: at 256 points,
// x0 = -85.3 and y0 = -51.2, giving 8 columns and 5 rows, 40 instances. At 129 points it gives 16
// x 9 = 144.
LayerTiles layer_of(const std::vector<TileInstance>& sources, double tile_points, TileDataKind kind, float opacity,
                    std::optional<ColormapSettings> settings) {
    LayerTiles l;
    l.layer.layer_type = kind;
    l.layer.opacity = opacity;
    l.layer.colormap = settings;
    // Tile size as a fraction of the view. For example, 256 points gives 256/1920 = 0.133 across
    // and 256/1080 = 0.237 down.
    l.tile_scale = {float(tile_points / kWidth), float(tile_points / kHeight)};
    // The view starts a third of a tile into its first tile, as a panned view does.
    const double x0 = -tile_points / 3, y0 = -tile_points / 5;
    std::size_t k = 0;
    // The y offset is a fifth of a tile rather than a third. Rows and columns continue while their
    // start is still inside the view, so the last ones overhang the edge.
    for (double y = y0; y < kHeight; y += tile_points) {
        for (double x = x0; x < kWidth; x += tile_points) {
            // Cycles through the sources, so sources must not be empty. At 256 points the 40
            // instances use each float tile exactly once.
            TileInstance t = sources[k++ % sources.size()];
            t.screen_position = {float(x / kWidth), float(y / kHeight)};
            l.instances.push_back(t);
        }
    }
    return l;
}

void BM_PaintFullScreenThreeLayers(benchmark::State& state) {
    Scene& sc = scene();
    const double tile_points = double(state.range(0));
    ColormapSettings blues;
    // position_of is dereferenced without a check, so the embedded table must hold "Blues" and
    // "gray".
    blues.colormap = ColormapId::at(*sc.colormaps.position_of("Blues"), sc.colormaps.count());
    // Values below -0.8 count as lower outliers and are marked.
    blues.range = {-0.8f, 0.8f};
    blues.lower_outliers = OutlierMode::Mark;
    // gray keeps the range and outlier mode of blues and changes only the colormap.
    ColormapSettings gray = blues;
    gray.colormap = ColormapId::at(*sc.colormaps.position_of("gray"), sc.colormaps.count());
    {
        auto tables = sc.tables->lock();
        // Assigned on every run, replacing the previous argument's layers. The drawing order is:
        // Blues at full opacity, gray at 0.2, then the RGBA layer at 0.5.
        tables->area_layers[kWindow] = {
            layer_of(sc.float_tiles, tile_points, TileDataKind::Float, 1.0f, blues),
            layer_of(sc.float_tiles, tile_points, TileDataKind::Float, 0.2f, gray),
            layer_of(sc.rgba_tiles, tile_points, TileDataKind::Rgba, 0.5f, std::nullopt),
        };
    }
    PaintCallbackState callback{sc.tables, sc.compositor, {}, kWindow};
    PaintInput input;
    // Rect, clip and screen size all match, which gives one pixel per point.
    input.rect = {0, 0, float(kWidth), float(kHeight)};
    input.clip = input.rect;
    input.screen_size_px = {float(kWidth), float(kHeight)};
    glBindFramebuffer(GL_FRAMEBUFFER, sc.fbo);
    PaintStats stats;
    for (auto _ : state) {
        // Only the last paint's stats survive the loop, and they feed the counters below.
        stats = Compositor::paint(callback, input);
        glFinish(); // llvmpipe renders on flush: count the drawing, not just the queueing
    }
    state.counters["tiles"] = double(stats.tiles_drawn);
    state.counters["draws"] = double(stats.draw_calls);
}
BENCHMARK(BM_PaintFullScreenThreeLayers)->Arg(129)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// One map-maker pass over the real render queue and tile cache: a full-screen area
// (1920 x 1080 points), three layers, every visible tile resident. The argument is the
// zoom exponent in thousandths: 999 gives tiles just over 128 points (the most tiles),
// 0 gives 256-point tiles.
void BM_MapMakerPassOverTheCompositor(benchmark::State& state) {
    // Uses the scene only for its GL context and colormap texture. A compositor of its own, with a
    // 640-layer cap, keeps this tile cache apart from the paint benchmark's cache.
    const Scene& sc = scene();
    const double zoom = double(state.range(0)) / 1000.0;
    // An off-grid centre, so the view does not start on a tile boundary.
    const double cx = 1234.5, cy = -987.25;
    CompositorOptions options;
    options.tile_cache.layer_cap = 640;
    options.render_queue.pool_threads = 1;
    auto compositor = Compositor::create(Graph{}, gl::require_gl_context(), sc.textures.texture.get(), options);
    std::vector<LayerToPlan> layers;
    // The same size, centre and zoom go to plan_tiles below. This list is both what gets inserted
    // and the count that the final check compares against.
    const AreaTiling visible = area_tiling(float(kWidth), float(kHeight), cx, cy, view_tiling(zoom));
    {
        auto graph = compositor->graph()->lock();
        auto cache = compositor->tile_cache()->lock();
        // Three sources with hashes 100, 101 and 102. Each one gets a full set of resident tiles,
        // keyed by its recursive hash and output slot.
        for (std::uint64_t i = 0; i < 3; ++i) {
            auto source = std::make_shared<testing::ScriptedSource>();
            source->range = LevelRange{-4, 4};
            source->hash = 100 + i;
            const SourceId id = graph->add_source(source);
            const SlotId slot = *graph->get_source(id).output_slot(0);
            const std::uint64_t hash = graph->get_recursive_source_hash(id);
            layers.push_back({i, slot, true});
            for (const VisibleTile& t : visible.tiles) {
                const TileData tile = TileData::filled(float(t.coord.x + t.coord.y));
                cache->insert_data(TileKey{hash, slot, t.coord.level, t.coord.x, t.coord.y}, &tile);
            }
        }
    }
    const AreaToPlan areas[] = {{kWindow, 0, float(kWidth), float(kHeight), layers}};
    CompositorTileSupplier supplier(compositor);
    AreaLayers planned;
    std::size_t instances = 0;
    for (auto _ : state) {
        compositor->tile_cache()->lock()->release_paint_holds(); // as the pass does first
        plan_tiles(areas, cx, cy, zoom, supplier, planned);
        instances = 0;
        // at() throws if planning left no entry for kWindow.
        for (const PlannedLayer& l : planned.at(kWindow)) instances += l.instances.size();
        benchmark::DoNotOptimize(instances);
    }
    state.counters["instances"] = double(instances);
    // Three layers must each yield one instance per visible tile. Fewer instances mean the
    // supplier failed to find some tile in the cache.
    if (instances != 3 * visible.tiles.size()) state.SkipWithError("not every tile was resident");
}
BENCHMARK(BM_MapMakerPassOverTheCompositor)->Arg(999)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
