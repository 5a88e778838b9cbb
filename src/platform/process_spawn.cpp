/*
 * Starts child programs through posix_spawnp with standard streams on /dev/null, then either waits
 * for their exit code or hands reaping to a detached thread. A pid from spawn_without_stdio should
 * be passed to exactly one of wait_for_exit or release_child, since each reaps it.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quorlith::platform {

SpawnedProcess spawn_without_stdio(const std::vector<std::string>& argv) {
    SpawnedProcess out;
    if (argv.empty()) {
        out.error = "no program given";
        return out;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
        out.error = std::strerror(err);
        return out;
    }
    int err = 0;
    // Descriptor 0 opens read-only and 1 and 2 write-only; the loop stops at the first failure.
    for (int fd = 0; fd <= 2 && err == 0; ++fd)
        err = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, hence strerror(err).
    if (err == 0) err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        out.error = std::strerror(err);
        return out;
    }
    out.pid = pid;
    return out;
}

std::optional<int> wait_for_exit(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Also none when waitpid fails, for example for a pid that is not a child or was already
    // reaped.
    if (r != pid || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

void release_child(pid_t pid) {
    std::thread([pid] { (void)wait_for_exit(pid); }).detach();
}

} // namespace quorlith::platform
