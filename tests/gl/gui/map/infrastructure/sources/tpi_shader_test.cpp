/*
 * Tests the TPI shader, whose output is the inner disc mean of heights minus the outer disc mean.
 * It is checked against a CPU reference, on flat ground and on a plane and a paraboloid. TpiScene
 * plans adjacent tiles with plan_tpi_step and builds one TiledGrid per chosen input level,
 * covering every 3 x 3 block those plans read. For each plan it dispatches the shader with the
 * inner block's nine layers followed by the outer block's nine. Calls must go construct, fill
 * inner() and outer(), upload(), then run() for each plan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "support/tiled_grid.h"
#include "gui/map/infrastructure/sources/tpi_shader.h"

namespace quorlith {
namespace {

using testing::compare_tile;
using testing::ComputeRunner;
using testing::TestAtlas;
using testing::TiledGrid;

// A row of adjacent requested tiles of one level, with the inner and outer
// input levels the level search picks, each input level one grid covering every
// 3 x 3 block the row needs. Equal levels share one grid, as they would in the cache.
class TpiScene {
public:
    TpiScene(TileCoord first, int count, float inner_radius, float outer_radius, float resolution)
        : atlas_(48) {
        for (int k = 0; k < count; ++k)
            plans_.push_back(plan_tpi_step({first.level, first.x + k, first.y}, inner_radius, outer_radius, resolution));
        inner_ = make_grid(true);
        // When the plan picks the same level twice, outer_ and inner_ point to one grid; the tests
        // compare addresses before filling outer() separately.
        outer_ = plans_[0].inner.level == plans_[0].outer.level ? inner_ : make_grid(false);
    }
    const std::vector<TpiStepPlan>& plans() const { return plans_; }
    TiledGrid& inner() { return *inner_; }
    TiledGrid& outer() { return *outer_; }

    void upload() {
        // Restarting at layer 1 lets upload be called again; afterwards next_ is the first free
        // layer and serves as the output layer.
        next_ = 1;
        inner_->upload(atlas_, next_);
        if (outer_ != inner_) outer_->upload(atlas_, next_);
    }
    std::vector<float> run(ComputeRunner& runner, const TpiStepPlan& plan) {
        // Indices 0..8 are the inner 3 x 3 block and 9..17 the outer block, matching the two
        // copies below.
        std::array<std::int32_t, 18> layers{};
        const auto a = inner_->block(plan.inner.x, plan.inner.y);
        const auto b = outer_->block(plan.outer.x, plan.outer.y);
        std::copy(a.begin(), a.end(), layers.begin());
        std::copy(b.begin(), b.end(), layers.begin() + 9);
        runner.dispatch(atlas_, make_tpi_args(plan, next_, layers));
        return atlas_.download(next_);
    }
    // The reference at pixel (i, j) of the plan's tile, from map coordinates in double.
    float reference(const TpiStepPlan& plan, int i, int j) const {
        // s0 is taken as map units per requested pixel, and the 0.5 targets pixel centres: at
        // level -2, tile x -3, i 0 gives mx = (-768 + 0.5) * 0.25 = -191.875.
        const double s0 = std::pow(2.0, plan.requested.level);
        const double mx = (256.0 * plan.requested.x + i + 0.5) * s0, my = (256.0 * plan.requested.y + j + 0.5) * s0;
        // Turns a map coordinate into a fractional index in grid g, with pixel centres at
        // integers: at one unit per pixel and t0 = 1, m = 256.5 gives 0.
        auto pos = [&](const TiledGrid& g, double m, int t0) { return m / g.units_per_pixel() - 0.5 - 256.0 * t0; };
        // Radii are converted from map units to each grid's pixels before the reference averages
        // the discs.
        return testing::reference_tpi(inner_->grid, pos(*inner_, mx, inner_->tx0), pos(*inner_, my, inner_->ty0),
                                      plan.inner_radius / inner_->units_per_pixel(), outer_->grid,
                                      pos(*outer_, mx, outer_->tx0), pos(*outer_, my, outer_->ty0),
                                      plan.outer_radius / outer_->units_per_pixel(), static_cast<int>(plan.resolution));
    }

private:
    std::shared_ptr<TiledGrid> make_grid(bool inner) {
        // Bounds start at the extremes so the first plan sets them.
        int x0 = std::numeric_limits<int>::max(), x1 = std::numeric_limits<int>::min();
        int y0 = x0, y1 = x1;
        for (const auto& p : plans_) {
            const TileCoord t = inner ? p.inner : p.outer;
            // One tile of margin on each side covers the 3 x 3 block around every planned tile.
            x0 = std::min(x0, t.x - 1), x1 = std::max(x1, t.x + 1);
            y0 = std::min(y0, t.y - 1), y1 = std::max(y1, t.y + 1);
        }
        const int level = inner ? plans_[0].inner.level : plans_[0].outer.level;
        // With inner tiles at x 2 and 3, x0 = 1 and x1 = 4, giving a grid four tiles wide.
        return std::make_shared<TiledGrid>(level, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }

    TestAtlas atlas_;
    std::vector<TpiStepPlan> plans_;
    std::shared_ptr<TiledGrid> inner_, outer_;
    int next_ = 1;
};

struct TpiCase {
    const char* name;
    TileCoord first;
    float inner_radius, outer_radius, resolution;
    double nan_fraction;
};

constexpr TpiCase kTpiCases[] = {
    {"defaults at level 0: inner level 0, outer level 3", {0, 2, -1}, 1.0f, 10.0f, 5.0f, 0.0},
    {"resolution 9 at level -2 on negative tiles", {-2, -3, 5}, 2.0f, 30.0f, 9.0f, 0.0},
    {"holes drop out of their means", {0, 0, 0}, 1.0f, 10.0f, 5.0f, 0.3},
    {"mostly holes: empty discs give NaN", {0, 0, 0}, 0.0f, 3.0f, 3.0f, 0.9},
    {"a runaway resolution is clamped to 9", {1, 7, 7}, 3.0f, 300.0f, 1e9f, 0.0},
    {"a resolution below 3 is clamped to 3", {0, 1, 1}, 1.0f, 10.0f, 1.0f, 0.0},
};

TEST(TpiShader, AdjacentTilesMatchTheReferenceOnWholeGrids) {
    ComputeRunner runner(tpi_shader_source, sizeof(TPIArgs));
    for (const TpiCase& c : kTpiCases) {
        SCOPED_TRACE(c.name);
        // Two adjacent tiles, so the seam between them is checked too.
        TpiScene scene(c.first, 2, c.inner_radius, c.outer_radius, c.resolution);
        scene.inner().fill_random(3, 0.0f, 100.0f, c.nan_fraction);
        // A different seed keeps the outer grid's heights independent of the inner grid's.
        if (&scene.outer() != &scene.inner()) scene.outer().fill_random(4, 0.0f, 100.0f, c.nan_fraction);
        scene.upload();
        for (const auto& plan : scene.plans()) {
            const auto got = scene.run(runner, plan);
            const auto cmp = compare_tile(got, [&](int i, int j) { return scene.reference(plan, i, j); }, 1e-3);
            EXPECT_EQ(cmp.mismatches, 0) << "tile x " << plan.requested.x << ": " << cmp.first << " worst " << cmp.worst;
        }
    }
}

TEST(TpiShader, FlatGroundIsExactlyZeroWhereItHasData) {
    ComputeRunner runner(tpi_shader_source, sizeof(TPIArgs));
    for (const TpiCase& c : kTpiCases) {
        SCOPED_TRACE(c.name);
        for (float height : {0.0f, 1234.567f, -8848.86f}) {
            TpiScene scene(c.first, 1, c.inner_radius, c.outer_radius, c.resolution);
            // Equal lower and upper bounds make every non-hole sample the given height; the hole
            // share is capped at 0.3 and the outer grid gets none.
            scene.inner().fill_random(5, height, height, std::min(c.nan_fraction, 0.3));
            if (&scene.outer() != &scene.inner()) scene.outer().fill_random(6, height, height, 0.0);
            scene.upload();
            const auto& plan = scene.plans()[0];
            const auto got = scene.run(runner, plan);
            const auto cmp = compare_tile(got, [&](int i, int j) {
                // Where the reference has data the result must be exactly 0, and NaN where the
                // reference is NaN; the tolerance of 0.0 demands both exactly.
                return std::isnan(scene.reference(plan, i, j)) ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
            }, 0.0);
            EXPECT_EQ(cmp.mismatches, 0) << "height " << height << ": " << cmp.first;
        }
    }
}

// Without a level change every destination pixel sits on an input pixel centre
// and the disc weights are symmetric, so a plane's disc means equal its value.
TEST(TpiShader, PlaneGivesZeroAndParaboloidItsPredictedValue) {
    ComputeRunner runner(tpi_shader_source, sizeof(TPIArgs));
    // Inner radius 1 and outer 2 map units at level 0 with resolution 5 stay at level 0.
    const float inner = 1.0f, outer = 2.0f;
    TpiScene plane(TileCoord{0, -1, 3}, 2, inner, outer, 5.0f);
    // Guards the premise: with the outer level 0 as well, outer() is the inner grid, so filling
    // inner() fills both.
    ASSERT_EQ(plane.plans()[0].outer.level, 0);
    plane.inner().fill([](double x, double y) { return float(0.3 * x - 0.7 * y + 500.0); });
    plane.upload();
    for (const auto& plan : plane.plans()) {
        // Each of the two plane tiles must be 0 everywhere within 2e-4.
        const auto cmp = compare_tile(plane.run(runner, plan), [](int, int) { return 0.0f; }, 2e-4);
        EXPECT_EQ(cmp.mismatches, 0) << "plane: " << cmp.first;
    }

    // z = a |m - c|^2: each disc mean is z(p) + a M with M = sum w |o|^2 / sum w.
    const double a = 0.01, cx = 300.0, cy = 840.0;
    auto second_moment = [](double radius) {
        // r = sqrt(1 / pi) is the radius of a disc with a pixel's unit area; R never drops below
        // it.
        const double r = std::sqrt(1.0 / 3.1415926), R = std::max(r, radius);
        double sw = 0, swo = 0;
        // The 5 x 5 offsets span distances up to 2 pixels, which covers the outer radius of 2 at
        // level 0.
        for (int y = -2; y <= 2; ++y)
            for (int x = -2; x <= 2; ++x) {
                // Weights for each offset are taken from reference_overlap of r and R at that
                // offset's distance.
                const double w = testing::reference_overlap(r, R, std::hypot(x, y));
                sw += w, swo += w * (x * x + y * y);
            }
        return swo / sw;
    };
    // The z(p) terms cancel in inner minus outer, leaving a times the difference of second
    // moments; the larger outer disc has the larger moment, so the value is negative.
    const float predicted = static_cast<float>(a * (second_moment(inner) - second_moment(outer)));
    TpiScene bowl(TileCoord{0, 1, 3}, 1, inner, outer, 5.0f);
    // A paraboloid with curvature a centred at map point (300, 840).
    bowl.inner().fill([&](double x, double y) { return float(a * ((x - cx) * (x - cx) + (y - cy) * (y - cy))); });
    bowl.upload();
    const auto cmp = compare_tile(bowl.run(runner, bowl.plans()[0]), [&](int, int) { return predicted; }, 2e-4);
    EXPECT_EQ(cmp.mismatches, 0) << "paraboloid, predicted " << predicted << ": " << cmp.first;
    EXPECT_LT(predicted, 0.0f); // a bowl's floor lies below its surroundings
}

} // namespace
} // namespace quorlith
