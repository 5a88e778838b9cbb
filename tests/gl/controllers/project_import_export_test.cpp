#include <gtest/gtest.h>
#include <sys/stat.h>

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include "app/app.h"
#include "controllers/project_changes.h"
#include "controllers/project_import_export_controller.h"
#include "controllers/shapefile_export.h"
#include "gui/file_handlers.h"
#include "gui/located_items.h"
#include "gui/map/infrastructure/sources/tilename_source.h"
#include "gui/windows/about_window.h"
#include "modules/project_module.h"
#include "platform/file_dialogs.h"
#include "platform/folder_lock.h"
#include "platform/window_messages.h"
#include "support/imgui_harness.h"
#include "types/map_types/colormap_range.h"
#include "support/eventually.h"
#include "support/failing_file_operations.h"
#include "support/fat_image.h"
#include "support/log_capture.h"
#include "support/project_jobs.h"
#include "support/scripted_platform.h"
#include "unit/controllers/gdal_peers.h"
#include "support/gdal_grid.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;
using project_file::SerializableProject;

// Folder pickers answered from a script; nothing once it runs out.
class ScriptedFolderPicker : public platform::FileDialogs {
public:
    std::optional<fs::path> open_file(std::string_view, const std::vector<platform::FileFilter>&,
                                      const fs::path&) override {
        return std::nullopt;
    }
    std::optional<std::vector<fs::path>> open_files(std::string_view, const std::vector<platform::FileFilter>&,
                                                    const fs::path&) override {
        return std::nullopt;
    }
    std::optional<fs::path> save_file(std::string_view, const std::vector<platform::FileFilter>&, const fs::path&,
                                      std::string_view) override {
        return std::nullopt;
    }
    std::optional<fs::path> pick_folder(std::string_view title) override {
        titles.emplace_back(title);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<fs::path>> answers;
    std::vector<std::string> titles;
};

class TestFrame final : public FrameIo {
public:
    std::span<const fs::path> dropped_files() const override { return {}; }
    void request_repaint() override {}
    void request_repaint_within(double) override {}
    void set_window_title(std::string_view) override {}
    bool close_requested() const override { return close; }
    void close_window() override { closed = true; }
    bool close = false;
    bool closed = false;
};

using testing::file_text;
using testing::folder_files;

SerializableProject read_project(const fs::path& folder) {
    auto parsed = project_file::parse_project_file(file_text(folder / "project.toml"));
    if (auto* e = std::get_if<project_file::ProjectFileError>(&parsed)) ADD_FAILURE() << e->diagnostic();
    return std::get<SerializableProject>(parsed);
}

// Ids replaced by their position in their list, so projects saved from different runs compare.
SerializableProject renumbered(SerializableProject p) {
    std::map<std::uint64_t, std::uint64_t> grids, nodes, graphs;
    for (std::size_t i = 0; i < p.grids.size(); ++i) grids[p.grids[i].id] = i;
    for (std::size_t i = 0; i < p.graph_elements.size(); ++i) nodes[p.graph_elements[i].id] = i;
    for (std::size_t i = 0; i < p.derivative_graphs.size(); ++i) graphs[p.derivative_graphs[i].id] = i;
    const auto node = [&](std::uint64_t id) { return nodes.contains(id) ? nodes[id] : 1000000 + id; };
    for (std::size_t i = 0; i < p.annotations.size(); ++i) p.annotations[i].id = i;
    for (auto& g : p.grids) {
        g.id = grids[g.id];
        if (g.source_id) g.source_id = node(*g.source_id);
    }
    for (auto& e : p.graph_elements) {
        e.id = node(e.id);
        for (auto& [input, up] : e.input_assignments)
            if (up) up->first = node(up->first);
    }
    for (auto& d : p.derivative_graphs) {
        d.id = graphs[d.id];
        for (auto& s : d.input) s.first = node(s.first);
        d.output.first = node(d.output.first);
        for (auto& n : d.nodes) n = node(n);
        for (auto& s : d.exported_attributes) s.first = node(s.first);
    }
    for (std::size_t i = 0; i < p.maps.size(); ++i) {
        auto& m = p.maps[i];
        m.id = i;
        for (std::size_t k = 0; k < m.layers.size(); ++k) {
            auto& l = m.layers[k];
            l.id = k;
            l.output.first = node(l.output.first);
            if (l.derivative_graph_id) l.derivative_graph_id = graphs[*l.derivative_graph_id];
        }
    }
    return p;
}

// What a project holds, ids left out: the open project's own description for comparisons.
struct ProjectShape {
    std::vector<std::string> grids, maps, layers, graphs, annotation_layers, nodes;
    std::optional<std::string> folder;
    std::string name;
    std::uint32_t projection_code = 0;
    bool operator==(const ProjectShape&) const = default;
};

ProjectShape shape_of(AppState& s) {
    ProjectShape out;
    for (const auto& [id, g] : s.grids) out.grids.push_back(g.name + " " + g.path.string());
    for (const auto& [id, m] : s.maps) {
        out.maps.push_back(m.name);
        for (const auto& l : m.layers) out.layers.push_back(l.name);
    }
    for (const auto& [id, d] : s.derivative_graphs) out.graphs.push_back(d.name);
    for (const auto& [id, a] : s.annotation_layers) out.annotation_layers.push_back(a.name);
    {
        auto graph = s.compositor->graph()->lock();
        for (const auto& [id, n] : graph->sources()) out.nodes.push_back(std::to_string(id.value) + std::string(n->name()));
    }
    if (auto folder = *s.project_folder->lock()) out.folder = folder->string();
    out.name = s.project_name;
    out.projection_code = s.projection.projection_code;
    return out;
}

class ProjectApp : public ::testing::Test {
protected:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 900;

