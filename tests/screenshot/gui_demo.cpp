// A window that draws the main frame's panels with the interface fonts, for
// checking the screenshot tools under Xvfb. Runs until it is closed or killed.

#include "gui/fonts.h"
#include "gui/widgets.h"

// epoxy before GLFW, which would otherwise pull in the system GL header.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Reads an optional window size, opens a GL 4.3 core window and redraws the panels each pass until
// the window is closed. It returns 2 on a bad size and 1 when GLFW or the window cannot be made.
int main(int argc, char** argv) {
    int width = 640;
    int height = 400;
    // Only exactly two arguments are read; any other count keeps 640 x 400. Since atoi gives 0 for
    // text that is not a number, such input fails the check below.
    if (argc == 3) {
        width = std::atoi(argv[1]);
        height = std::atoi(argv[2]);
    }
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: %s [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW %d: %s\n", code, text); });
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(width, height, "Quorlith GUI check", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return 1;
    }
    // Placed at (0, 0) so that the window's pixels start at the screen's origin.
    glfwSetWindowPos(window, 0, 0);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Both act on the current ImGui context, so they must follow CreateContext and precede the
    // backends' init.
    quorlith::gui::configure_io(ImGui::GetIO());
    quorlith::gui::install_fonts();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 410 core");

    while (!glfwWindowShouldClose(window)) {
        // Waits at most 50 ms for input, so the loop still redraws about twenty times a second
        // with no events.
        glfwWaitEventsTimeout(0.05);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();

        quorlith::gui::PanelLayout layout = quorlith::gui::PanelLayout::main_viewport();
        layout.top_panel("top", quorlith::gui::PanelOptions::top_bar(), [] {
            ImGui::TextUnformatted("Project  Annotations  Derivatives  Settings  Help");
            // Makes the top bar's content at least 100 px tall besides the text line.
            ImGui::Dummy(ImVec2(10.0f, 100.0f));
        });
        layout.left_panel("side", quorlith::gui::PanelOptions::side_panel(), [] {
            quorlith::gui::heading("Maps");
            ImGui::TextUnformatted("\xe2\x97\xa2 \xe2\x97\x89 North");
        });
        layout.bottom_panel("status", quorlith::gui::PanelOptions::status_bar(), [] {
            ImGui::TextUnformatted("  0 loading");
            ImGui::SameLine();
            quorlith::gui::vertical_separator();
            ImGui::SameLine();
            ImGui::TextUnformatted("EPSG: (3857)");
        });
        layout.central_panel("central", quorlith::gui::PanelOptions::central(), [] {});

        ImGui::Render();
        int fb_w = 0;
        int fb_h = 0;
        // Framebuffer pixels can differ from window units on scaled displays, so the viewport uses
        // the framebuffer's size.
        glfwGetFramebufferSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(9.0f / 255.0f, 9.0f / 255.0f, 9.0f / 255.0f, 180.0f / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }

    // Teardown runs in the reverse order of setup: backends, then the ImGui context, then the
    // window and GLFW.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
