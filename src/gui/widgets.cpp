/*
 * Lays out the application's edge panels and supplies small widgets and helpers shared by the GUI.
 * PanelLayout starts from a rectangle, usually the main viewport's work area, and each panel call
 * takes a strip from one side of what remains and shrinks it; the central panel takes the rest.
 * Panel sizes live in the toolkit's state storage under a hash of the panel's window name, and a
 * left panel also records the width its controls reported through require_panel_reach while its
 * body ran, so sizes that depend on content take effect one frame later. The file also wraps
 * custom OpenGL draw callbacks with saving and restoring of GL state, and closes open menus on
 * Escape at the end of each frame.
 */
#include "gui/widgets.h"

#include "gui/fonts.h"
#include "gui/noted_letters.h"
#include "types/gui_types/window_types.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

namespace quorlith::gui {
namespace {

// Panels are fixed windows: positioned and sized by code each frame, with nothing saved to disk,
// and never raised on focus, so dialogs and popups stay above them.
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;

// Width of the strip along a side panel's edge that resizes it: the panel's whole margin.
constexpr float kResizeGrabWidth = 8.0f;
// The grip drawn at the middle of that edge, so that the strip can be found.
constexpr float kGripLength = 36.0f;

// What the body of the panel being drawn needs: the right-most point its fixed-width controls reach.
struct PanelNeed {
    // True only while a left panel's body runs; require_panel_reach does nothing otherwise.
    bool active = false;
    // Screen x of the right-most point a fixed-width control reaches, or 0 when none was reported.
    float reach = 0.0f;
};
// Swapped in and out around each panel body with std::exchange, so a panel drawn inside another's
// body does not mix their reaches.
PanelNeed g_panel_need;

// The GL state that a custom draw callback may change and that the toolkit's renderer does not
// reset.
struct SavedGlState {
    GLint draw_framebuffer = 0;
    GLint read_framebuffer = 0;
    GLboolean framebuffer_srgb = GL_FALSE;
    GLint active_texture = GL_TEXTURE0;
    std::array<GLboolean, 4> color_mask{GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
};
// Paint callbacks run on the GUI thread one after another, so one slot suffices.
SavedGlState g_saved_gl;

// Runs as a draw callback just before the user's callback, reading the bindings into the single
// slot.
void save_gl_state(const ImDrawList*, const ImDrawCmd*) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &g_saved_gl.draw_framebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &g_saved_gl.read_framebuffer);
    g_saved_gl.framebuffer_srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &g_saved_gl.active_texture);
    glGetBooleanv(GL_COLOR_WRITEMASK, g_saved_gl.color_mask.data());
}

// Runs right after the user's callback and puts back each value save_gl_state read.
void restore_gl_state(const ImDrawList*, const ImDrawCmd*) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(g_saved_gl.draw_framebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(g_saved_gl.read_framebuffer));
    if (g_saved_gl.framebuffer_srgb) {
        glEnable(GL_FRAMEBUFFER_SRGB);
    } else {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }
    glActiveTexture(static_cast<GLenum>(g_saved_gl.active_texture));
    glColorMask(g_saved_gl.color_mask[0], g_saved_gl.color_mask[1], g_saved_gl.color_mask[2],
                g_saved_gl.color_mask[3]);
}

std::string panel_window_name(const char* id) {
    // With "###" the whole string is the window's id and its title is empty.
    return std::string("###quorlith.panel.") + id;
}

float stored_size(ImGuiID key, float fallback) {
    // Returns the fallback when the key was never stored.
    return ImGui::GetStateStorage()->GetFloat(key, fallback);
}

} // namespace

ExtraVisuals& extra_visuals() {
    // One instance for the whole process, made on first use.
    static ExtraVisuals visuals;
    return visuals;
}

PanelOptions PanelOptions::top_bar() {
    PanelOptions o;
    // The top bar's content touches the panel's edges.
    o.inner_margin = ImVec2(0.0f, 0.0f);
    o.default_size = 20.0f;
    return o;
}

PanelOptions PanelOptions::side_panel() {
    PanelOptions o;
    // The only preset with a resize strip; the strip is only drawn for left panels.
    o.resizable = true;
    o.default_size = kSidePanelDefaultWidth;
    o.min_size = 96.0f;
    return o;
}

void require_panel_reach(float screen_x) {
    // Keeps the largest x reported during the current left panel's body.
    if (g_panel_need.active) g_panel_need.reach = std::max(g_panel_need.reach, screen_x);
}

PanelOptions PanelOptions::status_bar() {
    PanelOptions o;
    o.default_size = 20.0f;
    return o;
}

