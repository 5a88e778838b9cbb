#include "platform/staged_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <span>

#include <libdeflate.h>
#include <zlib.h>

#include <fmt/format.h>

#include "platform/file_operations.h"
#include "platform/folder_entries.h"
#include "platform/folder_lock.h"
#include "util/error_text.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/utf8.h"

namespace quorlith::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "quorlith::platform::staged_write";
constexpr std::string_view kPrefixes[] = {".quorlith-save-", ".quorlith-export-"};
constexpr std::size_t kTokenLength = 16;
constexpr std::string_view kJournalFirstLine = "quorlith staging folder\n";
constexpr std::string_view kPlanFirstLine = "quorlith plan 2\n";
// What the earlier form of plans began with: files known by device and inode.
constexpr std::string_view kFirstPlanFirstLine = "quorlith plan 1\n";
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
            // What the writer escapes never stands as it is: a NUL among them.
            const auto b = static_cast<unsigned char>(text[i]);
            if (b <= 0x20 || b >= 0x7F) return std::nullopt;
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) return std::nullopt;
        if (std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr != text.data() + i + 3)
            return std::nullopt;
        // A path never holds a NUL; one would cut the name short where the system reads it.
        if (value == 0) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    if (out.empty()) return std::nullopt;
    return fs::path(out);
}

// The blank-separated words of a line; past `most` of them the rest is one more word, so a
// line of blanks costs no more than a whole one.
std::vector<std::string_view> words(std::string_view line, std::size_t most) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        if (out.size() == most) {
            out.push_back(line);
            break;
        }
        const auto blank = line.find(' ');
        out.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) break;
        line.remove_prefix(blank + 1);
    }
    return out;
}

// A number of decimal digits alone; one past T is none (from_chars then leaves `value` as it was).
template <typename T> bool number(std::string_view text, T& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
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
    QLOG_WARN(kTarget, "Could not {} {}: {}", what, text_of(path), system_error_text(ec));
}

