#pragma once
// Frames of every kind of widget the program draws, laid out by the toolkit without a
// window or renderer: what a style must survive once it is applied. Shared by the tests
// and the style fuzz target.

#include <imgui.h>

namespace tarnwell::testing {

// A toolkit context of its own with the toolkit's built-in font, current while it lives.
class HeadlessToolkit {
public:
    // With `fonts`, a built atlas that outlives this context, its fonts are used.
    explicit HeadlessToolkit(ImFontAtlas* fonts = nullptr);
    ~HeadlessToolkit();
    HeadlessToolkit(const HeadlessToolkit&) = delete;
    HeadlessToolkit& operator=(const HeadlessToolkit&) = delete;

private:
    ImGuiContext* context_;
    ImGuiContext* previous_;
};

// Draws `count` frames with the current style: windows with both scroll bars and resize
// grips, a menu bar and menus with a submenu, tab bars with closable tabs (shrunk and
// scrolled), tables with headers and scrolling, child windows, popups and a modal, combos,
// tooltips and the designer's style editor. Each popup kind is opened in turn; the pointer
// sweeps the screen and presses now and then, so hovered, held and closing states are drawn.
void draw_every_widget_kind(int count);

} // namespace tarnwell::testing
