#include "platform/dialogs.h"

#include <algorithm>
#include <clocale>
#include <iterator>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <mutex>
#include <vector>

#include "platform/child_process.h"
#include "util/log.h"

namespace quorlith::platform {

namespace {

constexpr const char* kTarget = "quorlith::platform::dialogs";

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

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The text's characters, each a view of its bytes.
std::vector<std::string_view> characters_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= text.size(); ++i)
        if (i == text.size() || starts_character(text[i])) {
            out.push_back(text.substr(start, i - start));
            start = i;
        }
    return out;
}

bool is_blank(std::string_view c) { return c == " " || c == "\t" || c == "\n" || c == "\r"; }
bool is_digit(std::string_view c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

// Whether the box may break a line between characters i and i + 1. Only places where the box's
// line breaking (Unicode's rules) surely allows one: after a blank, and after "/", "-", "?" or "|"
// unless what follows may not start a line or a number goes on.
bool breaks_after(const std::vector<std::string_view>& chars, std::size_t i) {
    if (i + 1 >= chars.size()) return true;
    const std::string_view c = chars[i], next = chars[i + 1];
    if (is_blank(c) || is_blank(next)) return true;
    if (c != "/" && c != "-" && c != "?" && c != "|") return false;
    static constexpr std::string_view kNoLineStart[] = {".", ",", ";", ":", "!", "?", ")", "]", "}", "/", "\"", "'",
                                                        "\u2026"};
    if (std::find(std::begin(kNoLineStart), std::end(kNoLineStart), next) != std::end(kNoLineStart)) return false;
    if (is_digit(next) && (c == "-" || (i > 0 && is_digit(chars[i - 1])))) return false;
    return true;
}

std::string joined(const std::vector<std::string_view>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += chars[i];
    return out;
}

constexpr std::string_view kEllipsis = "\u2026";

// Every run the box could not break keeps its start and end around a "…", kMessageBoxLongestRun
// characters in all.
std::vector<std::string_view> with_runs_cut(const std::vector<std::string_view>& chars) {
    constexpr std::size_t kHead = kMessageBoxLongestRun * 2 / 3;
    constexpr std::size_t kTail = kMessageBoxLongestRun - kHead - 1;
    std::vector<std::string_view> out;
    out.reserve(chars.size());
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!breaks_after(chars, i)) continue;
        const std::size_t run_end = i + 1;
        if (run_end - run_start > kMessageBoxLongestRun) {
            out.insert(out.end(), chars.begin() + static_cast<std::ptrdiff_t>(run_start),
                       chars.begin() + static_cast<std::ptrdiff_t>(run_start + kHead));
            out.push_back(kEllipsis);
            out.insert(out.end(), chars.begin() + static_cast<std::ptrdiff_t>(run_end - kTail),
                       chars.begin() + static_cast<std::ptrdiff_t>(run_end));
        } else {
            out.insert(out.end(), chars.begin() + static_cast<std::ptrdiff_t>(run_start),
                       chars.begin() + static_cast<std::ptrdiff_t>(run_end));
        }
        run_start = run_end;
    }
    return out;
}

// Counts the rows of a text character by character, in either direction.
class RowCount {
public:
    void add(std::string_view c) {
        if (c == "\n") {
            done_ += line_rows();
            line_ = 0;
        } else {
            ++line_;
        }
    }
    std::size_t rows() const { return done_ + line_rows(); }

private:
    std::size_t line_rows() const {
        return std::max<std::size_t>(1, (line_ + kMessageBoxRowCharacters - 1) / kMessageBoxRowCharacters);
    }
    std::size_t done_ = 0;
    std::size_t line_ = 0;
};

// How many characters from the start (or, `backwards`, from the end) stay within both limits.
std::size_t characters_within(const std::vector<std::string_view>& chars, std::size_t max_characters,
                              std::size_t max_rows, bool backwards) {
    RowCount rows;
    std::size_t n = 0;
    while (n < chars.size() && n < max_characters) {
        RowCount next = rows;
        next.add(chars[backwards ? chars.size() - 1 - n : n]);
        if (next.rows() > max_rows) break;
        rows = next;
        ++n;
    }
    return n;
}

// "--name=value" keeps a value that starts with "-" from being read as an option, and
// "--no-markup" shows the text as given (checked: no Pango markup, no backslash escapes).
std::optional<int> run_box(const std::string& program, const char* kind, MessageLevel level,
                           std::string_view title, std::string_view text) {
    std::string shown = fit_message_box_text(text);
    if (shown != text)
        QLOG_WARN(kTarget, "The message box \"{}\" shows its text cut; the whole text: {}", title, text);
    const std::vector<std::string> argv{program,        kind, icon_name(level), "--no-markup", "--title=" + std::string(title),
                                        "--text=" + std::move(shown)};
    const SpawnedProcess child = spawn_without_stdio(argv, message_box_environment(process_environment()));
    if (!child.started()) {
        QLOG_ERROR(kTarget, "Could not show the message box \"{}\" with {}: {}; its text: {}", title, program,
                   child.error, text);
        return std::nullopt;
    }
    return wait_for_exit(child.pid);
}

} // namespace

