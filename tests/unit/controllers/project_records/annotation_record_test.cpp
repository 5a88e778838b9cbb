/*
 * Checks how an annotation layer becomes a SerializableAnnotation and how that record is written
 * to and read back from the [[annotations]] array of tables. from_layer copies the layer's id,
 * name, colour, visibility, size, opacity and the kind of its data, and leaves the path unset; the
 * save sets the path later from annotation_record_path.
 */
#include <gtest/gtest.h>

#include "controllers/project_records/annotation_record.h"
#include "unit/controllers/project_records/record_test_support.h"

namespace quorlith::project_file {
namespace {

TEST(AnnotationRecord, TakesTheLayersStylingAndTheKindOfItsData) {
    for (AnnotationType type :
         {AnnotationType::Points, AnnotationType::Areas, AnnotationType::BoundingBoxes, AnnotationType::Polygons}) {
        AnnotationLayer layer;
        layer.data = AnnotationData::empty_of(type);
        layer.name = "Wrecks";
        layer.color = {230, 25, 75, 128};
        layer.display_size = 7.5f;
        layer.display_opacity = 0.3f;
        layer.visible = false;
        const SerializableAnnotation a = SerializableAnnotation::from_layer(12, layer);
        EXPECT_EQ(a, (SerializableAnnotation{12, "Wrecks", {230, 25, 75, 128}, false, 7.5f, 0.3f, type, std::nullopt}));
    }
}

TEST(AnnotationRecord, PathIsWrittenOnlyOnceTheSaveHasSetIt) {
    SerializableAnnotation a{4,     "New Annotation Layer", {230, 25, 75, 255}, true, 5.0f,
                             0.75f, AnnotationType::Points, std::nullopt};
    // While the path is unset, no path key is written, and the record still reads back equal.
    std::string text = testing::written([&](TomlValue& root) { return write_annotations(root, {&a, 1}); });
    EXPECT_EQ(text.find("path"), std::string::npos);
    EXPECT_EQ(testing::read_key(text, "annotations", read_annotation_list), std::vector<SerializableAnnotation>{a});

    // For the name 'New Annotation Layer', the stored path becomes 'annotations/New Annotation
    // Layer.shp', relative to the project folder.
    a.path = annotation_record_path(a.name);
    text = testing::written([&](TomlValue& root) { return write_annotations(root, {&a, 1}); });
    EXPECT_EQ(text, "[[annotations]]\nid = 4\nname = \"New Annotation Layer\"\ncolor = [\n    230,\n    25,\n    75,\n"
                    "    255,\n]\nvisible = true\ndisplay_size = 5.0\ndisplay_opacity = 0.75\ndatatype = \"Points\"\n"
                    "path = \"annotations/New Annotation Layer.shp\"\n");
    EXPECT_EQ(testing::read_key(text, "annotations", read_annotation_list), std::vector<SerializableAnnotation>{a});
}

TEST(AnnotationRecord, ALayerNameThatIsNotUtf8IsMendedWhenTheRecordIsBuilt) {
    AnnotationLayer layer;
    // A trailing 0xC3 byte starts a two-byte UTF-8 sequence that never finishes, so it becomes
    // U+FFFD.
    layer.name = "Wells\xc3";
    EXPECT_EQ(SerializableAnnotation::from_layer(0, layer).name, "Wells\uFFFD");
}

} // namespace
} // namespace quorlith::project_file
