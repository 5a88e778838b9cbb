#pragma once
// Runs a piece of a test where the test process itself cannot be: without root's right to
// write anywhere (root passes every permission check), with a small tmpfs of its own mounted
// over a folder (a disk that fills up), or with a folder seen read-only. The piece runs in a forked child, which is
// single-threaded and may so enter namespaces of its own; its text comes back through a pipe.
// GoogleTest assertions do not reach back from a child: the piece returns what the parent
// checks.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace quorlith::testing {

// What a child gave back: the piece's text, or why the condition could not be made here.
struct ChildRun {
    std::optional<std::string> text;
    std::string refused;
};

// Runs `body` in a child once `condition` (which returns why it failed, if it did) holds there.
inline ChildRun run_in_child(const std::function<std::optional<std::string>()>& condition,
                             const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {std::nullopt, std::string("pipe: ") + std::strerror(errno)};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            if (auto refused = condition())
                out = "R" + *refused;
            else
                out = "T" + body();
        } catch (const std::exception& e) {
            out = std::string("Tthe piece threw: ") + e.what();
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {std::nullopt, std::string("fork: ") + std::strerror(errno)};
    }
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (got.empty())
        return {std::string("the child ended without an answer (status " + std::to_string(status) + ")"), ""};
    if (got[0] == 'R') return {std::nullopt, got.substr(1)};
    return {got.substr(1), ""};
}

// Without root's right to write where the permission bits say no (CAP_DAC_OVERRIDE), which a
// root process gives up here; root keeps its right to look into every folder, so the piece
// still reaches a scratch folder of mode 0700. For another user a folder of mode 0555 is
// already one it may not write.
// Gives up the capabilities of `caps` in this process; why not, when that fails.
inline std::optional<std::string> drop_capabilities(std::initializer_list<int> caps) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return std::string("capget: ") + std::strerror(errno);
    for (const int cap : caps) {
        const unsigned bit = 1u << (cap % 32);
        auto& set = data[cap / 32];
        set.effective &= ~bit;
        set.permitted &= ~bit;
        set.inheritable &= ~bit;
    }
    if (::syscall(SYS_capset, &header, data) != 0)
        return std::string("cannot give up root's rights over permission bits: ") + std::strerror(errno);
    return std::nullopt;
}

inline ChildRun run_without_write_override(const std::function<std::string()>& body) {
    return run_in_child([] { return drop_capabilities({CAP_DAC_OVERRIDE}); }, body);
}

// Without root's rights to read and look into anything whatever the permission bits say
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH): the bits hold for the piece as for another user.
inline ChildRun run_without_read_override(const std::function<std::string()>& body) {
    return run_in_child([] { return drop_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}); }, body);
}

// Mounts of the child's own, which nothing outside sees: a mount namespace (a user namespace
// too when this process is not root) whose mounts do not reach the parent's. Why not, if not.
inline std::optional<std::string> private_mounts() {
    const auto failed = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    } else {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        std::ofstream("/proc/self/setgroups") << "deny";
        if (!(std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1") ||
            !(std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1"))
            return std::string("the user namespace's id maps cannot be written");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mount --make-rprivate /");
    return std::nullopt;
}

// With a tmpfs mounted over `folder` with these options ("size=262144", "nr_inodes=40"), in
// mounts of the child's own.
inline ChildRun run_with_tmpfs(const std::filesystem::path& folder, const std::string& options,
                               const std::function<std::string()>& body) {
    return run_in_child(
        [&]() -> std::optional<std::string> {
            if (auto refused = private_mounts()) return refused;
            if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
                return std::string("mount -t tmpfs -o ") + options + ": " + std::strerror(errno);
            return std::nullopt;
        },
        body);
}

// With a tmpfs of `bytes` mounted over `folder` (a disk that fills up).
inline ChildRun run_with_small_tmpfs(const std::filesystem::path& folder, std::size_t bytes,
                                     const std::function<std::string()>& body) {
    return run_with_tmpfs(folder, "size=" + std::to_string(bytes), body);
}

// With `folder` seen read-only at `view` (a bind mount of it there, remounted read-only, as a
// write-protected stick or a read-only share shows it), in mounts of the child's own. A view
// elsewhere leaves `folder` writable beside it.
inline ChildRun run_with_read_only_view(const std::filesystem::path& folder, const std::filesystem::path& view,
                                        const std::function<std::string()>& body) {
    return run_in_child(
        [&]() -> std::optional<std::string> {
            if (auto refused = private_mounts()) return refused;
            const auto failed = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
            if (::mount(folder.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) return failed("mount --bind");
            if (::mount(nullptr, view.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return failed("mount -o remount,bind,ro");
            return std::nullopt;
        },
        body);
}

// With `folder` itself seen read-only.
inline ChildRun run_with_read_only_folder(const std::filesystem::path& folder,
                                          const std::function<std::string()>& body) {
    return run_with_read_only_view(folder, folder, body);
}

} // namespace quorlith::testing
