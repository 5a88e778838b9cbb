/*
 * Tests the bridge between the program's Style record and the toolkit's ImGuiStyle. apply_to_imgui
 * writes a record into a toolkit style, and read_from_imgui reads one back against the record it
 * started from. closest_palette names the preset a look is made from, and to_imgui_color and
 * from_imgui_color carry colours between 8-bit Color32 and float ImVec4. Most tests build a
 * record, apply it, change the toolkit side, read it back and compare it with the record the
 * change should give.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tarnwell/imgui_style.h"
#include "tarnwell/style_json.h"

namespace tarnwell {
namespace {

// Parses the built-in JSON. If that read fails, std::get throws on the error alternative and the
// test fails instead of going on with a bad record.
Style builtin() {
    return std::get<Style>(read_style_json(builtin_style_json()));
}

// Starts from a freshly constructed ImGuiStyle, so each call depends only on the record and not on
// any toolkit style set elsewhere.
ImGuiStyle applied(const Style& s) {
    ImGuiStyle g;
    apply_to_imgui(s, g);
    return g;
}

TEST(ImGuiStyleBridge, DefaultStyleIsTheToolkitsDarkStyle) {
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    const ImGuiStyle ours = applied(default_style());
    // A channel tolerance of 0.01 is about two and a half 8-bit steps (1/255 ≈ 0.0039). Alpha's
    // tolerance is under one step, so alpha must land on the same 8-bit value.
    for (int c = 0; c < ImGuiCol_COUNT; ++c) {
        SCOPED_TRACE(ImGui::GetStyleColorName(c));
        EXPECT_NEAR(ours.Colors[c].x, dark.Colors[c].x, 0.01f);
        EXPECT_NEAR(ours.Colors[c].y, dark.Colors[c].y, 0.01f);
        EXPECT_NEAR(ours.Colors[c].z, dark.Colors[c].z, 0.01f);
        EXPECT_NEAR(ours.Colors[c].w, dark.Colors[c].w, 0.6f / 255.0f); // 8-bit alpha
    }
    // Turns an ImVec2 into a pair, so one EXPECT_EQ compares both components and prints them on
    // failure.
    const auto vec = [](ImVec2 v) { return std::pair(v.x, v.y); };
    EXPECT_EQ(vec(ours.ItemSpacing), vec(dark.ItemSpacing));
    EXPECT_EQ(vec(ours.FramePadding), vec(dark.FramePadding));
    EXPECT_EQ(vec(ours.WindowPadding), vec(dark.WindowPadding));
    EXPECT_EQ(vec(ours.ItemInnerSpacing), vec(dark.ItemInnerSpacing));
    // Member pointers let one loop check each float field, with exact equality rather than a
    // tolerance.
    for (const auto field : {&ImGuiStyle::IndentSpacing, &ImGuiStyle::ScrollbarSize, &ImGuiStyle::GrabMinSize,
                             &ImGuiStyle::WindowBorderSize, &ImGuiStyle::FrameBorderSize, &ImGuiStyle::WindowRounding,
                             &ImGuiStyle::PopupRounding, &ImGuiStyle::FrameRounding})
        EXPECT_EQ(ours.*field, dark.*field);
}

TEST(ImGuiStyleBridge, BuiltinStyleGivesTheLightLook) {
    const ImGuiStyle g = applied(builtin());
    ImGuiStyle light;
    ImGui::StyleColorsLight(&light);
    // The expected channels are 8-bit key values over 255, so EXPECT_FLOAT_EQ leaves room only for
    // rounding.
    EXPECT_FLOAT_EQ(g.Colors[ImGuiCol_WindowBg].x, 248.0f / 255.0f);
    EXPECT_FLOAT_EQ(g.Colors[ImGuiCol_Text].x, 0.0f);
    EXPECT_FLOAT_EQ(g.Colors[ImGuiCol_TextSelectedBg].z, 1.0f);
    // Colours without a key come from the light palette.
    EXPECT_FLOAT_EQ(g.Colors[ImGuiCol_PopupBg].x, light.Colors[ImGuiCol_PopupBg].x);
    EXPECT_EQ(g.FramePadding.x, 6.0f);
    EXPECT_EQ(g.ItemSpacing.y, 3.0f);
    EXPECT_EQ(g.WindowRounding, 6.0f);
    EXPECT_EQ(g.FrameRounding, 2.0f);
    EXPECT_EQ(g.ScrollbarSize, 8.0f);
}

// Four unequal margins and four unequal corners cannot be held by the toolkit's single values.
// They still come back because read_from_imgui is given the applied record s and takes from it
// whatever the toolkit style did not change.
TEST(ImGuiStyleBridge, UneditedStyleReadsBackUnchanged) {
    Style odd = builtin();
    odd.spacing.window_margin = {1.0f, 2.0f, 3.0f, 4.0f};
    odd.visuals.window_rounding = {1.0f, 2.0f, 3.0f, 4.0f};
    odd.visuals.faint_bg_color = {5, 5, 5, 0};
    odd.visuals.override_text_color = Color32{10, 20, 30, 40};
    odd.imgui.fields["GrabRounding"] = 9.0f;
    odd.imgui.fields["WindowMenuButtonPosition"] = Direction::Right;
    odd.imgui.colors["PlotLines"] = {0.5f, 0.25f, 0.125f, 0.3f};
    for (const Style& s : {builtin(), default_style(), odd}) {
        EXPECT_EQ(read_from_imgui(applied(s), s), s);
    }
}

// Edits in the toolkit's style editor reach exactly their keys.
TEST(ImGuiStyleBridge, EditsReachTheirKeys) {
    // In each case, edit changes the toolkit style and expect makes the same change to the record,
    // so the two must agree after the read-back.
    struct Case {
        const char* name;
        std::function<void(ImGuiStyle&)> edit;
        std::function<void(Style&)> expect;
    };
    const Case cases[] = {
        {"window background", [](ImGuiStyle& g) { g.Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 0, 1); },
         [](Style& s) { s.visuals.window_fill = {255, 0, 0, 255}; }},
        // Half of 255 lies between two 8-bit steps: the toolkit's own value goes along.
        {"text", [](ImGuiStyle& g) { g.Colors[ImGuiCol_Text] = ImVec4(0, 0, 1, 0.5f); },
         [](Style& s) {
             // 0.5 × 255 = 127.5, which the 8-bit key stores as 128. Since 128/255 ≈ 0.502 is not
             // 0.5, the exact float is also kept under the toolkit's colour name.
             s.visuals.widgets.noninteractive.fg_stroke.color = {0, 0, 128, 128};
             s.imgui.colors["Text"] = {0.0f, 0.0f, 1.0f, 0.5f};
         }},
        {"window padding x", [](ImGuiStyle& g) { g.WindowPadding.x = 10.0f; },
         [](Style& s) { s.spacing.window_margin.left = s.spacing.window_margin.right = 10.0f; }},
        {"item spacing y", [](ImGuiStyle& g) { g.ItemSpacing.y = 7.0f; },
         [](Style& s) { s.spacing.item_spacing.y = 7.0f; }},
        {"frame rounding", [](ImGuiStyle& g) { g.FrameRounding = 5.0f; },
         [](Style& s) { s.visuals.widgets.inactive.rounding = Rounding::same(5.0f); }},
        {"frame border", [](ImGuiStyle& g) { g.FrameBorderSize = 0.0f; },
         [](Style& s) { s.visuals.widgets.inactive.bg_stroke.width = 0.0f; }},
        {"a colour without a key", [](ImGuiStyle& g) { g.Colors[ImGuiCol_PlotLines] = ImVec4(1, 0, 0, 1); },
         [](Style& s) { s.imgui.colors["PlotLines"] = {1.0f, 0.0f, 0.0f, 1.0f}; }},
        {"a size without a key", [](ImGuiStyle& g) { g.GrabRounding = 9.0f; },
         [](Style& s) { s.imgui.fields["GrabRounding"] = 9.0f; }},
        {"a pair, a flag and a side", [](ImGuiStyle& g) {
             // Fields that have no key are stored under the toolkit's field name, in the form of
             // their value: Vec2, bool or Direction.
             g.CellPadding = ImVec2(1.0f, 2.0f);
             g.AntiAliasedFill = false;
             g.WindowMenuButtonPosition = ImGuiDir_None;
         },
         [](Style& s) {
             s.imgui.fields["CellPadding"] = Vec2{1.0f, 2.0f};
             s.imgui.fields["AntiAliasedFill"] = false;
             s.imgui.fields["WindowMenuButtonPosition"] = Direction::None;
         }},
    };
    // Every case starts again from the built-in look and reads back against it. Any key outside
    // the case's own expectation that changed would make the records differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiStyle g = applied(builtin());
        c.edit(g);
        Style expected = builtin();
        c.expect(expected);
        EXPECT_EQ(read_from_imgui(g, builtin()), expected);
    }
}

// Compares every channel of every colour with !=, so even a difference finer than an 8-bit step
// counts.
bool same_colours(const ImGuiStyle& a, const ImGuiStyle& b) {
    for (int c = 0; c < ImGuiCol_COUNT; ++c)
        if (a.Colors[c].x != b.Colors[c].x || a.Colors[c].y != b.Colors[c].y || a.Colors[c].z != b.Colors[c].z ||
            a.Colors[c].w != b.Colors[c].w)
            return false;
    return true;
}

// A palette picked in the editor's "Colors" list is told by the dark mode it is closest to, so
// only colours finer than the keys' 8-bit steps go along beside the keys.
TEST(ImGuiStyleBridge, APickedPaletteSetsTheDarkMode) {
    // Each case applies a start record, picks a whole palette over it, and reads the result back
    // against the start.
    struct Case {
        const char* name;
        Style start;
        void (*palette)(ImGuiStyle*);
        bool dark;
    };
    const Case cases[] = {
        {"Dark over the built-in light look", builtin(), ImGui::StyleColorsDark, true},
        {"Light over the dark default", default_style(), ImGui::StyleColorsLight, false},
        {"Light over the built-in", builtin(), ImGui::StyleColorsLight, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiStyle g = applied(c.start);
        c.palette(&g);
        // After the read-back, dark_mode must match the palette. Only finer colours may go along,
        // no field may be recorded, and applying the result must rebuild the picked palette
        // exactly.
        const Style back = read_from_imgui(g, c.start);
        EXPECT_EQ(back.visuals.dark_mode, c.dark);
        EXPECT_LE(back.imgui.colors.size(), 16u) << "at most the colours that have a key";
        // Picking a palette changes only colours, so nothing lands among the extra fields.
        EXPECT_TRUE(back.imgui.fields.empty());
        EXPECT_TRUE(same_colours(applied(back), g));
    }
}

// Values that the toolkit asserts on never reach it, whoever made the record.
TEST(ImGuiStyleBridge, RefusedValuesAreLeftOut) {
    // Each entry below is one kind of value the apply step leaves out: alpha above 1, a zero
    // minimum window width, a zero tessellation tolerance, the menu button placed Down, a bool
    // where a number belongs, and unknown names. Each checked field must therefore equal the plain
    // built-in result.
    Style s = builtin();
    s.imgui.fields["Alpha"] = 1.5f;
    s.imgui.fields["WindowMinSize"] = Vec2{0.0f, 10.0f};
    s.imgui.fields["CurveTessellationTol"] = 0.0f;
    s.imgui.fields["WindowMenuButtonPosition"] = Direction::Down;
    s.imgui.fields["GrabRounding"] = true; // not of the field's form
    s.imgui.fields["NoSuchField"] = 1.0f;
    s.imgui.colors["NoSuchColour"] = {1.0f, 0.0f, 0.0f, 1.0f};
    const ImGuiStyle g = applied(s);
    const ImGuiStyle plain = applied(builtin());
    EXPECT_EQ(g.Alpha, plain.Alpha);
    EXPECT_EQ(g.WindowMinSize.x, plain.WindowMinSize.x);
    EXPECT_EQ(g.CurveTessellationTol, plain.CurveTessellationTol);
    EXPECT_EQ(g.WindowMenuButtonPosition, plain.WindowMenuButtonPosition);
    EXPECT_EQ(g.GrabRounding, plain.GrabRounding);
    EXPECT_TRUE(same_colours(g, plain));
}

// A key's colour changed by hand in a saved file wins over the finer colour saved beside it.
TEST(ImGuiStyleBridge, AKeyChangedByHandWinsOverItsFinerColour) {
    // The Dark palette over the built-in look gives a WindowBg finer than 8 bits, which is saved
    // beside the window_fill key. While the key is unchanged, the finer colour is applied.
    ImGuiStyle g = applied(builtin());
    ImGui::StyleColorsDark(&g);
    Style saved = read_from_imgui(g, builtin());
    ASSERT_TRUE(saved.imgui.colors.contains("WindowBg"));
    EXPECT_EQ(applied(saved).Colors[ImGuiCol_WindowBg].w, g.Colors[ImGuiCol_WindowBg].w);
    // Once the key is changed by hand, the key wins: red becomes exactly 200/255 and alpha 1, and
    // the saved finer colour is ignored.
    saved.visuals.window_fill = {200, 0, 0, 255};
    const ImVec4 bg = applied(saved).Colors[ImGuiCol_WindowBg];
    EXPECT_EQ(bg.x, 200.0f / 255.0f);
    EXPECT_EQ(bg.w, 1.0f);
}

TEST(ImGuiStyleBridge, TextColourGoesToTheOverrideWhenOneIsSet) {
    // When an override text colour is set, an edit to the toolkit's text colour goes into the
    // override. The non-interactive foreground stroke keeps the colour it had.
    Style s = builtin();
    s.visuals.override_text_color = Color32{1, 2, 3, 255};
    ImGuiStyle g = applied(s);
    g.Colors[ImGuiCol_Text] = ImVec4(1, 1, 1, 1);
    const Style back = read_from_imgui(g, s);
    EXPECT_EQ(back.visuals.override_text_color, (Color32{255, 255, 255, 255}));
    EXPECT_EQ(back.visuals.widgets.noninteractive.fg_stroke.color, s.visuals.widgets.noninteractive.fg_stroke.color);
}

// What the style editor's "Colors" list names for a style: the preset it is made from, also
// when its keys change some colours (the built-in look) and after a trip through a file.
TEST(ImGuiStyleBridge, ClosestPaletteNamesThePresetALookIsMadeFrom) {
    // Builds a toolkit style that holds only the given preset's colours.
    const auto preset = [](void (*palette)(ImGuiStyle*)) {
        ImGuiStyle g;
        palette(&g);
        return g;
    };
    // Sends a look along the path a saved file takes: read against the built-in record, write
    // JSON, parse, apply.
    const auto reopened = [](const ImGuiStyle& g) {
        return applied(std::get<Style>(read_style_json(write_style_json(read_from_imgui(g, builtin())))));
    };
    const struct {
        const char* name;
        ImGuiStyle look;
        Palette palette;
    } cases[] = {
        {"built-in", applied(builtin()), Palette::Light},
        {"default", applied(default_style()), Palette::Dark},
        {"Dark", preset(ImGui::StyleColorsDark), Palette::Dark},
        {"Light", preset(ImGui::StyleColorsLight), Palette::Light},
        {"Classic", preset(ImGui::StyleColorsClassic), Palette::Classic},
        {"Classic saved and opened", reopened(preset(ImGui::StyleColorsClassic)), Palette::Classic},
        {"Dark saved and opened", reopened(preset(ImGui::StyleColorsDark)), Palette::Dark},
    };
    for (const auto& c : cases) EXPECT_EQ(closest_palette(c.look), c.palette) << c.name;
}

// Styles made for a denser screen with the toolkit's own scaling are within what the
// reader takes, in every palette, and read back as made.
TEST(ImGuiStyleBridge, ScaledToolkitStylesReadBack) {
    for (const float scale : {0.5f, 2.0f, 4.0f}) {
        for (void (*palette)(ImGuiStyle*) : {ImGui::StyleColorsDark, ImGui::StyleColorsLight, ImGui::StyleColorsClassic}) {
            SCOPED_TRACE(scale);
            ImGuiStyle g;
            palette(&g);
            // Multiplies the sizes and paddings by the scale, so 4 gives the largest values this
            // test sends through the reader.
            g.ScaleAllSizes(scale);
            const auto read = read_style_json(write_style_json(read_from_imgui(g, builtin())));
            ASSERT_TRUE(std::holds_alternative<Style>(read)) << std::get<StyleReadError>(read).message;
            const ImGuiStyle back = applied(std::get<Style>(read));
            // Exact comparisons: a scaled value must pass the write and read without being clamped
            // or rounded.
            EXPECT_EQ(back.ScrollbarSize, g.ScrollbarSize);
            EXPECT_EQ(back.DisplayWindowPadding.x, g.DisplayWindowPadding.x);
            EXPECT_EQ(back.FramePadding.y, g.FramePadding.y);
        }
    }
}

// Every premultiplied 8-bit colour survives the trip through the toolkit's colour.
TEST(ImGuiStyleBridge, EveryPremultipliedColourRoundTrips) {
    // For each alpha a, two channels take v and the third takes top − v, so each channel runs over
    // 0..top and never exceeds alpha. For example, a = 10 runs from (0,0,10,10) to (10,10,0,10).
    for (int a = 0; a <= 255; ++a) {
        const int top = a == 0 ? 255 : a; // alpha 0: any additive colour
        for (int v = 0; v <= top; ++v) {
            const auto b = static_cast<std::uint8_t>(v);
            const Color32 c{b, b, static_cast<std::uint8_t>(top - v), static_cast<std::uint8_t>(a)};
            // ASSERT_EQ stops at the first colour that fails, so one fault does not flood the
            // output with thousands of messages.
            ASSERT_EQ(from_imgui_color(to_imgui_color(c)), c) << v << " " << a;
        }
    }
}

} // namespace
} // namespace tarnwell
