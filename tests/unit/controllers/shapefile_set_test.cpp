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
#include "platform/staged_write.h"
#include "platform/folder_lock.h"
#include "support/failing_file_operations.h"
#include "support/project_jobs.h"
#include "support/scripted_platform.h"
#include "unit/controllers/gdal_peers.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;
using testing::kKilled;
using testing::run_killed;
using testing::sets_in_annotations;
using testing::sets_named;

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

// An areas layer of circles with these radii.
AnnotationLayer circles(const std::vector<double>& radii, std::string name = "Wrecks") {
    AnnotationLayer layer;
    layer.name = std::move(name);
    AnnotationData::Areas areas;
    for (std::size_t i = 0; i < radii.size(); ++i) areas.push_back({100.0 * static_cast<double>(i), 0.0, radii[i]});
    layer.data.geometry = std::move(areas);
    return layer;
}

// The save thread's work for a project of these layers (ids 1, 2, ...) and grid files; the
// save's notes go to `notes` when given.
std::optional<std::string> save_layers(const fs::path& folder, const std::vector<AnnotationLayer>& layers,
                                       std::vector<std::string>* notes = nullptr,
                                       const std::vector<fs::path>& grid_files = {}) {
    ProjectExportJob job = testing::project_job(folder, berlin(), layers, grid_files);
    // As the process that saved the folder last saves it again.
    if (const auto text = project_internal::read_project_text(folder / "project.toml"); text.index() == 0)
        job.seen_project = platform::marks_of(std::get<0>(text));
    auto outcome = job.outcome;
    auto error = export_project(std::move(job));
    if (notes) *notes = outcome->notes;
    return error;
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

// The first half of a project load (checks, repair and the annotation imports); the error
// text when it does not get the project ready.
std::optional<std::string> load_project(const fs::path& folder) {
    AppState state;
    auto begun = ProjectLoad::begin(state, folder);
    auto& load = *begun;
    if (load.wait(std::chrono::minutes(1)) != ProjectLoad::Status::Ready) return load.error();
    return std::nullopt;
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


long peak_memory_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class SetFiles : public ::testing::Test {
protected:
    SetFiles() {
        // Two runs on one machine keep their folders apart.
        dir = fs::temp_directory_path() /
              ("quorlith sets " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + " " +
               std::to_string(::getpid()));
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
        AnnotationLayer layer = wrecks(3, 7.0f); // exported, or saved twice
    };
    std::vector<std::string> notes; // of the last save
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
        EXPECT_EQ(testing::file_text(shapefile_sibling(shp, "cpg")), kSetCodePage);
    };
    const auto names_stay = [](const fs::path& folder, const fs::path& shp) {
        std::set<std::string> sets;
        for (const auto& e : fs::directory_iterator(folder / "annotations")) sets.insert(e.path().filename().string());
        EXPECT_EQ(sets, (std::set<std::string>{"Wrecks.shp", "Wrecks.shx", "Wrecks.dbf", "Wrecks.prj", "Wrecks.cpg",
                                               "Wrecks (2).shp", "Wrecks (2).shx", "Wrecks (2).dbf", "Wrecks (2).prj",
                                               "Wrecks (2).cpg"}));
        EXPECT_EQ(feature_count(shp.parent_path() / "Wrecks (2).shp"), 3u);
        const std::string toml = testing::file_text(folder / "project.toml");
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
    // The project's records name their sets as given; the file is written by hand, as an editor would.
    const auto stored_paths = [](std::vector<std::string> paths) {
        return [=](const fs::path& folder, const fs::path&) {
            std::string toml = testing::file_text(folder / "project.toml");
            for (std::size_t i = 0; i < paths.size(); ++i) {
                const std::string plain = i == 0 ? "\"annotations/Wrecks.shp\"" : "\"annotations/Wrecks (2).shp\"";
                const auto at = toml.find(plain);
                ASSERT_NE(at, std::string::npos) << toml;
                toml.replace(at, plain.size(), "\"" + paths[i] + "\"");
            }
            std::ofstream(folder / "project.toml", std::ios::binary | std::ios::trunc) << toml;
        };
    };
    // A set the user keeps beside the project, with a spatial index and columns of its own:
    // the load reads it, the save leaves it byte for byte.
    const fs::path survey = "survey";
    std::map<std::string, std::string> survey_files;
    const auto set_of_the_user = [&](const fs::path& folder, const fs::path& shp) {
        old_project(folder, shp);
        ogr_set_with_index(folder / survey / "coast.shp");
        stored_paths({"survey/coast.shp"})(folder, shp);
        survey_files = tree(folder / survey);
        EXPECT_EQ(load_project(folder), std::nullopt);
        EXPECT_EQ(tree(folder / survey), survey_files);
    };
    const auto set_of_the_user_stays = [&](const fs::path& folder, const fs::path&) {
        EXPECT_EQ(tree(folder / survey), survey_files);
        EXPECT_EQ(feature_count(folder / survey / "coast.shp", {"-where", "name='far3'"}), 1u);
        const std::string toml = testing::file_text(folder / "project.toml");
        EXPECT_EQ(toml.find("survey"), std::string::npos) << toml;
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], "the annotation layer Wrecks was saved to \"annotations/Wrecks.shp\"; the set "
                            "\"survey/coast.shp\" it was stored in before stays as it was");
    };
    // GDAL's attribute index on the radius and a metadata file beside the set.
    const auto indexed = [&](Path path) {
        return [=](const fs::path& folder, const fs::path& shp) {
            if (path == Path::Export) {
                ASSERT_FALSE(export_layer(circles({21, 21, 5}), shp));
            } else {
                ASSERT_FALSE(save_layers(folder, {circles({21, 21, 5}), circles({21, 21, 5})}));
            }
            testing::must_run("ogrinfo", {shp.string(), "-sql", "CREATE INDEX ON Wrecks USING radius"});
            ASSERT_TRUE(fs::exists(set_part(shp, "idm")) && fs::exists(set_part(shp, "ind")));
            std::ofstream(set_part(shp, "shp.xml")) << "<metadata/>";
            ASSERT_EQ(feature_count(shp, {"-where", "radius=21"}), 2u);
        };
    };
    const auto index_went_with_the_set = [](const fs::path&, const fs::path& shp) {
        for (const char* extension : {"idm", "ind", "shp.xml"}) EXPECT_FALSE(fs::exists(set_part(shp, extension))) << extension;
        EXPECT_EQ(feature_count(shp, {"-where", "radius=21"}), 1u);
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
        {"saved where project.toml spells its set paths another way", Path::Save,
         then(old_project, stored_paths({"./annotations/Wrecks.shp", "annotations/./Wrecks (2).shp"})), 1, "", 3,
         names_stay, {}},
        {"saved where project.toml names a set of the user outside annotations", Path::Save, set_of_the_user, 1, "",
         3, set_of_the_user_stays, {}},
        {"exported over a set with an attribute index", Path::Export, indexed(Path::Export), 1, "", 3,
         index_went_with_the_set, {}, circles({7, 8, 21})},
        {"saved over a set with an attribute index", Path::Save, indexed(Path::Save), 1, "", 3, index_went_with_the_set,
         {}, circles({7, 8, 21})},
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
                    error = export_layer(c.layer, shp);
                } else if (c.path == Path::Save) {
                    error = save_layers(folder, {c.layer, c.layer}, &notes);
                } else {
                    error = load_project(folder);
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

// The staging folders in `folder`.
std::vector<fs::path> staging_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".quorlith-save-")) out.push_back(e.path());
    return out;
}


