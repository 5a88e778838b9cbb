/*
 * Drives a headless toolkit context through frames that draw most of its widget kinds: a main
 * menu, plain widgets, tab bars, tables, child windows, popups, the designer's style editor and
 * tooltips. Each frame moves a simulated pointer along a fixed path and, by its number, opens one
 * kind of popup, so a series of frames passes through hover, press and popup states. Widget values
 * live in statics, so clicks in one frame change what later frames draw. HeadlessToolkit makes a
 * fresh context current for its lifetime and restores the one before it on destruction.
 */
#include "widget_gallery.h"

#include <imgui_internal.h>

#include <cmath>

#include "tarnwell/style_editor.h"

namespace tarnwell::testing {
namespace {

using namespace ImGui;

// The display size of every frame, also used to wrap the pointer's path.
constexpr float kWidth = 800.0f, kHeight = 600.0f;

// Which popup is opened in a frame: each stays open for a few frames, as the toolkit shows a
// new popup only from its second frame on.
enum Phase { kMenu, kPopup, kModal, kCombo, kContextMenu, kNone, kPhaseCount };

// Each line is longer than any window here is wide, so windows showing it need a horizontal
// scrollbar.
void some_text(int lines) {
    for (int i = 0; i < lines; ++i) Text("Line %d of a text that is wider than its window, so it scrolls", i);
}

void main_menu_bar(Phase phase) {
    if (!BeginMainMenuBar()) return;
    // A menu's popup ID is its label's ID in the menu bar, so opening that ID makes BeginMenu
    // below find "File" open.
    if (phase == kMenu) OpenPopupEx(GetID("File"));
    if (BeginMenu("File")) {
        MenuItem("New Project", "Ctrl+N");
        MenuItem("Checked", nullptr, true);
        MenuItem("Disabled", nullptr, false, false);
        Separator();
        // Called inside File's popup, so GetID here hashes "Recent" in that popup's ID scope,
        // which is where BeginMenu looks.
        if (phase == kMenu) OpenPopupEx(GetID("Recent"));
        if (BeginMenu("Recent")) {
            MenuItem("grid.tif");
            EndMenu();
        }
        EndMenu();
    }
    if (BeginMenu("View")) {
        MenuItem("Nothing");
        EndMenu();
    }
    EndMainMenuBar();
}

void plain_widgets() {
    // Static so the values survive between frames; a click or drag in one frame shows in the next.
    static float f = 0.5f, v2[2] = {1.0f, 2.0f}, colour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    static int i = 3, radio = 0, item = 1;
    static bool check = true;
    static char text[32] = "text";
    static const float plot[] = {0.1f, 0.7f, 0.3f, 0.9f, 0.5f};
    static const char* items[] = {"One", "Two", "Three"};

    Button("Button");
    SameLine();
    SmallButton("Small");
    SameLine();
    ArrowButton("##left", ImGuiDir_Left);
    Checkbox("Check", &check);
    RadioButton("A", &radio, 0);
    SameLine();
    RadioButton("B", &radio, 1);
    SliderFloat("Slider", &f, 0.0f, 1.0f);
    SliderInt("Slider int", &i, 0, 5);
    // Shares f with the linear slider, from a range starting above zero.
    SliderFloat("Log slider", &f, 0.001f, 1000.0f, "%.3f", ImGuiSliderFlags_Logarithmic);
    DragFloat("Drag", &f, 0.01f);
    DragFloat2("Drag pair", v2);
    InputText("Input", text, sizeof text);
    InputInt("Input int", &i);
    ColorEdit4("Colour", colour);
    ColorEdit4("Colour, button left", colour, ImGuiColorEditFlags_NoInputs);
    // A width of -1 stretches the bar to the window's remaining width.
    ProgressBar(0.4f, ImVec2(-1.0f, 0.0f), "40 %");
    Selectable("Selectable", true);
    Combo("Combo of items", &item, items, 3);
    if (BeginListBox("List", ImVec2(0.0f, 40.0f))) {
        for (const char* it : items) Selectable(it);
        EndListBox();
    }
    PlotLines("Lines", plot, 5);
    PlotHistogram("Histogram", plot, 5);
    // Forcing the node open every frame keeps its children drawn even after the pointer clicks it
    // closed.
    SetNextItemOpen(true);
    if (TreeNode("Tree")) {
        BulletText("Bullet");
        SetNextItemOpen(true);
        if (TreeNodeEx("Framed", ImGuiTreeNodeFlags_Framed)) {
            Indent();
            Text("Indented");
            Unindent();
            TreePop();
        }
        TreePop();
    }
    SetNextItemOpen(true);
    if (CollapsingHeader("Header")) Text("Inside");
    BeginDisabled();
    Button("Disabled");
    EndDisabled();
    BeginGroup();
    AlignTextToFramePadding();
    Text("Group");
    EndGroup();
    Columns(2, "columns", true);
    Text("Left");
    NextColumn();
    Text("Right");
    Columns(1);
    Separator();
}

// Closable tabs in a bar narrower than they need: shrunk to fit, or scrolled with buttons.
void tab_bars() {
    // The empty name gives a tab with no text, alongside a long one that cannot fit.
    static const char* names[] = {"Maps", "Layers", "A long tab name", "", "Grids"};
    const ImGuiTabBarFlags policies[] = {ImGuiTabBarFlags_FittingPolicyResizeDown, ImGuiTabBarFlags_FittingPolicyScroll};
    for (const ImGuiTabBarFlags policy : policies) {
        // Both bars are named "tabs", so each policy's own ID scope keeps their IDs apart.
        PushID(policy);
        if (BeginTabBar("tabs", policy | ImGuiTabBarFlags_Reorderable | ImGuiTabBarFlags_TabListPopupButton)) {
            TabItemButton("+", ImGuiTabItemFlags_Trailing);
            for (int n = 0; n < 5; ++n) {
                // Reset every frame, so a click on a close button hides the tab for only one
                // frame.
                bool open = true;
                PushID(n);
                // The second tab carries the unsaved-document marker in place of a plain close
                // button.
                if (BeginTabItem(names[n], &open, n == 1 ? ImGuiTabItemFlags_UnsavedDocument : 0)) {
                    Text("Tab %d", n);
                    EndTabItem();
                }
                PopID();
            }
            if (BeginTabItem("Fixed", nullptr, ImGuiTabItemFlags_NoCloseButton)) EndTabItem();
            EndTabBar();
        }
        PopID();
    }
}

void tables() {
    const ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable |
                                  ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable | ImGuiTableFlags_Sortable |
                                  ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
    // Twelve rows in 90 pixels scroll vertically; the first column and the header row stay frozen
    // while scrolling.
    if (BeginTable("scrolled", 3, flags, ImVec2(0.0f, 90.0f))) {
        TableSetupScrollFreeze(1, 1);
        TableSetupColumn("Name");
        TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch);
        TableSetupColumn("Unit");
        TableHeadersRow();
        for (int row = 0; row < 12; ++row) {
            TableNextRow();
            TableNextColumn();
            Selectable("row", false, ImGuiSelectableFlags_SpanAllColumns);
            TableNextColumn();
            Text("%d", row);
            TableNextColumn();
            SmallButton("m");
        }
        EndTable();
    }
    // Stretched columns with padding in a sliver of width.
    if (BeginChild("narrow", ImVec2(12.0f, 60.0f), true)) {
        if (BeginTable("stretched", 4, ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_BordersInnerV |
                                           ImGuiTableFlags_PadOuterX)) {
            for (int c = 0; c < 4; ++c) {
                TableNextColumn();
                Text("c");
            }
            EndTable();
        }
    }
    // Called whatever BeginChild returned, as the toolkit requires each BeginChild to be paired
    // with an EndChild.
    EndChild();
}

void child_windows() {
    const ImGuiWindowFlags scroll = ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar;
    // Both scrollbars always show, together with a menu bar, in a box smaller than the eight long
    // lines.
    if (BeginChild("bordered", ImVec2(140.0f, 70.0f), true, scroll | ImGuiWindowFlags_MenuBar)) {
        if (BeginMenuBar()) {
            if (BeginMenu("Menu")) EndMenu();
            EndMenuBar();
        }
        some_text(8);
    }
    EndChild();
    SameLine();
    // A 3 by 3 pixel child is smaller than its own forced scrollbars.
    if (BeginChild("tiny", ImVec2(3.0f, 3.0f), true, scroll)) Text("x");
    EndChild();
}

void popups(Phase phase) {
    static int current = 0;
    static const char* items[] = {"Dark", "Light", "Classic"};
    if (phase == kPopup) OpenPopup("popup");
    if (BeginPopup("popup")) {
        Text("A popup");
        Selectable("Close");
        EndPopup();
    }
    if (phase == kModal) OpenPopup("Modal");
    bool open = true;
    if (BeginPopupModal("Modal", &open)) {
        Text("Save project before closing?");
        Button("Yes");
        SameLine();
        Button("No");
        EndPopup();
    }
    // A combo's popup ID is "##ComboPopup" hashed with the combo's own ID as seed, so this opens
    // the list BeginCombo draws.
    if (phase == kCombo) OpenPopupEx(ImHashStr("##ComboPopup", 0, GetID("Colours")));
    if (BeginCombo("Colours", items[current])) {
        for (int n = 0; n < 3; ++n)
            if (Selectable(items[n], n == current)) current = n;
        EndCombo();
    }
    Button("Context");
    // Opened by the same name the context popup uses, in the same ID scope, so no right click is
    // needed.
    if (phase == kContextMenu) OpenPopup("context");
    if (BeginPopupContextItem("context")) {
        MenuItem("Rename");
        MenuItem("Remove");
        EndPopup();
    }
}

void tooltips() {
    // Both tooltips are drawn every frame, whether or not anything is hovered.
    BeginTooltip();
    Text("A tooltip");
    ProgressBar(0.7f);
    EndTooltip();
    SetTooltip("Another tooltip");
}

// Position and size are forced every frame, so a drag never moves a window; the body runs only
// when Begin returns true, but End always runs.
void window(const char* title, ImVec2 pos, ImVec2 size, ImGuiWindowFlags flags, void (*body)()) {
    SetNextWindowPos(pos, ImGuiCond_Always);
    SetNextWindowSize(size, ImGuiCond_Always);
    if (Begin(title, nullptr, flags)) body();
    End();
}

void frame(int number) {
    ImGuiIO& io = GetIO();
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    // The pointer visits the screen on a coarse lattice and presses every fifth frame.
    io.MousePos = ImVec2(std::fmod(static_cast<float>(number) * 97.0f, kWidth),
                         std::fmod(static_cast<float>(number) * 61.0f + 15.0f, kHeight));
    // Held only when number % 5 == 2, that is on frames 2, 7, 12 and so on, for one frame each
    // time.
    io.MouseDown[0] = number % 5 == 2;
    // Makes the toolkit add the pointer's own shape to the draw data.
    io.MouseDrawCursor = true;
    // Each phase lasts three frames: frames 0 to 2 open the menus, 3 to 5 the popup, through 15 to
    // 17 with none, then frame 18 starts again.
    const auto phase = static_cast<Phase>(number / 3 % kPhaseCount);

    NewFrame();
    main_menu_bar(phase);
    window("Scrolling", ImVec2(10, 30), ImVec2(260, 220), ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_MenuBar,
           [] {
               if (BeginMenuBar()) {
                   if (BeginMenu("Edit")) EndMenu();
                   EndMenuBar();
               }
               plain_widgets();
               some_text(20);
           });
    window("Tabs", ImVec2(280, 30), ImVec2(150, 120), 0, tab_bars);
    window("Narrow tabs", ImVec2(440, 30), ImVec2(40, 80), 0, tab_bars);
    window("Tables", ImVec2(280, 160), ImVec2(200, 180), 0, tables);
    window("Children", ImVec2(490, 160), ImVec2(200, 180), 0, child_windows);
    // Written out in place of window() because the body needs phase, and a plain function pointer
    // body cannot capture it.
    SetNextWindowPos(ImVec2(10, 360), ImGuiCond_Always);
    SetNextWindowSize(ImVec2(300, 220), ImGuiCond_Always);
    if (Begin("Popups", nullptr, ImGuiWindowFlags_HorizontalScrollbar)) popups(phase);
    End();
    window("Style editor", ImVec2(320, 360), ImVec2(300, 220), 0, [] {
        // Static so one editor keeps its state across every frame.
        static StyleEditor editor;
        editor.draw(GetStyle());
    });
    window("Collapsed", ImVec2(640, 360), ImVec2(120, 100), 0, [] { Text("x"); });
    tooltips();
    // Finishes the frame's draw data; nothing renders it.
    Render();
}

} // namespace

// The previous context is kept before a new one is created and made current, so the destructor can
// hand it back.
HeadlessToolkit::HeadlessToolkit(ImFontAtlas* fonts) : previous_(GetCurrentContext()) {
    context_ = CreateContext(fonts);
    SetCurrentContext(context_);
    ImGuiIO& io = GetIO();
    // With these null, the context writes no settings or log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    // A given atlas is used as it is; only an atlas of the context's own gets the default font
    // below.
    if (fonts != nullptr) return;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Building the atlas texture here lets NewFrame run without a renderer; the pixels are not
    // used further.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
}

HeadlessToolkit::~HeadlessToolkit() {
    // The own context is destroyed before the previous one becomes current again.
    DestroyContext(context_);
    SetCurrentContext(previous_);
}

void draw_every_widget_kind(int count) {
    // Numbering frames by the context's frame count lets each call continue the pointer path and
    // popup cycle where the last call stopped.
    for (int i = 0; i < count; ++i) frame(GetFrameCount());
}

} // namespace tarnwell::testing
