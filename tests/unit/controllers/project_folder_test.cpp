// Project folders that more than one program works in, that are copied after a crash, that the
// user changed after one, or whose disk fails: a load gets the old or the new project whole, a
// save never removes what another one wrote, and the repair of what a killed save left acts only
// on files it can tell for its own, whatever copy of the folder it finds them in.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "controllers/project_internal.h"
#include "controllers/shapefile_export.h"
#include "controllers/shapefile_files.h"
#include "platform/folder_lock.h"
#include "platform/staged_write.h"
#include "support/child_conditions.h"
#include "support/eventually.h"
#include "support/failing_file_operations.h"
#include "support/fat_image.h"
#include "support/gdal_grid.h"
#include "support/in_memory_state.h"
#include "support/project_jobs.h"
#include "support/log_capture.h"
#include "support/run_child.h"
#include "support/in_memory_state.h"
#include "support/scripted_platform.h"

extern char** environ;

namespace quorlith {
namespace {

namespace fs = std::filesystem;
using testing::kKilled;
using testing::points_layer;
using testing::save_layers;
using testing::run_killed;
using testing::sets_in_annotations;
using testing::sets_named;
using Kind = testing::FailingFileOperations::Kind;
using Look = testing::FailingFileOperations::Look;


struct Loaded {
    std::optional<std::string> error;
    std::vector<std::string> notes;
};

// The first half of a load (locks, repair, checks, imports).
Loaded load(const fs::path& folder) {
    AppState state;
    auto begun = ProjectLoad::begin(state, folder);
    auto& loading = *begun;
    if (loading.wait(std::chrono::minutes(1)) != ProjectLoad::Status::Ready) return {loading.error(), loading.notes()};
    return {std::nullopt, loading.notes()};
}

// "loaded" and each layer of the open project with its points.
std::string loaded_layers(const AppState& state) {
    std::map<std::string, std::size_t> layers;
    for (const auto& [id, layer] : state.annotation_layers) {
        const auto* list = std::get_if<AnnotationData::Points>(&layer.data.geometry);
        layers[layer.name] = list ? list->size() : 0;
    }
    std::string line = "loaded";
    for (const auto& [name, count] : layers) line += " " + name + "=" + std::to_string(count);
    return line;
}

// The project as a whole load reads it: "loaded" and each layer with its points, or why not.
std::string load_layers(const fs::path& folder) {
    AppState state = testing::in_memory_app_state();
    state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
    if (auto error = import_project(state, folder)) return "load failed: " + *error;
    return loaded_layers(state);
}

// Every entry below `folder` with the bytes of its files, but the lock files: those go with
// the last holder of a lock.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.path().filename() == platform::kFolderLockName) continue;
        if (e.is_directory() && !e.is_symlink()) {
            out[name + "/"];
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        out[name] = s.str();
    }
    return out;
}


std::vector<std::string> hidden_entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const fs::path& f : {folder, folder / "annotations", folder / "grids"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(f, ec))
            if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    }
    return out;
}


std::optional<std::size_t> features(const fs::path& shp) {
    auto reader = ShapefileReader::open(shp);
    if (!std::holds_alternative<ShapefileReader>(reader)) return std::nullopt;
    return std::get<ShapefileReader>(reader).record_count();
}

// The staging folder a killed save left.
fs::path staging_folder(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".quorlith-save-")) return e.path();
    return {};
}

// The project before ({Wrecks 1, Gone 1}) and a save of the next one ({Wrecks 3, Added 2})
// killed before its first rename, after its first (one file moved aside), before its
// project.toml is in place (every other rename made), or after, while it removes the previous
// files.
enum class Kill { NoRename, FirstAside, BeforeCommit, AfterCommit };
const std::vector<AnnotationLayer> kBefore = {points_layer("Wrecks", 1), points_layer("Gone", 1)};
const std::vector<AnnotationLayer> kAfter = {points_layer("Wrecks", 3), points_layer("Added", 2)};

void leave_killed_save(const fs::path& folder, Kill kill) {
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, kBefore));
    const int status = run_killed([&] { (void)save_layers(folder, kAfter); },
                                  [&](testing::FailingFileOperations& o) {
                                      if (kill == Kill::NoRename || kill == Kill::FirstAside) {
                                          o.only = Kind::Rename;
                                          o.fail_at = kill == Kill::NoRename ? 1 : 2;
                                      } else if (kill == Kill::BeforeCommit) {
                                          o.only = Kind::Rename;
                                          o.fail_name_suffix = "project.toml";
                                      } else {
                                          o.only = Kind::Remove;
                                          o.fail_at = 1;
                                      }
                                  });
    ASSERT_EQ(status, kKilled);
    ASSERT_FALSE(staging_folder(folder).empty());
    ASSERT_TRUE(fs::exists(staging_folder(folder) / "plan"));
}

// The project in `folder` is the one before or the one after, whole.
void expect_whole(const fs::path& folder, bool after) {
    EXPECT_EQ(features(folder / "annotations" / "Wrecks.shp"), after ? 3u : 1u);
    EXPECT_EQ(sets_named(folder), after ? (std::set<std::string>{"Wrecks", "Added"}) : (std::set<std::string>{"Wrecks", "Gone"}));
    EXPECT_EQ(sets_in_annotations(folder), sets_named(folder));
}

class ProjectFolders : public ::testing::Test {
protected:
    ProjectFolders() {
        // Named after the process too: a second run of the suite may run the same test at once.
        dir = fs::temp_directory_path() /
              ("quorlith folders " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + " " +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ProjectFolders() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // A save from the Project tab into `folder`, a question answered Yes: what its task says.
    std::string save_from_the_tab(const fs::path& folder, AppState& state) {
        platform.boxes->boxes.clear();
        platform.boxes->answers = {true};
        if (!save_project(folder, state)) return "not started";
        std::unique_ptr<BackgroundTask> task;
        {
            auto tasks = state.tasks->lock();
            if (tasks->size() != 1) return "tasks: " + std::to_string(tasks->size());
            task = std::move(tasks->front());
            tasks->clear();
        }
        if (!testing::eventually([&] { return task->is_finished(); })) return "the save did not finish";
        return task->finish(state);
    }

    testing::ScopedScriptedPlatform platform;
    fs::path dir;
};

// --- Two programs at one folder ---

// The tool run as a process of its own (under the program `under` names, when it names one),
// its standard output read line by line.
class Tool {
public:
    Tool(const fs::path& folder, const std::vector<std::string>& steps, std::vector<std::string> under = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = std::move(under);
        argv.insert(argv.end(), {QUORLITH_PROJECT_FOLDER_TOOL, folder.string()});
        argv.insert(argv.end(), steps.begin(), steps.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Tool() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // The lines printed until one starts with `prefix` (that one included); all of them when
    // the output ends first.
    std::vector<std::string> lines_until(std::string_view prefix) {
        std::vector<std::string> lines;
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                lines.push_back(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                if (lines.back().starts_with(prefix)) return lines;
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return lines;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Waits until the process stopped itself.
    bool stopped() {
        int status = 0;
        while (::waitpid(pid_, &status, WUNTRACED) < 0)
            if (errno != EINTR) return false;
        return WIFSTOPPED(status);
    }
    void go_on() { ::kill(pid_, SIGCONT); }
    int exit_status() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0)
            if (errno != EINTR) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// A save held between two of its renames keeps a load of another program waiting; the load
// then gets the new project whole, and saving it keeps everything the other save wrote.
TEST_F(ProjectFolders, ALoadWaitsForASaveHeldBetweenItsRenames) {
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, {points_layer("Wrecks", 1), points_layer("Survey", 1)}));

    Tool saving(folder, {"load", "points", "Wrecks", "3", "points", "Added", "2", "pause-at", "Wrecks.shx", "save"});
    ASSERT_TRUE(saving.stopped());
    // Held with the previous Wrecks set moved aside and parts of the new one in place.
    const auto held = tree(folder);

    Tool loading(folder, {"load", "save"});
    const auto waited = loading.lines_until("log: Waiting for the save or export to finish with the folder");
    ASSERT_FALSE(waited.empty()) << joined(waited);
    ASSERT_TRUE(waited.back().starts_with("log: Waiting")) << joined(waited);
    EXPECT_EQ(tree(folder), held);

    saving.go_on();
    EXPECT_EQ(saving.exit_status(), 0);
    const auto loaded = loading.lines_until("loaded");
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.back(), "loaded Added=2 Survey=1 Wrecks=3") << joined(loaded);
    const auto saved = loading.lines_until("saved");
    EXPECT_TRUE(has_line(saved, "saved")) << joined(saved);
    EXPECT_EQ(loading.exit_status(), 0);
    EXPECT_EQ(features(folder / "annotations" / "Added.shp"), 2u);
    EXPECT_EQ(features(folder / "annotations" / "Wrecks.shp"), 3u);
    EXPECT_EQ(sets_in_annotations(folder), (std::set<std::string>{"Added", "Survey", "Wrecks"}));
    EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
}

// A load that reads the folder keeps another program's save waiting (and, while that save
// waits, every new load too); the load gets the old project whole, and when it saves that
// project after the other save, the layer the other save added stays on the disk.
TEST_F(ProjectFolders, ASaveWaitsForALoadAndTheLoadsSaveKeepsItsNewLayer) {
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, {points_layer("Wrecks", 1), points_layer("Survey", 1)}));

    Tool loading(folder, {"load-begin", "pause", "load-end", "pause", "save"});
    ASSERT_TRUE(loading.stopped());
    const auto before = tree(folder);

    Tool saving(folder, {"load", "points", "Wrecks", "3", "points", "Added", "2", "save"});
    const auto waited = saving.lines_until("log: Waiting for the save, load or export to finish with the folder");
    ASSERT_FALSE(waited.empty()) << joined(waited);
    ASSERT_TRUE(waited.back().starts_with("log: Waiting")) << joined(waited);
    EXPECT_EQ(tree(folder), before);
    // A save that waits goes first: a load that comes now waits behind it.
    auto late = platform::FolderLock::take(folder, std::chrono::milliseconds(0), platform::LockMode::Shared);
    ASSERT_EQ(late.index(), 1u);
    EXPECT_EQ(std::get<1>(late),
              "Another save or export is writing into the folder \"" + folder.string() + "\" right now");

    loading.go_on();
    ASSERT_TRUE(loading.stopped());
    EXPECT_EQ(saving.exit_status(), 0);
    const auto loaded = loading.lines_until("loaded");
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.back(), "loaded Survey=1 Wrecks=1") << joined(loaded);
    const auto added = tree(folder / "annotations");

