#include "platform/staged_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>

#include "platform/file_operations.h"
#include "platform/folder_lock.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/regular_file.h"
#include "util/utf8.h"

namespace quorlith::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "quorlith::platform::staged_write";
constexpr std::string_view kPrefixes[] = {".quorlith-save-", ".quorlith-export-"};
constexpr std::size_t kTokenLength = 16;
constexpr std::string_view kJournalFirstLine = "quorlith staging folder\n";
constexpr std::string_view kPlanFirstLine = "quorlith plan 1\n";
// A plan names a few files per grid and layer; a file far beyond that is none of ours.
constexpr std::size_t kPlanLimit = 64u << 20;

std::string text_of(const fs::path& path) {
    return "\"" + to_valid_utf8(path.string()) + "\"";
}

std::string token() {
    static std::mutex mutex;
    static std::mt19937_64 generator{[] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device() ^ static_cast<std::uint64_t>(::getpid());
    }()};
    std::lock_guard lock(mutex);
    return fmt::format("{:016x}", generator());
}

bool is_hex_token(std::string_view s) {
    return s.size() == kTokenLength &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether `name` is one a staging folder gets: a prefix and a token, nothing else.
bool staging_name(std::string_view name) {
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](std::string_view prefix) {
        return name.starts_with(prefix) && is_hex_token(name.substr(prefix.size()));
    });
}

std::string journal_text(std::string_view name) {
    return fmt::format("{}{}\nprocess {}\n", kJournalFirstLine, name, ::getpid());
}

// The journal of the staging folder `name`: its first two lines, then "process " and the
// writer's id (only ever shown in the log).
bool whole_journal(std::string_view text, std::string_view name) {
    const std::string start = fmt::format("{}{}\nprocess ", kJournalFirstLine, name);
    if (!text.starts_with(start) || !text.ends_with("\n")) return false;
    const std::string_view id = text.substr(start.size(), text.size() - start.size() - 1);
    return !id.empty() && id.size() <= 20 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a writer ended between making its folder and finishing the journal leaves.
bool journal_begun(std::string_view text, std::string_view name) {
    const std::string start = fmt::format("{}{}\nprocess ", kJournalFirstLine, name);
    if (text.size() <= start.size()) return std::string_view(start).starts_with(text);
    const std::string_view id = text.substr(start.size());
    return text.starts_with(start) && id.size() <= 20 &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> read_small(const fs::path& path, std::size_t limit) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    RegularFile file = RegularFile::open(path);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Path bytes in a plan line: no blank, no control byte, no byte beyond ASCII as they are.
std::string escaped(const fs::path& path) {
    std::string out;
    for (const char c : path.native()) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || b == '%')
            out += fmt::format("%{:02X}", b);
        else
            out += c;
    }
    return out;
}

std::optional<fs::path> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) return std::nullopt;
        if (std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr != text.data() + i + 3)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    if (out.empty()) return std::nullopt;
    return fs::path(out);
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const auto blank = line.find(' ');
        out.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) break;
        line.remove_prefix(blank + 1);
    }
    return out;
}

template <typename T> bool number(std::string_view text, T& value) {
    return !text.empty() && std::from_chars(text.data(), text.data() + text.size(), value).ptr == text.data() + text.size();
}

bool is_staged_file(const fs::path& path, std::string_view staging) {
    return path.begin() != path.end() && *path.begin() == fs::path(staging);
}

// A path of a plan read back: inside the folder, and inside the staging folder or outside it
// as its role wants.
bool sound(const fs::path& path, std::string_view staging, bool staged) {
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    for (const fs::path& part : path)
        if (part == ".." || part == "." || part.empty()) return false;
    return is_staged_file(path, staging) == staged;
}

bool plan_fits(const WritePlan& plan, std::string_view staging) {
    for (const auto& a : plan.asides)
        if (!sound(a.file, staging, false) || !sound(a.aside, staging, true)) return false;
    for (const auto& p : plan.puts)
        if (!sound(p.from, staging, true) || !sound(p.to, staging, false)) return false;
    for (const auto& d : plan.drops)
        if (!sound(d.file, staging, false)) return false;
    return sound(plan.commit.from, staging, true) && sound(plan.commit.to, staging, false);
}

