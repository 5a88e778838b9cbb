/*
 * Sets up the application's main window and draws it each frame. create_app needs an ImGui context
 * and a current OpenGL context. It installs the GL context and debug output, the fonts and the
 * built-in style, then builds the AppState, the style designer and six modules. Each frame, update
 * wraps the host Frame in ShellFrame and update_frame draws, in this order: the top bar with
 * module tabs and logos, module updates, side panel, status bar, map windows, dialogs and style
 * designer. It then handles dropped files and tasks and decides on a repaint. post_rendering runs
 * after drawing, working out tiles for the view and clearing view_changed.
 */
#include "app.h"

#include <algorithm>
#include <chrono>

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app_frame.h"
#include "gl.h"
#include "gui/dropped_files.h"
#include "gui/file_handlers.h"
#include "gui/fonts.h"
#include "gui/gui_context.h"
#include "tarnwell/style_json.h"
#include "gui/map/map_maker_pass.h"
#include "gui/sidebar/grids.h"
#include "gui/status_bar.h"
#include "gui/windows/dialog_host.h"
#include "gui/windows/map_window.h"
#include "gui/windows/map_plugins/view_navigation.h"
#include "gui/windows/map_window_host.h"
#include "gui/widgets.h"
#include "gui/windows/show_windows.h"
#include "modules/module_tabs_imgui.h"
#include "modules/annotations_module.h"
#include "modules/project_module.h"
#include "modules/settings_module.h"
#include "setup/window_icon.h"
#include "util/fatal.h"
#include "util/log.h"

namespace quorlith {
namespace {

// The raster logo: the window icon as a texture, made on first use and kept for the
// life of the process (0 when the icon does not decode).
GLuint raster_logo_texture() {
    // A function-local static is initialised once, on the first call. A failed decode therefore
    // leaves 0 for good and is not retried.
    static const GLuint texture = [] {
        const auto icon = decode_embedded_icon();
        if (!icon) return GLuint{0};
        // The GL context must already be installed. This runs from the top bar, after create_app
        // has set it.
        gl::require_gl_context();
        GLuint name = 0;
        glGenTextures(1, &name);
        name = gl::non_zero(name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Rows are read byte-packed. The GL default of 4 is restored right after, so later uploads
        // elsewhere see the usual state.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, icon->width, icon->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     icon->rgba.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Unbound so later texture calls cannot change this texture by accident.
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }();
    return texture;
}

// Largest rectangle of the given aspect ratio inside (min, max), centred, at most max_width wide.
ImRect fit_rect(ImVec2 min, ImVec2 max, float aspect, float max_width) {
    // Width is limited first, then height. For (100 x 75), aspect 1 and max 150: w = 100 and h =
    // 100, which exceeds 75, so h = 75 and w = 75. For the word mark's (200 x 100), aspect 2 and
    // max 200: w = 200 and h = 100, which fits.
    float w = std::min(max.x - min.x, max_width);
    float h = w / aspect;
    if (h > max.y - min.y) {
        h = max.y - min.y;
        w = h * aspect;
    }
    // The rectangle is centred on the middle of the given area, whichever side limited it.
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    return {ImVec2(c.x - w * 0.5f, c.y - h * 0.5f), ImVec2(c.x + w * 0.5f, c.y + h * 0.5f)};
}

// The two logos of the top bar at their fixed places from the panel's left edge: the
// raster logo in (W - 300, 35)-(W - 200, 110), at most 150 wide, and the vector
// word mark, drawn as shapes on the draw list, in (W - 200, 25)-(W, 125), at most 200 wide.
void draw_top_bar_logos() {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float w = ImGui::GetWindowWidth();
    // With no texture only the raster logo is left out; the word mark is still drawn.
    if (const GLuint texture = raster_logo_texture()) {
        const ImRect r = fit_rect(ImVec2(origin.x + w - 300, origin.y + 35), ImVec2(origin.x + w - 200, origin.y + 110),
                                  1.0f, 150.0f);
        // ImGui takes the GL texture name as an ImTextureID, widened through uintptr_t.
        draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)), r.Min, r.Max);
    }
    const ImRect mark = fit_rect(ImVec2(origin.x + w - 200, origin.y + 25), ImVec2(origin.x + w, origin.y + 125),
                                 2.0f, 200.0f);
    const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
    // The ink follows the style's text colour, but the accent is fixed and does not change with
    // the style.
    const ImU32 accent = IM_COL32(33, 113, 181, 255);
    // Three nested contour lines under the name, like a terrain profile.
    for (int i = 0; i < 3; ++i) {
        // For i = 0, 1, 2 the lines sit 12, 20 and 28 above the mark's bottom. Insets of 0, 22 and
        // 44 shorten each line from both ends.
        const float y = mark.Max.y - 12.0f - 8.0f * static_cast<float>(i);
        const float inset = 22.0f * static_cast<float>(i);
        draw->AddBezierCubic(ImVec2(mark.Min.x + 10 + inset, y), ImVec2(mark.Min.x + 70 + inset / 2, y - 16),
                             ImVec2(mark.Max.x - 70 - inset / 2, y - 16), ImVec2(mark.Max.x - 10 - inset, y), accent,
                             2.0f);
    }
    ImFont* word_font = gui::word_mark_font();
    // Without the word mark font only the contour lines are drawn.
    if (word_font == nullptr) return;
    const float size = gui::kWordMarkSize;
    const char* name = "Quorlith";
    const ImVec2 text = word_font->CalcTextSizeA(size, FLT_MAX, 0.0f, name);
    // Centred horizontally on the mark, 10 pixels below its top.
    draw->AddText(word_font, size, ImVec2((mark.Min.x + mark.Max.x - text.x) * 0.5f, mark.Min.y + 10.0f), ink, name);
}