    loading.go_on();
    const auto saved = loading.lines_until("note:");
    EXPECT_EQ(loading.exit_status(), 0);
    EXPECT_TRUE(has_line(saved, "note: the set \"annotations/Added.shp\" stays: the folder's project.toml, which "
                                "names it, is not the one this project was loaded from or last saved as"))
        << joined(saved);
    EXPECT_EQ(sets_named(folder), (std::set<std::string>{"Survey", "Wrecks"}));
    EXPECT_EQ(features(folder / "annotations" / "Wrecks.shp"), 1u);
    const auto now = tree(folder / "annotations");
    for (const char* part : {"Added.shp", "Added.shx", "Added.dbf", "Added.prj", "Added.cpg"}) {
        ASSERT_TRUE(now.contains(part)) << part;
        EXPECT_EQ(now.at(part), added.at(part)) << part;
    }
}

// This process loads the project; another loads it, changes a layer, adds one and saves; this
// one then saves its own into the folder. Beyond "Replace folder" the save asks whether to
// replace the project another program changed: No leaves the other's project whole, Yes replaces
// it wholly (the other's new set goes too). A folder whose project this process never read keeps
// the earlier rule: no second question, and the other's new set stays.
TEST_F(ProjectFolders, ASaveOverAnotherProgramsSaveAsksFirst) {
    struct Case {
        const char* what;
        bool loaded_here;
        std::deque<bool> answers;
        bool asks_changed;
        const char* then_loaded; // what a load finds afterwards
        bool added_stays;
    };
    const Case cases[] = {
        {"No keeps the other's project", true, {true, false}, true, "loaded Added=2 Survey=1 Wrecks=3", true},
        {"Yes replaces it wholly", true, {true, true}, true, "loaded Survey=1 Wrecks=1", false},
        {"never loaded here", false, {true}, false, "loaded Survey=1 Wrecks=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir / c.what;
        fs::create_directories(folder);
        ASSERT_FALSE(save_layers(folder, {points_layer("Wrecks", 1), points_layer("Survey", 1)}));

        AppState state = testing::in_memory_app_state();
        state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
        {
            auto begun = ProjectLoad::begin(state, folder);
            auto& loading = *begun;
            ASSERT_EQ(loading.wait(std::chrono::minutes(1)), ProjectLoad::Status::Ready) << loading.error();
            ASSERT_FALSE(loading.complete(state));
        }
        if (!c.loaded_here) state.project_file_seen.reset();

        Tool other(folder, {"load", "points", "Wrecks", "3", "points", "Added", "2", "save"});
        ASSERT_EQ(other.exit_status(), 0);
        const auto theirs = tree(folder);

        platform.boxes->boxes.clear();
        platform.boxes->answers = c.answers;
        const std::optional<std::uint64_t> id = save_project(folder, state);
        std::vector<std::string> titles;
        for (const auto& box : platform.boxes->boxes) titles.push_back(box.title);
        EXPECT_EQ(titles, c.asks_changed ? (std::vector<std::string>{"Replace folder", "Replace changed project"})
                                         : (std::vector<std::string>{"Replace folder"}));
        if (c.asks_changed) {
            const std::string& text = platform.boxes->boxes.back().text;
            EXPECT_TRUE(text.starts_with("The project in the folder \"" + folder.string() +
                                         "\" was changed by another program on "))
                << text;
            EXPECT_TRUE(text.ends_with("Do you really want to replace it?")) << text;
        }
        const bool saves = c.answers.back();
        ASSERT_EQ(id.has_value(), saves);
        if (saves) {
            std::unique_ptr<BackgroundTask> task;
            {
                auto tasks = state.tasks->lock();
                ASSERT_EQ(tasks->size(), 1u);
                task = std::move(tasks->front());
                tasks->clear();
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!task->is_finished() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(task->is_finished());
            EXPECT_EQ(task->finish(state).rfind("Save Project completed", 0), 0u);
        } else {
            EXPECT_TRUE(state.tasks->lock()->empty());
            EXPECT_EQ(tree(folder), theirs);
        }

        Tool check(folder, {"load"});
        const auto loaded = check.lines_until("loaded");
        ASSERT_FALSE(loaded.empty());
        EXPECT_EQ(loaded.back(), c.then_loaded) << joined(loaded);
        EXPECT_EQ(check.exit_status(), 0);
        const auto now = tree(folder / "annotations");
        for (const char* part : {"Added.shp", "Added.shx", "Added.dbf", "Added.prj", "Added.cpg"}) {
            EXPECT_EQ(now.contains(part), c.added_stays) << part;
            if (c.added_stays && now.contains(part)) {
                EXPECT_EQ(now.at(part), theirs.at(std::string("annotations/") + part)) << part;
            }
        }
    }
}

// --- Copies of a folder with a killed save's leftovers ---

// Whatever copies the folder, at a kill before the commit and one after, the copy loads whole
// (the previous or the next project), and after one more save holds no staging folder and no
// file of the dropped layer.
TEST_F(ProjectFolders, ACopiedFolderLoadsWholeAndTheNextSaveCleansIt) {
    struct stat here {}, shm {};
    const bool other_disk = ::stat(dir.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev;
    struct Copy {
        const char* name;
        std::function<void(const fs::path& from, const fs::path& to)> run;
    };
    std::vector<Copy> copies = {
        {"cp -a", [](const fs::path& from, const fs::path& to) { ASSERT_EQ(testing::run_child({"cp", "-a", from, to}), 0); }},
        // New inodes and new modification times.
        {"cp -r", [](const fs::path& from, const fs::path& to) { ASSERT_EQ(testing::run_child({"cp", "-r", from, to}), 0); }},
    };
    const fs::path shm_dir = fs::path("/dev/shm") / ("quorlith copies " + std::to_string(::getpid()));
    if (other_disk)
        copies.push_back({"a move to another disk and back", [&](const fs::path& from, const fs::path& to) {
                              fs::create_directories(shm_dir);
                              ASSERT_EQ(testing::run_child({"cp", "-a", from, shm_dir / "copy"}), 0);
                              ASSERT_EQ(testing::run_child({"mv", shm_dir / "copy", to}), 0);
                          }});
    for (const Kill kill : {Kill::BeforeCommit, Kill::AfterCommit}) {
        const bool after = kill == Kill::AfterCommit;
        for (const Copy& copy : copies) {
            SCOPED_TRACE(std::string(copy.name) + (after ? ", killed after the commit" : ", killed before the commit"));
            const fs::path original = dir / (std::string("original ") + copy.name + (after ? " after" : " before"));
            const fs::path copied = dir / (std::string("copy ") + copy.name + (after ? " after" : " before"));
            leave_killed_save(original, kill);
            if (HasFatalFailure()) return;
            copy.run(original, copied);
            if (HasFatalFailure()) return;
            const fs::path staging = copied / staging_folder(original).filename();
            ASSERT_TRUE(fs::exists(staging / "plan"));
            if (std::string(copy.name) == "cp -r") {
                EXPECT_NE(fs::last_write_time(staging / "plan"), fs::last_write_time(staging_folder(original) / "plan"));
            }

            const Loaded loaded = load(copied);
            ASSERT_FALSE(loaded.error) << *loaded.error;
            EXPECT_EQ(loaded.notes, std::vector<std::string>{});
            expect_whole(copied, after);
            EXPECT_EQ(hidden_entries(copied), std::vector<std::string>{});
            ASSERT_FALSE(save_layers(copied, kAfter));
            EXPECT_EQ(hidden_entries(copied), std::vector<std::string>{});
            expect_whole(copied, true);
            for (const auto& e : fs::directory_iterator(copied / "annotations"))
                EXPECT_FALSE(e.path().filename().string().starts_with("Gone")) << e.path();
        }
    }
    std::error_code ignored;
    fs::remove_all(shm_dir, ignored);
}

// --- Files the user changed after a kill ---

void edit_in_place(const fs::path& file) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-1, std::ios::end);
    f.put('\x7f');
}

// Another file under the same name, as an editor that saves by rename leaves it.
void replace_under_the_same_name(const fs::path& file) {
    const fs::path other = file.parent_path() / "written by the user.tmp";
    std::ofstream(other, std::ios::binary) << "the user's own " << file.filename().string();
    fs::rename(other, file);
}

// Killed after the commit, the dropped layer's set is removed but for its file the user edited
// in place and the one the user put under its name, which stay and are named in the load's
// notes. Killed before it, a new file the user edited or replaced cannot be told from the
// project that goes back: the load stops, says where the previous files are and changes nothing.
TEST_F(ProjectFolders, FilesTheUserChangedAfterAKillStay) {
    {
        SCOPED_TRACE("after the commit");
        const fs::path folder = dir / "after";
        leave_killed_save(folder, Kill::AfterCommit);
        if (HasFatalFailure()) return;
        edit_in_place(folder / "annotations" / "Gone.dbf");
        replace_under_the_same_name(folder / "annotations" / "Gone.shx");
        const std::string dbf = testing::file_text(folder / "annotations" / "Gone.dbf");
        const std::string shx = testing::file_text(folder / "annotations" / "Gone.shx");
        const Loaded loaded = load(folder);
        ASSERT_FALSE(loaded.error) << *loaded.error;
        ASSERT_EQ(loaded.notes.size(), 2u);
        std::string notes = loaded.notes[0] + "\n" + loaded.notes[1];
        for (const char* name : {"Gone.dbf", "Gone.shx"})
            EXPECT_NE(notes.find(std::string(name) + "\" stays as it is: it changed after the save that was to remove "
                                                      "it was cut off"),
                      std::string::npos)
                << notes;
        EXPECT_EQ(testing::file_text(folder / "annotations" / "Gone.dbf"), dbf);
        EXPECT_EQ(testing::file_text(folder / "annotations" / "Gone.shx"), shx);
        for (const char* gone : {"Gone.shp", "Gone.prj", "Gone.cpg"})
            EXPECT_FALSE(fs::exists(folder / "annotations" / gone)) << gone;
        EXPECT_EQ(features(folder / "annotations" / "Wrecks.shp"), 3u);
        EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("before the commit");
        const fs::path folder = dir / "before";
        leave_killed_save(folder, Kill::BeforeCommit);
        if (HasFatalFailure()) return;
        edit_in_place(folder / "annotations" / "Wrecks.shp");
        replace_under_the_same_name(folder / "annotations" / "Added.dbf");
        const auto before = tree(folder);
        const fs::path old = staging_folder(folder) / "old";
        const Loaded loaded = load(folder);
        ASSERT_TRUE(loaded.error);
        const std::string& error = *loaded.error;
        EXPECT_NE(error.find("was cut off before it finished, and it cannot be undone: "), std::string::npos) << error;
        for (const char* name : {"Wrecks.shp", "Added.dbf"})
            EXPECT_NE(error.find("\"annotations/" + std::string(name) + "\" was changed after that"), std::string::npos)
                << error;
        EXPECT_NE(error.find("The files it moved aside are in \"" + old.string() + "\""), std::string::npos) << error;
        EXPECT_NE(error.find("\"0-Wrecks.shp\" was \"annotations/Wrecks.shp\""), std::string::npos) << error;
        EXPECT_EQ(tree(folder), before);
        EXPECT_TRUE(fs::exists(old / "0-Wrecks.shp"));
    }
}

// --- A disk that fails ---

// The plan, a new file of the save and a file it moved aside that cannot be examined or read
// (EIO) stop the repair with a message that says why: nothing is removed, and the next repair
// without the fault makes the folder whole.
TEST_F(ProjectFolders, AFileThatCannotBeReadStopsTheRepair) {
    struct Case {
        const char* name;
        Kill kill;
        Look look;
        std::function<bool(const fs::path& staging, const fs::path& path)> unreadable;
        std::string says; // part of the message
    };
    const auto in_staging = [](const fs::path& staging, const fs::path& path) {
        return path.parent_path() == staging;
    };
    const Case cases[] = {
        {"the plan, read", Kill::BeforeCommit, Look::Read,
         [=](const fs::path& staging, const fs::path& p) { return in_staging(staging, p) && p.filename() == "plan"; },
         "/plan\" cannot be read: Input/output error"},
        {"the plan, examined", Kill::AfterCommit, Look::Examine,
         [=](const fs::path& staging, const fs::path& p) { return in_staging(staging, p) && p.filename() == "plan"; },
         "/plan\" cannot be read: Input/output error"},
        // Whether the change was made hangs on it: an error is no "gone".
        {"the staged project.toml, examined", Kill::BeforeCommit, Look::Examine,
         [=](const fs::path& staging, const fs::path& p) { return in_staging(staging, p) && p.filename() == "project.toml"; },
         "/project.toml\" cannot be read: Input/output error"},
        {"a new set file in place, read", Kill::BeforeCommit, Look::Read,
         [](const fs::path&, const fs::path& p) { return p.filename() == "Added.dbf"; },
         "annotations/Added.dbf\" cannot be read: Input/output error"},
        {"a moved-aside file, read before the commit", Kill::BeforeCommit, Look::Read,
         [](const fs::path&, const fs::path& p) { return p.parent_path().filename() == "old"; },
         "cannot be read: Input/output error"},
        {"a moved-aside file, examined after the commit", Kill::AfterCommit, Look::Examine,
         [](const fs::path&, const fs::path& p) { return p.parent_path().filename() == "old"; },
         "cannot be read: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        leave_killed_save(folder, c.kill);
        if (HasFatalFailure()) return;
        const fs::path staging = staging_folder(folder);
        const auto before = tree(folder);
        {
            testing::ScopedFailingFileOperations failing;
            failing.operations->unreadable = [&](const fs::path& p, Look look) {
                return look == c.look && c.unreadable(staging, p);
            };
            const Loaded loaded = load(folder);
            ASSERT_TRUE(loaded.error);
            EXPECT_NE(loaded.error->find(c.says), std::string::npos) << *loaded.error;
            EXPECT_NE(loaded.error->find("A save into \"" + folder.string() + "\" was cut off"), std::string::npos)
                << *loaded.error;
            EXPECT_NE(loaded.error->find("Nothing was changed"), std::string::npos) << *loaded.error;
        }
        EXPECT_EQ(tree(folder), before);
        const Loaded again = load(folder);
        ASSERT_FALSE(again.error) << *again.error;
        expect_whole(folder, c.kill == Kill::AfterCommit);
        EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
    }
}

// --- Plans of the earlier form ---

// The plan the earlier version wrote: its files by device and inode, as they are now.
void write_first_form_plan(const fs::path& folder) {
    const fs::path staging = staging_folder(folder);
    std::istringstream lines(testing::file_text(staging / "plan"));
    std::string line, text = "quorlith plan 1\n";
    std::getline(lines, line);
    const auto identity = [&](const fs::path& a, const fs::path& b) {
        struct stat st {};
        if (::lstat((folder / a).c_str(), &st) != 0) ::lstat((folder / b).c_str(), &st);
        return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
    };
    while (std::getline(lines, line) && line != "end") {
        std::istringstream words(line);
        std::string word, a, b;
        words >> word >> a;
        if (word != "drop") words >> b;
        // Where each file is now: the aside moved or not, the put made, the commit not made.
        if (word == "drop")
            text += word + " " + a + " " + identity(a, a) + "\n";
        else if (word == "commit")
            text += word + " " + a + " " + b + " " + identity(a, b) + "\n";
        else
            text += word + " " + a + " " + b + " " + identity(b, a) + "\n";
    }
    text += "end\n";
    std::ofstream(staging / "plan", std::ios::binary | std::ios::trunc) << text;
}

// A folder left by the earlier version is repaired where it is; a copy of it, whose files its
// plan cannot name, loses nothing: before the commit its load stops and says where the previous
// files are, after it the project loads and the files the plan would remove stay.
TEST_F(ProjectFolders, APlanOfTheEarlierFormLosesNothing) {
    for (const Kill kill : {Kill::BeforeCommit, Kill::AfterCommit}) {
        const bool after = kill == Kill::AfterCommit;
        SCOPED_TRACE(after ? "after the commit" : "before the commit");
        const fs::path folder = dir / (after ? "after" : "before");
        const fs::path copied = dir / (after ? "copy after" : "copy before");
        leave_killed_save(folder, kill);
        if (HasFatalFailure()) return;
        write_first_form_plan(folder);
        ASSERT_EQ(testing::run_child({"cp", "-a", folder, copied}), 0);

        const auto copy_before = tree(copied);
        const Loaded from_copy = load(copied);
        if (after) {
            ASSERT_FALSE(from_copy.error) << *from_copy.error;
            EXPECT_FALSE(from_copy.notes.empty());
            EXPECT_EQ(features(copied / "annotations" / "Wrecks.shp"), 3u);
            // Nothing it cannot tell for the plan's went.
            for (const auto& [name, bytes] : copy_before) {
                if (!name.ends_with("/") && name.find(".quorlith.lock") == std::string::npos) {
                    EXPECT_TRUE(fs::exists(copied / name)) << name;
                }
            }
        } else {
            ASSERT_TRUE(from_copy.error);
            EXPECT_NE(from_copy.error->find("The files it moved aside are in"), std::string::npos) << *from_copy.error;
            EXPECT_EQ(tree(copied), copy_before);
        }

        const Loaded in_place = load(folder);
        ASSERT_FALSE(in_place.error) << *in_place.error;
        EXPECT_EQ(in_place.notes, std::vector<std::string>{});
        expect_whole(folder, after);
        EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
    }
}

// --- Every folder a repair changes is locked ---

// An export into the project folder itself repairs a save cut off there, whose plan changes
// files in `annotations`: it waits for that folder's lock, held here as an export into
// `annotations` would, and changes nothing there before it has it.
TEST_F(ProjectFolders, AnExportIntoTheProjectFolderRepairsUnderTheLockOfAnnotations) {
    const fs::path folder = dir / "project";
    leave_killed_save(folder, Kill::BeforeCommit);
    if (HasFatalFailure()) return;
    const auto annotations_before = tree(folder / "annotations");
    testing::LogCapture log(log::Level::Info);
    auto held = platform::FolderLock::take(folder / "annotations", std::chrono::milliseconds(0));
    ASSERT_EQ(held.index(), 0u);
    std::optional<std::string> error = "not run";
    std::thread exporting([&] {
        auto task = start_shapefile_export(points_layer("Other", 2), folder / "Other.shp", default_project_projection());
        while (!task->is_finished()) {
            task->update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        error = task->error();
    });
    const std::string waiting = "Waiting for the save, load or export to finish with the folder \"" +
                                (folder / "annotations").string() + "\"";
    // Past the export's own wait for the lock, it has given up: no need to wait longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log.count(log::Level::Info, waiting) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(log.count(log::Level::Info, waiting), 0u) << "the export never waited for the lock of annotations";
    EXPECT_EQ(tree(folder / "annotations"), annotations_before);
    held = std::string();
    exporting.join();
    EXPECT_FALSE(error) << *error;
    EXPECT_EQ(features(folder / "Other.shp"), 2u);
    expect_whole(folder, false);
    EXPECT_EQ(staging_folder(folder), fs::path());
}

// --- Plans from a folder the program did not write ---

// A path as a plan line spells it: blanks, '%' and bytes beyond ASCII escaped.
std::string plan_path(const fs::path& path) {
    std::string out;
    for (const char c : path.native()) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || b == '%')
            out += fmt::format("%{:02X}", b);
        else
            out += c;
    }
    return out;
}

// Adds `line` to the plan a killed save left, before its "end".
void add_to_plan(const fs::path& folder, const std::string& line) {
    const fs::path plan = staging_folder(folder) / "plan";
    std::string text = testing::file_text(plan);
    ASSERT_TRUE(text.ends_with("\nend\n"));
    text.insert(text.size() - 4, line + "\n");
    std::ofstream(plan, std::ios::binary | std::ios::trunc) << text;
}

std::string marks_text(const std::string& bytes) {
    const platform::FileMarks marks = platform::marks_of(bytes);
    return fmt::format("{} {:08x}", marks.size, marks.checksum);
}

// The plan a save writes reads back as the same plan and text, of either form; a plan no
// writer writes (a NUL in a path, a number past 64 bits, a line of blanks, a checksum of
// another length, no commit or two) is none.
TEST_F(ProjectFolders, APlanReadsBackAsWrittenAndNothingElseReadsAsOne) {
    const fs::path folder = dir / "project";
    leave_killed_save(folder, Kill::AfterCommit);
    if (HasFatalFailure()) return;
    const std::string written = testing::file_text(staging_folder(folder) / "plan");
    write_first_form_plan(folder);
    const std::string first_form = testing::file_text(staging_folder(folder) / "plan");
    for (const std::string& text : {written, first_form}) {
        const auto plan = platform::WritePlan::parse(text);
        ASSERT_TRUE(plan) << text;
        EXPECT_FALSE(plan->puts.empty());
        EXPECT_EQ(plan->text(), text);
        EXPECT_EQ(platform::WritePlan::parse(plan->text()), plan);
    }

    const std::string start = "quorlith plan 2\n", commit = "commit .quorlith-save-0123456789abcdef/project.toml project.toml ";
    const auto size_of = [&](const std::string& text) -> std::optional<std::uint64_t> {
        const auto plan = platform::WritePlan::parse(text);
        if (!plan) return std::nullopt;
        return plan->commit.known.marks->size;
    };
    EXPECT_EQ(size_of(start + commit + "18446744073709551615 0123abcd\nend\n"), 18446744073709551615u);
    std::string many_words;
    for (int i = 0; i < (1 << 19); ++i) many_words += " x";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case refused[] = {
        {"a NUL in a path", start + "drop annotations/a%00/../../x 1 00000000\n" + commit + "1 00000000\nend\n"},
        {"a NUL in a path as it is",
         start + "drop annotations/a" + std::string(1, '\0') + "/../../x 1 00000000\n" + commit + "1 00000000\nend\n"},
        {"a byte beyond ASCII as it is", start + "drop annotations/\xC3\xA9 1 00000000\n" + commit + "1 00000000\nend\n"},
        {"a size past 64 bits", start + commit + "18446744073709551616 0123abcd\nend\n"},
        {"a negative size", start + commit + "-1 0123abcd\nend\n"},
        {"a checksum of nine digits", start + commit + "1 0123abcde\nend\n"},
        {"a checksum with 0x", start + commit + "1 0x123abc\nend\n"},
        {"a line of blanks", start + std::string(1u << 22, ' ') + "\n" + commit + "1 00000000\nend\n"},
        {"a line of many words", start + commit + "1 00000000" + many_words + "\nend\n"},
        {"an empty line", start + "\n" + commit + "1 00000000\nend\n"},
        {"no commit", start + "drop annotations/a 1 00000000\nend\n"},
        {"two commits", start + commit + "1 00000000\n" + commit + "1 00000000\nend\n"},
        {"no end", start + commit + "1 00000000\n"},
        {"an escape cut short", start + commit.substr(0, commit.size() - 1) + "%4 1 00000000\nend\n"},
    };
    for (const Case& c : refused) EXPECT_FALSE(platform::WritePlan::parse(c.text)) << c.name;
}

// A plan that names a file outside the folder, by "..", by an absolute path, or through a link
// in the folder or in the staging folder to a folder elsewhere, changes nothing: the load stops
// and says why, and the file with the plan's own marks outside stays.
TEST_F(ProjectFolders, APlanThatReachesOutsideTheFolderChangesNothing) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const std::string victim = "the user's own file, which a hostile plan names with its marks";
    std::ofstream(outside / "victim.txt", std::ios::binary) << victim;
    struct Case {
        const char* name;
        // The hostile line, after links are made where it wants them.
        std::function<std::string(const fs::path& folder, const fs::path& staging)> line;
        std::string says;
    };
    const Case cases[] = {
        {"a path up and out", [&](const fs::path&, const fs::path&) { return "drop ../outside/victim.txt " + marks_text(victim); },
         "names files it cannot have written"},
        {"an absolute path",
         [&](const fs::path&, const fs::path&) { return "drop " + plan_path(outside / "victim.txt") + " " + marks_text(victim); },
         "names files it cannot have written"},
        {"a folder of the project that is a link",
         [&](const fs::path& folder, const fs::path&) {
             fs::create_directory_symlink(outside, folder / "linked");
             return "drop linked/victim.txt " + marks_text(victim);
         },
         "through the symbolic link"},
        {"a folder of the staging folder that is a link",
         [&](const fs::path&, const fs::path& staging) {
             fs::create_directory_symlink(outside, staging / "older");
             return "aside annotations/Victim.txt " + plan_path(staging.filename() / "older" / "victim.txt") + " " +
                    marks_text(victim);
         },
         "through the symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        leave_killed_save(folder, Kill::AfterCommit);
        if (HasFatalFailure()) return;
        add_to_plan(folder, c.line(folder, staging_folder(folder)));
        if (HasFatalFailure()) return;
        const auto before = tree(folder);
        const Loaded loaded = load(folder);
        ASSERT_TRUE(loaded.error);
        EXPECT_NE(loaded.error->find(c.says), std::string::npos) << *loaded.error;
        EXPECT_NE(loaded.error->find("Nothing was changed"), std::string::npos) << *loaded.error;
        EXPECT_EQ(testing::file_text(outside / "victim.txt"), victim);
        EXPECT_EQ(tree(folder), before);
    }
}

// The marks of a file with holes (which read as zeros and take no room on the disk) are those
// of its bytes, whether it ends in a hole or in data.
TEST_F(ProjectFolders, TheMarksOfASparseFileAreThoseOfItsBytes) {
    for (const bool ends_in_a_hole : {false, true}) {
        SCOPED_TRACE(ends_in_a_hole ? "ends in a hole" : "ends in data");
        const fs::path file = dir / "sparse.bin";
        fs::remove(file);
        {
            std::ofstream out(file, std::ios::binary);
            out << "head";
            out.seekp(3 << 20);
            out << "middle";
            out.seekp(9 << 20);
            out << "tail";
        }
        if (ends_in_a_hole) fs::resize_file(file, 13 << 20);
        const auto marks = platform::file_marks(file);
        ASSERT_TRUE(std::holds_alternative<platform::FileMarks>(marks));
        EXPECT_EQ(std::get<platform::FileMarks>(marks), platform::marks_of(testing::file_text(file)));
    }
}

// A plan that names a named pipe, a file with a size past any disk, or a sparse file of a
// terabyte with its size, reads none of them, or only what the disk holds of them: they
// stay, and the repair goes on at once.
TEST_F(ProjectFolders, APlanNamingAPipeOrAHugeFileTakesNoLongRead) {
    const fs::path folder = dir / "project";
    leave_killed_save(folder, Kill::AfterCommit);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::mkfifo((folder / "annotations" / "pipe").c_str(), 0600), 0);
    std::ofstream(folder / "annotations" / "big.txt", std::ios::binary) << "small";
    std::ofstream(folder / "annotations" / "huge.bin", std::ios::binary) << "huge";
    fs::resize_file(folder / "annotations" / "huge.bin", std::uintmax_t{1} << 40);
    add_to_plan(folder, "drop annotations/pipe 0 00000000");
    add_to_plan(folder, "drop annotations/big.txt 18446744073709551615 " + marks_text("small").substr(2));
    add_to_plan(folder, "drop annotations/huge.bin 1099511627776 00000000");
    if (HasFatalFailure()) return;
    std::mutex mutex;
    std::set<fs::path> read;
    Loaded loaded;
    {
        testing::ScopedFailingFileOperations spying;
        spying.operations->unreadable = [&](const fs::path& p, Look look) {
            std::lock_guard lock(mutex);
            if (look == Look::Read) read.insert(p);
            return false;
        };
        loaded = load(folder);
    }
    ASSERT_FALSE(loaded.error) << *loaded.error;
    EXPECT_FALSE(read.contains(folder / "annotations" / "pipe"));
    EXPECT_FALSE(read.contains(folder / "annotations" / "big.txt"));
    EXPECT_EQ(loaded.notes.size(), 3u);
    EXPECT_TRUE(fs::is_fifo(folder / "annotations" / "pipe"));
    EXPECT_EQ(fs::file_size(folder / "annotations" / "huge.bin"), std::uintmax_t{1} << 40);
    EXPECT_EQ(testing::file_text(folder / "annotations" / "big.txt"), "small");
    EXPECT_EQ(features(folder / "annotations" / "Wrecks.shp"), 3u);
    EXPECT_FALSE(fs::exists(folder / "annotations" / "Gone.shp"));
    EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
}