// Whether a writer still runs is the lock's to say, not a process id: the leftovers of a save
// that ended are repaired whatever process the id in its journal now belongs to, and those of
// a save that still runs (stopped at that step) stay until it has ended.
TEST_F(SetFiles, TheRepairGoesByTheLockNotByProcessIds) {
    using Kind = testing::FailingFileOperations::Kind;
    struct Case {
        const char* name;
        Kind kind;
        std::string suffix;    // the step the save is cut off at
        std::size_t features;  // of the set after the repair: the old project's or the new one's
        bool running;          // stopped there instead of killed
        std::optional<long> id; // the process id its journal then names
    };
    const Case cases[] = {
        {"cut off before project.toml, its id now init's", Kind::Rename, "project.toml", 1, false, 1},
        {"cut off before project.toml, its id now the test's parent's", Kind::Rename, "project.toml", 1, false,
         static_cast<long>(::getppid())},
        {"cut off while removing the old set, its id now init's", Kind::Remove, "", 3, false, 1},
        {"cut off while removing the old set", Kind::Remove, "", 3, false, std::nullopt},
        {"still running before project.toml", Kind::Rename, "project.toml", 1, true, std::nullopt},
        {"still running while removing the old set", Kind::Remove, "", 3, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        ASSERT_FALSE(save_layers(folder, {wrecks(1)}));
        const pid_t writer = ::fork();
        if (writer == 0) {
            auto operations = std::make_shared<testing::FailingFileOperations>();
            operations->only = c.kind;
            if (c.suffix.empty())
                operations->fail_at = 1;
            else
                operations->fail_name_suffix = c.suffix;
            operations->exit_status = kKilled;
            operations->stop = c.running;
            platform::set_file_operations(operations);
            (void)save_layers(folder, {wrecks(3, 7.0f)});
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(writer, &status, c.running ? WUNTRACED : 0) < 0 && errno == EINTR) {}
        ASSERT_TRUE(c.running ? WIFSTOPPED(status) : WIFEXITED(status) && WEXITSTATUS(status) == kKilled);
        ASSERT_EQ(staging_folders(folder).size(), 1u);
        if (c.id) {
            const fs::path journal = staging_folders(folder)[0] / "journal";
            std::string text = testing::file_text(journal);
            text = text.substr(0, text.rfind("process ")) + "process " + std::to_string(*c.id) + "\n";
            std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
        }
        if (c.running) {
            // It holds the lock: a load waits for it and touches none of its files.
            const auto before = tree(folder);
            auto held = project_internal::hold_project_folder(folder, platform::LockMode::Shared,
                                                              std::chrono::milliseconds(0));
            ASSERT_EQ(held.index(), 1u);
            EXPECT_NE(std::get<1>(held).find("Another save or export is writing into the folder"), std::string::npos);
            EXPECT_EQ(tree(folder), before);
            ::kill(writer, SIGKILL);
            while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {}
        }
        EXPECT_EQ(load_project(folder), std::nullopt);
        EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
        EXPECT_EQ(feature_count(folder / "annotations" / "Wrecks.shp"), c.features);
    }
}

// One folder, and one set in it, reached by other spellings or through a link is held once:
// by the folder lock between threads, and by the claim of a set.
TEST_F(SetFiles, OneFolderReachedByAnyPathIsHeldOnce) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const fs::path spellings[] = {dir / "real", dir / "link", dir / "real" / ".", dir / "link" / ".." / "real"};
    for (const fs::path& first : spellings) {
        for (const fs::path& second : spellings) {
            SCOPED_TRACE(first.string() + " then " + second.string());
            auto held = platform::FolderLock::take(first, std::chrono::milliseconds(0));
            ASSERT_EQ(held.index(), 0u) << std::get<1>(held);
            auto again = platform::FolderLock::take(second, std::chrono::milliseconds(0));
            ASSERT_EQ(again.index(), 1u);
            EXPECT_NE(std::get<1>(again).find("Another save or export is writing into the folder"), std::string::npos);
            auto claim = SetClaim::take(first / "Wrecks.shp");
            ASSERT_TRUE(claim);
            EXPECT_FALSE(SetClaim::take(second / "Wrecks.shp"));
            EXPECT_TRUE(SetClaim::take(second / "Other.shp"));
        }
    }
    // Released, the lock file goes with it.
    EXPECT_TRUE(fs::is_empty(dir / "real"));
    EXPECT_EQ(platform::FolderLock::take(dir / "link", std::chrono::milliseconds(0)).index(), 0u);
}

