// The program's look: the built-in style at start, and styles and font sets that the
// designer's workers send, applied between frames while the designer window is shown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "embedded/quorlith_font_dejavu_sans.h"
#include "embedded/quorlith_font_dejavu_sans_mono.h"
#include "app/app_frame.h"
#include "support/app_fixture.h"
#include "support/drawn_text.h"
#include "support/imgui_style_fields.h"
#include "gui/fonts.h"
#include "tarnwell/imgui_style.h"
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

// The ends of what a style file may give, drawn by the whole program: its panels, tabs and
// tables, the About window and the designer with its style editor, in every module
// tab. A value the toolkit cannot draw aborts the test binary.
TEST_F(StyleDesignerWindow, TheProgramDrawsEveryAcceptedExtreme) {
    const tarnwell::Style builtin = app->style_designer.gui.style();
    const auto every_field_at = [&](bool most) {
        tarnwell::Style s = builtin;
        for (const tarnwell::ToolkitField& f : tarnwell::toolkit_fields()) {
            const float v = most ? f.max : f.min;
            if (f.form == tarnwell::ToolkitForm::Number) s.imgui.fields[std::string(f.name)] = v;
            if (f.form == tarnwell::ToolkitForm::Pair) s.imgui.fields[std::string(f.name)] = tarnwell::Vec2{v, v};
        }
        return s;
    };
    const auto keys_at = [&](float length, float grabbable) {
        tarnwell::Style s = builtin;
        tarnwell::Spacing& sp = s.spacing;
        sp.item_spacing = sp.button_padding = {length, length};
        sp.window_margin = tarnwell::Margin::same(length);
        sp.indent = sp.icon_spacing = length;
        sp.scroll_bar_width = sp.scroll_handle_min_length = grabbable;
        tarnwell::Visuals& v = s.visuals;
        v.window_rounding = v.menu_rounding = v.widgets.inactive.rounding = tarnwell::Rounding::same(length);
        v.window_stroke.width = v.widgets.inactive.bg_stroke.width = length;
        return s;
    };
    const struct {
        const char* name;
        tarnwell::Style style;
    } cases[] = {
        {"every toolkit field at its least", every_field_at(false)},
        {"every toolkit field at its most", every_field_at(true)},
        {"keys at their least", keys_at(0.0f, 1.0f)},
        {"keys at their most", keys_at(tarnwell::kMaxStyleLength, tarnwell::kMaxStyleLength)},
    };
    app->state.show_style_designer = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As "Open Style..." gives it: written to a file and read back.
        const auto read = tarnwell::read_style_json(tarnwell::write_style_json(c.style));
        ASSERT_TRUE(std::holds_alternative<tarnwell::Style>(read)) << std::get<tarnwell::StyleReadError>(read).message;
        style_sender().send(std::get<tarnwell::Style>(read));
        for (const ModuleKind tab : {ModuleKind::Project, ModuleKind::Annotations, ModuleKind::Derivatives,
                                     ModuleKind::MachineLearning, ModuleKind::Validation, ModuleKind::Settings}) {
            app->state.requested_module = tab;
            frames(3);
        }
        ImGuiStyle expected;
        tarnwell::apply_to_imgui(std::get<tarnwell::Style>(read), expected);
        for (const std::string& field : style_differences(ImGui::GetStyle(), expected)) ADD_FAILURE() << field;
    }
}

// The style editor's own drop-down lists, driven as a user does: the pointer is moved over the
// editor until the toolkit reports the list's button under it, then clicks.
class StyleEditorLists : public StyleDesignerWindow {
protected:
    static ImGuiWindow* designer() { return ImGui::FindWindowByName("Style Designer##style_designer"); }
    static ImGuiWindow* editor() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->ParentWindow == designer() &&
                std::string_view(w->Name).find("style_editor") != std::string_view::npos)
                return w;
        return nullptr;
    }
    // The open popup's window, when one is open.
    static ImGuiWindow* open_list() {
        const ImGuiContext& g = *GImGui;
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    static int depth(const ImGuiWindow* w) {
        const ImGuiContext& g = *GImGui;
        for (int i = 0; i < g.Windows.Size; ++i)
            if (g.Windows[i] == w) return i;
        return -1;
    }
    // Moves the pointer down `window` in steps at `x` from its left edge until the item `id` is
    // hovered; true when it was found.
    bool point_at(ImGuiWindow* window, ImGuiID id, float x = 40.0f) {
        for (float y = window->Pos.y + 2.0f; y < window->Pos.y + window->Size.y; y += 3.0f) {
            harness.mouse_move(ImVec2(window->Pos.x + x, y));
            frame();
            if (GImGui->HoveredId == id) return true;
        }
        return false;
    }
    void press_here() {
        harness.mouse_button(0, true);
        frame();
        harness.mouse_button(0, false);
        frame();
    }
    // The list of a combo: opened, on top of the designer, taking the pointer.
    void expect_open_on_top() {
        frame(); // a new list is measured unseen in its first frame
        ImGuiWindow* list = open_list();
        ASSERT_NE(list, nullptr) << "the list opened";
        EXPECT_TRUE(list->Active);
        EXPECT_GT(depth(list), depth(designer())) << "drawn over the designer";
        harness.mouse_move(ImVec2(list->Pos.x + list->Size.x * 0.5f, list->Pos.y + list->Size.y * 0.5f));
        frame();
        EXPECT_EQ(GImGui->HoveredWindow, list) << "and the pointer reaches it";
    }
};