bool absent(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// A file that could not be examined or read for another reason than its absence.
struct Fault {
    fs::path path;
    std::error_code error;
};

std::string fault_text(const Fault& fault) {
    return fmt::format("{} cannot be read: {}", text_of(fault.path), system_error_text(fault.error));
}

// A small file of the staging folder read whole: none when nothing is there, an empty optional
// text with `other` for anything but a regular file; a fault else.
struct SmallFile {
    std::optional<std::string> text;
    bool other = false;
};

SmallFile read_small(const fs::path& path, std::size_t limit) {
    auto& files = *file_operations();
    struct stat status {};
    if (const std::error_code ec = files.examine(path, status)) {
        if (absent(ec)) return {};
        throw Fault{path, ec};
    }
    if (!S_ISREG(status.st_mode)) return {std::nullopt, true};
    std::string text;
    if (const std::error_code ec = files.read(path, limit, [&](std::string_view chunk) { text.append(chunk); }, {}))
        throw Fault{path, ec};
    return {std::move(text), false};
}


bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// What is at a place of the plan now.
enum class Seen {
    Absent,  // nothing ("no such file")
    Planned, // the file the plan names there
    Other,   // something else: the user's
};

// `plan_time`: when a plan of the first form was written (its files are known by identity).
Seen look(const fs::path& path, const WritePlan::Known& known, const std::optional<timespec>& plan_time) {
    struct stat status {};
    if (const std::error_code ec = file_operations()->examine(path, status)) {
        if (absent(ec)) return Seen::Absent;
        throw Fault{path, ec};
    }
    if (!S_ISREG(status.st_mode)) return Seen::Other;
    if (known.marks) {
        if (static_cast<std::uint64_t>(status.st_size) != known.marks->size) return Seen::Other;
        // No more than the plan's size is read: a file that grows meanwhile is not the plan's.
        auto marks = file_marks(path, known.marks->size);
        if (auto* error = std::get_if<std::error_code>(&marks)) {
            if (*error == std::errc::file_too_large) return Seen::Other;
            throw Fault{path, *error};
        }
        return std::get<FileMarks>(marks) == *known.marks ? Seen::Planned : Seen::Other;
    }
    if (!known.identity || status.st_dev != known.identity->device || status.st_ino != known.identity->inode)
        return Seen::Other;
    // An inode number is handed to the next new file at once, and an edit in place keeps it.
    return plan_time && !later(status.st_mtim, *plan_time) ? Seen::Planned : Seen::Other;
}

// Whether anything is at `path`; a fault else.
bool there(const fs::path& path) {
    struct stat status {};
    const std::error_code ec = file_operations()->examine(path, status);
    if (!ec) return true;
    if (absent(ec)) return false;
    throw Fault{path, ec};
}

// "A save" or "An export", after the staging folder's name.
std::string writer_of(const fs::path& staging) {
    return staging.filename().string().starts_with(kPrefixes[0]) ? "A save" : "An export";
}

// Up to eight names of a message, then how many more.
class NameList {
public:
    void add(std::string name) {
        if (names_.size() < 8) names_.push_back(std::move(name));
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    std::string text() const {
        std::string out;
        for (std::size_t i = 0; i < names_.size(); ++i) out += (i == 0 ? "" : ", ") + names_[i];
        if (count_ > names_.size()) out += fmt::format(", and {} more", count_ - names_.size());
        return out;
    }

private:
    std::vector<std::string> names_;
    std::size_t count_ = 0;
};

// Where the files of a change that was cut off are now, for a message that leaves them there:
// each as it lies in the folder (moved aside, still in place, new and put in place, new and
// still staged), never as the plan meant it to be. `plan` only when it names no file outside
// the folder and no link on the way (plan_fits, link_on_the_way).
std::string previous_files(const fs::path& folder, const fs::path& staging, const WritePlan* plan) {
    const fs::path old = staging / "old";
    if (!plan) return fmt::format(" The files it moved aside, if any, are in {}.", text_of(old));
    // Whether something is at the path; none when it cannot be looked at.
    const auto at = [](const fs::path& path) -> std::optional<bool> {
        struct stat status {};
        const std::error_code ec = file_operations()->examine(path, status);
        if (!ec) return true;
        if (absent(ec)) return false;
        return std::nullopt;
    };
    NameList moved, in_place, put, staged, missing, unknown;
    std::set<fs::path> replaced; // a new file is there now
    std::vector<const WritePlan::Put*> news;
    for (const auto& p : plan->puts) news.push_back(&p);
    news.push_back(&plan->commit);
    const fs::path staging_name = staging.filename();
    for (const WritePlan::Put* p : news) {
        const auto waiting = at(folder / p->from);
        const auto placed = waiting && !*waiting ? at(folder / p->to) : std::optional<bool>(false);
        if (!waiting || !placed) {
            unknown.add(text_of(p->to));
        } else if (*waiting) {
            staged.add(text_of(p->from.lexically_relative(staging_name)));
        } else if (*placed) {
            put.add(text_of(p->to));
            replaced.insert(p->to.lexically_normal());
        } else {
            missing.add(text_of(p->to));
        }
    }
    for (const auto& a : plan->asides) {
        const auto kept = at(folder / a.aside);
        const auto there_now = kept && !*kept ? at(folder / a.file) : std::optional<bool>(false);
        if (!kept || !there_now)
            unknown.add(text_of(a.file));
        else if (*kept)
            moved.add(fmt::format("{} was {}", text_of(a.aside.filename()), text_of(a.file)));
        else if (*there_now && !replaced.contains(a.file.lexically_normal()))
            in_place.add(text_of(a.file));
        else
            missing.add(text_of(a.file));
    }
    std::string out = moved.empty()
                          ? " It had moved no file aside."
                          : fmt::format(" The files it moved aside are in {} ({}).", text_of(old), moved.text());
    if (!in_place.empty()) out += fmt::format(" Not moved aside, still in place: {}.", in_place.text());
    if (!put.empty()) out += fmt::format(" Its new files put in place: {}.", put.text());
    if (!staged.empty())
        out += fmt::format(" Its new files not in place yet are in {} ({}).", text_of(staging), staged.text());
    if (!missing.empty()) out += fmt::format(" Neither moved aside nor in place: {}.", missing.text());
    if (!unknown.empty()) out += fmt::format(" Cannot be looked at: {}.", unknown.text());
    return out;
}

// What the plan asks, worked out from what is on disk now before anything is touched.
struct Steps {
    std::vector<fs::path> removals;                      // first
    std::vector<std::pair<fs::path, fs::path>> renames;  // then
    std::vector<std::string> refusals; // before the commit: why it cannot be undone
    std::vector<std::string> notes;    // after it: what stays as the user left it
    bool keep_staging = false;         // a file in it is not the plan's
};

// Where the paths of a plan lie in the folder now: the entry each reaches, which on a folder that
// ignores case may be stored under another spelling (a file the change put in place answers to
// the name of the one it moved aside). Each folder is listed once, before anything changes.
class Places {
public:
    // `staging`: the change's staging folder, where the disk is asked which names it takes for one.
    Places(fs::path folder, fs::path staging) : folder_(std::move(folder)), staging_(std::move(staging)) {}

    // The entry `relative` reaches, relative to the folder; the path itself when nothing answers
    // to it; none when it cannot be told which entry it is.
    std::optional<fs::path> key(const fs::path& relative) {
        const fs::path path = folder_ / relative;
        const fs::path parent = path.parent_path();
        auto it = listed_.find(parent);
        if (it == listed_.end()) {
            auto entries = folder_entries(parent);
            if (auto* error = std::get_if<std::error_code>(&entries)) {
                if (!absent(*error)) throw Fault{parent, *error};
                entries = std::vector<std::string>{};
            }
            it = listed_.emplace(parent, std::move(std::get<0>(entries))).first;
        }
        const Reached reached = entry_reached(path, it->second, staging_);
        if (reached.undecided) return std::nullopt;
        return (relative.parent_path() / (reached.entry ? reached.entry->filename() : relative.filename()))
            .lexically_normal();
    }

private:
    fs::path folder_, staging_;
    std::map<fs::path, std::vector<std::string>> listed_;
};

std::string undecided_text(const fs::path& relative) {
    return fmt::format("which file of the folder {} answers to the name {} cannot be told", text_of(relative.parent_path()),
                       text_of(relative.filename()));
}

// Before the commit: the new files that are in place go, the moved-aside ones come back. A
// moved-aside file that is missing stops it: the new file in its place is then all there is.
// Places are compared by the entry their names reach, not by spelling.
Steps undo_steps(const fs::path& folder, const fs::path& staging, const WritePlan& plan,
                 const std::optional<timespec>& plan_time) {
    Steps steps;
    Places places(folder, staging);
    std::set<fs::path> freed, refused;
    std::map<fs::path, const WritePlan::Aside*> aside_of;
    for (const auto& a : plan.asides)
        if (const auto key = places.key(a.file)) aside_of.emplace(*key, &a);
    for (auto it = plan.puts.rbegin(); it != plan.puts.rend(); ++it) {
        // A new file still in the staging folder was not put in place: what has its name is
        // not the save's (and may well hold the same bytes).
        if (there(folder / it->from)) continue;
        const fs::path to = folder / it->to;
        const auto key = places.key(it->to);
        if (!key) {
            steps.refusals.push_back(undecided_text(it->to));
            continue;
        }
        // Nothing in the staging folder where the previous file would be kept, and that file
        // in place: whether or not the put was made (of the same bytes), it stays as it is.
        const auto aside = aside_of.find(*key);
        if (aside != aside_of.end() && !there(folder / aside->second->aside) &&
            look(to, aside->second->known, plan_time) == Seen::Planned)
            continue;
        const Seen seen = look(to, it->known, plan_time);
        if (seen == Seen::Planned) {
            steps.removals.push_back(to);
            freed.insert(*key);
        } else if (seen == Seen::Other) {
            // A plan of the first form cannot tell a copy of its file from another file.
            steps.refusals.push_back(text_of(it->to) + (plan_time ? " cannot be told for the file it put there"
                                                                  : " was changed after that"));
            refused.insert(*key);
        }
    }
    for (auto it = plan.asides.rbegin(); it != plan.asides.rend(); ++it) {
        const fs::path aside = folder / it->aside, file = folder / it->file;
        const Seen seen = look(aside, it->known, plan_time);
        const auto name = places.key(it->file);
        if (seen == Seen::Other) {
            steps.refusals.push_back(fmt::format("{} is not the file that was moved aside there", text_of(it->aside)));
        } else if (!name) {
            steps.refusals.push_back(undecided_text(it->file));
        } else if (seen == Seen::Planned) {
            // Its place is free once the new file that answers to its name is removed.
            if (freed.contains(*name) || !there(file))
                steps.renames.emplace_back(aside, file);
            else if (!refused.contains(*name))
                steps.refusals.push_back(fmt::format("{} was made after that, where the file moved aside goes back",
                                                     text_of(it->file)));
        } else if (freed.contains(*name) || look(file, it->known, plan_time) != Seen::Planned) {
            // Neither kept aside nor in place: the previous file is gone.
            steps.refusals.push_back(
                fmt::format("{}, where {} was moved aside, is missing", text_of(it->aside), text_of(it->file)));
        }
    }
    return steps;
}

// After the commit: the moved-aside files and the dropped ones go; a dropped one only where its
// name reaches no file the change put in place (a folder that ignores case answers to the name
// of a dropped file with a new one whose name it takes for it).
// `why`: what a file that changed meanwhile is told with.
Steps finish_steps(const fs::path& folder, const fs::path& staging, const WritePlan& plan,
                   const std::optional<timespec>& plan_time, std::string_view why) {
    Steps steps;
    for (const auto& a : plan.asides) {
        const fs::path aside = folder / a.aside;
        const Seen seen = look(aside, a.known, plan_time);
        if (seen == Seen::Planned) {
            steps.removals.push_back(aside);
        } else if (seen == Seen::Other) {
            steps.notes.push_back(fmt::format("{} stays, and with it {}: it is not the file that was moved aside there",
                                              text_of(aside), text_of(staging)));
            steps.keep_staging = true;
        }
    }
    if (plan.drops.empty()) return steps;
    Places places(folder, staging);
    std::set<fs::path> put_in_place;
    bool undecided_put = false;
    const auto put = [&](const WritePlan::Put& p) {
        if (const auto key = places.key(p.to))
            put_in_place.insert(*key);
        else
            undecided_put = true;
    };
    for (const auto& p : plan.puts) put(p);
    put(plan.commit);
    for (const auto& d : plan.drops) {
        const fs::path file = folder / d.file;
        const auto key = places.key(d.file);
        if (!key || undecided_put) {
            steps.notes.push_back(fmt::format("{} stays as it is: {}", text_of(file), undecided_text(d.file)));
            continue;
        }
        if (put_in_place.contains(*key)) continue;
        const Seen seen = look(file, d.known, plan_time);
        if (seen == Seen::Planned)
            steps.removals.push_back(file);
        else if (seen == Seen::Other)
            steps.notes.push_back(fmt::format("{} stays as it is: {}", text_of(file), why));
    }
    return steps;
}

// Runs the steps; the first failure ends them and is returned.
std::optional<std::string> run_steps(const Steps& steps) {
    auto& files = *file_operations();
    for (const fs::path& path : steps.removals)
        if (const std::error_code ec = files.remove(path)) {
            log_failure("remove", path, ec);
            return fmt::format("{} could not be removed: {}", text_of(path), system_error_text(ec));
        }
    for (const auto& [aside, file] : steps.renames)
        if (const std::error_code ec = files.rename(aside, file)) {
            log_failure("put back", file, ec);
            return fmt::format("{} could not be put back: {}", text_of(file), system_error_text(ec));
        }
    return std::nullopt;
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
        QLOG_WARN(kTarget, "Could not remove {}: {}", text_of(path), system_error_text(ec));
}

// Whether the staging folder's "old" holds anything: files were moved aside.
bool moved_aside(const fs::path& staging) {
    std::error_code ec;
    fs::directory_iterator it(staging / "old", ec);
    if (ec) {
        if (absent(ec)) return false;
        throw Fault{staging / "old", ec};
    }
    return it != fs::directory_iterator();
}

// The same folder, by device and inode.
bool same_folder(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The first folder on the way from `folder` to a file of the plan that is a symbolic link:
// the repair acts only on what lies in the folder itself, and a copied or handed-over folder
// may hold a link to anywhere. A path whose way ends before the file (nothing there, or a
// file where a folder would be) reaches nothing.
std::optional<fs::path> link_on_the_way(const fs::path& folder, const WritePlan& plan) {
    std::set<fs::path> checked;
    const auto way = [&](const fs::path& relative) -> std::optional<fs::path> {
        fs::path at = folder;
        for (const fs::path& part : relative.parent_path()) {
            at /= part;
            if (!checked.insert(at).second) continue;
            struct stat status {};
            if (const std::error_code ec = file_operations()->examine(at, status)) {
                if (absent(ec)) return std::nullopt;
                throw Fault{at, ec};
            }
            if (S_ISLNK(status.st_mode)) return at;
            if (!S_ISDIR(status.st_mode)) return std::nullopt;
        }
        return std::nullopt;
    };
    std::optional<fs::path> link;
    const auto look_at = [&](const fs::path& relative) {
        if (!link) link = way(relative);
    };
    for (const auto& a : plan.asides) {
        look_at(a.file);
        look_at(a.aside);
    }
    for (const auto& p : plan.puts) {
        look_at(p.from);
        look_at(p.to);
    }
    look_at(plan.commit.from);
    look_at(plan.commit.to);
    for (const auto& d : plan.drops) look_at(d.file);
    return link;
}

// The locks of the folders below `folder` whose files the plan changes, but those held.
std::variant<std::vector<std::unique_ptr<FolderLock>>, std::string>
lock_plan_folders(const fs::path& folder, const WritePlan& plan, std::span<const fs::path> held) {
    std::set<fs::path> below; // in order: a folder before the ones inside it
    const auto add = [&](const fs::path& file) {
        if (const fs::path parent = file.lexically_normal().parent_path(); !parent.empty()) below.insert(parent);
    };
    for (const auto& a : plan.asides) add(a.file);
    for (const auto& p : plan.puts) add(p.to);
    add(plan.commit.to);
    for (const auto& d : plan.drops) add(d.file);
    std::vector<std::unique_ptr<FolderLock>> locks;
    for (const fs::path& relative : below) {
        const fs::path path = folder / relative;
        if (std::any_of(held.begin(), held.end(), [&](const fs::path& h) { return same_folder(h, path); })) continue;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(path, ec))) continue; // nothing of the plan's there to change
        auto taken = FolderLock::take(path, kWriterLockWait);
        if (auto* error = std::get_if<std::string>(&taken)) return *error;
        locks.push_back(std::move(std::get<0>(taken)));
    }
    return locks;
}

// Why this process may not make the steps and then remove the staging folder (unless it is
// kept): the first folder among those they change that it may not write in.
std::optional<std::string> may_not_change(const fs::path& folder, const fs::path& staging, const Steps& steps) {
    std::set<fs::path> folders;
    for (const fs::path& path : steps.removals) folders.insert(path.parent_path());
    for (const auto& [aside, file] : steps.renames) {
        folders.insert(aside.parent_path());
        folders.insert(file.parent_path());
    }
    if (!steps.keep_staging) {
        folders.insert(folder);
        folders.insert(staging);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
            if (fs::is_directory(it->symlink_status(ec))) folders.insert(it->path());
    }
    for (const fs::path& f : folders) {
        if (::faccessat(AT_FDCWD, f.c_str(), W_OK | X_OK, AT_EACCESS) == 0) continue;
        const int error = errno;
        if (error != ENOENT) return fmt::format("{} cannot be written: {}", text_of(f), system_error_text(error));
    }
    return std::nullopt;
}

// One staging folder that `repair_staged_writes` found.
void repair_one(const fs::path& folder, const fs::path& staging, std::span<const fs::path> held, RepairOutcome& out) {
    const std::string name = staging.filename().string();
    const std::string writer = writer_of(staging);
    const auto stop = [&](std::string text, bool unwritable = false) {
        QLOG_WARN(kTarget, "{}", text);
        out.unwritable = (!out.stopped || out.unwritable) && unwritable;
        out.stopped = out.stopped ? *out.stopped + " " + text : text;
    };
    const std::string cut_off = fmt::format("{} into {} was cut off midway", writer, text_of(folder));
    const std::string unchanged = "Nothing was changed; the next save, load or export into the folder tries again.";
    std::optional<WritePlan> plan;
    bool vetted = false; // the plan names only files in the folder, through no link
    try {
        const SmallFile journal = read_small(staging / "journal", 4096);
        if (!journal.text || !whole_journal(*journal.text, name)) {
            // A writer ended before its journal was whole leaves nothing else in its folder;
            // anything else here is not ours.
            std::error_code ec;
            std::vector<fs::path> entries;
            for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
                entries.push_back(it->path().filename());
            if (ec) return;
            const bool only_journal =
                entries.empty() || (entries.size() == 1 && entries[0] == "journal" && journal.text);
            if (!only_journal || (journal.text && !journal_begun(*journal.text, name))) return;
            auto& files = *file_operations();
            if (!entries.empty() && files.remove(staging / "journal")) return;
            if (const std::error_code removed = files.remove(staging)) log_failure("remove", staging, removed);
            return;
        }
        const SmallFile plan_file = read_small(staging / "plan", kPlanLimit);
        if (plan_file.text) plan = WritePlan::parse(*plan_file.text);
        if (!plan) {
            // The renames start only once the whole plan is on the disk: without one, nothing
            // outside the staging folder was changed yet (or everything is done).
            const bool torn = !plan_file.other && (!plan_file.text || !plan_file.text->ends_with("\nend\n"));
            if (torn && !moved_aside(staging)) {
                QLOG_INFO(kTarget, "Removing {}, left by a write that ended before it changed anything", text_of(staging));
                remove_staging_folder(staging);
                return;
            }
            stop(fmt::format("{}, and its plan {} cannot be read as one. Nothing was changed.{}", cut_off,
                             text_of(staging / "plan"), previous_files(folder, staging, nullptr)));
            return;
        }
        if (!plan_fits(*plan, name)) {
            stop(fmt::format("{}, and its plan {} names files it cannot have written. Nothing was changed.{}", cut_off,
                             text_of(staging / "plan"), previous_files(folder, staging, nullptr)));
            return;
        }
        if (const auto link = link_on_the_way(folder, *plan)) {
            stop(fmt::format("{}, and its plan names files through the symbolic link {}, which the repair does not "
                             "follow. Nothing was changed.{}",
                             cut_off, text_of(*link), previous_files(folder, staging, nullptr)));
            return;
        }
        vetted = true;
        auto locks = lock_plan_folders(folder, *plan, held);
        if (auto* error = std::get_if<std::string>(&locks)) {
            stop(fmt::format("{}, and it cannot be repaired now: {}. {}", cut_off, *error, unchanged));
            return;
        }
        std::optional<timespec> plan_time;
        if (!plan->commit.known.marks) {
            struct stat status {};
            if (const std::error_code ec = file_operations()->examine(staging / "plan", status))
                throw Fault{staging / "plan", ec};
            plan_time = status.st_mtim;
        }
        // Made, where the file in place is the one it put there: a staged file gone (a copy
        // that left it out, a hidden folder tidied by hand) proves nothing.
        bool committed = false;
        if (!there(folder / plan->commit.from)) {
            committed = look(folder / plan->commit.to, plan->commit.known, plan_time) == Seen::Planned;
            // A plan of the first form cannot tell its files in a copy of the folder: there its
            // finish removes nothing, and what stays is named.
            if (!committed && (!plan_time || !finish_steps(folder, staging, *plan, plan_time, {}).removals.empty())) {
                stop(fmt::format(
                    "{}, and whether it was finished cannot be told: its new {} is not in {}, and {} is not "
                    "the file it was to put there. Nothing was changed.{}",
                    cut_off, text_of(plan->commit.to.filename()), text_of(staging), text_of(folder / plan->commit.to),
                    previous_files(folder, staging, &*plan)));
                return;
            }
            committed = true;
        }
        // "process N": only for the log; whether the writer runs, the lock the caller holds says.
        const auto at = journal.text->rfind("process ");
        const std::string process = journal.text->substr(at, journal.text->size() - at - 1);
        if (committed) {
            QLOG_INFO(kTarget, "Finishing the change to {} that {} left midway", text_of(folder), process);
            const std::string by = writer == "A save" ? "the save" : "the export";
            // A plan of the first form cannot tell a copy of its file from another file.
            const std::string why =
                plan_time ? fmt::format("it cannot be told for the file that {} was to remove", by)
                          : fmt::format("it changed after {} that was to remove it was cut off", by);
            const Steps steps = finish_steps(folder, staging, *plan, plan_time, why);
            if (auto denied = may_not_change(folder, staging, steps)) {
                stop(fmt::format("{}, and it cannot be finished now: {}. {}", cut_off, *denied, unchanged), true);
                return;
            }
            for (const std::string& note : steps.notes) QLOG_WARN(kTarget, "{}", note);
            out.notes.insert(out.notes.end(), steps.notes.begin(), steps.notes.end());
            if (auto failed = run_steps(steps)) {
                out.notes.push_back(*failed + "; the next save, load or export into the folder tries again");
                return;
            }
            if (steps.keep_staging) return;
        } else {
            QLOG_WARN(kTarget, "Undoing the change to {} that {} left midway", text_of(folder), process);
            const Steps steps = undo_steps(folder, staging, *plan, plan_time);
            if (!steps.refusals.empty()) {
                std::string why;
                for (const std::string& r : steps.refusals) why += (why.empty() ? "" : ", ") + r;
                stop(fmt::format("{} into {} was cut off before it finished, and it cannot be undone: {}. Nothing was "
                                 "changed.{}",
                                 writer, text_of(folder), why, previous_files(folder, staging, &*plan)));
                return;
            }
            if (auto denied = may_not_change(folder, staging, steps)) {
                stop(fmt::format("{}, and it cannot be undone now: {}. {}{}", cut_off, *denied, unchanged,
                                 previous_files(folder, staging, &*plan)),
                     true);
                return;
            }
            if (auto failed = run_steps(steps)) {
                stop(fmt::format("{}, and undoing it failed: {}. The next save, load or export into the folder tries "
                                 "again.{}",
                                 cut_off, *failed, previous_files(folder, staging, &*plan)));
                return;
            }
        }
        if (const std::error_code ec = file_operations()->remove(staging / "plan")) {
            log_failure("remove", staging / "plan", ec);
            return;
        }
        remove_staging_folder(staging);
    } catch (const Fault& fault) {
        stop(fmt::format("{}, and it cannot be repaired now: {}. {}{}", cut_off, fault_text(fault), unchanged,
                         previous_files(folder, staging, vetted ? &*plan : nullptr)));
    }
}

// The CRC-32 of the bytes whose CRC-32 is `crc` followed by `count` zero bytes, without going
// over them: the CRC-32 of the zeros is built by doubling, then joined on.
std::uint32_t crc32_with_zeros(std::uint32_t crc, std::uint64_t count) {
    static const Bytef zero = 0;
    uLong zeros = 0;
    z_off_t length = 0;
    for (int bit = 63; bit >= 0; --bit) {
        if (length > 0) {
            zeros = ::crc32_combine(zeros, zeros, length);
            length *= 2;
        }
        if ((count >> bit) & 1u) {
            zeros = ::crc32(zeros, &zero, 1);
            ++length;
        }
    }
    return static_cast<std::uint32_t>(::crc32_combine(crc, zeros, length));
}

// The plan's files and where they are, relative to `folder`, as they are before the swap.
WritePlan::Known known_by_marks(const FileMarks& marks) {
    return WritePlan::Known{marks, std::nullopt};
}

} // namespace

