#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct ImGuiContext;

namespace quorlith {

struct AppState;

// The `active_module` and `requested_module` bytes of the application state.
enum class ModuleKind : std::uint8_t {
    Project = 0,
    Annotations = 1,
    Derivatives = 2,
    MachineLearning = 3,
    Validation = 4,
    Settings = 5,
    None = 6,
};

struct TabVec2 {
    float x = 0, y = 0;
};
struct TabRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool operator==(const TabRect&) const = default;
};

// The toolkit side of the tab bar: layout, input and painting.
class TabBarToolkit {
public:
    struct Button {
        TabRect rect;
        bool hovered = false;
        bool clicked = false;
    };
    virtual ~TabBarToolkit() = default;
    // Lays the name out, registers the button at `cursor` for clicks and paints its text
    // below the `extra_height` strip.
    virtual Button tab_button(std::string_view name, TabVec2 cursor, float extra_height) = 0;
    // Starts the content area under the selected tab; end_content closes it.
    virtual void begin_content(const TabRect& tab) = 0;
    virtual void end_content() = 0;
    virtual void label(std::string_view text) = 0;
};

// What the tab bar keeps from one frame to the next.
struct TabBarMemory {
    std::optional<std::string> selected;
    std::optional<TabRect> selected_rect;
    std::optional<TabRect> hovered_rect;
};

// Built at the start of every tab-bar pass and handed to each module's ui.
class ModuleTabState {
public:
    // `active_module` is the application state's byte that the drawn tab's tools publish.
    ModuleTabState(TabBarToolkit& toolkit, ModuleKind& active_module, std::optional<std::string> selected,
                   TabVec2 cursor);
    ~ModuleTabState();
    ModuleTabState(const ModuleTabState&) = delete;
    ModuleTabState& operator=(const ModuleTabState&) = delete;

    // Draws one tab button; true when it is the selected tab, whose tools the caller then
    // draws into the content area.
    bool show_tab(std::string_view name);
    // Written by the tab whose tools are drawn.
    void set_active_module(ModuleKind kind) { active_module_ = kind; }
    TabBarToolkit& toolkit() { return toolkit_; }
    // The state to persist: the selection falls back to the first tab when none matched.
    TabBarMemory store();

    std::optional<std::string> selected;
    std::optional<std::string> first;
    TabVec2 cursor;
    std::optional<TabRect> selected_rect;
    std::optional<TabRect> hovered_rect;
    float tab_extra_height = 5.0f;
    bool content_shown = false;

private:
    void close_content();

    TabBarToolkit& toolkit_;
    ModuleKind& active_module_;
    bool content_open_ = false;
};

// One top-bar tab set. Implementors carry no data.
class Module {
public:
    virtual ~Module() = default;
    virtual void ui(AppState& state, ModuleTabState& tabs) = 0;
    virtual void update(AppState& state, ImGuiContext* gui) = 0;
    virtual void select(ModuleTabState& tabs) = 0;
    virtual ModuleKind kind() const = 0;
};

// The end of the tab-bar pass: takes the pending request (leaving None behind), selects the
// first module of that kind, then calls `ui` on every module in order.
void run_module_tabs(std::span<const std::unique_ptr<Module>> modules, ModuleKind& requested_module,
                     ModuleTabState& tabs, const std::function<void(Module&)>& ui);

// Derivatives, Machine Learning and Validation: a tab with "Coming soon...".
class PlaceholderModule : public Module {
public:
    PlaceholderModule(std::string name, ModuleKind kind) : name_(std::move(name)), kind_(kind) {}
    void ui(AppState& state, ModuleTabState& tabs) override;
    void update(AppState& state, ImGuiContext* gui) override;
    void select(ModuleTabState& tabs) override;
    ModuleKind kind() const override { return kind_; }
    // The body of ui; it needs nothing of the application state.
    void draw(ModuleTabState& tabs);

private:
    std::string name_;
    ModuleKind kind_;
};

class DerivativesModule : public PlaceholderModule {
public:
    DerivativesModule() : PlaceholderModule("Derivatives", ModuleKind::Derivatives) {}
};
class MachineLearningModule : public PlaceholderModule {
public:
    MachineLearningModule() : PlaceholderModule("Machine Learning", ModuleKind::MachineLearning) {}
};
class ValidationModule : public PlaceholderModule {
public:
    ValidationModule() : PlaceholderModule("Validation", ModuleKind::Validation) {}
};

} // namespace quorlith
