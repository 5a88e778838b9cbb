#include <gtest/gtest.h>

#include "platform/file_dialogs.h"
#include "support/scripted_child_process.h"

namespace quorlith::platform {
namespace {

// A zenity that answers with the given output and exit, recording its arguments.
struct ScriptedZenity {
    explicit ScriptedZenity(std::string out = "", ChildExit end = {0, std::nullopt})
        : output(std::move(out)), exit(end) {}
    std::string output;
    ChildExit exit;
    std::vector<std::string> arguments;

    SpawnPiped spawner() {
        return [this](const std::filesystem::path&, const std::vector<std::string>& args)
                   -> std::variant<std::unique_ptr<ChildProcess>, SpawnError> {
            arguments = args;
            return std::make_unique<testing::ScriptedChildProcess>(std::vector<std::string>{output}, exit);
        };
    }
};

const std::vector<FileFilter> kStyle{{"Style", {"style.json"}}};

TEST(ZenityFileDialogs, ArgumentsOfEachDialog) {
    ScriptedZenity zenity("/tmp/a.style.json\n");
    ZenityFileDialogs dialogs(zenity.spawner());
    EXPECT_EQ(dialogs.open_file("", kStyle, "."), std::filesystem::path("/tmp/a.style.json"));
    EXPECT_EQ(zenity.arguments,
              (std::vector<std::string>{"--file-selection", "--filename=./", "--file-filter=Style | *.style.json"}));

    zenity.output = "/f/a b.ttf\n/f/c|d.otf\n";
    const auto many = dialogs.open_files("Fonts", {{"Font", {"otf", "ttf"}}}, "/usr/share/fonts");
    EXPECT_EQ(many, (std::vector<std::filesystem::path>{"/f/a b.ttf", "/f/c|d.otf"}));
    EXPECT_EQ(zenity.arguments,
              (std::vector<std::string>{"--file-selection", "--title=Fonts", "--filename=/usr/share/fonts/",
                                        "--file-filter=Font | *.otf *.ttf", "--multiple", "--separator=\n"}));

    zenity.output = "/tmp/out\n";
    EXPECT_EQ(dialogs.save_file("", kStyle, ".", "style.json"), std::filesystem::path("/tmp/out.style.json"));
    EXPECT_EQ(zenity.arguments, (std::vector<std::string>{"--file-selection", "--filename=./",
                                                          "--file-filter=Style | *.style.json", "--save",
                                                          "--confirm-overwrite"}));

    zenity.output = "/data/My Project\n";
    EXPECT_EQ(dialogs.pick_folder("Pick a folder to save the project into"),
              std::filesystem::path("/data/My Project"));
    EXPECT_EQ(zenity.arguments, (std::vector<std::string>{"--file-selection", "--directory",
                                                          "--title=Pick a folder to save the project into"}));
}

TEST(ZenityFileDialogs, SaveKeepsAGivenExtension) {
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

TEST(ZenityFileDialogs, CancelAndFailuresGiveNothing) {
    struct Case {
        const char* name;
        std::string output;
        ChildExit exit;
    };
    const Case cases[] = {
        {"cancelled", "", {1, std::nullopt}},
        {"error exit", "/tmp/x\n", {5, std::nullopt}},
        {"killed", "/tmp/x\n", {std::nullopt, 9}},
        {"nothing chosen", "\n", {0, std::nullopt}},
    };
    for (const Case& c : cases) {
        ScriptedZenity zenity(c.output, c.exit);
        ZenityFileDialogs dialogs(zenity.spawner());
        EXPECT_EQ(dialogs.open_file("", kStyle, "."), std::nullopt) << c.name;
        EXPECT_EQ(dialogs.open_files("", kStyle, "."), std::nullopt) << c.name;
        EXPECT_EQ(dialogs.save_file("", kStyle, ".", "style.json"), std::nullopt) << c.name;
        EXPECT_EQ(dialogs.pick_folder("t"), std::nullopt) << c.name;
    }
    ZenityFileDialogs unstartable(
        [](const std::filesystem::path&, const std::vector<std::string>&)
            -> std::variant<std::unique_ptr<ChildProcess>, SpawnError> { return SpawnError{"no"}; });
    EXPECT_EQ(unstartable.open_file("", kStyle, "."), std::nullopt);
    ScriptedZenity never_started;
    ZenityFileDialogs missing(never_started.spawner(), "no-such-dialog-program");
    EXPECT_EQ(missing.open_file("", kStyle, "."), std::nullopt);
}

} // namespace
} // namespace quorlith::platform
