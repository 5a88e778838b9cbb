// The program's look: the built-in style at start, and styles and font sets that the
// designer's workers send, applied between frames while the designer window is shown.
#include <gtest/gtest.h>

#include <imgui.h>

#include "embedded/quorlith_font_dejavu_sans.h"
#include "embedded/quorlith_font_dejavu_sans_mono.h"
#include "support/app_fixture.h"
#include "gui/fonts.h"
#include "tarnwell/style_json.h"

namespace quorlith::testing {
namespace {

using tarnwell::FontFamily;
using tarnwell::TextStyle;

// A point of the side panel below its rows, where only the panel's fill shows.
constexpr int kPanelX = 100;
constexpr int kPanelY = 700;

int body_font_bytes() {
    const ImFont* body = gui::font(gui::TextStyle::Body);
    return body && body->ConfigData ? body->ConfigData->FontDataSize : -1;
}

class StyleDesignerWindow : public AppFixture {
protected:
    tarnwell::Sender<tarnwell::Style>& style_sender() { return app->style_designer.designer.style_sender; }
    tarnwell::Sender<tarnwell::FontDefinitions>& fonts_sender() { return app->style_designer.designer.fonts_sender; }
};

TEST_F(StyleDesignerWindow, TheProgramStartsInTheBuiltinLightLook) {
    frame();
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_WindowBg].x, 248.0f / 255.0f);
    EXPECT_EQ(style.FramePadding.y, 6.0f);
    EXPECT_EQ(harness.pixel(kPanelX, kPanelY), (Rgba{248, 248, 248, 255}));
    // Proportional text in DejaVu Sans, monospace in DejaVu Sans Mono, at the text styles' sizes.
    EXPECT_EQ(body_font_bytes(), static_cast<int>(quorlith_font_dejavu_sans_size));
    EXPECT_EQ(gui::font(gui::TextStyle::Monospace)->ConfigData->FontDataSize,
              static_cast<int>(quorlith_font_dejavu_sans_mono_size));
    EXPECT_FLOAT_EQ(gui::font(gui::TextStyle::Heading)->FontSize, 18.0f);
    EXPECT_FLOAT_EQ(gui::font(gui::TextStyle::Button)->FontSize, 12.5f);
    // The designer's live record is the built-in one.
    EXPECT_EQ(app->style_designer.gui.style(),
              std::get<tarnwell::Style>(tarnwell::read_style_json(tarnwell::builtin_style_json())));
}

TEST_F(StyleDesignerWindow, ReceivedStylesWaitWhileHiddenThenApplyOnePerFrame) {
    tarnwell::Style dark = tarnwell::default_style();
    tarnwell::Style red = dark;
    red.visuals.window_fill = {200, 0, 0, 255};
    style_sender().send(dark);
    style_sender().send(red);
    frames(2);
    EXPECT_EQ(harness.pixel(kPanelX, kPanelY), (Rgba{248, 248, 248, 255})); // hidden: nothing applied

    app->state.show_style_designer = true;
    frame(); // the dark style arrives in this frame, and shows in the next
    frame();
    // The dark fill is slightly translucent over the frame's clear colour.
    const Rgba dark_fill = harness.pixel(kPanelX, kPanelY);
    EXPECT_LE(dark_fill.r, 16);
    EXPECT_EQ(dark_fill.r, dark_fill.b);
    frame();
    EXPECT_EQ(harness.pixel(kPanelX, kPanelY), (Rgba{200, 0, 0, 255}));
    EXPECT_EQ(app->style_designer.gui.style(), red);
}

TEST_F(StyleDesignerWindow, ReceivedFontsRebuildTheAtlasBetweenFrames) {
    app->state.show_style_designer = true;
    frame();
    const ImTextureID before = ImGui::GetIO().Fonts->TexID;

    // A named family made from DejaVu Sans Mono, and a style whose body text uses it.
    tarnwell::FontDefinitions fonts = app->style_designer.gui.fonts();
    fonts.font_data["Extra"] = fonts.font_data.at("DejaVuSansMono");
    fonts.families[FontFamily::named("Extra")] = {"Extra", "DejaVuSans", gui::kIconFontName};
    fonts.font_data["Broken"] = tarnwell::FontData::from_bytes({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
    fonts.families[FontFamily::named("Broken")] = {"Broken", "DejaVuSans"};
    tarnwell::Style style = app->style_designer.gui.style();
    style.text_styles[TextStyle::standard(TextStyle::Kind::Body)] = {15.0f, FontFamily::named("Extra")};
    style.text_styles[TextStyle::standard(TextStyle::Kind::Small)] = {10.0f, FontFamily::named("Broken")};
    fonts_sender().send(fonts);
    style_sender().send(style);

    frame(); // received inside the frame; the atlas may only change before the next
    EXPECT_EQ(body_font_bytes(), static_cast<int>(quorlith_font_dejavu_sans_size));
    frame();
    EXPECT_EQ(body_font_bytes(), static_cast<int>(quorlith_font_dejavu_sans_mono_size));
    EXPECT_FLOAT_EQ(gui::font(gui::TextStyle::Body)->FontSize, 15.0f);
    EXPECT_EQ(ImGui::GetIO().FontDefault, gui::font(gui::TextStyle::Body));
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, before); // a new texture went up
    // The bytes that are no font were left out; the family falls back to its next font.
    EXPECT_FALSE(app->style_designer.gui.fonts().font_data.contains("Broken"));
    EXPECT_EQ(gui::font(gui::TextStyle::Small)->ConfigData->FontDataSize,
              static_cast<int>(quorlith_font_dejavu_sans_size));
    // Icons stay in every family.
    EXPECT_NE(gui::font(gui::TextStyle::Body)->FindGlyphNoFallback(gui::kIconCodePoints[0]), nullptr);
    // Text is drawn from the new atlas.
    EXPECT_GT(harness.count_not(0, 0, kWidth, 30, harness.pixel(0, 0)), 0);

    // The same set again changes nothing.
    app->style_designer.gui.set_fonts(app->style_designer.gui.fonts());
    EXPECT_FALSE(app->style_designer.gui.before_frame());
}

} // namespace
} // namespace quorlith::testing
