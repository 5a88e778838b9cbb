// The whole program with the style designer open and one added font family, "Extra Font", for
// the screenshot check that opens the designer's "Fonts" list and chooses it. While the
// interface's font is the added one, a green square stands in the bottom-left corner of the
// screen, so the check can tell it was chosen. The terms are taken as accepted. Runs until
// closed or killed.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include <imgui.h>

#include "app/app.h"
#include "gui/fonts.h"
#include "seeded_app.h"
#include "setup/window_shell.h"

namespace {

using namespace quorlith;

class MarkingShell final : public AppShell {
public:
    explicit MarkingShell(std::unique_ptr<QuorlithApp> app) : app_(std::move(app)) {}
    void before_frame() override { app_->before_frame(); }
    void update(Frame& frame) override {
        app_->update(frame);
        const ImFont* font = ImGui::GetIO().FontDefault;
        if (font != nullptr && std::string_view(font->GetDebugName()) == "Extra Font") {
            const float bottom = ImGui::GetMainViewport()->Size.y;
            ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, bottom - 24.0f), ImVec2(24.0f, bottom),
                                                          IM_COL32(0, 255, 0, 255));
        }
    }
    void post_rendering(int width_px, int height_px, Frame& frame) override {
        app_->post_rendering(width_px, height_px, frame);
    }
    std::uint64_t picture_fingerprint() const override { return app_->picture_fingerprint(); }
    std::array<float, 4> clear_color() const override { return app_->clear_color(); }

private:
    std::unique_ptr<QuorlithApp> app_;
};

} // namespace

int main() {
    const AppCreator creator = [](const CreationContext& context) -> std::unique_ptr<AppShell> {
        auto app = create_app(context);
        screenshot::accept_terms(app->state);
        tarnwell::FontDefinitions fonts = app->style_designer.gui.fonts();
        fonts.font_data["Extra Font"] = fonts.font_data.at("DejaVuSansMono");
        fonts.families[tarnwell::FontFamily::named("Extra Font")] = {"Extra Font", "DejaVuSans", gui::kIconFontName};
        app->style_designer.gui.set_fonts(fonts);
        app->state.show_style_designer = true;
        return std::make_unique<MarkingShell>(std::move(app));
    };
    if (auto error = run_native("Quorlith style designer", WindowOptions{}, creator)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    return 0;
}