PanelOptions PanelOptions::central() {
    PanelOptions o;
    o.inner_margin = ImVec2(8.0f, 8.0f);
    // No border line around the central area.
    o.separator_line = false;
    return o;
}

// The layout keeps only the still free rectangle, as its two corners.
PanelLayout::PanelLayout(ImVec2 pos, ImVec2 size) : min_(pos), max_(pos.x + size.x, pos.y + size.y) {}

PanelLayout PanelLayout::main_viewport() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The work area leaves out space the platform or the main menu bar reserve.
    return PanelLayout(vp->WorkPos, vp->WorkSize);
}

void PanelLayout::top_panel(const char* id, const PanelOptions& options, const std::function<void()>& body) {
    panel(Side::Top, id, options, body);
}

void PanelLayout::bottom_panel(const char* id, const PanelOptions& options, const std::function<void()>& body) {
    panel(Side::Bottom, id, options, body);
}

void PanelLayout::left_panel(const char* id, const PanelOptions& options, const std::function<void()>& body) {
    panel(Side::Left, id, options, body);
}

ImRect PanelLayout::central_panel(const char* id, const PanelOptions& options, const std::function<void()>& body) {
    return panel(Side::Central, id, options, body);
}

// Takes one strip from the free rectangle, draws the panel window there and returns the strip, or
// the inset content area for the central panel.
ImRect PanelLayout::panel(Side side, const char* id, const PanelOptions& options,
                          const std::function<void()>& body) {
    const std::string name = panel_window_name(id);
    // The size lives under the panel's own id in the global storage, which
    // outlasts the window and is never written to disk.
    const ImGuiID size_key = ImHashStr(name.c_str());
    // Seeded with the size key, so each panel gets its own need entry.
    const ImGuiID need_key = ImHashStr("need", 0, size_key);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Clamped at 0 once earlier panels have used up the rectangle.
    const float avail_w = std::max(0.0f, max_.x - min_.x);
    const float avail_h = std::max(0.0f, max_.y - min_.y);

    ImRect rect(min_, max_);
    switch (side) {
    case Side::Top: {
        // The stored height, or the default before one was stored, limited to between min_size and
        // the free height.
        const float h = std::clamp(stored_size(size_key, options.default_size), options.min_size, avail_h);
        rect.Max.y = min_.y + h;
        break;
    }
    case Side::Bottom: {
        const float h = std::clamp(stored_size(size_key, options.default_size), options.min_size, avail_h);
        rect.Min.y = max_.y - h;
        break;
    }
    case Side::Left: {
        // The lower bound is the larger of min_size and the recorded need, capped at the free
        // width so it never exceeds the upper bound; e.g. min 96, need 240 and 200 free give width
        // 200, while stored 150, need 120 and 800 free keep 150.
        const float w = std::clamp(stored_size(size_key, options.default_size),
                                   std::min(std::max(options.min_size, stored_size(need_key, 0.0f)), avail_w), avail_w);
        rect.Max.x = min_.x + w;
        break;
    }
    // The central panel takes the whole free rectangle.
    case Side::Central: break;
    }

    // Position and size are forced every frame, so the toolkit's own moving and resizing never
    // applies.
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, options.inner_margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    const bool visible = ImGui::Begin(name.c_str(), nullptr, kPanelFlags);
    // The style values are only needed while Begin creates the window, so they are popped at once.
    ImGui::PopStyleVar(4);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The inner rect inset again by the margin: what the central panel returns to its caller.
    const ImRect content(window->InnerRect.Min.x + options.inner_margin.x, window->InnerRect.Min.y + options.inner_margin.y,
                         window->InnerRect.Max.x - options.inner_margin.x, window->InnerRect.Max.y - options.inner_margin.y);
    // Starts need tracking for left panels only, keeping the outer value to put back after the
    // body.
    const PanelNeed outer_need = std::exchange(g_panel_need, PanelNeed{side == Side::Left, 0.0f});
    // The body is skipped when the window is not visible, and then no need is stored.
    if (visible && body) body();
    const PanelNeed need = std::exchange(g_panel_need, outer_need);
    if (need.active && visible) {
        // From the next frame on the panel is at least as wide as its controls need, with room
        // for its margin and a scroll bar, so that the scroll bar's coming does not cut them.
        const ImGuiStyle& style = ImGui::GetStyle();
        // The reach measured from the panel's left edge, plus margin and scroll bar; e.g. a reach
        // 300 points right of the edge, margin 8 and scroll bar 14 give 322. No reported reach
        // stores 0, which sets no lower bound.
        const float needed = need.reach > 0.0f ? need.reach - rect.Min.x + options.inner_margin.x + style.ScrollbarSize
                                               : 0.0f;
        storage->SetFloat(need_key, std::ceil(needed));
    }

    // Top and bottom panels take the height of their content, from the next frame on.
    if (side == Side::Top || side == Side::Bottom) {
        // The height the content took this frame, taken from the cursor's extent.
        const float content_h = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
        // The stored height is content plus top and bottom margin, but never below the default.
        storage->SetFloat(size_key, std::max(options.default_size, content_h + 2.0f * options.inner_margin.y));
    }

    ImDrawList* dl = window->DrawList;
    const ImU32 line = ImGui::GetColorU32(ImGuiCol_Border);
    // The clip is widened to the panel's outer rect so lines on its edge are not cut by the inner
    // clip.
    ImGui::PushClipRect(rect.Min, rect.Max, false);
    if (options.separator_line) {
        switch (side) {
        // Each line lies half a pixel inside the panel's edge so it falls on the panel's outermost
        // pixel row or column.
        case Side::Top: dl->AddLine({rect.Min.x, rect.Max.y - 0.5f}, {rect.Max.x, rect.Max.y - 0.5f}, line); break;
        case Side::Bottom: dl->AddLine({rect.Min.x, rect.Min.y + 0.5f}, {rect.Max.x, rect.Min.y + 0.5f}, line); break;
        case Side::Left: dl->AddLine({rect.Max.x - 0.5f, rect.Min.y}, {rect.Max.x - 0.5f, rect.Max.y}, line); break;
        case Side::Central: break;
        }
    }
    if (side == Side::Left && options.resizable) {
        // The strip lies inside the panel along its right edge, over the whole height.
        const ImRect grab(rect.Max.x - kResizeGrabWidth, rect.Min.y, rect.Max.x, rect.Max.y);
        ImGui::SetCursorScreenPos(grab.Min);
        // The invisible button gives the strip hover and drag state under the id "##resize".
        ImGui::InvisibleButton("##resize", grab.GetSize());
        const bool engaged = ImGui::IsItemHovered() || ImGui::IsItemActive();
        if (engaged) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
            dl->AddLine({rect.Max.x - 0.5f, rect.Min.y}, {rect.Max.x - 0.5f, rect.Max.y},
                        ImGui::GetColorU32(ImGuiCol_SeparatorHovered), 2.0f);
        }
        // A grip of two short lines at the middle of the edge shows where to take it.
        const ImU32 grip = ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_SeparatorActive
                                              : engaged             ? ImGuiCol_SeparatorHovered
                                                                    : ImGuiCol_Separator);
        // Vertical centre of the panel, where the grip's two lines are centred.
        const float mid = (rect.Min.y + rect.Max.y) * 0.5f;
        for (const float x : {rect.Max.x - 6.0f, rect.Max.x - 3.0f})
            dl->AddLine({x, mid - kGripLength * 0.5f}, {x, mid + kGripLength * 0.5f}, grip, 1.0f);
        // While dragged, the width follows the pointer's x from the panel's left edge, under the
        // same bounds as above, and is used from the next frame.
        if (ImGui::IsItemActive()) {
            const float least = std::max(options.min_size, stored_size(need_key, 0.0f));
            const float w = std::clamp(ImGui::GetIO().MousePos.x - rect.Min.x, std::min(least, avail_w), avail_w);
            storage->SetFloat(size_key, w);
        }
    }
    ImGui::PopClipRect();
    // Ends the window started above; it runs whether or not it was visible.
    ImGui::End();

    // Shrinks the free rectangle by the strip; after the central panel it is empty, so any later
    // panel gets zero size.
    switch (side) {
    case Side::Top: min_.y = rect.Max.y; break;
    case Side::Bottom: max_.y = rect.Min.y; break;
    case Side::Left: min_.x = rect.Max.x; break;
    case Side::Central: min_ = max_; break;
    }
    return side == Side::Central ? content : rect;
}

