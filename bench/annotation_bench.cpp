// Large polygons: the crossing check and the ear cutting of a 100,000-vertex ring (GDAL's
// OGR_G_IsSimple, through GEOS, checks the same ring as the peer), what a visible polygon of
// that size adds to a frame, and how soon Cancel ends an import that is inside such a record.
#include <benchmark/benchmark.h>

#include <ogr_api.h>
#include <shapefil.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "controllers/shapefile_import.h"
#include "gui/windows/map_plugins/annotation_tool.h"
#include "support/headless_gl.h"
#include "support/imgui_harness.h"
#include "support/in_memory_state.h"
#include "support/shapefile_writer.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/earcut.h"

namespace {

using namespace quorlith;

// A coastline-like ring of n vertices around (cx, cy): bays and headlands at several
// scales, and noise about as large as the spacing of the vertices. Simple. A spiky ring
// has noise of a fifth of its radius instead: every edge is long against the spacing,
// the hard case for both the check and the cutter.
std::vector<MapPoint> ring(std::size_t n, double cx, double cy, double radius, bool spiky = false) {
    std::vector<MapPoint> out;
    std::uint32_t seed = 7;
    const double spacing = spiky ? 0.2 * radius : 2 * std::numbers::pi * radius / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = spacing * (static_cast<double>(seed >> 8) / (1u << 24) - 0.5);
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double r = radius * (1.0 + 0.1 * std::sin(7 * a) + 0.04 * std::sin(31 * a) + 0.01 * std::sin(211 * a)) +
                         noise;
        out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return out;
}

void BM_PolygonCheckAndTriangulate(benchmark::State& state) {
    const auto vertices = ring(static_cast<std::size_t>(state.range(0)), 500000.0, 5800000.0, 5000.0);
    for (auto _ : state) {
        PolygonAnnotation p(vertices);
        benchmark::DoNotOptimize(p.triangles.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PolygonCheckAndTriangulate)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same with a spiky ring.
void BM_SpikyPolygonCheckAndTriangulate(benchmark::State& state) {
    const auto vertices = ring(static_cast<std::size_t>(state.range(0)), 500000.0, 5800000.0, 5000.0, true);
    for (auto _ : state) {
        PolygonAnnotation p(vertices);
        benchmark::DoNotOptimize(p.triangles.data());
    }
}
BENCHMARK(BM_SpikyPolygonCheckAndTriangulate)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_CrossingCheck(benchmark::State& state) {
    PolygonAnnotation p;
    const auto vertices = ring(static_cast<std::size_t>(state.range(0)), 500000.0, 5800000.0, 5000.0);
    p.vertices.assign(vertices.begin(), vertices.end());
    for (auto _ : state) {
        check_polygon_crossings(p);
        benchmark::DoNotOptimize(p.newest_edge_clear);
    }
}
BENCHMARK(BM_CrossingCheck)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Earcut(benchmark::State& state) {
    std::vector<double> flat;
    for (const MapPoint& v : ring(static_cast<std::size_t>(state.range(0)), 500000.0, 5800000.0, 5000.0)) {
        flat.push_back(v.x);
        flat.push_back(v.y);
    }
    for (auto _ : state) benchmark::DoNotOptimize(earcut(flat).indices.data());
}
BENCHMARK(BM_Earcut)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The peer: GEOS's simplicity test of the same ring, through GDAL.
void BM_GdalIsSimple(benchmark::State& state) {
    const auto vertices = ring(static_cast<std::size_t>(state.range(0)), 500000.0, 5800000.0, 5000.0);
    OGRGeometryH line = OGR_G_CreateGeometry(wkbLinearRing);
    for (const MapPoint& v : vertices) OGR_G_AddPoint_2D(line, v.x, v.y);
    OGR_G_AddPoint_2D(line, vertices.front().x, vertices.front().y);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(polygon, line);
    for (auto _ : state) benchmark::DoNotOptimize(OGR_G_IsSimple(polygon));
    OGR_G_DestroyGeometry(polygon);
}
BENCHMARK(BM_GdalIsSimple)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One map window of 1280 x 900 points showing a polygon layer of n vertices (0: none; 64:
// the same area with few vertices, what the fill alone costs).
// Arguments: vertices, whether the view moves every frame (nothing can be kept then),
// whether the frame is painted on the headless GL context (llvmpipe) or only laid out.
void BM_FrameWithLargePolygon(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool moving = state.range(1) != 0;
    const bool painted = state.range(2) != 0;
    if (painted) {
        std::string error;
        if (!testing::make_headless_gl_current(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    AppState app = testing::in_memory_app_state();
    if (n > 0) {
        AnnotationLayer layer;
        layer.id = 1;
        layer.name = "coast";
        layer.color = {40, 120, 220, 255};
        layer.data.geometry = AnnotationData::Polygons{PolygonAnnotation(ring(n, 0.0, 0.0, 300.0))};
        app.annotation_layers.insert_or_assign(layer.id, std::move(layer));
    }
    app.view.current[0] = app.view.current[1] = app.view.current[2] = 0.0;
    testing::ImGuiHarness harness(1280, 900, testing::HarnessOptions{1.0f, true, painted});
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset; // as the OpenGL renderer does
    AnnotationTool tool;
    MapArea area;
    area.rect = {0.0f, 0.0f, 1280.0f, 900.0f};
    double shift = 0.0;
    const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 900));
        ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoDecoration);
        if (moving) app.view.current[0] = (shift += 0.25);
        tool.show(area, app);
        ImGui::End();
    };
    harness.frame(body);
    for (auto _ : state) harness.frame(body);
}
BENCHMARK(BM_FrameWithLargePolygon)
    ->Args({0, 0, 0})
    ->Args({100'000, 0, 0})
    ->Args({100'000, 1, 0})
    ->Args({0, 0, 1})
    ->Args({64, 0, 1})
    ->Args({100'000, 0, 1})
    ->Args({100'000, 1, 1})
    ->Unit(benchmark::kMillisecond);

// From clearing keep_running, while the worker is inside a record of n vertices (a coast or
// a spiky ring), until the task's finished flag is set.
void BM_ImportCancelLatency(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool spiky = state.range(1) != 0;
    const auto dir = std::filesystem::temp_directory_path() / "quorlith cancel bench";
    std::filesystem::create_directories(dir);
    const auto shp = dir / "coast.shp";
    {
        std::vector<double> x, y;
        for (const MapPoint& v : ring(n, 13.4, 52.5, 0.1, spiky)) {
            x.push_back(v.x);
            y.push_back(v.y);
        }
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
        testing::write_one_record_set(shp, SHPT_POLYGON, x, y);
    }
    ProjectProjection projection = default_project_projection();
    projection.origin = {390000.0, 5800000.0};
    for (auto _ : state) {
        auto opened = ShapefileReader::open(shp);
        auto reader = std::make_shared<ShapefileReader>(std::move(std::get<ShapefileReader>(opened)));
        auto task = start_shapefile_import(reader, "coast", AnnotationType::Polygons, AnnotationType::Polygons, {},
                                           4326, projection, std::nullopt);
        while (task->progress() == 0 && !task->is_finished()) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        task->keep_running()->store(false);
        while (!task->is_finished()) std::this_thread::yield();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        task.reset();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ImportCancelLatency)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({400'000, 1})
    ->MinTime(0.05) // each iteration waits for the worker to be inside the record first
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