// Forwards every FrameIo call to the host Frame. It holds a reference, so it is only usable while
// that Frame lives.
class ShellFrame final : public FrameIo {
public:
    explicit ShellFrame(Frame& frame) : frame_(frame) {}
    std::span<const std::filesystem::path> dropped_files() const override { return frame_.dropped_files(); }
    void request_repaint() override { frame_.request_repaint(); }
    void set_window_title(std::string_view title) override { frame_.set_window_title(title); }

private:
    Frame& frame_;
};

// ImGui needs End after every Begin, even when Begin returned false. The destructor makes End run
// on every path out of the scope.
struct EndWindow {
    ~EndWindow() { ImGui::End(); }
};

void show_side_panel(AppState& state) {
    if (ImGui::CollapsingHeader("Maps", ImGuiTreeNodeFlags_DefaultOpen)) {
        for (const auto& [id, map] : state.maps) {
            // IDs taken from the map id keep two maps with the same name apart.
            ImGui::PushID(static_cast<int>(id.value));
            if (ImGui::Selectable(map.name.c_str(), state.selected_map == id)) state.selected_map = id;
            ImGui::Indent();
            // Layers are listed from the last one to the first.
            for (auto it = map.layers.rbegin(); it != map.layers.rend(); ++it) ImGui::TextUnformatted(it->name.c_str());
            ImGui::Unindent();
            ImGui::PopID();
        }
    }
    if (ImGui::CollapsingHeader("Grids", ImGuiTreeNodeFlags_DefaultOpen)) gui::sidebar::grids::grid_table_ui(state);
    if (ImGui::CollapsingHeader("Annotations", ImGuiTreeNodeFlags_DefaultOpen))
        for (const auto& [id, layer] : state.annotation_layers) ImGui::TextUnformatted(layer.name.c_str());
}


} // namespace

std::unique_ptr<QuorlithApp> create_app(const CreationContext& context, const AppOptions& options) {
    // Image loaders: nothing to install; the top bar draws no images yet.
    if (!context.gui || !glGetString(GL_VERSION))
        fatal("The window shell must be run with its OpenGL back-end (no OpenGL context was given)");
    // Must come before any other ImGui call here, including those made by the font and style
    // install.
    ImGui::SetCurrentContext(context.gui);
    gl::set_gl_context(std::make_shared<const gl::GlContext>());
    const gl::GlContext& gl = gl::require_gl_context();
    gl::build_gl_info(gl);
    // epoxy gives the version times ten, so 43 is OpenGL 4.3, where debug callbacks are core.
    // Older contexts need GL_KHR_debug.
    if (epoxy_gl_version() < 43 && !epoxy_has_gl_extension("GL_KHR_debug"))
        fatal("Neither glDebugMessageCallback nor glDebugMessageCallbackKHR is available");
    gl::enable_debug_output(gl);
    // The fonts first, then the built-in light style; a built-in text that does not
    // read leaves the toolkit's default style.
    gui::LiveGuiContext gui_context;
    // Installed before gui_context is moved into the designer below.
    gui_context.install(gui::start_font_definitions(), tarnwell::load_style_json(tarnwell::builtin_style_json()));
    AppState state = setup_gl_resources(context.gui, options.gl_setup);
    // gui_context is moved here and must not be used afterwards.
    StyleDesigner designer = StyleDesigner::create(std::move(gui_context), options.designer_platform);
    std::vector<std::unique_ptr<Module>> modules;
    // The push order is the order in which show_module_tabs receives the modules.
    modules.push_back(std::make_unique<ProjectModule>());
    modules.push_back(std::make_unique<AnnotationsModule>());
    modules.push_back(std::make_unique<DerivativesModule>());
    modules.push_back(std::make_unique<MachineLearningModule>());
    modules.push_back(std::make_unique<ValidationModule>());
    modules.push_back(std::make_unique<SettingsModule>());
    return std::make_unique<QuorlithApp>(std::move(state), std::move(designer), std::move(modules));
}

// Pending paint callbacks are dropped before the members they may refer to are destroyed.
QuorlithApp::~QuorlithApp() { drop_pending_paint_callbacks(); }

void QuorlithApp::before_frame() { style_designer.gui.before_frame(); }

void QuorlithApp::update(Frame& frame) {
    // Lives only for this call, matching the lifetime of the Frame it wraps.
    ShellFrame io(frame);
    update_frame(io);
}

