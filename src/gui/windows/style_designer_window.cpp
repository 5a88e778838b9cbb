#include "gui/windows/style_designer_window.h"

#include <optional>
#include <system_error>
#include <thread>

#include <imgui.h>

#include "gui/fonts.h"
#include "gui/widgets.h"
#include "platform/dialogs.h"
#include "platform/file_dialogs.h"
#include "tarnwell/imgui_style.h"
#include "error_reporting/error_reporting.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

class NativeDesignerPlatform final : public tarnwell::Platform {
public:
    std::optional<std::filesystem::path> open_file(const tarnwell::FileFilter& filter,
                                                   const std::filesystem::path& start_dir) override {
        return platform::file_dialogs()->open_file("", {convert(filter)}, start_dir);
    }
    std::optional<std::vector<std::filesystem::path>> open_files(const tarnwell::FileFilter& filter,
                                                                 const std::filesystem::path& start_dir) override {
        return platform::file_dialogs()->open_files("", {convert(filter)}, start_dir);
    }
    std::optional<std::filesystem::path> save_file(const tarnwell::FileFilter& filter,
                                                   const std::filesystem::path& start_dir,
                                                   std::string_view default_extension) override {
        return platform::file_dialogs()->save_file("", {convert(filter)}, start_dir, default_extension);
    }
    void show_error(std::string_view title, std::string_view text) override {
        platform::message_boxes()->show(platform::MessageLevel::Error, title, text);
    }
    void spawn(std::function<void()> work) override {
        try {
            std::thread([work = std::move(work)] {
                try {
                    work();
                } catch (const FatalError& error) {
                    error_reporting::report_fatal_error(error);
                }
            }).detach();
        } catch (const std::system_error&) {
            fatal("failed to spawn thread");
        }
    }

private:
    static platform::FileFilter convert(const tarnwell::FileFilter& f) { return {f.name, f.extensions}; }
};

} // namespace

std::shared_ptr<tarnwell::Platform> native_designer_platform() { return std::make_shared<NativeDesignerPlatform>(); }

StyleDesigner StyleDesigner::create(gui::LiveGuiContext gui, std::shared_ptr<tarnwell::Platform> platform) {
    if (!platform) platform = native_designer_platform();
    tarnwell::StyleDesigner designer = tarnwell::StyleDesigner::create(gui.fonts(), std::move(platform));
    designer.font_code_points = gui::atlas_code_points();
    return StyleDesigner{std::move(designer), std::move(gui), tarnwell::StyleEditor{}};
}

DesignerDemand show_style_designer_window(StyleDesigner& d) {
    const auto applied = d.designer.apply_received(d.gui);
    // The editor's "Colors" list names the palette of what was opened, whatever was picked there before.
    if (applied.style) d.editor.follow(ImGui::GetStyle());
    // The buttons are of the toolkit's interactive height, so the row is too.
    ImGui::AlignTextToFramePadding();
    d.designer.file_buttons(d.gui);
    ImGui::BeginChild("style_editor", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
    d.editor.draw(ImGui::GetStyle());
    ImGui::EndChild();
    // A number typed into the editor may lie beyond what the toolkit can draw (or a style
    // file would give); the windows after this one draw with it.
    tarnwell::clamp_to_drawable(ImGui::GetStyle());
    // Above the map windows and dialogs, yet under its own lists (the editor's "Fonts" and
    // "Colors" selectors, "To Clipboard"): over them it would hide them and block its own input.
    gui::bring_current_window_to_front();
    gui::raise_open_popups();
    // Read after the buttons: a worker started by this frame's click counts.
    return {applied.fonts || applied.style, d.designer.awaiting_results()};
}

} // namespace quorlith