FileMarks marks_of(std::string_view bytes) {
    return FileMarks{bytes.size(), static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()))};
}

std::variant<FileMarks, std::error_code> file_marks(const fs::path& path, std::uint64_t limit) {
    FileMarks marks;
    std::uint32_t crc = 0;
    const std::error_code ec = file_operations()->read(
        path, limit,
        [&](std::string_view chunk) {
            crc = libdeflate_crc32(crc, chunk.data(), chunk.size());
            marks.size += chunk.size();
        },
        [&](std::uint64_t count) {
            crc = crc32_with_zeros(crc, count);
            marks.size += count;
        });
    if (ec) return ec;
    marks.checksum = crc;
    return marks;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::string WritePlan::text() const {
    // A plan read in the first form stays in it: its files are known by identity alone.
    const bool first_form = !commit.known.marks && commit.known.identity;
    std::string out(first_form ? kFirstPlanFirstLine : kPlanFirstLine);
    const auto line = [&](std::string_view word, const fs::path& a, const fs::path* b, const Known& known) {
        out += fmt::format("{} {}", word, escaped(a));
        if (b) out += " " + escaped(*b);
        if (first_form) {
            const FileIdentity identity = known.identity.value_or(FileIdentity{});
            out += fmt::format(" {} {}\n", static_cast<std::uint64_t>(identity.device),
                               static_cast<std::uint64_t>(identity.inode));
            return;
        }
        const FileMarks marks = known.marks.value_or(FileMarks{});
        out += fmt::format(" {} {:08x}\n", marks.size, marks.checksum);
    };
    for (const auto& a : asides) line("aside", a.file, &a.aside, a.known);
    for (const auto& p : puts) line("put", p.from, &p.to, p.known);
    line("commit", commit.from, &commit.to, commit.known);
    for (const auto& d : drops) line("drop", d.file, nullptr, d.known);
    out += "end\n";
    return out;
}

std::optional<WritePlan> WritePlan::parse(std::string_view text) {
    const bool first_form = text.starts_with(kFirstPlanFirstLine);
    if ((!first_form && !text.starts_with(kPlanFirstLine)) || !text.ends_with("\nend\n")) return std::nullopt;
    text.remove_prefix(kPlanFirstLine.size());
    text.remove_suffix(4);
    WritePlan plan;
    bool has_commit = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto w = words(line, 5);
        const bool two_paths = !w.empty() && w[0] != "drop";
        if (w.size() != (two_paths ? 5u : 4u)) return std::nullopt;
        const auto a = unescaped(w[1]);
        const auto b = two_paths ? unescaped(w[2]) : std::optional<fs::path>(fs::path());
        if (!a || !b) return std::nullopt;
        Known known;
        if (first_form) {
            std::uint64_t device = 0, inode = 0;
            if (!number(w[w.size() - 2], device) || !number(w[w.size() - 1], inode)) return std::nullopt;
            known.identity = FileIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        } else {
            FileMarks marks;
            const std::string_view checksum = w[w.size() - 1];
            if (!number(w[w.size() - 2], marks.size) || checksum.size() != 8 ||
                std::from_chars(checksum.data(), checksum.data() + 8, marks.checksum, 16).ptr != checksum.data() + 8)
                return std::nullopt;
            known.marks = marks;
        }
        if (w[0] == "aside") {
            plan.asides.push_back({*a, *b, known});
        } else if (w[0] == "put") {
            plan.puts.push_back({*a, *b, known});
        } else if (w[0] == "commit" && !has_commit) {
            plan.commit = {*a, *b, known};
            has_commit = true;
        } else if (w[0] == "drop") {
            plan.drops.push_back({*a, known});
        } else {
            return std::nullopt;
        }
    }
    if (!has_commit) return std::nullopt;
    return plan;
}