void log_failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
    QLOG_WARN(kTarget, "Could not {} {}: {}", what, text_of(path), ec.message());
}

// Before the commit: the new files that are in place go, the moved-aside ones come back.
// False when something stays for a later repair.
bool roll_back(const fs::path& folder, const WritePlan& plan) {
    auto& files = *file_operations();
    bool whole = true;
    for (auto it = plan.puts.rbegin(); it != plan.puts.rend(); ++it) {
        const fs::path to = folder / it->to;
        if (file_identity(to) != it->identity) continue;
        if (const std::error_code ec = files.remove(to)) {
            log_failure("remove the new file", to, ec);
            whole = false;
        }
    }
    for (auto it = plan.asides.rbegin(); it != plan.asides.rend(); ++it) {
        const fs::path aside = folder / it->aside, file = folder / it->file;
        const auto there = file_identity(aside);
        if (!there) continue;
        if (*there != it->identity) {
            QLOG_WARN(kTarget, "{} is not the file that was moved aside there; it stays", text_of(aside));
            whole = false;
            continue;
        }
        if (file_identity(file)) {
            QLOG_WARN(kTarget, "Cannot put {} back: something else is there now", text_of(file));
            whole = false;
            continue;
        }
        if (const std::error_code ec = files.rename(aside, file)) {
            log_failure("put back", file, ec);
            whole = false;
        }
    }
    return whole;
}

// After the commit: the moved-aside files and the dropped ones go. False when something stays.
bool finish_plan(const fs::path& folder, const WritePlan& plan, std::vector<std::string>& problems) {
    auto& files = *file_operations();
    bool whole = true;
    for (const auto& a : plan.asides) {
        const fs::path aside = folder / a.aside;
        const auto there = file_identity(aside);
        if (!there) continue;
        if (*there != a.identity) {
            QLOG_WARN(kTarget, "{} is not the file that was moved aside there; it stays", text_of(aside));
            whole = false;
            continue;
        }
        if (const std::error_code ec = files.remove(aside)) {
            log_failure("remove the replaced file", aside, ec);
            problems.push_back(fmt::format("the replaced file {} could not be removed: {}", text_of(folder / a.file),
                                           ec.message()));
            whole = false;
        }
    }
    for (const auto& d : plan.drops) {
        const fs::path file = folder / d.file;
        if (file_identity(file) != d.identity) continue;
        if (const std::error_code ec = files.remove(file)) {
            log_failure("remove", file, ec);
            problems.push_back(fmt::format("the file {} could not be removed: {}", text_of(file), ec.message()));
            whole = false;
        }
    }
    return whole;
}

// Entry by entry, the deepest first and the journal last: a folder cut off while it is removed
// still shows whose it is.
void remove_staging_folder(const fs::path& path) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->path() != path / "journal") entries.push_back(it->path());
    if (!ec) {
        std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
            return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
        });
        entries.push_back(path / "journal");
        entries.push_back(path);
        auto& files = *file_operations();
        for (const fs::path& entry : entries)
            if ((ec = files.remove(entry))) break;
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        QLOG_WARN(kTarget, "Could not remove {}: {}", text_of(path), ec.message());
}

