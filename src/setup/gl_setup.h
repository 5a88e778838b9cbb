#pragma once
#include <cstdint>
#include <optional>

#include "appstate/app_state.h"

struct ImGuiContext;

namespace quorlith {

struct GlSetupOptions {
    // Tests cap the atlas (llvmpipe) and the render pool.
    CompositorOptions compositor;
};

// Builds everything long-lived the map view needs, once per process, on the GUI thread
// after the GL context handle has been set: colormaps and their textures, the
// compositor, the statistics, the start map "Default Map" (the logo with a hillshade of
// it), a request to fit all maps, and the About window as the first dialog.
AppState setup_gl_resources(ImGuiContext* gui, const GlSetupOptions& options = {});

} // namespace quorlith