// Files and folders of the user's that carry names like the program's own (staging folders,
// temporary and moved-aside set files of this and of earlier versions, a lock file with
// something in it) stay as they are through loads, saves and exports.
TEST_F(SetFiles, AUsersFilesUnderTheProgramsNamesStay) {
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, {wrecks(1), wrecks(1, 5.0f, "Gone")}));
    const std::map<std::string, std::string> users = {
        {".quorlith-save-999999-0/notes.txt", "mine"},
        {".quorlith-save-0123456789abcdef/notes.txt", "mine"},
        {".quorlith-export-0123456789abcdef/journal", "my journal"},
        {".quorlith-save-00000000000000aa/plan", "quorlith plan 1\ndrop annotations/Gone.shp 1 1\nend\n"},
        {".quorlith.lock", "mine"},
        {"annotations/.Gone.old-999999-3.shp", "mine"},
        {"annotations/.Wrecks.tmp-1-0.dbf", "mine"},
        {"annotations/.quorlith-export-fedcba9876543210/", ""},
        {"annotations/.quorlith-export-fedcba9876543210/old/0", "mine"},
    };
    for (const auto& [name, bytes] : users) {
        fs::create_directories((folder / name).parent_path());
        if (!name.ends_with("/")) std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    const auto users_files_stay = [&] {
        const auto now = tree(folder);
        for (const auto& [name, bytes] : users) {
            ASSERT_TRUE(now.contains(name)) << name;
            EXPECT_EQ(now.at(name), bytes) << name;
        }
    };
    EXPECT_EQ(load_project(folder), std::nullopt);
    users_files_stay();
    ASSERT_FALSE(save_layers(folder, {wrecks(3, 7.0f)}));
    users_files_stay();
    EXPECT_FALSE(fs::exists(folder / "annotations" / "Gone.shp"));
    ASSERT_FALSE(export_layer(wrecks(2), folder / "annotations" / "Other.shp"));
    users_files_stay();
    EXPECT_EQ(load_project(folder), std::nullopt);
    users_files_stay();
    EXPECT_EQ(feature_count(folder / "annotations" / "Wrecks.shp"), 3u);
}

