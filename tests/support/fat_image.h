#pragma once
// A FAT or exFAT disk image mounted for a test: a folder that ignores case, as a USB stick is.
// exfat-fuse answers to every spelling of a name and gives each spelling an inode number of its
// own; the kernel's vfat keeps one inode per file. (fusefat, the one FUSE driver for FAT, loses
// writes at an offset already written, so no shapefile can be written through it.) The image
// sits on a loop device (exfat-fuse wants a block device when run as root) and is unmounted,
// waited for, and detached when the mount goes.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/child_process.h"
#include "support/run_child.h"

namespace quorlith::testing {

enum class FatDriver { ExfatFuse, KernelVfat };

inline const char* driver_name(FatDriver driver) {
    switch (driver) {
    case FatDriver::ExfatFuse: return "ExfatFuse";
    case FatDriver::KernelVfat: return "KernelVfat";
    }
    return "?";
}

// The program in PATH or in the system's own folders, which a PATH of a user may leave out.
inline std::optional<std::filesystem::path> system_tool(const std::string& name) {
    if (auto found = platform::find_program(name)) return found;
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

// Whether `folder` is a mount point now, by the mount table.
inline bool mounted_at(const std::filesystem::path& folder) {
    std::ifstream table("/proc/self/mountinfo");
    const std::string wanted = folder.string();
    for (std::string line; std::getline(table, line);) {
        // The fifth field; blanks in it are written as \040.
        std::size_t start = 0;
        for (int field = 0; field < 4 && start != std::string::npos; ++field) start = line.find(' ', start + 1);
        if (start == std::string::npos) continue;
        const std::size_t end = line.find(' ', start + 1);
        std::string point = line.substr(start + 1, end - start - 1);
        for (std::size_t at; (at = point.find("\\040")) != std::string::npos;) point.replace(at, 4, " ");
        if (point == wanted) return true;
    }
    return false;
}

class MountedFatImage {
public:
    // The mount in `scratch` (which must exist), or why it cannot be had here.
    static std::variant<std::unique_ptr<MountedFatImage>, std::string> make(FatDriver driver,
                                                                            const std::filesystem::path& scratch) {
        using Result = std::variant<std::unique_ptr<MountedFatImage>, std::string>;
        if (::geteuid() != 0) return Result("mounting a disk image needs root");
        const bool fuse = driver != FatDriver::KernelVfat;
        if (fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) return Result("/dev/fuse cannot be opened");
        const std::string mkfs_name = driver == FatDriver::ExfatFuse ? "mkfs.exfat" : "mkfs.vfat";
        const std::string mounter_name = driver == FatDriver::ExfatFuse ? "mount.exfat-fuse" : "mount";
        const auto mkfs = system_tool(mkfs_name), mounter = system_tool(mounter_name), losetup = system_tool("losetup");
        if (!mkfs) return Result(mkfs_name + " is not installed");
        if (!mounter) return Result(mounter_name + " is not installed");
        if (!losetup) return Result("losetup is not installed");

        std::unique_ptr<MountedFatImage> image(new MountedFatImage);
        image->image_ = scratch / "disk.img";
        image->root_ = scratch / "mounted";
        std::filesystem::create_directories(image->root_);
        {
            std::ofstream out(image->image_, std::ios::binary);
        }
        std::filesystem::resize_file(image->image_, 64u << 20);
        if (run_child({mkfs->string(), image->image_.string()}) != 0) return Result(mkfs_name + " failed");
        image->losetup_ = *losetup;
        const std::string device = read_tool(*losetup, {"--find", "--show", image->image_.string()});
        if (device.empty() || device.find("/dev/") != 0)
            return Result("no loop device can be had here (losetup --find --show gave no device)");
        image->device_ = device;
        std::vector<std::string> mount_command;
        switch (driver) {
        case FatDriver::ExfatFuse: mount_command = {mounter->string(), device, image->root_.string()}; break;
        case FatDriver::KernelVfat: mount_command = {mounter->string(), "-t", "vfat", device, image->root_.string()}; break;
        }
        if (run_child(mount_command) != 0 || !image->wait_for([&] { return mounted_at(image->root_); }))
            return Result(driver == FatDriver::KernelVfat ? "the kernel cannot mount vfat here"
                                                          : mounter_name + " could not mount the image");
        image->mounted_ = true;
        image->fuse_ = fuse;
        return Result(std::move(image));
    }

    ~MountedFatImage() {
        if (mounted_) unmount();
        if (!device_.empty()) run_child({losetup_.string(), "--detach", device_});
        std::error_code ignored;
        if (!mounted_at(root_)) std::filesystem::remove(root_, ignored);
        std::filesystem::remove(image_, ignored);
    }
    MountedFatImage(const MountedFatImage&) = delete;
    MountedFatImage& operator=(const MountedFatImage&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    MountedFatImage() = default;

    // Waits (at most 30 s) until the condition holds.
    template <typename Condition> static bool wait_for(Condition condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Unmounts and waits until the mount is gone: fusermount or umount, and a lazy umount
    // when the mount stays busy, so no mount is ever left behind.
    void unmount() {
        const auto gone = [&] { return !mounted_at(root_); };
        std::vector<std::vector<std::string>> attempts;
        if (fuse_)
            for (const char* name : {"fusermount3", "fusermount"})
                if (auto tool = system_tool(name)) attempts.push_back({tool->string(), "-u", root_.string()});
        if (auto umount = system_tool("umount")) {
            attempts.push_back({umount->string(), root_.string()});
            attempts.push_back({umount->string(), "--lazy", root_.string()});
        }
        for (const auto& attempt : attempts) {
            run_child(attempt);
            if (wait_for(gone)) break;
        }
        mounted_ = !gone();
    }

    static std::string read_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
        auto spawned = platform::spawn_with_piped_output(program, arguments);
        if (spawned.index() != 0) return {};
        auto& child = std::get<0>(spawned);
        std::string output;
        char buffer[512];
        while (auto n = child->read_output(buffer)) {
            if (*n == 0) break;
            output.append(buffer, *n);
        }
        if (!child->wait().success()) return {};
        while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
        return output;
    }

    std::filesystem::path image_, root_, losetup_;
    std::string device_;
    bool mounted_ = false, fuse_ = false;
};

} // namespace quorlith::testing
