/*
 * Shows message and yes/no dialogs by running zenity and waiting for it to exit; each dialog
 * starts from one argument list (kind, no markup, icon, title, text), and a question adds its Yes
 * and No labels. Without a display, or when zenity cannot be started, nothing is shown and a
 * question counts as No.
 */
#include "platform/message_box.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quorlith::platform {
namespace {

// A variable set to an empty string counts as unset.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

const char* icon_name(MessageLevel level) {
    switch (level) {
    case MessageLevel::Info: return "dialog-information";
    case MessageLevel::Warning: return "dialog-warning";
    case MessageLevel::Error: return "dialog-error";
    }
    return "dialog-information";
}

// Runs zenity and waits for it; its exit status, or -1 when it could not run.
int run_zenity(std::vector<std::string> args) {
    if (!has_display()) return -1;
    // argv wants non-const char*; a static array gives one that outlives the spawn.
    static char program[] = "zenity";
    std::vector<char*> argv{program};
    // The pointers stay valid because `args` is owned by this call and not changed after.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    // zenity's Gtk chatter is not ours to show.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // Retried on EINTR so a signal does not lose the child's status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A zenity killed by a signal gives -1, like one that never ran.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> common_args(std::string kind, MessageLevel level, std::string_view title,
                                     std::string_view text) {
    // --no-markup: the text is shown as written, whatever angle brackets it holds.
    return {std::move(kind), "--no-markup", fmt::format("--icon-name={}", icon_name(level)),
            fmt::format("--title={}", title), fmt::format("--text={}", text)};
}

} // namespace

void ZenityMessageBoxes::show_message(MessageLevel level, std::string_view title, std::string_view text) {
    const char* kind = level == MessageLevel::Error ? "--error" : level == MessageLevel::Warning ? "--warning" : "--info";
    run_zenity(common_args(kind, level, title, text));
}

bool ZenityMessageBoxes::ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) {
    auto args = common_args("--question", level, title, text);
    args.emplace_back("--ok-label=Yes");
    args.emplace_back("--cancel-label=No");
    // zenity exits 0 only on OK, labelled Yes here; No, closing the dialog, or no zenity (-1) all
    // read as No.
    return run_zenity(std::move(args)) == 0;
}

} // namespace quorlith::platform
