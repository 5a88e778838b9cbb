/*
 * Shows message boxes and questions by running the dialog program as a child with an argument
 * vector and an environment built here, and reads the answer from its exit code and output.
 * run_box() sets the program's exit-code variables so each answer ends with a code of its own,
 * then calls run_question(), which finds the program, adds the owner arguments, spawns it with
 * both output streams piped, and reads them inside wait_for_dialog() so the lent window keeps
 * answering. message_box_environment() moves LC_CTYPE to a UTF-8 locale when the inherited one is
 * not. One process-wide MessageBoxes sits behind a mutex and is made on first use.
 */
#include "platform/dialogs.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <filesystem>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/child_process.h"
#include "platform/dialog_wait.h"
#include "platform/window_messages.h"
#include "util/log.h"

namespace quorlith::platform {

namespace {

constexpr const char* kTarget = "quorlith::platform::dialogs";

// The value after the switch covers a level outside the enumerators.
const char* icon_name(MessageLevel level) {
    switch (level) {
    case MessageLevel::Info: return "--icon-name=dialog-information";
    case MessageLevel::Warning: return "--icon-name=dialog-warning";
    case MessageLevel::Error: return "--icon-name=dialog-error";
    }
    return "--icon-name=dialog-information";
}

const char* kind_flag(MessageLevel level) {
    switch (level) {
    case MessageLevel::Info: return "--info";
    case MessageLevel::Warning: return "--warning";
    case MessageLevel::Error: return "--error";
    }
    return "--info";
}

// The text as the box shows it; a text shown cut goes to the log whole.
std::string shown_text(std::string_view title, std::string_view text) {
    std::string shown = fit_message_box_text(text);
    if (shown != text) QLOG_WARN(kTarget, "The message box \"{}\" shows its text cut; the whole text: {}", title, text);
    return shown;
}

// "--name=value" keeps a value that starts with "-" from being read as an option, and
// "--no-markup" shows the text as given (checked: no Pango markup, no backslash escapes).
std::vector<std::string> box_arguments(const char* kind, MessageLevel level, std::string_view title,
                                       std::string_view text) {
    // The kind flag comes first; the title is cut nowhere, the text through shown_text().
    return {kind, icon_name(level), "--no-markup", "--title=" + std::string(title),
            "--text=" + shown_text(title, text)};
}

// Exit codes the question ends with, set through zenity's variables: none of them is one that a
// zenity that failed ends with (1 without a display, 255 for refused arguments).
constexpr int kSaveStatus = 0;
constexpr int kCancelStatus = 71;
constexpr int kClosedStatus = 70; // Escape, the window's close button, an extra button
// Enough for the label zenity prints; a child that prints more is read to its end but not kept.
constexpr std::size_t kOutputKept = 4096;

// output and error_output each keep at most kOutputKept bytes.
struct ChildRun {
    std::string output;
    std::string error_output;
    ChildExit exit;
};

// A name without a slash is looked up in PATH, and a relative path is made absolute against the
// working directory, since spawn_with_piped_output takes only absolute paths.
std::variant<ChildRun, std::string> run_question(const std::string& program, std::vector<std::string> arguments,
                                                 std::vector<std::string> environment) {
    std::filesystem::path path = program;
    if (program.find('/') == std::string::npos) {
        auto found = find_program(program);
        if (!found) return program + " is not in PATH";
        path = std::move(*found);
    }
    std::error_code ec;
    if (!path.is_absolute()) path = std::filesystem::absolute(path, ec);
    // The owner arguments go last; the list is empty unless a window is lent to this thread and no
    // wait already handles its events.
    for (std::string& argument : dialog_owner_arguments()) arguments.push_back(std::move(argument));
    auto spawned = spawn_with_piped_output(path, arguments, ErrorStream::Piped, environment);
    if (auto* error = std::get_if<SpawnError>(&spawned)) return error->text;
    ChildProcess& child = *std::get<std::unique_ptr<ChildProcess>>(spawned);
    ChildRun run;
    // Taken before the wait because id() gives none once the child is reaped.
    const std::optional<pid_t> pid = child.id();
    // The lambda may run on a helper thread; capturing by reference holds because wait_for_dialog
    // joins that thread before it returns.
    wait_for_dialog([&] {
        std::array<char, 4096> buffer;
        for (;;) {
            // Both pipes are read, so a child that writes much to standard error cannot stall on a
            // full pipe.
            const std::optional<OutputChunk> chunk = child.read_either(buffer);
            if (!chunk || chunk->size == 0) break;
            std::string& kept = chunk->stream == OutputStream::Output ? run.output : run.error_output;
            // The inner min keeps the subtraction from wrapping: with 4000 bytes kept and a
            // 200-byte chunk, min(200, 96) appends 96; at 4096 or more, 0 is appended.
            kept.append(buffer.data(), std::min(chunk->size, kOutputKept - std::min(kOutputKept, kept.size())));
        }
        // Reached after both streams closed or a read failed; reaps the child.
        run.exit = child.wait();
    }, pid);
    return run;
}

} // namespace

namespace {

// The value of a variable among "NAME=value" entries; none when unset or empty.
std::optional<std::string> variable(const std::vector<std::string>& environment, std::string_view name) {
    // The name must be followed at once by '=', so looking for LANG does not match "LANGUAGE=...".
    for (const std::string& entry : environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

void set_variable(std::vector<std::string>& environment, std::string_view name, std::optional<std::string> value) {
    // Removes every entry for the name, duplicates included, then appends one when a value is
    // given; none leaves the variable unset.
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.compare(0, name.size(), name) == 0 && entry.size() > name.size() && entry[name.size()] == '=';
    });
    if (value) environment.push_back(std::string(name) + "=" + *value);
}

bool is_utf8_locale(const std::string& name) {
    // Loads only the LC_CTYPE category; an unknown or uninstalled name gives null and so false.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    const std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset == "UTF-8";
}

} // namespace

// The character type comes from the first non-empty of LC_ALL, LC_CTYPE and LANG, else "C". With
// only LANG=de_DE.ISO-8859-1, that is not UTF-8, so LC_CTYPE=C.UTF-8 is appended when installed
// and the messages stay German.
std::vector<std::string> message_box_environment(const std::vector<std::string>& environment) {
    const auto non_empty = [&](std::string_view name) {
        auto value = variable(environment, name);
        return value && !value->empty() ? value : std::nullopt;
    };
    const std::optional<std::string> all = non_empty("LC_ALL");
    const std::string ctype = all ? *all : non_empty("LC_CTYPE").value_or(non_empty("LANG").value_or("C"));
    if (is_utf8_locale(ctype)) return environment;
    // Static, so the candidates are tried in order once per process.
    static const std::optional<std::string> utf8 = []() -> std::optional<std::string> {
        for (const char* name : {"C.UTF-8", "en_US.UTF-8"})
            if (is_utf8_locale(name)) return std::string(name);
        return std::nullopt;
    }();
    // No UTF-8 locale is installed: the environment is passed on unchanged.
    if (!utf8) return environment;
    std::vector<std::string> out = environment;
    // LC_ALL would override LC_CTYPE, so it is removed and its value moved to LC_MESSAGES to keep
    // the language of the texts.
    if (all) {
        set_variable(out, "LC_ALL", std::nullopt);
        set_variable(out, "LC_MESSAGES", all);
    }
    set_variable(out, "LC_CTYPE", utf8);
    return out;
}

ZenityMessageBoxes::ZenityMessageBoxes(std::string program) : program_(std::move(program)) {}

namespace {

// How a box ended that was shown: the exit code zenity took from our variables, and what it printed.
struct BoxEnd {
    // Always one of kSaveStatus, kCancelStatus and kClosedStatus.
    int code;
    std::string output;
};

// Runs a box whose answers end it with the codes above; none, logged with the box's text, when
// it could not be shown.
std::optional<BoxEnd> run_box(const std::string& program, std::vector<std::string> arguments, std::string_view title,
                              std::string_view text) {
    // Our environment with the locale fix, plus the variables that set the program's exit codes.
    std::vector<std::string> environment = message_box_environment(process_environment());
    set_variable(environment, "ZENITY_OK", std::to_string(kSaveStatus));
    set_variable(environment, "ZENITY_CANCEL", std::to_string(kCancelStatus));
    set_variable(environment, "ZENITY_ESC", std::to_string(kClosedStatus));
    // Where an extra button ends with a code of its own (not so in zenity 3.44).
    set_variable(environment, "ZENITY_EXTRA", std::to_string(kClosedStatus));
    const auto ran = run_question(program, std::move(arguments), std::move(environment));
    if (const auto* error = std::get_if<std::string>(&ran)) {
        QLOG_ERROR(kTarget, "Could not show the message box \"{}\" with {}: {}; its text: {}", title, program, *error,
                   text);
        return std::nullopt;
    }
    const ChildRun& run = std::get<ChildRun>(ran);
    std::string_view output = run.output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.remove_suffix(1);
    const std::optional<int> code = run.exit.code;
    // Any other code (1 with no display, 255 for refused arguments) or a signal counts as a box
    // not shown.
    if (code && (*code == kSaveStatus || *code == kCancelStatus || *code == kClosedStatus))
        return BoxEnd{*code, std::string(output)};
    const std::string ended = code ? "with status " + std::to_string(*code)
                                   : "by signal " + std::to_string(run.exit.signal.value_or(0));
    QLOG_ERROR(kTarget, "Could not show the message box \"{}\" with {}: it ended {}{}{}{}; its text: {}", title,
               program, ended, output.empty() ? "" : ", printing ", output,
               run.error_output.empty() ? "" : ", saying " + run.error_output, text);
    return std::nullopt;
}

} // namespace

// A box that could not be shown is shown in the window instead.
void ZenityMessageBoxes::show(MessageLevel level, std::string_view title, std::string_view text) {
    if (!run_box(program_, box_arguments(kind_flag(level), level, title, text), title, text))
        show_in_window(level, std::string(title), std::string(text));
}

bool ZenityMessageBoxes::ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) {
    return ask(level, title, text) == YesNoAnswer::Yes;
}

