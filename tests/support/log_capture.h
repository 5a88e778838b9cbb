#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace quorlith::testing {

struct CapturedRecord {
    log::Level level;
    std::string target;
    std::string message;
};

// Installs itself as the log sink for its lifetime and keeps every record.
class LogCapture : public log::Sink {
public:
    explicit LogCapture(log::Level max = log::Level::Trace);
    ~LogCapture() override;
    void write(log::Level level, std::string_view target, const char* file, int line,
               std::string_view message) override;
    std::vector<CapturedRecord> records() const;
    std::size_t count(log::Level level, std::string_view message_part = {}) const;

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

} // namespace quorlith::testing
