// Rings of every shape, from 10,000 to 1,000,000 vertices: our crossing check alone, the
// whole update of a polygon (check and triangulation), and GDAL's OGR_G_IsSimple (GEOS)
// on the same ring as the peer of the check. Among them rings that touch themselves
// (holes joined by bridges of no width, combs meeting at a vertex) and one running back and
// forth along a line: to GEOS these are not simple, and it may stop at the first place where
// the ring touches itself, while our check must see the whole ring to call it valid. Prints a
// table at the end.
#include <benchmark/benchmark.h>

#include <ogr_api.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interleaved.h"
#include "support/ring_shapes.h"
#include "types/map_types/annotation_types.h"

namespace {

using namespace quorlith;

const char* const kShapes[] = {"comb",           "zigzag",         "spiral",           "comb crossing once",
                               "star zigzag",    "circle",         "keyhole comb",     "touching combs",
                               "keyhole circle", "back and forth", "comb crossing n/4"};
constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];

std::vector<MapPoint> shape(int which, std::size_t n) {
    switch (which) {
    case 0: return testing::comb_ring(n, 1.0);
    case 1: return testing::zigzag_ring(n, 0.5);
    case 2: return testing::spiral_ring(n);
    case 3: return testing::comb_with_one_crossing(n, 1.0);
    case 4: return testing::star_zigzag_ring(n);
    case 5: return testing::circle_ring(n);
    case 6: return testing::keyhole_comb_ring(n / 12, 1.0);
    case 7: return testing::touching_combs_ring(n / 8);
    case 8: return testing::keyhole_circle_ring(n);
    case 9: return testing::back_and_forth_ring(n);
    default: return testing::comb_crossing_every_tooth(n);
    }
}

void set_label(benchmark::State& state) {
    state.SetLabel(kShapes[state.range(0)]);
}

void BM_PolygonUpdate(benchmark::State& state) {
    const auto ring = shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    PolygonAnnotation p;
    p.vertices.assign(ring.begin(), ring.end());
    for (auto _ : state) {
        p.update_triangulation();
        benchmark::DoNotOptimize(p.triangles.data());
    }
    state.counters["triangles"] = static_cast<double>(p.triangles.size() / 3);
    state.counters["valid"] = p.is_valid() ? 1 : 0;
    set_label(state);
}

void BM_CrossingCheck(benchmark::State& state) {
    const auto ring = shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    PolygonAnnotation p;
    p.vertices.assign(ring.begin(), ring.end());
    for (auto _ : state) {
        check_polygon_crossings(p);
        benchmark::DoNotOptimize(p.newest_edge_clear);
    }
    state.counters["valid"] = p.is_valid() ? 1 : 0;
    set_label(state);
}

void BM_GdalIsSimple(benchmark::State& state) {
    const auto ring = shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    OGRGeometryH line = OGR_G_CreateGeometry(wkbLinearRing);
    for (const MapPoint& v : ring) OGR_G_AddPoint_2D(line, v.x, v.y);
    OGR_G_AddPoint_2D(line, ring.front().x, ring.front().y);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(polygon, line);
    int simple = 0;
    for (auto _ : state) benchmark::DoNotOptimize(simple = OGR_G_IsSimple(polygon));
    OGR_G_DestroyGeometry(polygon);
    state.counters["valid"] = simple;
    set_label(state);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int s = 0; s < kShapeCount; ++s)
        for (const int n : {10'000, 100'000, 1'000'000}) b->Args({s, n});
    b->Unit(benchmark::kMillisecond)->MinTime(0.2);
}
// GEOS takes n squared on the combs and the saw blade: about 2 s at 10,000 vertices and
// 160 s for a crossing comb at 100,000, so it runs those at 10,000 only.
void peer_sizes(benchmark::internal::Benchmark* b) {
    for (int s = 0; s < kShapeCount; ++s)
        for (const int n : {10'000, 100'000, 1'000'000})
            if (n == 10'000 || (s != 0 && s != 1 && s != 3 && s != 10)) b->Args({s, n});
    b->Unit(benchmark::kMillisecond)->MinTime(0.2);
}
BENCHMARK(BM_PolygonUpdate)->Apply(sizes);
BENCHMARK(BM_CrossingCheck)->Apply(sizes);
BENCHMARK(BM_GdalIsSimple)->Apply(peer_sizes);

// The console output, then one table: rows shape and size, columns the three benchmarks.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const std::string& args = r.run_name.args; // "shape/n"
            const auto slash = args.find('/');
            if (slash == std::string::npos) continue;
            const int s = std::stoi(args.substr(0, slash));
            const long n = std::stol(args.substr(slash + 1));
            const auto valid = r.counters.find("valid");
            cells_[{s, n}][r.run_name.function_name] = {r.GetAdjustedRealTime(),
                                                        valid != r.counters.end() && valid->second.value != 0};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nms per ring; (v) = valid / simple, (x) = crosses itself\n");
        std::printf("%-20s %9s %14s %14s %14s\n", "shape", "vertices", "ours: check", "ours: update", "GDAL IsSimple");
        for (const auto& [key, row] : cells_) {
            std::printf("%-20s %9ld", kShapes[key.first], key.second);
            for (const char* name : {"BM_CrossingCheck", "BM_PolygonUpdate", "BM_GdalIsSimple"}) {
                const auto cell = row.find(name);
                if (cell == row.end()) std::printf(" %14s", "-");
                else std::printf(" %10.1f (%s)", cell->second.first, cell->second.second ? "v" : "x");
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::pair<int, long>, std::map<std::string, std::pair<double, bool>>> cells_;
};

} // namespace

int main(int argc, char** argv) {
    TableReporter reporter;
    return quorlith::bench::run_interleaved(argc, argv, reporter);
}
