/*
 * Tests ZenityFileDialogs without starting zenity: each dialog is given a spawner that hands back
 * a scripted child process with a set output and exit, and records the arguments it was asked for.
 * The tests check the argument list built for each kind of dialog, the modal arguments added when
 * a window is lent, the extension added to saved names, and that cancels and failures give
 * nullopt. Failures also leave one message per call on the window queue, which window_messages
 * drains and returns.
 */
#include <gtest/gtest.h>

#include "platform/file_dialogs.h"
#include "platform/window_messages.h"
#include "support/dialog_window_double.h"
#include "support/scripted_child_process.h"

namespace quorlith::platform {
namespace {

// A zenity that answers with the given output and exit, recording its arguments.
struct ScriptedZenity {
    // The default exit is status 0 with no signal: a zenity that ended normally.
    explicit ScriptedZenity(std::string out = "", ChildExit end = {0, std::nullopt})
        : output(std::move(out)), exit(end) {}
    std::string output;
    ChildExit exit;
    std::vector<std::string> arguments;

    // The lambda captures this, so the ScriptedZenity must outlive the dialogs that use it. It
    // reads output at spawn time, so changing output between calls scripts the next dialog.
    // arguments is overwritten on each spawn, so it holds only the latest call's.
    SpawnPiped spawner() {
        return [this](const std::filesystem::path&, const std::vector<std::string>& args)
                   -> std::variant<std::unique_ptr<ChildProcess>, SpawnError> {
            arguments = args;
            return std::make_unique<testing::ScriptedChildProcess>(std::vector<std::string>{output}, exit);
        };
    }
};

// The pattern "style.json" turns into "*.style.json" in the filter argument, and save_file uses it
// as the extension to add.
const std::vector<FileFilter> kStyle{{"Style", {"style.json"}}};

TEST(ZenityFileDialogs, ArgumentsOfEachDialog) {
    ScriptedZenity zenity("/tmp/a.style.json\n");
    ZenityFileDialogs dialogs(zenity.spawner());
    EXPECT_EQ(dialogs.open_file("", kStyle, "."), std::filesystem::path("/tmp/a.style.json"));
    // The folder "." gets a trailing slash. An empty title adds no --title argument at all.
    EXPECT_EQ(zenity.arguments,
              (std::vector<std::string>{"--file-selection", "--filename=./", "--file-filter=Style | *.style.json"}));

    zenity.output = "/f/a b.ttf\n/f/c|d.otf\n";
    const auto many = dialogs.open_files("Fonts", {{"Font", {"otf", "ttf"}}}, "/usr/share/fonts");
    // Names are split only at newlines, so blanks and a "|" stay inside a name.
    EXPECT_EQ(many, (std::vector<std::filesystem::path>{"/f/a b.ttf", "/f/c|d.otf"}));
    EXPECT_EQ(zenity.arguments,
              (std::vector<std::string>{"--file-selection", "--title=Fonts", "--filename=/usr/share/fonts/",
                                        "--file-filter=Font | *.otf *.ttf", "--multiple", "--separator=\n"}));

    zenity.output = "/tmp/out\n";
    // The chosen "/tmp/out" has no extension, so ".style.json" is appended.
    EXPECT_EQ(dialogs.save_file("", kStyle, ".", "style.json"), std::filesystem::path("/tmp/out.style.json"));
    EXPECT_EQ(zenity.arguments, (std::vector<std::string>{"--file-selection", "--filename=./",
                                                          "--file-filter=Style | *.style.json", "--save",
                                                          "--confirm-overwrite"}));

    zenity.output = "/data/My Project\n";
    EXPECT_EQ(dialogs.pick_folder("Pick a folder to save the project into"),
              std::filesystem::path("/data/My Project"));
    // A folder picker takes no filter or start folder, and its title comes after --directory.
    EXPECT_EQ(zenity.arguments, (std::vector<std::string>{"--file-selection", "--directory",
                                                          "--title=Pick a folder to save the project into"}));
}

// A picker opened on the thread the window shell lent its window to is modal to that window, whose
// events are handled while the picker is open.
TEST(ZenityFileDialogs, APickerOnTheLendingThreadIsModalToTheWindow) {
    ScriptedZenity zenity("/data/My Project\n");
    ZenityFileDialogs dialogs(zenity.spawner());
    testing::DialogWindowDouble window;
    // While the window is lent, pickers get --modal and --attach with the lent id, here 99.
    const testing::LentDialogWindow lent(window.lend(99));
    EXPECT_EQ(dialogs.pick_folder("Pick a folder"), std::filesystem::path("/data/My Project"));
    EXPECT_EQ(zenity.arguments, (std::vector<std::string>{"--file-selection", "--directory", "--title=Pick a folder",
                                                          "--modal", "--attach=99"}));
    EXPECT_EQ(window.handled, 1);
}

TEST(ZenityFileDialogs, SaveKeepsAGivenExtension) {
    // Examples: "x" gains ".style.json"; "x.style.json" and "x.json" are kept as they are; the dot
    // in "dir.d" is in a folder name, so "x" there still gains the extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/t/x\n", "/t/x.style.json"},
        {"/t/x.style.json\n", "/t/x.style.json"},
        {"/t/x.json\n", "/t/x.json"},
        {"/t/dir.d/x\n", "/t/dir.d/x.style.json"},
    };
    for (const auto& [output, expected] : cases) {
        ScriptedZenity zenity(output);
        ZenityFileDialogs dialogs(zenity.spawner());
        EXPECT_EQ(dialogs.save_file("", kStyle, ".", "style.json"), std::filesystem::path(expected)) << output;
    }
}

// The messages the pickers left for the window, taken off its queue.
std::vector<WindowMessage> window_messages() {
    std::vector<WindowMessage> out;
    while (auto message = take_window_message()) out.push_back(std::move(*message));
    return out;
}

// Cancel and a closed picker give nothing quietly; a picker that could not be shown gives nothing
// and says so in the window, with the reason.
TEST(ZenityFileDialogs, CancelAndFailuresGiveNothing) {
    struct Case {
        const char* name;
        std::string output;
        ChildExit exit;
        const char* reason; // none: nothing said
    };
    const Case cases[] = {
        {"cancelled", "", {kPickerCancelled, std::nullopt}, nullptr},
        {"closed", "", {kPickerClosed, std::nullopt}, nullptr},
        {"nothing chosen", "\n", {0, std::nullopt}, nullptr},
        {"no display", "", {1, std::nullopt}, "zenity ended with status 1"},
        {"arguments refused", "", {255, std::nullopt}, "zenity ended with status 255"},
        {"killed", "/tmp/x\n", {std::nullopt, 9}, "zenity was ended by signal 9"},
    };
    (void)window_messages();
    // Messages from earlier tests are drained first, so only this loop's are counted. Each case
    // makes four calls, so a failing case leaves four messages. In the "killed" case the output is
    // ignored because zenity was ended by a signal.
    for (const Case& c : cases) {
        ScriptedZenity zenity(c.output, c.exit);
        ZenityFileDialogs dialogs(zenity.spawner());
        EXPECT_EQ(dialogs.open_file("", kStyle, "."), std::nullopt) << c.name;
        EXPECT_EQ(dialogs.open_files("", kStyle, "."), std::nullopt) << c.name;
        EXPECT_EQ(dialogs.save_file("", kStyle, ".", "style.json"), std::nullopt) << c.name;
        EXPECT_EQ(dialogs.pick_folder("Pick a folder to save the project into"), std::nullopt) << c.name;
        const std::vector<WindowMessage> said = window_messages();
        if (!c.reason) {
            EXPECT_TRUE(said.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(said.size(), 4u) << c.name;
        EXPECT_EQ(said[0].title, "Could not show the file dialog");
        EXPECT_EQ(said[0].text, std::string("The file dialog could not be shown: ") + c.reason);
        // The last call has a title, which the text names in quotes. The first call's title is
        // empty, so its text is generic.
        EXPECT_EQ(said[3].text, std::string("The file dialog \"Pick a folder to save the project into\" could not be "
                                            "shown: ") + c.reason);
        EXPECT_FALSE(said[3].answered);
    }
    // The spawner's reason "no" comes back as "zenity could not be started: no".
    ZenityFileDialogs unstartable(
        [](const std::filesystem::path&, const std::vector<std::string>&)
            -> std::variant<std::unique_ptr<ChildProcess>, SpawnError> { return SpawnError{"no"}; });
    EXPECT_EQ(unstartable.open_file("", kStyle, "."), std::nullopt);
    ScriptedZenity never_started;
    // The second argument names the dialog program; when it cannot be found, the message says so.
    ZenityFileDialogs missing(never_started.spawner(), "no-such-dialog-program");
    EXPECT_EQ(missing.open_file("", kStyle, "."), std::nullopt);
    const std::vector<WindowMessage> said = window_messages();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].text, "The file dialog could not be shown: zenity could not be started: no");
    EXPECT_EQ(said[1].text, "The file dialog could not be shown: no-such-dialog-program was not found");
}

} // namespace
} // namespace quorlith::platform