std::string fit_message_box_text(std::string_view text) {
    const std::vector<std::string_view> whole = characters_of(text);
    const std::vector<std::string_view> chars = with_runs_cut(whole);
    if (chars.size() <= kMessageBoxTextLimit && characters_within(chars, chars.size(), kMessageBoxRows, false) == chars.size())
        return chars.size() == whole.size() ? std::string(text) : joined(chars, 0, chars.size());
    // The start and the end around a "…": two thirds of the characters and rows for the start.
    constexpr std::size_t kHeadCharacters = kMessageBoxTextLimit * 2 / 3;
    constexpr std::size_t kHeadRows = kMessageBoxRows * 2 / 3;
    const std::size_t head = characters_within(chars, kHeadCharacters, kHeadRows, false);
    // The "…" joins the head's last line and the tail's first, which may take a row more.
    const std::size_t tail = std::min(characters_within(chars, kMessageBoxTextLimit - kHeadCharacters - 1,
                                                        kMessageBoxRows - kHeadRows - 1, true),
                                      chars.size() - head);
    std::string out = joined(chars, 0, head);
    out += kEllipsis;
    out += joined(chars, chars.size() - tail, chars.size());
    // The runs on either side of the "…" have become one.
    const std::vector<std::string_view> fitted = with_runs_cut(characters_of(out));
    return joined(fitted, 0, fitted.size());
}

std::size_t message_box_rows(std::string_view text) {
    RowCount rows;
    for (const std::string_view c : characters_of(text)) rows.add(c);
    return rows.rows();
}

std::size_t message_box_longest_run(std::string_view text) {
    const std::vector<std::string_view> chars = characters_of(text);
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        ++run;
        if (breaks_after(chars, i)) {
            longest = std::max(longest, run);
            run = 0;
        }
    }
    return longest;
}

namespace {

// The value of a variable among "NAME=value" entries; none when unset or empty.
std::optional<std::string> variable(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

void set_variable(std::vector<std::string>& environment, std::string_view name, std::optional<std::string> value) {
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.compare(0, name.size(), name) == 0 && entry.size() > name.size() && entry[name.size()] == '=';
    });
    if (value) environment.push_back(std::string(name) + "=" + *value);
}

bool is_utf8_locale(const std::string& name) {
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    const std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset == "UTF-8";
}

} // namespace

std::vector<std::string> message_box_environment(const std::vector<std::string>& environment) {
    const auto non_empty = [&](std::string_view name) {
        auto value = variable(environment, name);
        return value && !value->empty() ? value : std::nullopt;
    };
    const std::optional<std::string> all = non_empty("LC_ALL");
    const std::string ctype = all ? *all : non_empty("LC_CTYPE").value_or(non_empty("LANG").value_or("C"));
    if (is_utf8_locale(ctype)) return environment;
    static const std::optional<std::string> utf8 = []() -> std::optional<std::string> {
        for (const char* name : {"C.UTF-8", "en_US.UTF-8"})
            if (is_utf8_locale(name)) return std::string(name);
        return std::nullopt;
    }();
    if (!utf8) return environment;
    std::vector<std::string> out = environment;
    if (all) {
        set_variable(out, "LC_ALL", std::nullopt);
        set_variable(out, "LC_MESSAGES", all);
    }
    set_variable(out, "LC_CTYPE", utf8);
    return out;
}

ZenityMessageBoxes::ZenityMessageBoxes(std::string program) : program_(std::move(program)) {}

void ZenityMessageBoxes::show(MessageLevel level, std::string_view title, std::string_view text) {
    (void)run_box(program_, kind_flag(level), level, title, text);
}

bool ZenityMessageBoxes::ask_yes_no(MessageLevel level, std::string_view title, std::string_view text) {
    // zenity exits with 0 for Yes, 1 for No and other codes when closed otherwise.
    return run_box(program_, "--question", level, title, text) == 0;
}

namespace {
std::mutex g_mutex;
std::shared_ptr<MessageBoxes> g_boxes;
} // namespace

std::shared_ptr<MessageBoxes> message_boxes() {
    std::lock_guard lock(g_mutex);
    if (!g_boxes) g_boxes = std::make_shared<ZenityMessageBoxes>();
    return g_boxes;
}

void set_message_boxes(std::shared_ptr<MessageBoxes> boxes) {
    std::lock_guard lock(g_mutex);
    g_boxes = std::move(boxes);
}

} // namespace quorlith::platform
