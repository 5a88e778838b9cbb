/*
 * Tests the line-based parser of the colormap table on generated text. EntryText writes one entry
 * in the generator's layout, with every line replaceable, and table wraps the entries in the
 * export header and the closing bracket. Each test changes only the lines it is about. Together
 * they show how entries with equal range ends merge, how later keys override earlier ones except
 * the name, that incomplete entries are dropped, that whitespace is trimmed, and which malformed
 * lines make parse_colormaps throw FatalError.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "gui/map/colormaps.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

// One table entry in the layout the generator writes; every line can be swapped out.
struct EntryText {
    // The defaults form a complete, valid entry: three colours, a range of [0, 3] whose ends
    // differ, and no interpolation.
    std::string name = "    name: \"Test\",";
    // The author block has a name key of its own, and where it stands relative to the entry's name
    // line decides which name the parser keeps.
    std::string author_name = "      name: \"Someone\",";
    std::string range = "    range: [0, 3],";
    std::string colours = "    tex_buffer: new Uint8Array([1,2,3,4,5,6,7,8,9]),";
    std::string interpolation = "    linear_interpolation: false";
    // When this is true, the author block comes before the entry's name line.
    bool author_first = false;

    std::string text() const {
        // The author and licence blocks and the symmetric and c3g_string lines are layout the
        // parser has to pass over without using.
        const std::string author = "    author: {\n" + author_name + "\n      url: \"u\",\n    },\n";
        std::string s = "  {\n";
        if (author_first) s += author;
        s += name + "\n";
        if (!author_first) s += author;
        s += "    license: {\n      name: \"MIT\",\n      url: \"u\",\n    },\n";
        s += range + "\n    symmetric: false,\n    c3g_string: \"linear-gradient(rgb(1,2,3) 0%)\",\n";
        s += colours + "\n" + interpolation + "\n  },\n";
        return s;
    }
};

std::string table(const std::vector<EntryText>& entries) {
    // A comment line and the export line come before the entries, so the parser has to ignore text
    // before the first entry.
    std::string s = "// licence\n\nexport const colormaps = [\n";
    for (const auto& e : entries) s += e.text();
    return s + "];\n";
}

TEST(ColormapParser, ReadsEntriesInOrderWithAllFields) {
    EntryText a;
    EntryText b;
    b.name = "    name: \"Second one\",";
    b.range = "    range: [-1.5, 2.5e1],";
    // A tab indent, spaces around the numbers, an explicit plus sign and trailing spaces are all
    // accepted on the colour line.
    b.colours = "\ttex_buffer: new Uint8Array([255, +7 ,0]),  ";
    // A trailing comma after true is accepted as well.
    b.interpolation = "    linear_interpolation: true,";
    const auto maps = parse_colormaps(table({a, b}));
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].name, "Test");
    EXPECT_EQ(maps[0].tex_buffer, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(maps[0].range.start, 0.0f);
    EXPECT_EQ(maps[0].range.end, 3.0f);
    EXPECT_FALSE(maps[0].linear_interpolation);
    EXPECT_EQ(maps[1].name, "Second one");
    EXPECT_EQ(maps[1].tex_buffer, (std::vector<std::uint8_t>{255, 7, 0}));
    EXPECT_EQ(maps[1].range.start, -1.5f);
    // The value 2.5e1 shows that exponent notation is read, giving 25.
    EXPECT_EQ(maps[1].range.end, 25.0f);
    EXPECT_TRUE(maps[1].linear_interpolation);
}

TEST(ColormapParser, EqualRangeEndsKeepTheEntryOpenUntilTheNextOneCloses) {
    EntryText first;
    first.name = "    name: \"First\",";
    // A range of [0, 0] has equal ends, so this entry stays open and the next entry's lines fold
    // into it.
    first.range = "    range: [0, 0],";
    EntryText second;
    second.name = "    name: \"Second\",";
    second.colours = "    tex_buffer: new Uint8Array([10,20,30]),";
    second.interpolation = "    linear_interpolation: true";
    EntryText third;
    third.name = "    name: \"Third\",";
    const auto maps = parse_colormaps(table({first, second, third}));
    // The text holds three entries but only two maps come out, because First and Second became one
    // map.
    ASSERT_EQ(maps.size(), 2u);
    // The merged entry keeps the first name and takes everything else from the second.
    EXPECT_EQ(maps[0].name, "First");
    EXPECT_EQ(maps[0].tex_buffer, (std::vector<std::uint8_t>{10, 20, 30}));
    EXPECT_TRUE(maps[0].linear_interpolation);
    EXPECT_EQ(maps[1].name, "Third");
}

TEST(ColormapParser, NanRangeEndCountsAsDifferent) {
    EntryText e;
    // NaN compares unequal to itself, so [NaN, NaN] counts as two different ends and the entry
    // closes normally.
    e.range = "    range: [NaN, NaN],";
    const auto maps = parse_colormaps(table({e}));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_TRUE(std::isnan(maps[0].range.start));
}

TEST(ColormapParser, AuthorBlockBeforeTheNameNamesTheEntry) {
    EntryText e;
    e.author_first = true;
    const auto maps = parse_colormaps(table({e}));
    ASSERT_EQ(maps.size(), 1u);
    // With the author block first, its name line is the first name key the parser sees, and the
    // first name wins.
    EXPECT_EQ(maps[0].name, "Someone");
}

TEST(ColormapParser, IncompleteOrUnterminatedEntriesAreDropped) {
    EntryText no_colours;
    // Without a tex_buffer line the entry is incomplete: it yields no map and raises no error.
    no_colours.colours = "    other: 1,";
    EXPECT_TRUE(parse_colormaps(table({no_colours})).empty());

    EntryText e;
    std::string text = e.text();
    // Cutting at the last "  }," removes the closing brace and everything after it.
    text.resize(text.rfind("  },")); // last entry never closes
    EXPECT_TRUE(parse_colormaps("export const colormaps = [\n" + text).empty());

    // Empty input gives an empty list, not an error.
    EXPECT_TRUE(parse_colormaps("").empty());
}

TEST(ColormapParser, LaterValuesReplaceEarlierOnesButTheFirstNameWins) {
    // A bare entry in braces, with no export header, still parses.
    const std::string text =
        "{\n name: \"A\",\n name: \"B\",\n range: [0, 1],\n range: [2, 4],\n"
        " tex_buffer: new Uint8Array([1,1,1]),\n tex_buffer: new Uint8Array([2,2,2,3,3,3]),\n"
        " linear_interpolation: true\n linear_interpolation: false\n}";
    const auto maps = parse_colormaps(text);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].name, "A");
    // The second range line, [2, 4], replaced the first one, [0, 1].
    EXPECT_EQ(maps[0].range.start, 2.0f);
    EXPECT_EQ(maps[0].tex_buffer, (std::vector<std::uint8_t>{2, 2, 2, 3, 3, 3}));
    EXPECT_FALSE(maps[0].linear_interpolation);
}

TEST(ColormapParser, TrimsUnicodeWhiteSpaceAndCarriageReturns) {
    // No-break space (C2 A0) and ideographic space (E3 80 80) around the keys.
    const std::string text =
        "\xC2\xA0{\r\n\xE3\x80\x80name: \"W\",\r\n range: [0, 1],\r\n"
        " tex_buffer: new Uint8Array([9,8,7]),\xC2\xA0\r\n linear_interpolation: true\r\n}\r\n";
    const auto maps = parse_colormaps(text);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].name, "W");
    EXPECT_EQ(maps[0].tex_buffer, (std::vector<std::uint8_t>{9, 8, 7}));
}

// A null field keeps EntryText's default line, so each case breaks exactly one line.
struct FatalCase {
    const char* what;
    const char* range;
    const char* colours;
    const char* interpolation;
};

// Printed (and so named in the test list) by what they break, the same in every build.
void PrintTo(const FatalCase& c, std::ostream* os) {
    // For example, "range with two spaces" prints as range_with_two_spaces.
    for (const char* ch = c.what; *ch; ++ch) *os << (std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_');
}

class ColormapParserFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(ColormapParserFatal, MalformedLineIsFatal) {
    const FatalCase& c = GetParam();
    EntryText e;
    if (c.range) e.range = c.range;
    if (c.colours) e.colours = c.colours;
    if (c.interpolation) e.interpolation = c.interpolation;
    // Unlike a missing key, which only drops the entry, a malformed line must throw.
    EXPECT_THROW(parse_colormaps(table({e})), FatalError) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Quirks, ColormapParserFatal,
    ::testing::Values(
        FatalCase{"range without comma and space", "    range: [0,3],", nullptr, nullptr},
        FatalCase{"range number not a float", "    range: [0, x3],", nullptr, nullptr},
        FatalCase{"range with two spaces", "    range: [0,  3],", nullptr, nullptr},
        FatalCase{"range with double sign", "    range: [+-1, 3],", nullptr, nullptr},
        FatalCase{"colour line ending in ]);", nullptr, "    tex_buffer: new Uint8Array([1,2,3]);", nullptr},
        FatalCase{"empty colour list", nullptr, "    tex_buffer: new Uint8Array([]),", nullptr},
        FatalCase{"trailing comma", nullptr, "    tex_buffer: new Uint8Array([1,2,3,]),", nullptr},
        FatalCase{"colour above 255", nullptr, "    tex_buffer: new Uint8Array([1,256,3]),", nullptr},
        FatalCase{"negative colour", nullptr, "    tex_buffer: new Uint8Array([1,-0,3]),", nullptr},
        FatalCase{"colour in hex", nullptr, "    tex_buffer: new Uint8Array([1,0x1,3]),", nullptr},
        FatalCase{"key without space", nullptr, "    tex_buffer:new Uint8Array([1,2,3]),", nullptr},
        FatalCase{"interpolation neither true nor false", nullptr, nullptr, "    linear_interpolation: yes"},
        FatalCase{"interpolation in capitals", nullptr, nullptr, "    linear_interpolation: True"}));

} // namespace
} // namespace quorlith