// Text colour per widget state, blended from the text colour toward the disabled colour.
ImU32 widget_text_colour(WidgetState state) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 text = style.Colors[ImGuiCol_Text];
    const ImVec4 dim = style.Colors[ImGuiCol_TextDisabled];
    const auto towards_dim = [&](float t) {
        return ImGui::GetColorU32(ImVec4(text.x + (dim.x - text.x) * t, text.y + (dim.y - text.y) * t,
                                         text.z + (dim.z - text.z) * t, text.w + (dim.w - text.w) * t));
    };
    switch (state) {
    // Non-interactive widgets sit halfway to the disabled colour and inactive ones a quarter of
    // the way; hovered and active use the full text colour.
    case WidgetState::NonInteractive: return towards_dim(0.5f);
    case WidgetState::Inactive: return towards_dim(0.25f);
    case WidgetState::Hovered:
    case WidgetState::Active: break;
    }
    return ImGui::GetColorU32(ImGuiCol_Text);
}

// Text that acts as a button: true in the frame it was clicked, underlined with a hand cursor and
// the url as tooltip while hovered.
bool hyperlink(std::string_view label, const char* url) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Nothing is laid out or drawn in a window that skips its items.
    if (window->SkipItems) return false;
    const char* begin = label.data();
    const char* end = begin + label.size();
    const ImGuiID id = window->GetID(begin, end);
    // Measured without any "##" suffix, so the suffix only changes the id.
    const ImVec2 size = ImGui::CalcTextSize(begin, end, true);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos.x, pos.y, pos.x + size.x, pos.y + size.y);
    ImGui::ItemSize(size, 0.0f);
    // Returns false when the item is clipped, so an unseen link never reports a press.
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    const ImU32 color = extra_visuals().hyperlink_color;
    // Text after "##" is not drawn, matching the measured size.
    window->DrawList->AddText(pos, color, begin, ImGui::FindRenderedTextEnd(begin, end));
    if (hovered) {
        // The underline sits one pixel above the text's bottom.
        const float y = bb.Max.y - 1.0f;
        window->DrawList->AddLine({bb.Min.x, y}, {bb.Max.x, y}, color);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (url != nullptr) ImGui::SetTooltip("%s", url);
    }
    return pressed;
}