    ProjectApp() : harness(kWidth, kHeight, testing::HarnessOptions{1.0f, false}) {
        AppOptions options;
        options.gl_setup.compositor.tile_cache.layer_cap = 256;
        options.gl_setup.compositor.render_queue.pool_threads = 2;
        app = create_app(CreationContext{nullptr, harness.context()}, options);
        platform::set_file_dialogs(picker);
        dir = fs::temp_directory_path() /
              ("quorlith project " + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + " " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        {
            auto windows = state().windows->lock();
            for (auto& d : windows->dialogs)
                if (auto* about = dynamic_cast<AboutWindow*>(d.get())) about->accept();
        }
    }
    ~ProjectApp() override {
        platform::set_file_dialogs(nullptr);
        app.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    AppState& state() { return app->state; }

    void frame() {
        app->before_frame();
        harness.frame([&] { app->update_frame(io); });
        app->post_rendering();
    }

    // Frames until the condition holds (at most a minute).
    template <typename Condition> bool frames_until(Condition condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            frame();
        }
        return true;
    }
    bool tasks_done() { return state().tasks->lock()->empty(); }
    // Frames until the tab's load has ended, loaded or not (its checks run on a worker).
    bool frames_until_loaded(ProjectModule& module, AppState& s) {
        return frames_until([&] {
            module.poll_load(s);
            return !module.loading() && tasks_done();
        });
    }
    bool settled() {
        auto queue = state().compositor->render_queue()->lock();
        return queue->get_queue_summary().total_requests == 0 && state().view.shows_targets() &&
               state().zoom_request.kind == ZoomKind::None;
    }
    // Frames until nothing moves or loads for a few frames in a row.
    void settle() {
        int quiet = 0;
        ASSERT_TRUE(frames_until([&] {
            quiet = settled() ? quiet + 1 : 0;
            return quiet >= 5;
        }));
    }

    void grid_file(const fs::path& path, double slope) {
        testing::write_float_grid(path.string(), "EPSG:32633", 64, 64, 500000.0, 5800640.0, 10.0,
                                  [slope](int c, int r) { return 100.0 - slope * std::hypot(c - 32.0, r - 32.0); });
    }

    // Three grids (two files named hill.tif with different data), the four derivative kinds
    // on them, an extra map with a styled layer and a layer of each annotation kind.
    void build_rich_project() {
        grid_file(dir / "a" / "hill.tif", 1.0);
        grid_file(dir / "b" / "hill.tif", 2.0);
        grid_file(dir / "a" / "plain.tif", 0.5);
        AppState& s = state();
        for (const fs::path& p : {dir / "a" / "hill.tif", dir / "b" / "hill.tif", dir / "a" / "plain.tif"})
            file_handlers::load_grid_file(s, p);
        ASSERT_EQ(s.grids.size(), 3u);
        std::vector<MapId> grid_maps;
        for (auto& [id, map] : s.maps)
            if (!map.layers.empty() && map.name != "Default Map") grid_maps.push_back(id);
        ASSERT_GE(grid_maps.size(), 3u);
        std::size_t k = 0;
        for (const auto& kind : s.derivative_kinds) {
            MapInstance& map = s.maps.at(grid_maps[k++ % grid_maps.size()]);
            const SlotId inputs[] = {map.layers[0].output};
            DerivativeGraph graph = kind->create(*s.compositor->graph(), inputs);
            RenderLayer layer;
            layer.id = next_render_layer_id();
            layer.name = std::string(kind->name());
            layer.output = graph.output;
            layer.derivative_graph_id = graph.id;
            layer.colormap = ColormapSettings::overlay_preset(s.colormaps->set.names);
            layer.colormap->needs_rerange = false;
            layer.opacity = 0.5f;
            map.layers.push_back(layer);
            s.derivative_graphs.insert_or_assign(graph.id, std::move(graph));
        }
        // A styled layer of the first grid on a map of its own.
        MapInstance extra;
        extra.id = next_map_id();
        extra.name = "Styled";
        RenderLayer styled = s.maps.at(grid_maps[0]).layers[0];
        styled.id = next_render_layer_id();
        styled.name = "styled hill";
        ColormapSettings c = *styled.colormap;
        c.colormap = ColormapId::at(3, s.colormaps->set.names.size());
        c.range = {90.0f, 70.0f};
        c.invert_colormap = true;
        c.lower_outliers = OutlierMode::Mark;
        c.higher_outliers = OutlierMode::Fade;
        c.lower_outlier_color = {10, 200, 30, 255};
        c.higher_outlier_color = {0, 0, 255, 128};
        c.needs_rerange = false;
        c.range_mode = range_mode::Custom{};
        styled.colormap = c;
        styled.opacity = 0.75f;
        extra.layers.push_back(styled);
        s.maps.insert_or_assign(extra.id, std::move(extra));
        for (auto& [id, map] : s.maps)
            for (auto& layer : map.layers)
                if (layer.colormap) layer.colormap->needs_rerange = false;

        const double x0 = 500320.0, y0 = 5800320.0;
        const auto add_layer = [&](std::string name, AnnotationData::Geometry geometry) {
            AnnotationLayer layer;
            layer.id = next_annotation_layer_id();
            layer.name = std::move(name);
            layer.data.geometry = std::move(geometry);
            layer.color = {200, 40, 40, 255};
            layer.display_size = 7.0f;
            layer.display_opacity = 0.5f;
            s.annotation_layers.insert_or_assign(layer.id, std::move(layer));
        };
        add_layer("Wrecks", AnnotationData::Points{{x0, y0}, {x0 + 100, y0 - 50}});
        add_layer("Circles", AnnotationData::Areas{{x0 - 100, y0, 40.0}, {x0, y0 + 120, 15.5}});
        add_layer("Boxes", AnnotationData::BoundingBoxes{{{x0 - 200, y0 - 200}, {x0 - 150, y0 - 120}}});
        const std::vector<MapPoint> ring{{x0, y0}, {x0 + 100, y0}, {x0 + 100, y0 + 100}, {x0 + 50, y0 + 30}, {x0, y0 + 100}};
        add_layer("Shapes/../x", AnnotationData::Polygons{PolygonAnnotation(ring)});
    }

    // Pixels of every map window, by ascending map id.
    std::vector<testing::Rgba> map_pixels() {
        std::vector<testing::Rgba> out;
        ImGui::SetCurrentContext(harness.context());
        for (const auto& [id, map] : state().maps) {
            std::string label;
            {
                auto windows = state().windows->lock();
                auto it = windows->map_windows.find(id.value);
                if (it == windows->map_windows.end()) continue;
                label = window_label(it->second->title(), it->second->id());
            }
            ImGuiWindow* window = ImGui::FindWindowByName(label.c_str());
            if (!window) continue;
            const ImRect r = window->InnerRect;
            for (int y = static_cast<int>(r.Min.y) + 2; y < static_cast<int>(r.Max.y) - 2; y += 2)
                for (int x = static_cast<int>(r.Min.x) + 2; x < static_cast<int>(r.Max.x) - 2; x += 2)
                    out.push_back(harness.pixel(x, y));
        }
        return out;
    }

    void answer_in_window(const std::string& answer);

    testing::ImGuiHarness harness;
    testing::ScopedScriptedPlatform platform;
    std::shared_ptr<ScriptedFolderPicker> picker = std::make_shared<ScriptedFolderPicker>();
    TestFrame io;
    std::unique_ptr<QuorlithApp> app;
    fs::path dir;
};

void expect_same_geometry(const AnnotationData& a, const AnnotationData& b) {
    ASSERT_EQ(a.type(), b.type());
    const auto near = [](MapPoint p, MapPoint q) { return std::abs(p.x - q.x) < 1e-5 && std::abs(p.y - q.y) < 1e-5; };
    std::visit(
        [&](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b.geometry);
            ASSERT_EQ(left.size(), right.size());
            for (std::size_t i = 0; i < left.size(); ++i) {
                if constexpr (std::is_same_v<T, AnnotationData::Points>) {
                    EXPECT_TRUE(near(left[i], right[i]));
                } else if constexpr (std::is_same_v<T, AnnotationData::Areas>) {
                    EXPECT_TRUE(near({left[i].x, left[i].y}, {right[i].x, right[i].y}));
                    EXPECT_NEAR(left[i].radius, right[i].radius, 1e-9);
                } else if constexpr (std::is_same_v<T, AnnotationData::BoundingBoxes>) {
                    EXPECT_TRUE(near(left[i].min, right[i].min));
                    EXPECT_TRUE(near(left[i].max, right[i].max));
                } else {
                    // The ring may come back turned the other way round, but with every vertex.
                    ASSERT_EQ(left[i].vertices.size(), right[i].vertices.size());
                    for (const MapPoint& v : left[i].vertices)
                        EXPECT_TRUE(std::any_of(right[i].vertices.begin(), right[i].vertices.end(),
                                                [&](MapPoint w) { return near(v, w); }));
                }
            }
        },
        a.geometry);
}

TEST_F(ProjectApp, SaveLoadSaveGivesTheSameProjectFilesAndPixels) {
    build_rich_project();
    AppState& s = state();
    settle();
    const auto before_pixels = map_pixels();
    {
        // The maps show their data, not an empty background.
        std::set<std::uint32_t> colours;
        for (const auto& p : before_pixels) colours.insert(static_cast<std::uint32_t>(p.r | p.g << 8 | p.b << 16));
        ASSERT_GT(colours.size(), 50u);
    }
    const auto before_layers = s.annotation_layers;
    const ProjectShape before = shape_of(s);

    const fs::path first = dir / "first project";
    ASSERT_TRUE(save_project(first, s));
    // The folder is the project's once the save succeeded.
    EXPECT_EQ(*s.project_folder->lock(), std::nullopt);
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    EXPECT_EQ(*s.project_folder->lock(), first);
    EXPECT_EQ(s.project_name, "first project");
    EXPECT_TRUE(platform.boxes->boxes.empty());
    ASSERT_TRUE(fs::exists(first / "project.toml"));
    // Nothing of the save's own is left behind.
    for (const auto& e : fs::directory_iterator(first))
        EXPECT_TRUE(e.path().filename() == "project.toml" || e.path().filename() == "grids" ||
                    e.path().filename() == "annotations")
            << e.path();

    const SerializableProject saved = read_project(first);
    // Two grids called hill.tif keep their own data.
    std::set<std::string> grid_paths;
    for (const auto& g : saved.grids) grid_paths.insert(g.path.generic_string());
    EXPECT_EQ(grid_paths, (std::set<std::string>{"grids/hill.tif", "grids/hill_2.tif", "grids/plain.tif"}));
    EXPECT_EQ(file_text(first / "grids" / "hill.tif"), file_text(dir / "a" / "hill.tif"));
    EXPECT_EQ(file_text(first / "grids" / "hill_2.tif"), file_text(dir / "b" / "hill.tif"));
    // A layer name that is a path stays inside annotations.
    for (const auto& a : saved.annotations) {
        ASSERT_TRUE(a.path);
        EXPECT_EQ(a.path->parent_path(), "annotations");
        EXPECT_TRUE(fs::exists(first / *a.path)) << *a.path;
    }
    // GDAL reads every shapefile set of the project.
    for (const auto& a : saved.annotations) {
        const std::string info = testing::run_with_input({"ogrinfo", "-ro", "-al", "-so", (first / *a.path).string()}, "", dir);
        EXPECT_NE(info.find("Feature Count"), std::string::npos) << a.name << ": " << info;
    }

    ASSERT_EQ(import_project(s, first), std::nullopt);
    ProjectShape after = shape_of(s);
    EXPECT_EQ(after.grids.size(), before.grids.size());
    EXPECT_EQ(after.maps, before.maps);
    EXPECT_EQ(after.layers, before.layers);
    EXPECT_EQ(after.graphs, before.graphs);
    EXPECT_EQ(after.annotation_layers, before.annotation_layers);
    EXPECT_EQ(after.folder, first.string());
    EXPECT_EQ(s.selected_annotation_layer, s.annotation_layers.rbegin()->first);
    ASSERT_EQ(s.annotation_layers.size(), before_layers.size());
    auto restored = s.annotation_layers.begin();
    for (const auto& [id, layer] : before_layers) {
        EXPECT_EQ(restored->second.name, layer.name);
        EXPECT_EQ(restored->second.color, layer.color);
        EXPECT_EQ(restored->second.display_size, layer.display_size);
        EXPECT_EQ(restored->second.display_opacity, layer.display_opacity);
        EXPECT_NE(restored->first, id);
        expect_same_geometry(layer.data, restored->second.data);
        ++restored;
    }

    settle();
    EXPECT_EQ(map_pixels(), before_pixels);

    // Saved back into its own folder: the grids are not copied again and the file is the same.
    const auto files = folder_files(first);
    platform.boxes->answers = {true};
    const std::optional<fs::path> own_folder = *s.project_folder->lock();
    ASSERT_TRUE(save_project(own_folder, s));
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Replace folder");
    EXPECT_EQ(platform.boxes->boxes[0].text,
              "Do you really want to overwrite the contents of the folder \"" + first.string() + "\"?");
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    SerializableProject again = renumbered(read_project(first));
    const SerializableProject expected = renumbered(saved);
    // The annotation sets keep their names.
    EXPECT_EQ(again, expected);
    const auto files_again = folder_files(first);
    for (const auto& [name, bytes] : files)
        if (name.starts_with("grids")) {
            EXPECT_EQ(files_again.at(name), bytes) << name;
        }
    EXPECT_EQ(files_again.size(), files.size());

    // And into another folder: the same project and the same grid files.
    const fs::path second = dir / "second";
    ASSERT_TRUE(save_project(second, s));
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    EXPECT_EQ(renumbered(read_project(second)), renumbered(saved));
    for (const auto& [name, bytes] : folder_files(second))
        if (name.starts_with("grids")) {
            EXPECT_EQ(files.at(name), bytes) << name;
        }
}

// Projects on FAT and exFAT sticks: folders that ignore case, whose FUSE drivers give each
// spelling of a name an inode number of its own. The second save, unchanged, and a third with a
// layer changed, one renamed in case only and one removed, each replace the sets whole and load
// back as saved; grid copies whose names differ only in case keep their own data.
class FatDiskProjects : public ProjectApp, public ::testing::WithParamInterface<testing::FatDriver> {
protected:
    void SetUp() override {
        fs::create_directories(dir / "disk");
        auto made = testing::MountedFatImage::make(GetParam(), dir / "disk");
        if (auto* refused = std::get_if<std::string>(&made))
            GTEST_SKIP() << testing::driver_name(GetParam()) << " cannot be used here: " << *refused;
        disk = std::move(std::get<0>(made));
    }
    void TearDown() override {
        // The loaded grids keep files on the disk open: the app goes before the mount.
        app.reset();
        disk.reset();
    }

    // A save from the Project tab; the folder's project is replaced only after the question.
    void save(const fs::path& project) {
        AppState& s = state();
        const bool asks = fs::exists(project / "project.toml");
        platform.boxes->boxes.clear();
        platform.boxes->answers = {true};
        ASSERT_TRUE(save_project(project, s));
        ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
        std::string shown;
        for (const auto& box : platform.boxes->boxes) shown += box.title + ": " + box.text + "\n";
        ASSERT_EQ(platform.boxes->boxes.size(), asks ? 1u : 0u) << shown;
        if (asks) {
            EXPECT_EQ(platform.boxes->boxes[0].title, "Replace folder");
        }
        EXPECT_EQ(*s.project_folder->lock(), project);
    }

    // The folder holds the sets project.toml names and nothing of a save's own; loaded back,
    // the project has the layers and grids it was saved with.
    void load_back(const fs::path& project) {
        AppState& s = state();
        const auto layers = s.annotation_layers;
        const ProjectShape shape = shape_of(s);
        for (const auto& e : fs::directory_iterator(project))
            EXPECT_TRUE(e.path().filename() == "project.toml" || e.path().filename() == "grids" ||
                        e.path().filename() == "annotations")
                << e.path();
        EXPECT_EQ(testing::sets_in_annotations(project), testing::sets_named(project));
        ASSERT_EQ(import_project(s, project), std::nullopt);
        EXPECT_EQ(shape_of(s).annotation_layers, shape.annotation_layers);
        EXPECT_EQ(shape_of(s).grids.size(), shape.grids.size());
        ASSERT_EQ(s.annotation_layers.size(), layers.size());
        auto restored = s.annotation_layers.begin();
        for (const auto& [id, layer] : layers) {
            EXPECT_EQ(restored->second.name, layer.name);
            expect_same_geometry(layer.data, restored->second.data);
            ++restored;
        }
    }