// --- A load that waits for another program ---

// Polls `done` until it holds, within `limit`.
bool soon(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Another program's save holds the folder: the load returns to its caller at once and says that
// it waits, a cancel ends the wait at once (the worker lets go of the folder too), and a load
// begun again gets the saved project once the other program lets go.
TEST_F(ProjectFolders, ALoadWaitsForAnotherProgramOffItsCallersThread) {
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, {points_layer("Wrecks", 1)}));
    Tool saving(folder, {"load", "points", "Wrecks", "3", "pause-at", "Wrecks.shx", "save"});
    ASSERT_TRUE(saving.stopped());

    // The lock wait itself ends with its cancel, long before its limit.
    {
        platform::LockWaitWatch watch;
        std::thread canceller([&] {
            soon([&] { return watch.waiting.load(); });
            watch.cancel.store(true);
        });
        const auto started = std::chrono::steady_clock::now();
        auto taken = platform::FolderLock::take(folder, platform::kWriterLockWait, platform::LockMode::Shared, &watch);
        canceller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        ASSERT_EQ(taken.index(), 1u);
        EXPECT_EQ(std::get<1>(taken), "The wait for the folder \"" + folder.string() + "\" was cancelled");
        EXPECT_FALSE(watch.waiting.load());
    }

    AppState state = testing::in_memory_app_state();
    state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
    auto started = std::chrono::steady_clock::now();
    auto load = ProjectLoad::begin(state, folder);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)); // the wait is 30 s
    ASSERT_TRUE(soon([&] { return load->poll() == ProjectLoad::Status::Waiting; }));
    EXPECT_EQ(load->progress(), 0);
    started = std::chrono::steady_clock::now();
    load->cancel();
    EXPECT_EQ(load->poll(), ProjectLoad::Status::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)); // the wait is 30 s
    load.reset();

    load = ProjectLoad::begin(state, folder);
    ASSERT_TRUE(soon([&] { return load->poll() == ProjectLoad::Status::Waiting; }));
    saving.go_on();
    EXPECT_EQ(saving.exit_status(), 0);
    EXPECT_EQ(load->wait(std::chrono::minutes(1)), ProjectLoad::Status::Ready) << load->error();
    ASSERT_EQ(load->complete(state), std::nullopt);
    ASSERT_EQ(state.annotation_layers.size(), 1u);
    const AnnotationLayer& layer = state.annotation_layers.begin()->second;
    EXPECT_EQ(layer.name, "Wrecks");
    EXPECT_EQ(std::get<AnnotationData::Points>(layer.data.geometry).size(), 3u);
    load.reset();
    // Neither load holds the folder any more, the cancelled one included.
    EXPECT_EQ(platform::FolderLock::take(folder, std::chrono::milliseconds(0)).index(), 0u);
}