void QuorlithApp::post_rendering(int /*width_px*/, int /*height_px*/, Frame& /*frame*/) { post_rendering(); }

void QuorlithApp::post_rendering() {
    // Runs after the frame was drawn. Clearing view_changed afterwards means the next frame sees
    // only changes made from then on.
    MapMaker::compute_tiles_and_screen_positions_for_area(state);
    state.view_changed = false;
}

void QuorlithApp::update_frame(FrameIo& frame) {
    const double now = ImGui::GetTime();
    // A true result from the view update means it has not settled, so another frame is asked for.
    if (state.view.update(now)) frame.request_repaint();
    frame.set_window_title(window_title(state.project_name));

    gui::PanelLayout layout = gui::PanelLayout::main_viewport();
    gui::PanelOptions top = gui::PanelOptions::top_bar();
    // Item spacing plus 25 for the tab row plus 120 for the logo band, whose word mark reaches 125
    // from the top. With a spacing of 4 the bar is 149 high.
    top.default_size = ImGui::GetStyle().ItemSpacing.y + 25.0f + 120.0f;
    layout.top_panel("top_panel", top, [&] {
        show_module_tabs("Menu", modules, state.active_module, state.requested_module, module_tab_sizes(),
                         [&](Module& module, ModuleTabState& tabs) { module.ui(state, tabs); });
        draw_top_bar_logos();
    });
    // Every module updates each frame, not only the active one, after the tabs have drawn.
    for (const auto& module : modules) module->update(state, ImGui::GetCurrentContext());
    layout.left_panel("side_panel", gui::PanelOptions::side_panel(), [&] { show_side_panel(state); });
    layout.bottom_panel("status_bar", gui::PanelOptions::status_bar(), [&] { show_status_bar(state); });
    // Stamped after the status bar has drawn.
    state.last_status_time = std::chrono::steady_clock::now();
    layout.central_panel("central_panel", gui::PanelOptions::central(), [&] {
        std::vector<gui::windows::MapVisibility> visibility;
        // A snapshot of map visibility is passed in, so the window code does not read the maps
        // itself.
        for (const auto& [id, map] : state.maps) visibility.push_back({id.value, map.visible});
        gui::windows::MapWindowsFrame windows_frame;
        windows_frame.maps = visibility;
        windows_frame.layout = state.window_layout;
        if (state.selected_map) windows_frame.selected_map = state.selected_map->value;
        // Returns the id of a window closed this frame, if any.
        const auto closed = gui::windows::show_map_windows(
            *state.windows, windows_frame, [&](std::uint64_t map_id) { return create_map_window(state, map_id); },
            [&](WindowBehaviour& window) { window.show_contents(state); });
        // Closing a window hides its map rather than removing it. An id with no map is ignored.
        if (closed)
            if (auto map = state.maps.find(MapId{*closed}); map != state.maps.end()) map->second.visible = false;
    });
    // Runs after the map windows have drawn.
    ViewNavigation::rerange_noted_maps(state);

    gui::windows::ImGuiDialogHost dialogs([&](WindowBehaviour& dialog) { dialog.show_contents(state); });
    // Dialogs are drawn after the panels, so they sit above them.
    dialog_pass(*state.windows, dialogs);

    if (state.show_style_designer) {
        bool open = true;
        // Begin's result only tells whether contents should be drawn. open turns false when the
        // user closes the window.
        const bool drawn = ImGui::Begin("Style Designer##style_designer", &open);
        {
            const EndWindow end;
            if (drawn) {
                show_style_designer_window(style_designer);
                // Raised each drawn frame so it stays above the map windows.
                ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
            }
        }
        // Closing the window turns the designer off until something sets the flag again.
        if (!open) state.show_style_designer = false;
    }

    // Each dropped path goes to either the grid loader or the shapefile importer, as
    // handle_dropped_files chooses.
    handle_dropped_files(
        frame.dropped_files(), [&](const std::filesystem::path& path) { file_handlers::load_grid_file(state, path); },
        [&](const std::filesystem::path& path) { file_handlers::import_shapefile(state, path); });

    // Returns how many tasks remain after this pass.
    const std::size_t tasks_left = task_pass(*state.tasks, state);
    std::uint64_t queued = 0;
    {
        // The lock is held only inside this block, just long enough to read the count.
        auto queue = state.compositor->render_queue()->lock();
        queued = queue->get_queue_summary().total_requests;
    }
    RepaintDemand demand;
    demand.tasks_left = tasks_left;
    demand.queued_requests = queued;
    // With every map hidden no window works on a request, and asking would spin until one shows.
    demand.zoom_pending = state.zoom_request.kind != ZoomKind::None &&
                          std::any_of(state.maps.begin(), state.maps.end(), [](const auto& m) { return m.second.visible; });
    // The view is still moving towards its targets, so frames must keep coming.
    demand.view_unsettled = !state.view.shows_targets();
    // All demands are weighed together. No repaint is asked for when nothing is pending.
    if (frame_needs_repaint(demand)) frame.request_repaint();
}

} // namespace quorlith