TEST_F(StyleEditorLists, TheFontsListOpensOverTheDesignerAndAnAddedFontCanBeChosen) {
    // A font family the user added ("Set Extra Fonts..."): it is offered in the editor's list.
    tarnwell::FontDefinitions fonts = app->style_designer.gui.fonts();
    fonts.font_data["Extra"] = fonts.font_data.at("DejaVuSansMono");
    fonts.families[FontFamily::named("Extra")] = {"Extra", "DejaVuSans", gui::kIconFontName};
    fonts_sender().send(fonts);
    close_about_window();
    app->state.show_style_designer = true;
    frames(4);
    ImFont* extra = nullptr;
    for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
        if (std::string_view(f->GetDebugName()) == "Extra") extra = f;
    ASSERT_NE(extra, nullptr) << "the added family is a font of its own";
    ASSERT_NE(editor(), nullptr);

    ASSERT_TRUE(point_at(editor(), editor()->GetIDNoKeepAlive("Fonts##Selector")));
    press_here();
    expect_open_on_top();
    // Its entries are the atlas's fonts, each under an id of its own.
    ImGuiWindow* list = open_list();
    ASSERT_NE(list, nullptr);
    const ImGuiID seed = ImHashData(&extra, sizeof extra, list->ID);
    ASSERT_TRUE(point_at(list, ImHashStr("Extra", 0, seed), 10.0f));
    press_here();
    EXPECT_EQ(ImGui::GetIO().FontDefault, extra) << "the chosen font is the interface's font";
    EXPECT_EQ(open_list(), nullptr) << "choosing closed the list";

    // The designer still answers: its "Colors" list opens too, and picking "Dark" applies it.
    ASSERT_TRUE(point_at(editor(), editor()->GetIDNoKeepAlive("Colors##Selector")));
    press_here();
    expect_open_on_top();
    list = open_list();
    ASSERT_NE(list, nullptr);
    const int first = 0; // the toolkit's combo keys its entries by their position
    ASSERT_TRUE(point_at(list, ImHashStr("Dark", 0, ImHashData(&first, sizeof first, list->ID)), 10.0f));
    press_here();
    EXPECT_LT(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.3f) << "the dark colours";
}

// The "Colors" list names the palette of a style opened from a file, whatever was picked in it
// before: a saved style comes back with the entry that fits it.
TEST_F(StyleEditorLists, TheColorsListFollowsAnOpenedStyle) {
    close_about_window();
    app->state.show_style_designer = true;
    frames(4);
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(point_at(editor(), editor()->GetIDNoKeepAlive("Colors##Selector")));
    press_here();
    frame();
    ImGuiWindow* list = open_list();
    ASSERT_NE(list, nullptr);
    const int second = 1;
    ASSERT_TRUE(point_at(list, ImHashStr("Light", 0, ImHashData(&second, sizeof second, list->ID)), 10.0f));
    press_here();
    frame();
    ASSERT_NE(without_blanks(drawn_text()).find("LightColors"), std::string::npos) << "Light was picked";

    // Each look as "Save Style..." writes it and "Open Style..." reads it back.
    const tarnwell::Style builtin = app->style_designer.gui.style();
    const auto saved = [&](void (*palette)(ImGuiStyle*)) {
        ImGuiStyle look;
        tarnwell::apply_to_imgui(builtin, look);
        if (palette) palette(&look);
        return std::get<tarnwell::Style>(
            tarnwell::read_style_json(tarnwell::write_style_json(tarnwell::read_from_imgui(look, builtin))));
    };
    const struct {
        const char* shown;
        tarnwell::Style opened;
    } cases[] = {
        {"Dark", saved(ImGui::StyleColorsDark)},
        {"Classic", saved(ImGui::StyleColorsClassic)},
        {"Light", saved(nullptr)}, // the built-in look: Light with colours of its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        style_sender().send(c.opened);
        frames(2);
        const std::string text = without_blanks(drawn_text());
        EXPECT_NE(text.find(std::string(c.shown) + "Colors"), std::string::npos) << text.substr(0, 300);
    }
}

