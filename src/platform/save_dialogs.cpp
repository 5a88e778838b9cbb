/*
 * Shows a save-file picker by running zenity with the pick-file arguments plus "--save" and
 * reading the chosen path from its output. The program is resolved to an absolute path first, its
 * output is collected up to a cap, and its exit decides whether the path counts. A mutex-guarded
 * shared pointer holds the process-wide pickers, made lazily unless a test installs others.
 */
#include "platform/save_dialogs.h"

#include <array>
#include <mutex>
#include <variant>

#include "platform/child_process.h"
#include "util/log.h"

namespace quorlith::platform {
namespace {

constexpr const char* kTarget = "quorlith::platform::save_dialogs";
constexpr std::size_t kMaxOutput = 64 * 1024;

} // namespace

ZenitySaveDialogs::ZenitySaveDialogs(std::string program) : program_(std::move(program)) {}

std::vector<std::string> ZenitySaveDialogs::save_file_arguments(const FileFilter& filter) {
    auto arguments = ZenityFileDialogs::pick_file_arguments(filter);
    // "--save" goes in after the first of the pick-file arguments, not at the end.
    arguments.insert(arguments.begin() + 1, "--save");
    return arguments;
}

std::optional<std::filesystem::path> ZenitySaveDialogs::save_file(const FileFilter& filter) {
    std::filesystem::path program(program_);
    // A relative name such as the default "zenity" is looked up with find_program; an absolute one
    // is used as given.
    if (!program.is_absolute()) {
        const auto found = find_program(program_);
        if (!found) {
            QLOG_ERROR(kTarget, "Could not show the save dialog: {} was not found", program_);
            return std::nullopt;
        }
        program = *found;
    }
    auto spawned = spawn_with_piped_output(program, save_file_arguments(filter));
    if (auto* error = std::get_if<SpawnError>(&spawned)) {
        QLOG_ERROR(kTarget, "Could not show the save dialog: {}", error->text);
        return std::nullopt;
    }
    auto& child = std::get<std::unique_ptr<ChildProcess>>(spawned);
    std::string output;
    std::array<char, 4096> buffer{};
    bool too_long = false;
    for (;;) {
        const auto n = child->read_output(buffer);
        if (!n || *n == 0) break;
        // Once output would pass 64 KiB the rest is read and dropped, and the result is none even
        // if zenity succeeds.
        if (output.size() + *n > kMaxOutput) {
            too_long = true;
            continue; // keep draining so the child can end
        }
        output.append(buffer.data(), *n);
    }
    const ChildExit exit = child->wait();
    if (!exit.success()) {
        // zenity ends with code 1 when the user cancels, so only other failures are logged.
        if (exit.code != 1) QLOG_WARN(kTarget, "The save dialog ended with code {}", exit.code.value_or(-1));
        return std::nullopt;
    }
    if (too_long) return std::nullopt;
    // One trailing newline is removed; an output of just "\n" then counts as no choice.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.empty()) return std::nullopt;
    return std::filesystem::path(output);
}

namespace {
std::mutex g_mutex;
std::shared_ptr<SaveDialogs> g_dialogs;
} // namespace

std::shared_ptr<SaveDialogs> save_dialogs() {
    std::lock_guard lock(g_mutex);
    // The default is made at the first call, under the lock, so concurrent first calls share one
    // instance.
    if (!g_dialogs) g_dialogs = std::make_shared<ZenitySaveDialogs>();
    return g_dialogs;
}

void set_save_dialogs(std::shared_ptr<SaveDialogs> dialogs) {
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(dialogs);
}

} // namespace quorlith::platform
