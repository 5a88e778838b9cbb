#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorlith::platform {

struct SpawnedProcess {
    pid_t pid = -1;
    std::string error; // why it could not start; empty on success
    bool started() const { return pid > 0; }
};

// Starts argv[0], looked up in PATH, with exactly these arguments and standard input,
// output and error on /dev/null. No shell is involved, so no argument is ever interpreted.
SpawnedProcess spawn_without_stdio(const std::vector<std::string>& argv);

// Blocks until the child ends; its exit code, or none when it was killed by a signal.
std::optional<int> wait_for_exit(pid_t pid);

// Does not wait: a detached thread reaps the child so it leaves no zombie behind.
void release_child(pid_t pid);

} // namespace quorlith::platform
