/*
 * Holds the installed sink and the highest enabled level in atomics, so records can be filtered
 * and written from any thread without a lock.
 */
#include "util/log.h"

#include <atomic>

namespace quorlith::log {
namespace {
std::atomic<Sink*> g_sink{nullptr};
std::atomic<Level> g_max{Level::Off};
} // namespace

Level max_level() { return g_max.load(std::memory_order_relaxed); }

bool enabled(Level level) {
    return level != Level::Off && level <= g_max.load(std::memory_order_relaxed);
}

void install(Sink* sink, Level max) {
    g_sink.store(sink);
    // Installing a null sink forces the level to Off, so enabled() turns every record away.
    g_max.store(sink ? max : Level::Off);
}

void uninstall() {
    // The level is set to Off before the sink is cleared, so enabled() stops admitting new records
    // first.
    g_max.store(Level::Off);
    g_sink.store(nullptr);
}

void write(Level level, std::string_view target, const char* file, int line, std::string_view message) {
    if (!enabled(level)) return;
    if (Sink* s = g_sink.load()) s->write(level, target, file, line, message);
}

} // namespace quorlith::log