    std::unique_ptr<testing::MountedFatImage> disk;
};

TEST_P(FatDiskProjects, EverySaveAfterTheFirstWorks) {
    AppState& s = state();
    grid_file(dir / "a" / "hill.tif", 1.0);
    grid_file(dir / "b" / "HILL.tif", 2.0);
    ASSERT_TRUE(testing::run_tool("gdaladdo", {"-q", "-ro", (dir / "a" / "hill.tif").string(), "2"}).exit.success());
    ASSERT_TRUE(fs::is_regular_file(dir / "a" / "hill.tif.ovr"));
    for (const fs::path& p : {dir / "a" / "hill.tif", dir / "b" / "HILL.tif"}) file_handlers::load_grid_file(s, p);
    ASSERT_EQ(s.grids.size(), 2u);
    const double x0 = 500320.0, y0 = 5800320.0;
    for (auto [name, geometry] : std::vector<std::pair<std::string, AnnotationData::Geometry>>{
             {"Wrecks", AnnotationData::Points{{x0, y0}, {x0 + 100, y0 - 50}}},
             {"Circles", AnnotationData::Areas{{x0 - 100, y0, 40.0}}},
             {"Boxes", AnnotationData::BoundingBoxes{{{x0 - 200, y0 - 200}, {x0 - 150, y0 - 120}}}}}) {
        AnnotationLayer layer;
        layer.id = next_annotation_layer_id();
        layer.name = name;
        layer.data.geometry = std::move(geometry);
        s.annotation_layers.insert_or_assign(layer.id, std::move(layer));
    }
    const fs::path project = disk->root() / "Survey";

    save(project);
    std::set<std::string> grid_paths;
    for (const auto& g : read_project(project).grids) grid_paths.insert(g.path.generic_string());
    EXPECT_EQ(grid_paths, (std::set<std::string>{"grids/hill.tif", "grids/HILL_2.tif"}));
    EXPECT_EQ(file_text(project / "grids" / "hill.tif"), file_text(dir / "a" / "hill.tif"));
    EXPECT_EQ(file_text(project / "grids" / "HILL_2.tif"), file_text(dir / "b" / "HILL.tif"));
    EXPECT_EQ(file_text(project / "grids" / "hill.tif.ovr"), file_text(dir / "a" / "hill.tif.ovr"));
    // The files by name and bytes, but the dates in the attribute tables' headers and
    // project.toml, whose view and colour ranges follow the frames.
    const auto files = [&] {
        std::map<std::string, std::string> out;
        for (auto& [name, bytes] : folder_files(project))
            out[name] = name.ends_with(".dbf") || name == "project.toml" ? "" : bytes;
        return out;
    };
    const auto saved_files = files();
    const SerializableProject saved = read_project(project);

    // Unchanged: the same files; loaded back, the same project.
    save(project);
    const SerializableProject resaved = read_project(project);
    EXPECT_TRUE(saved.annotations == resaved.annotations);
    EXPECT_TRUE(saved.grids == resaved.grids);
    const auto again = files();
    EXPECT_EQ(again.size(), saved_files.size());
    for (const auto& [name, bytes] : again)
        EXPECT_TRUE(saved_files.contains(name) && saved_files.at(name) == bytes) << name;
    load_back(project);

    // A point more in Wrecks, Circles renamed CIRCLES, Boxes removed.
    for (auto it = s.annotation_layers.begin(); it != s.annotation_layers.end();) {
        AnnotationLayer& layer = it->second;
        if (layer.name == "Boxes") {
            it = s.annotation_layers.erase(it);
            continue;
        }
        if (layer.name == "Wrecks") std::get<AnnotationData::Points>(layer.data.geometry).push_back({x0 + 7, y0 + 9});
        if (layer.name == "Circles") layer.name = "CIRCLES";
        ++it;
    }
    save(project);
    EXPECT_EQ(testing::sets_in_annotations(project), (std::set<std::string>{"CIRCLES", "Wrecks"}));
    load_back(project);
}

// A layer renamed in the case of letters beyond ASCII, saved under each name and loaded back:
// the folder then lists its set under the new name, and nothing is lost on the way.
TEST_P(FatDiskProjects, ALayerRenamedInCaseBeyondAsciiSavesAndLoadsBack) {
    AppState& s = state();
    const double x0 = 500320.0, y0 = 5800320.0;
    for (auto [name, geometry] : std::vector<std::pair<std::string, AnnotationData::Geometry>>{
             {"ärger", AnnotationData::Points{{x0, y0}, {x0 + 100, y0 - 50}}},
             {"Wrecks", AnnotationData::Areas{{x0 - 100, y0, 40.0}}}}) {
        AnnotationLayer layer;
        layer.id = next_annotation_layer_id();
        layer.name = name;
        layer.data.geometry = std::move(geometry);
        s.annotation_layers.insert_or_assign(layer.id, std::move(layer));
    }
    const fs::path project = disk->root() / "Survey";
    for (const char* name : {"ärger", "Ärger", "ÄRGER"}) {
        SCOPED_TRACE(name);
        for (auto& [id, layer] : s.annotation_layers)
            if (layer.name != "Wrecks") layer.name = name;
        save(project);
        EXPECT_EQ(testing::sets_in_annotations(project), (std::set<std::string>{name, "Wrecks"}));
        load_back(project);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FatDiskProjects,
                         ::testing::Values(testing::FatDriver::ExfatFuse, testing::FatDriver::KernelVfat),
                         [](const auto& driver) { return std::string(testing::driver_name(driver.param)); });

// A project saved before a new layer's statistics came holds the layer's stand-in range, still to
// be recomputed: loaded, that layer waits for its statistics as the new layer did and is then
// drawn through its data's range; a range that was settled, or set by hand, is drawn at once.
TEST_F(ProjectApp, ALayerSavedBeforeItsRangeWasKnownWaitsForItAgainWhenLoaded) {
    grid_file(dir / "a" / "hill.tif", 1.0);
    AppState& s = state();
    file_handlers::load_grid_file(s, dir / "a" / "hill.tif");
    MapInstance& map = s.maps.rbegin()->second;
    ASSERT_EQ(map.layers.size(), 1u);
    ASSERT_TRUE(awaits_range(map.layers[0]));
    map.visible = false; // nothing re-ranges it before the save
    RenderLayer settled = map.layers[0];
    settled.id = next_render_layer_id();
    settled.name = "settled";
    settled.colormap->range = {60.0f, 90.0f};
    settled.colormap->needs_rerange = false;
    RenderLayer by_hand = settled;
    by_hand.id = next_render_layer_id();
    by_hand.name = "by hand";
    by_hand.colormap->range = {95.0f, 70.0f};
    by_hand.colormap->range_mode = range_mode::Custom{};
    by_hand.colormap->needs_rerange = true;
    map.layers.push_back(settled);
    map.layers.push_back(by_hand);

    ASSERT_TRUE(save_project(dir / "saved", s));
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    ASSERT_EQ(import_project(s, dir / "saved"), std::nullopt);
    const auto loaded_map =
        std::find_if(s.maps.begin(), s.maps.end(), [](const auto& m) { return m.second.layers.size() == 3; });
    ASSERT_NE(loaded_map, s.maps.end());
    MapInstance& loaded = loaded_map->second;
    EXPECT_TRUE(awaits_range(loaded.layers[0]));
    EXPECT_EQ(loaded.layers[0].colormap->range, (ColormapSettings::Range{0.0f, 1.0f}));
    EXPECT_FALSE(awaits_range(loaded.layers[1]));
    EXPECT_FALSE(awaits_range(loaded.layers[2]));
    loaded.visible = true;
    settle();
    EXPECT_FALSE(awaits_range(loaded.layers[0]));
    EXPECT_GT(loaded.layers[0].colormap->range.start, 60.0f);
    EXPECT_LT(loaded.layers[0].colormap->range.end, 100.0f);
    EXPECT_EQ(loaded.layers[1].colormap->range, (ColormapSettings::Range{60.0f, 90.0f}));
    EXPECT_EQ(loaded.layers[2].colormap->range, (ColormapSettings::Range{95.0f, 70.0f}));
}

TEST_F(ProjectApp, ResetEmptiesTheProjectButKeepsProjectionViewAndTasks) {
    build_rich_project();
    AppState& s = state();
    settle();
    *s.project_folder->lock() = dir;
    s.project_name = "x";
    s.selected_map = s.maps.begin()->first;
    const auto projection_code = s.projection.projection_code;
    const double zoom = s.view.zoom_exponent();
    std::vector<SourceId> old_nodes;
    {
        auto graph = s.compositor->graph()->lock();
        for (const auto& [id, n] : graph->sources()) old_nodes.push_back(id);
    }
    ASSERT_FALSE(old_nodes.empty());
    reset_project(s);
    EXPECT_TRUE(s.maps.empty() && s.grids.empty() && s.annotation_layers.empty() && s.derivative_graphs.empty());
    EXPECT_FALSE(s.selected_map || s.selected_annotation_layer);
    EXPECT_FALSE(*s.project_folder->lock());
    EXPECT_EQ(s.project_name, "");
    EXPECT_EQ(s.projection.projection_code, projection_code);
    EXPECT_EQ(s.view.zoom_exponent(), zoom);
    {
        auto windows = s.windows->lock();
        EXPECT_TRUE(windows->map_windows.empty() && windows->dialogs.empty());
    }
    EXPECT_TRUE(s.compositor->graph()->lock()->sources().empty());
    EXPECT_EQ(s.compositor->render_queue()->lock()->request_count(), 0u);
    {
        auto cache = s.compositor->tile_cache()->lock();
        for (SourceId id : old_nodes) {
            for (const auto& entry : cache->ram_cache().entries()) EXPECT_NE(entry.first.slot.source_id, id);
            for (const auto& [key, slot] : cache->tile_entries()) EXPECT_NE(key.slot.source_id, id);
        }
    }
    // A new node never takes an old id.
    const SourceId fresh = s.compositor->graph()->lock()->add_source(std::make_shared<TilenamesSource>());
    EXPECT_GT(fresh, old_nodes.back());
    for (int i = 0; i < 3; ++i) frame();
}

} // namespace
} // namespace quorlith

namespace quorlith {
namespace {

// A small saved project to break in different ways: one grid with a hillshade on it and a
// layer of points; the open project is the rich one, which no failed load may touch.
class BrokenProjects : public ProjectApp {
protected:
    void SetUp() override {
        grid_file(dir / "a" / "hill.tif", 1.0);
        AppState& s = state();
        file_handlers::load_grid_file(s, dir / "a" / "hill.tif");
        AnnotationLayer points;
        points.id = next_annotation_layer_id();
        points.name = "Wrecks";
        points.data.geometry = AnnotationData::Points{{500100.0, 5800100.0}};
        s.annotation_layers.insert_or_assign(points.id, points);
        MapInstance& map = s.maps.rbegin()->second;
        const SlotId inputs[] = {map.layers[0].output};
        DerivativeGraph hillshade = s.derivative_kinds[0]->create(*s.compositor->graph(), inputs);
        RenderLayer layer = map.layers[0];
        layer.id = next_render_layer_id();
        layer.output = hillshade.output;
        layer.derivative_graph_id = hillshade.id;
        map.layers.push_back(layer);
        s.derivative_graphs.insert_or_assign(hillshade.id, std::move(hillshade));
        small = dir / "small";
        ASSERT_TRUE(save_project(small, s));
        ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
        ASSERT_TRUE(platform.boxes->boxes.empty()) << platform.boxes->boxes[0].text;
        reset_project(s);
        build_rich_project();
        *s.project_folder->lock() = dir / "open";
        s.project_name = "open";
    }

    // Clicks the wait window's Cancel once the window has grown to its text; when it was
    // released, or none when no Cancel is drawn.
    std::optional<std::chrono::steady_clock::time_point> click_cancel() {
        for (int i = 0; i < 3; ++i) frame();
        ImGui::SetCurrentContext(harness.context());
        const auto cancel = gui::locate_item("Cancel");
        if (!cancel) return std::nullopt;
        harness.mouse_move(cancel->GetCenter());
        frame();
        harness.mouse_button(0, true);
        frame();
        const auto released = std::chrono::steady_clock::now();
        harness.mouse_button(0, false);
        frame();
        return released;
    }

    // A copy of the small project, changed by `change`.
    fs::path broken(const std::string& name, const std::function<void(const fs::path&, SerializableProject&)>& change) {
        const fs::path folder = dir / name;
        fs::copy(small, folder, fs::copy_options::recursive);
        SerializableProject project = read_project(folder);
        const std::string text_before = file_text(folder / "project.toml");
        change(folder, project);
        // Changes that wrote the file themselves keep their text.
        if (fs::is_regular_file(folder / "project.toml") && file_text(folder / "project.toml") == text_before) {
            auto text = project_file::render_project_file(project);
            if (auto* s = std::get_if<std::string>(&text)) std::ofstream(folder / "project.toml", std::ios::binary) << *s;
        }
        return folder;
    }

    std::size_t element(const SerializableProject& p, std::string_view kind) {
        for (std::size_t i = 0; i < p.graph_elements.size(); ++i)
            if (p.graph_elements[i].name == kind) return i;
        ADD_FAILURE() << "no " << kind;
        return 0;
    }

