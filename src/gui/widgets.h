#pragma once
// Small widgets the GUI toolkit lacks: panels that share the main window,
// hyperlinks, a busy spinner, headings and a few layout helpers. All of them
// draw through the current ImGui context and run on the GUI thread only.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorlith::gui {

// Context settings the program relies on: nothing is written to disk (no imgui.ini, no log file).
void configure_io(ImGuiIO& io);

// Colours of the style that ImGui's own style has no slot for.
struct ExtraVisuals {
    ImU32 hyperlink_color = IM_COL32(0, 155, 255, 255);
};
ExtraVisuals& extra_visuals();

// Text colour of a widget by its interaction state, from the style's text colours: the
// closer to the text colour, the more the widget is engaged.
enum class WidgetState { NonInteractive, Inactive, Hovered, Active }; // Active: pressed or focused
ImU32 widget_text_colour(WidgetState state);


// The side panel's width at start: its layer rows' labels fit beside their controls.
inline constexpr float kSidePanelDefaultWidth = 300.0f;

struct PanelOptions {
    ImVec2 inner_margin{8.0f, 2.0f};
    bool separator_line = true;
    bool resizable = false;
    // Width of side panels, height of top and bottom panels, in points. Top and
    // bottom panels grow to their content.
    float default_size = 20.0f;
    // A side panel is also never narrower than its body asks for (require_panel_reach).
    float min_size = 0.0f;

    // The main window's panels, sized as the application frame lays them out.
    static PanelOptions top_bar();
    static PanelOptions side_panel();
    static PanelOptions status_bar();
    static PanelOptions central();
};

// Splits an area of the screen into panels in the order they are added: each
// panel takes its strip off what is left, the central panel takes the rest.
// Panel sizes persist in the toolkit's per-id storage; the content size of a
// frame sets the panel size of the next one.
class PanelLayout {
public:
    PanelLayout(ImVec2 pos, ImVec2 size);
    static PanelLayout main_viewport();

    void top_panel(const char* id, const PanelOptions& options, const std::function<void()>& body);
    void bottom_panel(const char* id, const PanelOptions& options, const std::function<void()>& body);
    void left_panel(const char* id, const PanelOptions& options, const std::function<void()>& body);
    // Returns the central panel's content rectangle (inside its margin).
    ImRect central_panel(const char* id, const PanelOptions& options, const std::function<void()>& body);

private:
    enum class Side { Top, Bottom, Left, Central };
    ImRect panel(Side side, const char* id, const PanelOptions& options, const std::function<void()>& body);

    ImVec2 min_;
    ImVec2 max_;
};

// Inside the body of a side panel: a control that cannot shrink reaches `screen_x`. From the
// next frame on the panel stays wide enough for it; the user cannot drag it narrower.
void require_panel_reach(float screen_x);

// Text in the hyperlink colour, underlined while hovered, with a hand cursor
// and, when `url` is given, the link as tooltip. True when clicked.
bool hyperlink(std::string_view label, const char* url = nullptr);

// A busy indicator: an arc turning with the frame time, in a square of side
// `size` (the interactive height when 0). Callers keep frames coming while it shows.
void spinner(float size = 0.0f);
// The spinner's drawing alone, for widgets that draw it into their own area.
void draw_spinner(ImDrawList* draw_list, ImVec2 center, float radius, double time, ImU32 color);

// A label in the heading text style.
void heading(std::string_view text);

// A name cut short in a row keeps at least this much room.
inline constexpr float kLeastNameWidth = 40.0f;

// One line of text within `max_width` points: a longer text is cut between characters and
// ends in "…", and shows whole as the tooltip. Returns the width drawn.
float fitted_text(std::string_view text, float max_width);

// A vertical line between items of a horizontal row.
void vertical_separator();

// A label sized to its text that paints the selection colour while `selected`. True when clicked.
bool selectable_label(std::string_view label, bool selected);

// Context menu of the last item (right click), at least 150 points wide. Close with ImGui::EndPopup.
bool begin_context_menu(const char* str_id = nullptr);
inline constexpr float kContextMenuMinWidth = 150.0f;

// Lays items out from the right edge of the content region leftwards on the
// current line: call next(width) before each item.
class RightToLeft {
public:
    RightToLeft();
    void next(float item_width);

private:
    float right_;
    float y_;
};

// Width of a button with this label in the current style.
float button_width(std::string_view label);

// Adds a raw OpenGL paint callback to a draw list. The renderer backend neither
// restores the state a callback changes nor resets the active texture unit, so
// the callback is bracketed: the framebuffer bindings, sRGB writing, the active
// texture unit and the colour mask are saved before and restored after it, then
// the backend's own state is set again.
void add_gl_callback(ImDrawList* draw_list, ImDrawCallback callback, void* user_data);

// A dialog window as the application frame shows it: identity from `id` alone,
// top-left corner at `first_pos` the first time (the user may move it), sized to
// its content (ImGui's auto-fit follows the content width; there is no starting
// width to wrap text at), minimum size zero, not resizable, no scrolling,
// collapsible, no close button. Like ImGui::Begin, always pair it with ImGui::End.
bool begin_dialog_window(std::string_view title, std::uint64_t id, ImVec2 first_pos);

// Moves the current window (just begun) back onto the main viewport where it sticks out, as
// far as its size allows: a menu that grew after it opened keeps its last entries in reach.
void keep_current_window_on_screen();

// Puts the current window on top of the normal window layer for this frame.
void bring_current_window_to_front();
// Puts every open popup (a combo's list, a context menu) back on top: a window raised over
// its own popup would hide it and take the clicks meant for it.
void raise_open_popups();
// Once every window of the frame is drawn. Escape closes the open popups (a context menu with
// its submenus, a list; not a modal nor what lies under it), unless a text field was being edited
// and took the key, and gives the focus back to the window that opened them, so the next click
// reaches what it aims at. The popups still open are put above every window, in their order.
void finish_frame_popups();

} // namespace quorlith::gui