fs::path writers_folder(const fs::path& folder) {
    // "link/" and "link/." name the link's folder too, and a file put in it is flushed through
    // its parent, spelled "link": the link is what the spelling ends in, less its "/" and ".".
    fs::path named = folder;
    while (named.has_relative_path() && (named.filename().empty() || named.filename() == ".") &&
           named.parent_path() != named)
        named = named.parent_path();
    std::error_code ec;
    if (named.empty() || !fs::is_symlink(fs::symlink_status(named, ec))) return folder;
    fs::path resolved = fs::canonical(folder, ec);
    return ec ? folder : resolved;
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
            return Result(fmt::format("Could not make the folder {}: {}", text_of(path), system_error_text(errno)));
        }
        std::unique_ptr<StagedWrite> write(new StagedWrite(folder, path));
        if (const std::error_code ec = files.write(path / "journal", journal_text(name)))
            return Result(fmt::format("Could not write {}: {}", text_of(path / "journal"), system_error_text(ec)));
        if (const std::error_code ec = files.flush(folder))
            return Result(fmt::format("Could not flush the folder {} to the disk: {}", text_of(folder), system_error_text(ec)));
        return Result(std::move(write));
    }
}

// Undoes the swap from the plan: whether nothing of it is left outside the staging folder.
bool StagedWrite::undo() {
    try {
        const Steps steps = undo_steps(folder_, path_, plan_, std::nullopt);
        for (const std::string& refusal : steps.refusals) QLOG_WARN(kTarget, "Cannot undo the change to {}: {}", text_of(folder_), refusal);
        return steps.refusals.empty() && !run_steps(steps) && !file_operations()->remove(path_ / "plan");
    } catch (const Fault& fault) {
        QLOG_WARN(kTarget, "Cannot undo the change to {}: {}", text_of(folder_), fault_text(fault));
        return false;
    }
}