    fs::path small;
};

TEST_F(BrokenProjects, EveryLoadErrorLeavesTheOpenProjectAsItWas) {
    using Change = std::function<void(const fs::path&, SerializableProject&)>;
    const auto write = [](const fs::path& folder, std::string text) {
        std::ofstream(folder / "project.toml", std::ios::binary | std::ios::trunc) << text;
    };
    struct Case {
        const char* name;
        Change change;
        std::string error; // the start of the error text, or a part of it after "..."
    };
    const Case cases[] = {
        {"no file", [](const fs::path& f, SerializableProject&) { fs::remove(f / "project.toml"); },
         "The directory you selected does not contain a project.toml file"},
        {"a folder named project.toml",
         [](const fs::path& f, SerializableProject&) {
             fs::remove(f / "project.toml");
             fs::create_directory(f / "project.toml");
         },
         "Error reading file Os { code: 21, kind: IsADirectory"},
        {"not UTF-8", [&](const fs::path& f, SerializableProject&) { write(f, "projection_code = \xff\n"); },
         "Error reading file Error { kind: InvalidData"},
        {"not TOML", [&](const fs::path& f, SerializableProject&) { write(f, "[[[maps]]]\n"); },
         "Error reconstructing data from project file: "},
        {"not a project", [&](const fs::path& f, SerializableProject&) { write(f, "projection_code = 25833\n"); },
         "Error reconstructing data from project file: "},
        {"grid deleted", [](const fs::path& f, SerializableProject&) { fs::remove(f / "grids" / "hill.tif"); },
         "The project file references the grid hill which doesn't exist: no file at \"" +
             (dir / "grid deleted" / "grids" / "hill.tif").string() + "\""},
        {"shapefile deleted",
         [](const fs::path& f, SerializableProject&) { fs::remove(f / "annotations" / "Wrecks.shp"); },
         "The project file references an annotation named Wrecks which doesn't exist on disk: no file at \"" +
             (dir / "shapefile deleted" / "annotations" / "Wrecks.shp").string() + "\""},
        {"grid damaged",
         [](const fs::path& f, SerializableProject&) {
             std::ofstream(f / "grids" / "hill.tif", std::ios::binary | std::ios::trunc) << "not a TIFF file at all";
         },
         "...The grid hill could not be opened from \"" + (dir / "grid damaged" / "grids" / "hill.tif").string() +
             "\": No Tiff File Header"},
        {"absolute grid path",
         [&](const fs::path&, SerializableProject& p) { p.grids[0].path = dir / "a" / "hill.tif"; },
         "...which is outside the project folder"},
        {"grid path leaving the folder",
         [](const fs::path&, SerializableProject& p) { p.grids[0].path = "grids/../../a/hill.tif"; },
         "...which is outside the project folder"},
        {"annotation path leaving the folder",
         [](const fs::path&, SerializableProject& p) { p.annotations[0].path = "../small/annotations/Wrecks.shp"; },
         "...which is outside the project folder"},
        {"no annotation path", [](const fs::path&, SerializableProject& p) { p.annotations[0].path.reset(); },
         "The project file references an annotation named Wrecks but no storage path for it"},
        {"shapefile without its table",
         [](const fs::path& f, SerializableProject&) { fs::remove(f / "annotations" / "Wrecks.dbf"); },
         "The annotation layer Wrecks could not be opened as a shapefile: "},
        {"import fails",
         [](const fs::path&, SerializableProject& p) { p.annotations[0].datatype = AnnotationType::Polygons; },
         "Importing the annotation layer Wrecks failed: Cannot convert from"},
        {"unknown kind",
         [&](const fs::path&, SerializableProject& p) { p.graph_elements[element(p, "Hillshade")].name = "Hillshade "; },
         "Unknwon tile source Hillshade "},
        {"grid of two sources",
         [&](const fs::path&, SerializableProject& p) {
             auto copy = p.graph_elements[element(p, "GeoTiffFloatSource")];
             copy.id = 9000;
             p.graph_elements.push_back(copy);
             auto grid = p.grids[0];
             grid.source_id = 9000;
             p.grids.push_back(grid);
         },
         "...duplicate grid id"},
        {"two graph elements of one id",
         [&](const fs::path&, SerializableProject& p) {
             auto copy = p.graph_elements[element(p, "Hillshade")];
             copy.id = p.graph_elements[element(p, "GeoTiffFloatSource")].id;
             p.graph_elements.push_back(copy);
         },
         "...duplicate graph element id"},
        {"two maps of one id", [](const fs::path&, SerializableProject& p) { p.maps.push_back(p.maps.back()); },
         "...duplicate map id"},
        {"two layers of one id",
         [](const fs::path&, SerializableProject& p) { p.maps.back().layers.push_back(p.maps.back().layers[0]); },
         "...duplicate layer id"},
        {"a named pipe as project.toml",
         [](const fs::path& f, SerializableProject&) {
             fs::remove(f / "project.toml");
             ASSERT_EQ(::mkfifo((f / "project.toml").c_str(), 0600), 0);
         },
         "Error reading file Error { kind: InvalidInput, message: \"not a regular file\" }"},
        {"project.toml a link to a device",
         [](const fs::path& f, SerializableProject&) {
             fs::remove(f / "project.toml");
             fs::create_symlink("/dev/zero", f / "project.toml");
         },
         "Error reading file Error { kind: InvalidInput, message: \"not a regular file\" }"},
        {"a named pipe as the grid",
         [](const fs::path& f, SerializableProject&) {
             fs::remove(f / "grids" / "hill.tif");
             ASSERT_EQ(::mkfifo((f / "grids" / "hill.tif").c_str(), 0600), 0);
         },
         "...not a regular file"},
        {"grid a link to a file outside",
         [&](const fs::path& f, SerializableProject&) {
             fs::remove(f / "grids" / "hill.tif");
             fs::create_symlink(dir / "a" / "hill.tif", f / "grids" / "hill.tif");
         },
         "...which is outside the project folder"},
        {"grid folder a link outside",
         [&](const fs::path& f, SerializableProject&) {
             fs::rename(f / "grids", dir / (f.filename().string() + " grids elsewhere"));
             fs::create_directory_symlink(dir / (f.filename().string() + " grids elsewhere"), f / "grids");
         },
         "...which is outside the project folder"},
        {"table a link outside",
         [&](const fs::path& f, SerializableProject&) {
             fs::rename(f / "annotations" / "Wrecks.dbf", dir / "Wrecks elsewhere.dbf");
             fs::create_symlink(dir / "Wrecks elsewhere.dbf", f / "annotations" / "Wrecks.dbf");
         },
         "...which is outside the project folder"},
        {"table a link to a device inside",
         [&](const fs::path& f, SerializableProject&) {
             fs::remove(f / "annotations" / "Wrecks.dbf");
             ASSERT_EQ(::mkfifo((f / "annotations" / "pipe").c_str(), 0600), 0);
             fs::create_symlink("pipe", f / "annotations" / "Wrecks.dbf");
         },
         "...The file Wrecks.dbf is not a regular file"},
        {"a named pipe as the shapefile",
         [&](const fs::path& f, SerializableProject&) {
             fs::remove(f / "annotations" / "Wrecks.shp");
             ASSERT_EQ(::mkfifo((f / "annotations" / "Wrecks.shp").c_str(), 0600), 0);
         },
         "...The file Wrecks.shp is not a regular file"},
        {"cycle",
         [&](const fs::path&, SerializableProject& p) {
             auto& shade = p.graph_elements[element(p, "Hillshade")];
             shade.input_assignments = {{"DEM", std::pair<std::uint64_t, std::string>{shade.id, "Hillshade"}}};
         },
         "The graph elements of the project file are wired in a cycle"},
        {"upstream missing",
         [&](const fs::path&, SerializableProject& p) {
             p.graph_elements[element(p, "Hillshade")].input_assignments = {
                 {"DEM", std::pair<std::uint64_t, std::string>{77777, "Float"}}};
         },
         "Element Hillshade has a target assignment for the input DEM which mentions a source_id of 77777"},
        {"derivative node missing",
         [](const fs::path&, SerializableProject& p) { p.derivative_graphs[0].nodes = {88888}; },
         "Could not match node"},
        {"layer output missing",
         [](const fs::path&, SerializableProject& p) { p.maps.back().layers[0].output.first = 99999; },
         "Could not map output"},
        {"unknown projection", [](const fs::path&, SerializableProject& p) { p.projection_code = 1; },
         "The project's projection EPSG:1 is not known"},
    };
    AppState& s = state();
    settle();
    const ProjectShape before = shape_of(s);
    const auto layers = s.annotation_layers;
    for (const Case& c : cases) {
        const fs::path folder = broken(c.name, c.change);
        testing::LogCapture logs;
        const auto error = import_project(s, folder);
        ASSERT_TRUE(error) << c.name;
        // Logged once, whole, with the folder.
        const auto records = logs.records();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const testing::CapturedRecord& r) {
                                    return r.level == log::Level::Warn && r.target == kProjectLogTarget &&
                                           r.message == "Loading the project from " + quoted_path(folder) +
                                                            " failed: " + *error;
                                }),
                  1)
            << c.name;
        if (std::string_view(c.error).starts_with("..."))
            EXPECT_NE(error->find(c.error.substr(3)), std::string::npos) << c.name << ": " << *error;
        else
            EXPECT_TRUE(error->starts_with(c.error)) << c.name << ": " << *error;
        EXPECT_EQ(shape_of(s), before) << c.name;
        EXPECT_EQ(s.annotation_layers.size(), layers.size()) << c.name;
        frame();
    }
    // Still drawing the open project, and loading the intact copy works.
    settle();
    ASSERT_EQ(import_project(s, small), std::nullopt);
    EXPECT_EQ(s.grids.size(), 1u);
    EXPECT_EQ(s.annotation_layers.size(), 1u);
}

// An import that never ends on its own: the load gives up on it after its limit, or when
// cancelled, and frames go on meanwhile.
Fallible<AnnotationData> import_until_stopped(const ShapefileImportInput& input) {
    while (input.keep_running->load()) std::this_thread::yield();
    return Fallible<AnnotationData>(std::in_place_index<1>, "stopped");
}

TEST_F(BrokenProjects, AHangingImportIsBoundedAndCancellable) {
    AppState& s = state();
    const ProjectShape before = shape_of(s);
    ProjectLoadOptions options;
    options.import_worker = import_until_stopped;
    options.import_limit = std::chrono::milliseconds(200);
    EXPECT_EQ(import_project(s, small, options), "Importing the annotation layer Wrecks did not finish in time");
    EXPECT_EQ(shape_of(s), before);

    // Through the Project tab: the load runs while frames are drawn, until it is cancelled.
    ProjectModule module;
    module.load_options.import_worker = import_until_stopped;
    picker->answers = {small};
    platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
    module.load_project(s);
    ASSERT_TRUE(module.loading());
    for (int i = 0; i < 5; ++i) {
        frame();
        module.poll_load(s);
    }
    EXPECT_TRUE(module.loading());
    EXPECT_FALSE(tasks_done()); // listed in the status bar
    module.cancel_load();
    EXPECT_FALSE(module.loading());
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    EXPECT_EQ(shape_of(s), before);
    EXPECT_EQ(platform.boxes->boxes.size(), 1u); // only the question before the load
}

