#pragma once
// What the designer needs of the platform: native file dialogs, a message box and
// detached threads. The program hands in its own; tests hand in scripted ones.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the leading dot: "style.json", "ttf"
};

class Platform {
public:
    virtual ~Platform() = default;
    // Each dialog blocks the calling thread until it closes; nothing on cancel.
    virtual std::optional<std::filesystem::path> open_file(const FileFilter& filter,
                                                           const std::filesystem::path& start_dir) = 0;
    virtual std::optional<std::vector<std::filesystem::path>> open_files(const FileFilter& filter,
                                                                         const std::filesystem::path& start_dir) = 0;
    // A name chosen without an extension gets "." and `default_extension`.
    virtual std::optional<std::filesystem::path> save_file(const FileFilter& filter,
                                                           const std::filesystem::path& start_dir,
                                                           std::string_view default_extension) = 0;
    // An error-level box with OK alone; blocks the calling thread.
    virtual void show_error(std::string_view title, std::string_view text) = 0;
    // Runs `work` on a new detached thread.
    virtual void spawn(std::function<void()> work) = 0;
};

} // namespace tarnwell
