/*
 * Measures two start-up steps on the embedded colormap table: parsing it into maps, and resampling
 * every parsed map to the shared texture width. Parsing is reported in bytes of the table,
 * resampling in samples.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "gui/map/colormaps.h"

namespace {

// Resampling every colormap of the embedded table to the texture width, as start-up does.
void BM_ResampleEmbeddedColormaps(benchmark::State& state) {
    // Parsing and the width are worked out once, outside the loop, so only the resampling is
    // timed.
    const std::vector<quorlith::Colormap> maps = quorlith::parse_colormaps(quorlith::embedded_colormap_table());
    const std::uint32_t width = quorlith::colormap_texture_width(maps);
    for (auto _ : state) benchmark::DoNotOptimize(quorlith::resample_colormaps(maps, width));
    // Each iteration counts maps.size() * width samples, for example 40 maps at 256 texels give
    // 10,240.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(maps.size() * width));
}
BENCHMARK(BM_ResampleEmbeddedColormaps)->Unit(benchmark::kMicrosecond);

void BM_ParseEmbeddedColormapTable(benchmark::State& state) {
    const auto table = quorlith::embedded_colormap_table();
    for (auto _ : state) benchmark::DoNotOptimize(quorlith::parse_colormaps(table));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(table.size()));
}
BENCHMARK(BM_ParseEmbeddedColormapTable)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
