#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "types/map_types/annotation_types.h"

namespace quorlith {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

PolygonAnnotation polygon(std::initializer_list<MapPoint> points) {
    PolygonAnnotation p;
    p.vertices.assign(points.begin(), points.end());
    return p;
}

TEST(AnnotationData, ExtentOfEachKindIgnoresNanAndEmptyParts) {
    struct Case {
        const char* name;
        AnnotationData data;
        std::optional<Extent> extent;
    };
    const Case cases[] = {
        {"no points", {AnnotationData::Points{}}, std::nullopt},
        {"points", {AnnotationData::Points{{1, 5}, {-3, 2}, {4, -1}}}, Extent{-3, -1, 4, 5}},
        {"point with NaN first", {AnnotationData::Points{{kNan, 2}, {1, kNan}, {3, 4}}}, Extent{1, 2, 3, 4}},
        {"areas as squares", {AnnotationData::Areas{{0, 0, 2}, {10, 1, 1}}}, Extent{-2, -2, 11, 2}},
        {"negative radius", {AnnotationData::Areas{{5, 5, -1}}}, Extent{4, 4, 6, 6}},
        {"boxes", {AnnotationData::BoundingBoxes{{{0, 0}, {1, 1}}, {{-5, 2}, {-4, 8}}}}, Extent{-5, 0, 1, 8}},
        {"no boxes", {AnnotationData::BoundingBoxes{}}, std::nullopt},
        {"polygons", {AnnotationData::Polygons{polygon({}), polygon({{1, 1}, {2, 3}, {0, 2}}), polygon({{7, -1}})}},
         Extent{0, -1, 7, 3}},
        {"only empty polygons", {AnnotationData::Polygons{polygon({}), polygon({})}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.data.extent(), c.extent) << c.name;

    // Only NaN: the box stays NaN where nothing else was given.
    const auto all_nan = AnnotationData{AnnotationData::Points{{kNan, 1}}}.extent();
    ASSERT_TRUE(all_nan);
    EXPECT_TRUE(std::isnan(all_nan->min_x) && std::isnan(all_nan->max_x));
    EXPECT_EQ(all_nan->min_y, 1);
}

TEST(AnnotationData, TypeFollowsTheVariantAndItsStoredName) {
    for (auto t : {AnnotationType::Points, AnnotationType::Areas, AnnotationType::BoundingBoxes,
                   AnnotationType::Polygons}) {
        EXPECT_EQ(AnnotationData::empty_of(t).type(), t);
        EXPECT_EQ(annotation_type_from_string(to_string(t)), t);
    }
    EXPECT_EQ(to_string(AnnotationType::BoundingBoxes), "BoundingBoxes");
    EXPECT_EQ(annotation_type_from_string("points"), std::nullopt);
}

TEST(AnnotationGeometry, BoxesFromCornersAndPolygonBoxes) {
    EXPECT_EQ(bounding_box_from_corners({5, 1}, {2, 7}), (BoundingBoxAnnotation{{2, 1}, {5, 7}}));
    EXPECT_EQ(polygon({}).bounding_box(), std::nullopt);
    EXPECT_EQ(polygon({}).bounding_box_center(), std::nullopt);
    const auto p = polygon({{0, 0}, {4, 0}, {4, 2}, {kNan, 9}});
    EXPECT_EQ(p.bounding_box(), (BoundingBoxAnnotation{{0, 0}, {4, 9}}));
    EXPECT_EQ(p.bounding_box_center(), (MapPoint{2, 4.5}));
}

TEST(AnnotationLayer, NewLayersStartWithTheDefaultsAndFreshIds) {
    const AnnotationLayer layer;
    EXPECT_EQ(layer.display_size, 5.0f);
    EXPECT_EQ(layer.display_opacity, 0.75f);
    EXPECT_TRUE(layer.visible);
    const std::uint64_t a = next_annotation_layer_id();
    EXPECT_EQ(next_annotation_layer_id(), a + 1);
}

} // namespace
} // namespace quorlith
