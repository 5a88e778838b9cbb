// Every style the reader accepts can be drawn: each field of the toolkit's style, and the
// keys that set one, at the ends of what the reader takes, applied and drawn with every
// widget kind the program uses. The toolkit's asserts abort; each case draws in a child
// process of its own, so an abort fails that case with the toolkit's message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tarnwell/imgui_style.h"
#include "tarnwell/style_json.h"
#include "widget_gallery.h"

namespace tarnwell {
namespace {

// Two full rounds of the gallery's popups.
constexpr int kFrames = 36;

std::string number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

std::string toolkit_value(const ToolkitField& field, float v) {
    if (field.form == ToolkitForm::Pair) return "{\"x\": " + number(v) + ", \"y\": " + number(v) + "}";
    return number(v);
}

bool has_range(const ToolkitField& field) {
    return field.form == ToolkitForm::Number || field.form == ToolkitForm::Pair;
}

struct Extreme {
    std::string name;
    std::string text;
};

// Each field of the toolkit's style at its least and at its most, then every field at once.
std::vector<Extreme> toolkit_extremes() {
    std::vector<Extreme> out;
    std::string least = "{\"imgui\": {", most = "{\"imgui\": {";
    for (const ToolkitField& field : toolkit_fields()) {
        if (!has_range(field)) continue;
        const std::string name(field.name);
        for (const auto& [end, v] : {std::pair{"least", field.min}, std::pair{"most", field.max}})
            out.push_back({name + " at its " + end, "{\"imgui\": {\"" + name + "\": " + toolkit_value(field, v) + "}}"});
        const char* comma = least.back() == '{' ? "" : ", ";
        least += comma + ("\"" + name + "\": " + toolkit_value(field, field.min));
        most += comma + ("\"" + name + "\": " + toolkit_value(field, field.max));
    }
    out.push_back({"every field at its least", least + "}}"});
    out.push_back({"every field at its most", most + "}}"});
    return out;
}

// The keys that set a size, padding or radius of the toolkit, all at one value.
Style keys_at(float length, float grabbable) {
    Style s = std::get<Style>(read_style_json(builtin_style_json()));
    Spacing& sp = s.spacing;
    sp.item_spacing = sp.button_padding = {length, length};
    sp.window_margin = Margin::same(length);
    sp.indent = sp.icon_spacing = length;
    sp.scroll_bar_width = sp.scroll_handle_min_length = grabbable;
    Visuals& v = s.visuals;
    v.window_rounding = v.menu_rounding = v.widgets.inactive.rounding = Rounding::same(length);
    v.window_stroke.width = v.widgets.inactive.bg_stroke.width = length;
    return s;
}

void expect_drawable(const Extreme& c) {
    SCOPED_TRACE(c.name);
    auto read = read_style_json(c.text);
    ASSERT_TRUE(std::holds_alternative<Style>(read)) << std::get<StyleReadError>(read).message;
    ImGuiStyle style;
    apply_to_imgui(std::get<Style>(read), style);
    EXPECT_EXIT(
        {
            testing::HeadlessToolkit toolkit;
            ImGui::GetStyle() = style;
            testing::draw_every_widget_kind(kFrames);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
}

TEST(DrawableStyle, EveryToolkitFieldAtTheEndsOfItsRangeDraws) {
    for (const Extreme& c : toolkit_extremes()) expect_drawable(c);
}

TEST(DrawableStyle, KeysAtTheEndsOfTheirRangesDraw) {
    expect_drawable({"keys at their least", write_style_json(keys_at(0.0f, 1.0f))});
    expect_drawable({"keys at their most", write_style_json(keys_at(kMaxStyleLength, kMaxStyleLength))});
}

// The gallery itself shows the faults: it aborts or crashes with the values that crashed the
// program. Were it to pass them, the cases above would prove nothing.
TEST(DrawableStyle, TheGalleryFailsOnValuesTheToolkitCannotDraw) {
    struct Case {
        const char* name;
        std::function<void(ImGuiStyle&)> set;
    };
    const Case cases[] = {
        {"no scroll bar width", [](ImGuiStyle& s) { s.ScrollbarSize = 0.0f; }},
        {"frame padding below -20", [](ImGuiStyle& s) { s.FramePadding.x = -25.0f; }},
        {"very negative inner spacing", [](ImGuiStyle& s) { s.ItemInnerSpacing.x = -100.0f; }},
        {"rounding beyond an int", [](ImGuiStyle& s) { s.WindowRounding = 1e10f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                testing::HeadlessToolkit toolkit;
                c.set(ImGui::GetStyle());
                testing::draw_every_widget_kind(kFrames);
                std::_Exit(0);
            },
            [](int status) { return !::testing::ExitedWithCode(0)(status); }, "");
    }
}

// Whatever a user types into the live editor, the clamp leaves a style that draws and that
// a saved file gives back.
TEST(DrawableStyle, ClampedStylesDraw) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float wild : {-1e30f, -25.0f, 0.0f, 1e10f, nan}) {
        SCOPED_TRACE(wild);
        ImGuiStyle style;
        style.Alpha = style.DisabledAlpha = wild;
        style.WindowPadding = style.FramePadding = style.ItemSpacing = style.ItemInnerSpacing = style.CellPadding =
            style.TouchExtraPadding = style.DisplayWindowPadding = style.DisplaySafeAreaPadding = style.WindowMinSize =
                style.WindowTitleAlign = style.ButtonTextAlign = style.SelectableTextAlign = ImVec2(wild, wild);
        style.WindowRounding = style.WindowBorderSize = style.ChildRounding = style.ChildBorderSize = style.PopupRounding =
            style.PopupBorderSize = style.FrameRounding = style.FrameBorderSize = style.IndentSpacing =
                style.ColumnsMinSpacing = style.ScrollbarSize = style.ScrollbarRounding = style.GrabMinSize =
                    style.GrabRounding = style.LogSliderDeadzone = style.TabRounding = style.TabBorderSize =
                        style.TabMinWidthForCloseButton = style.MouseCursorScale = style.CurveTessellationTol =
                            style.CircleTessellationMaxError = wild;
        style.WindowMenuButtonPosition = ImGuiDir_Down;
        clamp_to_drawable(style);
        const Style record = read_from_imgui(style, default_style());
        const auto reopened = read_style_json(write_style_json(record));
        EXPECT_TRUE(std::holds_alternative<Style>(reopened)) << std::get<StyleReadError>(reopened).message;
        EXPECT_EXIT(
            {
                testing::HeadlessToolkit toolkit;
                ImGui::GetStyle() = style;
                testing::draw_every_widget_kind(kFrames);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace tarnwell