// One staging folder that `repair_staged_writes` found.
void repair_one(const fs::path& folder, const fs::path& staging) {
    const std::string name = staging.filename().string();
    const auto journal = read_small(staging / "journal", 4096);
    if (!journal || !whole_journal(*journal, name)) {
        // A writer ended before its journal was whole leaves nothing else in its folder.
        std::error_code ec;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path().filename());
        if (ec) return;
        const bool only_journal = entries.empty() || (entries.size() == 1 && entries[0] == "journal" && journal);
        if (!only_journal || (journal && !journal_begun(*journal, name))) return;
        auto& files = *file_operations();
        if (!entries.empty() && files.remove(staging / "journal")) return;
        if (const std::error_code removed = files.remove(staging)) log_failure("remove", staging, removed);
        return;
    }
    const auto plan_text = read_small(staging / "plan", kPlanLimit);
    const auto plan = plan_text ? WritePlan::parse(*plan_text) : std::nullopt;
    if (!plan) {
        // Nothing outside the staging folder was changed yet, or everything is done.
        QLOG_INFO(kTarget, "Removing {}, left by a write that ended before it changed anything", text_of(staging));
        remove_staging_folder(staging);
        return;
    }
    if (!plan_fits(*plan, name)) {
        QLOG_WARN(kTarget, "The plan in {} names files it cannot have written; the folder stays", text_of(staging));
        return;
    }
    const bool committed = !file_identity(folder / plan->commit.from);
    // "process N": only for the log; whether the writer runs, the lock the caller holds says.
    const auto at = journal->rfind("process ");
    const std::string writer = journal->substr(at, journal->size() - at - 1);
    bool whole = false;
    if (committed) {
        QLOG_INFO(kTarget, "Finishing the change to {} that {} left midway", text_of(folder), writer);
        std::vector<std::string> problems;
        whole = finish_plan(folder, *plan, problems);
    } else {
        QLOG_WARN(kTarget, "Undoing the change to {} that {} left midway", text_of(folder), writer);
        whole = roll_back(folder, *plan);
    }
    if (!whole) return;
    if (const std::error_code ec = file_operations()->remove(staging / "plan")) {
        log_failure("remove", staging / "plan", ec);
        return;
    }
    remove_staging_folder(staging);
}

} // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::string WritePlan::text() const {
    std::string out(kPlanFirstLine);
    const auto line = [&](std::string_view word, const fs::path& a, const fs::path* b, FileIdentity id) {
        out += fmt::format("{} {}", word, escaped(a));
        if (b) out += " " + escaped(*b);
        out += fmt::format(" {} {}\n", static_cast<std::uint64_t>(id.device), static_cast<std::uint64_t>(id.inode));
    };
    for (const auto& a : asides) line("aside", a.file, &a.aside, a.identity);
    for (const auto& p : puts) line("put", p.from, &p.to, p.identity);
    line("commit", commit.from, &commit.to, commit.identity);
    for (const auto& d : drops) line("drop", d.file, nullptr, d.identity);
    out += "end\n";
    return out;
}

std::optional<WritePlan> WritePlan::parse(std::string_view text) {
    if (!text.starts_with(kPlanFirstLine) || !text.ends_with("\nend\n")) return std::nullopt;
    text.remove_prefix(kPlanFirstLine.size());
    text.remove_suffix(4);
    WritePlan plan;
    bool has_commit = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto w = words(line);
        const bool two_paths = !w.empty() && w[0] != "drop";
        if (w.size() != (two_paths ? 5u : 4u)) return std::nullopt;
        const auto a = unescaped(w[1]);
        const auto b = two_paths ? unescaped(w[2]) : std::optional<fs::path>(fs::path());
        std::uint64_t device = 0, inode = 0;
        if (!a || !b || !number(w[w.size() - 2], device) || !number(w[w.size() - 1], inode)) return std::nullopt;
        const FileIdentity id{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        if (w[0] == "aside") {
            plan.asides.push_back({*a, *b, id});
        } else if (w[0] == "put") {
            plan.puts.push_back({*a, *b, id});
        } else if (w[0] == "commit" && !has_commit) {
            plan.commit = {*a, *b, id};
            has_commit = true;
        } else if (w[0] == "drop") {
            plan.drops.push_back({*a, id});
        } else {
            return std::nullopt;
        }
    }
    if (!has_commit) return std::nullopt;
    return plan;
}