// A kill at any file step of an export or a save leaves a folder that the next repair makes
// whole: the set under its name holds the previous features or the new ones (after a save,
// the ones its project.toml goes with), the sets in `annotations` are those project.toml
// names (a new layer's set goes with a save undone, a dropped layer's with one finished), the
// project loads, and nothing of ours is left.
TEST_F(SetFiles, AKillAtAnyStepLeavesWhatTheRepairMakesWhole) {
    enum class Run { Export, Save, SaveAddingAndDropping };
    struct Case {
        const char* name;
        Run run;
    };
    const std::vector<AnnotationLayer> first = {wrecks(1, 5.0f), wrecks(1, 5.0f, "Gone")};
    const std::vector<AnnotationLayer> second = {wrecks(3, 7.0f), wrecks(2, 7.0f, "Added")};
    for (const Case c : {Case{"export", Run::Export}, Case{"save", Run::Save},
                         Case{"save adding a layer and dropping one", Run::SaveAddingAndDropping}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        const fs::path shp = c.run != Run::Export ? folder / "annotations" / "Wrecks.shp" : folder / "Wrecks.shp";
        fs::create_directories(shp.parent_path());
        if (c.run == Run::Save) {
            ASSERT_FALSE(save_layers(folder, {wrecks(1, 5.0f)}));
        } else if (c.run == Run::SaveAddingAndDropping) {
            ASSERT_FALSE(save_layers(folder, first));
        } else {
            ASSERT_FALSE(export_layer(wrecks(1), shp));
        }
        std::ofstream(shapefile_sibling(shp, "qix")) << "an index of another program";
        const auto before = tree(folder);
        const auto write = [&] {
            if (c.run == Run::Save)
                return save_layers(folder, {wrecks(3, 7.0f)});
            if (c.run == Run::SaveAddingAndDropping) return save_layers(folder, second);
            return export_layer(wrecks(3), shp);
        };
        int kills = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step));
            testing::put_back_tree(folder, before);
            const int status = run_killed([&] { (void)write(); }, [&](testing::FailingFileOperations& o) { o.fail_at = step; });
            ASSERT_TRUE(status == kKilled || status == 0) << status;
            if (status == 0) break;
            ++kills;
            if (c.run == Run::Export) {
                platform::repair_folder_if_free(folder);
            } else if (c.run == Run::SaveAddingAndDropping && step % 2 == 0) {
                ASSERT_FALSE(write()); // the next save repairs first
            } else {
                EXPECT_EQ(load_project(folder), std::nullopt);
            }
            EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
            // Read in-process here: GDAL reads sets in the tests above.
            auto reader = ShapefileReader::open(shp);
            ASSERT_TRUE(std::holds_alternative<ShapefileReader>(reader)) << std::get<std::string>(reader);
            const std::optional<std::size_t> features = std::get<ShapefileReader>(reader).record_count();
            if (c.run == Run::Export) {
                EXPECT_TRUE(features == 1u || features == 3u) << features.value_or(0);
                continue;
            }
            const bool saved = testing::file_text(folder / "project.toml").find("display_size = 7.0") != std::string::npos;
            EXPECT_EQ(features, saved ? 3u : 1u);
            EXPECT_EQ(sets_in_annotations(folder), sets_named(folder));
            if (c.run == Run::SaveAddingAndDropping) {
                EXPECT_EQ(sets_named(folder), saved ? (std::set<std::string>{"Wrecks", "Added"})
                                                    : (std::set<std::string>{"Wrecks", "Gone"}));
            }
            EXPECT_EQ(load_project(folder), std::nullopt);
        }
        // Every write, flush, rename and removal of the run was a kill point.
        EXPECT_GE(kills, 25);
    }
}