// A save that holds the folder while its project.toml is away (a rename over a file on exFAT
// through FUSE removes the old one first): a load waits for it and loads the project it saved.
// Where no writer holds the folder's lock file, a folder without project.toml is no project at once.
TEST_F(ProjectFolders, ALoadWaitsForAWriterWhoseProjectFileIsAway) {
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, {points_layer("Wrecks", 1)}));
    Tool saving(folder, {"load", "points", "Wrecks", "3", "pause-at", "project.toml", "save"});
    ASSERT_TRUE(saving.stopped());
    fs::rename(folder / "project.toml", dir / "away.toml");

    AppState state = testing::in_memory_app_state();
    state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
    auto load = ProjectLoad::begin(state, folder);
    ASSERT_TRUE(soon([&] { return load->poll() != ProjectLoad::Status::Checking; }));
    EXPECT_EQ(load->status(), ProjectLoad::Status::Waiting) << load->error();
    saving.go_on();
    EXPECT_EQ(saving.exit_status(), 0);
    EXPECT_EQ(load->wait(std::chrono::minutes(1)), ProjectLoad::Status::Ready) << load->error();
    ASSERT_EQ(load->complete(state), std::nullopt);
    EXPECT_EQ(loaded_layers(state), "loaded Wrecks=3");
    load.reset();

    // A lock file that no one holds (left by a writer that was killed) is waited for by no one.
    fs::remove(folder / "project.toml");
    { std::ofstream(folder / platform::kFolderLockName); }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(load_layers(folder), "load failed: The directory you selected does not contain a project.toml file");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)); // a writer is waited for 30 s
}