std::variant<std::unique_ptr<StagedWrite>, std::string> StagedWrite::begin(const fs::path& folder,
                                                                           std::string_view kind) {
    using Result = std::variant<std::unique_ptr<StagedWrite>, std::string>;
    auto& files = *file_operations();
    for (int attempt = 0;; ++attempt) {
        const std::string name = fmt::format(".quorlith-{}-{}", kind, token());
        const fs::path path = folder / name;
        if (::mkdir(path.c_str(), 0777) != 0) {
            if (errno == EEXIST && attempt < 8) continue;
            return Result(fmt::format("Could not make the folder {}: {}", text_of(path), std::strerror(errno)));
        }
        std::unique_ptr<StagedWrite> write(new StagedWrite(folder, path));
        if (const std::error_code ec = files.write(path / "journal", journal_text(name)))
            return Result(fmt::format("Could not write {}: {}", text_of(path / "journal"), ec.message()));
        if (const std::error_code ec = files.flush(folder))
            return Result(fmt::format("Could not flush the folder {} to the disk: {}", text_of(folder), ec.message()));
        return Result(std::move(write));
    }
}

StagedWrite::~StagedWrite() {
    try {
        if (state_ == State::Swapping) {
            state_ = roll_back(folder_, plan_) && !file_operations()->remove(path_ / "plan") ? State::Done
                                                                                                     : State::Kept;
        } else if (state_ == State::Committed) {
            (void)finish();
        }
        if (state_ != State::Kept) remove_staging_folder(path_);
    } catch (const std::exception& e) {
        QLOG_ERROR(kTarget, "Cleaning up {} failed: {}", text_of(path_), e.what());
    }
}

fs::path StagedWrite::inside(const fs::path& p) const {
    fs::path relative = p.lexically_relative(folder_);
    if (relative.empty() || *relative.begin() == "..") fatal("A staged write names a file outside its folder");
    return relative;
}

void StagedWrite::put(const fs::path& from, const fs::path& to) {
    puts_.emplace_back(from, to);
}

void StagedWrite::move_aside(const fs::path& file) {
    asides_.push_back(file);
}

void StagedWrite::drop(const fs::path& file) {
    drops_.push_back(file);
}

void StagedWrite::commit_with(const fs::path& from, const fs::path& to) {
    commit_.emplace(from, to);
}