// The editor's sliders take any number typed after a Ctrl+click. A scroll bar width of 0 typed
// there is held at the least the toolkit can draw, in the frame it is typed: the program draws on,
// and a style saved from it opens again.
TEST_F(StyleEditorLists, ANumberTypedIntoTheEditorIsHeldToWhatCanBeDrawn) {
    close_about_window();
    app->state.show_style_designer = true;
    frames(4);
    ASSERT_NE(editor(), nullptr);
    // The "Sizes" tab of the editor's tab bar holds the slider.
    const ImGuiID tab = ImHashStr("Sizes", 0, editor()->GetIDNoKeepAlive("##tabs"));
    ASSERT_TRUE(point_at(editor(), ImHashStr("ScrollbarSize", 0, tab)));
    harness.key(GLFW_KEY_LEFT_CONTROL, true);
    press_here();
    harness.key(GLFW_KEY_LEFT_CONTROL, false);
    harness.key(GLFW_KEY_LEFT_CONTROL, true);
    harness.key(GLFW_KEY_A, true);
    frame();
    harness.key(GLFW_KEY_A, false);
    harness.key(GLFW_KEY_LEFT_CONTROL, false);
    harness.type_text("0");
    harness.key(GLFW_KEY_ENTER, true);
    frame();
    harness.key(GLFW_KEY_ENTER, false);
    frames(3);
    EXPECT_EQ(ImGui::GetStyle().ScrollbarSize, 1.0f);
    const auto reopened = tarnwell::read_style_json(tarnwell::write_style_json(app->style_designer.gui.style()));
    ASSERT_TRUE(std::holds_alternative<tarnwell::Style>(reopened))
        << std::get<tarnwell::StyleReadError>(reopened).message;
    EXPECT_EQ(std::get<tarnwell::Style>(reopened).spacing.scroll_bar_width, 1.0f);
}

// Each picker waits until the test lets the workers go, then answers with the prepared files,
// as a person would after a while in the native dialog.
class HeldDesignerPlatform final : public tarnwell::Platform {
public:
    std::optional<std::filesystem::path> open_file(const tarnwell::FileFilter&, const std::filesystem::path&) override {
        chosen.wait();
        return style_file;
    }
    std::optional<std::vector<std::filesystem::path>> open_files(const tarnwell::FileFilter&,
                                                                 const std::filesystem::path&) override {
        chosen.wait();
        return font_files;
    }
    std::optional<std::filesystem::path> save_file(const tarnwell::FileFilter&, const std::filesystem::path&,
                                                   std::string_view) override {
        return std::nullopt;
    }
    void show_error(std::string_view, std::string_view) override {}
    void spawn(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        threads.emplace_back(std::move(work));
    }
    void release() {
        if (!released) choose.set_value();
        released = true;
    }
    void join_all() {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex);
            running.swap(threads);
        }
        for (auto& t : running) t.join();
    }

    std::filesystem::path style_file;
    std::vector<std::filesystem::path> font_files;

private:
    std::promise<void> choose;
    std::shared_future<void> chosen = choose.get_future().share();
    bool released = false;
    std::mutex mutex;
    std::vector<std::thread> threads;
};

AppOptions with_designer_platform(std::shared_ptr<tarnwell::Platform> platform) {
    AppOptions options = small_app_options();
    options.designer_platform = std::move(platform);
    return options;
}

class HeldDesignerWorkers : public AppFixture {
protected:
    HeldDesignerWorkers() : HeldDesignerWorkers(std::make_shared<HeldDesignerPlatform>()) {}
    // The workers end before the application does; the last hold on the platform stays here.
    ~HeldDesignerWorkers() override {
        designer->release();
        designer->join_all();
    }

    std::shared_ptr<HeldDesignerPlatform> designer;

private:
    explicit HeldDesignerWorkers(std::shared_ptr<HeldDesignerPlatform> held)
        : AppFixture(with_designer_platform(held)), designer(std::move(held)) {}
};

// As in the window shell: the click that started the worker gives a couple of frames and no
// input follows while the picker is open. Frames come at the task poll's pace meanwhile, not
// as fast as they can be drawn, until what it chose is shown.
TEST_F(HeldDesignerWorkers, AnOpenedStyleOrExtraFontsShowWithoutFurtherInput) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quorlith designer " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    tarnwell::Style red = app->style_designer.gui.style();
    red.visuals.window_fill = {200, 0, 0, 255};
    designer->style_file = dir / "red.style.json";
    std::ofstream(designer->style_file) << tarnwell::write_style_json(red);
    designer->font_files = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

    app->state.show_style_designer = true;
    frames_while_asked();
    ASSERT_EQ(frames_while_asked(), FramePacer::kFramesAfterInput) << "the start settles";
    app->style_designer.designer.open_style();
    app->style_designer.designer.set_extra_fonts();
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_FALSE(io.repaint) << "frame " << i << " while the pickers are open";
        EXPECT_EQ(io.repaint_within, kTaskPollSeconds) << "frame " << i << " while the pickers are open";
    }

    designer->release();
    EXPECT_LT(frames_while_asked(), 3000);
    EXPECT_EQ(harness.pixel(kPanelX, kPanelY), (Rgba{200, 0, 0, 255}));
    EXPECT_EQ(app->style_designer.gui.style(), red);
    EXPECT_TRUE(app->style_designer.gui.fonts().font_data.contains("DejaVuSans-Bold"))
        << "the atlas was rebuilt with the extra font";

    // A style waiting while the window is hidden asks for nothing: it is applied once the
    // window shows again.
    app->state.show_style_designer = false;
    frames_while_asked();
    app->style_designer.designer.style_sender.send(tarnwell::default_style());
    frame();
    EXPECT_FALSE(io.repaint);
    std::filesystem::remove_all(dir);
}