// An export into a folder that another program's save holds waits for it off the GUI thread: its
// task says that it waits, and its cancel ends the wait at once, writes nothing and shows no error.
TEST_F(ProjectFolders, AnExportWaitingForAnotherProgramSaysSoAndCancels) {
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, {points_layer("Wrecks", 1)}));
    Tool saving(folder, {"load", "points", "Wrecks", "3", "pause-at", "Wrecks.shx", "save"});
    ASSERT_TRUE(saving.stopped());
    const auto before = tree(folder / "annotations");

    auto task = start_shapefile_export(points_layer("Other", 2), folder / "annotations" / "Other.shp",
                                       default_project_projection());
    ASSERT_TRUE(soon([&] { return task->waiting(); }));
    EXPECT_EQ(task->title(), "Export Other (waiting for another program's save of its folder)");
    EXPECT_FALSE(task->is_finished());
    const auto cancelled = std::chrono::steady_clock::now();
    task->cancel();
    ASSERT_TRUE(soon([&] {
        task->update();
        return task->is_finished();
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5)); // the wait is 30 s
    EXPECT_EQ(task->title(), "Export Other");
    AppState state;
    EXPECT_EQ(task->finish(state), "Export Other cancelled");
    EXPECT_TRUE(platform.boxes->boxes.empty());
    EXPECT_EQ(tree(folder / "annotations"), before);
    saving.go_on();
    EXPECT_EQ(saving.exit_status(), 0);
}

// --- What a load says of files it cannot look at ---

// A project.toml, an annotation set or a grid that cannot be looked at or read (a failing disk, a
// folder the user may not enter) is named with the system's reason, never as missing or outside
// the folder.
TEST_F(ProjectFolders, ALoadNamesWhyItCannotLookAtAFile) {
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    const fs::path dem = dir / "dem.tif";
    testing::write_float_grid(dem.string(), "EPSG:25833", 4, 4, 400000.0, 5800000.0, 10.0,
                              [](int c, int r) { return c + r; });
    ASSERT_FALSE(export_project(testing::project_job(folder, default_project_projection(), {points_layer("Wrecks", 2)}, {dem})));
    const fs::path toml = folder / "project.toml", set = folder / "annotations" / "Wrecks.shp",
                   grid = folder / "grids" / "dem.tif";
    ASSERT_TRUE(fs::exists(set));
    ASSERT_TRUE(fs::exists(grid));
    ASSERT_EQ(load(folder).error, std::nullopt);
    const auto quoted = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    const auto cannot_read = [&](const std::string& what, const fs::path& path, const char* reason) {
        return "The project file references " + what + ", which cannot be read at " + quoted(path) + ": " + reason;
    };

    struct Case {
        const char* what;
        fs::path path;
        std::string error;
    };
    // A failing disk, through the file operations.
    const Case failing[] = {
        {"project.toml", toml, "Error reading file Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }"},
        {"the set", set, cannot_read("an annotation named Wrecks", set, "Input/output error")},
        {"the set's index", shapefile_sibling(set, "shx"),
         cannot_read("an annotation named Wrecks", shapefile_sibling(set, "shx"), "Input/output error")},
        {"the set's attribute table", shapefile_sibling(set, "dbf"),
         cannot_read("an annotation named Wrecks", shapefile_sibling(set, "dbf"), "Input/output error")},
        {"the grid", grid, cannot_read("the grid dem", grid, "Input/output error")},
    };
    for (const Case& c : failing) {
        testing::ScopedFailingFileOperations failing_disk;
        failing_disk.operations->unreadable = [&](const fs::path& p, Look) { return p == c.path; };
        EXPECT_EQ(load(folder).error, c.error) << c.what;
    }

    // Permission bits, for a process without root's rights over them: a project folder that may be
    // listed but not entered, a set whose main file may not be read, a grids folder that may not
    // be entered.
    const struct {
        const char* what;
        fs::path path;
        fs::perms mode;
        std::string error;
    } denied[] = {
        {"project.toml", folder, fs::perms(0644),
         "Error reading file Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }"},
        {"the set", set, fs::perms(0), ""},
        {"the grids folder", folder / "grids", fs::perms(0644), cannot_read("the grid dem", grid, "Permission denied")},
    };
    for (const auto& c : denied) {
        const fs::perms before = fs::status(c.path).permissions();
        fs::permissions(c.path, c.mode);
        const auto child = testing::run_without_read_override([&] { return load(folder).error.value_or("loaded"); });
        fs::permissions(c.path, before);
        if (!child.text) GTEST_SKIP() << child.refused;
        if (c.error.empty()) {
            EXPECT_NE(child.text->find("Permission denied"), std::string::npos) << c.what << ": " << *child.text;
            EXPECT_EQ(child.text->find("doesn't exist"), std::string::npos) << c.what << ": " << *child.text;
            EXPECT_EQ(child.text->find("outside"), std::string::npos) << c.what << ": " << *child.text;
        } else {
            EXPECT_EQ(*child.text, c.error) << c.what;
        }
    }
    ASSERT_EQ(load(folder).error, std::nullopt);
}

// A file of a set that the disk cannot give (EIO, put into the program's own opens or reads of
// that file by strace) is named with the system's reason, by the load and by the side panel's
// shapefile import alike.
TEST_F(ProjectFolders, ASetFileTheDiskCannotGiveIsNamed) {
    const std::vector<std::string> strace = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"};
    if (!fs::exists(strace[0])) GTEST_SKIP() << "strace is not installed";
    if (Tool probe(dir, {"clear"}, strace); probe.exit_status() != 0)
        GTEST_SKIP() << "strace cannot trace a program here";
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, {points_layer("Wrecks", 2)}));
    const fs::path set = folder / "annotations" / "Wrecks.shp";
    const auto load_says = [](const char* file) {
        return fmt::format("load failed: The annotation layer Wrecks could not be opened as a shapefile: The file {} "
                           "could not be read: Input/output error",
                           file);
    };
    const auto import_says = [](const char* file) {
        return fmt::format(
            "box: Loading Shapefile failed: Loading the shapefile Wrecks failed with message The file {} "
            "could not be read: Input/output error",
            file);
    };
    const struct {
        const char* extension;
        const char* call; // that fails
        std::vector<std::string> steps;
        std::string says;
    } cases[] = {
        {"dbf", "openat", {"load"}, load_says("Wrecks.dbf")},
        {"dbf", "read", {"load"}, load_says("Wrecks.dbf")},
        {"dbf", "openat", {"import", set.string()}, import_says("Wrecks.dbf")},
        {"dbf", "read", {"import", set.string()}, import_says("Wrecks.dbf")},
        {"shx", "openat", {"load"}, load_says("Wrecks.shx")},
        {"shx", "read", {"import", set.string()}, import_says("Wrecks.shx")},
        {"shp", "read", {"load"}, load_says("Wrecks.shp")},
        {"shp", "openat", {"import", set.string()}, import_says("Wrecks.shp")},
    };
    for (const auto& c : cases) {
        const fs::path file = shapefile_sibling(set, c.extension);
        SCOPED_TRACE(std::string(c.call) + " of " + file.filename().string() + " by " + c.steps[0]);
        auto under = strace;
        under.insert(under.end(), {"-e", std::string("trace=") + c.call, "-e",
                                   std::string("inject=") + c.call + ":error=EIO", "-P", file.string()});
        Tool tool(folder, c.steps, under);
        const auto lines = tool.lines_until("\n"); // all of them
        EXPECT_TRUE(has_line(lines, c.says)) << joined(lines);
        EXPECT_EQ(tool.exit_status(), c.steps[0] == "load" ? 1 : 0);
    }
    // Read as it is, the set loads and imports.
    Tool tool(folder, {"load", "import", set.string()});
    std::vector<std::string> said;
    for (std::string& line : tool.lines_until("\n"))
        if (!line.starts_with("log: ")) said.push_back(std::move(line));
    EXPECT_EQ(said, (std::vector<std::string>{"loaded Wrecks=2", "window: Importing Wrecks"}));
}

// --- A disk that cannot be written ---

