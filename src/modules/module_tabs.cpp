/*
 * Runs the toolkit-neutral tab bar. ModuleTabState draws tab buttons left to right, opens the
 * content area only under the selected one, and closes it before the next button, on store or on
 * destruction, so begin and end stay paired. run_module_tabs applies a pending module request
 * before any tab is drawn, so it takes effect in the same pass. Placeholder modules show a tab
 * with a fixed label.
 */
#include "modules/module_tabs.h"

#include <utility>

namespace quorlith {

ModuleTabState::ModuleTabState(TabBarToolkit& toolkit, ModuleKind& active_module,
                               std::optional<std::string> selected_tab, TabVec2 start)
    : selected(std::move(selected_tab)), cursor(start), toolkit_(toolkit), active_module_(active_module) {}

ModuleTabState::~ModuleTabState() {
    // Keeps the toolkit balanced when a module's tools unwind.
    if (content_open_) toolkit_.end_content();
}

void ModuleTabState::close_content() {
    if (!content_open_) return;
    content_open_ = false;
    toolkit_.end_content();
}

bool ModuleTabState::show_tab(std::string_view name) {
    // Closing first means at most one content area is open at any time.
    close_content(); // the previous tab's tools are done
    // The first tab drawn becomes the fallback selection that store uses.
    if (!first) first = std::string(name);
    const TabBarToolkit::Button button = toolkit_.tab_button(name, cursor, tab_extra_height);
    cursor.x += button.rect.max_x - button.rect.min_x; // no spacing between tabs
    if (button.hovered) hovered_rect = button.rect;
    // With nothing selected yet, the first tab shown takes the selection and draws its tools this
    // pass.
    if (button.clicked || !selected) selected = std::string(name);
    // Any other tab returns here with no content area opened.
    if (*selected != name) return false;
    selected_rect = button.rect;
    content_shown = true;
    toolkit_.begin_content(button.rect);
    content_open_ = true;
    return true;
}

TabBarMemory ModuleTabState::store() {
    close_content();
    std::optional<std::string> selection = selected ? selected : first;
    // A stored name that no tab has (a translated name after a language change).
    if (!content_shown) selection = first;
    return TabBarMemory{std::move(selection), selected_rect, hovered_rect};
}

void run_module_tabs(std::span<const std::unique_ptr<Module>> modules, ModuleKind& requested_module,
                     ModuleTabState& tabs, const std::function<void(Module&)>& ui) {
    // The request is cleared before it is applied, so it acts once; a kind no module has is
    // dropped without effect.
    const ModuleKind requested = std::exchange(requested_module, ModuleKind::None);
    if (requested != ModuleKind::None) {
        for (const auto& module : modules) {
            if (module->kind() == requested) {
                module->select(tabs);
                break;
            }
        }
    }
    // Every module's ui runs, selected or not, because each one draws its own tab button.
    for (const auto& module : modules) ui(*module);
}

void PlaceholderModule::ui(AppState& /*state*/, ModuleTabState& tabs) { draw(tabs); }

void PlaceholderModule::update(AppState& /*state*/, ImGuiContext* /*gui*/) {}

void PlaceholderModule::select(ModuleTabState& tabs) { tabs.selected = name_; }

void PlaceholderModule::draw(ModuleTabState& tabs) {
    if (!tabs.show_tab(name_)) return;
    tabs.set_active_module(kind_);
    tabs.toolkit().label("Coming soon...");
}

} // namespace quorlith