StagedWrite::~StagedWrite() {
    try {
        if (state_ == State::Swapping) {
            state_ = undo() ? State::Done : State::Kept;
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
            return fmt::format("Could not flush {} to the disk: {}", text_of(from), system_error_text(ec));
        auto marks = file_marks(from);
        if (auto* error = std::get_if<std::error_code>(&marks))
            return fmt::format("Could not read the new file {}: {}", text_of(from), system_error_text(*error));
        return WritePlan::Put{inside(from), inside(to), known_by_marks(std::get<FileMarks>(marks))};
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
    // One file is one entry of its folder, whatever spellings the folder answers to (one that
    // ignores case may give each spelling an inode number of its own): it goes aside or is
    // dropped once, under the name it is stored with.
    std::map<fs::path, std::vector<std::string>> listed;
    const auto stored = [&](const fs::path& file) -> Reached {
        const fs::path folder = file.parent_path();
        auto it = listed.find(folder);
        if (it == listed.end()) {
            auto entries = folder_entries(folder);
            if (entries.index() != 0) return entry_reached(file, path_);
            it = listed.emplace(folder, std::move(std::get<0>(entries))).first;
        }
        return entry_reached(file, it->second, path_);
    };
    std::set<fs::path> kept;
    for (const fs::path& named : asides_) {
        const Reached reached = stored(named);
        if (reached.undecided)
            return fmt::format("Could not tell which file of the folder {} the name {} reaches, to replace it",
                               text_of(named.parent_path()), text_of(named.filename()));
        const auto& file = reached.entry;
        if (!file || kept.contains(file->lexically_normal())) continue;
        auto marks = file_marks(*file);
        if (auto* error = std::get_if<std::error_code>(&marks)) {
            if (absent(*error)) continue;
            return fmt::format("Could not read {} to replace it: {}", text_of(*file), system_error_text(*error));
        }
        kept.insert(file->lexically_normal());
        const std::string aside = fmt::format("{}-{}", plan_.asides.size(), file->filename().string());
        plan_.asides.push_back({inside(*file), fs::path(staging) / "old" / aside, known_by_marks(std::get<FileMarks>(marks))});
    }
    // A new file's name, and the entry there now that answers to it.
    std::set<fs::path> targets;
    // Where it cannot be told which entry that is, every one it may be stays.
    bool undecided_target = false;
    const auto target = [&](const fs::path& to) {
        const fs::path file = folder_ / to;
        targets.insert(file.lexically_normal());
        const Reached reached = stored(file);
        if (reached.entry) targets.insert(reached.entry->lexically_normal());
        for (const fs::path& candidate : reached.candidates) targets.insert(candidate.lexically_normal());
        undecided_target = undecided_target || (reached.undecided && reached.candidates.empty());
    };
    for (const auto& p : plan_.puts) target(p.to);
    target(plan_.commit.to);
    for (const fs::path& named : drops_) {
        std::error_code ec;
        const Reached reached = stored(named);
        const auto& file = reached.entry;
        if (reached.undecided || undecided_target) {
            notes_.push_back(fmt::format("{} stays: which file of the folder its name reaches cannot be told",
                                         text_of(named)));
            continue;
        }
        if (!file || !fs::is_regular_file(fs::symlink_status(*file, ec))) continue;
        const fs::path key = file->lexically_normal();
        if (kept.contains(key) || targets.contains(key)) continue;
        auto marks = file_marks(*file);
        if (auto* error = std::get_if<std::error_code>(&marks)) {
            // Only a file known by its marks is ever removed.
            if (!absent(*error))
                notes_.push_back(fmt::format("{} stays: it could not be read ({})", text_of(*file), system_error_text(*error)));
            continue;
        }
        kept.insert(key);
        plan_.drops.push_back({inside(*file), known_by_marks(std::get<FileMarks>(marks))});
    }

    if (const std::error_code ec = files.write(path_ / "plan", plan_.text()))
        return fmt::format("Could not write {}: {}", text_of(path_ / "plan"), system_error_text(ec));
    if (const std::error_code ec = files.flush(path_)) {
        files.remove(path_ / "plan");
        return fmt::format("Could not flush the folder {} to the disk: {}", text_of(path_), system_error_text(ec));
    }
    state_ = State::Swapping;

    const auto undo_with = [&](std::string error) -> std::optional<std::string> {
        const bool whole = undo();
        state_ = whole ? State::Done : State::Kept;
        if (!whole) error += " (what is left is repaired at the next save, load or export into the folder)";
        return error;
    };
    if (!plan_.asides.empty()) {
        std::error_code ec;
        fs::create_directory(path_ / "old", ec);
        if (ec) return undo_with(fmt::format("Could not make the folder {}: {}", text_of(path_ / "old"), system_error_text(ec)));
    }
    for (const auto& a : plan_.asides)
        if (const std::error_code ec = files.rename(folder_ / a.file, folder_ / a.aside))
            return undo_with(fmt::format("Could not replace {}: {}", text_of(folder_ / a.file), system_error_text(ec)));
    for (const auto& p : plan_.puts)
        if (const std::error_code ec = files.rename(folder_ / p.from, folder_ / p.to))
            return undo_with(fmt::format("Could not put {} in place: {}", text_of(folder_ / p.to), system_error_text(ec)));
    if (const std::error_code ec = files.rename(folder_ / plan_.commit.from, folder_ / plan_.commit.to))
        return undo_with(fmt::format("Could not put {} in place: {}", text_of(folder_ / plan_.commit.to), system_error_text(ec)));
    state_ = State::Committed;

    // The renames reach the disk before anything of the previous files is removed.
    std::set<fs::path> folders = {folder_, path_};
    for (const auto& p : plan_.puts) folders.insert((folder_ / p.to).parent_path());
    for (const auto& a : plan_.asides) folders.insert((folder_ / a.file).parent_path());
    folders.insert((folder_ / plan_.commit.to).parent_path());
    if (!plan_.asides.empty()) folders.insert(path_ / "old");
    for (const fs::path& f : folders)
        if (const std::error_code ec = files.flush(f))
            notes_.push_back(fmt::format("the folder {} could not be flushed to the disk: {}", text_of(f), system_error_text(ec)));
    return std::nullopt;
}

std::vector<std::string> StagedWrite::finish() {
    std::vector<std::string> problems = std::move(notes_);
    notes_.clear();
    if (state_ != State::Committed) return problems;
    try {
        const Steps steps = finish_steps(folder_, path_, plan_, std::nullopt, "it changed while it was replaced");
        problems.insert(problems.end(), steps.notes.begin(), steps.notes.end());
        if (auto failed = run_steps(steps)) {
            problems.push_back(*failed);
            state_ = State::Kept;
            return problems;
        }
        if (steps.keep_staging) {
            state_ = State::Kept;
            return problems;
        }
    } catch (const Fault& fault) {
        problems.push_back(fault_text(fault) + "; the next save, load or export into the folder removes what is left");
        state_ = State::Kept;
        return problems;
    }
    if (const std::error_code ec = file_operations()->remove(path_ / "plan")) {
        problems.push_back(fmt::format("the file {} could not be removed: {}", text_of(path_ / "plan"), system_error_text(ec)));
        state_ = State::Kept;
        return problems;
    }
    state_ = State::Done;
    remove_staging_folder(path_);
    return problems;
}

RepairOutcome repair_staged_writes(const fs::path& folder, std::span<const fs::path> held) {
    RepairOutcome out;
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!staging_name(path.filename().string())) continue;
        std::error_code kind;
        if (fs::is_directory(fs::symlink_status(path, kind))) found.push_back(path);
    }
    if (ec && !absent(ec)) {
        out.stopped = fmt::format("The folder {} cannot be listed: {}", text_of(folder), system_error_text(ec));
        return out;
    }
    for (const fs::path& staging : found) repair_one(folder, staging, held, out);
    return out;
}

