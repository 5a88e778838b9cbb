#include "platform/file_dialogs.h"

#include <array>
#include <mutex>
#include <variant>

#include "platform/child_process.h"
#include "util/log.h"

namespace quorlith::platform {
namespace {

constexpr const char* kTarget = "quorlith::platform::file_dialogs";
// A path longer than this is not a path zenity printed for us.
constexpr std::size_t kMaxOutput = 64 * 1024;

} // namespace

ZenityFileDialogs::ZenityFileDialogs(std::string program) : program_(std::move(program)) {}

std::vector<std::string> ZenityFileDialogs::pick_file_arguments(const FileFilter& filter) {
    // zenity's filter is "NAME | PATTERN PATTERN ..."; the patterns are globs of its own,
    // matched by zenity, never by a shell.
    std::string patterns;
    for (const std::string& extension : filter.extensions) {
        if (!patterns.empty()) patterns += ' ';
        patterns += "*." + extension;
    }
    return {"--file-selection", "--file-filter=" + filter.name + " | " + patterns};
}

std::optional<std::filesystem::path> ZenityFileDialogs::pick_file(const FileFilter& filter) {
    std::filesystem::path program(program_);
    if (!program.is_absolute()) {
        const auto found = find_program(program_);
        if (!found) {
            QLOG_ERROR(kTarget, "Could not show the file dialog: {} was not found", program_);
            return std::nullopt;
        }
        program = *found;
    }
    auto spawned = spawn_with_piped_output(program, pick_file_arguments(filter));
    if (auto* error = std::get_if<SpawnError>(&spawned)) {
        QLOG_ERROR(kTarget, "Could not show the file dialog: {}", error->text);
        return std::nullopt;
    }
    auto& child = std::get<std::unique_ptr<ChildProcess>>(spawned);
    std::string output;
    std::array<char, 4096> buffer{};
    bool too_long = false;
    for (;;) {
        const auto n = child->read_output(buffer);
        if (!n || *n == 0) break;
        if (output.size() + *n > kMaxOutput) {
            too_long = true;
            continue; // keep draining so the child can end
        }
        output.append(buffer.data(), *n);
    }
    const ChildExit exit = child->wait();
    // Exit code 1 is a cancelled dialog; anything else but 0 is a failure.
    if (!exit.success()) {
        if (exit.code != 1) QLOG_WARN(kTarget, "The file dialog ended with code {}", exit.code.value_or(-1));
        return std::nullopt;
    }
    if (too_long) {
        QLOG_WARN(kTarget, "The file dialog answered with more than {} bytes", kMaxOutput);
        return std::nullopt;
    }
    // zenity ends the path with one newline; anything before it belongs to the name.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.empty()) return std::nullopt;
    return std::filesystem::path(output);
}

namespace {
std::mutex g_mutex;
std::shared_ptr<FileDialogs> g_dialogs;
} // namespace

std::shared_ptr<FileDialogs> file_dialogs() {
    std::lock_guard lock(g_mutex);
    if (!g_dialogs) g_dialogs = std::make_shared<ZenityFileDialogs>();
    return g_dialogs;
}

void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(dialogs);
}

} // namespace quorlith::platform