// Draws an open arc of 20 points: its start turns once per second and its length swings with
// sin(time) between +240 and -240 degrees; e.g. at time pi/2 it spans the full 240 degrees.
void draw_spinner(ImDrawList* draw_list, ImVec2 center, float radius, double time, ImU32 color) {
    constexpr int kPoints = 20;
    const double start = time * 2.0 * std::numbers::pi;
    const double sweep = (240.0 / 180.0 * std::numbers::pi) * std::sin(time);
    draw_list->PathClear();
    for (int i = 0; i < kPoints; ++i) {
        const double a = start + sweep * i / kPoints;
        draw_list->PathLineTo(ImVec2(center.x + radius * static_cast<float>(std::cos(a)),
                                     center.y + radius * static_cast<float>(std::sin(a))));
    }
    // Flags 0 leave the path open, so it stays an arc and not a closed shape.
    draw_list->PathStroke(color, 0, 3.0f);
}


void spinner(float size) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    // A size of 0 or less means one frame height.
    if (size <= 0.0f) size = ImGui::GetFrameHeight();
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos.x, pos.y, pos.x + size, pos.y + size);
    ImGui::ItemSize(bb);
    // Id 0 makes it a non-interactive item; it only takes space and is drawn.
    if (!ImGui::ItemAdd(bb, 0)) return;
    // The radius leaves 2 points inside the box for the 3-point stroke.
    draw_spinner(window->DrawList, bb.GetCenter(), size * 0.5f - 2.0f, ImGui::GetTime(),
                 ImGui::GetColorU32(ImGuiCol_Text));
}

void heading(std::string_view text) {
    ImFont* f = font(TextStyle::Heading);
    // Without a heading font the text is drawn in the current font.
    if (f != nullptr) ImGui::PushFont(f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (f != nullptr) ImGui::PopFont();
}

void vertical_separator() {
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
}

// Draws the text whole if it fits max_width, otherwise the longest prefix that fits with an
// ellipsis, with the whole text as tooltip; returns the drawn width.
float fitted_text(std::string_view text, float max_width) {
    note_text(text);
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (ImGui::CalcTextSize(begin, end).x <= max_width) {
        ImGui::TextUnformatted(begin, end);
        return ImGui::GetItemRectSize().x;
    }
    static constexpr std::string_view kEllipsis = "\xe2\x80\xa6"; // …
    const float ellipsis = ImGui::CalcTextSize(kEllipsis.data(), kEllipsis.data() + kEllipsis.size()).x;
    // The longest prefix, cut between characters, that leaves room for the ellipsis.
    const char* cut = begin;
    for (const char* p = begin; p < end;) {
        const char* next = p + 1;
        while (next < end && (static_cast<unsigned char>(*next) & 0xC0) == 0x80) ++next;
        // Each step measures the whole prefix again; the loop stops at the first prefix that no
        // longer fits with the ellipsis.
        if (ImGui::CalcTextSize(begin, next).x + ellipsis > max_width) break;
        cut = next;
        p = next;
    }
    // If even the first character does not fit, cut stays at begin and only the ellipsis is shown.
    std::string shown(begin, cut);
    shown += kEllipsis;
    ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(begin, end);
        ImGui::EndTooltip();
    }
    return ImGui::GetItemRectSize().x;
}