// The window's own question waits while another popup holds the place (here the progress of a
// load, which it would otherwise close, and which would close it in turn), and comes once that
// has gone.
TEST_F(BrokenProjects, TheWindowsOwnQuestionWaitsForTheLoadsProgress) {
    AppState& s = state();
    auto& module = dynamic_cast<ProjectModule&>(*app->modules.at(0));
    module.load_options.import_worker = import_until_stopped;
    // The open project's windows exist before the load's progress shows.
    for (int i = 0; i < 3; ++i) frame();
    picker->answers = {small};
    platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
    module.load_project(s);
    ASSERT_TRUE(module.loading());
    platform.boxes->save_answers = {platform::SaveAnswer::NotShown};
    io.close = true;
    frame();
    io.close = false;
    ASSERT_TRUE(app->window_close.asking());
    for (int i = 0; i < 3; ++i) frame();
    ImGui::SetCurrentContext(harness.context());
    EXPECT_FALSE(gui::locate_item("Don't Save")) << "asked over the load's progress";
    EXPECT_TRUE(module.loading());
    module.cancel_load();
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    answer_in_window("Don't Save");
    EXPECT_TRUE(io.closed);
}

// Windows that first show in the frame in which the load's progress first shows: a tooltip (the
// pointer rests on the status bar's atlas gauge as the folder picker closes) or a map window (a
// grid opened meanwhile). The toolkit asserts, and the program aborts, when a window first shows
// after a modal in that modal's own first frame; the progress is drawn after every other window,
// and the load runs on under it until it is cancelled.
TEST_F(BrokenProjects, WindowsThatFirstShowWithTheLoadsProgressLeaveItWorking) {
    AppState& s = state();
    auto& module = dynamic_cast<ProjectModule&>(*app->modules.at(0));
    module.load_options.import_worker = import_until_stopped;
    for (int i = 0; i < 3; ++i) frame();
    ImGui::SetCurrentContext(harness.context());
    const ImGuiWindow* bar = ImGui::FindWindowByName("###quorlith.panel.status_bar");
    ASSERT_TRUE(bar);
    const ImVec2 gauge(bar->InnerRect.Min.x + 0.5f * bar->InnerRect.GetHeight(), bar->InnerRect.GetCenter().y);
    const ImVec2 top_bar_corner(1000.0f, 5.0f);
    grid_file(dir / "late.tif", 1.0);
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::function<std::string()> window; // the toolkit name of the window that first shows
    };
    const Case cases[] = {
        {"a tooltip under the pointer", [&] { harness.mouse_move(gauge); }, [] { return std::string("##Tooltip_00"); }},
        {"a map window",
         [&] {
             harness.mouse_move(top_bar_corner);
             file_handlers::load_grid_file(s, dir / "late.tif");
         },
         [&] {
             auto windows = s.windows->lock();
             const auto& window = *windows->map_windows.rbegin()->second;
             return window_label(window.title(), window.id());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness.mouse_move(top_bar_corner);
        frame();
        picker->answers = {small};
        platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
        module.load_project(s);
        ASSERT_TRUE(module.loading());
        c.meanwhile();
        frame();
        ImGui::SetCurrentContext(harness.context());
        const int now = ImGui::GetFrameCount();
        const auto shown_first_now = [&](const std::string& name) {
            const ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
            return window && window->LastFrameActive == now && window->Appearing;
        };
        ASSERT_TRUE(shown_first_now(c.window()));
        ASSERT_TRUE(shown_first_now("Loading project###project_wait"));

        // The progress stays over everything and takes the clicks until the load is cancelled.
        for (int i = 0; i < 3; ++i) frame();
        ImGui::SetCurrentContext(harness.context());
        const auto cancel = gui::locate_item("Cancel");
        ASSERT_TRUE(cancel);
        harness.mouse_move(cancel->GetCenter());
        frame();
        harness.mouse_button(0, true);
        frame();
        harness.mouse_button(0, false);
        frame();
        EXPECT_FALSE(module.loading());
        ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
        EXPECT_EQ(*s.project_folder->lock(), dir / "open");
    }
}

// Another program holds the lock of a folder, as its save does, until the test lets go.
class HeldByAnotherProgram {
public:
    explicit HeldByAnotherProgram(const fs::path& folder) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string lock_file = (folder / ".quorlith.lock").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            // A lock file that its last holder removed meanwhile locks nothing: open it anew.
            for (;;) {
                const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
                struct stat held {}, named {};
                if (::fstat(fd, &held) == 0 && ::stat(lock_file.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                    held.st_dev == named.st_dev)
                    break;
                ::close(fd);
            }
            char c;
            while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        release_ = fds[1];
    }
    ~HeldByAnotherProgram() { let_go(); }
    void let_go() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// While another program's save holds the folder, Load Project goes back to the frames at once; its
// window says that the load waits, and its Cancel ends the wait at once and keeps the open project.
TEST_F(BrokenProjects, ALoadThatWaitsForAnotherProgramKeepsTheWindowDrawing) {
    AppState& s = state();
    auto& module = dynamic_cast<ProjectModule&>(*app->modules.at(0));
    for (int i = 0; i < 3; ++i) frame();
    HeldByAnotherProgram held(small);
    // The holder has its lock once a lock of ours cannot be had.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (platform::FolderLock::take(small, std::chrono::milliseconds(0), platform::LockMode::Shared).index() == 0)
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the other program took no lock";
    picker->answers = {small};
    platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
    const auto clicked = std::chrono::steady_clock::now();
    module.load_project(s);
    frame();
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(5)); // the lock wait is 30 s
    ASSERT_TRUE(module.loading());
    const char* waiting = "Waiting for another program to finish its save of the folder";
    ASSERT_TRUE(frames_until([&] {
        ImGui::SetCurrentContext(harness.context());
        return gui::locate_item(waiting).has_value();
    }));
    // The window has grown to the longer text before its Cancel is pointed at.
    for (int i = 0; i < 3; ++i) frame();
    ImGui::SetCurrentContext(harness.context());
    EXPECT_TRUE(gui::locate_item(waiting));
    const auto pressed = click_cancel();
    ASSERT_TRUE(pressed);
    EXPECT_FALSE(module.loading());
    EXPECT_LT(std::chrono::steady_clock::now() - *pressed, std::chrono::seconds(5));
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    EXPECT_EQ(*s.project_folder->lock(), dir / "open");
    EXPECT_EQ(platform.boxes->boxes.size(), 1u); // only the question before the load

    // Once the other program lets go, the same folder loads.
    held.let_go();
    picker->answers = {small};
    platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
    module.load_project(s);
    ASSERT_TRUE(frames_until_loaded(module, s));
    EXPECT_EQ(*s.project_folder->lock(), small);
}

// Every entry below `folder`, folders included, with the bytes of each file.
std::map<std::string, std::string> folder_tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out[fs::relative(e.path(), folder).string()] = e.is_directory() ? "(folder)" : file_text(e.path());
    return out;
}

// While another program holds the folder's lock, a save or an export into it shows its wait in the
// load's window at once; a close asked for meanwhile is answered at once: the window stays, says
// that it closes once the wait has ended, and asks nothing over it. Cancel ends the wait with the
// folder as it was and the project unsaved, and the close goes on with its question. Once the
// other program lets go, the same save or export goes through.
TEST_F(BrokenProjects, ASaveOrExportThatWaitsForAnotherProgramShowsItsWaitAndCancels) {
    using platform::SaveAnswer;
    AppState& s = state();
    auto& module = dynamic_cast<ProjectModule&>(*app->modules.at(0));
    AnnotationLayer other;
    other.id = next_annotation_layer_id();
    other.name = "Other";
    other.data.geometry = AnnotationData::Points{{500100.0, 5800100.0}};
    const fs::path other_set = small / "annotations" / "Other.shp";
    struct Case {
        const char* what;
        fs::path held;
        std::function<void()> start;
        const char* title;
        std::function<bool()> done; // what the write leaves once it went through
        bool picks_folder = false;  // the project has no folder of its own
    };
    const Case cases[] = {
        {"Save Project As", small,
         [&] {
             picker->answers = {small};
             platform.boxes->answers = {true}; // Replace folder
             module.save_project_as(s);
         },
         "Saving project", [&] { return read_project(small).annotations.size() == s.annotation_layers.size(); }},
        {"Save answered to the close's question", small,
         [&] {
             picker->answers = {small};
             platform.boxes->answers = {true};
             platform.boxes->save_answers = {SaveAnswer::Save};
             *s.project_folder->lock() = std::nullopt; // the save picks its folder
             io.close = true;
             frame();
             io.close = false;
         },
         "Saving project", [&] { return read_project(small).annotations.size() == s.annotation_layers.size(); }, true},
        {"Export Shapefile", small / "annotations",
         [&] { add_task(*s.tasks, start_shapefile_export(other, other_set, s.projection)); }, "Exporting shapefile",
         [&] { return fs::exists(other_set); }},
    };
    const char* waiting = "Waiting for another program to finish with the folder";
    const char* closing = "The window closes once this has ended.";
    const auto located = [&](const char* label) {
        ImGui::SetCurrentContext(harness.context());
        return gui::locate_item(label).has_value();
    };
    const auto task_waits = [&] {
        auto tasks = s.tasks->lock();
        return first_waiting_task(*tasks) != nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i) frame();
        const fs::path open_folder = dir / "open";
        *s.project_folder->lock() = open_folder;
        HeldByAnotherProgram held(c.held);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (platform::FolderLock::take(c.held, std::chrono::milliseconds(0), platform::LockMode::Shared).index() == 0)
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the other program took no lock";
        const auto before = folder_tree(small);
        platform.boxes->boxes.clear();

        const auto clicked = std::chrono::steady_clock::now();
        c.start();
        // The lock is waited for 30 s; the wait shows in the first frame after it began.
        ASSERT_TRUE(testing::eventually(task_waits, std::chrono::seconds(20)));
        frame();
        EXPECT_TRUE(located(waiting));
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(5));
        ImGui::SetCurrentContext(harness.context());
        const ImGuiWindow* shown = ImGui::FindWindowByName((std::string(c.title) + "###project_wait").c_str());
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->LastFrameActive, ImGui::GetFrameCount());
        const std::size_t boxes = platform.boxes->boxes.size();

        // The close: the window stays, says so at once, and asks nothing.
        platform.boxes->save_answers = {SaveAnswer::Cancel};
        io.closed = false;
        io.close = true;
        const auto asked = std::chrono::steady_clock::now();
        frame();
        io.close = false;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        EXPECT_FALSE(io.closed);
        EXPECT_TRUE(located(closing));
        EXPECT_TRUE(located(waiting));
        EXPECT_EQ(platform.boxes->boxes.size(), boxes);

        // Cancel: nothing written, the project as it was and unsaved, then the close's question.
        const auto pressed = click_cancel();
        ASSERT_TRUE(pressed);
        ASSERT_TRUE(frames_until([&] { return tasks_done() && platform.boxes->boxes.size() > boxes; }));
        EXPECT_LT(std::chrono::steady_clock::now() - *pressed, std::chrono::seconds(5));
        frame();
        EXPECT_FALSE(located(waiting));
        EXPECT_EQ(folder_tree(small), before);
        EXPECT_TRUE(project_has_unsaved_changes(s));
        EXPECT_EQ(*s.project_folder->lock(), c.picks_folder ? std::nullopt : std::optional(open_folder));
        ASSERT_EQ(platform.boxes->boxes.size(), boxes + 1) << platform.boxes->boxes.back().text;
        EXPECT_EQ(platform.boxes->boxes.back().title, "Save project before closing?");
        EXPECT_FALSE(io.closed);

        // Once the other program lets go, the same write goes through.
        held.let_go();
        platform.boxes->boxes.clear();
        c.start();
        ASSERT_TRUE(frames_until([&] { return tasks_done() && !app->window_close.saving(); }));
        EXPECT_TRUE(c.done());
        EXPECT_FALSE(located(waiting));
        for (const auto& box : platform.boxes->boxes)
            EXPECT_TRUE(box.title == "Replace folder" || box.title == "Save project before closing?") << box.title;
        fs::remove(other_set);
        reset_project(s);
        build_rich_project();
        io.closed = false;
    }
}

