/*
 * Tests that style JSON reads and writes back exactly. The embedded builtin style is checked byte
 * for byte against its file and against its own rewrite. The writer is checked for layout, number
 * text and round trips of every optional form. A table of small documents checks what the reader
 * accepts and the exact error message for each rule it breaks, with text that is not JSON checked
 * on its own. The last test hooks the log to see that a failed load reports once and returns
 * nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <vector>

#include "read_file.h"
#include "tarnwell/log.h"
#include "tarnwell/style_json.h"

namespace tarnwell {
namespace {

// A read that fails here records a test failure showing the message and the text, then returns a
// default Style so the caller's comparison still runs.
Style read_ok(std::string_view text) {
    auto r = read_style_json(text);
    if (auto* e = std::get_if<StyleReadError>(&r)) ADD_FAILURE() << e->message << "\n" << text;
    return std::holds_alternative<Style>(r) ? std::get<Style>(r) : Style{};
}

// When the read succeeds this returns "(read)", which never equals an expected message, so a case
// that should fail shows up as a mismatch rather than a crash.
std::string read_error(std::string_view text) {
    auto r = read_style_json(text);
    return std::holds_alternative<StyleReadError>(r) ? std::get<StyleReadError>(r).message : "(read)";
}

TEST(BuiltinStyle, ReadsAndWritesBackToTheSameBytes) {
    const std::string_view embedded = builtin_style_json();
    // Pinning the size makes any edit to the builtin file fail here until the expectations below
    // are revised with it.
    EXPECT_EQ(embedded.size(), 6817u);
    // TARNWELL_BUILTIN_STYLE is taken as a path to the file on disk, so the embedded copy and the
    // file must not drift apart.
    EXPECT_EQ(embedded, testing::read_file(TARNWELL_BUILTIN_STYLE));

    const Style builtin = read_ok(embedded);
    // Writing what was read must give back the same bytes, so the file's layout must be exactly
    // the writer's, down to the missing final line break.
    EXPECT_EQ(write_style_json(builtin), embedded);

    // The light look with the five text styles of the interface.
    EXPECT_FALSE(builtin.visuals.dark_mode);
    EXPECT_EQ(builtin.visuals.window_fill, (Color32{248, 248, 248, 255}));
    EXPECT_EQ(builtin.visuals.widgets.hovered.fg_stroke, (Stroke{1.5f, {0, 0, 0, 255}}));
    using K = TextStyle::Kind;
    // The map's key is the text style, so this compares the whole set: an extra or missing style
    // fails as surely as a wrong size.
    const std::map<TextStyle, FontId> sizes = {
        {TextStyle::standard(K::Small), {10.0f, FontFamily::proportional()}},
        {TextStyle::standard(K::Body), {13.0f, FontFamily::proportional()}},
        {TextStyle::standard(K::Monospace), {12.0f, FontFamily::monospace()}},
        {TextStyle::standard(K::Button), {12.5f, FontFamily::proportional()}},
        {TextStyle::standard(K::Heading), {18.0f, FontFamily::proportional()}},
    };
    EXPECT_EQ(builtin.text_styles, sizes);
    // Compared with == on floats, so the file must hold the text that reads back to exactly the
    // float nearest 1/12.
    EXPECT_EQ(builtin.animation_time, 1.0f / 12.0f);
}

TEST(StyleWriter, LayoutIsTwoSpaceIndentedWithoutFinalLineBreak) {
    Style s = default_style();
    // A family name containing quotes checks that the writer escapes them as \" inside the string.
    s.text_styles = {{TextStyle::standard(TextStyle::Kind::Body), {13.0f, FontFamily::named("my \"font\"")}}};
    const std::string text = write_style_json(s);
    // Each level is indented two more spaces; absent optionals are written as null, and a named
    // family becomes an object with the single key "Name".
    EXPECT_TRUE(text.starts_with("{\n  \"override_text_style\": null,\n  \"override_font_id\": null,\n"
                                 "  \"text_styles\": {\n    \"Body\": {\n      \"size\": 13.0,\n"
                                 "      \"family\": {\n        \"Name\": \"my \\\"font\\\"\"\n      }\n    }\n  },\n"))
        << text.substr(0, 300);
    // Colour arrays from the default style are written one component per line, at the depth of
    // their nesting.
    EXPECT_NE(text.find("\"bg_fill\": [\n          22,\n          40,\n          66,\n          138\n        ],"),
              std::string::npos);
    // The default style sets no toolkit fields, so no "imgui" object follows and the text stops at
    // the closing brace with no line break.
    EXPECT_TRUE(text.ends_with("  \"explanation_tooltips\": false\n}"));
}

// Numbers: the shortest text that reads back to the same 32-bit value.
TEST(StyleWriter, NumbersAreShortestRoundTripText) {
    struct Case {
        float value;
        const char* text;
    };
    // Whole values keep ".0" (16777216 is 2^24); 1/12 needs nine digits to survive; very large and
    // very small values take an exponent with no "+" or padding; 3.4028235e38 is the largest
    // finite float.
    const Case cases[] = {
        {10.0f, "10.0"},      {12.5f, "12.5"},           {1.0f / 12.0f, "0.083333336"}, {0.0f, "0.0"},
        {-0.5f, "-0.5"},      {0.1f, "0.1"},             {16777216.0f, "16777216.0"},   {123456.7f, "123456.7"},
        {1e20f, "1e20"},      {1.5e-7f, "1.5e-7"},       {0.00001f, "0.00001"},         {3.4028235e38f, "3.4028235e38"},
    };
    for (const Case& c : cases) {
        Style s = default_style();
        s.animation_time = c.value;
        const std::string text = write_style_json(s);
        // The trailing ",\n" also shows that animation_time is not the last key written.
        EXPECT_NE(text.find(std::string("\"animation_time\": ") + c.text + ",\n"), std::string::npos) << c.text;
        const Style back = read_ok(text);
        // Comparing bytes instead of with == demands a bit-exact round trip; == would, for
        // example, treat 0.0 and -0.0 as equal.
        EXPECT_EQ(std::memcmp(&back.animation_time, &c.value, sizeof(float)), 0) << c.text;
    }
}

// Every nullable or optional field gets a value, and toolkit fields of each kind appear: number,
// pair, boolean, direction and colour.
TEST(StyleWriter, EveryOptionalFormReadsBackToTheSameRecord) {
    Style s = default_style();
    s.override_text_style = TextStyle::named("Caption");
    s.override_font_id = FontId{14.0f, FontFamily::named("arial")};
    s.text_styles[TextStyle::named("Caption")] = {9.0f, FontFamily::named("my.font")};
    s.drag_value_text_style = TextStyle::named("Caption");
    s.wrap = true;
    s.visuals.override_text_color = Color32{1, 2, 3, 4};
    s.visuals.interact_cursor = Cursor::ZoomOut;
    s.spacing.window_margin = {1.0f, 2.0f, 3.0f, 4.0f};
    s.visuals.widgets.active.rounding = {1.0f, 2.0f, 3.0f, 4.0f};
    s.imgui.fields["Alpha"] = 0.3f;
    s.imgui.fields["WindowMinSize"] = Vec2{1.0f, 2.5f};
    s.imgui.fields["AntiAliasedLines"] = false;
    s.imgui.fields["ColorButtonPosition"] = Direction::Left;
    s.imgui.colors["ModalWindowDimBg"] = {0.8f, 0.8f, 0.8f, 0.35f};
    const std::string text = write_style_json(s);
    const Style back = read_ok(text);
    EXPECT_EQ(back, s);
    // Writing a second time gives the same text, so the writer's output depends only on the
    // record's content.
    EXPECT_EQ(write_style_json(back), text);
    // The toolkit's own fields come last, in its order, colours in its own form.
    EXPECT_TRUE(text.ends_with("  \"explanation_tooltips\": false,\n  \"imgui\": {\n    \"Alpha\": 0.3,\n"
                               "    \"WindowMinSize\": {\n      \"x\": 1.0,\n      \"y\": 2.5\n    },\n"
                               "    \"ColorButtonPosition\": \"Left\",\n    \"AntiAliasedLines\": false,\n"
                               "    \"Colors\": {\n      \"ModalWindowDimBg\": [\n        0.8,\n        0.8,\n"
                               "        0.8,\n        0.35\n      ]\n    }\n  }\n}"))
        << text.substr(text.size() - 400);
}

// The reading rules, one small file per rule.
TEST(StyleReader, ReadingRules) {
    // Exactly one of error and expect is set per case; the loop below picks which check to run by
    // whether error is null.
    struct Case {
        const char* name;
        const char* text;
        // Either the error the read gives ...
        const char* error = nullptr;
        // ... or what the style read must look like, given the default style.
        std::function<void(Style&)> expect = nullptr;
    };
    using K = TextStyle::Kind;
    // Error messages start with the dotted path from the top level to the offending key. Duplicate
    // keys are an error in sections and pairs but not among text_styles' entries, where the later
    // one wins. "wrap": null is accepted and keeps the default, while null for animation_time is
    // rejected.
    const Case cases[] = {
        {"only animation_time", R"({"animation_time": 0.5})", nullptr, [](Style& s) { s.animation_time = 0.5f; }},
        {"visuals with only dark_mode", R"({"visuals": {"dark_mode": false}})", nullptr,
         [](Style& s) { s.visuals.dark_mode = false; }},
        {"empty object", "{}", nullptr, [](Style&) {}},
        {"unknown keys everywhere are skipped",
         R"({"x": [1, {"y": 2}], "spacing": {"item_spacing": {"x": 1, "y": 2, "z": 3}, "w": null},
             "visuals": {"q": {}, "widgets": {"hovered": {"bg_fill": [1,2,3,4], "weak_bg_fill": [1,2,3,4],
               "bg_stroke": {"width": 1, "color": [0,0,0,0], "extra": true},
               "rounding": {"nw": 1, "ne": 1, "sw": 1, "se": 1}, "fg_stroke": {"width": 2, "color": [9,9,9,9]},
               "expansion": 0, "more": "x"}}}})",
         nullptr,
         [](Style& s) {
             // The unknown "z" in the pair and the unknown "w", "q" and "more" keys are all
             // skipped; only the known keys change the result.
             s.spacing.item_spacing = {1.0f, 2.0f};
             // Braced in the record's field order: bg_fill, weak_bg_fill, bg_stroke, rounding,
             // fg_stroke, expansion; four equal corners make Rounding::same(1).
             s.visuals.widgets.hovered = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1.0f, {0, 0, 0, 0}}, Rounding::same(1.0f),
                                          {2.0f, {9, 9, 9, 9}}, 0.0f};
         }},
        {"keys in any order", R"({"explanation_tooltips": true, "wrap": false, "animation_time": 2})", nullptr,
         [](Style& s) {
             s.explanation_tooltips = true;
             s.wrap = false;
             // The JSON integer 2 is accepted where a float is expected.
             s.animation_time = 2.0f;
         }},
        {"text_styles taken whole; a later entry wins",
         R"({"text_styles": {"Body": {"size": 1, "family": "Monospace"}, "Body": {"size": 2, "family": "Proportional"}}})",
         nullptr,
         [](Style& s) { s.text_styles = {{TextStyle::standard(K::Body), {2.0f, FontFamily::proportional()}}}; }},
        {"named family and text style",
         R"({"override_font_id": {"size": 11, "family": {"Name": "x"}}, "drag_value_text_style": {"Name": "y"}})",
         nullptr,
         [](Style& s) {
             // A named family and a named text style are both read from an object with the single
             // key "Name".
             s.override_font_id = FontId{11.0f, FontFamily::named("x")};
             s.drag_value_text_style = TextStyle::named("y");
         }},
        {"interact_cursor by name", R"({"visuals": {"interact_cursor": "PointingHand"}})", nullptr,
         [](Style& s) { s.visuals.interact_cursor = Cursor::PointingHand; }},
        {"nullable values", R"({"wrap": null, "visuals": {"override_text_color": [1, 2, 3, 255]}})", nullptr,
         [](Style& s) { s.visuals.override_text_color = Color32{1, 2, 3, 255}; }},
        {"the toolkit's own fields",
         R"({"imgui": {"GrabRounding": 9, "CellPadding": {"x": 1, "y": 2}, "AntiAliasedFill": false,
             "WindowMenuButtonPosition": "None", "Colors": {"TitleBg": [0.5, 0.25, 0, 1]}}})",
         nullptr,
         [](Style& s) {
             // The default style holds no toolkit fields, so after the read the map holds exactly
             // the four keys given.
             s.imgui.fields = {{"GrabRounding", 9.0f},
                               {"CellPadding", Vec2{1.0f, 2.0f}},
                               {"AntiAliasedFill", false},
                               {"WindowMenuButtonPosition", Direction::None}};
             // Toolkit colours are four numbers from 0 to 1, unlike the look's colours, which are
             // integers from 0 to 255.
             s.imgui.colors = {{"TitleBg", {0.5f, 0.25f, 0.0f, 1.0f}}};
         }},
        {"names the toolkit lacks are skipped", R"({"imgui": {"Shininess": 3, "Colors": {"Glow": [9, 9]}}})",
         nullptr, [](Style&) {}},

        {"widget state without expansion",
         R"({"visuals": {"widgets": {"hovered": {"bg_fill": [1,2,3,4], "weak_bg_fill": [1,2,3,4],
             "bg_stroke": {"width": 1, "color": [0,0,0,0]}, "rounding": {"nw": 1, "ne": 1, "sw": 1, "se": 1},
             "fg_stroke": {"width": 2, "color": [9,9,9,9]}}}}})",
         "visuals.widgets.hovered: missing key \"expansion\""},
        {"same key twice in visuals", R"({"visuals": {"dark_mode": true, "dark_mode": false}})",
         "visuals: key \"dark_mode\" given twice"},
        {"same key twice at the top", R"({"wrap": true, "wrap": true})", "top level: key \"wrap\" given twice"},
        {"same key twice in a pair", R"({"spacing": {"item_spacing": {"x": 1, "x": 2, "y": 3}}})",
         "spacing.item_spacing: key \"x\" given twice"},
        {"same key twice inside a text style's font id",
         R"({"text_styles": {"Body": {"size": 1, "size": 2, "family": "Monospace"}}})",
         "text_styles.Body: key \"size\" given twice"},
        {"unknown cursor", R"({"visuals": {"interact_cursor": "Hand"}})",
         "visuals.interact_cursor: unknown cursor \"Hand\""},
        {"pair without y", R"({"spacing": {"button_padding": {"x": 1}}})",
         "spacing.button_padding: missing key \"y\""},
        {"font id without family", R"({"text_styles": {"Small": {"size": 10}}})",
         "text_styles.Small: missing key \"family\""},
        {"unknown family name", R"({"override_font_id": {"size": 1, "family": "Serif"}})",
         "override_font_id.family: unknown font family \"Serif\""},
        {"named family with a second key", R"({"override_font_id": {"size": 1, "family": {"Name": "a", "b": 1}}})",
         "override_font_id.family: expected a standard name or an object with the single key \"Name\""},
        {"unknown text style", R"({"drag_value_text_style": "Huge"})",
         "drag_value_text_style: unknown text style \"Huge\""},
        {"colour component above 255", R"({"visuals": {"window_fill": [1, 2, 256, 4]}})",
         "visuals.window_fill: expected a colour: an array of four integers 0 to 255"},
        {"colour with three components", R"({"visuals": {"window_fill": [1, 2, 3]}})",
         "visuals.window_fill: expected a colour: an array of four integers 0 to 255"},
        {"colour component as a fraction", R"({"visuals": {"window_fill": [1, 2, 3, 4.5]}})",
         "visuals.window_fill: expected a colour: an array of four integers 0 to 255"},
        {"number as text", R"({"animation_time": "0.5"})", "animation_time: expected a number, found string"},
        {"number too large for 32 bits", R"({"animation_time": 1e39})", "animation_time: number out of range"},
        {"null where a value is needed", R"({"animation_time": null})", "animation_time: expected a number, found null"},
        {"boolean as a number", R"({"visuals": {"striped": 1}})", "visuals.striped: expected true or false, found number"},
        {"section that is not an object", R"({"spacing": []})", "spacing: expected an object, found array"},
        {"top level not an object", "[]", "top level: expected an object, found array"},
        // Values the toolkit asserts on at every frame.
        {"toolkit alpha above 1", R"({"imgui": {"Alpha": 1.5}})", "imgui.Alpha: expected a number from 0.2 to 1"},
        {"toolkit window smaller than a point", R"({"imgui": {"WindowMinSize": {"x": 0.5, "y": 10}}})",
         "imgui.WindowMinSize: expected x and y from 1 to 10000"},
        {"toolkit circles without an error bound", R"({"imgui": {"CircleTessellationMaxError": 0}})",
         "imgui.CircleTessellationMaxError: expected a number from 0.01 to 100"},
        // Values its widgets cannot draw.
        {"toolkit inner spacing y below 0", R"({"imgui": {"ItemInnerSpacing": {"x": 4, "y": -1}}})",
         "imgui.ItemInnerSpacing: expected x and y from 0 to 100"},
        {"toolkit tab rounding above the longest length", R"({"imgui": {"TabRounding": 100.5}})",
         "imgui.TabRounding: expected a number from 0 to 100"},
        {"toolkit close buttons on tabs never shown", R"({"imgui": {"TabMinWidthForCloseButton": 3.40282347e38}})",
         nullptr, [](Style& s) { s.imgui.fields = {{"TabMinWidthForCloseButton", 3.40282347e38f}}; }},
        // Keys that set a size of the toolkit take its field's range, at every side and corner.
        {"window margin below 0 at a side the toolkit does not keep",
         R"({"spacing": {"window_margin": {"left": 1, "right": 1, "top": 1, "bottom": -1}}})",
         "spacing.window_margin.bottom: expected a number from 0 to 100"},
        {"item spacing above the longest length", R"({"spacing": {"item_spacing": {"x": 1, "y": 101}}})",
         "spacing.item_spacing.y: expected a number from 0 to 100"},
        {"indent below 0", R"({"spacing": {"indent": -1}})", "spacing.indent: expected a number from 0 to 100"},
        {"scroll handle shorter than a point", R"({"spacing": {"scroll_handle_min_length": 0.5}})",
         "spacing.scroll_handle_min_length: expected a number from 1 to 100"},
        {"frame border below 0",
         R"({"visuals": {"widgets": {"inactive": {"bg_fill": [1,2,3,4], "weak_bg_fill": [1,2,3,4],
             "bg_stroke": {"width": -1, "color": [0,0,0,0]}, "rounding": {"nw": 1, "ne": 1, "sw": 1, "se": 1},
             "fg_stroke": {"width": 2, "color": [9,9,9,9]}, "expansion": 0}}}})",
         "visuals.widgets.inactive.bg_stroke.width: expected a number from 0 to 100"},
        {"menu rounding corner beyond an int", R"({"visuals": {"menu_rounding": {"nw": 0, "ne": 0, "sw": 0, "se": 3e9}}})",
         "visuals.menu_rounding.se: expected a number from 0 to 100"},
        {"window border above the longest length", R"({"visuals": {"window_stroke": {"width": 101, "color": [0,0,0,0]}}})",
         "visuals.window_stroke.width: expected a number from 0 to 100"},
        // Other widget states are the look's own: the toolkit never gets their numbers.
        {"hovered widgets rounded beyond the toolkit's range",
         R"({"visuals": {"widgets": {"hovered": {"bg_fill": [1,2,3,4], "weak_bg_fill": [1,2,3,4],
             "bg_stroke": {"width": 1, "color": [0,0,0,0]}, "rounding": {"nw": 500, "ne": 500, "sw": 500, "se": 500},
             "fg_stroke": {"width": 2, "color": [9,9,9,9]}, "expansion": -3}}}})",
         nullptr,
         [](Style& s) {
             // The inactive state's stroke width of -1 is rejected above, but here rounding 500
             // and expansion -3 pass unchecked.
             s.visuals.widgets.hovered = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1.0f, {0, 0, 0, 0}}, Rounding::same(500.0f),
                                          {2.0f, {9, 9, 9, 9}}, -3.0f};
         }},
        {"toolkit menu button below the title", R"({"imgui": {"WindowMenuButtonPosition": "Down"}})",
         "imgui.WindowMenuButtonPosition: the toolkit does not take \"Down\" here"},
        {"unknown toolkit side", R"({"imgui": {"ColorButtonPosition": "Middle"}})",
         "imgui.ColorButtonPosition: unknown direction \"Middle\""},
        {"toolkit colour above 1", R"({"imgui": {"Colors": {"Text": [0, 0, 2, 1]}}})",
         "imgui.Colors.Text: expected a colour: an array of four numbers 0 to 1"},
        {"toolkit colour twice", R"({"imgui": {"Colors": {"Text": [0, 0, 0, 1], "Text": [1, 1, 1, 1]}}})",
         "imgui.Colors: key \"Text\" given twice"},
        {"toolkit number as text", R"({"imgui": {"GrabRounding": "9"}})",
         "imgui.GrabRounding: expected a number, found string"},
        {"toolkit fields not an object", R"({"imgui": [1]})", "imgui: expected an object, found array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            // Messages are compared whole, path prefix included, so rewording any reader message
            // means updating its case.
            EXPECT_EQ(read_error(c.text), c.error);
        } else {
            // Each expected style starts from the default, since keys missing from the text keep
            // their default values.
            Style expected = default_style();
            c.expect(expected);
            EXPECT_EQ(read_ok(c.text), expected);
        }
    }
}

TEST(StyleReader, TextThatIsNotJsonFails) {
    // Covered here: empty input, an unclosed object, a misspelt literal, a lone 0xFF byte inside a
    // string, a second value after the first, and a trailing comment.
    for (const std::string& text : {std::string(""), std::string("{"), std::string("{\"wrap\": tru}"),
                                   std::string("{\"a\": \"\xff\"}"), std::string("{} {}"),
                                   std::string("{\"a\": 1} // note")}) {
        // The "not JSON: " prefix separates parse failures from rule failures, whose messages
        // start with a path.
        EXPECT_TRUE(read_error(text).starts_with("not JSON: ")) << text << " -> " << read_error(text);
    }
}

TEST(StyleReader, DefaultIsTheDarkStyle) {
    const Style s = default_style();
    EXPECT_TRUE(s.visuals.dark_mode);
    EXPECT_EQ(s.visuals, default_dark_visuals());
    // Reading "{}" gives the default style, so no top-level key is required.
    EXPECT_EQ(read_ok("{}"), s);
    EXPECT_EQ(read_ok(write_style_json(s)), s);
}

TEST(LoadStyleJson, LogsTheWarningOnceAndGivesNothing) {
    struct Line {
        LogLevel level;
        std::string target, message;
    };
    // The hook guards the collected lines with a mutex, and copies the views because they need not
    // outlive the call.
    std::mutex mutex;
    std::vector<Line> lines;
    set_log_hook([&](LogLevel level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mutex);
        lines.push_back({level, std::string(target), std::string(message)});
    });
    // A dark_mode given as 1 fails the read, so the load returns nothing and logs once.
    EXPECT_FALSE(load_style_json(R"({"visuals": {"dark_mode": 1}})").has_value());
    // A successful load logs nothing, so the count below comes from the failed load alone.
    EXPECT_TRUE(load_style_json(builtin_style_json()).has_value());
    // The hook captures local variables by reference, so it is removed before they go out of
    // scope.
    set_log_hook(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Warn);
    EXPECT_EQ(lines[0].target, "tarnwell");
    // The logged text is a fixed sentence, not the reader's own error message.
    EXPECT_EQ(lines[0].message, "Style could not be deserialized");
}

} // namespace
} // namespace tarnwell
