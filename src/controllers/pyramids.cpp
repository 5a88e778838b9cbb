/*
 * Builds a grid's overview file with gdaladdo and follows the run to its end. start_gdaladdo
 * spawns the tool with its two streams in separate pipes and records whether the sidecar was
 * already there. A PyramidBuildTask moves that job into its own thread, where monitor_gdaladdo
 * feeds each chunk through GdaladdoOutput and stores the parsed percentage in an atomic that the
 * task reads. After a failure the thread removes a sidecar the build created; once update has seen
 * the thread end, finish reopens the grid and its source through on_pyramids_built. GdaladdoProbe
 * separately asks `gdaladdo --version` once, on its own thread, whether the tool works.
 */
#include "controllers/pyramids.h"

#include <algorithm>
#include <array>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "appstate/app_state.h"
#include "error_reporting/error_reporting.h"
#include "gui/map/infrastructure/sources/geotiff_georef.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "platform/dialogs.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/utf8.h"

namespace quorlith::pyramids {
namespace {
constexpr const char* kTarget = "quorlith::types::pyramids";
// Saturation point for a digit run, so a long run cannot overflow 32 bits: "123456" stops at 1000.
// Any value above 100 is dropped by end_number anyway.
constexpr std::uint32_t kNumberCap = 1000;
} // namespace

// Called when a non-digit ends a digit run. A number of 100 or less becomes the new mark and
// restarts the dot count. The percentage only rises: a "10" read after dots already reached 12
// leaves 12.
void GdaladdoProgress::end_number() {
    if (!in_number_) return;
    in_number_ = false;
    if (number_ > 100) return;
    have_mark_ = true;
    mark_ = number_;
    dots_ = 0;
    percent_ = std::max<std::uint8_t>(percent_, static_cast<std::uint8_t>(mark_));
}

// All parse state lives in members, so a number split across chunks still reads whole: "1" ending
// one chunk and "0" starting the next gives 10.
std::uint8_t GdaladdoProgress::feed(std::string_view chunk) {
    for (const char c : chunk) {
        if (in_words_) {
            // A line break ends word mode and is itself consumed. Any number before the first
            // letter was already closed when that letter arrived.
            in_words_ = c != '\n' && c != '\r';
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        // Letters, and every byte of a multi-byte UTF-8 character, start a run of words. Digits
        // inside a message such as "Y offset 27" therefore never become a mark.
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80) {
            end_number();
            in_words_ = true;
            continue;
        }
        if (c >= '0' && c <= '9') {
            if (!in_number_) {
                in_number_ = true;
                number_ = 0;
            }
            number_ = std::min(number_ * 10 + static_cast<std::uint32_t>(c - '0'), kNumberCap);
            continue;
        }
        // Any other byte (space, dash, dot, line break) completes a pending number before it is
        // looked at.
        end_number();
        if (c == '.' && have_mark_) {
            dots_ = std::min<std::uint32_t>(dots_ + 1, 3);
            // Each dot adds 2.5 percent in integer steps, at most three dots. After mark 10 the
            // three dots give 12, 15, 17, and the next mark "20" moves on from there.
            const std::uint32_t p = std::min<std::uint32_t>(mark_ + dots_ * 5 / 2, 100);
            percent_ = std::max<std::uint8_t>(percent_, static_cast<std::uint8_t>(p));
        }
    }
    return percent_;
}

// Needed when the stream ends on digits with nothing after them, such as a final "100" with no
// newline.
std::uint8_t GdaladdoProgress::finish() {
    end_number();
    return percent_;
}

// Both '\n' and '\r' end a line, so "\r\n" also yields an empty line, which wanted rejects. Bytes
// past 500 in a line are dropped until its end.
void LastLine::feed(std::string_view chunk) {
    for (const char c : chunk) {
        if (c == '\n' || c == '\r') {
            // Only a wanted line replaces last_. The moved-from string is cleared right after so
            // it can be reused.
            if (wanted(current_)) last_ = std::move(current_);
            current_.clear();
        } else if (current_.size() < 500) {
            current_ += c;
        }
    }
}

// A final line without a line break still counts, and it takes precedence over the last completed
// line.
std::string LastLine::text() const { return wanted(current_) ? current_ : last_; }

// The return value is always the current percentage, so the caller can store it for chunks from
// either stream.
std::uint8_t GdaladdoOutput::feed(platform::OutputStream stream, std::string_view chunk) {
    if (stream == platform::OutputStream::Output) {
        output_.feed(chunk);
        return progress_.feed(chunk);
    }
    // Error text feeds two collectors: errors_ keeps only lines starting with "ERROR", and
    // error_text_ keeps any line.
    errors_.feed(chunk);
    error_text_.feed(chunk);
    return progress_.percent();
}

std::string GdaladdoOutput::failure_line() const {
    // Tried in order of usefulness; the first non-empty one wins. It is made valid UTF-8 for the
    // log and the error box.
    for (const LastLine* line : {&errors_, &error_text_, &output_})
        if (std::string text = line->text(); !text.empty()) return to_valid_utf8(text);
    return {};
}

BuildOutcome monitor_gdaladdo(PyramidJob job) {
    GdaladdoOutput output;
    std::array<char, 256> buffer;
    for (;;) {
        const auto chunk = job.process->read_either(buffer);
        // No chunk, or an empty one, ends the reading loop; the process is then waited for below.
        if (!chunk || chunk->size == 0) break;
        job.progress->store(output.feed(chunk->stream, std::string_view(buffer.data(), chunk->size)));
    }
    // Counts a number that was still open when the streams ended.
    job.progress->store(output.finish());
    const platform::ChildExit exit = job.process->wait();
    // Drops this thread's handle on the process; the task keeps its own for killing.
    job.process.reset();
    BuildOutcome outcome{exit.success(), output.failure_line(), {}};
    if (outcome.success) {
        // A clean exit reports 100 even if the parsed output never got there.
        job.progress->store(100);
        return outcome;
    }
    // A signal takes precedence over a code; with neither, the code is shown as -1.
    outcome.exit_text = exit.signal ? fmt::format("killed by signal {}", *exit.signal)
                                    : fmt::format("exit code {}", exit.code.value_or(-1));
    if (exit.signal)
        QLOG_ERROR(kTarget, "gdaladdo was killed by signal {}: {}", *exit.signal, outcome.failure_line);
    else
        QLOG_ERROR(kTarget, "gdaladdo failed with exit code {}: {}", exit.code.value_or(-1), outcome.failure_line);
    return outcome;
}

std::vector<std::string> gdaladdo_arguments(const std::filesystem::path& grid) {
    // Absolute, so that a file name starting with '-' cannot read as an option.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(grid, ec);
    // If the absolute path cannot be formed, the path is passed as given.
    if (ec) absolute = grid;
    // "-ro" makes gdaladdo write an external overview file instead of changing the GeoTIFF. The
    // config options set DEFLATE compression, all CPUs and tiling for it.
    return {"-r",       "average",          "-ro",     "--config", "COMPRESS_OVERVIEW", "DEFLATE",
            "--config", "GDAL_NUM_THREADS", "ALL_CPUS", "--config", "TILED",             "YES",
            absolute.string()};
}

std::variant<PyramidJob, platform::SpawnError> start_gdaladdo(const std::filesystem::path& program,
                                                              const std::filesystem::path& grid) {
    std::error_code ignored;
    // A dangling link counts as there: what it points to is not ours to remove.
    const bool overviews_existed =
        std::filesystem::exists(std::filesystem::symlink_status(overview_sidecar_path(grid), ignored));
    // Error text is piped separately so GdaladdoOutput can tell progress from messages.
    auto spawned = platform::spawn_with_piped_output(program, gdaladdo_arguments(grid), platform::ErrorStream::Piped);
    if (auto* error = std::get_if<platform::SpawnError>(&spawned)) return *error;
    // The unique handle becomes shared so the monitor thread and the task can both hold the
    // process.
    return PyramidJob{std::shared_ptr<platform::ChildProcess>(std::move(std::get<std::unique_ptr<platform::ChildProcess>>(spawned))),
                      std::make_shared<std::atomic<std::uint8_t>>(0), overviews_existed};
}

bool run_gdaladdo_probe(const std::optional<std::filesystem::path>& program, std::chrono::milliseconds limit) {
    if (!program) {
        // A missing program is logged with the system's "no such file" text.
        QLOG_ERROR(kTarget, "Error running gdaladdo --version: {}", std::strerror(ENOENT));
        return false;
    }
    // Merged, so the version text is caught whichever stream it is written to.
    auto spawned = platform::spawn_with_piped_output(*program, {"--version"}, platform::ErrorStream::Merged);
    if (auto* error = std::get_if<platform::SpawnError>(&spawned)) {
        QLOG_ERROR(kTarget, "Error running gdaladdo --version: {}", error->text);
        return false;
    }
    auto& child = std::get<std::unique_ptr<platform::ChildProcess>>(spawned);
    // One deadline covers all reads together, not each read.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    std::array<char, 512> buffer;
    for (;;) {
        const auto n = child->read_output_until(buffer, deadline);
        // No count means the deadline passed or the read failed. The child is killed and reaped
        // either way, and the clock tells which case it was.
        if (!n) {
            child->kill();
            child->wait();
            const bool late = std::chrono::steady_clock::now() >= deadline;
            QLOG_ERROR(kTarget, "Error running gdaladdo --version: {}",
                       late ? fmt::format("no answer within {} ms", limit.count()) : std::string("read error"));
            return false;
        }
        // Zero bytes means the output has ended.
        if (*n == 0) break;
        // Past 64 KiB the text is dropped, but reading goes on so the child can finish writing.
        if (output.size() < 64 * 1024) output.append(buffer.data(), *n);
    }
    child->wait();
    const std::string text = to_valid_utf8(output);
    QLOG_INFO(kTarget, "gdaladdo output: `{}`", text);
    return text.find("GDAL") != std::string::npos;
}

GdaladdoProbe::Locate GdaladdoProbe::default_locate() {
    return [] { return platform::find_program("gdaladdo"); };
}

GdaladdoProbe::GdaladdoProbe(Locate locate, std::chrono::milliseconds limit)
    : locate_(std::move(locate)), limit_(limit) {}

GdaladdoProbe::~GdaladdoProbe() {
    // Waits for a probe that is still running.
    if (worker_.joinable()) worker_.join();
}

void GdaladdoProbe::start() {
    // Only the first call starts the thread, so worker_ is assigned at most once.
    if (started_.exchange(true)) return;
    worker_ = std::thread([this] {
        bool available = false;
        try {
            available = run_gdaladdo_probe(locate_(), limit_);
        } catch (const FatalError& error) {
            error_reporting::report_fatal_error(error);
        }
        // available is stored before probed, so whoever sees probed true also sees the final
        // availability.
        gdaladdo_available_.store(available);
        gdaladdo_probed_.store(true);
        gdaladdo_probed_.notify_all();
    });
}

void GdaladdoProbe::wait() const {
    // Without this, waiting on a probe that never started would block forever.
    if (!started_.load()) return;
    // Returns once probed no longer holds false.
    gdaladdo_probed_.wait(false);
}

namespace {
std::shared_ptr<GdaladdoProbe>& replaced_probe() {
    static std::shared_ptr<GdaladdoProbe> probe;
    return probe;
}
} // namespace

GdaladdoProbe& gdaladdo_probe() {
    // A replacement set by set_gdaladdo_probe wins. Otherwise a default probe is built on first
    // use and kept until exit.
    if (const auto& replaced = replaced_probe()) return *replaced;
    static GdaladdoProbe probe;
    return probe;
}

void set_gdaladdo_probe(std::shared_ptr<GdaladdoProbe> probe) { replaced_probe() = std::move(probe); }

namespace {
// After a failed build: removes the overview file of `grid` unless it `existed` before the
// build. What the user should be told of it; empty when there was nothing to remove.
std::string drop_unfinished_overviews(const std::filesystem::path& grid, bool existed) {
    const std::filesystem::path overviews = overview_sidecar_path(grid);
    // The bare file name is for the user's message; the log gets the full path.
    const std::string name = to_valid_utf8(overviews.filename().string());
    std::error_code ec;
    if (existed) {
        // A sidecar that existed before is never removed. If it is gone by now, there is nothing
        // to say.
        if (!std::filesystem::exists(std::filesystem::symlink_status(overviews, ec))) return {};
        return fmt::format("The overview file {} was there before the build and is left as it is.", name);
    }
    // false without an error code means the tool never created the file.
    if (std::filesystem::remove(overviews, ec)) {
        QLOG_INFO(kTarget, "The unfinished overview file {} was removed", overviews.string());
        return fmt::format("The unfinished overview file {} was removed.", name);
    }
    if (!ec) return {};
    QLOG_ERROR(kTarget, "The unfinished overview file {} could not be removed: {}", overviews.string(), ec.message());
    return fmt::format("The unfinished overview file {} could not be removed: {}", name, ec.message());
}
} // namespace

PyramidBuildTask::PyramidBuildTask(std::filesystem::path path, std::string grid_name, GridId grid, PyramidJob job)
    : path_(std::move(path)), grid_name_(std::move(grid_name)), title_("Adding pyramids to " + grid_name_),
      progress_(job.progress), id_(next_task_id()), grid_(grid), process_(job.process),
      shared_(std::make_shared<Shared>()) {
    // The thread captures copies of shared_ and path_, not this, so it touches no member of the
    // task.
    worker_.emplace([shared = shared_, path = path_, job = std::move(job)]() mutable {
        // Read before job is moved into monitor_gdaladdo.
        const bool existed = job.overviews_existed;
        try {
            shared->outcome = monitor_gdaladdo(std::move(job));
            // Before the task reports the end, so that the grid is never opened again
            // with the half-written file beside it.
            if (!shared->outcome.success) shared->overview_file = drop_unfinished_overviews(path, existed);
        } catch (const FatalError& error) {
            error_reporting::report_fatal_error(error);
        }
        // Set last, after outcome and overview_file are written, and also after a fatal error,
        // when the outcome keeps success false.
        shared->done.store(true);
    });
}

PyramidBuildTask::~PyramidBuildTask() {
    // A task whose thread was already joined in update has nothing to end.
    if (!worker_) return;
    // The killed tool ends as a failed build, whose thread removes the file.
    if (!shared_->done.load()) process_->kill();
    worker_->join();
}

void PyramidBuildTask::update() {
    // The join after done is seen is short; later calls return at once through finished_.
    if (finished_ || !worker_ || !shared_->done.load()) return;
    finished_ = true;
    worker_->join();
    worker_.reset();
}

std::string PyramidBuildTask::finish(AppState& state) {
    const BuildOutcome& outcome = shared_->outcome;
    // The grid is reopened whatever the outcome; only a failure adds the error box. Example:
    // "gdaladdo could not build the pyramids of dem (exit code 1)." followed by its ERROR line.
    std::string text = on_pyramids_built(state, grid_, path_, title_, outcome.success);
    if (!outcome.success) {
        std::string message = fmt::format("gdaladdo could not build the pyramids of {}", grid_name_);
        if (!outcome.exit_text.empty()) message += " (" + outcome.exit_text + ")";
        message += ".";
        if (!outcome.failure_line.empty()) message += "\n" + outcome.failure_line;
        if (!shared_->overview_file.empty()) message += "\n" + shared_->overview_file;
        platform::message_boxes()->show(platform::MessageLevel::Error, "Error building pyramids", message);
    }
    return text;
}

void create_missing_pyramids(GridMetadata& grid, TaskList& tasks, const std::filesystem::path& program) {
    auto started = start_gdaladdo(program, grid.path);
    // If the spawn fails, no task is added and the grid's status stays as it was.
    if (auto* error = std::get_if<platform::SpawnError>(&started)) {
        QLOG_ERROR(kTarget, "Could not start gdaladdo for {}: {}", grid.name, error->text);
        return;
    }
    tasks.push_back(
        std::make_unique<PyramidBuildTask>(grid.path, grid.name, grid.id, std::move(std::get<PyramidJob>(started))));
    // Set only once the task is in the list.
    grid.pyramid_status = PyramidStatus::Converting;
}

std::string on_pyramids_built(AppState& state, GridId grid_id, const std::filesystem::path& path,
                              const std::string& title, bool success) {
    auto grid = state.grids.find(grid_id);
    // The grid may have been removed while the build ran; the completion text is returned all the
    // same.
    if (grid != state.grids.end()) {
        GridMetadata reopened = GridMetadata::open(grid->second.path, state.projection);
        // A freshly opened record has its own id and no source, so both are carried over from the
        // old record.
        reopened.id = grid_id;
        if (const auto& source = grid->second.source_id()) reopened.set_source_id(*source);
        // A failed build may leave a partial overview file behind: it is not trusted.
        if (!success) reopened.pyramid_status = PyramidStatus::No;
        grid->second = std::move(reopened);
        if (const auto& source_id = grid->second.source_id()) {
            auto opened = GeoTiffSource::open(path, state.projection);
            if (auto* source = std::get_if<std::shared_ptr<GeoTiffSource>>(&opened)) {
                // Queued requests for the old source are cancelled before the new source takes its
                // id in the graph.
                state.compositor->render_queue()->lock()->cancel_requests_for_source(*source_id);
                (*source)->set_source_id(*source_id);
                state.compositor->graph()->lock()->sources()[*source_id] = std::move(*source);
            } else {
                // If reopening fails, the old source stays in the graph and only a warning is
                // logged.
                QLOG_WARN(kTarget, "The grid {} could not be opened again: {}", path.string(),
                          std::get<std::string>(opened));
            }
        }
    }
    return title + " completed";
}

} // namespace quorlith::pyramids