bool selectable_label(std::string_view label, bool selected) {
    const std::string text(label);
    // The selectable is as wide as its label, not the whole row; "##" suffixes are left out of the
    // size.
    const ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
    return ImGui::Selectable(text.c_str(), selected, ImGuiSelectableFlags_None, size);
}

bool begin_context_menu(const char* str_id) {
    // The minimum width applies only to the popup this call may open.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kContextMenuMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    // Opens on right-clicking the last item; the caller must call EndPopup only when this returns
    // true.
    return ImGui::BeginPopupContextItem(str_id);
}

RightToLeft::RightToLeft() {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Starts at the right edge of the window's work area, on the current line.
    right_ = window->WorkRect.Max.x;
    y_ = window->DC.CursorPos.y;
}

// Moves the cursor so that an item of the given width ends at the current right edge, then
// reserves one item spacing to its left for the next.
void RightToLeft::next(float item_width) {
    right_ -= item_width;
    ImGui::SetCursorScreenPos(ImVec2(right_, y_));
    right_ -= ImGui::GetStyle().ItemSpacing.x;
}

// A plain button's width: the label's text width plus frame padding on both sides.
float button_width(std::string_view label) {
    return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
           2.0f * ImGui::GetStyle().FramePadding.x;
}

void add_gl_callback(ImDrawList* draw_list, ImDrawCallback callback, void* user_data) {
    draw_list->AddCallback(save_gl_state, nullptr);
    draw_list->AddCallback(callback, user_data);
    draw_list->AddCallback(restore_gl_state, nullptr);
    // Saves the GL state, runs the callback, restores the state, then asks the renderer to set up
    // its own state again, in this order.
    draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void configure_io(ImGuiIO& io) {
    // No settings or log files are written.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
}

// first_pos applies only the first time the window appears; later it stays where the user put it.
bool begin_dialog_window(std::string_view title, std::uint64_t id, ImVec2 first_pos) {
    note_text(title);
    ImGui::SetNextWindowPos(first_pos, ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    const bool open = ImGui::Begin(window_label(title, id).c_str(), nullptr,
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    return open;
}

void keep_current_window_on_screen() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 min = viewport->WorkPos;
    const ImVec2 max(min.x + viewport->WorkSize.x, min.y + viewport->WorkSize.y);
    // Each coordinate is clamped into the work area; a window larger than the area is pinned to
    // its top-left corner.
    const ImVec2 kept(std::clamp(window->Pos.x, min.x, std::max(min.x, max.x - window->Size.x)),
                      std::clamp(window->Pos.y, min.y, std::max(min.y, max.y - window->Size.y)));
    // The position is set only when it changed.
    if (kept.x != window->Pos.x || kept.y != window->Pos.y) ImGui::SetWindowPos(window, kept);
}

void bring_current_window_to_front() {
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

void raise_open_popups() {
    // Raises every open popup so windows brought forward during the frame do not cover them.
    for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack)
        if (popup.Window != nullptr) ImGui::BringWindowToDisplayFront(popup.Window);
}

void finish_frame_popups() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The toolkit's keyboard navigation is off, so nothing else closes a popup on Escape; a
    // click beside it would, but only that click, which then reaches nothing.
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // A text field ends its editing on Escape in the frame of the key: it was active before.
    const ImGuiID editing = g.InputTextState.ID;
    // A text field that was active this frame or the last used the Escape itself, so it closes no
    // menu.
    const bool field_took_it = editing != 0 && (g.ActiveId == editing || g.ActiveIdPreviousFrame == editing);
    if (escape && !field_took_it) {
        // The whole menu goes, submenus included, as when an entry acts: a submenu closed alone
        // would open again under the resting pointer. A modal and what lies under it stay.
        int level = g.OpenPopupStack.Size;
        // Walks down from the top of the popup stack to just above the topmost modal; e.g. [modal,
        // menu, submenu] stops at level 1, closing the menu and its submenu.
        while (level > 0) {
            const ImGuiWindow* popup = g.OpenPopupStack[level - 1].Window;
            if (popup != nullptr && (popup->Flags & ImGuiWindowFlags_Modal)) break;
            --level;
        }
        // Closes only when there is something above that level, and gives focus back to the window
        // under the closed popups.
        if (level < g.OpenPopupStack.Size) ImGui::ClosePopupToLevel(level, true);
    }
    // Runs every frame, whether or not Escape closed anything.
    raise_open_popups();
}

} // namespace quorlith::gui
