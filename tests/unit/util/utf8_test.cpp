/*
 * Checks that is_valid_utf8 accepts only well-formed UTF-8 and that to_valid_utf8 keeps valid text
 * and embedded NUL bytes unchanged while turning each byte of a broken sequence into its own
 * U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "util/utf8.h"

namespace quorlith {
namespace {

TEST(Utf8, CheckedAndMendedSequenceBySequence) {
    const struct {
        std::string text;
        bool valid;
        std::string mended;
    } cases[] = {
        {"plain", true, "plain"},
        {"\u00e4\u6d77\U0001F30A", true, "\u00e4\u6d77\U0001F30A"},
        {"\xC0\x80", false, "\uFFFD\uFFFD"},           // overlong NUL
        {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"a\xE6\xB5", false, "a\uFFFD\uFFFD"},         // cut short
        {"\xF5\x80\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"ok\xFF", false, "ok\uFFFD"},
    };
    for (const auto& c : cases) {
        // The mended text is streamed rather than the raw input, so the failure message stays
        // readable.
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.mended;
        EXPECT_EQ(to_valid_utf8(c.text), c.mended);
        // Mending must be complete: the output of to_valid_utf8 has to pass is_valid_utf8 for
        // every case here.
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.text)));
    }
}

TEST(Utf8, ReplacesEveryInvalidByte) {
    // A three-byte surrogate such as ED A0 80 gives three replacements, each EF BF BD, not one for
    // the whole sequence.
    const std::pair<std::string, std::string> cases[] = {
        {"GDAL 3.6", "GDAL 3.6"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"a\xffz", "a\xef\xbf\xbdz"},
        {"\xc3", "\xef\xbf\xbd"},                             // cut short
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},             // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out);
}

TEST(Utf8, InvalidBytesAreReplacedAndTheRestKept) {
    struct Case {
        std::string in;
        std::string out;
    };
    // An embedded NUL must survive, so these strings are built with an explicit length.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x99\x82!", "\xF0\x9F\x99\x82!"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                      // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

} // namespace
} // namespace quorlith