// A load writes nothing: a project on a real disk without a free inode (where no lock file can
// be made) or without a free page loads whole, and the log says why it read without the lock.
TEST_F(ProjectFolders, AProjectOnAFullDiskLoadsWhole) {
    const struct {
        const char* name;
        std::string options;
        bool inodes; // filled with empty files, else with bytes
    } cases[] = {
        {"no free inode", "nr_inodes=64,size=4m", true},
        {"no free page", "size=262144", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mount = dir / c.name;
        fs::create_directories(mount);
        const auto run = testing::run_with_tmpfs(mount, c.options, [&] {
            const fs::path folder = mount / "project";
            fs::create_directories(folder);
            if (auto error = save_layers(folder, kBefore)) return "the save failed: " + *error;
            // Empty files up to the last inode, or one file up to the last page.
            const auto fill = [&](int i) {
                return ::open((mount / ("filler " + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            };
            if (c.inodes) {
                for (int i = 0, fd; (fd = fill(i)) >= 0; ++i) ::close(fd);
            } else if (const int fd = fill(0); fd >= 0) {
                const std::string chunk(1 << 16, 'x');
                while (::write(fd, chunk.data(), chunk.size()) > 0) {}
                ::close(fd);
            }
            // Full indeed: not even an empty file, or not one more byte.
            const int probe = ::open((mount / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const bool full = probe < 0 ? errno == ENOSPC : ::write(probe, "x", 1) < 0 && errno == ENOSPC;
            if (probe >= 0) ::close(probe);
            if (!full) return std::string("the disk is not full");
            testing::LogCapture log(log::Level::Info);
            std::string out = load_layers(folder);
            if (log.count(log::Level::Info, "Reading the folder \"" + folder.string() +
                                                "\" without its lock: its lock file cannot be made or opened there: "
                                                "the disk is full (No space left on device)") != 0)
                out += "\nread without its lock";
            return out;
        });
        if (!run.text) GTEST_SKIP() << "No tmpfs can be mounted here (" << run.refused << ")";
        EXPECT_EQ(*run.text, std::string("loaded Gone=1 Wrecks=1") + (c.inodes ? "\nread without its lock" : ""));
    }
}

// --- Reads without the lock beside another program's save ---

// Where no lock can be had (a read-only view of the folder, a disk without a free inode), a load
// reads without one, and another program's save through a writable path is not kept out: it
// runs between the reads of the two sets, or is held between its renames as the second set is
// opened, or (on the view) runs between every two reads. The load gets the new project whole
// (waiting for a held save as for one whose lock it can have), or refuses a folder that changes
// under every read; never the old A beside the new C.
TEST_F(ProjectFolders, ALoadWithoutTheLockGetsAWholeProjectBesideASave) {
    enum class Save { BetweenSets, HeldAsTheSecondSetOpens, BetweenEveryRead };
    const struct {
        const char* name;
        Save save;
    } saves[] = {
        {"a save between the sets' reads", Save::BetweenSets},
        {"a save held between its renames as the second set opens", Save::HeldAsTheSecondSetOpens},
        {"a save between every two reads", Save::BetweenEveryRead},
    };
    const struct {
        const char* name;
        bool view; // a read-only view beside the writable folder, else one folder on a full disk
    } disks[] = {{"a read-only view", true}, {"a disk without a free inode", false}};
    const std::vector<AnnotationLayer> before = {points_layer("A", 5), points_layer("C", 5)};
    for (const auto& disk : disks) {
        for (const auto& c : saves) {
            // Once the disk has room for a save, the next read has room for its lock file.
            if (!disk.view && c.save == Save::BetweenEveryRead) continue;
            SCOPED_TRACE(std::string(disk.name) + ", " + c.name);
            const fs::path base = dir / (std::string(disk.name) + ", " + c.name);
            const fs::path writable = base / "project", read_from = disk.view ? base / "view" : writable;
            fs::create_directories(writable);
            fs::create_directories(read_from);
            if (disk.view) {
                ASSERT_FALSE(save_layers(writable, before));
            }
            const auto body = [&]() -> std::string {
                // The full disk: empty files up to its last inode, removed for the other
                // program's save.
                const auto filler = [&](int i) { return base / ("filler " + std::to_string(i)); };
                if (!disk.view) {
                    fs::create_directories(writable);
                    if (auto error = save_layers(writable, before)) return "the save failed: " + *error;
                    for (int i = 0;; ++i) {
                        const int fd = ::open(filler(i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                        if (fd < 0) break;
                        ::close(fd);
                    }
                }
                testing::LogCapture log(log::Level::Info);
                // After each read of A, on its import's worker: the other program's save.
                std::mutex mutex;
                int saved = 0;
                std::unique_ptr<Tool> held;
                std::atomic<bool> hold_on{false};
                ProjectLoadOptions options;
                options.import_worker = [&](const ShapefileImportInput& input) {
                    auto result = import_shapefile_worker(input);
                    std::lock_guard lock(mutex);
                    if (input.name != "A" || (saved > 0 && c.save != Save::BetweenEveryRead)) return result;
                    for (int i = 0; fs::remove(filler(i)); ++i) {}
                    const std::string n = std::to_string(9 + saved++);
                    std::vector<std::string> steps = {"load", "points", "A", n, "points", "C", n};
                    if (c.save == Save::HeldAsTheSecondSetOpens) {
                        // C's main file and index moved aside, its table not yet.
                        steps.insert(steps.end(), {"pause-at", "C.dbf", "save"});
                        held = std::make_unique<Tool>(writable, steps);
                        if (held->stopped()) hold_on = true;
                    } else {
                        steps.push_back("save");
                        Tool(writable, steps).exit_status();
                    }
                    return result;
                };
                AppState state = testing::in_memory_app_state();
                state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
                auto load = ProjectLoad::begin(state, read_from, options);
                while (ProjectLoad::running(load->poll())) {
                    // The held save goes on once the load waits for it.
                    if (load->status() == ProjectLoad::Status::Waiting && hold_on.exchange(false)) held->go_on();
                    load->wait(std::chrono::milliseconds(10));
                }
                std::string out;
                if (load->status() != ProjectLoad::Status::Ready)
                    out = "load failed: " + load->error();
                else if (auto error = load->complete(state))
                    out = "load failed: " + *error;
                else
                    out = loaded_layers(state);
                load.reset();
                if (held) {
                    held->go_on();
                    held->exit_status();
                }
                const std::string unlocked = "Reading the folder \"" + read_from.string() + "\" without its lock";
                if (log.count(log::Level::Info, unlocked) == 0) out += "\nread with its lock";
                return out;
            };
            const auto run = disk.view ? testing::run_with_read_only_view(writable, read_from, body)
                                       : testing::run_with_tmpfs(base, "nr_inodes=64,size=4m", body);
            if (!run.text) GTEST_SKIP() << "No " << disk.name << " can be made here (" << run.refused << ")";
            if (c.save == Save::BetweenEveryRead) {
                EXPECT_TRUE(run.text->starts_with("load failed: Another program was saving into the folder \"" +
                                                  read_from.string() + "\" each of the "))
                    << *run.text;
                EXPECT_NE(run.text->find("Load the project again once that save is done"), std::string::npos)
                    << *run.text;
            } else {
                EXPECT_EQ(*run.text, "loaded A=9 C=9");
            }
        }
    }
}

// Writes 2 to /proc/sys/vm/drop_caches every 50 ms while it lives: the kernel drops the inodes
// it keeps of files nobody holds open, as it does under memory pressure.
class DroppedInodes {
public:
    // Why the caches cannot be dropped here, if they cannot.
    static std::optional<std::string> refused() {
        const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
        if (fd < 0) return std::string("/proc/sys/vm/drop_caches cannot be written: ") + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    DroppedInodes()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!stop_) {
                  if (const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC); fd >= 0) {
                      if (::write(fd, "2", 1) == 1) ++drops_;
                      ::close(fd);
                  }
                  stopped_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; });
              }
          }) {}
    ~DroppedInodes() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    int drops() {
        std::lock_guard lock(mutex_);
        return drops_;
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    int drops_ = 0;
    std::thread thread_;
};

// An exFAT stick seen read-only (a bind mount of its folder), where no load can have a lock:
// exfat-fuse gives a file a new inode number whenever the kernel drops its cached one, and keeps
// times in whole seconds. With the kernel's caches dropped every 50 ms, loads with nothing
// writing all load; and a save through the writable path between the reads of the two sets,
// which leaves every file of the same size, still gives the new project whole, never the old A
// beside the new C.
TEST_F(ProjectFolders, AReadOnlyExfatFolderLoadsWholeWhileTheKernelDropsItsInodes) {
    if (auto refused = DroppedInodes::refused()) GTEST_SKIP() << *refused;
    auto made = testing::MountedFatImage::make(testing::FatDriver::ExfatFuse, dir);
    if (auto* refused = std::get_if<std::string>(&made)) GTEST_SKIP() << "exfat-fuse cannot be used here: " << *refused;
    const auto disk = std::move(std::get<0>(made));
    const fs::path writable = disk->root() / "survey", view = dir / "view";
    fs::create_directories(writable);
    fs::create_directories(view);
    // Five points each, shifted by `at`: every save writes files of the same sizes.
    const auto layers = [](double at) {
        std::vector<AnnotationLayer> out = {points_layer("A", 5), points_layer("C", 5)};
        for (auto& layer : out)
            for (auto& point : std::get<AnnotationData::Points>(layer.data.geometry)) point.x += at;
        return out;
    };
    ASSERT_FALSE(save_layers(writable, layers(1000.0)));
    // Each layer with its points and where its first one lies.
    const auto described = [](const AppState& state) {
        std::map<std::string, std::string> found;
        for (const auto& [id, layer] : state.annotation_layers) {
            const auto& list = std::get<AnnotationData::Points>(layer.data.geometry);
            found[layer.name] = fmt::format("{}={}@{:.0f}", layer.name, list.size(), list.empty() ? 0.0 : list[0].x);
        }
        std::string line = "loaded";
        for (const auto& [name, text] : found) line += " " + text;
        return line;
    };
    const auto loaded = [&](const ProjectLoadOptions& options) {
        AppState state = testing::in_memory_app_state();
        state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
        auto load = ProjectLoad::begin(state, view, options);
        if (load->wait(std::chrono::minutes(1)) != ProjectLoad::Status::Ready) return "load failed: " + load->error();
        if (auto error = load->complete(state)) return "load failed: " + *error;
        return described(state);
    };
    const auto run = testing::run_with_read_only_view(writable, view, [&]() -> std::string {
        testing::LogCapture log(log::Level::Info);
        DroppedInodes dropping;
        const fs::path watched = view / "annotations" / "A.shp";
        struct stat first {};
        ::stat(watched.c_str(), &first);
        std::string out;
        constexpr int kLoads = 25;
        int whole = 0;
        bool renumbered = false;
        for (int i = 0; i < kLoads; ++i) {
            const std::string got = loaded({});
            if (got == "loaded A=5@1000 C=5@1000")
                ++whole;
            else
                out += got + "\n";
            struct stat now {};
            renumbered = renumbered || (::stat(watched.c_str(), &now) == 0 && now.st_ino != first.st_ino);
        }
        out += fmt::format("{} of {} loaded\n", whole, kLoads);
        // The other program's save, after the load read A and before it reads C, within the
        // same second as the files it replaces: each new file has the old one's size and times.
        // A's files are closed first, as the import's end closes them: a file still open when a
        // save removes it stays as a hidden entry in the save's staging folder, which a load
        // notices by itself.
        ProjectLoadOptions options;
        bool saved = false;
        options.import_worker = [&](const ShapefileImportInput& input) {
            auto result = import_shapefile_worker(input);
            if (input.name != "A" || saved) return result;
            saved = true;
            const_cast<ShapefileImportInput&>(input).reader.reset();
            std::vector<std::pair<fs::path, struct stat>> files;
            for (const char* name : {"A.shp", "A.shx", "A.dbf", "C.shp", "C.shx", "C.dbf"}) {
                std::pair<fs::path, struct stat> file{writable / "annotations" / name, {}};
                ::stat(file.first.c_str(), &file.second);
                files.push_back(file);
            }
            if (auto error = save_layers(writable, layers(2000.0))) out += "the save failed: " + *error + "\n";
            for (const auto& [file, old] : files) {
                const timespec times[2] = {old.st_mtim, old.st_mtim};
                struct stat now {};
                if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0 || ::stat(file.c_str(), &now) != 0 ||
                    now.st_size != old.st_size || now.st_mtim.tv_sec != old.st_mtim.tv_sec ||
                    now.st_mtim.tv_nsec != old.st_mtim.tv_nsec || now.st_ctim.tv_sec != old.st_ctim.tv_sec ||
                    now.st_ctim.tv_nsec != old.st_ctim.tv_nsec)
                    out += file.filename().string() + " differs in size or times\n";
            }
            return result;
        };
        out += loaded(options) + "\n";
        if (!renumbered) out += "the kernel kept the inode number of A.shp\n";
        if (dropping.drops() == 0) out += "no cache was dropped\n";
        if (log.count(log::Level::Info, "Reading the folder \"" + view.string() + "\" without its lock") == 0)
            out += "read with its lock\n";
        return out;
    });
    if (!run.text) GTEST_SKIP() << "No read-only view can be made here (" << run.refused << ")";
    EXPECT_EQ(*run.text, "25 of 25 loaded\nloaded A=5@2000 C=5@2000\n");
}

// The staging folder of a killed export of {Wrecks 5} over the saved project's Wrecks set.
fs::path export_staging(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder / "annotations"))
        if (e.path().filename().string().starts_with(".quorlith-export-")) return e.path();
    return {};
}

// The saved project {Wrecks 1, Gone 1}, then an export of {Wrecks 5} over its Wrecks set,
// killed before its first rename, after its first (the main file moved aside, nothing put in
// place), or after its commit.
void leave_killed_export(const fs::path& folder, Kill kill) {
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, kBefore));
    const int status = run_killed(
        [&] {
            auto task = start_shapefile_export(points_layer("Wrecks", 5), folder / "annotations" / "Wrecks.shp",
                                               default_project_projection());
            while (!task->is_finished()) {
                task->update();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        [&](testing::FailingFileOperations& o) {
            o.only = kill == Kill::AfterCommit ? Kind::Remove : Kind::Rename;
            o.fail_at = kill == Kill::BeforeCommit ? 2 : 1;
        });
    ASSERT_EQ(status, kKilled);
    ASSERT_TRUE(fs::exists(export_staging(folder) / "plan"));
}

// Leftovers of a save or an export cut off in a folder on read-only media (a read-only bind
// mount): after its commit the folder loads as the new project, before its first rename as the
// previous one, and in between the load refuses and names the folder that keeps the files it
// moved aside; never a mix, and nothing on the disk changes.
TEST_F(ProjectFolders, LeftoversOnReadOnlyMediaLoadAsTheyLie) {
    const struct {
        const char* name;
        bool export_;
        std::optional<Kill> kill;
        std::string loads; // empty: the load refuses
    } cases[] = {
        {"no leftovers", false, std::nullopt, "loaded Gone=1 Wrecks=1"},
        {"a save killed before its first rename", false, Kill::NoRename, "loaded Gone=1 Wrecks=1"},
        {"a save killed before its commit", false, Kill::BeforeCommit, ""},
        {"a save killed after its commit", false, Kill::AfterCommit, "loaded Added=2 Wrecks=3"},
        {"an export killed before its first rename", true, Kill::NoRename, "loaded Gone=1 Wrecks=1"},
        {"an export killed after its first rename", true, Kill::BeforeCommit, ""},
        {"an export killed after its commit", true, Kill::AfterCommit, "loaded Gone=1 Wrecks=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        if (!c.kill) {
            fs::create_directories(folder);
            ASSERT_FALSE(save_layers(folder, kBefore));
        } else if (c.export_) {
            leave_killed_export(folder, *c.kill);
        } else {
            leave_killed_save(folder, *c.kill);
        }
        if (HasFatalFailure()) return;
        const auto before = tree(folder);
        const auto run = testing::run_with_read_only_folder(folder, [&] { return load_layers(folder); });
        if (!run.text) GTEST_SKIP() << "No read-only bind mount can be made here (" << run.refused << ")";
        if (!c.loads.empty()) {
            EXPECT_EQ(*run.text, c.loads);
        } else {
            const fs::path old = (c.export_ ? export_staging(folder) : staging_folder(folder)) / "old";
            EXPECT_TRUE(run.text->starts_with("load failed: ")) << *run.text;
            EXPECT_NE(
                run.text->find("cut off midway, after some of its changes and before the others, and it cannot be "
                               "finished or undone now: "),
                std::string::npos)
                << *run.text;
            EXPECT_NE(run.text->find("Read-only file system"), std::string::npos) << *run.text;
            EXPECT_NE(run.text->find("The files it moved aside are in \"" + old.string() + "\""), std::string::npos)
                << *run.text;
        }
        EXPECT_EQ(tree(folder), before);
    }
}

// The names a message about a change cut off midway gives after `lead`, up to the next part of
// what it says of where the files are.
std::vector<std::string> names_after(const std::string& text, std::string_view lead) {
    constexpr std::string_view kParts[] = {" The files it moved aside are in ",
                                           " It had moved no file aside.",
                                           " Not moved aside, still in place: ",
                                           " Its new files put in place: ",
                                           " Its new files not in place yet are in ",
                                           " Neither moved aside nor in place: ",
                                           " Cannot be looked at: "};
    const auto at = text.find(lead);
    if (at == std::string::npos) return {};
    std::size_t end = text.size();
    for (std::string_view part : kParts) end = std::min(end, text.find(part, at + lead.size()));
    std::vector<std::string> names;
    for (std::size_t from = at + lead.size();;) {
        const auto open = text.find('"', from);
        if (open >= end) break;
        const auto close = text.find('"', open + 1);
        names.push_back(text.substr(open + 1, close - open - 1));
        from = close + 1;
    }
    return names;
}

// A save or an export cut off midway, read on read-only media: the refusal says where each file
// lies now, as the folder has it: in the staging folder's "old" and not in its place, still in
// place, new and in place, or new and still in the staging folder.
TEST_F(ProjectFolders, TheLeftoversMessageNamesEachFileWhereItLies) {
    const struct {
        const char* name;
        bool export_;
        Kill kill;
        std::size_t moved; // of the five files of the Wrecks set
    } cases[] = {
        {"a save killed after its first move aside", false, Kill::FirstAside, 1},
        {"a save killed before its commit", false, Kill::BeforeCommit, 5},
        {"an export killed after its first rename", true, Kill::BeforeCommit, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        if (c.export_)
            leave_killed_export(folder, c.kill);
        else
            leave_killed_save(folder, c.kill);
        if (HasFatalFailure()) return;
        const auto run = testing::run_with_read_only_folder(folder, [&] { return load_layers(folder); });
        if (!run.text) GTEST_SKIP() << "No read-only bind mount can be made here (" << run.refused << ")";
        const std::string& text = *run.text;
        ASSERT_TRUE(text.starts_with("load failed: ")) << text;
        // Paths of the message are relative to the folder the change was made in.
        const fs::path base = c.export_ ? folder / "annotations" : folder;
        const fs::path staging = c.export_ ? export_staging(folder) : staging_folder(folder);

        const auto moved = names_after(text, " The files it moved aside are in ");
        const auto put = names_after(text, " Its new files put in place: ");
        ASSERT_EQ(moved.size(), 1 + 2 * c.moved) << text;
        EXPECT_EQ(fs::path(moved[0]), staging / "old") << text;
        std::set<std::string> moved_from;
        for (std::size_t i = 1; i + 1 < moved.size(); i += 2) {
            const std::string& kept = moved[i];
            const std::string& was = moved[i + 1];
            moved_from.insert(was);
            EXPECT_TRUE(fs::is_regular_file(staging / "old" / kept)) << kept << " in " << text;
            // Its place is empty, or holds a new file the message names as put there.
            EXPECT_TRUE(!fs::exists(base / was) || std::find(put.begin(), put.end(), was) != put.end())
                << was << " in " << text;
        }
        const auto in_place = names_after(text, " Not moved aside, still in place: ");
        EXPECT_EQ(in_place.size(), 5 - c.moved) << text;
        for (const std::string& name : in_place) {
            EXPECT_TRUE(fs::is_regular_file(base / name)) << name << " in " << text;
            EXPECT_FALSE(moved_from.contains(name)) << name << " in " << text;
        }
        for (const std::string& name : put) EXPECT_TRUE(fs::is_regular_file(base / name)) << name << " in " << text;
        auto staged = names_after(text, " Its new files not in place yet are in ");
        ASSERT_FALSE(staged.empty()) << text;
        EXPECT_EQ(fs::path(staged[0]), staging) << text;
        for (std::size_t i = 1; i < staged.size(); ++i)
            EXPECT_TRUE(fs::is_regular_file(staging / staged[i])) << staged[i] << " in " << text;
        EXPECT_EQ(text.find("Neither moved aside nor in place"), std::string::npos) << text;
        EXPECT_EQ(text.find("Cannot be looked at"), std::string::npos) << text;
    }
}

// A staging folder whose new project.toml is gone (a copy that left it out, a hidden folder
// tidied by hand), whose project.toml in place is not the one the save put there, or that lacks
// a file it moved aside: the repair cannot prove what to keep and changes nothing, and the load
// says what is where.
TEST_F(ProjectFolders, AMissingOrChangedFileOfThePlanStopsTheRepair) {
    const struct {
        const char* name;
        Kill kill;
        std::function<void(const fs::path& folder, const fs::path& staging)> change;
        std::function<std::string(const fs::path& folder, const fs::path& staging)> says;
    } cases[] = {
        {"the staged project.toml gone", Kill::BeforeCommit,
         [](const fs::path&, const fs::path& staging) { fs::remove(staging / "project.toml"); },
         [](const fs::path& folder, const fs::path& staging) {
             return "whether it was finished cannot be told: its new \"project.toml\" is not in \"" + staging.string() +
                    "\", and \"" + (folder / "project.toml").string() + "\" is not the file it was to put there";
         }},
        {"project.toml changed after the commit", Kill::AfterCommit,
         [](const fs::path& folder, const fs::path&) { edit_in_place(folder / "project.toml"); },
         [](const fs::path& folder, const fs::path&) {
             return "\"" + (folder / "project.toml").string() + "\" is not the file it was to put there";
         }},
        {"a moved-aside file gone", Kill::BeforeCommit,
         [](const fs::path&, const fs::path& staging) {
             for (const auto& e : fs::directory_iterator(staging / "old"))
                 if (e.path().filename().string().ends_with("-Wrecks.dbf")) fs::remove(e.path());
         },
         [](const fs::path&, const fs::path&) {
             return "where \"annotations/Wrecks.dbf\" was moved aside, is missing";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        leave_killed_save(folder, c.kill);
        if (HasFatalFailure()) return;
        const fs::path staging = staging_folder(folder);
        c.change(folder, staging);
        const auto before = tree(folder);
        const Loaded loaded = load(folder);
        ASSERT_TRUE(loaded.error);
        EXPECT_NE(loaded.error->find(c.says(folder, staging)), std::string::npos) << *loaded.error;
        EXPECT_NE(loaded.error->find("Nothing was changed"), std::string::npos) << *loaded.error;
        EXPECT_NE(loaded.error->find("The files it moved aside are in \"" + (staging / "old").string() + "\""),
                  std::string::npos)
            << *loaded.error;
        EXPECT_EQ(tree(folder), before);
    }
}

// A repair by a user who may not write where it would (root without its right to write
// anywhere, at a folder of mode 0555) changes nothing: between the renames the load says
// "Permission denied" and where the moved-aside files are; after the commit or before the first
// rename the project loads as it lies.
TEST_F(ProjectFolders, ARepairThatMayNotWriteChangesNothing) {
    const struct {
        const char* name;
        Kill kill;
        std::function<fs::path(const fs::path& folder)> locked;
        std::string loads; // empty: the load refuses
    } cases[] = {
        {"the moved-aside files' folder, before the commit", Kill::BeforeCommit,
         [](const fs::path& folder) { return staging_folder(folder) / "old"; }, ""},
        {"annotations, after the commit", Kill::AfterCommit,
         [](const fs::path& folder) { return folder / "annotations"; }, "loaded Added=2 Wrecks=3"},
        {"the project folder, before the first rename", Kill::NoRename, [](const fs::path& folder) { return folder; },
         "loaded Gone=1 Wrecks=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        leave_killed_save(folder, c.kill);
        if (HasFatalFailure()) return;
        const fs::path locked = c.locked(folder);
        const auto before = tree(folder);
        fs::permissions(locked, fs::perms(0555));
        const auto child = testing::run_without_write_override([&] { return load_layers(folder); });
        fs::permissions(locked, fs::perms(0755));
        if (!child.text) GTEST_SKIP() << child.refused;
        if (!c.loads.empty()) {
            EXPECT_EQ(*child.text, c.loads);
        } else {
            EXPECT_TRUE(child.text->starts_with("load failed: ")) << *child.text;
            EXPECT_NE(child.text->find("\"" + locked.string() + "\" cannot be written: Permission denied"),
                      std::string::npos)
                << *child.text;
            EXPECT_NE(child.text->find("The files it moved aside are in \"" + locked.string() + "\""),
                      std::string::npos)
                << *child.text;
        }
        EXPECT_EQ(tree(folder), before);
    }
}

// --- Names in another case ---

// On a folder that tells case apart, a layer renamed in case (beyond ASCII too, or to a name
// only ext4's folding takes for the old one) is saved under its new name, the set of its old
// name goes, and the other layer's set stays as it is.
TEST_F(ProjectFolders, ALayerRenamedInCaseLeavesNoSetOfItsOldName) {
    const fs::path folder = dir / "survey";
    fs::create_directories(folder);
    std::size_t count = 1;
    for (const char* name : {"ärger", "Ärger", "ÄRGER", "ärger"}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(save_layers(folder, {points_layer(name, count), points_layer("STRASSE", 1)}));
        EXPECT_EQ(sets_in_annotations(folder), (std::set<std::string>{name, "STRASSE"}));
        EXPECT_EQ(load_layers(folder), fmt::format("loaded STRASSE=1 {}={}", name, count));
        ++count;
    }
    ASSERT_FALSE(save_layers(folder, {points_layer("ärger", 1), points_layer("straße", 2)}));
    EXPECT_EQ(sets_in_annotations(folder), (std::set<std::string>{"ärger", "straße"}));
}

// A load that says it is ready has closed its sets' files, though the threads that read them may
// still be ending: a save right after it moves them aside, and a FUSE disk (exFAT) keeps a file
// that is still open as a hidden entry, which leaves the save's folder behind. Here the import's
// thread is held as it lets go of what it holds (one set: the next import's start would wait for it).
TEST_F(ProjectFolders, AReadyLoadHoldsNoFileOfItsSetsOpen) {
    const fs::path folder = dir / "survey";
    fs::create_directories(folder);
    ASSERT_FALSE(save_layers(folder, {points_layer("Wrecks", 2)}));
    // Copies of the hook go with the import threads; one that goes on another thread than the
    // test's waits until the test has looked.
    struct HeldAtItsEnd {
        std::shared_ptr<std::atomic<bool>> go;
        std::thread::id test = std::this_thread::get_id();
        ~HeldAtItsEnd() {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (go && std::this_thread::get_id() != test && !*go && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    auto go = std::make_shared<std::atomic<bool>>(false);
    struct Release {
        std::shared_ptr<std::atomic<bool>> go;
        ~Release() { *go = true; }
    } release{go};
    ProjectLoadOptions options;
    options.import_worker = [held = HeldAtItsEnd{go}](const ShapefileImportInput& input) {
        return import_shapefile_worker(input);
    };
    AppState state = testing::in_memory_app_state();
    state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
    auto load = ProjectLoad::begin(state, folder, options);
    while (ProjectLoad::running(load->poll())) load->wait(std::chrono::milliseconds(10));
    ASSERT_EQ(load->status(), ProjectLoad::Status::Ready) << load->error();
    std::vector<std::string> open;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.parent_path() == folder / "annotations" && target.extension() != ".lock")
            open.push_back(target.filename().string());
    }
    EXPECT_EQ(open, std::vector<std::string>{});
}

// --- Folders reached through links ---

// A project folder that is a symbolic link (a "current" folder pointing at this year's survey,
// by an absolute or a relative path) saves and loads: the first save and a changed one from the
// Project tab through the link, a load and a changed save by another program through the folder
// it leads to. The link stays a link, and the project keeps the path the user chose.
TEST_F(ProjectFolders, AFolderThatIsALinkSavesAndLoads) {
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "a link by a relative path" : "a link by an absolute path");
        const fs::path base = dir / (relative ? "relative" : "absolute");
        const fs::path real = base / "surveys" / "2026";
        const fs::path link = base / "current";
        fs::create_directories(real);
        fs::create_directory_symlink(relative ? fs::path("surveys") / "2026" : real, link);

        AppState state = testing::in_memory_app_state();
        state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
        state.annotation_layers.emplace(1, points_layer("Wrecks", 1));
        const auto saved = [&] { return save_from_the_tab(link, state); };

        EXPECT_EQ(saved(), "Save Project completed");
        EXPECT_EQ(*state.project_folder->lock(), link);
        EXPECT_EQ(state.project_name, "current");

        Tool other(real, {"load", "points", "Wrecks", "3", "points", "Added", "2", "save"});
        const auto lines = other.lines_until("saved");
        EXPECT_TRUE(has_line(lines, "loaded Wrecks=1")) << joined(lines);
        EXPECT_TRUE(has_line(lines, "saved")) << joined(lines);
        EXPECT_EQ(other.exit_status(), 0);

        {
            auto begun = ProjectLoad::begin(state, link);
            ASSERT_EQ(begun->wait(std::chrono::minutes(1)), ProjectLoad::Status::Ready) << begun->error();
            ASSERT_FALSE(begun->complete(state));
        }
        EXPECT_EQ(*state.project_folder->lock(), link);
        ASSERT_EQ(state.annotation_layers.size(), 2u);
        std::erase_if(state.annotation_layers, [](const auto& layer) { return layer.second.name == "Added"; });
        state.annotation_layers.begin()->second.data = points_layer("Wrecks", 5).data;
        EXPECT_EQ(saved(), "Save Project completed");
        EXPECT_EQ(platform.boxes->boxes.size(), 1u);

        EXPECT_EQ(load_layers(real), "loaded Wrecks=5");
        EXPECT_EQ(sets_in_annotations(real), (std::set<std::string>{"Wrecks"}));
        EXPECT_TRUE(hidden_entries(real).empty());
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// A linked folder named with a trailing "/" or "/." (as a typed or pasted path often is), or
// through another folder and "..": each save follows the link once and flushes every folder it
// changed without a warning, the link stays a link, and the project loads back by that name.
TEST_F(ProjectFolders, ALinkedFolderInAnySpellingIsSavedAndFlushed) {
    const fs::path real = dir / "surveys" / "2026", link = dir / "current";
    fs::create_directories(real);
    fs::create_directories(dir / "other");
    fs::create_directory_symlink(real, link);
    std::size_t count = 1;
    for (const char* spelling : {"current/", "current/.", "current/./", "other/../current/"}) {
        SCOPED_TRACE(spelling);
        const fs::path folder = dir / spelling;
        AppState state = testing::in_memory_app_state();
        state.project_folder = std::make_shared<Guarded<std::optional<fs::path>>>();
        state.annotation_layers.emplace(1, points_layer("Wrecks", count));
        EXPECT_EQ(save_from_the_tab(folder, state), "Save Project completed");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(load_layers(folder), "loaded Wrecks=" + std::to_string(count));
        EXPECT_TRUE(hidden_entries(real).empty());
        ++count;
    }
}

} // namespace
} // namespace quorlith
