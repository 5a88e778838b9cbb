/*
 * Draws the colormap list and the colormap selector button into a pinned ImGui window and checks
 * their pixels against small synthetic colormap tables. table_of builds a table whose rows are
 * either one flat colour each or a red-to-blue ramp, and uploads it as textures through the
 * process-wide GL context. texture_id turns the table's GUI texture into the ImTextureID the
 * widgets draw with. fixed_window puts the window at the origin, so items found by label through
 * locate_item sit at known framebuffer pixels. Each test draws two frames before reading back.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

#include "appstate/app_state.h"
#include "gui/located_items.h"
#include "gui/map/colormap_textures.h"
#include "gui/map/colormap_widget.h"
#include "support/imgui_harness.h"

namespace quorlith {
namespace {

using testing::ImGuiHarness;
using testing::Rgba;

const gl::GlContext& context() {
    // The function-local static runs set_gl_context once per process. Later calls only fetch the
    // installed context.
    static const bool once = gl::set_gl_context(std::make_shared<const gl::GlContext>());
    (void)once;
    return gl::require_gl_context();
}

// `count` colormaps of one colour each, every row a colour of its own, or one red-to-blue ramp.
std::shared_ptr<ColormapTable> table_of(std::size_t count, bool ramp = false) {
    std::vector<Colormap> colormaps;
    for (std::size_t k = 0; k < count; ++k) {
        Colormap c;
        c.name = "row " + std::to_string(k) + " of the table";
        c.range = {0.0f, 1.0f};
        c.linear_interpolation = true;
        // v = 40k + 20 gives each row its own red and green. For k from 0 to 4 that is 20, 60,
        // 100, 140 and 180, all within a byte.
        const auto v = static_cast<std::uint8_t>(40 * k + 20);
        if (ramp) {
            // Two RGB texels, red then blue, so a sampled row runs from red at its start to blue
            // at its end.
            c.tex_buffer = {255, 0, 0, 0, 0, 255};
        } else {
            // Both texels are the same colour, so linear interpolation along the row yields that
            // exact colour everywhere.
            c.tex_buffer = {v, static_cast<std::uint8_t>(255 - v), 100, v, static_cast<std::uint8_t>(255 - v), 100};
        }
        colormaps.push_back(std::move(c));
    }
    auto table = std::make_shared<ColormapTable>();
    table->set = ColormapSet::from_colormaps(colormaps);
    // The texture has one row per colormap, table->set.width texels wide, filled from the packed
    // texture_data.
    ColormapTextures textures = create_colormap_textures(context(), table->set.width,
                                                         static_cast<std::uint32_t>(table->set.count()),
                                                         table->set.texture_data);
    table->texture = std::move(textures.texture);
    table->gui_texture = std::move(textures.gui_texture);
    return table;
}

ImTextureID texture_id(const ColormapTable& table) {
    // The GL texture name is widened through uintptr_t into the pointer-sized ImTextureID that
    // ImGui's image calls take.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(table.gui_texture.get()));
}

void fixed_window(ImVec2 size) {
    // ImGuiCond_Always reapplies position and size every frame, so both warm-up frames lay out
    // identically.
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::Begin("colormaps", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
}

// Each entry shows its own row's colour, whatever the number of rows: the row's centre is
// sampled, where no neighbour mixes in and a single row is no 0 / 0.
TEST(ColormapWidgetRows, EveryEntryShowsItsOwnRow) {
    // A single row is the case where a row-centre computation could divide by a zero span. Two and
    // five rows check that neighbours don't bleed into each other.
    for (const std::size_t count : {1u, 2u, 5u}) {
        const auto table = table_of(count);
        ImGuiHarness h(400, 400);
        std::optional<std::string> picked;
        h.frames(2, [&] {
            fixed_window(ImVec2(400, 400));
            const std::vector<std::string>& names = table->set.names;
            const gui::colormaps::ColormapWidget widget{names, texture_id(*table),
                                                        gui::colormaps::preview_size(names), ImVec2(4, 3), 0.0f,
                                                        IM_COL32(0, 0, 0, 255), 1.0f};
            picked = gui::colormaps::colormap_list_ui(widget);
            ImGui::End();
        });
        // No input was sent, so the list must report no pick.
        EXPECT_FALSE(picked);
        for (std::size_t k = 0; k < count; ++k) {
            const auto entry = gui::locate_item(table->set.names[k]);
            ASSERT_TRUE(entry) << k << " of " << count;
            const auto v = static_cast<std::uint8_t>(40 * k + 20);
            const Rgba want{v, static_cast<std::uint8_t>(255 - v), 100, 255};
            // Samples 3 px inside the left edge and near the top and bottom of the entry. Every
            // sample must match the row's colour exactly, with alpha 255.
            const int x = static_cast<int>(entry->Min.x) + 3;
            for (const int y : {static_cast<int>(entry->Min.y) + 2, static_cast<int>(entry->Max.y) - 3}) {
                const Rgba got = h.pixel(x, y);
                EXPECT_EQ(got, want) << "row " << k << " of " << count << " at y " << y << ": " << int(got.r)
                                     << "," << int(got.g) << "," << int(got.b);
            }
        }
    }
}

// The button runs its gradient right to left for a reversed range; the list never does.
TEST(ColormapWidgetRows, ButtonFollowsTheRangeDirection) {
    const auto table = table_of(3, true);
    ImGuiHarness h(400, 400);
    ColormapSettings s;
    s.colormap = ColormapId::at(1, 3);
    for (const bool reversed : {false, true}) {
        // The reversed case swaps the ends, giving a start of 10 greater than an end of 0.
        s.range = reversed ? ColormapSettings::Range{10.0f, 0.0f} : ColormapSettings::Range{0.0f, 10.0f};
        h.frames(2, [&] {
            fixed_window(ImVec2(400, 400));
            gui::colormaps::colormap_selector("layer", s, *table, 0.0f);
            ImGui::End();
        });
        const auto button = gui::locate_item("colormap layer");
        ASSERT_TRUE(button);
        const Rgba left = h.pixel(static_cast<int>(button->Min.x) + 3, static_cast<int>(button->GetCenter().y));
        const Rgba right = h.pixel(static_cast<int>(button->Max.x) - 4, static_cast<int>(button->GetCenter().y));
        // With a red-to-blue ramp, red dominates at the left edge for a forward range and at the
        // right edge for a reversed one. Blue dominates at the opposite edge.
        EXPECT_EQ(left.r > left.b, !reversed) << "left " << int(left.r) << "," << int(left.b);
        EXPECT_EQ(right.r > right.b, reversed) << "right " << int(right.r) << "," << int(right.b);
    }
}

} // namespace
} // namespace quorlith
