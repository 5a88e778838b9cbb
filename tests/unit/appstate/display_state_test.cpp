/*
 * Unit tests for the view and colormap logic. They cover the quartic easing of an `AnimatedValue`
 * and the frame-by-frame `update` of an `AnimatedView`. They cover how `navigate` turns wheel, key
 * and drag input into zoom and pan. They cover how `work_on_zoom_request` steps a view toward an
 * extent's fit over successive frames. They cover how `rerange` and `rerange_layer` derive
 * colormap ranges from tile statistics. The zoom tests share a fixture whose `run` drives one
 * request at 60 frames per second until it ends, and `FakeTargets` answers the extent lookups from
 * plain maps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "appstate/display_state.h"
#include "support/graph_fakes.h"

namespace quorlith {
namespace {

using testing::FakeSource;
using testing::FakeTiles;

// Used for extent and statistics ends that are not numbers.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Slope of the eased curve `t` seconds after its start, by a central difference with step 1e-6.
double slope(const AnimatedValue& v, double t) {
    const double h = 1e-6;
    return (v.value_at(v.t0 + t + h) - v.value_at(v.t0 + t - h)) / (2 * h);
}

TEST(AnimatedValue, ShiftRefitsFromPositionAndVelocity) {
    // With every coefficient zero but the one holding 2, the curve is flat at 2.
    AnimatedValue v{0.0, 0.0, 0.0, 0.0, 0.0, 2.0};
    // Easing from 2 to 3 over one second from t0 = 10 gives 3s⁴ − 8s³ + 6s² + 2 in s = t − t0. Its
    // slope 12s(s − 1)² is zero at both ends and 1.5 at s = 0.5.
    v.shift_target(10.0, 1.0, true);
    EXPECT_EQ(v.t0, 10.0);
    EXPECT_EQ((std::vector<double>{v.c4, v.c3, v.c2, v.c1, v.c0}), (std::vector<double>{3, -8, 6, 0, 2}));
    EXPECT_EQ(v.value_at(10.0), 2.0);
    EXPECT_EQ(v.value_at(11.0), 3.0);
    EXPECT_EQ(v.value_at(25.0), 3.0); // clamped after the second
    EXPECT_NEAR(slope(v, 1e-5), 0.0, 1e-3);
    EXPECT_NEAR(slope(v, 1.0 - 1e-5), 0.0, 1e-3);
    EXPECT_NEAR(slope(v, 0.5), 1.5, 1e-6);

    // A shift half way through re-bases the curve at the current point. At s = 0.5 the old curve
    // gives 3/16 − 1 + 3/2 + 2 = 2.6875 with slope 1.5, so motion carries on smoothly. The new
    // target is the old target plus 1.
    v.shift_target(10.5, 1.0, true);
    EXPECT_EQ(v.c0, 2.6875);
    EXPECT_EQ(v.c1, 1.5);
    EXPECT_DOUBLE_EQ(v.target(), 4.0);
    EXPECT_DOUBLE_EQ(v.value_at(11.5), 4.0);

    AnimatedValue still{0.0, 0.0, 0.0, 0.0, 0.0, 2.0};
    // Without animation the value jumps to the target and t0 stays put. The higher coefficients
    // sum to zero, so one second after t0 the curve gives its constant term.
    still.shift_target(10.0, 1.0, false);
    EXPECT_EQ(still.value_at(10.0), 3.0);
    EXPECT_EQ(still.t0, 0.0);
    EXPECT_EQ(still.c4 + still.c3 + still.c2 + still.c1, 0.0);
}

TEST(AnimatedView, UpdateEvaluatesChannelsAndReportsMotion) {
    AnimatedView view;
    view.animated = true;
    // The first update after `animated` is set reports no motion, since nothing was asked for yet.
    view.update(5.0);
    EXPECT_FALSE(view.update(5.0));
    // Started at the last update time (5.0), the move takes one second. At 5.5 it is part way, and
    // at 6.0 it has arrived and reports no further motion.
    view.animate_to(100.0, -50.0, 2.0);
    EXPECT_TRUE(view.update(5.5));
    EXPECT_GT(view.center_x(), 0.0);
    EXPECT_LT(view.center_x(), 100.0);
    EXPECT_FALSE(view.update(6.0));
    EXPECT_EQ(view.center_x(), 100.0);
    EXPECT_EQ(view.center_y(), -50.0);
    EXPECT_EQ(view.zoom_exponent(), 2.0);

    // A view left with its default `animated` shows shifts and zoom shifts at the next update,
    // with no easing.
    AnimatedView jump;
    jump.update(7.0);
    jump.shift(3.0, 4.0);
    jump.shift_zoom(-1.0);
    jump.update(7.0);
    EXPECT_EQ(jump.center_x(), 3.0);
    EXPECT_EQ(jump.center_y(), 4.0);
    EXPECT_EQ(jump.zoom_exponent(), -1.0);
}

// The area is left, top, width, height in points, and the pointer is measured from the window's
// top-left.
NavigationInput hovering(MapPoint pointer) {
    NavigationInput in;
    in.area = {100.0f, 50.0f, 400.0f, 300.0f};
    in.hovered = true;
    in.pointer = pointer;
    return in;
}

// A view settled at the given centre and zoom exponent, where one map unit per point is 2^zoom.
AnimatedView view_at(double x, double y, double zoom) {
    AnimatedView v;
    v.animate_to(x, y, zoom);
    v.update(1.0);
    return v;
}

TEST(Navigation, WheelAndKeysZoomAQuarterStepAboutThePointer) {
    struct Case {
        float scroll;
        bool minus, plus;
        double zoom_change;
    };
    // Any positive scroll zooms in by a quarter step whatever its size, and any negative scroll
    // zooms out by one. The minus key zooms out and plus zooms in. When both keys are held, minus
    // wins. A scroll and a key in opposite directions cancel.
    const Case cases[] = {{1.0f, false, false, -0.25}, {0.3f, false, false, -0.25}, {7.0f, false, false, -0.25},
                          {-2.0f, false, false, 0.25}, {0.0f, true, false, 0.25},   {0.0f, false, true, -0.25},
                          {0.0f, true, true, 0.25},    {1.0f, true, false, 0.0},    {0.0f, false, false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.scroll << " " << c.minus << c.plus);
        AnimatedView view = view_at(1000.0, -200.0, 1.5);
        NavigationInput in = hovering({130.0f, 90.0f});
        in.scroll_y = c.scroll;
        in.minus_released = c.minus;
        in.plus_released = c.plus;
        // The returned point is the map position under the pointer, taken before this frame's
        // zoom.
        const auto before = navigate(view, in);
        ASSERT_TRUE(before);
        // (130 - 100 - 200, (300 - 40) - 150) points from the centre, y up.
        EXPECT_DOUBLE_EQ(before->x, 1000.0 + -170.0 * std::exp2(1.5));
        EXPECT_DOUBLE_EQ(before->y, -200.0 + 110.0 * std::exp2(1.5));
        view.update(1.0);
        EXPECT_DOUBLE_EQ(view.zoom_exponent(), 1.5 + c.zoom_change);
        in.scroll_y = 0.0f;
        in.minus_released = in.plus_released = false;
        // Asking again without input must find the same map point under the pointer, which shows
        // the zoom kept that point fixed.
        const auto after = navigate(view, in);
        EXPECT_NEAR(after->x, before->x, 1e-9);
        EXPECT_NEAR(after->y, before->y, 1e-9);
    }
}

// Input outside the area does nothing. There is no zoom, no pan even with a pan key held, and no
// pointer position is returned.
TEST(Navigation, WithoutAPointerOrHoverNothingZoomsAndNoPositionIsRecorded) {
    AnimatedView view = view_at(0, 0, 0);
    NavigationInput in = hovering({0, 0});
    in.pointer.reset();
    in.scroll_y = 1.0f;
    EXPECT_FALSE(navigate(view, in));
    in = hovering({200, 200});
    in.hovered = false;
    in.scroll_y = 1.0f;
    in.keys.left = true;
    EXPECT_FALSE(navigate(view, in));
    view.update(1.0);
    EXPECT_EQ(view.zoom_exponent(), 0.0);
    EXPECT_EQ(view.center_x(), 0.0);
}

TEST(Navigation, DraggingAndKeysPan) {
    struct Case {
        const char* name;
        bool dragged, primary, middle, annotations;
        HeldPanKeys keys;
        // Expected movement of the centre in points, opposite the drag so the map follows the
        // pointer.
        MapPoint moved; // in points, before scaling by 2^zoom
    };
    const Case cases[] = {
        {"primary drag", true, true, false, false, {}, {-12, -5}},
        {"primary drag while annotating", true, true, false, true, {}, {0, 0}},
        {"middle drag while annotating", true, false, true, true, {}, {-12, -5}},
        {"drag beats keys", true, false, true, false, {true, false, false, false}, {-12, -5}},
        {"annotating drag lets keys pan", true, true, false, true, {false, false, true, false}, {0, 10}},
        {"left or A", false, false, false, false, {true, true, false, false}, {-10, 0}},
        {"right or D", false, false, false, false, {false, true, true, false}, {10, 0}},
        {"up or W", false, false, false, false, {false, false, true, true}, {0, 10}},
        {"down or S", false, false, false, false, {false, false, false, true}, {0, -10}},
        {"buttons without a drag", false, true, true, false, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At zoom exponent 2 each point moves the centre by 4 map units, hence the factor 4 below.
        AnimatedView view = view_at(50.0, 60.0, 2.0);
        NavigationInput in = hovering({300, 200});
        in.dragged = c.dragged;
        in.primary_down = c.primary;
        in.middle_down = c.middle;
        in.annotations_active = c.annotations;
        // The primary button pans only when annotations are not active, while the middle button
        // always pans. A drag takes precedence over held keys, and keys pan 10 points.
        in.drag_delta = {12.0, -5.0}; // right and up on screen
        in.keys = c.keys;
        navigate(view, in);
        view.update(1.0);
        EXPECT_DOUBLE_EQ(view.center_x(), 50.0 + c.moved.x * 4.0);
        EXPECT_DOUBLE_EQ(view.center_y(), 60.0 + c.moved.y * 4.0);
    }
}

// Answers target lookups from in-memory maps. An unknown map id gives nullopt, while a known grid
// may still map to nullopt. Annotation extents go through the library's own
// `annotation_layer_extent`.
class FakeTargets : public ZoomTargetLookup {
public:
    std::vector<SourceId> layer_sources_of_all_maps() const override {
        std::vector<SourceId> all;
        // All maps' layer sources in one list, in map-id order, with duplicates kept.
        for (const auto& [id, sources] : maps) all.insert(all.end(), sources.begin(), sources.end());
        return all;
    }
    std::optional<std::vector<SourceId>> layer_sources_of_map(std::uint64_t id) const override {
        auto it = maps.find(id);
        if (it == maps.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Extent> grid_extent(std::uint64_t id) const override {
        auto it = grids.find(id);
        return it == grids.end() ? std::nullopt : it->second;
    }
    std::optional<Extent> annotation_layer_extent(std::uint64_t id) const override {
        return quorlith::annotation_layer_extent(annotations, id);
    }
    std::map<std::uint64_t, std::vector<SourceId>> maps;
    std::map<std::uint64_t, std::optional<Extent>> grids;
    std::map<std::uint64_t, AnnotationLayer> annotations;
};

class ZoomToTest : public ::testing::Test {
protected:
    // Adds a fake source with the given extent, or none, to the shared graph.
    SourceId add(std::optional<Extent> extent) {
        FakeSource::Setup setup;
        setup.extent = extent;
        return testing::add_fake(graph, setup).source_id;
    }
    // Frames of the zoom request until it ends (at most `limit`); the zoom of each frame.
    std::vector<double> run(ZoomRequest request, int limit = 200) {
        std::vector<double> zooms;
        // Each frame must report a changed view, including the frame that ends the request without
        // moving.
        for (int frame = 0; frame < limit && request.kind != ZoomKind::None; ++frame) {
            bool view_changed = false;
            work_on_zoom_request(request, view_changed, view, targets, graph, area_width, area_height);
            EXPECT_TRUE(view_changed);
            // Advances the clock by one frame so any step taken this frame is shown before its
            // zoom is recorded.
            view.update(view.time + 1.0 / 60.0);
            zooms.push_back(view.zoom_exponent());
        }
        EXPECT_EQ(request.kind, ZoomKind::None) << "still pending";
        return zooms;
    }
    Guarded<Graph> graph;
    FakeTargets targets;
    AnimatedView view;
    float area_width = 500.0f, area_height = 500.0f;
};

TEST_F(ZoomToTest, GridFitsInQuarterStepsThenFinishes) {
    targets.grids[3] = Extent{2000, 3000, 3000, 4000};
    // The 1000 × 1000 extent in a 500 × 500 area fits at log2(2) = 1. That takes four quarter
    // steps, then a fifth frame that finds the fit reached and ends the request.
    EXPECT_EQ(run({ZoomKind::Grid, 3}), (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.0}));
    EXPECT_EQ(view.center_x(), 2500.0);
    EXPECT_EQ(view.center_y(), 3500.0);
}

// Quarter steps end up to a quarter step short of the fit; the last step lands on the fit, so
// the extent fills the 500 x 500 area on its longer axis, whatever its shape and size.
TEST_F(ZoomToTest, TheFinishedFitTouchesTheAreaOnOneAxis) {
    const struct {
        Extent extent;
        double span; // of the longer axis
    } cases[] = {
        {{0, 0, 1300, 700}, 1300},          // wider than high, between quarter steps
        {{263682, 5479147, 323901, 5564843}, 85696},  // a UTM grid taller than wide
        {{-3, -3, 3, 3}, 6},                // smaller than a point: the zoom goes negative
        {{0, 0, 1000, 1000}, 1000},         // on a quarter step already
    };
    for (const auto& c : cases) {
        view = AnimatedView{};
        targets.grids[7] = c.extent;
        run({ZoomKind::Grid, 7});
        // Map units covered by the area's 500 points at the final zoom.
        const double area_span = 500.0 * std::exp2(view.zoom_exponent());
        EXPECT_NEAR(area_span, c.span, c.span * 1e-9) << c.span;
        EXPECT_EQ(view.center_x(), (c.extent.min_x + c.extent.max_x) / 2.0);
    }
}

// The zoom at which an extent spans the area on its longer axis.
double exact_fit(const Extent& e, float width, float height) {
    // For 1300 × 700 in 500 × 500 this is log2(max(2.6, 1.4)) ≈ 1.38.
    return std::log2(std::max((e.max_x - e.min_x) / width, (e.max_y - e.min_y) / height));
}

// "Zoom to" on a view that already shows the fit, or that was left a quarter step short of it:
// at the fit the area's edge and the extent's meet within a rounding, and these extents and
// areas are ones where a test of the two boxes took the fit for too small.
TEST_F(ZoomToTest, AFitAskedForAgainLandsOnTheFit) {
    const struct {
        Extent extent;
        float width, height;
    } cases[] = {
        {{-58495.735019535176, -851149.91985766659, -1510.589996474213, -787626.43325751135}, 180, 601},
        {{-356481.79612483084, -773651.83717370871, -344545.59619128815, -766739.01109720801}, 725, 683},
        {{580411.06183845084, -214952.13815883046, 633405.26287498826, -175114.48531281023}, 271, 637},
        {{-29840.97217931191, 816051.10335342912, 34019.471445888361, 874119.78075759683}, 541, 288},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        view = AnimatedView{};
        area_width = c.width;
        area_height = c.height;
        targets.grids[7] = c.extent;
        const double fit = exact_fit(c.extent, c.width, c.height);
        run({ZoomKind::Grid, 7});
        EXPECT_EQ(view.zoom_exponent(), fit);
        // Already there: the request ends at once and leaves the view.
        EXPECT_EQ(run({ZoomKind::Grid, 7}).size(), 1u);
        EXPECT_EQ(view.zoom_exponent(), fit);
        // Backing off a quarter step must still land exactly on the fit, not one quarter step
        // around it.
        view.shift_zoom(0.25);
        view.update(view.time);
        run({ZoomKind::Grid, 7});
        EXPECT_EQ(view.zoom_exponent(), fit);
    }
}

// The window that works on the request may change its size between the frame that lands on
// the fit and the next one (its layout changed, a panel beside it grew): the request ends on
// the fit of the area it is finally shown in.
TEST_F(ZoomToTest, TheFitIsThatOfTheAreaInTheFrameThatEndsIt) {
    const Extent extent{0, 0, 1300, 700};
    targets.grids[3] = extent;
    ZoomRequest request{ZoomKind::Grid, 3};
    const auto frame = [&](float width, float height) {
        bool view_changed = false;
        work_on_zoom_request(request, view_changed, view, targets, graph, width, height);
        view.update(view.time + 1.0 / 60.0);
    };
    // Quarter steps until the view lands between them, on the fit of 500 x 500.
    for (int i = 0; i < 100 && std::fmod(view.zoom_exponent(), 0.25) == 0.0; ++i) frame(500, 500);
    ASSERT_EQ(view.zoom_exponent(), exact_fit(extent, 500, 500));
    ASSERT_NE(request.kind, ZoomKind::None);
    // At 400 × 300 the fit becomes log2(max(1300/400, 700/300)) = log2(3.25).
    for (int i = 0; i < 100 && request.kind != ZoomKind::None; ++i) frame(400, 300);
    EXPECT_EQ(request.kind, ZoomKind::None);
    EXPECT_EQ(view.zoom_exponent(), exact_fit(extent, 400, 300));
    EXPECT_EQ(view.center_x(), 650.0);
    EXPECT_EQ(view.center_y(), 350.0);
}

TEST_F(ZoomToTest, SmallAndHugeExtentsStopAtTheZoomLimits) {
    // A single point has no size, so its fit runs down to the lower zoom limit of −30.
    targets.annotations[1] = AnnotationLayer{{AnnotationData::Points{{5, 5}}}, "one point", 1};
    run({ZoomKind::AnnotationLayer, 1});
    EXPECT_EQ(view.zoom_exponent(), -30.0);
    targets.grids[1] = Extent{-1e300, -1e300, 1e300, 1e300};
    // Going from −30 to the upper limit of 30 is 240 quarter steps. That is more than the default
    // 200 frames, hence the larger limit.
    run({ZoomKind::Grid, 1}, 400);
    EXPECT_EQ(view.zoom_exponent(), 30.0);
}

// A layer without an extent used to empty the fold, so a map whose last layer had
// none kept its zoom request pending for ever.
TEST_F(ZoomToTest, MapExtentIsTheUnionOfTheLayersThatHaveOne) {
    // Each layer without an extent is skipped rather than emptying the union. Source `b`'s
    // not-a-number minimum x does not reach the union either, whose minimum x stays 0 from `a`.
    const SourceId a = add(Extent{0, 0, 100, 100});
    const SourceId none = add(std::nullopt);
    const SourceId b = add(Extent{kNan, -100, 300, 50});
    targets.maps[0] = {a, none, b, none};
    EXPECT_EQ(zoom_request_extent({ZoomKind::Map, 0}, targets, graph), (Extent{0, -100, 300, 100}));
    targets.maps[1] = {none};
    targets.maps[2] = {add(Extent{-500, 0, -400, 10})};
    // All maps together: map 1's only layer adds nothing, and map 2 extends the union to −500.
    EXPECT_EQ(zoom_request_extent({ZoomKind::AllMaps, 0}, targets, graph), (Extent{-500, -100, 300, 100}));
    // A single source's extent is returned as the source gives it, even with a not-a-number end.
    const auto only_b = zoom_request_extent({ZoomKind::Source, b.value}, targets, graph);
    ASSERT_TRUE(only_b);
    EXPECT_TRUE(std::isnan(only_b->min_x));
    run({ZoomKind::Map, 0});
    // The centre of the union (0, −100, 300, 100).
    EXPECT_EQ(view.center_x(), 150.0);
    EXPECT_EQ(view.center_y(), 0.0);
}

TEST_F(ZoomToTest, TargetsWithoutExtentEndTheRequestAndLeaveTheView) {
    view = view_at(7.0, 8.0, 3.0);
    const SourceId gone = add(Extent{0, 0, 10, 10});
    graph.lock()->sources().erase(gone);
    targets.maps[0] = {add(std::nullopt)};
    targets.grids[4] = std::nullopt;
    targets.grids[5] = Extent{kNan, 0, 10, 10};
    targets.annotations[2] = AnnotationLayer{{AnnotationData::Polygons{}}, "empty", 2};
    // Covers an erased source, unknown ids of each kind, a map whose only layer has no extent, and
    // a grid with no extent. It also covers a grid with a not-a-number end, an empty annotation
    // layer, and all maps when none has an extent.
    const ZoomRequest requests[] = {{ZoomKind::Source, gone.value}, {ZoomKind::Source, 999},
                                    {ZoomKind::Map, 0},             {ZoomKind::Map, 42},
                                    {ZoomKind::Grid, 4},            {ZoomKind::Grid, 5},
                                    {ZoomKind::Grid, 77},           {ZoomKind::AnnotationLayer, 2},
                                    {ZoomKind::AnnotationLayer, 9}, {ZoomKind::AllMaps, 0}};
    for (const ZoomRequest& r : requests) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        // Each request ends in its first frame and leaves the view at (7, 8) with zoom exponent 3.
        EXPECT_EQ(run(r).size(), 1u);
        EXPECT_EQ(view.center_x(), 7.0);
        EXPECT_EQ(view.center_y(), 8.0);
        EXPECT_EQ(view.zoom_exponent(), 3.0);
    }
}

TEST_F(ZoomToTest, OnlyTheFirstLaidOutWindowOfAFrameTakesAStep) {
    targets.grids[3] = Extent{0, 0, 1000, 1000};
    ZoomRequest request{ZoomKind::Grid, 3};
    // `true` on entry means another window already changed the view this frame, so this call takes
    // no step and keeps the request.
    bool view_changed = true;
    work_on_zoom_request(request, view_changed, view, targets, graph, 500.0f, 500.0f);
    view.update(1.0);
    EXPECT_EQ(request, (ZoomRequest{ZoomKind::Grid, 3}));
    EXPECT_EQ(view.center_x(), 0.0);
    EXPECT_EQ(view.zoom_exponent(), 0.0);

    // A window not laid out yet leaves the request to the next one.
    for (auto [w, h] : {std::pair{0.0f, 500.0f}, std::pair{500.0f, 0.0f}, std::pair{-1.0f, -1.0f}}) {
        view_changed = false;
        work_on_zoom_request(request, view_changed, view, targets, graph, w, h);
        EXPECT_FALSE(view_changed);
    }
    view.update(1.0);
    EXPECT_EQ(request, (ZoomRequest{ZoomKind::Grid, 3}));
    EXPECT_EQ(view.zoom_exponent(), 0.0);
}

// Four samples in every bin of width 1 from 0 to 256, 1024 in all.
TileStatistics four_per_bin() {
    TileStatistics s;
    s.count = 1024;
    s.min = 0.0f;
    s.max = 256.0f;
    s.bin_width = 1.0f;
    s.histogram.fill(4);
    return s;
}

TEST(Rerange, RangesFromStatisticsByMode) {
    namespace K = range_mode;
    const ValueRange declared{-5.0f, 500.0f};
    TileStatistics one_bin = four_per_bin();
    one_bin.histogram.fill(0);
    one_bin.histogram[100] = 1024;
    TileStatistics moments;
    moments.count = 100;
    moments.min = 6.0f;
    moments.max = 30.0f;
    // Sums over 100 samples: mean 1000/100 = 10, variance 10900/100 − 10² = 9.
    moments.sum = 1000.0;              // mean 10
    moments.sum_of_squares = 10900.0;  // standard deviation 3
    TileStatistics broken = moments;
    broken.sum_of_squares = kNan;

    struct Case {
        const char* name;
        RangeMode mode;
        const TileStatistics& stats;
        std::optional<ColormapRange> range;
    };
    const Case cases[] = {
        {"total", K::Total{}, moments, ColormapRange{-5.0f, 500.0f}},
        {"percent clip 5", K::PercentClip{5.0f}, four_per_bin(), ColormapRange{13.0f, 242.0f}},
        {"percent clip 0", K::PercentClip{0.0f}, four_per_bin(), ColormapRange{0.0f, 255.0f}},
        // Cut to 49 %: k = 501, so the ends stay apart at bins 126 and 129.
        {"percent clip 100", K::PercentClip{100.0f}, four_per_bin(), ColormapRange{126.0f, 129.0f}},
        {"percent clip in one bin", K::PercentClip{5.0f}, one_bin, ColormapRange{(101.0f + 99.0f) * 0.5f,
                                                                                (101.0f + 99.0f + 0.001f) * 0.5f}},
        {"two deviations", K::StandardDeviations{2.0f}, moments, ColormapRange{6.0f, 16.0f}},
        {"deviations kept inside the data", K::StandardDeviations{10.0f}, moments, ColormapRange{6.0f, 30.0f}},
        {"no deviation", K::StandardDeviations{1.0f}, broken, ColormapRange{6.0f, 30.0f}},
        {"custom", K::Custom{}, moments, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(rerange(c.mode, declared, c.stats), c.range) << c.name;
}

// A source that declares an end it does not know (a sample-value tag of inf) gets that
// end from the statistics of its data, never a range squeezed around the other end.
TEST(Rerange, TotalTakesEndsTheSourceDoesNotKnowFromTheStatistics) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    TileStatistics data;
    data.count = 100;
    data.min = 60.0f;
    data.max = 300.0f;
    struct Case {
        const char* name;
        ValueRange declared;
        ColormapRange range;
    };
    const Case cases[] = {
        {"max inf", {50.0135f, inf}, {50.0135f, 300.0f}},
        {"min -inf", {-inf, 280.0f}, {60.0f, 280.0f}},
        {"both inf", {inf, inf}, {60.0f, 300.0f}},
        {"not numbers", {nan, nan}, {60.0f, 300.0f}},
    };
    for (const Case& c : cases) EXPECT_EQ(rerange(range_mode::Total{}, c.declared, data), c.range) << c.name;
}

TEST(Rerange, StandardDeviationOfElevationsFromTileValues) {
    std::vector<float> values(kTileSamples);
    // Variance (0.25 + 0.25 + 0 + 0) / 4 = 0.125 around a mean of 1000. The range must hold that
    // small spread to 1e-4 despite the large mean.
    const float cycle[] = {999.5f, 1000.5f, 1000.0f, 1000.0f}; // mean 1000, deviation sqrt(1/8)
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = cycle[i % 4];
    const auto stats = compute_tile_statistics(values);
    const auto range = rerange(range_mode::StandardDeviations{1.0f}, {}, *stats);
    ASSERT_TRUE(range);
    EXPECT_NEAR(range->start, 1000.0 - std::sqrt(0.125), 1e-4);
    EXPECT_NEAR(range->end, 1000.0 + std::sqrt(0.125), 1e-4);
}

TEST(Rerange, AutomaticModesFollowTheDataWhileTilesLoad) {
    for (const RangeMode& mode : {RangeMode{range_mode::Total{}}, RangeMode{range_mode::PercentClip{1.0f}},
                                  RangeMode{range_mode::StandardDeviations{1.0f}}}) {
        // Automatic modes ask for a new range only when the flag passed is true, while Custom
        // never asks.
        EXPECT_TRUE(needs_rerange_after(mode, true));
        EXPECT_FALSE(needs_rerange_after(mode, false));
    }
    EXPECT_FALSE(needs_rerange_after(range_mode::Custom{}, true));
}

TEST(Rerange, LayerWaitsForStatisticsThenTakesTheRange) {
    Guarded<Graph> graph;
    Guarded<MapStatistics> statistics;
    FakeSource::Setup setup;
    setup.extent = Extent{0, 0, 256, 256};
    setup.values = ValueRange{0.0f, 90.0f};
    const SlotId out = testing::add_fake(graph, setup);
    FakeTiles tiles([](double x, double) { return float(x) / 2.0f; });
    const RangeMode total = range_mode::Total{};

    // Custom mode yields no range, asks for no rerange, and requests no tiles.
    const auto custom = rerange_layer(statistics, graph, tiles, out, range_mode::Custom{}, true);
    EXPECT_FALSE(custom.range);
    EXPECT_FALSE(custom.needs_rerange);
    EXPECT_TRUE(tiles.asked.empty());

    RerangeOutcome outcome;
    int frames = 0;
    // Statistics arrive only after tiles were asked for, so earlier frames return no range but do
    // ask to be rerun.
    do {
        outcome = rerange_layer(statistics, graph, tiles, out, total, false);
        ++frames;
        if (!outcome.range) {
            EXPECT_TRUE(outcome.needs_rerange);
        }
    } while (!outcome.range && frames < 20);
    EXPECT_GT(frames, 1);
    // The range comes from the tile values x / 2, with 127.875 being half of the largest x
    // sampled, 255.75.
    EXPECT_EQ(outcome.range, (ColormapRange{0.0f, 127.875f}));
    EXPECT_FALSE(outcome.needs_rerange);
}

} // namespace
} // namespace quorlith
