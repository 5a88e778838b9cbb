#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlith::platform {

// A named filter of a file picker: the extensions without their dot ("tif", "tiff").
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// Native file pickers. They block the calling thread until the user is done.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // One existing file; none when the dialog was cancelled or could not be shown.
    virtual std::optional<std::filesystem::path> pick_file(const FileFilter& filter) = 0;
};

// Pickers drawn by a `zenity` child process, started with an argument vector.
class ZenityFileDialogs : public FileDialogs {
public:
    explicit ZenityFileDialogs(std::string program = "zenity");
    std::optional<std::filesystem::path> pick_file(const FileFilter& filter) override;

    // The arguments after the program name (tests compare them).
    static std::vector<std::string> pick_file_arguments(const FileFilter& filter);

private:
    std::string program_;
};

// The process-wide pickers; ZenityFileDialogs until another is installed (tests install doubles).
std::shared_ptr<FileDialogs> file_dialogs();
void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs);

} // namespace quorlith::platform
