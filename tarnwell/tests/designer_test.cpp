/*
 * Tests StyleDesigner's open-style, save-style and extra-fonts actions, which ask a Platform for
 * dialogs and run their work through Platform::spawn, then hand results to a GuiContext only when
 * apply_received is called. ScriptedPlatform answers dialogs from queues, records each dialog and
 * error message, and runs workers on real threads. FakeContext records what was applied and counts
 * it. Most tests follow the same order: queue answers, trigger an action, join_all so every worker
 * has finished sending, then call apply_received once per frame and check the context, the files
 * and the recorded errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "read_file.h"
#include "tarnwell/designer.h"
#include "tarnwell/log.h"
#include "tarnwell/style_json.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// The font tests copy and read these system files, so they need DejaVu installed at exactly these
// paths; copy_file throws if a file is absent.
const fs::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Dialogs answer from a script (cancel once it runs out); workers run on real
// threads that the test joins.
class ScriptedPlatform : public Platform {
public:
    // One record per dialog request; default_extension stays empty for the two open dialogs.
    struct Call {
        std::string kind;
        FileFilter filter;
        fs::path start_dir;
        std::string default_extension;
    };
    // Every member takes the one mutex, so a call made from a worker thread and the test thread's
    // reads of the same vectors do not race.
    std::optional<fs::path> open_file(const FileFilter& filter, const fs::path& start_dir) override {
        std::lock_guard lock(mutex);
        calls.push_back({"open", filter, start_dir, ""});
        return next(open_answers);
    }
    std::optional<std::vector<fs::path>> open_files(const FileFilter& filter, const fs::path& start_dir) override {
        std::lock_guard lock(mutex);
        calls.push_back({"open many", filter, start_dir, ""});
        return next(open_many_answers);
    }
    std::optional<fs::path> save_file(const FileFilter& filter, const fs::path& start_dir,
                                      std::string_view default_extension) override {
        std::lock_guard lock(mutex);
        calls.push_back({"save", filter, start_dir, std::string(default_extension)});
        return next(save_answers);
    }
    void show_error(std::string_view title, std::string_view text) override {
        std::lock_guard lock(mutex);
        errors.emplace_back(std::string(title) + ": " + std::string(text));
    }
    // The work starts running at once on its own thread; it is only stored so join_all can wait
    // for it.
    void spawn(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        threads.emplace_back(std::move(work));
    }
    // The list is swapped out under the lock and joined outside it, so a worker that calls back
    // into the platform while being joined does not deadlock on the mutex. Threads spawned during
    // those joins go into the fresh list and are not joined by this call.
    void join_all() {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex);
            running.swap(threads);
        }
        for (auto& t : running) t.join();
    }
    // Joining here keeps a joinable std::thread from being destroyed, which would call
    // std::terminate.
    ~ScriptedPlatform() override { join_all(); }

    std::mutex mutex;
    // Each dialog pops its own queue; an empty queue reads as a cancelled dialog.
    std::deque<std::optional<fs::path>> open_answers, save_answers;
    std::deque<std::optional<std::vector<fs::path>>> open_many_answers;
    std::vector<Call> calls;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;

private:
    template <typename T>
    static std::optional<T> next(std::deque<std::optional<T>>& answers) {
        if (answers.empty()) return std::nullopt;
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
};

// The counters let a test prove that nothing was applied, not merely that the values did not
// change.
class FakeContext : public GuiContext {
public:
    Style style() const override { return current; }
    void set_style(Style s) override {
        current = std::move(s);
        ++styles_set;
    }
    void set_fonts(FontDefinitions f) override {
        fonts = std::move(f);
        ++fonts_set;
    }
    // Starts at default_style, so a save with no prior edits writes the default style.
    Style current = default_style();
    std::optional<FontDefinitions> fonts;
    int styles_set = 0;
    int fonts_set = 0;
};

class TempDir {
public:
    // The name joins the process id with a per-process counter, so two test processes, or two
    // TempDirs in one process, never share a folder. The space in the name also puts spaces in
    // every path the tests use. A leftover folder with the same name is removed first.
    TempDir() {
        path = fs::temp_directory_path() / ("tarnwell designer " + std::to_string(::getpid()) + " " +
                                            std::to_string(counter++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
    static inline int counter = 0;
};

void write(const fs::path& p, std::string_view text) {
    // Binary mode writes the bytes unchanged; a failed open or write is not reported.
    std::ofstream(p, std::ios::binary) << text;
}

// The font bytes are placeholders. The monospace family names "Mono", which has no font_data
// entry, so font_data holds two entries.
FontDefinitions start_fonts() {
    FontDefinitions d;
    d.font_data["Text"] = FontData::from_bytes({1, 2, 3});
    d.font_data["Icons"] = FontData::from_bytes({4, 5});
    d.families[FontFamily::proportional()] = {"Text", "Icons"};
    d.families[FontFamily::monospace()] = {"Mono", "Icons"};
    return d;
}

class DesignerTest : public ::testing::Test {
protected:
    // Declared before designer because create() takes it. The designer keeps its own shared_ptr,
    // so the platform, and the join in its destructor, outlive the designer.
    std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
    StyleDesigner designer = StyleDesigner::create(start_fonts(), platform);
    FakeContext context;
    TempDir dir;
};

TEST_F(DesignerTest, OpenStyleAppliesTheFileWithDefaultsForMissingKeys) {
    // Only animation_time is given; every other field must come from default_style.
    write(dir.path / "a.style.json", R"({"animation_time": 0.5})");
    platform->open_answers.push_back(dir.path / "a.style.json");
    designer.open_style();
    platform->join_all();
    designer.apply_received(context);
    Style expected = default_style();
    expected.animation_time = 0.5f;
    EXPECT_EQ(context.current, expected);
    ASSERT_EQ(platform->calls.size(), 1u);
    EXPECT_EQ(platform->calls[0].filter.name, "Style");
    EXPECT_EQ(platform->calls[0].filter.extensions, std::vector<std::string>{"style.json"});
    // The open-style dialog filters on the two-part extension "style.json" and starts in the
    // current directory.
    EXPECT_EQ(platform->calls[0].start_dir, ".");
}

// A cancelled dialog is silent. A file that cannot be read (missing, a folder, a named
// pipe, a device, not JSON, not a style) changes nothing and the user is told why.
TEST_F(DesignerTest, OpenStyleFailuresChangeNothingAndSayWhy) {
    platform->open_answers = {std::nullopt};
    designer.open_style();
    platform->join_all();
    EXPECT_TRUE(platform->errors.empty());

    // A FIFO with no writer would block a plain open for reading, so it tests that the reader
    // checks the file type before opening.
    ASSERT_EQ(::mkfifo((dir.path / "pipe.style.json").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder.style.json");
    // Each text breaks one rule the style reader enforces. The rule is named by the substring
    // paired with the file in cases.
    const std::pair<std::string, std::string> files[] = {
        {"text.style.json", "hello"},
        {"array.style.json", "[1, 2]"},
        {"latin1.style.json", "{\"a\": \"caf\xe9\"}"},
        {"twice.style.json", R"({"wrap": true, "wrap": false})"},
        {"surrogate.style.json", R"({"override_text_style": {"Name": "\ud800"}})"},
        {"huge.style.json", R"({"animation_time": 1e999})"},
    };
    for (const auto& [name, text] : files) write(dir.path / name, text);
    // Each path is paired with a substring the error message must contain.
    const std::pair<fs::path, std::string> cases[] = {
        {dir.path / "missing.style.json", "No such file or directory"},
        {dir.path / "folder.style.json", "not a regular file"},
        {dir.path / "pipe.style.json", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.path / "text.style.json", "not JSON"},
        {dir.path / "array.style.json", "top level: expected an object, found array"},
        {dir.path / "latin1.style.json", "ill-formed UTF-8"},
        {dir.path / "twice.style.json", "key \"wrap\" given twice"},
        {dir.path / "surrogate.style.json", "surrogate"},
        {dir.path / "huge.style.json", "1e999"},
    };
    for (const auto& [path, why] : cases) {
        // Replacing the queue, rather than appending, gives each case exactly one dialog answer.
        platform->open_answers = {path};
        designer.open_style();
        platform->join_all();
        designer.apply_received(context);
        // The count stays zero across every case, because no failed read sends a style.
        EXPECT_EQ(context.styles_set, 0) << path;
        ASSERT_EQ(platform->errors.size(), 1u) << path;
        EXPECT_THAT(platform->errors.front(), ::testing::StartsWith("Open Style: The style could not be read from"));
        EXPECT_THAT(platform->errors.front(), ::testing::HasSubstr(why)) << path;
        platform->errors.clear();
    }
}

TEST_F(DesignerTest, TwoStylesAreAppliedOnePerFrameInTheOrderSent) {
    write(dir.path / "1.style.json", R"({"animation_time": 1})");
    write(dir.path / "2.style.json", R"({"animation_time": 2})");
    for (const char* name : {"1.style.json", "2.style.json"}) {
        platform->open_answers.push_back(dir.path / name);
        designer.open_style();
        // Joining between the two actions fixes the order of the two sends, which the per-frame
        // checks below rely on.
        platform->join_all(); // the second worker sends after the first
    }
    designer.apply_received(context);
    EXPECT_EQ(context.current.animation_time, 1.0f);
    designer.apply_received(context);
    EXPECT_EQ(context.current.animation_time, 2.0f);
    // The third frame finds nothing queued, so the count stays at two.
    designer.apply_received(context);
    EXPECT_EQ(context.styles_set, 2);
}

TEST_F(DesignerTest, SaveThenOpenGivesTheSameStyle) {
    // Starts from the built-in style plus two non-default edits, so the round trip covers more
    // than default values.
    context.current = std::get<Style>(read_style_json(builtin_style_json()));
    context.current.visuals.text_cursor_preview = true;
    context.current.text_styles[TextStyle::standard(TextStyle::Kind::Body)].family = FontFamily::named("x");
    const fs::path target = dir.path / "saved.style.json";
    // Existing contents longer than nothing show that the saved file replaces the old bytes
    // instead of being written over them.
    write(target, "old contents that are longer than nothing");
    platform->save_answers.push_back(target);
    designer.save_style(context);
    const Style saved = context.current;
    // The style is taken when save_style is called, so this later edit must not appear in the
    // file.
    context.current = default_style(); // edits after the click do not reach the file
    platform->join_all();
    EXPECT_EQ(testing::read_file(target), write_style_json(saved));
    EXPECT_EQ(platform->calls.back().default_extension, "style.json");
    // Only the target is left in the folder, so any temporary file used for the write was renamed
    // or removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1); // no temporary left

    platform->open_answers.push_back(target);
    designer.open_style();
    platform->join_all();
    designer.apply_received(context);
    EXPECT_EQ(context.current, saved);
    EXPECT_TRUE(platform->errors.empty());
}

TEST_F(DesignerTest, FailedSaveShowsAMessageAndKeepsTheOldFile) {
    // The parent folder does not exist, so the write fails before anything can be replaced.
    platform->save_answers.push_back(dir.path / "no such folder" / "x.style.json");
    designer.save_style(context);
    platform->join_all();
    ASSERT_EQ(platform->errors.size(), 1u);
    EXPECT_TRUE(platform->errors[0].starts_with("Save Style: The style could not be saved to \"")) << platform->errors[0];

    // A target that cannot be replaced (a folder) stays as it was.
    fs::create_directory(dir.path / "taken.style.json");
    // A file inside the folder shows the folder was not removed or emptied by the failed save.
    write(dir.path / "taken.style.json" / "inside", "kept");
    platform->save_answers.push_back(dir.path / "taken.style.json");
    designer.save_style(context);
    platform->join_all();
    EXPECT_EQ(platform->errors.size(), 2u);
    EXPECT_EQ(testing::read_file(dir.path / "taken.style.json" / "inside"), "kept");
    // The single entry is the folder itself, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST_F(DesignerTest, CancelledSaveIsSilent) {
    // No answer is queued, so the dialog cancels and nothing is written or reported.
    designer.save_style(context);
    platform->join_all();
    EXPECT_TRUE(platform->errors.empty());
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST_F(DesignerTest, ExtraFontsBecomeNamedFamiliesBeforeTheStartFamily) {
    fs::copy_file(kDejaVuSans, dir.path / "x.ttf");
    fs::copy_file(kDejaVuMono, dir.path / "x.otf");
    fs::copy_file(kDejaVuSans, dir.path / "my.font.ttf");
    write(dir.path / "fake.ttf", "this is not a font, only text");
    // x.ttf and x.otf both give the name "x", and the later one wins. fake.ttf fails the content
    // check and gone.ttf does not exist, so two of the five files are refused.
    platform->open_many_answers.push_back(std::vector<fs::path>{dir.path / "x.ttf", dir.path / "fake.ttf",
                                                                dir.path / "my.font.ttf", dir.path / "x.otf",
                                                                dir.path / "gone.ttf"});
    std::vector<std::string> warnings;
    std::mutex log_mutex;
    // Workers may log from their own threads, so the hook locks. It is removed after join_all and
    // before the captured locals go out of scope.
    set_log_hook([&](LogLevel, std::string_view, std::string_view message) {
        std::lock_guard lock(log_mutex);
        warnings.emplace_back(message);
    });
    designer.set_extra_fonts();
    platform->join_all();
    set_log_hook(nullptr);
    designer.apply_received(context);
    ASSERT_TRUE(context.fonts.has_value());
    const FontDefinitions& f = *context.fonts;
    EXPECT_EQ(f.font_data.size(), 4u); // Text, Icons, x, my.font
    ASSERT_TRUE(f.font_data.contains("x"));
    // The entry "x" holds the Mono bytes from x.otf, the later of the two files named "x".
    EXPECT_EQ(*f.font_data.at("x").bytes, *FontData::from_bytes([] {
        const std::string b = testing::read_file(kDejaVuMono);
        return std::vector<std::uint8_t>(b.begin(), b.end());
    }()).bytes); // the file returned last
    // A named family lists its own font first, then the fonts of the starting proportional family.
    // The proportional family itself stays unchanged.
    EXPECT_EQ(f.families.at(FontFamily::named("my.font")), (std::vector<std::string>{"my.font", "Text", "Icons"}));
    EXPECT_EQ(f.families.at(FontFamily::proportional()), (std::vector<std::string>{"Text", "Icons"}));
    EXPECT_FALSE(f.font_data.contains("fake"));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("fake.ttf\" skipped: not a readable TrueType or OpenType font"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("gone.ttf\" could not be read"), std::string::npos) << warnings[1];
    // The user is told too, in one box for the action.
    ASSERT_EQ(platform->errors.size(), 1u);
    EXPECT_EQ(platform->errors[0], "Set Extra Fonts: These font files were not added:\n\"" +
                                       (dir.path / "fake.ttf").string() +
                                       "\": not a readable TrueType or OpenType font\n\"" +
                                       (dir.path / "gone.ttf").string() +
                                       "\": could not be read: No such file or directory");
    // Both font extensions are offered, and the dialog starts in the system font folder.
    EXPECT_EQ(platform->calls[0].filter.extensions, (std::vector<std::string>{"otf", "ttf"}));
    EXPECT_EQ(platform->calls[0].start_dir, "/usr/share/fonts");
}

TEST_F(DesignerTest, EachFontsActionStartsAfreshAndAnUnreadableChoiceStillSends) {
    fs::copy_file(kDejaVuSans, dir.path / "first.ttf");
    write(dir.path / "notes.ttf", "this is not a font, only text");
    // A named pipe would block the worker for good if it were opened like a file.
    ASSERT_EQ(::mkfifo((dir.path / "pipe.ttf").c_str(), 0600), 0);
    // One answer per action: one good font; three unreadable paths; a cancel; then one good font
    // and one that is not a font.
    platform->open_many_answers = {std::vector<fs::path>{dir.path / "first.ttf"},
                                   std::vector<fs::path>{dir.path / "missing.ttf", dir.path / "pipe.ttf", "/dev/zero"},
                                   std::nullopt, std::vector<fs::path>{dir.path / "first.ttf", dir.path / "notes.ttf"}};
    for (int i = 0; i < 4; ++i) {
        designer.set_extra_fonts();
        platform->join_all();
    }
    // Only the actions that refused files say so, each in one box.
    ASSERT_EQ(platform->errors.size(), 2u);
    EXPECT_THAT(platform->errors[0], ::testing::StartsWith("Set Extra Fonts: These font files were not added:\n"));
    // A copy per iteration; each string must appear in the first action's single message.
    for (const std::string file : {"missing.ttf\": could not be read: No such file",
                                   "pipe.ttf\": could not be read: not a regular file",
                                   "\"/dev/zero\": could not be read: not a regular file"})
        EXPECT_THAT(platform->errors[0], ::testing::HasSubstr(file));
    // When one file is refused, the message uses a singular wording instead of the list form.
    EXPECT_EQ(platform->errors[1], "Set Extra Fonts: The font file \"" + (dir.path / "notes.ttf").string() +
                                       "\" was not added: not a readable TrueType or OpenType font");
    designer.apply_received(context);
    EXPECT_TRUE(context.fonts->families.contains(FontFamily::named("first")));
    designer.apply_received(context);
    // The second action refused all its files but still sent fonts, built from the starting
    // definitions rather than from the first action's result.
    EXPECT_EQ(*context.fonts, start_fonts());
    designer.apply_received(context); // the cancelled third action sent nothing, the fourth its one font
    EXPECT_TRUE(context.fonts->families.contains(FontFamily::named("first")));
    // Three font sends reached the context, because the cancelled action sent nothing.
    EXPECT_EQ(context.fonts_set, 3);
}

TEST_F(DesignerTest, FontsAreAppliedBeforeTheStyleOfTheSameFrame) {
    // Sends go straight through the senders, without dialogs or workers.
    designer.style_sender.send(default_style());
    designer.fonts_sender.send(start_fonts());
    designer.style_sender.send(default_style());
    struct Order : FakeContext {
        std::vector<char> seen;
        // The comma operator records the call and then forwards it to FakeContext, so the counts
        // still update.
        void set_style(Style s) override { seen.push_back('s'), FakeContext::set_style(std::move(s)); }
        void set_fonts(FontDefinitions f) override { seen.push_back('f'), FakeContext::set_fonts(std::move(f)); }
    } order;
    designer.apply_received(order);
    designer.apply_received(order);
    designer.apply_received(order);
    // Each frame applies at most one fonts value and at most one style, fonts first: frame one
    // applies f then s, frame two applies s, frame three applies nothing.
    EXPECT_EQ(order.seen, (std::vector<char>{'f', 's', 's'}));
}

TEST(FontNames, FromTheFileName) {
    // Only the last extension is dropped, and a name that starts with a dot is kept whole. A byte
    // that is not valid UTF-8 is replaced, while valid multi-byte UTF-8 passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/arial.ttf", "arial"},  {"my.font.otf", "my.font"},     {".hidden", ".hidden"},
        {"noext", "noext"},         {"caf\xe9.ttf", "caf\xEF\xBF\xBD"}, {"\xc3\xa9t\xc3\xa9.otf", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(font_name_from_path(path), name) << path;
}

TEST(FontCheck, OnlyReadableFontsPass) {
    const std::string sans = testing::read_file(kDejaVuSans);
    const auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(font_problem(bytes(sans)), std::nullopt);
    EXPECT_EQ(font_problem(bytes(testing::read_file(kDejaVuMono))), std::nullopt);
    std::string zeroed_directory = sans;
    // Keeps the 12-byte header but zeroes the table records that follow it, so the file is the
    // right size yet has no usable tables.
    std::fill(zeroed_directory.begin() + 12, zeroed_directory.begin() + 400, '\0');
    for (const std::string& bad : {std::string(), std::string("not a font"), sans.substr(0, 1000),
                                   std::string(4096, '\0'), zeroed_directory}) {
        EXPECT_NE(font_problem(bytes(bad)), std::nullopt) << bad.size();
    }
}

TEST(AtomicWrite, ReplacesTheFileWhole) {
    TempDir dir;
    const fs::path target = dir.path / "file with spaces.style.json";
    EXPECT_EQ(write_file_atomically(target, "first"), std::nullopt);
    // The second, shorter write must replace the first whole, with no temporary file left beside
    // it.
    EXPECT_EQ(write_file_atomically(target, "2nd"), std::nullopt);
    EXPECT_EQ(testing::read_file(target), "2nd");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

} // namespace
} // namespace tarnwell
