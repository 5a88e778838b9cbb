// Annotation sets on disk through the export and the project save: names, sidecar files
// of other programs, names taken by other things, hostile project files, and what a kill
// leaves behind. GDAL's tools are the peer that must read every set.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "controllers/project_internal.h"
#include "controllers/shapefile_export.h"
#include "controllers/shapefile_files.h"
#include "controllers/shapefile_set.h"
#include "support/failing_file_operations.h"
#include "support/scripted_platform.h"
#include "unit/controllers/gdal_peers.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;

// The exit status of a process ended at a chosen file step.
constexpr int kKilled = 77;

ProjectProjection berlin() {
    ProjectProjection p = default_project_projection();
    p.origin = {390000.0, 5800000.0};
    p.projection_from_grid = true;
    return p;
}

AnnotationLayer wrecks(std::size_t count, float display_size = 5.0f, std::string name = "Wrecks") {
    AnnotationLayer layer;
    layer.name = std::move(name);
    layer.display_size = display_size;
    AnnotationData::Points points;
    for (std::size_t i = 0; i < count; ++i) points.push_back({100.0 * static_cast<double>(i), -50.0 * static_cast<double>(i)});
    layer.data.geometry = std::move(points);
    return layer;
}

std::optional<std::string> export_layer(const AnnotationLayer& layer, const fs::path& shp) {
    auto task = start_shapefile_export(layer, shp, berlin());
    while (!task->is_finished()) {
        task->update();
        std::this_thread::yield();
    }
    return task->error();
}

// The save thread's work for a project of these layers (ids 1, 2, ...).
std::optional<std::string> save_layers(const fs::path& folder, const std::vector<AnnotationLayer>& layers) {
    ProjectExportJob job;
    job.folder = folder;
    job.projection = berlin();
    job.progress = std::make_shared<std::atomic<std::uint8_t>>(0);
    job.project.projection_code = kDefaultProjectionCode;
    std::uint64_t id = 1;
    for (const AnnotationLayer& layer : layers) {
        job.annotation_layers.emplace(id, layer);
        job.project.annotations.push_back(project_file::SerializableAnnotation::from_layer(id, layer));
        ++id;
    }
    return export_project(std::move(job));
}

// Runs `body` in a child process that ends (as a kill would) at the file step that
// `operations` picks; the child's exit status: kKilled, or 0 when it never got there.
int run_killed(const std::function<void()>& body, const std::function<void(testing::FailingFileOperations&)>& pick) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto operations = std::make_shared<testing::FailingFileOperations>();
        pick(*operations);
        operations->exit_status = kKilled;
        platform::set_file_operations(operations);
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::size_t> feature_count(const fs::path& shp, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"-ro", "-so", "-al"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(shp.string());
    const testing::ToolRun run = testing::run_tool("ogrinfo", arguments);
    if (!run.exit.success()) return std::nullopt;
    const auto at = run.output.find("Feature Count: ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(run.output.substr(at + 15));
}

// Names of the hidden entries of the folder and of its `annotations`: what a save or an
// export leaves of its own.
std::vector<std::string> hidden_entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const fs::path& f : {folder, folder / "annotations"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(f, ec))
            if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    }
    return out;
}

// Every entry below `folder` by relative path (folders end in "/"), with the bytes of the
// regular files.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.is_directory() && !e.is_symlink()) {
            out[name + "/"];
            continue;
        }
        std::string& bytes = out[name];
        if (!e.is_regular_file() || e.is_symlink()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    return out;
}

