#pragma once
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace quorlith::log {

enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// Where records go. The start-up installs one; without it every record is dropped.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(Level level, std::string_view target, const char* file, int line,
                       std::string_view message) = 0;
};

// Highest level any installed sink admits; Off when none is installed.
Level max_level();
bool enabled(Level level);
void install(Sink* sink, Level max); // sink stays owned by the caller and alive until uninstall
void uninstall();
void write(Level level, std::string_view target, const char* file, int line, std::string_view message);

} // namespace quorlith::log

#define QLOG(level, target, ...)                                                             \
    do {                                                                                     \
        if (::quorlith::log::enabled(level))                                                 \
            ::quorlith::log::write(level, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define QLOG_ERROR(target, ...) QLOG(::quorlith::log::Level::Error, target, __VA_ARGS__)
#define QLOG_WARN(target, ...) QLOG(::quorlith::log::Level::Warn, target, __VA_ARGS__)
#define QLOG_INFO(target, ...) QLOG(::quorlith::log::Level::Info, target, __VA_ARGS__)
#define QLOG_DEBUG(target, ...) QLOG(::quorlith::log::Level::Debug, target, __VA_ARGS__)
#define QLOG_TRACE(target, ...) QLOG(::quorlith::log::Level::Trace, target, __VA_ARGS__)
