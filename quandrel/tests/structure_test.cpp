// File header, directory chain and entry values.
#include <gtest/gtest.h>

#include "quandrel/decoder.h"
#include "tiff_builder.h"

namespace quandrel {
namespace {

using testing::TiffBuilder;

// Opens an in-memory file and returns the parsed directory list or the error.
Result<std::vector<Ifd>> open_bytes(std::vector<std::uint8_t> bytes) {
    return open_tiff_file(File::from_bytes(std::move(bytes)));
}

// Reduces an open to one comparable string: "ok" or the error's display text.
std::string open_error(std::vector<std::uint8_t> bytes) {
    auto r = open_bytes(std::move(bytes));
    return r ? std::string("ok") : r.error().display();
}

// The smallest image every test directory needs: 2 x 2 gray bytes in one strip.
TiffBuilder& gray_image(TiffBuilder& b) {
    // 2 x 2 pixels at 2 rows per strip, so one strip holds the four given bytes.
    testing::add_strips(b, 2, 2, 2, {{1, 2, 3, 4}});
    // Bits per sample 8 and photometric 1 complete the gray image; each test then adds its own
    // entries to the same directory.
    return b.shorts(258, {8}).shorts(262, {1});
}

TEST(Header, Cases) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    // A classic header is the order mark, magic 42 and a 4-byte first offset; BigTIFF adds offset
    // size 8, reserved 0 and an 8-byte first offset. A first offset of 0 is an empty chain and
    // opens; each malformed field gives the same header error.
    const std::vector<Case> cases = {
        {"empty chain", {'I', 'I', 42, 0, 0, 0, 0, 0}, "ok"},
        {"one byte", {'I'}, "I/O Error: failed to fill whole buffer"},
        {"bad mark", {'I', 'M', 42, 0, 0, 0, 0, 0}, "No Tiff File Header"},
        {"bad magic", {'I', 'I', 44, 0, 0, 0, 0, 0}, "No Tiff File Header"},
        {"bigtiff offset size 4", {'I', 'I', 43, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "No Tiff File Header"},
        {"bigtiff reserved 1", {'I', 'I', 43, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "No Tiff File Header"},
        {"bigtiff empty chain", {'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "ok"},
        {"first IFD past the end", {'I', 'I', 42, 0, 0xFF, 0, 0, 0}, "I/O Error: failed to fill whole buffer"},
    };
    // The case name is printed only on failure, to tell the cases apart.
    for (const auto& c : cases) EXPECT_EQ(open_error(c.bytes), c.expected) << c.name;
}

TEST(Header, EmptyChainGivesNoDirectories) {
    // With a first offset of 0, no directory is read at all.
    auto r = open_bytes({'I', 'I', 42, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
}

TEST(Directory, AllFourFlavoursGiveTheSameValues) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big})
        for (bool big : {false, true}) {
            // Values longer than the offset word are stored out of line. Three shorts (6 bytes) go
            // out of line in classic TIFF but inline in BigTIFF, and the 24 bytes of doubles
            // always go out of line, so both paths are checked in each byte order.
            TiffBuilder b(order, big);
            gray_image(b).shorts(700, {1, 2, 3}).doubles(33550, {1.5, -2.0, 0}).ascii(305, "abc");
            // Type 5 with count 1: one rational of two 32-bit words, numerator 3 and denominator
            // 4, already in the file's byte order.
            b.raw(5000, 5, 1, b.encode(std::vector<std::uint32_t>{3, 4}));
            auto r = open_bytes(b.build());
            ASSERT_TRUE(r) << r.error().display();
            ASSERT_EQ(r->size(), 1u);
            const TagMap& t = (*r)[0].tags;
            EXPECT_EQ(*tag_map_get(t, Tag{700}), IfdValue::shorts({1, 2, 3}));
            EXPECT_EQ(*tag_map_get(t, Tag::ModelPixelScaleTag), IfdValue::doubles({1.5, -2.0, 0}));
            EXPECT_EQ(*tag_map_get(t, Tag::Software), IfdValue::ascii("abc"));
            EXPECT_EQ(*tag_map_get(t, Tag{5000}), IfdValue(FieldType::Rational, std::vector<Rational>{{3, 4}}));
            // The layout comes from the same directory as the tag values.
            EXPECT_EQ((*r)[0].layout.image_width, 2u);
        }
}

TEST(Directory, OpenTakesLayoutAndGeoTagsOutOfTheMap) {
    TiffBuilder b;
    // Tag 34735 with 1, 1, 0, 0: a key directory header that declares no keys.
    gray_image(b).shorts(34735, {1, 1, 0, 0});
    auto r = open_bytes(b.build());
    ASSERT_TRUE(r) << r.error().display();
    const TagMap& t = (*r)[0].tags;
    // Tags that open consumes into the layout or geo_keys must be absent from the map, so each
    // value is kept in one place only.
    for (Tag gone : {Tag::GeoKeyDirectoryTag, Tag::StripOffsets, Tag::StripByteCounts, Tag::RowsPerStrip})
        EXPECT_EQ(tag_map_get(t, gone), nullptr) << tag_debug(gone);
    // Tags that are not consumed, such as the width, stay in the map beside the layout.
    EXPECT_NE(tag_map_get(t, Tag::ImageWidth), nullptr);
    EXPECT_TRUE((*r)[0].geo_keys.has_value());
}

TEST(Directory, ValueForms) {
    TiffBuilder b;
    gray_image(b);
    b.raw(2000, 2, 1, {0});                 // Ascii count 1: empty text
    b.raw(2001, 2, 0, {});                  // Ascii count 0: empty text, no abort
    b.raw(2002, 7, 1, {9});                 // Undefined count 1: a list of one byte
    b.raw(2003, 3, 0, {});                  // Short count 0: empty list
    b.raw(2004, 2, 3, {'a', 0, 'b'});       // NUL inside the text stays
    auto r = open_bytes(b.build());
    ASSERT_TRUE(r) << r.error().display();
    const TagMap& t = (*r)[0].tags;
    EXPECT_EQ(*tag_map_get(t, Tag{2000}), IfdValue::ascii(""));
    EXPECT_EQ(*tag_map_get(t, Tag{2001}), IfdValue::ascii(""));
    EXPECT_EQ(*tag_map_get(t, Tag{2002}), IfdValue(FieldType::Undefined, std::vector<std::uint8_t>{9}));
    const IfdValue& empty = *tag_map_get(t, Tag{2003});
    EXPECT_EQ(empty, IfdValue::shorts({}));
    // An empty list has no element 0, so the accessor gives no value.
    EXPECT_FALSE(value_as_u64(empty, 0));
    EXPECT_EQ(*tag_map_get(t, Tag{2004}), IfdValue::ascii(std::string("a\0", 2)));
}

TEST(Directory, AsciiRunningPastTheEndIsCutShort) {
    // An Ascii entry of 100 bytes whose offset leaves only "xyz" in the file.
    TiffBuilder c;
    gray_image(c);
    const auto file_end = c.build().size() + 12; // one more entry moves the end by 12; the text goes there
    // Count 100 of type 2 cannot fit the 4-byte field, so the field is read as an offset, here
    // file_end itself.
    c.raw_field(2005, 2, 100, file_end);
    auto f = c.build();
    // Confirms the 12-byte prediction; otherwise the text would not sit at the offset the entry
    // names.
    ASSERT_EQ(f.size(), file_end);
    f.insert(f.end(), {'x', 'y', 'z'});
    auto r = open_bytes(f);
    ASSERT_TRUE(r) << r.error().display();
    // The value is cut to the bytes present, with no error.
    EXPECT_EQ(*tag_map_get((*r)[0].tags, Tag{2005}), IfdValue::ascii("xyz"));
}

TEST(Directory, Failures) {
    struct Case {
        const char* name;
        std::function<void(TiffBuilder&)> add;
        std::string expected;
    };
    // Type numbers 0 and 14 lie outside the known field types. "count the file cannot hold" asks
    // for 0xFFFFFFFF 8-byte elements, about 32 GiB, and "value past the end" asks for 40 bytes at
    // 2^30; both are refused as short reads.
    const std::vector<Case> cases = {
        {"field type 14", [](TiffBuilder& b) { b.raw(700, 14, 1, {0, 0, 0, 0}); }, "Datatype Not Applicable"},
        {"field type 0", [](TiffBuilder& b) { b.raw(700, 0, 1, {0, 0, 0, 0}); }, "Datatype Not Applicable"},
        {"duplicate unknown tag", [](TiffBuilder& b) { b.shorts(700, {1}).shorts(700, {2}); },
         "Duplicate IFD Entry: Unknown(700)"},
        {"duplicate named tag", [](TiffBuilder& b) { b.shorts(274, {1}).shorts(274, {1}); },
         "Duplicate IFD Entry: Orientation"},
        {"text not UTF-8", [](TiffBuilder& b) { b.raw(305, 2, 6, {'a', 0xC3, 0x28, 'b', 'c', 0}); },
         "I/O Error: stream did not contain valid UTF-8"},
        {"value past the end", [](TiffBuilder& b) { b.raw_field(700, 4, 10, 1u << 30); },
         "I/O Error: failed to fill whole buffer"},
        {"count the file cannot hold", [](TiffBuilder& b) { b.raw_field(700, 16, 0xFFFFFFFFu, 8); },
         "I/O Error: failed to fill whole buffer"},
    };
    // Each case starts from a valid gray image, so the result comes from the added entry alone.
    for (const auto& c : cases) {
        TiffBuilder b;
        gray_image(b);
        c.add(b);
        EXPECT_EQ(open_error(b.build()), c.expected) << c.name;
    }
}

TEST(Directory, EmptyDirectoryLacksImageWidth) {
    // A classic header pointing at offset 8, an entry count of 0 and a next offset of 0: the
    // directory opens but lacks the width.
    EXPECT_EQ(open_error({'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "Missing IFD Entry");
}

TEST(Directory, ByteSizeThatOverflowsIsRefused) {
    // BigTIFF count 2^62 of 8-byte elements: the byte size does not fit 64 bits.
    TiffBuilder b(ByteOrder::Little, true);
    // Type 16 elements are 8 bytes each, so 2^62 of them need 2^65 bytes.
    gray_image(b).raw_field(700, 16, std::uint64_t{1} << 62, 16);
    EXPECT_EQ(open_error(b.build()), "Numeric Conversion Failed");
}

TEST(Directory, BigTiffEntryCountPastTheFileIsRefusedBeforeAllocating) {
    // A BigTIFF header with the first directory at 16, directly followed by that directory's
    // 8-byte entry count.
    std::vector<std::uint8_t> f = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) f.push_back(0xFF); // 2^64 - 1 entries
    // Expected as a short read, not as a failed allocation.
    EXPECT_EQ(open_error(f), "I/O Error: failed to fill whole buffer");
}

TEST(Chain, LoopsAreRefused) {
    // Target 0 makes the second directory point back to the first; target 1 makes it point to
    // itself. Both are refused.
    for (std::size_t target : {0u, 1u}) {
        TiffBuilder b;
        gray_image(b);
        // next_ifd starts the second directory; the chain ends with it unless loop_to changes
        // that.
        b.next_ifd();
        gray_image(b);
        b.loop_to(target);
        EXPECT_EQ(open_error(b.build()), "I/O Error: IFD chain loops") << target;
    }
}

TEST(Chain, EveryDirectoryIsReadInOrder) {
    TiffBuilder b;
    gray_image(b);
    b.next_ifd();
    testing::add_strips(b, 3, 1, 1, {{1, 2, 3}});
    b.shorts(258, {8}).shorts(262, {1});
    auto r = open_bytes(b.build());
    ASSERT_TRUE(r) << r.error().display();
    // Both directories come back in file order, the second with its own width of 3.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1].layout.image_width, 3u);
}

TEST(Chain, SharedValuesCannotMultiplyMemory) {
    // Many entries pointing at one large array would cost far more memory than the file holds.
    TiffBuilder b;
    gray_image(b);
    // 64 KiB stored once, at off.
    std::vector<std::uint8_t> big(1 << 16, 1);
    const auto off = b.blob(big);
    // 400 BYTE entries, tags 1000 to 1399, each claiming the whole 65536-byte array. That is about
    // 26 MB of values from a file of about 66 KB, and it is refused against the file size.
    for (std::uint16_t t = 0; t < 400; ++t) b.raw_field(static_cast<std::uint16_t>(1000 + t), 1, big.size(), off);
    EXPECT_EQ(open_error(b.build()), "I/O Error: directory values exceed the file size");
}

// k directories at 12-byte steps over one table of entries: directory i starts one entry after
// directory i - 1 (its entry count is the top half of the value of the entry before it), so all of
// them share most of the table. Each one is a valid 1 x 1 image; the next offsets are entries of
// the table too (tag = low half, type = high half), which is why the table lies past 64 KiB.
std::vector<std::uint8_t> overlapping_directories(std::uint32_t k) {
    // 65544 lies past 64 KiB, so the high half of each next offset is 1, a valid type (BYTE) when
    // those bytes are read as an entry.
    const std::uint32_t first = 65536 + 8;
    // k dummy entries, 7 image entries, and the next entries that later directories take in.
    const std::uint32_t count = k + 7; // entries of each directory
    // Header, the 2-byte count and 2k + 7 entry slots: k dummies, 7 image entries, k - 1 next
    // entries, and one zero slot that ends the chain as the last directory's next offset.
    std::vector<std::uint8_t> f(first + 2 + 12 * (2 * k + 7), 0);
    auto put16 = [&](std::size_t at, std::uint32_t v) { f[at] = v & 0xFF, f[at + 1] = (v >> 8) & 0xFF; };
    auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    // Writes slot i as a classic 12-byte entry with count 1 and a 4-byte value, little-endian.
    auto entry = [&](std::uint32_t i, std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
        const std::size_t at = first + 2 + 12 * i;
        put16(at, tag), put16(at + 2, type), put32(at + 4, 1), put32(at + 8, value);
    };
    // Little-endian classic header: 'I', 'I', 42.
    f[0] = f[1] = 'I', f[2] = 42;
    put32(4, first);
    put16(first, count);
    // The value is count << 16, so its upper two bytes form the count field of the directory that
    // starts one slot later. For example, the upper half of entry 0's value lies at first + 12.
    for (std::uint32_t i = 0; i < k; ++i) entry(i, 40000 + i, 1, count << 16);
    // A 1 x 1 8-bit gray image whose single 1-byte strip lies at offset 8.
    const std::uint32_t image[7][3] = {{256, 4, 1}, {257, 4, 1}, {258, 3, 8}, {262, 3, 1},
                                       {273, 4, 8}, {278, 4, 1}, {279, 4, 1}};
    for (std::uint32_t i = 0; i < 7; ++i) entry(k + i, image[i][0], image[i][1], image[i][2]);
    // Directory i ends after count entries at slot i + k + 7, whose first 4 bytes are read as its
    // next offset; that slot encodes first + 12 (i + 1).
    for (std::uint32_t i = 0; i + 1 < k; ++i) {
        const std::uint32_t next = first + 12 * (i + 1);
        entry(k + 7 + i, next & 0xFFFF, next >> 16, 0);
    }
    return f;
}

TEST(Chain, OverlappingDirectoriesCannotMultiplyEntries) {
    // k = 3 gives directories of 10 entries at first, first + 12 and first + 24.
    auto few = open_bytes(overlapping_directories(3));
    ASSERT_TRUE(few) << few.error().display();
    EXPECT_EQ(few->size(), 3u);
    // 300 directories of 307 entries each from a 73 KB file.
    EXPECT_EQ(open_error(overlapping_directories(300)), "I/O Error: directory entries exceed the file size");
}

TEST(Values, Accessors) {
    // value_as_u16 accepts LONG values up to 65535 and refuses larger or negative ones.
    EXPECT_EQ(value_as_u16(IfdValue::longs({65535}), 0), 65535);
    EXPECT_FALSE(value_as_u16(IfdValue::longs({65536}), 0));
    EXPECT_FALSE(value_as_u16(IfdValue(FieldType::SLong, std::vector<std::int32_t>{-1}), 0));
    EXPECT_EQ(value_as_u64(IfdValue::short_(7), 0), 7u);
    // Index 1 of a single value is out of range and gives no value.
    EXPECT_FALSE(value_as_u64(IfdValue::short_(7), 1));
    // Floating-point and text values are not read as integers.
    EXPECT_FALSE(value_as_u64(IfdValue::doubles({1.0}), 0));
    EXPECT_FALSE(value_as_u64(IfdValue::ascii("5"), 0));
    EXPECT_EQ(value_as_u64(IfdValue(FieldType::Ifd8, std::vector<std::uint64_t>{1ull << 40}), 0), 1ull << 40);
    const IfdValue three = IfdValue::doubles({1, 2, 3});
    // The last two arguments are a start and an end index: [0, 6) runs past the three values and
    // fails, while [2, 2) is empty and succeeds.
    EXPECT_FALSE(value_as_f64_list(three, 0, 6));
    EXPECT_EQ(value_as_f64_list(three, 2, 2), std::vector<double>{});
    EXPECT_EQ(value_as_f64_list(IfdValue::double_(4.5), 0, 1), std::vector<double>{4.5});
    EXPECT_EQ(value_as_f64_list(IfdValue(FieldType::Float, std::vector<float>{0.5f, 1.5f}), 0, 2),
              (std::vector<double>{0.5, 1.5}));
    // Integer lists are not widened to doubles.
    EXPECT_FALSE(value_as_f64_list(IfdValue::shorts({1, 2}), 0, 2));
    // Requires exactly one element.
    EXPECT_FALSE(single_value_as_u64(IfdValue::longs({1, 2})));
}

TEST(Names, TagAndKeyDebugTexts) {
    // Names are spelled as in the Tag enum, including its spellings.
    EXPECT_EQ(tag_debug(Tag::Threshholding), "Threshholding");
    EXPECT_EQ(tag_debug(Tag::JPEGInterchangeFormatLngth), "JPEGInterchangeFormatLngth");
    EXPECT_EQ(tag_debug(Tag{516}), "Unknown(516)");
    EXPECT_EQ(geo_key_debug(GeoKey::ProjStraightVertPoleLongGeoKey), "ProjStraightVertPoleLongGeoKey");
    // Looking up by number gives the same name as the named constant.
    EXPECT_EQ(geo_key_debug(GeoKey{3095}), "ProjStraightVertPoleLongGeoKey");
    EXPECT_EQ(geo_key_debug(GeoKey{3096}), "Unknown(3096)");
    EXPECT_EQ(geo_key_debug(GeoKey{4099}), "VerticalUnitsGeoKey");
}

} // namespace
} // namespace quandrel
