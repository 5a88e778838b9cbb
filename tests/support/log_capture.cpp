/*
 * Collects log records under a mutex, so tests can inspect lines written from any thread; file and
 * line are dropped. The constructor installs the sink with its level cap, the destructor
 * uninstalls it, and count with an empty part matches every message of that level.
 */
#include "support/log_capture.h"

namespace quorlith::testing {

LogCapture::LogCapture(log::Level max) { log::install(this, max); }
LogCapture::~LogCapture() { log::uninstall(); }

void LogCapture::write(log::Level level, std::string_view target, const char*, int, std::string_view message) {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
}

std::vector<CapturedRecord> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::size_t LogCapture::count(log::Level level, std::string_view part) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : records_)
        if (r.level == level && r.message.find(part) != std::string::npos) ++n;
    return n;
}

} // namespace quorlith::testing
