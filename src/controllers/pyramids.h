#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/child_process.h"
#include "types/gui_types/window_types.h"
#include "types/map_types/grid_types.h"

namespace quorlith {
struct AppState;
}

namespace quorlith::pyramids {

// Reads gdaladdo's progress text ("0...10...20 ... 100 - done.") in chunks cut
// anywhere. Numbers count only once they are complete, each dot after a mark is
// 2.5 percent, and the percentage never goes back or past 100. Words are no progress:
// from a letter to the end of its line nothing counts, so "Overview building failed."
// or a message such as "ERROR 1: ... Y offset 27" never moves the percentage.
class GdaladdoProgress {
public:
    std::uint8_t feed(std::string_view chunk);
    // End of the stream: a number still being read counts.
    std::uint8_t finish();
    std::uint8_t percent() const { return percent_; }

private:
    void end_number();

    bool in_words_ = false;
    bool in_number_ = false;
    std::uint32_t number_ = 0;
    bool have_mark_ = false;
    std::uint32_t mark_ = 0;
    std::uint32_t dots_ = 0;
    std::uint8_t percent_ = 0;
};

using SharedProgress = std::shared_ptr<std::atomic<std::uint8_t>>;

// One running overview build, moved into its monitor thread. The task keeps a second
// handle on the process to end it when the program ends first.
struct PyramidJob {
    std::shared_ptr<platform::ChildProcess> process;
    SharedProgress progress;
    bool overviews_existed = false; // the grid's overview file was there before the tool started
};

// The last non-empty line of a stream read in chunks cut anywhere, at most 500 bytes;
// with a prefix, the last such line that starts with it.
class LastLine {
public:
    explicit LastLine(std::string prefix = {}) : prefix_(std::move(prefix)) {}
    void feed(std::string_view chunk);
    std::string text() const;

private:
    bool wanted(const std::string& line) const { return !line.empty() && line.starts_with(prefix_); }

    std::string prefix_;
    std::string current_;
    std::string last_;
};

// What gdaladdo's two streams tell: the progress, from its standard output only, and
// the line that says why it failed: its last "ERROR" line, else the last line of its
// error text (warnings), else the last line of its output.
class GdaladdoOutput {
public:
    std::uint8_t feed(platform::OutputStream stream, std::string_view chunk);
    std::uint8_t finish() { return progress_.finish(); }
    std::uint8_t percent() const { return progress_.percent(); }
    std::string failure_line() const;

private:
    GdaladdoProgress progress_;
    LastLine output_;
    LastLine errors_{"ERROR"};
    LastLine error_text_;
};

struct BuildOutcome {
    bool success = false;
    std::string failure_line; // GdaladdoOutput::failure_line
    std::string exit_text;    // "exit code 100", "killed by signal 9"; empty on success
};

// Runs on the build's own thread until the tool has exited. Success when it exited
// with code 0, which also sets the progress to 100; any other end is logged at Error
// level with the tool's failure line and leaves the progress where the output took it.
BuildOutcome monitor_gdaladdo(PyramidJob job);

// The arguments (after the program) that build the overviews of one grid into
// the ".ovr" file beside it.
std::vector<std::string> gdaladdo_arguments(const std::filesystem::path& grid);

// Starts the overview build of a grid with gdaladdo at an absolute path, its output and
// its error text each in a pipe of its own; the progress starts at 0.
std::variant<PyramidJob, platform::SpawnError> start_gdaladdo(const std::filesystem::path& program,
                                                              const std::filesystem::path& grid);

// Whether a working gdaladdo is installed, asked once per process on a thread of its own
// so that a hanging tool never holds up a frame.
class GdaladdoProbe {
public:
    // Finds the program; none when it is not installed.
    using Locate = std::function<std::optional<std::filesystem::path>()>;
    explicit GdaladdoProbe(Locate locate = default_locate(), std::chrono::milliseconds limit = kDefaultLimit);
    ~GdaladdoProbe();
    GdaladdoProbe(const GdaladdoProbe&) = delete;
    GdaladdoProbe& operator=(const GdaladdoProbe&) = delete;

    // Starts the probe unless it has started before; never waits.
    void start();
    bool started() const { return started_.load(); }
    // Set once the probe has ended; a failed probe is not repeated.
    bool probed() const { return gdaladdo_probed_.load(); }
    bool available() const { return gdaladdo_available_.load(); }
    // Blocks until the started probe has ended (tests).
    void wait() const;

    static constexpr std::chrono::milliseconds kDefaultLimit{4000};
    static Locate default_locate();

private:
    Locate locate_;
    std::chrono::milliseconds limit_;
    std::atomic<bool> started_{false};
    std::atomic<bool> gdaladdo_probed_{false};
    std::atomic<bool> gdaladdo_available_{false};
    std::thread worker_;
};

// The probe's work: runs `program --version` for at most `limit` and tells whether its
// output names GDAL. Logs the output, or why the tool could not be asked.
bool run_gdaladdo_probe(const std::optional<std::filesystem::path>& program, std::chrono::milliseconds limit);

// The process-wide probe the grid menu asks, and the frame that waits for it.
GdaladdoProbe& gdaladdo_probe();
// Puts `probe` in place of the process-wide one until it is set again; null brings the
// process-wide one back (tests). GUI thread only.
void set_gdaladdo_probe(std::shared_ptr<GdaladdoProbe> probe);

// One overview build from the grid menu, polled by the frame and listed by the status bar.
class PyramidBuildTask final : public BackgroundTask {
public:
    PyramidBuildTask(std::filesystem::path path, std::string grid_name, GridId grid, PyramidJob job);
    // A build that fails, or is ended early, takes the overview file it left half written
    // with it, unless that file was there before: gdaladdo would fail on it every time.
    // Ends a build still running (the program is closing, or its grid was removed) and waits
    // for its thread.
    ~PyramidBuildTask() override;
    PyramidBuildTask(const PyramidBuildTask&) = delete;
    PyramidBuildTask& operator=(const PyramidBuildTask&) = delete;

    std::uint64_t id() const override { return id_; }
    // The grid whose overviews are built.
    GridId grid() const { return grid_; }
    std::string title() const override { return title_; }
    std::uint8_t progress() const override { return progress_->load(); }
    bool is_finished() const override { return finished_; }
    void update() override;
    // Opens the grid again in place of its record and its source node (on_pyramids_built);
    // a failed build then says why in an error box.
    std::string finish(AppState& state) override;

private:
    struct Shared {
        std::atomic<bool> done{false};
        BuildOutcome outcome;         // written before done is set
        std::string overview_file;    // what became of the overview file after a failure; likewise
    };

    std::filesystem::path path_;
    std::string grid_name_;
    std::string title_;
    SharedProgress progress_;
    std::uint64_t id_;
    GridId grid_;
    std::shared_ptr<platform::ChildProcess> process_;
    std::shared_ptr<Shared> shared_;
    std::optional<std::thread> worker_;
    bool finished_ = false;
};

// Starts gdaladdo (at `program`) on the grid, appends its task to the locked task list and
// marks the grid "Converting". A tool that does not start is logged and changes nothing.
void create_missing_pyramids(GridMetadata& grid, TaskList& tasks, const std::filesystem::path& program);

// The task's finish: the grid's record and its source are opened again from the file, so
// the maps read the new overviews. A failed build leaves the grid at "No".
std::string on_pyramids_built(AppState& state, GridId grid, const std::filesystem::path& path,
                              const std::string& title, bool success);

} // namespace quorlith::pyramids
