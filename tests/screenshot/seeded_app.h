#pragma once
// The real program for a screenshot check, its state seeded once before the first frame.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "appstate/app_state.h"
#include "gui/windows/about_window.h"
#include "setup/window_shell.h"

namespace quorlith::screenshot {

// As a user who accepted the terms.
inline void accept_terms(AppState& state) {
    auto windows = state.windows->lock();
    for (auto& dialog : windows->dialogs)
        if (auto* about = dynamic_cast<AboutWindow*>(dialog.get())) about->accept();
}

// Runs until the window is closed or the process killed; the exit status of main.
inline int run_seeded_app(const std::string& title, const std::function<void(AppState&)>& seed) {
    const AppCreator creator = [&](const CreationContext& context) -> std::unique_ptr<AppShell> {
        auto app = create_app(context);
        seed(app->state);
        return app;
    };
    if (auto error = run_native(title, WindowOptions{}, creator)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    return 0;
}

} // namespace quorlith::screenshot