// Each new file (part of a set, grid copy, project.toml) is flushed to the disk before the
// rename that puts it in place, the plan before the first rename, and every folder a rename
// changed after the last one, before anything of the previous files is removed.
TEST_F(SetFiles, NewFilesAreOnTheDiskBeforeTheirNamesAndFoldersAfter) {
    using Kind = testing::FailingFileOperations::Kind;
    const fs::path grid = dir / "dem.tif";
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const fs::path& folder)> run;
        std::size_t put_in_place; // renames into place
    };
    const Case cases[] = {
        {"export", [](const fs::path& folder) { return export_layer(wrecks(3), folder / "Wrecks.shp"); }, 5},
        {"save", [&](const fs::path& folder) { return save_layers(folder, {wrecks(3), wrecks(1)}, nullptr, {grid}); },
         2 * 5 + 1 + 1},
    };
    const auto staged = [](const fs::path& p) {
        return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part.string().starts_with(".quorlith-"); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        std::ofstream(grid) << "grid bytes";
        ASSERT_FALSE(c.run(folder)); // a set there to replace
        std::ofstream(grid) << "other grid bytes"; // a copy to add
        std::vector<testing::FailingFileOperations::Step> log;
        {
            testing::ScopedFailingFileOperations recording;
            ASSERT_FALSE(c.run(folder));
            log = recording.operations->log();
        }
        std::size_t into_place = 0, last_rename = 0, first_remove = log.size(), plan = log.size();
        for (std::size_t i = 0; i < log.size(); ++i) {
            const auto& step = log[i];
            if (step.kind == Kind::Write && step.path.filename() == "plan") plan = std::min(plan, i);
            if (step.kind == Kind::Remove) first_remove = std::min(first_remove, i);
            if (step.kind != Kind::Rename) continue;
            last_rename = i;
            EXPECT_GT(i, plan) << step.path;
            if (!staged(step.path) || staged(step.to)) continue; // a file moved aside
            ++into_place;
            const bool flushed = std::any_of(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(i), [&](const auto& s) {
                return s.kind == Kind::Flush && s.path == step.path;
            });
            EXPECT_TRUE(flushed) << step.path << " -> " << step.to;
        }
        EXPECT_EQ(into_place, c.put_in_place);
        EXPECT_LT(last_rename, first_remove);
        for (std::size_t i = 0; i <= last_rename; ++i) {
            if (log[i].kind != Kind::Rename || staged(log[i].to)) continue;
            const fs::path changed = log[i].to.parent_path();
            const bool flushed = std::any_of(log.begin() + static_cast<std::ptrdiff_t>(last_rename) + 1,
                                             log.begin() + static_cast<std::ptrdiff_t>(first_remove),
                                             [&](const auto& s) { return s.kind == Kind::Flush && s.path == changed; });
            EXPECT_TRUE(flushed) << changed;
        }
    }
}

} // namespace
} // namespace quorlith
