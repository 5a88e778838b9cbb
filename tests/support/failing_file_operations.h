#pragma once
// File operations that let every step through to the real file system except one chosen
// step, which fails (as a full disk or a locked file would), ends the process there (as a
// kill would) or holds it there. Steps are counted from 1 over renames, removes, writes and
// flushes together, across threads, and each one is recorded in order. Examining and reading
// files are no steps: they fail (EIO, as a failing disk) where `unreadable` says. Installed
// process-wide for the life of the object.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_operations.h"

namespace quorlith::testing {

// Stops this process (SIGSTOP) as a writer that still runs, until it is continued. In a
// session of its own first: the kernel hangs up and continues a stopped process whose process
// group has no parent outside it, which the test runner's group can become when whatever
// started the runner has gone.
inline void stop_self() {
    (void)::setsid();
    ::raise(SIGSTOP);
}

class FailingFileOperations : public platform::FileOperations {
public:
    enum class Kind { Rename, Remove, Write, Flush };
    struct Step {
        Kind kind;
        std::filesystem::path path, to; // `to` for a rename
    };

    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (auto failure = step(Kind::Rename, from, to)) return failure;
        return FileOperations::rename(from, to);
    }
    std::error_code remove(const std::filesystem::path& path) override {
        if (auto failure = step(Kind::Remove, path)) return failure;
        return FileOperations::remove(path);
    }
    std::error_code write(const std::filesystem::path& path, std::string_view bytes) override {
        if (auto failure = step(Kind::Write, path)) return failure;
        return FileOperations::write(path, bytes);
    }
    std::error_code flush(const std::filesystem::path& path) override {
        if (auto failure = step(Kind::Flush, path)) return failure;
        return FileOperations::flush(path);
    }
    std::error_code examine(const std::filesystem::path& path, struct ::stat& status) override {
        if (unreadable && unreadable(path, Look::Examine)) return std::make_error_code(std::errc::io_error);
        return FileOperations::examine(path, status);
    }
    std::error_code read(const std::filesystem::path& path, std::uint64_t limit,
                         const std::function<void(std::string_view)>& chunk,
                         const std::function<void(std::uint64_t)>& zeros) override {
        if (unreadable && unreadable(path, Look::Read)) return std::make_error_code(std::errc::io_error);
        return FileOperations::read(path, limit, chunk, zeros);
    }

    // The step that fails: its number, or 0 for none; only steps of `only` count when set.
    std::atomic<int> fail_at{0};
    std::optional<Kind> only;
    // Fails every step of `only` (or of any kind) on a path whose file name ends so, when set.
    std::string fail_name_suffix;
    // The failing step ends the process with this status instead.
    std::optional<int> exit_status;
    // The failing step stops the process instead (SIGSTOP), as a writer that still runs.
    bool stop = false;
    // The first failing step stops the process (SIGSTOP) and, once it is continued, goes
    // through; the ones after it go through at once.
    bool pause = false;
    enum class Look { Examine, Read };
    // Whether examining or reading this path fails.
    std::function<bool(const std::filesystem::path&, Look)> unreadable;
    // What the failing step gives (ENOSPC for a full disk).
    std::errc error = std::errc::io_error;

    // Steps seen so far (of `only`, when set), and whether one failed.
    int steps() const { return count_.load(); }
    bool failed() const { return failed_.load(); }
    // Every step seen, of any kind, in the order they came.
    std::vector<Step> log() const {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

private:
    std::error_code step(Kind kind, const std::filesystem::path& path, const std::filesystem::path& to = {}) {
        {
            std::lock_guard lock(log_mutex_);
            log_.push_back({kind, path, to});
        }
        if (only && kind != *only) return {};
        const int n = ++count_;
        const std::string name = path.filename().string();
        const bool by_name = !fail_name_suffix.empty() && name.size() >= fail_name_suffix.size() &&
                             name.compare(name.size() - fail_name_suffix.size(), std::string::npos, fail_name_suffix) == 0;
        if (n != fail_at.load() && !by_name) return {};
        if (pause) {
            if (!paused_.exchange(true)) stop_self();
            return {};
        }
        if (stop) stop_self();
        if (exit_status) ::_exit(*exit_status);
        failed_ = true;
        return std::make_error_code(error);
    }

    std::atomic<int> count_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> paused_{false};
    mutable std::mutex log_mutex_;
    std::vector<Step> log_;
};

// Installs a FailingFileOperations for the scope's lifetime.
class ScopedFailingFileOperations {
public:
    ScopedFailingFileOperations() : operations(std::make_shared<FailingFileOperations>()) {
        platform::set_file_operations(operations);
    }
    ~ScopedFailingFileOperations() { platform::set_file_operations(nullptr); }
    ScopedFailingFileOperations(const ScopedFailingFileOperations&) = delete;
    ScopedFailingFileOperations& operator=(const ScopedFailingFileOperations&) = delete;

    std::shared_ptr<FailingFileOperations> operations;
};

// The exit status of a process ended at a chosen file step.
inline constexpr int kKilled = 77;

// Runs `body` in a child process that ends (as a kill would) at the file step that `pick`
// chooses; the child's exit status: kKilled, or 0 when it never got there (-1 for a child
// that did not exit).
inline int run_killed(const std::function<void()>& body, const std::function<void(FailingFileOperations&)>& pick) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto operations = std::make_shared<FailingFileOperations>();
        pick(*operations);
        operations->exit_status = kKilled;
        platform::set_file_operations(operations);
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace quorlith::testing
