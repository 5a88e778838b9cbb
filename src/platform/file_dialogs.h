#pragma once
// Native file pickers: a `zenity` child process with an argument vector. Each call
// blocks the calling thread until the dialog closes; safe from any thread, and modal to the window
// on the thread it was lent to (platform/dialog_wait.h). A picker that cannot
// be shown says so, with the reason, in the program's window (show_in_window).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/child_process.h"

namespace quorlith::platform {

struct FileFilter {
    std::string name;                    // "Style"
    std::vector<std::string> extensions; // without the leading dot: "style.json"
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Nothing when cancelled (or when no dialog could be shown).
    virtual std::optional<std::filesystem::path> open_file(std::string_view title, const std::vector<FileFilter>& filters,
                                                           const std::filesystem::path& start_dir) = 0;
    virtual std::optional<std::vector<std::filesystem::path>> open_files(std::string_view title,
                                                                         const std::vector<FileFilter>& filters,
                                                                         const std::filesystem::path& start_dir) = 0;
    // A name chosen without an extension gets "." and `default_extension` (when not empty).
    virtual std::optional<std::filesystem::path> save_file(std::string_view title,
                                                           const std::vector<FileFilter>& filters,
                                                           const std::filesystem::path& start_dir,
                                                           std::string_view default_extension) = 0;
    // A folder, with the title alone (no start folder or filter); nothing when cancelled.
    virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) {
        (void)title;
        return std::nullopt;
    }
};

using SpawnPiped = std::function<std::variant<std::unique_ptr<ChildProcess>, SpawnError>(
    const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

// Exit codes the real spawner has zenity end with (through ZENITY_CANCEL and ZENITY_ESC) when
// the picker is cancelled or closed: a zenity that failed ends with 1 (no display) or 255.
inline constexpr int kPickerCancelled = 71;
inline constexpr int kPickerClosed = 70;

// The real spawner with the child's error stream kept apart from the chosen paths, under
// message_box_environment with the exit codes above.
std::variant<std::unique_ptr<ChildProcess>, SpawnError> spawn_piped_default(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);

class ZenityFileDialogs : public FileDialogs {
public:
    // `spawn` starts `program`, looked for in PATH unless it names its path; tests hand in a
    // scripted one.
    explicit ZenityFileDialogs(SpawnPiped spawn = spawn_piped_default, std::string program = "zenity");

    std::optional<std::filesystem::path> open_file(std::string_view title, const std::vector<FileFilter>& filters,
                                                   const std::filesystem::path& start_dir) override;
    std::optional<std::vector<std::filesystem::path>> open_files(std::string_view title,
                                                                 const std::vector<FileFilter>& filters,
                                                                 const std::filesystem::path& start_dir) override;
    std::optional<std::filesystem::path> save_file(std::string_view title, const std::vector<FileFilter>& filters,
                                                   const std::filesystem::path& start_dir,
                                                   std::string_view default_extension) override;
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override;

private:
    // The chosen paths, one per line of the child's output; nothing when cancelled or when the
    // picker titled `title` could not be shown.
    std::optional<std::vector<std::filesystem::path>> run(std::string_view title, std::vector<std::string> arguments);

    SpawnPiped spawn_;
    std::string program_;
};

// The process-wide pickers; ZenityFileDialogs until another is installed (tests install doubles).
std::shared_ptr<FileDialogs> file_dialogs();
void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs);

} // namespace quorlith::platform
