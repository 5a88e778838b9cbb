#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_frame.h"
#include "controllers/project_changes.h"
#include "controllers/pyramids.h"
#include "gl/gl.h"
#include "gui/dropped_files.h"
#include "gui/file_handlers.h"
#include "gui/fonts.h"
#include "gui/gui_context.h"
#include "gui/last_modals.h"
#include "gui/noted_letters.h"
#include "gui/map/map_maker.h"
#include "gui/save_question.h"
#include "gui/windows/dialog_host.h"
#include "gui/windows/map_window.h"
#include "gui/windows/map_plugins/view_navigation.h"
#include "gui/windows/map_window_host.h"
#include "gui/widgets.h"
#include "gui/windows/show_windows.h"
#include "gui/windows/style_designer_window.h"
#include "gui/sidebar/side_panel.h"
#include "gui/status_bar.h"
#include "gui/top_bar.h"
#include "modules/module_tabs_imgui.h"
#include "modules/annotations_module.h"
#include "modules/project_module.h"
#include "modules/settings_module.h"
#include "gui/window_icon.h"
#include "util/fatal.h"
#include "util/log.h"
#include "tarnwell/style_json.h"

namespace quorlith {
namespace {

class ShellFrame final : public FrameIo {
public:
    explicit ShellFrame(Frame& frame) : frame_(frame) {}
    std::span<const std::filesystem::path> dropped_files() const override { return frame_.dropped_files(); }
    void request_repaint() override { frame_.request_repaint(); }
    void request_repaint_within(double seconds) override { frame_.request_repaint_within(seconds); }
    void set_window_title(std::string_view title) override { frame_.set_window_title(title); }
    bool close_requested() const override { return frame_.close_requested(); }
    void close_window() override { frame_.close_window(); }

private:
    Frame& frame_;
};

struct EndWindow {
    ~EndWindow() { ImGui::End(); }
};

// The names the panels and windows draw, whatever they came from (typed, loaded, a file's name).
void note_project_text(const AppState& state) {
    gui::note_text(state.project_name);
    for (const auto& [id, grid] : state.grids) {
        gui::note_text(grid.name);
        gui::note_text(grid.path.native());
        if (grid.load_error) gui::note_text(*grid.load_error);
    }
    for (const auto& [id, map] : state.maps) {
        gui::note_text(map.name);
        for (const RenderLayer& layer : map.layers) gui::note_text(layer.name);
    }
    for (const auto& [id, graph] : state.derivative_graphs) gui::note_text(graph.name);
    for (const auto& [id, layer] : state.annotation_layers) gui::note_text(layer.name);
}

} // namespace

std::unique_ptr<QuorlithApp> create_app(const CreationContext& context, const AppOptions& options) {
    // Image loaders: nothing to install; the top bar draws no images yet.
    if (!context.gui || !glGetString(GL_VERSION))
        fatal("The window shell must be run with its OpenGL back-end (no OpenGL context was given)");
    ImGui::SetCurrentContext(context.gui);
    gl::set_gl_context(std::make_shared<const gl::GlContext>());
    const gl::GlContext& gl = gl::require_gl_context();
    gl::build_gl_info(gl);
    if (epoxy_gl_version() < 43 && !epoxy_has_gl_extension("GL_KHR_debug"))
        fatal("Neither glDebugMessageCallback nor glDebugMessageCallbackKHR is available");
    gl::enable_debug_output(gl);
    // The fonts first, then the built-in light style; a built-in text that does not
    // read leaves the toolkit's default style.
    gui::LiveGuiContext gui_context;
    gui_context.install(gui::start_font_definitions(), tarnwell::load_style_json(tarnwell::builtin_style_json()));
    AppState state = setup_gl_resources(context.gui, options.gl_setup);
    mark_project_unchanged(state); // closing at once asks nothing
    StyleDesigner designer = StyleDesigner::create(std::move(gui_context), options.designer_platform);
    std::vector<std::unique_ptr<Module>> modules;
    modules.push_back(std::make_unique<ProjectModule>());
    modules.push_back(std::make_unique<AnnotationsModule>());
    modules.push_back(std::make_unique<DerivativesModule>());
    modules.push_back(std::make_unique<MachineLearningModule>());
    modules.push_back(std::make_unique<ValidationModule>());
    modules.push_back(std::make_unique<SettingsModule>());
    return std::make_unique<QuorlithApp>(std::move(state), std::move(designer), std::move(modules));
}

QuorlithApp::~QuorlithApp() { drop_pending_paint_callbacks(); }

void QuorlithApp::before_frame() { style_designer.gui.before_frame(); }

void QuorlithApp::update(Frame& frame) {
    ShellFrame io(frame);
    update_frame(io);
}

void QuorlithApp::post_rendering(int /*width_px*/, int /*height_px*/, Frame& /*frame*/) { post_rendering(); }

void QuorlithApp::post_rendering() {
    MapMaker::compute_tiles_and_screen_positions_for_area(state);
    state.view_changed = false;
}

std::uint64_t QuorlithApp::picture_fingerprint() const { return MapMaker::paint_fingerprint(state); }

void QuorlithApp::update_frame(FrameIo& frame) {
    const double now = ImGui::GetTime();
    if (state.view.update(now)) frame.request_repaint();
    frame.set_window_title(window_title(state.project_name));
    // Started by a grid menu in the side panel; its end adds the menu's pyramid entry.
    const bool probe_ended_before = pyramids::gdaladdo_probe().probed();

    gui::PanelLayout layout = gui::PanelLayout::main_viewport();
    gui::PanelOptions top = gui::PanelOptions::top_bar();
    top.default_size = ImGui::GetStyle().ItemSpacing.y + 25.0f + 120.0f;
    layout.top_panel("top_panel", top, [&] {
        show_module_tabs("Menu", modules, state.active_module, state.requested_module, module_tab_sizes(),
                         [&](Module& module, ModuleTabState& tabs) { module.ui(state, tabs); });
        draw_top_bar_logos();
    });
    for (const auto& module : modules) module->update(state, ImGui::GetCurrentContext());
    layout.left_panel("side_panel", gui::PanelOptions::side_panel(), [&] { show_side_panel(state); });
    layout.bottom_panel("status_bar", gui::PanelOptions::status_bar(), [&] { show_status_bar(state); });
    state.last_status_time = std::chrono::steady_clock::now();
    // A map window's title follows its map's name from inside the window, after its title bar
    // was drawn: a renamed map shows its new name only in the frame after.
    const auto map_window_titles = [this] {
        std::vector<std::string> titles;
        for (const auto& [id, window] : state.windows->lock()->map_windows) titles.push_back(window->title());
        return titles;
    };
    const std::vector<std::string> titles_before = map_window_titles();
    layout.central_panel("central_panel", gui::PanelOptions::central(), [&] {
        std::vector<gui::windows::MapVisibility> visibility;
        for (const auto& [id, map] : state.maps) visibility.push_back({id.value, map.visible});
        gui::windows::MapWindowsFrame windows_frame;
        windows_frame.maps = visibility;
        windows_frame.layout = static_cast<std::uint8_t>(state.window_layout);
        if (state.selected_map) windows_frame.selected_map = state.selected_map->value;
        const auto closed = gui::windows::show_map_windows(
            *state.windows, windows_frame, [&](std::uint64_t map_id) { return create_map_window(state, map_id); },
            [&](WindowBehaviour& window) { window.show_contents(state); });
        if (closed)
            if (auto map = state.maps.find(MapId{*closed}); map != state.maps.end()) map->second.visible = false;
    });
    const bool titles_changed = map_window_titles() != titles_before;
    const bool ranges_changed = ViewNavigation::rerange_noted_maps(state);

    gui::windows::ImGuiDialogHost dialogs([&](WindowBehaviour& dialog) { dialog.show_contents(state); });
    dialog_pass(*state.windows, dialogs);
    const std::size_t dialogs_drawn = state.windows->lock()->dialogs.size();

    DesignerDemand designer_demand;
    if (state.show_style_designer) {
        bool open = true;
        // Fitted to its contents the window would be one button row high: the style editor
        // below fills whatever height there is and asks for none.
        ImGui::SetNextWindowSize(ImVec2(560.0f, 620.0f), ImGuiCond_FirstUseEver);
        const bool drawn = ImGui::Begin("Style Designer##style_designer", &open);
        {
            const EndWindow end;
            if (drawn) designer_demand = show_style_designer_window(style_designer);
        }
        if (!open) state.show_style_designer = false;
    }
    // Every window is drawn: the popups go on top of them all, whatever was raised this frame.
    gui::finish_frame_popups();

    handle_dropped_files(
        frame.dropped_files(), [&](const std::filesystem::path& path) { file_handlers::load_grid_file(state, path); },
        [&](const std::filesystem::path& path) { file_handlers::import_shapefile(state, path); });

    const std::size_t tasks_before = state.tasks->lock()->size();
    const std::size_t tasks_left = task_pass(*state.tasks, state);
    // After the task pass, which ends a save started for closing.
    if (frame.close_requested() ? window_close.requested(state) : window_close.poll(state)) frame.close_window();
    // The modals after every other window, the questions last: they wait while another is open. An
    // answer is taken in the next frame.
    gui::show_last_modals();
    const bool questions_unsettled = gui::show_save_questions();
    std::uint64_t queued = 0;
    {
        auto queue = state.compositor->render_queue()->lock();
        queued = queue->get_queue_summary().total_requests;
    }
    RepaintDemand demand;
    demand.tasks_left = tasks_left;
    demand.tasks_finished = tasks_before > tasks_left;
    // A file dropped or a task finished after the dialog pass may have opened one.
    demand.dialogs_unsettled =
        dialogs.drew_hidden() || state.windows->lock()->dialogs.size() != dialogs_drawn || questions_unsettled;
    demand.queued_requests = queued;
    // With every map hidden no window works on a request, and asking would spin until one shows.
    demand.zoom_pending =
        state.zoom_request.kind != ZoomKind::None &&
        std::any_of(state.maps.begin(), state.maps.end(), [](const auto& m) { return m.second.visible; });
    demand.view_unsettled = !state.view.shows_targets() || ranges_changed || titles_changed;
    demand.probe_pending = !probe_ended_before && pyramids::gdaladdo_probe().started();
    demand.designer_pending = designer_demand.applied;
    demand.designer_awaiting = designer_demand.awaiting;
    note_project_text(state);
    gui::note_typed_text();
    demand.letters_wanted = style_designer.gui.want_letters(gui::take_noted_letters());
    if (frame_needs_repaint(demand))
        frame.request_repaint();
    else if (demand.tasks_left > 0 || demand.designer_awaiting)
        frame.request_repaint_within(kTaskPollSeconds);
}

} // namespace quorlith