TEST_F(BrokenProjects, AFailedSaveShowsItsErrorAndLeavesThePreviousProjectWhole) {
    AppState& s = state();
    const auto files = folder_files(small);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
        std::string error;
    };
    const fs::path moved = dir / "moved.tif";
    const std::uint64_t huge_id = std::uint64_t{1} << 63;
    const Case cases[] = {
        {"grid file gone", [&] { fs::rename(dir / "b" / "hill.tif", moved); },
         [&] { fs::rename(moved, dir / "b" / "hill.tif"); },
         "Could not copy the grid file \"" + (dir / "b" / "hill.tif").string() + "\" of the grid hill into the project"},
        {"id beyond TOML integers",
         [&] {
             AnnotationLayer layer = s.annotation_layers.begin()->second;
             s.annotation_layers.insert_or_assign(huge_id, layer);
         },
         [&] { s.annotation_layers.erase(huge_id); }, "The project file could not be written: "},
    };
    for (const Case& c : cases) {
        c.change();
        platform.boxes->boxes.clear();
        platform.boxes->answers = {true};
        ASSERT_TRUE(save_project(small, s)) << c.name;
        ASSERT_TRUE(frames_until([&] { return tasks_done(); })) << c.name;
        ASSERT_EQ(platform.boxes->boxes.size(), 2u) << c.name;
        const auto& box = platform.boxes->boxes[1];
        EXPECT_EQ(box.level, platform::MessageLevel::Error);
        EXPECT_EQ(box.title, "Failed to save project");
        EXPECT_TRUE(box.text.starts_with("There was a problem saving the project: " + c.error)) << box.text;
        EXPECT_EQ(folder_files(small), files) << c.name;
        for (const auto& e : fs::directory_iterator(small)) EXPECT_FALSE(e.path().filename().string().starts_with("."));
        c.undo();
    }
    // The previous project still loads.
    EXPECT_EQ(import_project(s, small), std::nullopt);
}

// A value that is not a finite number never makes a project that fails its own load: the
// view and a layer's display settings are saved as their defaults, a derivative parameter
// fails the save with its field named and leaves the previous project whole.
TEST_F(BrokenProjects, NonFiniteValuesAreReplacedOrFailTheSave) {
    AppState& s = state();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s.view.current[0] = nan;
    s.view.current[2] = std::numeric_limits<double>::infinity();
    s.annotation_layers.begin()->second.display_size = static_cast<float>(nan);
    std::size_t map_index = 0;
    for (auto& [id, map] : s.maps) {
        if (!map.layers.empty()) {
            map.layers.front().opacity = static_cast<float>(nan);
            break;
        }
        ++map_index;
    }
    const fs::path replaced = dir / "nan view";
    ASSERT_TRUE(save_project(replaced, s));
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    EXPECT_TRUE(platform.boxes->boxes.empty());
    const SerializableProject saved = read_project(replaced);
    EXPECT_EQ(saved.current_map_position, (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_EQ(saved.annotations.front().display_size, 5.0f);
    EXPECT_EQ(saved.maps.at(map_index).layers.front().opacity, 1.0f);

    TileSource* shade = nullptr;
    {
        auto graph = s.compositor->graph()->lock();
        for (const auto& [id, node] : graph->sources())
            if (node->name() == "Hillshade") shade = node.get();
    }
    ASSERT_NE(shade, nullptr);
    shade->set_parameter("Azimuth", static_cast<float>(nan));
    const auto files = folder_files(small);
    platform.boxes->answers = {true};
    ASSERT_TRUE(save_project(small, s));
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    ASSERT_EQ(platform.boxes->boxes.size(), 2u);
    EXPECT_EQ(platform.boxes->boxes[1].title, "Failed to save project");
    const std::string& text = platform.boxes->boxes[1].text;
    EXPECT_TRUE(text.starts_with("There was a problem saving the project: The project would not load again: "))
        << text;
    EXPECT_NE(text.find("Azimuth"), std::string::npos) << text;
    EXPECT_EQ(folder_files(small), files);
    EXPECT_EQ(import_project(s, replaced), std::nullopt);
    EXPECT_EQ(import_project(s, small), std::nullopt);
}

// The project keeps its folder until a save into another one succeeded.
TEST_F(BrokenProjects, AFailedSaveAsKeepsTheProjectsFolder) {
    AppState& s = state();
    const fs::path moved = dir / "moved.tif";
    fs::rename(dir / "b" / "hill.tif", moved);
    picker->answers = {dir / "elsewhere"};
    ProjectModule module;
    module.save_project_as(s);
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Failed to save project");
    EXPECT_EQ(*s.project_folder->lock(), dir / "open");
    EXPECT_EQ(s.project_name, "open");

    fs::rename(moved, dir / "b" / "hill.tif");
    picker->answers = {dir / "elsewhere"};
    module.save_project_as(s);
    EXPECT_EQ(*s.project_folder->lock(), dir / "open"); // not before the save is done
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    EXPECT_EQ(*s.project_folder->lock(), dir / "elsewhere");
    EXPECT_EQ(s.project_name, "elsewhere");
}

// Saving back into a loaded project's folder while a step of putting the files in place
// fails: the folder holds either the previous project or the new one, whole.
TEST_F(BrokenProjects, TheLastStepOfASaveIsAllOrNothing) {
    AppState& s = state();
    ASSERT_EQ(import_project(s, small), std::nullopt);
    const auto wrecks = [&](AppState& state) -> AnnotationData::Points& {
        return std::get<AnnotationData::Points>(state.annotation_layers.begin()->second.data.geometry);
    };
    ASSERT_EQ(wrecks(s).size(), 1u);
    wrecks(s).push_back({500200.0, 5800200.0});
    const auto save_here = [&] {
        platform.boxes->boxes.clear();
        platform.boxes->answers = {true};
        ASSERT_TRUE(save_project(small, s));
        ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    };
    const auto loads_points = [&]() -> std::size_t {
        AppState& other = state();
        if (auto error = import_project(other, small)) {
            ADD_FAILURE() << *error;
            return 0;
        }
        const std::size_t n = wrecks(other).size();
        return n;
    };
    const auto old_sets = read_project(small).annotations;

    // project.toml cannot be replaced, after the set was: the save fails, the set goes back
    // and the previous project is all there.
    {
        const auto files = folder_files(small);
        testing::ScopedFailingFileOperations failing;
        failing.operations->only = testing::FailingFileOperations::Kind::Rename;
        failing.operations->fail_name_suffix = "project.toml";
        save_here();
        ASSERT_EQ(platform.boxes->boxes.size(), 2u);
        EXPECT_EQ(platform.boxes->boxes[1].title, "Failed to save project");
        EXPECT_EQ(folder_files(small), files);
    }
    EXPECT_EQ(loads_points(), 1u);
    wrecks(s).push_back({500200.0, 5800200.0});

    // The replaced attribute table cannot be removed: the save succeeds and says so; the set
    // keeps its name and the file goes at the next load or save.
    {
        testing::ScopedFailingFileOperations failing;
        failing.operations->only = testing::FailingFileOperations::Kind::Remove;
        failing.operations->fail_name_suffix = ".dbf";
        save_here();
        ASSERT_EQ(platform.boxes->boxes.size(), 2u);
        EXPECT_EQ(platform.boxes->boxes[1].title, "Project saved with changes");
        EXPECT_NE(platform.boxes->boxes[1].text.find("could not be removed"), std::string::npos);
    }
    const auto hidden_files = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(small)) n += e.path().filename().string().starts_with(".");
        return n;
    };
    EXPECT_EQ(hidden_files(), 1u);
    EXPECT_EQ(read_project(small).annotations[0].path, old_sets[0].path);
    // The load takes the leftover away.
    EXPECT_EQ(loads_points(), 2u);
    EXPECT_EQ(hidden_files(), 0u);

    // Folders of the user's that carry names like the staging folders of earlier versions
    // stay, whatever process their names give.
    const fs::path own = small / (".quorlith-save-" + std::to_string(::getpid()) + "-999");
    long gone_pid = 4'000'000;
    while (::kill(static_cast<pid_t>(gone_pid), 0) == 0 || errno != ESRCH) ++gone_pid;
    const fs::path gone = small / (".quorlith-save-" + std::to_string(gone_pid) + "-0");
    const fs::path living = small / ".quorlith-save-1-0"; // init
    for (const fs::path& f : {own, gone, living}) {
        fs::create_directories(f / "annotations");
        std::ofstream(f / "annotations" / "left.shp") << "partial";
    }
    save_here();
    EXPECT_EQ(platform.boxes->boxes.size(), 1u);
    for (const fs::path& f : {own, gone, living}) {
        EXPECT_EQ(file_text(f / "annotations" / "left.shp"), "partial");
        fs::remove_all(f);
    }
    EXPECT_EQ(hidden_files(), 0u);
    EXPECT_EQ(loads_points(), 2u);
}

// A polygon left without a ring (its vertices deleted down to two) is not saved as a null
// shape, which would lose it without a word: the save leaves it out and says so.
TEST_F(BrokenProjects, APolygonWithoutARingIsLeftOutOfTheSaveAndSaid) {
    AppState& s = state();
    AnnotationLayer thin;
    thin.id = next_annotation_layer_id();
    thin.name = "Thin";
    thin.data.geometry = AnnotationData::Polygons{
        PolygonAnnotation(std::vector<MapPoint>{{500000.0, 5800000.0}, {500000.0, 5800500.0}, {500500.0, 5800500.0}}),
        PolygonAnnotation(std::vector<MapPoint>{{500000.0, 5800000.0}, {500100.0, 5800100.0}})};
    s.annotation_layers.insert_or_assign(thin.id, thin);
    const fs::path folder = dir / "thin";
    ASSERT_TRUE(save_project(folder, s));
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Project saved with changes");
    EXPECT_NE(platform.boxes->boxes[0].text.find("1 polygon of the annotation layer Thin with fewer than three points skipped"),
              std::string::npos)
        << platform.boxes->boxes[0].text;
    std::optional<fs::path> set;
    for (const auto& record : read_project(folder).annotations)
        if (record.name == "Thin") set = record.path;
    ASSERT_TRUE(set);
    const auto rows = testing::ogr_csv_rows(folder / *set);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with("\"POLYGON ((")) << rows[0];
}