// "Save Style..." and "Open Style..." answered with one file, the workers joined at once.
class OneFilePlatform final : public tarnwell::Platform {
public:
    explicit OneFilePlatform(std::filesystem::path path) : file(std::move(path)) {}
    std::optional<std::filesystem::path> open_file(const tarnwell::FileFilter&, const std::filesystem::path&) override {
        return file;
    }
    std::optional<std::vector<std::filesystem::path>> open_files(const tarnwell::FileFilter&,
                                                                 const std::filesystem::path&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> save_file(const tarnwell::FileFilter&, const std::filesystem::path&,
                                                   std::string_view) override {
        return file;
    }
    void show_error(std::string_view title, std::string_view text) override {
        errors.push_back(std::string(title) + ": " + std::string(text));
    }
    void spawn(std::function<void()> work) override { std::thread(std::move(work)).join(); }

    std::filesystem::path file;
    std::vector<std::string> errors;
};

class StyleFileRoundTrip : public AppFixture {
protected:
    StyleFileRoundTrip() : StyleFileRoundTrip(std::make_shared<OneFilePlatform>(temp_file())) {}
    ~StyleFileRoundTrip() override { std::filesystem::remove(designer->file); }

    static std::filesystem::path temp_file() {
        static int count = 0;
        return std::filesystem::temp_directory_path() /
               ("quorlith round trip " + std::to_string(::getpid()) + " " + std::to_string(count++) + ".style.json");
    }

    std::shared_ptr<OneFilePlatform> designer;

private:
    explicit StyleFileRoundTrip(std::shared_ptr<OneFilePlatform> one_file)
        : AppFixture(with_designer_platform(one_file)), designer(std::move(one_file)) {}
};

// As a user: a look made in the designer (a preset of the editor's "Colors" list, or any edit), then
// "Save Style...", another look, then "Open Style..." of the saved file: the saved look is back in
// every field of the toolkit's style, and stays so in the frames after.
TEST_F(StyleFileRoundTrip, ASavedStyleReopensAsSaved) {
    struct Case {
        const char* name;
        std::function<void(ImGuiStyle&)> make;  // from the built-in look
        std::function<void(ImGuiStyle&)> other; // what the user switches to before opening
    };
    const auto dark = [](ImGuiStyle& s) { ImGui::StyleColorsDark(&s); };
    const auto light = [](ImGuiStyle& s) { ImGui::StyleColorsLight(&s); };
    const auto classic = [](ImGuiStyle& s) { ImGui::StyleColorsClassic(&s); };
    const auto changed = [](ImGuiStyle& s) { change_every_field(s); };
    const Case cases[] = {
        {"Dark", dark, light},
        {"Light", light, dark},
        {"Classic", classic, changed},
        {"built-in", [](ImGuiStyle&) {}, changed},
        {"every field changed", changed, light},
        {"every field changed, then Dark", [&](ImGuiStyle& s) { changed(s), dark(s); }, classic},
    };
    app->state.show_style_designer = true;
    const tarnwell::Style builtin =
        std::get<tarnwell::Style>(tarnwell::read_style_json(tarnwell::builtin_style_json()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->style_designer.gui.set_style(builtin);
        frame();
        c.make(ImGui::GetStyle());
        frame();
        const ImGuiStyle saved = ImGui::GetStyle();
        app->style_designer.designer.save_style(app->style_designer.gui);
        ASSERT_TRUE(std::filesystem::exists(designer->file));

        c.other(ImGui::GetStyle());
        frame();
        ASSERT_FALSE(style_differences(ImGui::GetStyle(), saved).empty()) << "the other look differs";
        app->style_designer.designer.open_style();
        frame(); // received and applied
        frame();
        for (const std::string& field : style_differences(ImGui::GetStyle(), saved)) ADD_FAILURE() << field;
    }
    EXPECT_TRUE(designer->errors.empty()) << designer->errors.front();
}

} // namespace
} // namespace quorlith::testing
