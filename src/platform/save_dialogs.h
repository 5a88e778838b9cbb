#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialogs.h"

namespace quorlith::platform {

// Native save-file pickers. They block the calling thread until the user is done.
class SaveDialogs {
public:
    virtual ~SaveDialogs() = default;
    // The chosen path, which need not exist; none when cancelled or not shown.
    virtual std::optional<std::filesystem::path> save_file(const FileFilter& filter) = 0;
};

// Pickers drawn by a `zenity` child process, started with an argument vector.
class ZenitySaveDialogs : public SaveDialogs {
public:
    explicit ZenitySaveDialogs(std::string program = "zenity");
    std::optional<std::filesystem::path> save_file(const FileFilter& filter) override;

    // The arguments after the program name (tests compare them).
    static std::vector<std::string> save_file_arguments(const FileFilter& filter);

private:
    std::string program_;
};

// The process-wide pickers; ZenitySaveDialogs until another is installed (tests install doubles).
std::shared_ptr<SaveDialogs> save_dialogs();
void set_save_dialogs(std::shared_ptr<SaveDialogs> dialogs);

} // namespace quorlith::platform