// Grid file and layer names that cannot be stored as they are (a backslash, bytes that are
// not UTF-8) give copies and sets of safe names, and the project loads again.
TEST_F(BrokenProjects, GridCopiesAndSetsGetSafeNames) {
    struct Case {
        const char* name;
        std::string grid_file, layer_name; // as the user has them
        std::string grid_copy, set_name;   // as the project keeps them
    };
    const Case cases[] = {
        {"backslash", "sea\\bed.tif", "Riff\\Nord", "sea_bed.tif", "Riff_Nord.shp"},
        {"not UTF-8", "d\xffm.tif", "Riff \xe4", "d_m.tif", "Riff _.shp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = state();
        reset_project(s);
        platform.boxes->boxes.clear();
        grid_file(dir / "a" / c.grid_file, 1.0);
        file_handlers::load_grid_file(s, dir / "a" / c.grid_file);
        ASSERT_EQ(s.grids.size(), 1u);
        AnnotationLayer layer;
        layer.id = next_annotation_layer_id();
        layer.name = c.layer_name;
        layer.data.geometry = AnnotationData::Points{{500100.0, 5800100.0}};
        s.annotation_layers.insert_or_assign(layer.id, layer);
        const fs::path folder = dir / c.name;
        ASSERT_TRUE(save_project(folder, s));
        ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
        ASSERT_TRUE(platform.boxes->boxes.empty()) << platform.boxes->boxes[0].text;
        EXPECT_TRUE(fs::exists(folder / "grids" / c.grid_copy));
        const SerializableProject saved = read_project(folder);
        EXPECT_EQ(saved.grids.at(0).path, fs::path("grids") / c.grid_copy);
        EXPECT_EQ(saved.annotations.at(0).path, fs::path("annotations") / c.set_name);
        EXPECT_EQ(import_project(s, folder), std::nullopt);
        ASSERT_EQ(s.grids.size(), 1u);
        EXPECT_EQ(s.grids.begin()->second.path.filename(), c.grid_copy);
        ASSERT_EQ(s.annotation_layers.size(), 1u);
    }
}

// A set edited in another program with what a layer cannot hold (Z values here) loads, and the
// load says what it dropped, naming the layer.
TEST_F(BrokenProjects, ALoadSaysWhatItsImportsDropped) {
    const fs::path folder = broken("edited", [&](const fs::path& f, SerializableProject& p) {
        const fs::path shp = f / p.annotations.at(0).path.value();
        for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"}) fs::remove(fs::path(shp).replace_extension(ext));
        const fs::path csv = dir / "edited.csv";
        std::ofstream(csv) << "WKT,NUM\n\"POINT Z (13.4 52.5 -12)\",0\n";
        testing::must_run("ogr2ogr", {"-q", "-f", "ESRI Shapefile", shp.string(), csv.string(), "-oo",
                                      "GEOM_POSSIBLE_NAMES=WKT", "-oo", "KEEP_GEOM_COLUMNS=NO", "-nlt", "POINTZ",
                                      "-a_srs", "EPSG:4326"});
    });
    AppState& s = state();
    ProjectModule module;
    picker->answers = {folder};
    platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
    module.load_project(s);
    ASSERT_TRUE(frames_until_loaded(module, s));
    ASSERT_EQ(platform.boxes->boxes.size(), 2u);
    EXPECT_EQ(platform.boxes->boxes[1].title, "Project loaded with changes");
    EXPECT_NE(platform.boxes->boxes[1].text.find("The annotation layer Wrecks: Z values of 1 record dropped"),
              std::string::npos)
        << platform.boxes->boxes[1].text;
    EXPECT_EQ(*s.project_folder->lock(), folder);
    ASSERT_EQ(s.annotation_layers.size(), 1u);
}

TEST_F(BrokenProjects, ProjectTabActions) {
    AppState& s = state();
    ProjectModule module;

    // Save Project As... always asks for a folder; cancelled, nothing changes.
    module.save_project_as(s);
    EXPECT_EQ(picker->titles, std::vector<std::string>{"Pick a folder to save the project into"});
    EXPECT_TRUE(tasks_done());
    EXPECT_EQ(*s.project_folder->lock(), dir / "open");

    // A folder without a project: the error, and the open project stays (no reset).
    const ProjectShape before = shape_of(s);
    picker->answers = {dir / "a"};
    platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
    module.load_project(s);
    // The checks run on a worker: the error comes once the load is polled.
    ASSERT_TRUE(frames_until_loaded(module, s));
    ASSERT_EQ(platform.boxes->boxes.size(), 2u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Save project before loading?");
    EXPECT_EQ(platform.boxes->boxes[1].title, "Failed to load project");
    EXPECT_EQ(platform.boxes->boxes[1].text,
              "There was a problem loading the project: The directory you selected does not contain a project.toml "
              "file");
    EXPECT_EQ(shape_of(s), before);

    // A good folder: loaded, and its folder is the project's.
    picker->answers = {small};
    platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
    module.load_project(s);
    ASSERT_TRUE(frames_until_loaded(module, s));
    EXPECT_EQ(*s.project_folder->lock(), small);
    EXPECT_EQ(s.project_name, "small");
    EXPECT_EQ(s.grids.size(), 1u);

    // New Project answered Don't Save: reset without a save.
    std::get<AnnotationData::Points>(s.annotation_layers.begin()->second.data.geometry).push_back({500150.0, 5800150.0});
    platform.boxes->boxes.clear();
    platform.boxes->save_answers = {platform::SaveAnswer::DontSave};
    module.new_project(s);
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Save project before reset?");
    EXPECT_TRUE(tasks_done());
    EXPECT_TRUE(s.maps.empty() && s.grids.empty());
    EXPECT_FALSE(*s.project_folder->lock());

    // Save Project without a folder picks one like Save Project As...
    picker->titles.clear();
    module.save_project_here(s);
    EXPECT_EQ(picker->titles.size(), 1u);

    // Nothing changed since: neither New Project nor Load Project asks.
    platform.boxes->boxes.clear();
    module.new_project(s);
    picker->answers = {small};
    module.load_project(s);
    ASSERT_TRUE(frames_until_loaded(module, s));
    EXPECT_TRUE(platform.boxes->boxes.empty()) << platform.boxes->boxes[0].title;
    EXPECT_EQ(s.grids.size(), 1u);
}

} // namespace
} // namespace quorlith