std::optional<std::string> StagedWrite::swap() {
    if (state_ != State::Staging || !commit_) fatal("A staged write was swapped twice or without its commit");
    auto& files = *file_operations();
    const std::string staging = path_.filename().string();

    // Every new file is on the disk before a name points at it.
    const auto new_file = [&](const fs::path& from, const fs::path& to) -> std::variant<WritePlan::Put, std::string> {
        if (const std::error_code ec = files.flush(from))
            return fmt::format("Could not flush {} to the disk: {}", text_of(from), ec.message());
        const auto id = file_identity(from);
        if (!id) return fmt::format("The new file {} is gone", text_of(from));
        return WritePlan::Put{inside(from), inside(to), *id};
    };
    for (const auto& [from, to] : puts_) {
        auto put = new_file(from, to);
        if (auto* error = std::get_if<std::string>(&put)) return *error;
        plan_.puts.push_back(std::get<WritePlan::Put>(put));
    }
    {
        auto put = new_file(commit_->first, commit_->second);
        if (auto* error = std::get_if<std::string>(&put)) return *error;
        plan_.commit = std::get<WritePlan::Put>(put);
    }
    std::vector<FileIdentity> kept;
    for (const fs::path& file : asides_) {
        const auto id = file_identity(file);
        // One file under two names (a folder that ignores case) goes aside once.
        if (!id || std::find(kept.begin(), kept.end(), *id) != kept.end()) continue;
        kept.push_back(*id);
        const std::string aside = fmt::format("{}-{}", plan_.asides.size(), file.filename().string());
        plan_.asides.push_back({inside(file), fs::path(staging) / "old" / aside, *id});
    }
    std::set<fs::path> targets;
    for (const auto& p : plan_.puts) targets.insert(p.to.lexically_normal());
    targets.insert(plan_.commit.to.lexically_normal());
    for (const fs::path& file : drops_) {
        std::error_code ec;
        const auto id = file_identity(file);
        if (!id || !fs::is_regular_file(fs::symlink_status(file, ec))) continue;
        if (std::find(kept.begin(), kept.end(), *id) != kept.end() || targets.contains(inside(file).lexically_normal()))
            continue;
        kept.push_back(*id);
        plan_.drops.push_back({inside(file), *id});
    }

    if (const std::error_code ec = files.write(path_ / "plan", plan_.text()))
        return fmt::format("Could not write {}: {}", text_of(path_ / "plan"), ec.message());
    if (const std::error_code ec = files.flush(path_)) {
        files.remove(path_ / "plan");
        return fmt::format("Could not flush the folder {} to the disk: {}", text_of(path_), ec.message());
    }
    state_ = State::Swapping;

    const auto undo = [&](std::string error) -> std::optional<std::string> {
        const bool whole = roll_back(folder_, plan_) && !files.remove(path_ / "plan");
        state_ = whole ? State::Done : State::Kept;
        if (!whole) error += " (what is left is repaired at the next save, load or export into the folder)";
        return error;
    };
    if (!plan_.asides.empty()) {
        std::error_code ec;
        fs::create_directory(path_ / "old", ec);
        if (ec) return undo(fmt::format("Could not make the folder {}: {}", text_of(path_ / "old"), ec.message()));
    }
    for (const auto& a : plan_.asides)
        if (const std::error_code ec = files.rename(folder_ / a.file, folder_ / a.aside))
            return undo(fmt::format("Could not replace {}: {}", text_of(folder_ / a.file), ec.message()));
    for (const auto& p : plan_.puts)
        if (const std::error_code ec = files.rename(folder_ / p.from, folder_ / p.to))
            return undo(fmt::format("Could not put {} in place: {}", text_of(folder_ / p.to), ec.message()));
    if (const std::error_code ec = files.rename(folder_ / plan_.commit.from, folder_ / plan_.commit.to))
        return undo(fmt::format("Could not put {} in place: {}", text_of(folder_ / plan_.commit.to), ec.message()));
    state_ = State::Committed;

    // The renames reach the disk before anything of the previous files is removed.
    std::set<fs::path> folders = {folder_, path_};
    for (const auto& p : plan_.puts) folders.insert((folder_ / p.to).parent_path());
    for (const auto& a : plan_.asides) folders.insert((folder_ / a.file).parent_path());
    folders.insert((folder_ / plan_.commit.to).parent_path());
    if (!plan_.asides.empty()) folders.insert(path_ / "old");
    for (const fs::path& f : folders)
        if (const std::error_code ec = files.flush(f))
            notes_.push_back(fmt::format("the folder {} could not be flushed to the disk: {}", text_of(f), ec.message()));
    return std::nullopt;
}

std::vector<std::string> StagedWrite::finish() {
    std::vector<std::string> problems = std::move(notes_);
    notes_.clear();
    if (state_ != State::Committed) return problems;
    if (!finish_plan(folder_, plan_, problems)) {
        state_ = State::Kept;
        return problems;
    }
    if (const std::error_code ec = file_operations()->remove(path_ / "plan")) {
        problems.push_back(fmt::format("the file {} could not be removed: {}", text_of(path_ / "plan"), ec.message()));
        state_ = State::Kept;
        return problems;
    }
    state_ = State::Done;
    remove_staging_folder(path_);
    return problems;
}

void repair_staged_writes(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    // Never throws: a folder that cannot be listed has nothing to repair.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!staging_name(path.filename().string())) continue;
        std::error_code kind;
        if (fs::is_directory(fs::symlink_status(path, kind))) found.push_back(path);
    }
    for (const fs::path& staging : found) repair_one(folder, staging);
}

void repair_folder_if_free(const fs::path& folder) {
    auto lock = FolderLock::take(folder, std::chrono::milliseconds(0));
    if (lock.index() == 0) repair_staged_writes(folder);
}

} // namespace quorlith::platform
