/*
 * Starts the link program as a child without waiting for it, and keeps one process-wide opener
 * behind a mutex, built as an XdgLinkOpener on the first request unless one was installed before.
 */
#include "platform/link_opener.h"

#include <mutex>
#include <vector>

#include "platform/child_process.h"

namespace quorlith::platform {

XdgLinkOpener::XdgLinkOpener(std::string program) : program_(std::move(program)) {}

std::optional<std::string> XdgLinkOpener::open(std::string_view link) {
    // xdg-open knows no "--"; a leading "-" would be read as one of its options.
    if (link.empty() || link.front() == '-') return "not a link: " + std::string(link);
    const SpawnedProcess child = spawn_without_stdio({program_, std::string(link)});
    if (!child.started()) return child.error;
    release_child(child.pid);
    return std::nullopt;
}

std::string XdgLinkOpener::describe(std::string_view link) const { return program_ + " " + std::string(link); }

namespace {
std::mutex g_mutex;
// Callers get a shared_ptr copy, so an opener replaced while in use lives on for those still
// holding it.
std::shared_ptr<LinkOpener> g_opener;
} // namespace

std::shared_ptr<LinkOpener> link_opener() {
    std::lock_guard lock(g_mutex);
    // Setting a null opener makes the next call build a fresh default.
    if (!g_opener) g_opener = std::make_shared<XdgLinkOpener>();
    return g_opener;
}

void set_link_opener(std::shared_ptr<LinkOpener> opener) {
    std::lock_guard lock(g_mutex);
    g_opener = std::move(opener);
}

} // namespace quorlith::platform
