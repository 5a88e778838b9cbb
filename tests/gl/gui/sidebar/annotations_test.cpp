/*
 * Drives the whole application through the annotations section of the sidebar: adding, selecting,
 * hiding, zooming to, editing, removing, exporting and importing annotation layers. The fixture
 * gives each test a fresh temporary folder and closes the about window. It also offers helpers
 * that insert layers straight into the application state, find on-screen items by label and run
 * frames until a condition holds. Tests act through scripted clicks and scripted file and
 * message-box answers, then check the state, the written files and the rendered pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <shapefil.h>

#include "controllers/shapefile_export.h"
#include "support/app_fixture.h"
#include "gui/located_items.h"
#include "gui/sidebar/tree_table.h"
#include "gui/windows/annotation_import_window.h"
#include "gui/windows/annotation_layer_window.h"
#include "support/scripted_file_dialogs.h"
#include "support/shapefile_writer.h"

namespace quorlith {
namespace {

class AnnotationsSection : public testing::AppFixture {
protected:
    // The folder is named after the running test and emptied first, so files left by an earlier
    // run cannot change the outcome; two frames let the window settle once the about window is
    // closed.
    AnnotationsSection() {
        dir = std::filesystem::temp_directory_path() /
              ("quorlith section " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        close_about_window();
        frames(2);
    }
    // Errors are ignored so a failed removal cannot throw from the destructor.
    ~AnnotationsSection() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Inserts the layer into the state with a fresh id and a fixed magenta colour, bypassing the
    // layer window. It then draws one frame so the row is on screen before the caller looks for
    // it.
    std::uint64_t add_layer(const std::string& name, AnnotationData::Geometry geometry) {
        AnnotationLayer layer;
        layer.id = next_annotation_layer_id();
        layer.name = name;
        layer.data.geometry = std::move(geometry);
        layer.color = {255, 0, 255, 255};
        const auto id = layer.id;
        state().annotation_layers.emplace(id, std::move(layer));
        frame();
        return id;
    }
    // A frame is drawn first so the lookup sees the items of the latest state.
    std::optional<ImRect> located(const std::string& label) {
        frame();
        return gui::locate_item(label);
    }
    void right_click(const std::string& label) {
        const auto item = located(label);
        ASSERT_TRUE(item) << "\"" << label << "\" is not on screen";
        // Button 1 is the right mouse button in Dear ImGui's numbering.
        click(item->GetCenter(), 1);
    }
    // Frames until `done` holds; false after `limit` frames.
    template <class F>
    bool frames_until(F done, int limit = 600) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            frame();
        }
        return done();
    }

    testing::ScopedScriptedFileDialogs files;
    std::filesystem::path dir;
};

TEST_F(AnnotationsSection, AddNewOffersTheColourSequenceAndMakesASelectedLayer) {
    EXPECT_FALSE(located("annotation visibility New Annotation Layer"));
    // Each press of Add new opens one more window, and the suggested hue advances by 0.13 per
    // press, starting near 0.026.
    const float hues[] = {0.02649343f, 0.15649343f, 0.28649342f};
    for (const float hue : hues) {
        EXPECT_NEAR(state().next_annotation_color.h, hue, 1e-6f);
        choose("Add new...");
    }
    const auto windows = dialogs_of_type<AnnotationLayerWindow>();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_NE(windows[0]->color(), windows[1]->color());
    EXPECT_EQ(windows[0]->title(), "Create Annotation Layer");
    // One Accept leaves exactly one layer, which becomes the selected one; two frames later the
    // Annotations module is active.
    choose("Accept");
    ASSERT_EQ(state().annotation_layers.size(), 1u);
    EXPECT_EQ(state().selected_annotation_layer, state().annotation_layers.begin()->first);
    frames(2);
    EXPECT_EQ(state().active_module, ModuleKind::Annotations);
    // The edited layer shows the pen while the Annotations tab is active.
    EXPECT_TRUE(located("annotation New Annotation Layer"));
}

TEST_F(AnnotationsSection, RowsMarkersAndTheContextMenu) {
    const auto a = add_layer("Reef", AnnotationData::Points{{0, 0}});
    const auto b = add_layer("Wreck", AnnotationData::Areas{{10, 10, 250}});
    // A click on the row selects; on the marker it flips the visibility.
    choose("annotation Wreck");
    EXPECT_EQ(state().selected_annotation_layer, b);
    // A second click on the marker returns the layer to visible.
    choose("annotation visibility Reef");
    EXPECT_FALSE(state().annotation_layers.at(a).visible);
    choose("annotation visibility Reef");
    EXPECT_TRUE(state().annotation_layers.at(a).visible);

    // "Zoom to" moves the view onto the layer far off the current centre.
    const MapPoint far{state().view.center_x() + 5000.0, state().view.center_y() - 3000.0};
    std::get<AnnotationData::Points>(state().annotation_layers.at(a).data.geometry) = {far};
    right_click("annotation Reef");
    choose("Zoom to");
    // The view animates, so frames run until its centre is within one unit of the point.
    ASSERT_TRUE(frames_until([&] {
        return std::abs(state().view.center_x() - far.x) < 1.0 && std::abs(state().view.center_y() - far.y) < 1.0;
    }));
    right_click("annotation Reef");
    choose("Edit");
    const auto edits = dialogs_of_type<AnnotationLayerWindow>();
    ASSERT_EQ(edits.size(), 1u);
    // Edit opens one window that targets layer a and carries the layer name in its title.
    EXPECT_EQ(edits[0]->title(), "Edit Annotation Layer \"Reef\"");
    EXPECT_EQ(edits[0]->edit_target(), a);
    choose("Cancel");

    // Removing the selected layer leaves the selection pointing at nothing.
    right_click("annotation Wreck");
    choose("Remove");
    EXPECT_FALSE(state().annotation_layers.contains(b));
    EXPECT_EQ(state().selected_annotation_layer, b);
    EXPECT_FALSE(located("annotation Wreck"));
}

TEST_F(AnnotationsSection, ExportGetsItsExtensionAndAsksBeforeOverwritingAnotherSet) {
    add_layer("Survey", AnnotationData::Points{{0, 0}, {100, 100}});
    // A stray taken.dbf makes taken.shp part of an existing set, which is what raises the
    // overwrite question.
    std::ofstream(dir / "taken.dbf") << "someone else's table";
    struct Case {
        std::optional<std::filesystem::path> chosen;
        std::vector<bool> answers; // to the overwrite question, when asked
        std::filesystem::path written;
        bool exported;
    };
    // A cancel writes nothing, a bare name gets .shp, an upper-case .SHP comes back as lower-case
    // .shp, and taken.txt becomes taken.shp after one question. The refused case must come before
    // the accepted one, because once written, taken.shp exists.
    const Case cases[] = {
        {std::nullopt, {}, {}, false},
        {dir / "survey", {}, dir / "survey.shp", true},
        {dir / "survey2.SHP", {}, dir / "survey2.shp", true},
        {dir / "taken.txt", {false}, dir / "taken.shp", false},
        {dir / "taken.txt", {true}, dir / "taken.shp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.value_or("cancelled").string());
        // The box list is cleared on each pass so the count below covers only this export; the
        // queued answers serve the question and the file dialog.
        platform.boxes->boxes.clear();
        for (const bool answer : c.answers) platform.boxes->answers.push_back(answer);
        files.dialogs->answers.push_back(c.chosen);
        right_click("annotation Survey");
        choose("Export Shapefile");
        EXPECT_EQ(platform.boxes->boxes.size(), c.answers.size());
        // Export runs as a background task, so the files are checked only after the task list
        // empties.
        ASSERT_TRUE(frames_until([&] { return state().tasks->lock()->empty(); }));
        if (c.exported) {
            EXPECT_TRUE(std::filesystem::exists(c.written));
            // A successful export also writes the projection sibling next to the .shp.
            EXPECT_TRUE(std::filesystem::exists(shapefile_sibling(c.written, "prj")));
        } else if (!c.written.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.written));
        }
    }
    ASSERT_FALSE(files.dialogs->asked.empty());
    // The first recorded file dialog request is named Shape File.
    EXPECT_EQ(files.dialogs->asked[0].name, "Shape File");
}

// A real shapefile dropped on the window goes through the import window into a layer
// that the map windows draw.
TEST_F(AnnotationsSection, ADroppedShapefileEndsAsADrawnLayer) {
    state().projection.projection_from_grid = true;
    // Points around the view's centre, in degrees.
    const Point2 centre = state().projection.projection->to_lon_lat_degrees(
        state().projection.to_projected(Point2{state().view.center_x(), state().view.center_y()}));
    const auto shp = dir / "harbour.shp";
    {
        std::vector<double> x, y;
        // 41 points along a diagonal 1e-4 degrees apart, steps -20 to +20, all written as one
        // multipoint record.
        for (int i = -20; i <= 20; ++i) {
            x.push_back(centre.x + i * 1e-4);
            y.push_back(centre.y + i * 1e-4);
        }
        testing::write_one_record_set(shp, SHPT_MULTIPOINT, x, y);
    }
    // The drop opens the import window; after Import it closes, and the new layer is selected and
    // named after the file stem.
    harness.drop_files({shp});
    frames(2);
    ASSERT_EQ(dialogs_of_type<AnnotationImportWindow>().size(), 1u);
    choose("Import");
    ASSERT_TRUE(frames_until([&] { return !state().annotation_layers.empty(); }));
    const auto id = *state().selected_annotation_layer;
    const AnnotationLayer& layer = state().annotation_layers.at(id);
    EXPECT_EQ(layer.name, "harbour");
    EXPECT_EQ(std::get<AnnotationData::Points>(layer.data.geometry).size(), 41u);
    EXPECT_TRUE(dialogs_of_type<AnnotationImportWindow>().empty());
    EXPECT_TRUE(located("annotation harbour"));

    // Drawn: hiding the layer changes the picture.
    frames(2);
    // Two frames before each read let the change reach the screen; more than 100 differing pixels
    // counts as the layer being drawn.
    const auto shown = harness.pixels();
    state().annotation_layers.at(id).visible = false;
    frames(2);
    const auto hidden = harness.pixels();
    std::size_t differing = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) differing += shown[i] == hidden[i] ? 0 : 1;
    EXPECT_GT(differing, 100u);
}

} // namespace
} // namespace quorlith
