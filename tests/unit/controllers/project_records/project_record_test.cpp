/*
 * Tests the project-file reader and writer. The canonical fixtures must round-trip byte for byte,
 * and the writer's exact layout is pinned. The tests also cover the alternative forms the reader
 * accepts, errors that carry a key path and a byte range into the text, and the limits that refuse
 * oversized or costly input. parse_ok, parse_error and render unwrap the variant results: when the
 * wrong alternative comes back, each records a gtest failure together with the text and returns a
 * default value so the test goes on. doc builds a minimal document from default root keys that a
 * case can override or drop. map_with_layer and the two constants append a single map holding one
 * layer. Written text is also checked with expect_tomllib_agrees.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "controllers/project_records/project_record.h"
#include "unit/controllers/project_records/project_fixtures.h"
#include "unit/controllers/project_records/tomllib_peer.h"

namespace quorlith::project_file {
namespace {

using testing::kProjectData;
using testing::read_text;

// A read error is reported with its full diagnostic and the offending text; the empty project
// returned then makes the caller's own expectations fail.
SerializableProject parse_ok(std::string_view text, const ReadLimits& limits = {}) {
    auto r = parse_project_file(text, limits);
    if (auto* e = std::get_if<ProjectFileError>(&r)) {
        ADD_FAILURE() << e->diagnostic() << "\n--- text:\n" << text;
        return {};
    }
    return std::get<SerializableProject>(r);
}

// When the text reads without error, a default error is returned so the message checks that follow
// fail visibly.
ProjectFileError parse_error(std::string_view text, const ReadLimits& limits = {}) {
    auto r = parse_project_file(text, limits);
    if (!std::holds_alternative<ProjectFileError>(r)) {
        ADD_FAILURE() << "read without error:\n" << text;
        return {};
    }
    return std::get<ProjectFileError>(r);
}

std::string render(const SerializableProject& p) {
    auto r = render_project_file(p);
    if (auto* e = std::get_if<WriteError>(&r)) {
        ADD_FAILURE() << e->message;
        return {};
    }
    return std::get<std::string>(r);
}

// A project file: the eight root keys with their defaults unless overridden (an empty
// override leaves the key out), then the given sections.
std::string doc(std::map<std::string, std::string> overrides = {}, const std::string& sections = "") {
    // The order of this table fixes the order of the root keys. An empty override drops a key, so
    // a case can give it as a section instead, or later in the text: doc({{"maps", ""}}) writes
    // seven keys and leaves maps to the appended [[maps]] section.
    static const std::pair<const char*, const char*> kDefaults[] = {{"projection_code", "4326"},
                                                                    {"current_map_position", "[0.0, 0.0, 0.0]"},
                                                                    {"coord_display_mode", "\"DecimalDegrees\""},
                                                                    {"annotations", "[]"},
                                                                    {"grids", "[]"},
                                                                    {"graph_elements", "[]"},
                                                                    {"derivative_graphs", "[]"},
                                                                    {"maps", "[]"}};
    std::string out;
    for (const auto& [key, value] : kDefaults) {
        const auto it = overrides.find(key);
        const std::string v = it == overrides.end() ? value : it->second;
        if (!v.empty()) out += std::string(key) + " = " + v + "\n";
    }
    return out + sections;
}

// A layer section under one map, with its colormap block replaced by `colormap`.
std::string map_with_layer(const std::string& layer_keys, const std::string& colormap = "") {
    // Sections appended after the root keys; the colormap text comes after the layer keys, so its
    // headers nest under this one layer of map 0.
    return "\n[[maps]]\nid = 0\nname = \"m\"\nvisible = true\n\n[[maps.layers]]\n" + layer_keys + colormap;
}

// Valid keys of a layer with no colormap and no derivative graph id, its output pointing at
// element 0's "Float".
const std::string kLayerKeys = "id = 1\nname = \"l\"\noutput = [0, \"Float\"]\nlayer_type = \"Float\"\nvisible = true\n"
                               "opacity = 0.5\n";
// A complete colormap with index 7; the error test rewrites that index and the limits test reads
// it against counts of 7 and 8.
const std::string kColormapBlock =
    "\n[maps.layers.colormap]\ninvert_colormap = false\nlower_outliers = \"Clamp\"\nhigher_outliers = \"Mark\"\n"
    "lower_outlier_color = [255, 0, 255, 255]\nhigher_outlier_color = [255, 0, 255, 255]\nneeds_rerange = true\n"
    "range_mode = \"Total\"\n\n[maps.layers.colormap.colormap]\nindex = 7\ntexture_row = 0.5\n\n"
    "[maps.layers.colormap.range]\nstart = 0.0\nend = 1.0\n";

// Checks writer and reader separately against the file, then renders the parsed record again to
// close the loop; tomllib must agree with the same text.
TEST(ProjectFile, CanonicalFixturesRoundTripByteForByte) {
    const struct {
        const char* file;
        SerializableProject record;
    } cases[] = {{"empty.toml", testing::empty_project()}, {"full.toml", testing::full_project()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = read_text(kProjectData / c.file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(render(c.record), text);
        const SerializableProject read = parse_ok(text);
        EXPECT_EQ(read, c.record);
        EXPECT_EQ(render(read), text);
        testing::expect_tomllib_agrees(text);
    }
}

TEST(ProjectFile, EmptyProjectHasFiveEmptyListsAndNoSection) {
    // Empty lists stay inline while the three-number view becomes a multi-line array with
    // four-space indent and a trailing comma.
    EXPECT_EQ(render(testing::empty_project()),
              "projection_code = 4326\ncurrent_map_position = [\n    0.0,\n    0.0,\n    0.0,\n]\n"
              "coord_display_mode = \"DecimalDegrees\"\nannotations = []\ngrids = []\ngraph_elements = []\n"
              "derivative_graphs = []\nmaps = []\n");
}

// A non-empty list leaves the root keys and becomes [[grids]] sections after every scalar key and
// empty list, since in TOML any key after a table header belongs to that table.
TEST(ProjectFile, EmptyListsComeBeforeTheSectionsOfTheOthers) {
    SerializableProject p = testing::empty_project();
    p.grids.push_back({1, "dem", "grids/dem.tif", std::nullopt});
    const std::string text = render(p);
    // The absent source id leaves no source_id line in the section.
    EXPECT_NE(text.find("coord_display_mode = \"DecimalDegrees\"\nannotations = []\ngraph_elements = []\n"
                        "derivative_graphs = []\nmaps = []\n\n[[grids]]\nid = 1\nname = \"dem\"\n"
                        "path = \"grids/dem.tif\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.back(), '\n');
    testing::expect_tomllib_agrees(text);
}

TEST(ProjectFile, AcceptsEveryFormTheReaderAllows) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const SerializableProject&)> check;
    };
    const Case cases[] = {
        {"coordinate mode as a one-entry table", doc({{"coord_display_mode", "{ DecimalMinutes = {} }"}}),
         [](const auto& p) { EXPECT_EQ(p.coord_display_mode, CoordDisplayMode::DecimalMinutes); }},
        {"coordinate mode with an empty array", doc({{"coord_display_mode", "{ DegressMinutesSeconds = [] }"}}),
         [](const auto& p) { EXPECT_EQ(p.coord_display_mode, CoordDisplayMode::DegressMinutesSeconds); }},
        {"integers as the view, a fourth element ignored", doc({{"current_map_position", "[1, 2, 3, \"x\"]"}}),
         [](const auto& p) {
             // Integers stand in for floats, and the fourth element, a string, is ignored rather
             // than refused.
             EXPECT_EQ(p.current_map_position, (std::array<double, 3>{1.0, 2.0, 3.0}));
         }},
        {"any integer notation", doc({{"projection_code", "0x10E6"}}),
         [](const auto& p) { EXPECT_EQ(p.projection_code, 4326u); }},
        {"a byte-order mark", "\xEF\xBB\xBF" + doc(), [](const auto& p) { EXPECT_EQ(p.projection_code, 4326u); }},
        {"unknown keys anywhere, tables included",
         doc({{"grids", "[{ id = 1, name = \"d\", path = 'g', extra = { deep = [[1], { x = 1979-05-27 }] } }]"}},
             "\n[unknown]\nx = 1\n[unknown.deeper]\ny = [1, 2]\n"),
         [](const auto& p) { ASSERT_EQ(p.grids.size(), 1u); }},
        {"a grid in array form, its fourth element the source id",
         doc({{"grids", "[[1, \"dem\", 'grids\\dem.tif', 2, \"ignored\"]]"}}),
         [](const auto& p) {
             ASSERT_EQ(p.grids.size(), 1u);
             // In the literal string the backslash separator reads as a slash; the fourth element
             // becomes the source id and the fifth is ignored.
             EXPECT_EQ(p.grids[0], (SerializableGrid{1, "dem", "grids/dem.tif", 2}));
         }},
        {"a grid table without source id, paths with either separator",
         doc({{"grids",
               "[{ id = 3, name = \"a\", path = 'grids\\a.tif' }, { id = 4, name = \"b\", path = \"grids/b.tif\" }]"}}),
         [](const auto& p) {
             ASSERT_EQ(p.grids.size(), 2u);
             EXPECT_EQ(p.grids[0].path, std::filesystem::path("grids/a.tif"));
             EXPECT_EQ(p.grids[0].source_id, std::nullopt);
             // Both separators yield the same path, and a table without source_id reads as no
             // source id.
             EXPECT_EQ(p.grids[1].path, std::filesystem::path("grids/b.tif"));
         }},
        {"an annotation without path, its datatype as a table, its size an integer",
         doc({{"annotations", ""}}, "[[annotations]]\nid = 1\nname = \"a\"\ncolor = [255, 0, 0, 255, 7]\n"
                                    "visible = false\ndisplay_size = 5\ndisplay_opacity = 0.3\n"
                                    "datatype = { BoundingBoxes = [] }\n"),
         [](const auto& p) {
             ASSERT_EQ(p.annotations.size(), 1u);
             const auto& a = p.annotations[0];
             EXPECT_EQ(a.path, std::nullopt);
             EXPECT_EQ(a.datatype, AnnotationType::BoundingBoxes);
             // The fifth color component 7 is dropped, and the integer display size becomes 5.0f.
             EXPECT_EQ(a.color, (Color{255, 0, 0, 255}));
             EXPECT_EQ(a.display_size, 5.0f);
             EXPECT_EQ(a.display_opacity, 0.3f);
         }},
        {"a graph element in array form, a parameter given as an integer",
         doc({{"graph_elements", "[[4, \"Hillshade\", [[\"DEM\", [0, \"Float\", \"x\"], 9]], [[\"Azimuth\", 5]]]]"}}),
         [](const auto& p) {
             ASSERT_EQ(p.graph_elements.size(), 1u);
             const auto& e = p.graph_elements[0];
             // In array form an input is [name, [element id, output, ...], ...]; the upstream's
             // third element and the trailing 9 are ignored, and parameter 5 becomes 5.0f.
             EXPECT_EQ(e.input_assignments, (std::vector<SerializableGraphElement::InputAssignment>{
                                                {"DEM", SerializableGraphElement::Upstream{0, "Float"}}}));
             EXPECT_EQ(e.parameter_assignments,
                       (std::vector<SerializableGraphElement::ParameterAssignment>{{"Azimuth", 5.0f}}));
         }},
        {"a derivative graph with keys in another order and an extra key",
         doc({{"derivative_graphs", "[{ extra = 1, exported_attributes = [], nodes = [3], output = [3, \"Aspect\"], "
                                    "input = [[3, \"DEM\"]], name = \"aspect\", id = 5 }]"}}),
         [](const auto& p) {
             ASSERT_EQ(p.derivative_graphs.size(), 1u);
             // Keys are matched by name, so their order and the extra key do not matter.
             EXPECT_EQ(p.derivative_graphs[0],
                       (SerializableDerivativeGraph{5, "aspect", {{3, "DEM"}}, {3, "Aspect"}, {3}, {}}));
         }},
        {"a layer without colormap and derivative graph, output of three elements",
         doc({{"maps", ""}}, map_with_layer("id = 1\nname = \"l\"\noutput = [7, \"DEM\", { x = 1 }]\n"
                                            "layer_type = { Rgba = {} }\nvisible = false\nopacity = 1\n")),
         [](const auto& p) {
             ASSERT_EQ(p.maps.size(), 1u);
             ASSERT_EQ(p.maps[0].layers.size(), 1u);
             const auto& l = p.maps[0].layers[0];
             // The output's third element, a table, is ignored, and the layer type is read from a
             // one-entry table.
             EXPECT_EQ(l.output, (std::pair<std::uint64_t, std::string>{7, "DEM"}));
             EXPECT_EQ(l.layer_type, TileDataKind::Rgba);
             EXPECT_EQ(l.colormap, std::nullopt);
             EXPECT_EQ(l.derivative_graph_id, std::nullopt);
         }},
        {"colormap settings in array form, range and id as arrays, payload as an integer",
         doc({{"maps", ""}},
             map_with_layer(kLayerKeys + "colormap = [[3, 0.25], [0, 1], true, \"Drop\", { Fade = {} }, [1, 2, 3, 4], "
                                         "[5, 6, 7, 8], false, { PercentClip = 5 }, \"ignored\"]\n")),
         [](const auto& p) {
             // Array order: colormap [index, row], range [start, end], invert, lower mode, higher
             // mode, lower color, higher color, needs_rerange, range mode; the tenth element is
             // ignored and payload 5 becomes 5.0f.
             const auto& c = p.maps.at(0).layers.at(0).colormap;
             ASSERT_TRUE(c.has_value());
             ColormapSettings expected;
             expected.colormap = {3, 0.25f};
             expected.range = {0.0f, 1.0f};
             expected.invert_colormap = true;
             expected.lower_outliers = OutlierMode::Drop;
             expected.higher_outliers = OutlierMode::Fade;
             expected.lower_outlier_color = {1, 2, 3, 4};
             expected.higher_outlier_color = {5, 6, 7, 8};
             expected.needs_rerange = false;
             expected.range_mode = range_mode::PercentClip{5.0f};
             EXPECT_EQ(*c, expected);
         }},
        {"range modes without payload as tables, an extra key in the colormap blocks",
         doc({{"maps", ""}},
             map_with_layer(kLayerKeys, "\n[maps.layers.colormap]\nextra = 1\ninvert_colormap = false\n"
                                        "lower_outliers = \"Clamp\"\nhigher_outliers = \"Mark\"\n"
                                        "lower_outlier_color = [0, 0, 0, 0]\nhigher_outlier_color = [0, 0, 0, 0]\n"
                                        "needs_rerange = true\nrange_mode = { Custom = [] }\n"
                                        "colormap = { index = 1, texture_row = 0, other = \"x\" }\n"
                                        "range = { end = 2, start = 1 }\n")),
         [](const auto& p) {
             const auto& c = *p.maps.at(0).layers.at(0).colormap;
             EXPECT_EQ(c.range_mode, RangeMode(range_mode::Custom{}));
             // The range table lists end before start and is still read by key name.
             EXPECT_EQ(c.range, (ColormapSettings::Range{1.0f, 2.0f}));
         }},
        {"many dots inside strings and comments, which are no keys",
         doc({{"grids", "[{ id = 1, name = \"" + std::string(100, '.') + "\", path = '" + std::string(100, '.') +
                            "' }, { id = 2, name = \"\"\"" + std::string(100, '.') + "\"\"\"\", path = '''" +
                            std::string(100, '.') + "'''' }] # " + std::string(100, '.')}}),
         [](const auto& p) {
             // Closing a multi-line string with four quote marks keeps one of them as content, so
             // name and path each end in a quote or apostrophe after the dots.
             ASSERT_EQ(p.grids.size(), 2u);
             EXPECT_EQ(p.grids[1].name, std::string(100, '.') + "\"");
             EXPECT_EQ(p.grids[1].path, std::filesystem::path(std::string(100, '.') + "'"));
         }},
        {"strings in every TOML form",
         doc({{"grids", "[{ id = 1, name = '''multi\nline''', path = \"\"\"\n\\u0041\\\n   b\"\"\" }]"}}),
         [](const auto& p) {
             ASSERT_EQ(p.grids.size(), 1u);
             EXPECT_EQ(p.grids[0].name, "multi\nline");
             EXPECT_EQ(p.grids[0].path, std::filesystem::path("Ab"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case goes through parse_ok, so a refused form fails with its diagnostic and text.
        c.check(parse_ok(c.text));
    }
}

TEST(ProjectFile, ErrorsNameTheKeyPathAndPointIntoTheText) {
    const std::string text = doc({{"maps", ""}}, map_with_layer(kLayerKeys, kColormapBlock));
    std::string broken = text;
    // Swaps the nine characters "index = 7" for "index = -7", giving a negative value where an
    // unsigned index is expected.
    broken.replace(broken.find("index = 7"), 9, "index = -7");
    const ProjectFileError e = parse_error(broken);
    EXPECT_EQ(e.message, "invalid value: integer `-7`, expected usize");
    EXPECT_EQ(e.key_path(), "maps.layers.colormap.colormap.index");
    ASSERT_TRUE(e.range.has_value());
    // The range holds byte offsets into the whole text and spans exactly the faulty value.
    EXPECT_EQ(broken.substr(e.range->begin, e.range->end - e.range->begin), "-7");
    ASSERT_NE(e.text, nullptr);
    EXPECT_EQ(*e.text, broken);
    // The diagnostic shows the source line, the dotted key path and the message together.
    const std::string d = e.diagnostic();
    EXPECT_NE(d.find("index = -7\n"), std::string::npos) << d;
    EXPECT_NE(d.find("maps.layers.colormap.colormap.index"), std::string::npos) << d;
    EXPECT_NE(d.find("invalid value: integer `-7`, expected usize"), std::string::npos) << d;
}

TEST(ProjectFile, ByteRangesCountBytesPastNonAsciiTextAndTheByteOrderMark) {
    // The three byte-order-mark bytes and the multi-byte characters put the value at a byte offset
    // greater than its character count; substr with the range still finds "7".
    const std::string text =
        "\xEF\xBB\xBF" + doc({{"grids", "[{ id = 1, name = \"W\u00e4rme \u6d77\u5e95\", path = 7 }]"}});
    const ProjectFileError e = parse_error(text);
    EXPECT_EQ(e.message, "invalid type: integer `7`, expected path string");
    // The key path names the keys but not the index within the array.
    EXPECT_EQ(e.key_path(), "grids.path");
    ASSERT_TRUE(e.range.has_value());
    EXPECT_EQ(text.substr(e.range->begin, e.range->end - e.range->begin), "7");
}

TEST(ProjectFile, SyntaxErrorsCarryThePositionOfTheFault) {
    // Three opening brackets are a syntax error, so no key path exists and only a position is
    // reported, somewhere in the appended line.
    const std::string text = doc() + "[[[a]]]\n";
    const ProjectFileError e = parse_error(text);
    EXPECT_FALSE(e.message.empty());
    EXPECT_TRUE(e.keys.empty());
    ASSERT_TRUE(e.range.has_value());
    EXPECT_GE(e.range->begin, doc().size());
    EXPECT_LE(e.range->begin, text.size());
}

TEST(ProjectFile, FirstErrorInTextOrderWins) {
    // toml++ keeps keys sorted; the reader must still meet them in the order of the text.
    const ProjectFileError e = parse_error(doc({{"projection_code", ""}}) + "projection_code = \"x\"\naaa = 1\n");
    EXPECT_EQ(e.message, "invalid type: string \"x\", expected u32");
    // In the text name = 5 comes before id = -1, although sorted order would reach id first; the
    // error of name must be the one reported.
    const ProjectFileError g = parse_error(doc({{"grids", "[{ name = 5, id = -1, path = 'p' }]"}}));
    EXPECT_EQ(g.message, "invalid type: integer `5`, expected a string");
}

TEST(ProjectFile, AKeyTwiceInOneTableIsADuplicateField) {
    // TOML text cannot hold one; a table built another way can.
    TomlValue grid = TomlValue::table_value();
    grid.add("id", TomlValue::integer_value(1));
    grid.add("name", TomlValue::string("a"));
    // Adding a key twice through the value API keeps both entries, which the record reader must
    // notice.
    grid.add("id", TomlValue::integer_value(2));
    // Reading the table throws a ReadError; when it does not, ADD_FAILURE marks the test.
    try {
        SerializableGrid::from_toml(grid);
        ADD_FAILURE() << "read without error";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.error.message, "duplicate field `id`");
    }
}

TEST(ProjectFile, ColormapIndicesBeyondTheTableAreRefusedWhenTheCountIsKnown) {
    const std::string text = doc({{"maps", ""}}, map_with_layer(kLayerKeys, kColormapBlock));
    // Index 7 passes a count of 8 and also passes the default limits, which carry no count; below,
    // a count of 7 refuses it, since an index must stay below the count.
    EXPECT_EQ(parse_ok(text, ReadLimits{8}).maps.at(0).layers.at(0).colormap->colormap.index, 7u);
    EXPECT_EQ(parse_ok(text).maps.at(0).layers.at(0).colormap->colormap.index, 7u);
    const ProjectFileError e = parse_error(text, ReadLimits{7});
    EXPECT_EQ(e.message, "invalid value: integer `7`, expected a colormap index below 7");
    EXPECT_EQ(e.key_path(), "maps.layers.colormap.colormap.index");
}

TEST(ProjectFile, WrittenDocumentsOfEveryShapeReadBackUnderTomllib) {
    SerializableProject p = testing::full_project();
    // Names shaped to break naive quoting: triple apostrophes, a trailing backslash, triple
    // quotes, and CR LF.
    p.grids[0].name = "'''triple'''\\";
    p.grids[1].name = "ends with quote and backslash \\'";
    // The length 8 is given explicitly, since the literal holds a NUL byte at which a plain
    // C-string construction would stop.
    p.annotations[0].name = std::string("nul\0and\x1b", 8);
    p.maps[0].name = "\"\"\"\n\"\"\"";
    p.maps[1].name = "cr\r\nlf \\";
    // 1e300 and the subnormal -5e-324 stress the shortest exact double formatting.
    p.current_map_position = {1e300, -5e-324, 0.1};
    const std::string text = render(p);
    testing::expect_tomllib_agrees(text);
    EXPECT_EQ(parse_ok(text), p);
}

// Files shaped to cost the reader more than their size: each is read, or refused with its
// error, in time and memory that grow with the file (the limits of project_limits.h).
TEST(ProjectFile, HostileShapesAreReadOrRefused) {
    // Joins n copies of part with sep only between them; the reserve avoids regrowth on the long
    // inputs below.
    const auto repeat = [](const std::string& part, std::size_t n, const std::string& sep) {
        std::string out;
        out.reserve((part.size() + sep.size()) * n);
        for (std::size_t i = 0; i < n; ++i) out += (i ? sep : "") + part;
        return out;
    };
    // One long line of non-ASCII records: the last one's error points at its own value.
    std::string grids = "[";
    // 9999 valid grids plus one bad one make 10000 entries, exactly the limit quoted below, so the
    // count check passes and the type error of the last record is reached.
    for (int i = 0; i < 9999; ++i) grids += "{ id = " + std::to_string(i) + ", name = \"W\u00e4rme\", path = \"g\" }, ";
    grids += "{ id = 9999, name = \"\u6d77\", path = 7 }]";
    const std::string long_line = doc({{"grids", grids}});
    const ProjectFileError e = parse_error(long_line);
    EXPECT_EQ(e.message, "invalid type: integer `7`, expected path string");
    ASSERT_TRUE(e.range.has_value());
    EXPECT_EQ(long_line.substr(e.range->begin, e.range->end - e.range->begin), "7");

    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: read
    };
    // 1 << 20 ones with commas make about 2 MB of text and exceed the 500000-value limit, while
    // 400000 values are still accepted; a 2 MiB single string is read.
    const Case cases[] = {
        {"one-line array of 160000 elements", doc({{"grids", "[" + repeat("0", 160000, ",") + "]"}}),
         "too many entries: 160000, at most 10000"},
        {"2 MB line of numbers under an unknown key", doc() + "x = [" + repeat("1", 1 << 20, ",") + "]\n",
         "more than 500000 values"},
        {"line of 400000 numbers under an unknown key", doc() + "x = [" + repeat("1", 400000, ",") + "]\n", ""},
        {"2 MB string", doc() + "x = \"" + std::string(2 << 20, 'a') + "\"\n", ""},
        {"100000 grid records", doc({{"grids", ""}}) + repeat("[[grids]]\nid = 1\nname = \"g\"\npath = \"g\"", 100000, "\n"),
         "too many entries: 100000, at most 10000"},
        {"non-ASCII after a value", doc() + "x = 1 \u00fc\n",
         "Unexpected character outside a string or comment (only ASCII may stand there)"},
    };
    // Cases with an empty expected error must read; the others must be refused with exactly that
    // message, and the ASSERT stops the test at the first case that reads.
    for (const Case& c : cases) {
        auto r = parse_project_file(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(std::holds_alternative<SerializableProject>(r)) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<ProjectFileError>(r)) << c.name;
            EXPECT_EQ(std::get<ProjectFileError>(r).message, c.error) << c.name;
        }
    }
}

} // namespace
} // namespace quorlith::project_file