YesNoAnswer ZenityMessageBoxes::ask(MessageLevel level, std::string_view title, std::string_view text) {
    const std::optional<BoxEnd> end = run_box(program_, box_arguments("--question", level, title, text), title, text);
    if (!end) return YesNoAnswer::NotShown;
    // Cancel and a closed box both answer No.
    return end->code == kSaveStatus ? YesNoAnswer::Yes : YesNoAnswer::No;
}

SaveAnswer ZenityMessageBoxes::ask_save(MessageLevel level, std::string_view title, std::string_view text) {
    std::vector<std::string> arguments = box_arguments("--question", level, title, text);
    arguments.push_back(std::string("--ok-label=") + kSaveLabel);
    arguments.push_back(std::string("--cancel-label=") + kCancelLabel);
    arguments.push_back(std::string("--extra-button=") + kDontSaveLabel);
    const std::optional<BoxEnd> end = run_box(program_, std::move(arguments), title, text);
    if (!end) return SaveAnswer::NotShown;
    // Save prints nothing and ends with 0; Cancel prints nothing and ends with 71; Escape or the
    // close button ends with 70 and prints nothing; the extra button prints kDontSaveLabel and
    // ends with 70 as well. Any other pair is logged and counts as not shown.
    if (end->code == kSaveStatus && end->output.empty()) return SaveAnswer::Save;
    if (end->code == kCancelStatus && end->output.empty()) return SaveAnswer::Cancel;
    if (end->code == kClosedStatus && end->output.empty()) return SaveAnswer::Cancel;
    if (end->code == kClosedStatus && end->output == kDontSaveLabel) return SaveAnswer::DontSave;
    QLOG_ERROR(kTarget, "Could not show the message box \"{}\" with {}: it ended with status {}, printing {}; its text: {}",
               title, program_, end->code, end->output, text);
    return SaveAnswer::NotShown;
}

namespace {
// Guards g_boxes.
std::mutex g_mutex;
std::shared_ptr<MessageBoxes> g_boxes;
} // namespace

// The default instance is made on first use; callers keep their shared_ptr, so a replacement does
// not end a box they are using.
std::shared_ptr<MessageBoxes> message_boxes() {
    std::lock_guard lock(g_mutex);
    if (!g_boxes) g_boxes = std::make_shared<ZenityMessageBoxes>();
    return g_boxes;
}

void set_message_boxes(std::shared_ptr<MessageBoxes> boxes) {
    std::lock_guard lock(g_mutex);
    // A null replacement makes the next message_boxes() build the default again.
    g_boxes = std::move(boxes);
}

} // namespace quorlith::platform
