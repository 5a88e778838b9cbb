#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/child_process.h"

namespace quorlith::pyramids {

// Reads gdaladdo's progress text ("0...10...20 ... 100 - done.") in chunks cut
// anywhere. Numbers count only once they are complete, each dot after a mark is
// 2.5 percent, and the percentage never goes back or past 100.
class GdaladdoProgress {
public:
    std::uint8_t feed(std::string_view chunk);
    // End of the stream: a number still being read counts.
    std::uint8_t finish();
    std::uint8_t percent() const { return percent_; }

private:
    void end_number();

    bool in_number_ = false;
    std::uint32_t number_ = 0;
    bool have_mark_ = false;
    std::uint32_t mark_ = 0;
    std::uint32_t dots_ = 0;
    std::uint8_t percent_ = 0;
};

using SharedProgress = std::shared_ptr<std::atomic<std::uint8_t>>;

// One running overview build, moved into its monitor thread.
struct PyramidJob {
    std::unique_ptr<platform::ChildProcess> process;
    SharedProgress progress;
};

// Runs on the build's own thread until the tool has exited. True when it exited
// with code 0, which also sets the progress to 100; any other end is logged and
// leaves the progress where the output took it.
bool monitor_gdaladdo(PyramidJob job);

// The arguments (after the program) that build the overviews of one grid into
// the ".ovr" file beside it.
std::vector<std::string> gdaladdo_arguments(const std::filesystem::path& grid);

// Starts the overview build of a grid with gdaladdo at an absolute path; the
// progress starts at 0.
std::variant<PyramidJob, platform::SpawnError> start_gdaladdo(const std::filesystem::path& program,
                                                              const std::filesystem::path& grid);

} // namespace quorlith::pyramids
