/*
 * Tests AnnotationImportWindow through DialogFixture. The fixture uses shapelib to write small
 * shapefiles into a per-test temporary directory. It opens the window the same way the file
 * handler does and then takes the dialog out of the shared window list, so that the test owns it.
 * The tests drive the dialog with choose and retype between frames and run import tasks by hand.
 * They then check the enabled target kinds, the frozen settings, the message boxes recorded by the
 * scripted platform and the layers that result.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <shapefil.h>

#include "gl/gui/windows/dialog_fixture.h"
#include "gui/file_handlers.h"
#include "gui/windows/annotation_import_window.h"
#include "support/scripted_platform.h"

namespace quorlith {
namespace {

class ImportWindow : public testing::DialogFixture {
protected:
    // The directory name carries the test name, so tests never share files, and it is emptied
    // before use.
    ImportWindow() {
        dir = std::filesystem::temp_directory_path() /
              ("quorlith import window " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~ImportWindow() override {
        // The window, and the reader it holds, goes before its files are removed; the error_code
        // overload keeps the destructor from throwing.
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A set of `count` shapes of one type near 13.4 E 52.5 N, with a "radius" column when asked.
    std::filesystem::path shapefile(const std::string& name, int type, int count, bool radius = false) {
        const auto path = dir / (name + ".shp");
        SHPHandle shp = SHPCreate(path.string().c_str(), type);
        DBFHandle dbf = DBFCreate((dir / (name + ".dbf")).string().c_str());
        // One double column, 24 wide with 15 decimals, named "radius" only when asked.
        DBFAddField(dbf, radius ? "radius" : "ID", FTDouble, 24, 15);
        for (int i = 0; i < count; ++i) {
            const double x[] = {13.4, 13.4, 13.5, 13.4}, y[] = {52.5, 52.6, 52.6, 52.5};
            // A point takes the first vertex only; other types take all four, whose first and last
            // vertices match.
            const int n = type == SHPT_POINT ? 1 : 4;
            SHPObject* o = SHPCreateSimpleObject(type, n, x, y, nullptr);
            // Shape -1 appends a new record.
            SHPWriteObject(shp, -1, o);
            SHPDestroyObject(o);
            // Every record's first column holds 12.5, which the Areas import turns into a radius
            // of 12.5.
            DBFWriteDoubleAttribute(dbf, i, 0, 12.5);
        }
        DBFClose(dbf);
        SHPClose(shp);
        return path;
    }

    // Opens the window the way a dropped file does.
    void open(const std::filesystem::path& shp) {
        file_handlers::import_shapefile(state, shp);
        auto windows = state.windows->lock();
        ASSERT_EQ(windows->dialogs.size(), 1u);
        // The dialog is released from the shared list and cast to its known type, and the emptied
        // entry is cleared away.
        window.reset(static_cast<AnnotationImportWindow*>(windows->dialogs[0].release()));
        windows->dialogs.clear();
        dialog = window.get();
        // Two frames, so the dialog is laid out before any choose or on_screen call.
        frames(2);
    }
    // Polls the tasks the way the frame does until none is left.
    void finish_tasks() {
        while (task_pass(*state.tasks, state) > 0) frame();
    }

    testing::ScopedScriptedPlatform platform;
    std::unique_ptr<AnnotationImportWindow> window;
    std::filesystem::path dir;
};

TEST_F(ImportWindow, TargetKindsFollowTheFile) {
    struct Case {
        const char* name;
        int type;
        bool radius;
        AnnotationType start;
        std::vector<AnnotationType> enabled;
    };
    // Plain points offer only Points, while points with a radius column also offer Areas. Polygons
    // and lines offer Points, BoundingBoxes and Polygons and start at Polygons.
    const Case cases[] = {
        {"points", SHPT_POINT, false, AnnotationType::Points, {AnnotationType::Points}},
        {"circles", SHPT_POINT, true, AnnotationType::Points, {AnnotationType::Points, AnnotationType::Areas}},
        {"shapes", SHPT_POLYGON, false, AnnotationType::Polygons,
         {AnnotationType::Points, AnnotationType::BoundingBoxes, AnnotationType::Polygons}},
        {"lines", SHPT_ARC, true, AnnotationType::Polygons,
         {AnnotationType::Points, AnnotationType::BoundingBoxes, AnnotationType::Polygons}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(shapefile(c.name, c.type, 1, c.radius));
        EXPECT_EQ(window->settings().target, c.start);
        EXPECT_EQ(on_screen("Areas"), c.type == SHPT_POINT && c.radius);
        for (const AnnotationType kind :
             {AnnotationType::Points, AnnotationType::Areas, AnnotationType::BoundingBoxes, AnnotationType::Polygons}) {
            const bool enabled = std::find(c.enabled.begin(), c.enabled.end(), kind) != c.enabled.end();
            EXPECT_EQ(window->target_enabled(kind), enabled) << to_string(kind);
            // Kinds not on screen are skipped; choosing a disabled kind that is shown leaves the
            // target as it was.
            if (!on_screen(std::string(to_string(kind)))) continue;
            const AnnotationType before = window->settings().target;
            choose(std::string(to_string(kind)));
            EXPECT_EQ(window->settings().target, enabled ? kind : before) << to_string(kind);
        }
    }
}

TEST_F(ImportWindow, ImportRunsTheTaskFollowsItAndAddsTheLayer) {
    open(shapefile("harbour", SHPT_POINT, 300, true));
    // An emptied name does nothing.
    retype("Name", "");
    choose("Import");
    // Neither a task id nor a queued task.
    EXPECT_FALSE(window->task_id());
    EXPECT_TRUE(state.tasks->lock()->empty());
    retype("Name", "Harbour");
    choose("Areas");
    choose("Import");
    ASSERT_TRUE(window->task_id());
    EXPECT_EQ(state.tasks->lock()->size(), 1u);
    // The projection is filled in once the import starts.
    EXPECT_FALSE(window->settings().projection.projection == nullptr);
    // The settings are frozen while the task runs.
    choose("Points");
    EXPECT_EQ(window->settings().target, AnnotationType::Areas);
    while (!window->should_close()) {
        frame();
        // Tasks are advanced by hand between frames until the window asks to close.
        for (auto& task : *state.tasks->lock()) task->update();
    }
    EXPECT_TRUE(on_screen("progress"));
    finish_tasks();
    ASSERT_TRUE(state.selected_annotation_layer);
    const AnnotationLayer& layer = state.annotation_layers.at(*state.selected_annotation_layer);
    EXPECT_EQ(layer.name, "Harbour");
    const auto& areas = std::get<AnnotationData::Areas>(layer.data.geometry);
    ASSERT_EQ(areas.size(), 300u);
    // The radius comes from the 12.5 written into the column.
    EXPECT_EQ(areas[0].radius, 12.5);
    // A successful import shows no message box.
    EXPECT_TRUE(platform.boxes->boxes.empty());
}

TEST_F(ImportWindow, CancelAndUnknownCodes) {
    // Cancel before "Import": closed, no task.
    open(shapefile("a", SHPT_POINT, 1));
    choose("Cancel");
    EXPECT_TRUE(window->should_close());
    EXPECT_TRUE(state.tasks->lock()->empty());

    // An unknown projection code starts nothing and keeps the dialog open.
    AnnotationImportWindow::Settings settings;
    settings.name = "b";
    settings.projection = state.projection;
    settings.source_epsg = 999999;
    // std::get throws unless open returned a reader.
    auto opened = ShapefileReader::open(shapefile("b", SHPT_POINT, 1));
    // Built directly so that settings with an unknown source code can be passed in.
    window = std::make_unique<AnnotationImportWindow>(
        next_window_id(), "Importing b", std::make_shared<ShapefileReader>(std::move(std::get<ShapefileReader>(opened))),
        settings);
    dialog = window.get();
    choose("Import");
    EXPECT_FALSE(window->task_id());
    EXPECT_FALSE(window->should_close());
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Error importing shapefile");
    EXPECT_EQ(platform.boxes->boxes[0].text, "The projection code 999999 is not known");

    // Cancel while importing closes at once; the task ends "Aborted" or with the layer.
    platform.boxes->boxes.clear();
    // 5000 shapes give the task more work, and the check below accepts either ending.
    open(shapefile("c", SHPT_POINT, 5000));
    choose("Import");
    ASSERT_TRUE(window->task_id());
    choose("Cancel");
    EXPECT_TRUE(window->should_close());
    finish_tasks();
    // Exactly one outcome: an error box or a new layer.
    EXPECT_EQ(platform.boxes->boxes.size() + state.annotation_layers.size(), 1u);
    if (!platform.boxes->boxes.empty()) {
        EXPECT_EQ(platform.boxes->boxes[0].text, "Aborted");
    }
}

} // namespace
} // namespace quorlith