std::optional<std::string> unrepaired_changes(const fs::path& folder, std::string_view why) {
    std::optional<std::string> refused;
    const auto refuse = [&](const std::string& text) {
        QLOG_WARN(kTarget, "{}", text);
        refused = refused ? *refused + " " + text : text;
    };
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!staging_name(it->path().filename().string())) continue;
        std::error_code kind;
        if (fs::is_directory(fs::symlink_status(it->path(), kind))) found.push_back(it->path());
    }
    if (ec && !absent(ec))
        return fmt::format("The folder {} cannot be listed: {}", text_of(folder), system_error_text(ec));
    for (const fs::path& staging : found) {
        const std::string cut_off = fmt::format("{} into {} was cut off midway", writer_of(staging), text_of(folder));
        const std::string wait = fmt::format("it is tidied by the next load that can write there ({})", why);
        std::optional<WritePlan> plan;
        bool vetted = false; // the plan names only files in the folder, through no link
        try {
            const SmallFile journal = read_small(staging / "journal", 4096);
            // Not ours, or one that ended before it began: nothing of the folder was changed.
            if (!journal.text || !whole_journal(*journal.text, staging.filename().string())) continue;
            const SmallFile plan_file = read_small(staging / "plan", kPlanLimit);
            if (plan_file.text) plan = WritePlan::parse(*plan_file.text);
            if (!plan) {
                const bool torn = !plan_file.other && (!plan_file.text || !plan_file.text->ends_with("\nend\n"));
                if (torn && !moved_aside(staging)) continue;
                refuse(fmt::format("{}, its plan {} cannot be read as one, and it cannot be repaired now: {}.{}",
                                   cut_off, text_of(staging / "plan"), why, previous_files(folder, staging, nullptr)));
                continue;
            }
            const std::string name = staging.filename().string();
            if (!plan_fits(*plan, name) || link_on_the_way(folder, *plan)) {
                refuse(fmt::format("{}, its plan {} names files it cannot have written, and it cannot be repaired now: "
                                   "{}.{}",
                                   cut_off, text_of(staging / "plan"), why, previous_files(folder, staging, nullptr)));
                continue;
            }
            vetted = true;
            std::optional<timespec> plan_time;
            if (!plan->commit.known.marks) {
                struct stat status {};
                if (const std::error_code failed = file_operations()->examine(staging / "plan", status))
                    throw Fault{staging / "plan", failed};
                plan_time = status.st_mtim;
            }
            const bool staged = there(folder / plan->commit.from);
            if (!staged && look(folder / plan->commit.to, plan->commit.known, plan_time) == Seen::Planned) {
                QLOG_INFO(kTarget, "{}, after it put {} in place: the folder is read as it left it; {}", cut_off,
                          text_of(plan->commit.to), wait);
                continue;
            }
            // None of its renames made: every new file still staged, every previous one in place.
            bool untouched = staged;
            for (const auto& p : plan->puts) untouched = untouched && there(folder / p.from);
            for (const auto& a : plan->asides)
                untouched = untouched && !there(folder / a.aside) && there(folder / a.file);
            if (untouched) {
                QLOG_INFO(kTarget, "{}, before it changed anything: the folder is read as it was; {}", cut_off, wait);
                continue;
            }
            refuse(
                fmt::format("{}, after some of its changes and before the others, and it cannot be finished or undone "
                            "now: {}.{}",
                            cut_off, why, previous_files(folder, staging, &*plan)));
        } catch (const Fault& fault) {
            refuse(fmt::format("{}, and it cannot be told how far: {}.{}", cut_off, fault_text(fault),
                               previous_files(folder, staging, vetted ? &*plan : nullptr)));
        }
    }
    return refused;
}

std::variant<std::vector<std::string>, std::error_code> staging_folders(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (staging_name(it->path().filename().string())) names.push_back(it->path().filename().string());
    if (ec && !absent(ec)) return ec;
    std::sort(names.begin(), names.end());
    return names;
}

bool has_staging_folders(const fs::path& folder) {
    const auto found = staging_folders(folder);
    return found.index() == 1 || !std::get<0>(found).empty();
}

RepairOutcome repair_folder_if_free(const fs::path& folder) {
    auto lock = FolderLock::take(folder, std::chrono::milliseconds(0));
    if (lock.index() != 0) return {};
    return repair_staged_writes(folder);
}

} // namespace quorlith::platform
