/*
 * Starts child processes with posix_spawn and reads their output through pipes.
 * spawn_with_piped_output runs an absolute path with standard output piped, and standard error
 * piped separately, merged into that pipe or shared; it hands back a PosixChild that owns the read
 * ends and the pid. PosixChild reads one stream, both in turn, or one until a deadline, and wait()
 * reaps the child while a lock keeps kill() and id() from using a pid that has already been
 * reaped. spawn_without_stdio looks the program up in PATH and sends all three streams to
 * /dev/null; its pid must later be reaped with wait_for_exit or handed to release_child.
 * find_program walks PATH the same way.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace quorlith::platform {
namespace {

// The one posix_spawn call: standard input from /dev/null, standard output to `output`
// (or /dev/null when it is -1), standard error to /dev/null when `quiet`, to `error` when
// that is not -1, else shared. With `search_path`, argv[0] is looked up in PATH. The child gets
// `envp`, or our own environment when it is null. Returns 0 or the error number.
int spawn(char* const argv[], bool search_path, int output, bool quiet, pid_t& pid, int error = -1,
          char* const envp[] = nullptr) {
    posix_spawn_file_actions_t actions;
    // Nothing is allocated yet, so a failed init returns before destroy is called.
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) return err;
    int err = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 clears O_CLOEXEC on the child's copy; both pipe ends close at exec.
    if (err == 0)
        err = output >= 0 ? posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO)
                          : posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // quiet takes precedence: with it, `error` is never used.
    if (err == 0 && quiet) err = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (err == 0 && !quiet && error >= 0) err = posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    if (err == 0)
        err = search_path ? ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, envp ? envp : environ)
                          : ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp ? envp : environ);
    // Reached on every path after a successful init, whether a file action or the spawn itself
    // failed.
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

// Waits for the child to end, retrying interrupted waits.
ChildExit reap(pid_t pid) {
    // Stays default-constructed when waitpid fails for any reason other than EINTR, and gets only
    // the field that matches how the child ended.
    ChildExit exit;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
        if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    }
    return exit;
}

// The pointers point into args' own buffers, which is why args is non-const; args must outlive the
// result and stay unchanged. The trailing nullptr ends the list, as exec expects.
std::vector<char*> argument_vector(std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Reads once, retrying interrupted reads: bytes read, 0 at the end, none on an error.
std::optional<std::size_t> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A 0 here is end of file, not an error.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, int output, int error) : pid_(pid), output_(output), error_(error) {}
    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    ~PosixChild() override {
        close_output();
        // A child dropped unwaited is reaped here so it leaves no zombie.
        if (pid_ > 0) wait();
    }

    std::optional<std::size_t> read_output(std::span<char> buffer) override {
        // A stream already closed, or never piped, reads as its end.
        if (output_ < 0) return std::size_t{0};
        return read_some(output_, buffer);
    }

    std::optional<OutputChunk> read_either(std::span<char> buffer) override {
        for (;;) {
            // Both streams at their end is reported as a zero-byte chunk of standard output.
            if (output_ < 0 && error_ < 0) return OutputChunk{OutputStream::Output, 0};
            pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}}; // poll passes over -1
            // Blocks with no timeout until a stream has data, reaches its end, or hangs up.
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            // Take turns, so a stream that never pauses cannot starve the other.
            first_ = 1 - first_;
            for (int i = 0; i < 2; ++i) {
                const int k = (first_ + i) % 2;
                // A hang-up with no data still sets revents; the read then returns 0 and the
                // stream is closed.
                if (fds[k].revents == 0) continue;
                int& fd = k == 0 ? output_ : error_;
                const auto n = read_some(fd, buffer);
                if (!n) return std::nullopt;
                // A read of 0 means that stream ended: its descriptor is closed and set to -1, so
                // later polls pass over it, and the loop goes on with the other stream.
                if (*n > 0) return OutputChunk{k == 0 ? OutputStream::Output : OutputStream::Error, *n};
                ::close(fd);
                fd = -1;
            }
        }
    }

    std::optional<std::size_t> read_output_until(std::span<char> buffer,
                                                 std::chrono::steady_clock::time_point deadline) override {
        if (output_ < 0) return std::size_t{0};
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            // nullopt both when the deadline has passed and when poll fails.
            if (now >= deadline) return std::nullopt;
            // Rounded up so the last poll does not wake just short of the deadline; each poll is
            // capped at one second, after which the deadline is checked again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            pollfd fd{output_, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
            if (ready > 0) return read_output(buffer);
            if (ready < 0 && errno != EINTR) return std::nullopt;
        }
    }

    void kill() override {
        // Only a child not yet reaped, so that its pid cannot have been reused.
        std::lock_guard lock(pid_mutex_);
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    std::optional<pid_t> id() override {
        std::lock_guard lock(pid_mutex_);
        if (pid_ <= 0) return std::nullopt;
        return pid_;
    }

    ChildExit wait() override {
        pid_t pid = 0;
        {
            std::lock_guard lock(pid_mutex_);
            pid = pid_;
        }
        // Already reaped: repeated calls return the cached exit.
        if (pid <= 0) return exit_;
        // Closing the read ends first means a child blocked writing to a full pipe gets an error
        // instead of waiting for us forever.
        close_output();
        // Wait without reaping, then reap under the lock that kill() takes.
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so its pid stays reserved while the lock is not held
        // and kill() can still signal it during the wait.
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(pid_mutex_);
        exit_ = reap(pid);
        // From here on kill() does nothing and id() returns nullopt.
        pid_ = -1;
        return exit_;
    }

private:
    void close_output() {
        if (output_ >= 0) ::close(output_);
        if (error_ >= 0) ::close(error_);
        output_ = error_ = -1;
    }

    // Guards pid_ between wait() on one thread and kill() or id() on another.
    std::mutex pid_mutex_;
    pid_t pid_;
    int output_;
    int error_;
    int first_ = 0; // the stream read_either looks at first
    // The exit from the first wait(), returned again by any later call.
    ChildExit exit_;
};

std::string errno_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

} // namespace

std::variant<std::unique_ptr<ChildProcess>, SpawnError>
spawn_with_piped_output(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        ErrorStream error, const std::optional<std::vector<std::string>>& environment) {
    if (!program.is_absolute()) return SpawnError{"not an absolute path: " + program.string()};
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of any other child spawned meanwhile; this child's copies
    // come from dup2 in spawn.
    if (::pipe2(fds, O_CLOEXEC) != 0) return SpawnError{errno_text("pipe2", errno)};
    int error_fds[2] = {-1, -1};
    if (error == ErrorStream::Piped && ::pipe2(error_fds, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return SpawnError{errno_text("pipe2", e)};
    }

    std::vector<std::string> args;
    args.push_back(program.string());
    args.insert(args.end(), arguments.begin(), arguments.end());
    const std::vector<char*> argv = argument_vector(args);
    // With an environment given, the child gets exactly those variables, even none; without one,
    // envp is not passed and the child inherits ours.
    std::vector<std::string> variables = environment.value_or(std::vector<std::string>{});
    const std::vector<char*> envp = argument_vector(variables);
    pid_t pid = -1;
    // Merged points standard error at the output pipe's write end; with neither Merged nor Piped,
    // error_fds[1] is still -1 and the child shares our standard error.
    const int child_error = error == ErrorStream::Merged ? fds[1] : error_fds[1];
    const int rc = spawn(argv.data(), false, fds[1], false, pid, child_error, environment ? envp.data() : nullptr);
    ::close(fds[1]);
    if (error_fds[1] >= 0) ::close(error_fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        if (error_fds[0] >= 0) ::close(error_fds[0]);
        return SpawnError{errno_text(args[0].c_str(), rc)};
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(pid, fds[0], error_fds[0]));
}

SpawnedProcess spawn_without_stdio(const std::vector<std::string>& argv,
                                   const std::optional<std::vector<std::string>>& environment) {
    SpawnedProcess out;
    if (argv.empty()) {
        out.error = "no program given";
        return out;
    }
    std::vector<std::string> args = argv;
    const std::vector<char*> vector = argument_vector(args);
    std::vector<std::string> variables = environment.value_or(std::vector<std::string>{});
    const std::vector<char*> envp = argument_vector(variables);
    pid_t pid = -1;
    // Looked up in PATH, with no output descriptor and quiet set: standard input, output and error
    // all go to /dev/null.
    if (const int err = spawn(vector.data(), true, -1, true, pid, -1, environment ? envp.data() : nullptr); err != 0) {
        out.error = std::strerror(err);
        return out;
    }
    out.pid = pid;
    return out;
}

// Blocks until the child ends; nullopt when it was killed by a signal or could not be waited for.
std::optional<int> wait_for_exit(pid_t pid) { return reap(pid).code; }

std::vector<std::string> process_environment() {
    std::vector<std::string> out;
    for (char** variable = environ; variable && *variable; ++variable) out.emplace_back(*variable);
    return out;
}

void release_child(pid_t pid) {
    // A detached thread does the blocking reap so the child leaves no zombie and the caller does
    // not wait.
    std::thread([pid] { (void)wait_for_exit(pid); }).detach();
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    // Names holding a slash are not searched for, nor is an empty name.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Only absolute entries are searched; for PATH "/usr/bin:bin:/bin" this tries
        // /usr/bin/<name>, skips "bin", then tries /bin/<name>.
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            std::error_code ec;
            // The first regular file we may execute wins; an error from the file check counts as
            // not found.
            if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

} // namespace quorlith::platform
