/*
 * Runs `zenity` file pickers as child processes and turns what they print into paths. Each public
 * method builds its arguments, using common_arguments for the file modes, and hands them to run.
 * run finds the program, adds dialog_owner_arguments, starts it through the injected spawn_, and
 * reads its output inside wait_for_dialog until it ends. The exit codes that spawn_piped_default
 * sets for Cancel and for closing the picker return nothing quietly. Any other failure is logged
 * and reported in the program's window through not_shown. One mutex-guarded shared pointer holds
 * the process-wide pickers and creates ZenityFileDialogs on first use.
 */
#include "platform/file_dialogs.h"

#include <mutex>

#include "platform/dialog_wait.h"
#include "platform/dialogs.h"
#include "platform/window_messages.h"
#include "util/log.h"

namespace quorlith::platform {
namespace {

constexpr const char* kTarget = "quorlith::platform::file_dialogs";

// Path names may hold '|' (zenity's own separator) but hardly a line break.
constexpr const char* kSeparator = "\n";

std::vector<std::string> common_arguments(std::string_view title, const std::vector<FileFilter>& filters,
                                          const std::filesystem::path& start_dir) {
    std::vector<std::string> args{"--file-selection"};
    if (!title.empty()) args.push_back("--title=" + std::string(title));
    // A trailing separator makes zenity open the folder instead of proposing its name.
    std::string start = start_dir.empty() ? std::string(".") : start_dir.string();
    // "/home/u" becomes "/home/u/"; a path already ending in '/' is left as it is.
    if (!start.ends_with('/')) start += '/';
    args.push_back("--filename=" + start);
    for (const FileFilter& filter : filters) {
        std::string patterns;
        for (const std::string& ext : filter.extensions) patterns += (patterns.empty() ? "*." : " *.") + ext;
        args.push_back("--file-filter=" + filter.name + " | " + patterns);
    }
    return args;
}

// Says in the window that the picker could not be shown, and why.
void not_shown(std::string_view title, const std::string& reason) {
    // The log keeps the bare reason, and the window message names the picker by its title when it
    // has one.
    QLOG_ERROR(kTarget, "Could not show a file dialog: {}", reason);
    show_in_window(MessageLevel::Error, "Could not show the file dialog",
                   (title.empty() ? std::string("The file dialog") : "The file dialog \"" + std::string(title) + "\"") +
                       " could not be shown: " + reason);
}

} // namespace

// Inherited ZENITY_CANCEL and ZENITY_ESC entries are dropped first, so the child sees only our
// values and its exit codes can be matched against kPickerCancelled and kPickerClosed.
std::variant<std::unique_ptr<ChildProcess>, SpawnError> spawn_piped_default(const std::filesystem::path& program,
                                                                            const std::vector<std::string>& arguments) {
    std::vector<std::string> environment = message_box_environment(process_environment());
    std::erase_if(environment, [](const std::string& entry) {
        return entry.starts_with("ZENITY_CANCEL=") || entry.starts_with("ZENITY_ESC=");
    });
    environment.push_back("ZENITY_CANCEL=" + std::to_string(kPickerCancelled));
    environment.push_back("ZENITY_ESC=" + std::to_string(kPickerClosed));
    return spawn_with_piped_output(program, arguments, ErrorStream::Shared, environment);
}

ZenityFileDialogs::ZenityFileDialogs(SpawnPiped spawn, std::string program)
    : spawn_(std::move(spawn)), program_(std::move(program)) {}

std::optional<std::vector<std::filesystem::path>> ZenityFileDialogs::run(std::string_view title,
                                                                         std::vector<std::string> arguments) {
    // A program named with its path is taken as it is.
    const auto program = program_.find('/') == std::string::npos ? find_program(program_)
                                                                  : std::optional<std::filesystem::path>(program_);
    if (!program) {
        not_shown(title, program_ + " was not found");
        return std::nullopt;
    }
    // The owner arguments go after the mode arguments, so every picker this class starts gets
    // them.
    for (std::string& argument : dialog_owner_arguments()) arguments.push_back(std::move(argument));
    auto started = spawn_(*program, arguments);
    if (auto* error = std::get_if<SpawnError>(&started)) {
        not_shown(title, program_ + " could not be started: " + error->text);
        return std::nullopt;
    }
    auto& child = std::get<std::unique_ptr<ChildProcess>>(started);
    std::string output;
    ChildExit exit;
    const std::optional<pid_t> pid = child->id();
    // Reading and waiting run inside wait_for_dialog, which is given the child's id; output, exit
    // and child are captured by reference.
    wait_for_dialog([&] {
        char buffer[4096];
        while (true) {
            const auto n = child->read_output(buffer);
            // Either no count or zero ends the loop; both are treated as the end of the output.
            if (!n || *n == 0) break;
            output.append(buffer, *n);
            // Reading stops once more than 1 MiB (1048576 bytes) has been collected, and the child
            // is then waited for.
            if (output.size() > (1u << 20)) break; // no sane choice is this long
        }
        exit = child->wait();
    }, pid);
    // These are checked before success, because neither Cancel nor Escape is an error worth
    // showing.
    if (exit.code == kPickerCancelled || exit.code == kPickerClosed) return std::nullopt;
    if (!exit.success()) {
        // No exit code means the child was ended by a signal; a missing signal number is shown as
        // 0.
        not_shown(title, exit.code ? program_ + " ended with status " + std::to_string(*exit.code)
                                   : program_ + " was ended by signal " + std::to_string(exit.signal.value_or(0)));
        return std::nullopt;
    }
    std::vector<std::filesystem::path> paths;
    std::size_t begin = 0;
    // Output is split at each '\n' and empty lines are skipped. Example: "a\nb\n" gives "a" (begin
    // 0, end 1), then "b" (begin 2, end 3), and begin 4 equals the size, which ends the loop.
    while (begin < output.size()) {
        std::size_t end = output.find('\n', begin);
        if (end == std::string::npos) end = output.size();
        if (end > begin) paths.emplace_back(output.substr(begin, end - begin));
        begin = end + 1;
    }
    // A picker that ends successfully but prints no path is treated like a cancel.
    if (paths.empty()) return std::nullopt;
    return paths;
}

std::optional<std::filesystem::path> ZenityFileDialogs::open_file(std::string_view title,
                                                                  const std::vector<FileFilter>& filters,
                                                                  const std::filesystem::path& start_dir) {
    // A single-choice picker prints one line, so the first path is the choice.
    auto paths = run(title, common_arguments(title, filters, start_dir));
    if (!paths) return std::nullopt;
    return paths->front();
}

std::optional<std::vector<std::filesystem::path>> ZenityFileDialogs::open_files(
    std::string_view title, const std::vector<FileFilter>& filters, const std::filesystem::path& start_dir) {
    auto args = common_arguments(title, filters, start_dir);
    args.emplace_back("--multiple");
    // A newline separator keeps every chosen path on its own line, which run's splitting relies
    // on.
    args.push_back(std::string("--separator=") + kSeparator);
    return run(title, std::move(args));
}

std::optional<std::filesystem::path> ZenityFileDialogs::save_file(std::string_view title,
                                                                  const std::vector<FileFilter>& filters,
                                                                  const std::filesystem::path& start_dir,
                                                                  std::string_view default_extension) {
    auto args = common_arguments(title, filters, start_dir);
    args.emplace_back("--save");
    // Asks in the picker before an existing file is chosen for overwriting.
    args.emplace_back("--confirm-overwrite");
    auto paths = run(title, std::move(args));
    if (!paths) return std::nullopt;
    std::filesystem::path path = paths->front();
    // Example: "map" with "json" becomes "map.json", while "map.shp" is kept as it is.
    if (!default_extension.empty() && path.extension().empty())
        path += "." + std::string(default_extension);
    return path;
}

std::optional<std::filesystem::path> ZenityFileDialogs::pick_folder(std::string_view title) {
    // Uses no common_arguments, so no start folder and no filters are given, only the title.
    std::vector<std::string> args{"--file-selection", "--directory"};
    if (!title.empty()) args.push_back("--title=" + std::string(title));
    auto paths = run(title, std::move(args));
    if (!paths) return std::nullopt;
    return paths->front();
}

namespace {
// Guards g_dialogs, so file_dialogs and set_file_dialogs can be called from any thread.
std::mutex g_mutex;
std::shared_ptr<FileDialogs> g_dialogs;
} // namespace

std::shared_ptr<FileDialogs> file_dialogs() {
    std::lock_guard lock(g_mutex);
    // Also runs after set_file_dialogs(nullptr), so the next call makes a fresh ZenityFileDialogs.
    if (!g_dialogs) g_dialogs = std::make_shared<ZenityFileDialogs>();
    return g_dialogs;
}

void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(dialogs);
}

} // namespace quorlith::platform
