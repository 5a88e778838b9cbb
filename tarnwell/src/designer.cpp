/*
 * Each button hands a lambda to Platform::spawn, so dialogs and file work block a detached thread
 * instead of the GUI frame. The open and fonts workers send their result through a copied channel
 * sender, and the GUI thread later takes it with apply_received. A shared atomic counter, raised
 * by a RunningWorker that the open and fonts lambdas own, lets awaiting_results tell whether such
 * a worker is still alive. Save has no counter and no channel; it reports only a failure, by
 * message box. Files are read whole under a byte limit and written through a temporary file and a
 * rename.
 */
#include "tarnwell/designer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include <imgui.h>

#include "tarnwell/imgui_style.h"
#include "tarnwell/log.h"
#include "tarnwell/style_json.h"

namespace tarnwell {
namespace {


// A function-local static is built once, on first use, with initialization that is safe across
// threads, and is then shared by the open and save workers.
const FileFilter& style_filter() {
    static const FileFilter filter{"Style", {kStyleExtension}};
    return filter;
}

// The whole file, or why it cannot be read. Only regular files are read: a named pipe
// would block the open (and this worker would never end), a device would never end.
std::variant<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path, std::size_t limit) {
    using Result = std::variant<std::vector<std::uint8_t>, std::string>;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Result(std::in_place_index<1>, std::strerror(errno));
    // Closes the descriptor on every return after a successful open, including each error return.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Result(std::in_place_index<1>, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Result(std::in_place_index<1>, "not a regular file");
    // The file is known to be regular here, so the non-blocking flag is dropped and the reads
    // below wait normally.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The limit is shown in whole MiB: kMaxStyleFileBytes, 16 << 20, gives "larger than 16 MiB".
    const std::string too_large = "larger than " + std::to_string(limit >> 20) + " MiB";
    // Checking the size from fstat refuses an oversized file before any byte is read.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return Result(std::in_place_index<1>, too_large);
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Result(std::in_place_index<1>, std::strerror(errno));
        }
        if (n == 0) break;
        // The size from fstat is checked again while reading, so a file that grows past the limit
        // during the read still fails.
        if (out.size() + static_cast<std::size_t>(n) > limit) return Result(std::in_place_index<1>, too_large);
        out.insert(out.end(), buf, buf + n);
    }
    return Result(std::in_place_index<0>, std::move(out));
}

