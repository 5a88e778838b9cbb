/*
 * Holds the built-in text tables per locale and the process-wide current locale. translate looks a
 * key up in the requested locale, then in shorter forms of its name, then in "en".
 * available_locales lists the table names. The current locale is a string under its own mutex,
 * read and replaced whole.
 */
#include "util/translations.h"

#include <map>
#include <mutex>

namespace quorlith {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;
using Tables = std::map<std::string, Table, std::less<>>;

const Tables& tables() {
    // Function-local static: built once, safe for concurrent first callers, read-only afterwards.
    static const Tables t = {
        {"en",
         {
             {"annotations", "Annotations"},
             {"grids", "Grids"},
             {"languages.de", "Deutsch"},
             {"languages.en", "English"},
             {"layerOptions.choose_colormap", "Choose Colormap"},
             {"layerOptions.color", "Color"},
             {"layerOptions.opacity", "Opacity"},
             {"layerOptions.show_hillshade", "Show Hillshade"},
             {"layerOptions.symbol", "Symbol"},
             {"menu.annotations.auto_aim", "Auto-Aim"},
             {"menu.annotations.create", "Create"},
             {"menu.annotations.delete", "Remove"},
             {"menu.annotations.edit", "Edit"},
             {"menu.annotations.enable_auto_aim", "Enable Auto-Aim"},
             {"menu.annotations.help_create",
              "To create an annotation, left click the map at the position you want the new annotation to be. "
              "For polygons right click to complete it."},
             {"menu.annotations.help_delete",
              "To remove an annotation, move the cursor near the annotation to be deleted. When you left-click, "
              "the closest annotation will be deleted."},
             {"menu.annotations.help_edit",
              "To edit an annotation, move the cursor near the map position where the annotation you want to "
              "edit is. The closest annotation will be highlighted. Left click and drag to move the annotation. "
              "For polygons right click to delete closest point."},
             {"menu.annotations.metric_max", "Max"},
             {"menu.annotations.metric_min", "Min"},
             {"menu.annotations.mode", "Mode"},
             {"menu.annotations_tab", "Annotations"},
             {"menu.derivatives_tab", "Derivatives"},
             {"menu.grids.create_derivative", "Create Derivative"},
             {"menu.grids.export_grid", "Export Grid"},
             {"menu.grids.open_grid", "Open Grid"},
             {"menu.grids.open_recent", "Open Recent"},
             {"menu.grids_tab", "Grids"},
             {"menu.help.quorlith_website", "Quorlith Website"},
             {"menu.help_tab", "Help"},
             {"menu.machine_learning_tab", "Machine Learning"},
             {"menu.project.load_project", "Load Project"},
             {"menu.project.new_project", "New Project"},
             {"menu.project.save_project", "Save Project"},
             {"menu.project.save_project_as", "Save Project As..."},
             {"menu.project_tab", "Project"},
             {"menu.settings.language", "Language"},
             {"menu.settings.placeholder", "Placeholder"},
             {"menu.settings.show_designer", "Show UI style editor"},
             {"menu.settings_tab", "Settings"},
             {"menu.validation_tab", "Validation"},
             {"menu.view.annotation_transparency", "Annotation Transparency"},
             {"menu.view.free", "Free"},
             {"menu.view.grid", "Grid"},
             {"menu.view.horizontal", "Horizontal"},
             {"menu.view.vertical", "Vertical"},
             {"menu.view.window_layout", "Window Layout"},
             {"menu.view_tab", "View"},
             {"minimap", "Minimap"},
         }},
    };
    return t;
}

// Both maps compare with std::less<>, so string_view arguments are looked up without building a
// std::string. The returned pointer stays valid for the whole run, since the tables are const once
// built.
const std::string* find(std::string_view locale, std::string_view key) {
    const auto table = tables().find(locale);
    if (table == tables().end()) return nullptr;
    const auto entry = table->second.find(key);
    return entry == table->second.end() ? nullptr : &entry->second;
}

// The locale name and the mutex that guards every read and write of it.
struct CurrentLocale {
    std::mutex mutex;
    std::string name = "en";
};

// Function-local static, so the name and mutex exist before the first get or set, whichever thread
// calls first.
CurrentLocale& current() {
    static CurrentLocale c;
    return c;
}

} // namespace

// Example: for "de-AT" and "grids", "de-AT" has no table, the loop tries "de" (no table either),
// and "en" gives "Grids". An unknown key "foo" instead comes back as "de-AT.foo".
std::string translate(std::string_view locale, std::string_view key) {
    if (const auto* text = find(locale, key)) return *text;
    std::string_view name = locale;
    // Each pass cuts the name at its last dash and retries. Any "-x" left at the end is cut too,
    // so "en-x-abc" becomes "en-x" and then "en" before the lookup.
    for (auto dash = name.rfind('-'); dash != std::string_view::npos; dash = name.rfind('-')) {
        name = name.substr(0, dash);
        while (name.ends_with("-x")) name.remove_suffix(2);
        if (const auto* text = find(name, key)) return *text;
    }
    // Last resort before giving up: the English text.
    if (const auto* text = find("en", key)) return *text;
    if (locale.empty()) return std::string(key);
    // The marker uses the full locale as passed, not the shortened names tried above.
    std::string out(locale);
    out += '.';
    out += key;
    return out;
}

std::vector<std::string> available_locales() {
    std::vector<std::string> out;
    for (const auto& [name, table] : tables()) out.push_back(name); // std::map keeps byte order
    return out;
}

// Returns a copy taken under the lock, so a concurrent set_current_locale never hands back a
// half-written name.
std::string current_locale() {
    auto& c = current();
    std::lock_guard lock(c.mutex);
    return c.name;
}

void set_current_locale(std::string locale) {
    auto& c = current();
    std::lock_guard lock(c.mutex);
    c.name = std::move(locale);
}

// Only the first preferred entry is tried, against available in its given order, and the first
// locale it begins with wins. Example: available [de, en] with preferred [en-GB, de] gives en;
// with preferred [fr, de] it gives nullopt, since de is never tried.
std::optional<std::string> choose_locale(const std::vector<std::string>& available,
                                         const std::vector<std::string>& preferred) {
    if (preferred.empty()) return std::nullopt;
    const std::string& first = preferred.front();
    for (const auto& locale : available)
        if (first.starts_with(locale)) return locale;
    return std::nullopt;
}

} // namespace quorlith
