// Error texts and the GeoKey directory.
#include <gtest/gtest.h>

#include "quandrel/decoder.h"
#include "tiff_builder.h"

namespace quandrel {
namespace {

// Each error is built from a bare kind or from a factory that carries a tag, GeoKey, compression
// or I/O cause, and display() must give these texts exactly. That includes the spelling
// "GeoKeyDirectry" and the space before the colon in the "Encoding Not Supported" lines. Values
// with no known name render as Unknown(n): Tag{700} gives "Unknown(700)", and Compression{50000}
// nests as "CompressionMethod(Unknown(50000))".
TEST(Errors, Texts) {
    const std::vector<std::pair<TiffError, std::string>> cases = {
        {TiffError(TiffErrorKind::NoTiffFileHeader), "No Tiff File Header"},
        {TiffError(TiffErrorKind::IntegerRangeError), "Numeric Conversion Failed"},
        {TiffError(TiffErrorKind::NoIfdFound), "No IFD Found"},
        {TiffError(TiffErrorKind::FaultyIfd), "Conflicting IFD Fields"},
        {TiffError(TiffErrorKind::FaultyGkd), "Incomplete Or Missing GeoKeyDirectory Data"},
        {TiffError(TiffErrorKind::IncompleteIfd), "Missing IFD Entry"},
        {TiffError(TiffErrorKind::InvalidType), "Datatype Not Applicable"},
        {TiffError(TiffErrorKind::WrongOutputFormat), "Data Cannot Be Converted To Format"},
        {TiffError(TiffErrorKind::InsufficientSpace), "Data Will Not Fit Destination"},
        {TiffError(TiffErrorKind::OutOfRangeError), "Out-Of-Bounds Access"},
        {TiffError::duplicate_ifd_entry(Tag::ImageWidth), "Duplicate IFD Entry: ImageWidth"},
        {TiffError::duplicate_ifd_entry(Tag{700}), "Duplicate IFD Entry: Unknown(700)"},
        {TiffError::duplicate_gkd_entry(GeoKey::ProjectedCSTypeGeoKey),
         "Duplicate GeoKeyDirectry Entry: ProjectedCSTypeGeoKey"},
        {TiffError::unsupported_compression(Compression::Group4Fax),
         "Encoding Not Supported : CompressionMethod(Group4Fax)"},
        {TiffError::unsupported_compression(Compression{50000}),
         "Encoding Not Supported : CompressionMethod(Unknown(50000))"},
        {TiffError::unsupported_pixel_format(), "Encoding Not Supported : PixelFormat"},
        {TiffError::io(unexpected_eof_error()), "I/O Error: failed to fill whole buffer"},
        {TiffError::io(os_error(2)), "I/O Error: No such file or directory (os error 2)"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
    // debug() differs from display(): it gives the variant name with its payload in parentheses,
    // not the readable sentence.
    EXPECT_EQ(TiffError::duplicate_ifd_entry(Tag::ImageWidth).debug(), "DuplicateIfdEntry(ImageWidth)");
}

TEST(Errors, MissingFileIsAnIoError) {
    // The path's first directory does not exist, so opening fails in the OS with errno 2 and comes
    // back as an io error, not a format error.
    auto r = open_tiff_file(std::filesystem::path("/nonexistent/dem.tif"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "I/O Error: No such file or directory (os error 2)");
}

TEST(Errors, ReadingTheWrongSideOfAResultIsAUsageError) {
    // Result<int> is built implicitly from either a TiffError or a plain value. Reading the side
    // it does not hold throws UsageError instead of returning a default.
    Result<int> r = TiffError(TiffErrorKind::NoIfdFound);
    EXPECT_THROW((void)r.value(), UsageError);
    Result<int> ok = 3;
    EXPECT_THROW((void)ok.error(), UsageError);
}

// dir holds the GeoKeyDirectoryTag shorts: a header of version, revision, minor revision and key
// count, then four numbers per key (key id, location tag, count, value or offset). ascii and
// doubles stand for the two parameter tags that locations 34737 and 34736 point into.
struct GkdCase {
    const char* name;
    std::vector<std::uint16_t> dir;
    std::string ascii;
    std::vector<double> doubles;
    std::string expected; // "ok" or the error text
};

TEST(GeoKeys, ParseCases) {
    // Location 0 means the fourth number is the value itself, and any location other than 0,
    // 34735, 34736 or 34737 is rejected. An ASCII count includes the closing '|', so "WGS84x|"
    // with count 7 gives "WGS84x". With "\xC3\xA9|", count 2 keeps only the first byte of a
    // two-byte UTF-8 sequence and fails. Location 34735 reads from the directory itself: count 4
    // fits in the 8 shorts, count 9 does not. Only repeats of the same key id count as duplicates,
    // whether the key is known or not.
    const std::vector<GkdCase> cases = {
        {"empty header", {1, 1, 0, 0}, "", {}, "ok"},
        {"key count with nothing after", {1, 1, 0, 1}, "", {}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"version 2", {2, 1, 0, 0}, "", {}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"no numbers", {}, "", {}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"three numbers", {1, 1, 0}, "", {}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"short at 0", {1, 1, 0, 1, 3072, 0, 1, 4326}, "", {}, "ok"},
        {"double", {1, 1, 0, 1, 2057, 34736, 1, 0}, "", {6378137.0}, "ok"},
        {"double past the list", {1, 1, 0, 1, 2057, 34736, 2, 0}, "", {1.0}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"ascii", {1, 1, 0, 1, 1026, 34737, 7, 0}, "WGS84x|", {}, "ok"},
        {"ascii count 0", {1, 1, 0, 1, 1026, 34737, 0, 0}, "a|", {}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"ascii past the text", {1, 1, 0, 1, 1026, 34737, 9, 0}, "abc|", {}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"ascii cut inside a character", {1, 1, 0, 1, 1026, 34737, 2, 0}, "\xC3\xA9|", {},
         "Incomplete Or Missing GeoKeyDirectory Data"},
        {"shorts into the header", {1, 1, 0, 1, 5000, 34735, 4, 0}, "", {}, "ok"},
        {"shorts past the end", {1, 1, 0, 1, 5000, 34735, 9, 0}, "", {}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"bad location", {1, 1, 0, 1, 3072, 1234, 1, 0}, "", {}, "Incomplete Or Missing GeoKeyDirectory Data"},
        {"duplicate key", {1, 1, 0, 2, 3072, 0, 1, 1, 3072, 0, 1, 2}, "", {},
         "Duplicate GeoKeyDirectry Entry: ProjectedCSTypeGeoKey"},
        {"unknown keys coexist", {1, 1, 0, 2, 5000, 0, 1, 1, 5001, 0, 1, 2}, "", {}, "ok"},
        {"unknown key twice", {1, 1, 0, 2, 5000, 0, 1, 1, 5000, 0, 1, 2}, "", {},
         "Duplicate GeoKeyDirectry Entry: Unknown(5000)"},
    };
    for (const auto& c : cases) {
        auto r = parse_geo_key_directory(c.dir, c.ascii, c.doubles);
        // Passes are folded into "ok" so that success and every error text compare against one
        // string column.
        EXPECT_EQ(r ? std::string("ok") : r.error().display(), c.expected) << c.name;
    }
}

TEST(GeoKeys, Values) {
    // Five keys follow the header; the last (1025) points at ASCII offset 6 with count 1, which
    // covers only the '|'.
    auto r = parse_geo_key_directory({1, 1, 0, 5, 3072, 0, 1, 4326, 2057, 34736, 1, 0, 1026, 34737, 7, 0, 5000, 34735,
                                      4, 0, 1025, 34737, 1, 6},
                                     "WGS84x|", {6378137.0});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->at(GeoKey::ProjectedCSTypeGeoKey), GeoKeyValue{GeoKeyValue::Short{4326}});
    EXPECT_EQ(r->at(GeoKey::GeogSemiMajorAxisGeoKey), GeoKeyValue{GeoKeyValue::Doubles{{6378137.0}}});
    EXPECT_EQ(r->at(GeoKey::GTCitationGeoKey), GeoKeyValue{GeoKeyValue::Ascii{"WGS84x"}});
    // Key 5000 reads 4 shorts at offset 0 of the directory itself, so it returns the header 1, 1,
    // 0, 5.
    EXPECT_EQ(r->at(GeoKey{5000}), (GeoKeyValue{GeoKeyValue::Shorts{{1, 1, 0, 5}}}));
    // A count of 1 at offset 6 spans only the terminator, so the value is the empty string rather
    // than an error.
    EXPECT_EQ(r->at(GeoKey::GTRasterTypeGeoKey), GeoKeyValue{GeoKeyValue::Ascii{""}});
}

// Builds a map holding only the GeoTIFF tags that are given, so a case can leave any of the three
// out or give it the wrong field type.
TagMap geo_tags(std::optional<IfdValue> dir, std::optional<IfdValue> doubles, std::optional<IfdValue> ascii) {
    TagMap t;
    if (dir) t.emplace(Tag::GeoKeyDirectoryTag, *dir);
    if (doubles) t.emplace(Tag::GeoDoubleParamsTag, *doubles);
    if (ascii) t.emplace(Tag::GeoAsciiParamsTag, *ascii);
    return t;
}

TEST(GeoKeys, TagForms) {
    const std::string faulty = "Incomplete Or Missing GeoKeyDirectory Data";
    struct Case {
        const char* name;
        TagMap tags;
        std::string expected;
    };
    // read_geo_keys gives "absent" only when none of the three tags is present. A parameter tag
    // without a directory fails, and so does a directory that is not a list of shorts. Doubles
    // must be doubles and ASCII must be ASCII. A lone double is accepted as a one-element list.
    const std::vector<Case> cases = {
        {"none", geo_tags({}, {}, {}), "absent"},
        {"doubles alone", geo_tags({}, IfdValue::doubles({1, 2}), {}), faulty},
        {"ascii alone", geo_tags({}, {}, IfdValue::ascii("a|")), faulty},
        {"directory as one short", geo_tags(IfdValue::short_(1), {}, {}), faulty},
        {"directory as longs", geo_tags(IfdValue::longs({1, 1, 0, 0}), {}, {}), faulty},
        {"doubles as floats", geo_tags(IfdValue::shorts({1, 1, 0, 0}), IfdValue(FieldType::Float, std::vector<float>{1, 2}), {}), faulty},
        {"ascii as shorts", geo_tags(IfdValue::shorts({1, 1, 0, 0}), {}, IfdValue::shorts({1, 2})), faulty},
        {"single double", geo_tags(IfdValue::shorts({1, 1, 0, 1, 2057, 34736, 1, 0}), IfdValue::double_(6.5), {}), "present"},
    };
    // Taken by copy because read_geo_keys removes the tags from the map it is given, and the case
    // list is const.
    for (auto c : cases) {
        auto r = read_geo_keys(c.tags);
        const std::string got = !r ? r.error().display() : (*r ? "present" : "absent");
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_TRUE(c.tags.empty()) << c.name << ": the three tags are always taken out";
    }
}

TEST(GeoKeys, FindAndTransform) {
    testing::TiffBuilder b;
    testing::add_strips(b, 1, 1, 1, {{7}});
    // The directory holds two inline keys: ProjectedCSTypeGeoKey = 32633 and key 3075 = 1.
    b.shorts(258, {8}).shorts(262, {1}).shorts(34735, {1, 1, 0, 2, 3072, 0, 1, 32633, 3075, 0, 1, 1});
    auto ifds = open_tiff_file(File::from_bytes(b.build()));
    ASSERT_TRUE(ifds) << ifds.error().display();
    // The result is a pointer: null means the IFD has no such key, and an error means the IFD
    // index is outside the file's list. This file has only IFD 0.
    auto v = find_geo_key(*ifds, 0, GeoKey::ProjectedCSTypeGeoKey);
    ASSERT_TRUE(v);
    ASSERT_NE(*v, nullptr);
    EXPECT_EQ(**v, GeoKeyValue{GeoKeyValue::Short{32633}});
    auto missing = find_geo_key(*ifds, 0, GeoKey::VerticalUnitsGeoKey);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, nullptr);
    EXPECT_EQ(find_geo_key(*ifds, 1, GeoKey::ProjectedCSTypeGeoKey).error().display(), "Out-Of-Bounds Access");

    // coord_transform_from_geo_key accepts only a Short from 1 to 27: 0 and 28 give
    // IntegerRangeError, and any non-Short value gives InvalidType.
    auto transform = [](GeoKeyValue value) {
        auto r = coord_transform_from_geo_key(value);
        return r ? std::to_string(static_cast<int>(*r)) : r.error().display();
    };
    EXPECT_EQ(transform({GeoKeyValue::Short{1}}), "1");
    EXPECT_EQ(transform({GeoKeyValue::Short{27}}), "27");
    EXPECT_EQ(transform({GeoKeyValue::Short{28}}), "Numeric Conversion Failed");
    EXPECT_EQ(transform({GeoKeyValue::Short{0}}), "Numeric Conversion Failed");
    EXPECT_EQ(transform({GeoKeyValue::Doubles{{1.0}}}), "Datatype Not Applicable");
}

} // namespace
} // namespace quandrel