// Between double quotation marks, with backslashes and quotation marks escaped.
std::string quoted(const std::filesystem::path& path) {
    // For example, the path a"b\c gives "a\"b\\c", quotation marks included.
    std::string out = "\"";
    for (const char c : path.string()) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Counts a worker from its start until the last copy of its work is gone.
class RunningWorker {
public:
    // The lambdas create this with make_shared on the GUI thread, so the count rises before spawn
    // is even called. Copying is deleted so that each increment has exactly one decrement.
    explicit RunningWorker(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { count_->fetch_add(1); }
    ~RunningWorker() { count_->fetch_sub(1); }
    RunningWorker(const RunningWorker&) = delete;
    RunningWorker& operator=(const RunningWorker&) = delete;

private:
    std::shared_ptr<std::atomic<int>> count_;
};

} // namespace

// The counter starts at zero, and font_code_points starts empty, so font checks cover every glyph
// until the program sets it.
StyleDesigner StyleDesigner::create(FontDefinitions fonts, std::shared_ptr<Platform> platform_) {
    auto [style_tx, style_rx] = make_channel<Style>();
    auto [fonts_tx, fonts_rx] = make_channel<FontDefinitions>();
    return StyleDesigner{std::move(style_tx), std::move(style_rx), std::move(fonts_tx), std::move(fonts_rx),
                         std::move(fonts), std::move(platform_), std::make_shared<std::atomic<int>>(0), {}};
}

// A button is true only on the frame of its click, so each click spawns one worker; several clicks
// give several workers that run at once.
void StyleDesigner::file_buttons(const GuiContext& context) {
    if (ImGui::Button("Open Style...")) open_style();
    ImGui::SameLine();
    if (ImGui::Button("Save Style...")) save_style(context);
    ImGui::SameLine();
    if (ImGui::Button("Set Extra Fonts...")) set_extra_fonts();
}

void StyleDesigner::open_style() {
    // The lambda holds its own copy of the platform pointer and of the sender, so the worker does
    // not depend on this designer staying alive.
    platform->spawn([p = platform, tx = style_sender, running = std::make_shared<RunningWorker>(running_workers)] {
        open_style_worker(*p, tx);
    });
}

void StyleDesigner::save_style(const GuiContext& context) {
    // The text is made at the click: later edits do not reach this file.
    platform->spawn([p = platform, text = write_style_json(context.style())]() mutable {
        save_style_worker(*p, std::move(text));
    });
}

void StyleDesigner::set_extra_fonts() {
    // The code points are copied into the lambda because the worker only gets a span over them;
    // that copy lives as long as the worker runs.
    platform->spawn([p = platform, fonts = start_fonts, tx = fonts_sender, used = font_code_points,
                     running = std::make_shared<RunningWorker>(running_workers)] {
        extra_fonts_worker(*p, fonts, tx, used);
    });
}

StyleDesigner::Applied StyleDesigner::apply_received(GuiContext& context) {
    Applied applied;
    // Fonts are taken before the style, one value of each per call; further queued values wait for
    // later calls.
    if (auto fonts = fonts_receiver.try_receive()) {
        context.set_fonts(std::move(*fonts));
        applied.fonts = true;
    }
    if (auto style = style_receiver.try_receive()) {
        context.set_style(std::move(*style));
        applied.style = true;
    }
    return applied;
}

bool StyleDesigner::awaiting_results() const {
    // A worker sends before its count goes, so one that ends between the two reads
    // leaves its value in a channel.
    if (running_workers->load() > 0) return true;
    return fonts_receiver.has_value() || style_receiver.has_value();
}

void open_style_worker(Platform& platform, Sender<Style> sender) {
    // Cancelling returns without sending, and the current style stays as it is.
    const auto path = platform.open_file(style_filter(), ".");
    if (!path) return;
    // A file that cannot be read changes nothing; the user is told why.
    const auto failed = [&](const std::string& why) {
        log_message(LogLevel::Warn, "tarnwell", "Style file " + quoted(*path) + " could not be read: " + why);
        platform.show_error("Open Style", "The style could not be read from " + quoted(*path) + ": " + why);
    };
    const auto bytes = read_whole(*path, kMaxStyleFileBytes);
    if (const auto* problem = std::get_if<std::string>(&bytes)) return failed(*problem);
    const auto& data = std::get<std::vector<std::uint8_t>>(bytes);
    auto result = read_style_json(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (const auto* error = std::get_if<StyleReadError>(&result)) return failed(error->message);
    // The send happens only after a successful parse, so a bad file never replaces the style in
    // use.
    sender.send(std::move(std::get<Style>(result)));
}

void save_style_worker(Platform& platform, std::string text) {
    // The dialog adds ".style.json" to a name chosen without an extension.
    const auto path = platform.save_file(style_filter(), ".", kStyleExtension);
    if (!path) return;
    // A failed save must not pass for a saved one.
    if (const auto problem = write_file_atomically(*path, text))
        platform.show_error("Save Style", "The style could not be saved to " + quoted(*path) + ": " + *problem);
}

void extra_fonts_worker(Platform& platform, const FontDefinitions& start_fonts, Sender<FontDefinitions> sender,
                        std::span<const CodePointRange> code_points) {
    const auto paths = platform.open_files(FileFilter{"Font", {"otf", "ttf"}}, "/usr/share/fonts");
    if (!paths) return;
    FontDefinitions fonts = start_fonts;
    // New families fall back to the start fonts' proportional list, or to their monospace list
    // when there is no proportional family. Example: with proportional ["Base", "Emoji"], the file
    // my.font.otf adds the family "my.font" = ["my.font", "Base", "Emoji"].
    std::optional<std::vector<std::string>> fallback;
    if (auto it = fonts.families.find(FontFamily::proportional()); it != fonts.families.end()) fallback = it->second;
    else if (auto mono = fonts.families.find(FontFamily::monospace()); mono != fonts.families.end())
        fallback = mono->second;
    // Each file the user chose and does not get: its quoted path and why.
    std::vector<std::pair<std::string, std::string>> refused;
    for (const auto& path : *paths) {
        auto bytes = read_whole(path, kMaxFontFileBytes);
        if (const auto* problem = std::get_if<std::string>(&bytes)) {
            log_message(LogLevel::Warn, "tarnwell", "Font file " + quoted(path) + " could not be read; skipped: " + *problem);
            refused.emplace_back(quoted(path), "could not be read: " + *problem);
            continue;
        }
        auto& data = std::get<std::vector<std::uint8_t>>(bytes);
        // The atlas cannot be built from bytes that are not a font, so they never reach it.
        if (const auto problem = font_problem(data, code_points)) {
            log_message(LogLevel::Warn, "tarnwell", "Font file " + quoted(path) + " skipped: " + *problem);
            refused.emplace_back(quoted(path), *problem);
            continue;
        }
        const std::string name = font_name_from_path(path);
        // Two chosen files with the same name here, such as a.ttf and a.otf, share one entry, and
        // the later file replaces the earlier one.
        fonts.font_data[name] = FontData::from_bytes(std::move(data));
        std::vector<std::string> family{name};
        if (fallback) family.insert(family.end(), fallback->begin(), fallback->end());
        fonts.families[FontFamily::named(name)] = std::move(family);
    }
    // The fonts that were taken apply while the user reads why the others were not.
    sender.send(std::move(fonts));
    // One refused file is reported in a single sentence, and several are reported one per line in
    // the same box.
    if (refused.size() == 1) {
        const auto& [file, why] = refused.front();
        platform.show_error("Set Extra Fonts", "The font file " + file + " was not added: " + why);
    } else if (!refused.empty()) {
        std::string text = "These font files were not added:";
        for (const auto& [file, why] : refused) text += "\n" + file + ": " + why;
        platform.show_error("Set Extra Fonts", text);
    }
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    // The temporary file sits in the target's directory because rename only replaces a file within
    // one filesystem.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp swaps the XXXXXX for a unique suffix and creates the file for this user alone; the
    // permissions are set further below.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::optional<std::string>(std::strerror(err));
    };
    std::size_t done = 0;
    // write may take only part of the text, so the loop continues from the count written so far.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // A replaced file keeps its permissions; a new one is readable by all, like a plain create.
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // The data is flushed to disk before the rename, so the name never points to a file whose
    // contents were not written.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
    // close may report a write error that was delayed. The descriptor is released either way, so
    // only the temporary file is removed here, without fail's second close.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::string(std::strerror(err));
    }
    // rename swaps the temporary file in for `path` in one step, replacing any existing file.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::string(std::strerror(err));
    }
    return std::nullopt;
}

} // namespace tarnwell