void put_back(const fs::path& folder, const std::map<std::string, std::string>& files) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) {
        fs::create_directories((folder / name).parent_path());
        if (!name.ends_with("/")) std::ofstream(folder / name, std::ios::binary) << bytes;
    }
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long peak_memory_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class SetFiles : public ::testing::Test {
protected:
    SetFiles() {
        dir = fs::temp_directory_path() /
              ("quorlith sets " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~SetFiles() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    testing::ScopedScriptedPlatform platform;
    fs::path dir;
};

// A set made by ogr2ogr, as another program leaves it: nine points far from the ones we
// write, with a spatial index (".qix") and a code page file (".cpg").
void ogr_set_with_index(const fs::path& shp) {
    fs::create_directories(shp.parent_path());
    const fs::path csv = shp.parent_path() / "far points.csv";
    {
        std::ofstream out(csv);
        out << "WKT,name\n";
        for (int i = 0; i < 9; ++i) out << "\"POINT (" << 20 + i << " 40)\",far" << i << "\n";
    }
    testing::must_run("ogr2ogr", {"-f", "ESRI Shapefile", "-a_srs", "EPSG:4326", "-lco", "SPATIAL_INDEX=YES", "-lco", "ENCODING=UTF-8",
                                  shp.string(), csv.string()});
    fs::remove(csv);
    ASSERT_TRUE(fs::exists(shapefile_sibling(shp, "qix")));
    ASSERT_TRUE(fs::exists(shapefile_sibling(shp, "cpg")));
}

// One table over the export and the save: each case prepares the folder, runs one path one
// or more times and checks that every run ends within seconds with bounded memory, that
// GDAL opens the set under its name afterwards with the new features (or that the run was
// refused with the text given and changed nothing), and that nothing of ours is left.
TEST_F(SetFiles, ExportsAndSavesLeaveWholeSetsUnderTheirNames) {
    enum class Path { Export, Save, Load };
    struct Case {
        const char* name;
        Path path;
        std::function<void(const fs::path& folder, const fs::path& shp)> arrange;
        int runs = 1;
        std::string refused;          // a part of the error text; empty: the run succeeds
        std::size_t features = 3;     // what the set holds afterwards
        std::function<void(const fs::path& folder, const fs::path& shp)> check = {};
        std::function<void(const fs::path& folder)> unblock = {};
    };
    const auto old_set = [](const fs::path&, const fs::path& shp) {
        fs::create_directories(shp.parent_path());
        ASSERT_FALSE(export_layer(wrecks(2), shp));
    };
    const auto old_project = [](const fs::path& folder, const fs::path&) {
        ASSERT_FALSE(save_layers(folder, {wrecks(1), wrecks(1)}));
    };
    const auto in_the_way = [old_set](std::string part, std::function<void(const fs::path&)> make) {
        return [=](const fs::path& folder, const fs::path& shp) {
            old_set(folder, shp);
            const fs::path taken = shapefile_sibling(shp, part.c_str());
            fs::remove(taken);
            make(taken);
        };
    };
    const auto user_folder = [](const fs::path& p) {
        fs::create_directory(p);
        std::ofstream(p / "notes.txt") << "mine";
    };
    const auto user_link = [this](const fs::path& p) {
        std::ofstream(dir / "elsewhere.txt") << "mine";
        fs::create_symlink(dir / "elsewhere.txt", p);
    };
    const auto user_pipe = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    const auto spatial_query_finds_all = [](const fs::path&, const fs::path& shp) {
        // The new points lie around 13.4 E 52.3 N; a stale index would hide them.
        EXPECT_EQ(feature_count(shp, {"-spat", "13", "52", "14", "53"}), 3u);
        EXPECT_FALSE(fs::exists(shapefile_sibling(shp, "qix")));
        EXPECT_EQ(read_text(shapefile_sibling(shp, "cpg")), kSetCodePage);
    };
    const auto names_stay = [](const fs::path& folder, const fs::path& shp) {
        std::set<std::string> sets;
        for (const auto& e : fs::directory_iterator(folder / "annotations")) sets.insert(e.path().filename().string());
        EXPECT_EQ(sets, (std::set<std::string>{"Wrecks.shp", "Wrecks.shx", "Wrecks.dbf", "Wrecks.prj", "Wrecks.cpg",
                                               "Wrecks (2).shp", "Wrecks (2).shx", "Wrecks (2).dbf", "Wrecks (2).prj",
                                               "Wrecks (2).cpg"}));
        EXPECT_EQ(feature_count(shp.parent_path() / "Wrecks (2).shp"), 3u);
        const std::string toml = read_text(folder / "project.toml");
        EXPECT_NE(toml.find("path = \"annotations/Wrecks.shp\""), std::string::npos) << toml;
        EXPECT_NE(toml.find("path = \"annotations/Wrecks (2).shp\""), std::string::npos) << toml;
    };
    const auto killed = [](Path path, std::function<void(testing::FailingFileOperations&)> pick) {
        return [=](const fs::path& folder, const fs::path& shp) {
            const int status = run_killed(
                [&] {
                    if (path == Path::Export)
                        (void)export_layer(wrecks(3), shp);
                    else
                        (void)save_layers(folder, {wrecks(3, 7.0f), wrecks(3, 7.0f)});
                },
                pick);
            ASSERT_EQ(status, kKilled);
            EXPECT_FALSE(hidden_entries(folder).empty());
        };
    };
    const auto then = [](auto first, auto second) {
        return [=](const fs::path& folder, const fs::path& shp) {
            first(folder, shp);
            second(folder, shp);
        };
    };
    const auto pipe_unblock = [](const fs::path& folder) {
        const int fd = ::open((folder / "project.toml").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    };

    const Case cases[] = {
        {"saved three times into one folder", Path::Save, old_project, 3, "", 3, names_stay, {}},
        {"exported over a set with a spatial index", Path::Export,
         [](const fs::path&, const fs::path& shp) { ogr_set_with_index(shp); }, 1, "", 3, spatial_query_finds_all, {}},
        {"saved over a set with a spatial index", Path::Save,
         [](const fs::path&, const fs::path& shp) { ogr_set_with_index(shp); }, 1, "", 3, spatial_query_finds_all, {}},
        {"exported where a folder holds a part's name", Path::Export, in_the_way("dbf", user_folder), 1,
         "Wrecks.dbf\" is a folder", 0, {}, {}},
        {"exported where a link holds a part's name", Path::Export, in_the_way("prj", user_link), 1,
         "Wrecks.prj\" is a symbolic link", 0, {}, {}},
        {"exported where a pipe holds a part's name", Path::Export, in_the_way("qix", user_pipe), 1,
         "Wrecks.qix\" is a special file", 0, {}, {}},
        {"saved where a folder holds a part's name", Path::Save, in_the_way("dbf", user_folder), 1,
         "The annotation layer Wrecks cannot be saved: The shapefile set cannot be written: ", 0, {}, {}},
        {"saved over a named pipe as project.toml", Path::Save,
         [](const fs::path& folder, const fs::path&) { ASSERT_EQ(::mkfifo((folder / "project.toml").c_str(), 0600), 0); },
         1, "", 3, {}, pipe_unblock},
        {"saved over a huge sparse project.toml", Path::Save,
         [](const fs::path& folder, const fs::path&) {
             std::ofstream(folder / "project.toml") << "projection_code = 25833\n";
             fs::resize_file(folder / "project.toml", std::uintmax_t{1} << 30);
         },
         1, "", 3, {}, {}},
        {"exported after an export killed while writing its files", Path::Export,
         then(old_set, killed(Path::Export,
                              [](auto& o) {
                                  o.only = testing::FailingFileOperations::Kind::Write;
                                  o.fail_at = 1;
                              })),
         1, "", 3, {}, {}},
        {"exported after an export killed while replacing the set", Path::Export,
         then(old_set, killed(Path::Export,
                              [](auto& o) {
                                  o.only = testing::FailingFileOperations::Kind::Rename;
                                  o.fail_name_suffix = "Wrecks.shx";
                              })),
         1, "", 3, {}, {}},
        {"saved after a save killed while replacing a set", Path::Save,
         then(old_project, killed(Path::Save,
                                  [](auto& o) {
                                      o.only = testing::FailingFileOperations::Kind::Rename;
                                      o.fail_name_suffix = "Wrecks (2).dbf";
                                  })),
         1, "", 3, {}, {}},
        // Its project.toml names the sets as they were, so they go back.
        {"loaded after a save killed before its project.toml was in place", Path::Load,
         then(old_project, killed(Path::Save,
                                  [](auto& o) {
                                      o.only = testing::FailingFileOperations::Kind::Rename;
                                      o.fail_name_suffix = "project.toml";
                                  })),
         1, "", 1, {}, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        const fs::path shp = c.path == Path::Export ? folder / "Wrecks.shp" : folder / "annotations" / "Wrecks.shp";
        fs::create_directories(shp.parent_path());
        c.arrange(folder, shp);
        if (::testing::Test::HasFatalFailure()) return;
        const auto before = tree(shp.parent_path());
        for (int run = 0; run < c.runs; ++run) {
            const long memory_before = peak_memory_kib();
            std::optional<std::string> error;
            std::promise<void> ended;
            auto done = ended.get_future();
            std::thread worker([&] {
                if (c.path == Path::Export) {
                    error = export_layer(wrecks(3), shp);
                } else if (c.path == Path::Save) {
                    error = save_layers(folder, {wrecks(3, 7.0f), wrecks(3, 7.0f)});
                } else {
                    AppState state;
                    auto begun = ProjectLoad::begin(state, folder);
                    if (auto* failed = std::get_if<std::string>(&begun))
                        error = *failed;
                    else if (std::get<0>(begun)->wait(std::chrono::minutes(1)) != ProjectLoad::Status::Ready)
                        error = std::get<0>(begun)->error();
                }
                ended.set_value();
            });
            const bool in_time = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            if (!in_time && c.unblock) c.unblock(folder);
            worker.join();
            EXPECT_TRUE(in_time);
            EXPECT_LT(peak_memory_kib() - memory_before, 64 * 1024);
            if (!c.refused.empty()) {
                ASSERT_TRUE(error);
                EXPECT_NE(error->find(c.refused), std::string::npos) << *error;
                EXPECT_EQ(tree(shp.parent_path()), before);
                continue;
            }
            ASSERT_FALSE(error) << *error;
            EXPECT_EQ(feature_count(shp), c.features);
            EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
            if (c.check) c.check(folder, shp);
        }
    }
}

long ended_process() {
    long pid = 4'000'000;
    while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) ++pid;
    return pid;
}

// The repair acts on files of its own patterns only, and only on those of processes that
// ended: a look-alike name, a folder of that name or a user's file under the set's name stay.
TEST_F(SetFiles, TheRepairTouchesOnlyItsOwnLeftovers) {
    const std::string ended = std::to_string(ended_process());
    const std::string aside = ".Wrecks.old-" + ended + "-5.", temporary = ".Wrecks.tmp-" + ended + "-5.";
    using Files = std::map<std::string, std::string>;
    const Files strangers = {{".Wrecks.old-" + ended + "-5.txt", "a"},   {".Wrecks.tmpX-" + ended + "-5.dbf", "b"},
                             {".Wrecks.old-0-5.shp", "c"},               {"Wrecks.old-" + ended + "-5.shp", "d"},
                             {".Wrecks.old-" + ended + "-5.qix/", ""},    {".Wrecks.old-" + ended + "-x.shp", "e"}};
    struct Case {
        const char* name;
        Files before, after;
    };
    const Case cases[] = {
        // Cut off while moving the set aside, its temporary files partly gone meanwhile: what
        // was moved goes back, the parts still in place are the user's and stay.
        {"cut off while moving aside",
         {{aside + "shp", "old shp"}, {aside + "shx", "old shx"}, {temporary + "dbf", "new dbf"},
          {"Wrecks.dbf", "old dbf"}, {"Wrecks.prj", "old prj"}},
         {{"Wrecks.shp", "old shp"}, {"Wrecks.shx", "old shx"}, {"Wrecks.dbf", "old dbf"}, {"Wrecks.prj", "old prj"}}},
        // Cut off while putting the new set in place: the previous files come back over the new.
        {"cut off while putting in place",
         {{aside + "shp", "old shp"}, {aside + "dbf", "old dbf"}, {aside + "QIX", "old index"}, {"Wrecks.dbf", "new dbf"},
          {temporary + "shp", "new shp"}},
         {{"Wrecks.shp", "old shp"}, {"Wrecks.dbf", "old dbf"}, {"Wrecks.QIX", "old index"}}},
        // Ended after the new set was in place: what was moved aside goes.
        {"ended before removing the replaced files",
         {{aside + "shp", "old shp"}, {aside + "sbn", "old index"}, {"Wrecks.shp", "new shp"}},
         {{"Wrecks.shp", "new shp"}}},
        // A process that still runs (init) is writing this set.
        {"leftovers of a running process",
         {{".Wrecks.old-1-5.shp", "old shp"}, {".Wrecks.tmp-1-5.dbf", "new dbf"}},
         {{".Wrecks.old-1-5.shp", "old shp"}, {".Wrecks.tmp-1-5.dbf", "new dbf"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        Files before = c.before, after = c.after;
        before.insert(strangers.begin(), strangers.end());
        after.insert(strangers.begin(), strangers.end());
        put_back(folder, before);
        repair_set_leftovers(folder, std::nullopt);
        EXPECT_EQ(tree(folder), after);
    }
}

// A kill at any file step of an export or a save leaves a folder that the next repair makes
// whole: the set under its name holds the previous features or the new ones (after a save,
// the ones its project.toml goes with), and nothing of ours is left.
TEST_F(SetFiles, AKillAtAnyStepLeavesWhatTheRepairMakesWhole) {
    struct Case {
        const char* name;
        bool save;
    };
    for (const Case c : {Case{"export", false}, Case{"save", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        const fs::path shp = c.save ? folder / "annotations" / "Wrecks.shp" : folder / "Wrecks.shp";
        fs::create_directories(shp.parent_path());
        if (c.save) {
            ASSERT_FALSE(save_layers(folder, {wrecks(1, 5.0f)}));
        } else {
            ASSERT_FALSE(export_layer(wrecks(1), shp));
        }
        std::ofstream(shapefile_sibling(shp, "qix")) << "an index of another program";
        const auto before = tree(folder);
        int kills = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step));
            put_back(folder, before);
            const int status = run_killed(
                [&] {
                    if (c.save)
                        (void)save_layers(folder, {wrecks(3, 7.0f)});
                    else
                        (void)export_layer(wrecks(3), shp);
                },
                [&](testing::FailingFileOperations& o) { o.fail_at = step; });
            ASSERT_TRUE(status == kKilled || status == 0) << status;
            if (status == 0) break;
            ++kills;
            if (c.save)
                project_internal::repair_project_folder(folder);
            else
                repair_set_leftovers(folder, "Wrecks");
            EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
            // Read in-process here: GDAL reads sets in the test above, once per run is enough.
            auto reader = ShapefileReader::open(shp);
            ASSERT_TRUE(std::holds_alternative<ShapefileReader>(reader)) << std::get<std::string>(reader);
            const std::optional<std::size_t> features = std::get<ShapefileReader>(reader).record_count();
            if (c.save) {
                const bool saved = read_text(folder / "project.toml").find("display_size = 7.0") != std::string::npos;
                EXPECT_EQ(features, saved ? 3u : 1u);
            } else {
                EXPECT_TRUE(features == 1u || features == 3u) << features.value_or(0);
            }
        }
        // Every write, rename and removal of the run was a kill point.
        EXPECT_GE(kills, 18);
    }
}

} // namespace
} // namespace quorlith