namespace quorlith {
namespace {

// What a save would keep beyond the last save, load or new project is unsaved work; what follows
// by itself (statistics re-ranging a layer, the view) is not.
TEST_F(ProjectApp, UnsavedWorkIsWhatASaveWouldKeepBeyondTheLastSaveOrLoad) {
    AppState& s = state();
    settle();
    EXPECT_FALSE(project_has_unsaved_changes(s)) << "at start";
    build_rich_project();
    EXPECT_TRUE(project_has_unsaved_changes(s));
    const fs::path folder = dir / "saved";
    ASSERT_TRUE(save_project(folder, s));
    EXPECT_TRUE(project_has_unsaved_changes(s)) << "before the save has ended";
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    settle();
    EXPECT_FALSE(project_has_unsaved_changes(s)) << "after the save";
    ASSERT_EQ(import_project(s, folder), std::nullopt);
    settle();
    EXPECT_FALSE(project_has_unsaved_changes(s)) << "after the load and its statistics";

    const auto automatic_layer = [&]() -> ColormapSettings& {
        for (auto& [id, map] : s.maps)
            for (auto& layer : map.layers)
                if (layer.colormap && !std::holds_alternative<range_mode::Custom>(layer.colormap->range_mode))
                    return *layer.colormap;
        throw std::runtime_error("no layer whose range follows its data");
    };
    const auto any_layer = [&]() -> RenderLayer& { return s.maps.rbegin()->second.layers.at(0); };
    const auto annotations = [&](AnnotationType type) -> AnnotationLayer& {
        for (auto& [id, layer] : s.annotation_layers)
            if (layer.data.type() == type) return layer;
        throw std::runtime_error("no such annotation layer");
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool unsaved;
    };
    const Case cases[] = {
        {"the statistics re-range a layer",
         [&] {
             automatic_layer().range = {1.0f, 2.0f};
             automatic_layer().needs_rerange = true;
             settle();
         },
         false},
        {"the view moves", [&] { s.view.animate_to(500100.0, 5800100.0, -2.0); settle(); }, false},
        {"Invert of a layer's range",
         [&] {
             ColormapSettings& c = automatic_layer();
             swap_range_ends(c);
             c.range_mode = range_mode::Custom{};
         },
         true},
        {"inverted colormap", [&] { any_layer().colormap->invert_colormap ^= true; }, true},
        {"layer opacity", [&] { any_layer().opacity = 0.25f; }, true},
        {"layer hidden", [&] { any_layer().visible = false; }, true},
        {"map renamed", [&] { s.maps.begin()->second.name += " 2"; }, true},
        {"a point drawn",
         [&] {
             std::get<AnnotationData::Points>(annotations(AnnotationType::Points).data.geometry).push_back({1.0, 2.0});
         },
         true},
        {"a polygon vertex moved",
         [&] {
             auto& polygon = std::get<AnnotationData::Polygons>(annotations(AnnotationType::Polygons).data.geometry)[0];
             polygon.vertices[0].x += 10.0;
             polygon.update_triangulation();
         },
         true},
        {"an annotation layer's colour", [&] { annotations(AnnotationType::Areas).color[1] ^= 0xff; }, true},
        {"a hillshade's azimuth",
         [&] {
             auto graph = s.compositor->graph()->lock();
             for (const auto& [id, node] : graph->sources())
                 if (node->name() == "Hillshade") node->set_parameter("Azimuth", 123.0f);
         },
         true},
        {"the coordinate display", [&] { s.coord_display_mode = CoordDisplayMode::DegressMinutesSeconds; }, true},
        {"a grid opened", [&] { file_handlers::load_grid_file(s, dir / "a" / "plain.tif"); }, true},
        {"an annotation layer deleted", [&] { s.annotation_layers.erase(s.annotation_layers.begin()); }, true},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(project_has_unsaved_changes(s), c.unsaved) << c.what;
        mark_project_unchanged(s);
    }
}

// Answers the question the window asks itself once it shows: a click on one of its buttons, or
// Escape.
void ProjectApp::answer_in_window(const std::string& answer) {
    // Laid out unseen in its first frame.
    frame();
    frame();
    ImGui::SetCurrentContext(harness.context());
    if (answer == "Escape") {
        harness.key(GLFW_KEY_ESCAPE, true);
        frame();
        harness.key(GLFW_KEY_ESCAPE, false);
        frame();
        frame();
        return;
    }
    const auto button = gui::locate_item(answer);
    ASSERT_TRUE(button) << "\"" << answer << "\" is not on screen";
    harness.mouse_move(button->GetCenter());
    frame();
    harness.mouse_button(0, true);
    frame();
    harness.mouse_button(0, false);
    frame();
    // Taken by its asker in the frame after.
    frame();
}

// Closing the window: without unsaved work it closes at once; with it, "Save project before
// closing?" with Save, Don't Save and Cancel. Only Don't Save closes without saving; Save saves
// and closes once the save has succeeded; a failed save or a cancelled folder picker leaves the
// window open, with the work; Cancel (also Escape and the box closed, which the box answers as
// Cancel) leaves it open. A box that cannot be shown leaves it open too, and the window asks the
// question itself. Closed right after "Save Project", it waits for that save instead of asking.
TEST_F(ProjectApp, ClosingTheWindowAsksBeforeUnsavedWorkIsLost) {
    using platform::SaveAnswer;
    AppState& s = state();
    std::ofstream(dir / "a file") << "in the way of a folder";
    struct Case {
        const char* what;
        bool changed;
        std::optional<SaveAnswer> box;        // none: no question expected
        std::optional<std::string> in_window; // the answer to the window's own question
        std::optional<fs::path> folder; // what the folder picker answers
        bool closes;
        bool saved;
        std::optional<std::string> error_box;
        bool saving = false; // "Save Project" into the folder just before
    };
    const Case cases[] = {
        {"nothing changed", false, std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt},
        {"Don't Save", true, SaveAnswer::DontSave, std::nullopt, std::nullopt, true, false, std::nullopt},
        {"Save", true, SaveAnswer::Save, std::nullopt, dir / "closing", true, true, std::nullopt},
        {"Save, the save fails", true, SaveAnswer::Save, std::nullopt, dir / "a file" / "project", false, false,
         "Failed to save project"},
        {"Save, no folder picked", true, SaveAnswer::Save, std::nullopt, std::nullopt, false, false, std::nullopt},
        {"Cancel, Escape or the box closed", true, SaveAnswer::Cancel, std::nullopt, std::nullopt, false, false,
         std::nullopt},
        {"no box, Don't Save in the window", true, SaveAnswer::NotShown, "Don't Save", std::nullopt, true, false,
         std::nullopt},
        {"no box, Save in the window", true, SaveAnswer::NotShown, "Save", dir / "asked", true, true, std::nullopt},
        {"no box, Cancel in the window", true, SaveAnswer::NotShown, "Cancel", std::nullopt, false, false,
         std::nullopt},
        {"no box, Escape in the window", true, SaveAnswer::NotShown, "Escape", std::nullopt, false, false,
         std::nullopt},
        {"changed and being saved", true, std::nullopt, std::nullopt, dir / "saving", true, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_project(s);
        if (c.changed) build_rich_project();
        platform.boxes->boxes.clear();
        platform.boxes->save_answers.clear();
        if (c.box) platform.boxes->save_answers = {*c.box};
        picker->answers = {c.folder};
        if (c.saving) {
            ASSERT_TRUE(save_project(c.folder, s));
        }
        io.closed = false;
        io.close = true;
        frame();
        io.close = false;
        EXPECT_EQ(app->window_close.asking(), c.in_window.has_value());
        if (c.in_window) {
            EXPECT_FALSE(io.closed) << "closed while the window asks";
            answer_in_window(*c.in_window);
            EXPECT_FALSE(app->window_close.asking());
        }
        ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
        frame();
        EXPECT_EQ(io.closed, c.closes);
        if (c.box) {
            ASSERT_GE(platform.boxes->boxes.size(), 1u);
            EXPECT_TRUE(platform.boxes->boxes[0].save_question);
            EXPECT_EQ(platform.boxes->boxes[0].title, "Save project before closing?");
            EXPECT_EQ(platform.boxes->boxes[0].text, "Do you want to save the project before closing?");
        }
        ASSERT_EQ(platform.boxes->boxes.size(), (c.box ? 1u : 0u) + (c.error_box ? 1u : 0u));
        if (c.error_box) {
            EXPECT_EQ(platform.boxes->boxes.back().title, *c.error_box);
        }
        EXPECT_EQ(c.folder && fs::exists(*c.folder / "project.toml"), c.saved);
        EXPECT_EQ(project_has_unsaved_changes(s), c.changed && !c.saved);
        if (!c.saved) continue;
        EXPECT_EQ(read_project(*c.folder).annotations.size(), s.annotation_layers.size());
        // Saved on the way out: asked to close again, it closes at once.
        platform.boxes->boxes.clear();
        io.closed = false;
        io.close = true;
        frame();
        io.close = false;
        EXPECT_TRUE(io.closed);
        EXPECT_TRUE(platform.boxes->boxes.empty());
    }
}

// Without a dialog program that works (a zenity that ends with 255 at once), every message and
// question appears in the window: a refused grid's message, a picker's failure, "Replace folder"
// (No keeps the folder as it is; Yes goes on with the save), and the window's close question whose
// Save goes on through "Replace folder" asked in the window too, the window closing once saved.
TEST_F(ProjectApp, WithoutADialogProgramTheWindowSaysAndAsks) {
    AppState& s = state();
    const fs::path zenity = dir / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\nexit 255\n";
    fs::permissions(zenity, fs::perms::owner_all);
    platform::set_message_boxes(std::make_shared<platform::ZenityMessageBoxes>(zenity.string()));
    platform::set_file_dialogs(std::make_shared<platform::ZenityFileDialogs>(platform::spawn_piped_default, zenity.string()));
    while (platform::take_window_message()) {
    }
    const auto shown = [&](const std::string& title) {
        ImGui::SetCurrentContext(harness.context());
        const ImGuiWindow* window = ImGui::FindWindowByName((title + "##window_message").c_str());
        return window && window->Active;
    };

    std::ofstream(dir / "broken.tif") << "not a grid at all";
    file_handlers::load_grid_file(s, dir / "broken.tif");
    frame();
    frame();
    EXPECT_TRUE(s.grids.empty());
    EXPECT_TRUE(shown("Could not load file"));
    answer_in_window("OK");
    EXPECT_FALSE(shown("Could not load file"));

    EXPECT_FALSE(save_project(std::nullopt, s));
    frame();
    frame();
    EXPECT_TRUE(shown("Could not show the file dialog"));
    answer_in_window("Escape");
    EXPECT_FALSE(shown("Could not show the file dialog"));
    EXPECT_TRUE(tasks_done());

    build_rich_project();
    const fs::path folder = dir / "saved";
    ASSERT_TRUE(save_project(folder, s));
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    const auto written = fs::last_write_time(folder / "project.toml");
    s.annotation_layers[999].name = "Added";
    for (const char* answer : {"No", "Yes"}) {
        SCOPED_TRACE(answer);
        EXPECT_FALSE(save_project(folder, s)) << "started before the answer";
        EXPECT_TRUE(tasks_done());
        frame();
        frame();
        EXPECT_TRUE(shown("Replace folder"));
        answer_in_window(answer);
        EXPECT_FALSE(shown("Replace folder"));
        ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
        EXPECT_EQ(fs::last_write_time(folder / "project.toml") != written, answer == std::string("Yes"));
        EXPECT_EQ(read_project(folder).annotations.size(), s.annotation_layers.size() - (answer == std::string("No")));
    }

    s.annotation_layers[1000].name = "Added last";
    io.closed = false;
    io.close = true;
    frame();
    io.close = false;
    EXPECT_TRUE(app->window_close.asking());
    answer_in_window("Save");
    EXPECT_TRUE(shown("Replace folder"));
    EXPECT_FALSE(io.closed);
    answer_in_window("Yes");
    ASSERT_TRUE(frames_until([&] { return tasks_done(); }));
    frame();
    EXPECT_TRUE(io.closed);
    EXPECT_EQ(read_project(folder).annotations.size(), s.annotation_layers.size());
    EXPECT_FALSE(project_has_unsaved_changes(s));
}

// New Project and Load Project with unsaved work: only Don't Save and a save that has succeeded go
// on to the new or loaded project; Cancel, Save whose folder picker is cancelled and Save whose save
// fails leave the open project as it is. A project changed while its save ran is asked about again.
// Without a box the tab asks in the window and goes on as answered there.
TEST_F(ProjectApp, SaveBeforeQuestionsGoOnOnlyWhenAnswered) {
    using platform::SaveAnswer;
    AppState& s = state();
    auto& module = dynamic_cast<ProjectModule&>(*app->modules.at(0));
    const std::string kLoadPicker = "Pick a folder to load the project from";
    std::ofstream(dir / "a file") << "in the way of a folder";
    struct Case {
        const char* what;
        SaveAnswer box;
        std::optional<std::string> in_window;
        std::optional<fs::path> save_folder; // what the folder picker answers for Save
        bool goes_on;
        bool saved;
        bool changed_while_saving;
        std::optional<SaveAnswer> asked_again; // the answer when the question comes again
        std::optional<std::string> error_box;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        {"Don't Save", SaveAnswer::DontSave, none, none, true, false, false, none, none},
        {"Save", SaveAnswer::Save, none, dir / "saved", true, true, false, none, none},
        {"Save, the save fails", SaveAnswer::Save, none, dir / "a file" / "project", false, false, false, none,
         "Failed to save project"},
        {"Save, changed while saving, then Don't Save", SaveAnswer::Save, none, dir / "saved", true, true, true,
         SaveAnswer::DontSave, none},
        {"Save, changed while saving, then Cancel", SaveAnswer::Save, none, dir / "saved", false, true, true,
         SaveAnswer::Cancel, none},
        {"Save, no folder picked", SaveAnswer::Save, none, none, false, false, false, none, none},
        {"Cancel, Escape or the box closed", SaveAnswer::Cancel, none, none, false, false, false, none, none},
        {"no box, Don't Save in the window", SaveAnswer::NotShown, "Don't Save", none, true, false, false, none, none},
        {"no box, Save in the window", SaveAnswer::NotShown, "Save", dir / "saved in the window", true, true, false,
         none, none},
        {"no box, Escape in the window", SaveAnswer::NotShown, "Escape", none, false, false, false, none, none},
    };
    for (const bool load : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(load ? "Load Project, " : "New Project, ") + c.what);
            reset_project(s);
            build_rich_project();
            const std::size_t grids = s.grids.size();
            platform.boxes->boxes.clear();
            platform.boxes->save_answers = {c.box};
            if (c.asked_again) platform.boxes->save_answers.push_back(*c.asked_again);
            picker->titles.clear();
            // The save's picker when it is asked; the load's picker is cancelled.
            picker->answers.clear();
            if (c.box == SaveAnswer::Save || c.in_window == "Save") picker->answers = {c.save_folder};
            const auto went_on = [&] {
                return load ? std::count(picker->titles.begin(), picker->titles.end(), kLoadPicker) == 1
                            : s.grids.empty();
            };
            load ? module.load_project(s) : module.new_project(s);
            EXPECT_EQ(module.asking(), c.in_window.has_value());
            if (c.in_window) answer_in_window(*c.in_window);
            EXPECT_FALSE(module.asking());
            if (module.awaiting_save()) {
                // Nothing goes on before the save has ended.
                EXPECT_FALSE(went_on());
                EXPECT_EQ(s.grids.size(), grids);
                if (c.changed_while_saving)
                    std::get<AnnotationData::Points>(s.annotation_layers.begin()->second.data.geometry)
                        .push_back({500150.0, 5800150.0});
            }
            ASSERT_TRUE(frames_until([&] { return tasks_done() && !module.awaiting_save(); }));
            ASSERT_GE(platform.boxes->boxes.size(), 1u);
            EXPECT_EQ(platform.boxes->boxes[0].title,
                      load ? "Save project before loading?" : "Save project before reset?");
            EXPECT_TRUE(platform.boxes->boxes[0].save_question);
            ASSERT_EQ(platform.boxes->boxes.size(), 1u + (c.asked_again ? 1u : 0u) + (c.error_box ? 1u : 0u));
            if (c.asked_again) {
                EXPECT_EQ(platform.boxes->boxes[1].title, platform.boxes->boxes[0].title);
            }
            if (c.error_box) {
                EXPECT_EQ(platform.boxes->boxes.back().title, *c.error_box);
            }
            EXPECT_EQ(went_on(), c.goes_on);
            if (load || !c.goes_on) {
                EXPECT_EQ(s.grids.size(), grids) << "the open project changed";
            }
            std::error_code ec;
            EXPECT_EQ(c.save_folder && fs::exists(*c.save_folder / "project.toml", ec), c.saved);
            if (c.saved) fs::remove_all(*c.save_folder);
        }
}

// New Project or Load Project while a save of the project as it is still runs (the one answered
// Save a click before, or "Save Project" just clicked) waits for that save instead of asking again:
// asked again, Save would find the folder's save running and refuse, and the click would be lost.
TEST_F(ProjectApp, AClickWhileItsProjectIsBeingSavedWaitsForThatSave) {
    using platform::SaveAnswer;
    AppState& s = state();
    auto& module = dynamic_cast<ProjectModule&>(*app->modules.at(0));
    const std::string kLoadPicker = "Pick a folder to load the project from";
    for (const bool load : {false, true})
        for (const bool save_project_clicked : {false, true}) {
            SCOPED_TRACE(std::string(load ? "Load Project" : "New Project") +
                         (save_project_clicked ? " after Save Project" : " clicked again"));
            reset_project(s);
            build_rich_project();
            const fs::path folder = dir / "being saved";
            platform.boxes->boxes.clear();
            platform.boxes->save_answers = {SaveAnswer::Save};
            picker->titles.clear();
            // The save's picker when it is asked; the load's picker is cancelled.
            picker->answers.clear();
            if (!save_project_clicked) picker->answers = {folder};
            const auto click = [&] { load ? module.load_project(s) : module.new_project(s); };
            if (save_project_clicked) {
                ASSERT_TRUE(save_project(folder, s));
            } else {
                click();
            }
            // No frame in between: the save is still listed.
            click();
            EXPECT_TRUE(module.awaiting_save());
            ASSERT_TRUE(frames_until([&] { return tasks_done() && !module.awaiting_save(); }));
            ASSERT_EQ(platform.boxes->boxes.size(), save_project_clicked ? 0u : 1u);
            if (!save_project_clicked) {
                EXPECT_TRUE(platform.boxes->boxes[0].save_question);
            }
            EXPECT_TRUE(fs::exists(folder / "project.toml"));
            if (load) {
                EXPECT_EQ(std::count(picker->titles.begin(), picker->titles.end(), kLoadPicker), 1);
            } else {
                EXPECT_TRUE(s.grids.empty());
            }
            fs::remove_all(folder);
        }
}

} // namespace
} // namespace quorlith
