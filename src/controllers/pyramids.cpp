#include "controllers/pyramids.h"

#include <algorithm>
#include <array>

#include "util/log.h"

namespace quorlith::pyramids {
namespace {
constexpr const char* kTarget = "quorlith::types::pyramids";
constexpr std::uint32_t kNumberCap = 1000;
} // namespace

void GdaladdoProgress::end_number() {
    if (!in_number_) return;
    in_number_ = false;
    if (number_ > 100) return;
    have_mark_ = true;
    mark_ = number_;
    dots_ = 0;
    percent_ = std::max<std::uint8_t>(percent_, static_cast<std::uint8_t>(mark_));
}

std::uint8_t GdaladdoProgress::feed(std::string_view chunk) {
    for (const char c : chunk) {
        if (c >= '0' && c <= '9') {
            if (!in_number_) {
                in_number_ = true;
                number_ = 0;
            }
            number_ = std::min(number_ * 10 + static_cast<std::uint32_t>(c - '0'), kNumberCap);
            continue;
        }
        end_number();
        if (c == '.' && have_mark_) {
            dots_ = std::min<std::uint32_t>(dots_ + 1, 3);
            const std::uint32_t p = std::min<std::uint32_t>(mark_ + dots_ * 5 / 2, 100);
            percent_ = std::max<std::uint8_t>(percent_, static_cast<std::uint8_t>(p));
        }
    }
    return percent_;
}

std::uint8_t GdaladdoProgress::finish() {
    end_number();
    return percent_;
}

bool monitor_gdaladdo(PyramidJob job) {
    GdaladdoProgress parser;
    std::array<char, 256> buffer;
    for (;;) {
        const auto n = job.process->read_output(buffer);
        if (!n || *n == 0) break;
        job.progress->store(parser.feed(std::string_view(buffer.data(), *n)));
    }
    job.progress->store(parser.finish());
    const platform::ChildExit exit = job.process->wait();
    job.process.reset();
    if (exit.success()) {
        job.progress->store(100);
        return true;
    }
    if (exit.signal)
        QLOG_ERROR(kTarget, "gdaladdo was killed by signal {}", *exit.signal);
    else
        QLOG_ERROR(kTarget, "gdaladdo failed with exit code {}", exit.code.value_or(-1));
    return false;
}

std::vector<std::string> gdaladdo_arguments(const std::filesystem::path& grid) {
    // Absolute, so that a file name starting with '-' cannot read as an option.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(grid, ec);
    if (ec) absolute = grid;
    return {"-r",       "average",          "-ro",     "--config", "COMPRESS_OVERVIEW", "DEFLATE",
            "--config", "GDAL_NUM_THREADS", "ALL_CPUS", "--config", "TILED",             "YES",
            absolute.string()};
}

std::variant<PyramidJob, platform::SpawnError> start_gdaladdo(const std::filesystem::path& program,
                                                              const std::filesystem::path& grid) {
    auto spawned = platform::spawn_with_piped_output(program, gdaladdo_arguments(grid));
    if (auto* error = std::get_if<platform::SpawnError>(&spawned)) return *error;
    return PyramidJob{std::move(std::get<std::unique_ptr<platform::ChildProcess>>(spawned)),
                      std::make_shared<std::atomic<std::uint8_t>>(0)};
}

} // namespace quorlith::pyramids
