/*
 * Checks the TOML writer against two readers. Each float and string it formats is parsed back with
 * parse_toml_document and must equal the value written. Whole rendered documents also go to
 * Python's tomllib through expect_tomllib_agrees. The tests pin the exact text that format_float
 * and format_string choose and the order in which render_document lays out plain keys, arrays and
 * sections. A value with no TOML form must stop rendering with FatalError.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "controllers/project_records/toml_parse.h"
#include "controllers/project_records/toml_render.h"
#include "unit/controllers/project_records/tomllib_peer.h"
#include "util/fatal.h"

namespace quorlith::project_file {
namespace {

// The value of key `x` in a one-line document, as our reader sees it.
TomlValue read_back(const std::string& text) {
    // Wrapping the text as the value of key x makes a one-pair document, so the value read is the
    // root table's first entry.
    auto r = parse_toml_document("x = " + text + "\n");
    if (auto* e = std::get_if<TomlSyntaxError>(&r)) {
        // On a syntax error the failure is recorded and an empty value is returned, so the
        // caller's own checks fail with the offending text in the message.
        ADD_FAILURE() << e->message << " in: " << text;
        return {};
    }
    return std::get<TomlValue>(r).table.at(0).value;
}

// Each case pins the written text and then reads it back.
TEST(TomlWriter, FloatsAreShortestPositionalAndReadBackBitForBit) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {static_cast<double>(0.3f), "0.30000001192092896"},
        {static_cast<double>(7.0f / 39.0f), "0.1794871836900711"},
        {0.75, "0.75"},
        {5.0, "5.0"},
        {-12.5, "-12.5"},
        {1e20, "100000000000000000000.0"},
        {static_cast<double>(1e20f), "100000002004087730000.0"},
        {1.5e-7, "0.00000015"},
        {static_cast<double>(std::numeric_limits<float>::denorm_min()),
         "0.000000000000000000000000000000000000000000001401298464324817"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        // Past what toml++ takes as one number: the exponent stays.
        {1e300, "1e+300"},
        {-5e-324, "-5e-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Widened floats such as 0.1f show that the shortest digits of the double are written, not
        // those of the float: 0.10000000149011612 rather than 0.1.
        EXPECT_EQ(format_float(c.value), c.text);
        const TomlValue v = read_back(format_float(c.value));
        ASSERT_EQ(v.kind, TomlValue::Kind::Float);
        // Bit patterns are compared rather than values, so 0.0 and -0.0 stay apart and a
        // last-digit rounding slip cannot pass as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v.floating), std::bit_cast<std::uint64_t>(c.value));
    }
    // NaN is not read back, because the text keeps neither its sign nor its payload: both signs
    // come out as the same nan.
    EXPECT_EQ(format_float(std::nan("")), "nan");
    EXPECT_EQ(format_float(-std::nan("")), "nan");
    // positional_float writes the positional form even where format_float would keep an exponent;
    // 1e39 gives 40 digits before the .0.
    EXPECT_EQ(positional_float(1e39), "1000000000000000000000000000000000000000.0");
}

// The cases chart the choice of form. Plain text takes a basic string. A backslash or double quote
// takes a single-line literal, so nothing needs escaping. A single quote moves to the ''' form.
// Text ending in a quote, holding ''', a DEL or a control character other than tab falls back to
// an escaped basic string. A newline takes a multi-line form, opened with a newline that the
// reader drops.
TEST(TomlWriter, StringsTakeTheLiteralFormOnlyWhenItIsSafe) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"Wells", "\"Wells\""},
        {"", "\"\""},
        {"W\u00e4rme \u6d77\u5e95", "\"W\u00e4rme \u6d77\u5e95\""},
        {"grids\\dem.tif", "'grids\\dem.tif'"},
        {"Say \"hi\"", "'Say \"hi\"'"},
        {"It's a\\b", "'''It's a\\b'''"},
        {"'leading quote\\", "''''leading quote\\'''"},
        {"tab\tand\\", "'tab\tand\\'"},
        {"ends\\'", "\"ends\\\\'\""},
        {"a'''b\\", "\"a'''b\\\\\""},
        {"del\x7f\\", "\"del\\u007F\\\\\""},
        {"tab\there", "\"tab\\there\""},
        {std::string("\x01\b\f\r\x1f\0", 6), "\"\\u0001\\b\\f\\r\\u001F\\u0000\""},
        {"line\nnext", "\"\"\"\nline\nnext\"\"\""},
        {"line\n\"q\"", "'''\nline\n\"q\"'''"},
        {"cr\r\n\\", "\"\"\"\ncr\\r\n\\\\\"\"\""},
        {"\"\"\"\n\"\"\"", "'''\n\"\"\"\n\"\"\"'''"},
        {"\n", "\"\"\"\n\n\"\"\""},
    };
    // Every case also goes into one document under keys k0, k1 and so on, so tomllib reads all the
    // forms side by side.
    TomlValue doc = TomlValue::table_value();
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(format_string(c.text), c.written);
        const TomlValue v = read_back(format_string(c.text));
        EXPECT_EQ(v.kind, TomlValue::Kind::String);
        EXPECT_EQ(v.text, c.text);
        doc.add("k" + std::to_string(i++), TomlValue::string(c.text));
    }
    testing::expect_tomllib_agrees(render_document(doc));
}

// Builds a root whose plain keys, sub-table, array of tables and nested arrays of tables are added
// out of order, then pins the exact rendered text.
TEST(TomlWriter, LaysOutPlainKeysThenSectionsDepthFirst) {
    TomlValue t = TomlValue::table_value();
    t.add("pair", TomlValue::array_value({TomlValue::integer_value(5), TomlValue::string("DEM")}));
    TomlValue sub = TomlValue::table_value();
    sub.add("y", TomlValue::string("s"));
    t.add("sub", std::move(sub));
    t.add("one",
          TomlValue::array_value({TomlValue::array_value({TomlValue::integer_value(5), TomlValue::string("DEM")})}));
    TomlValue inner = TomlValue::table_value();
    inner.add("q", TomlValue::float_value(2.0));
    TomlValue first = TomlValue::table_value();
    first.add("inner", TomlValue::array_value({std::move(inner)}));
    first.add("p", TomlValue::boolean_value(true));
    TomlValue second = TomlValue::table_value();
    // An empty array cannot show that it would hold tables, so it stays a plain key, as "inner =
    // []" in the second [[list]].
    second.add("inner", TomlValue::array_value());
    second.add("p", TomlValue::boolean_value(false));

    // Sections and plain keys interleaved on purpose: plain keys still come first.
    TomlValue root = TomlValue::table_value();
    // Table t is added before the plain keys a, empty and single, yet it is rendered after all of
    // them.
    root.add("t", std::move(t));
    root.add("a", TomlValue::integer_value(1));
    root.add("list", TomlValue::array_value({std::move(first), std::move(second)}));
    root.add("empty", TomlValue::array_value());
    root.add("single", TomlValue::array_value({TomlValue::integer_value(7)}));

    const std::string text = render_document(root);
    // Arrays of two elements or more go one element per line with a trailing comma, while empty
    // and one-element arrays stay inline, so one's single element is wrapped as [[ ... ]]. [t.sub]
    // follows t's own keys, and each [[list]] element is followed by its own [[list.inner]]
    // sections.
    EXPECT_EQ(text, "a = 1\n"
                    "empty = []\n"
                    "single = [7]\n"
                    "\n[t]\n"
                    "pair = [\n    5,\n    \"DEM\",\n]\n"
                    "one = [[\n    5,\n    \"DEM\",\n]]\n"
                    "\n[t.sub]\n"
                    "y = \"s\"\n"
                    "\n[[list]]\n"
                    "p = true\n"
                    "\n[[list.inner]]\n"
                    "q = 2.0\n"
                    "\n[[list]]\n"
                    "inner = []\n"
                    "p = false\n");
    testing::expect_tomllib_agrees(text);
}

// An array that mixes a number and a table is neither a plain inline array nor an array of tables,
// so render_document throws FatalError.
TEST(TomlWriter, ATableInsideAPlainArrayHasNoForm) {
    TomlValue root = TomlValue::table_value();
    root.add("mixed", TomlValue::array_value({TomlValue::integer_value(1), TomlValue::table_value()}));
    EXPECT_THROW(render_document(root), FatalError);
}

} // namespace
} // namespace quorlith::project_file
