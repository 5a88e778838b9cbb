#include "controllers/shapefile_set.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "platform/file_operations.h"
#include "util/log.h"
#include "util/utf8.h"

namespace quorlith {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "quorlith::controllers::shapefile_set";

constexpr std::string_view kExtensions[] = {"shp", "shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx",
                                            "SHP", "SHX", "DBF", "PRJ", "CPG", "QIX", "SBN", "SBX"};

// The new parts go in with the main file last; while it is missing, the set counts as cut off.
constexpr std::string_view kPlaceOrder[] = {"cpg", "prj", "dbf", "shx", "shp"};

std::atomic<std::uint64_t> g_counter{0};

std::string text_of(const fs::path& path) {
    return "\"" + to_valid_utf8(path.string()) + "\"";
}

// "a folder", "a symbolic link", ... for an entry that is not a regular file; none for a
// regular file or nothing.
std::optional<std::string_view> odd_kind(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_regular_file(status)) return std::nullopt;
    if (fs::is_directory(status)) return "a folder";
    if (fs::is_symlink(status)) return "a symbolic link";
    return "a special file";
}

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool anything_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string leftover_name(std::string_view stem, std::string_view kind, SetTag tag, std::string_view extension) {
    return fmt::format(".{}.{}-{}-{}.{}", stem, kind, tag.pid, tag.number, extension);
}

std::mutex& claims_mutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& claimed_sets() {
    static std::set<std::string> s;
    return s;
}

std::string claim_key(const fs::path& shp) {
    std::error_code ec;
    fs::path absolute = fs::absolute(shp, ec);
    if (ec) absolute = shp;
    absolute = absolute.lexically_normal();
    return (absolute.parent_path() / absolute.stem()).string();
}

void remove_logged(const fs::path& path) {
    if (const std::error_code ec = platform::file_operations()->remove(path))
        QLOG_WARN(kTarget, "Could not remove {}: {}", text_of(path), ec.message());
}

// The files one replacement left in a folder.
struct Leftovers {
    std::set<std::string> temporary, moved_aside; // extensions
};

} // namespace

SetTag next_set_tag() {
    return {static_cast<long>(::getpid()), g_counter.fetch_add(1)};
}

std::span<const std::string_view> set_part_extensions() {
    return kExtensions;
}

bool other_process_runs(long pid) {
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::unique_ptr<SetClaim> SetClaim::take(const fs::path& shp) {
    std::string key = claim_key(shp);
    std::lock_guard lock(claims_mutex());
    if (!claimed_sets().insert(key).second) return nullptr;
    return std::unique_ptr<SetClaim>(new SetClaim(std::move(key)));
}

SetClaim::~SetClaim() {
    std::lock_guard lock(claims_mutex());
    claimed_sets().erase(key_);
}

SetReplacement::SetReplacement(fs::path shp, SetTag tag) : shp_(std::move(shp)), tag_(tag) {
    for (std::string_view extension : kPlaceOrder)
        if (extension != "prj" || has_projection_file()) new_parts_.push_back(extension);
}

SetReplacement::~SetReplacement() {
    for (std::string_view extension : new_parts_) {
        const fs::path temporary_file = temporary(extension);
        if (anything_at(temporary_file)) remove_logged(temporary_file);
    }
}

bool SetReplacement::has_projection_file() const {
    return shp_.has_filename() && shp_.has_parent_path();
}

fs::path SetReplacement::part(std::string_view extension) const {
    fs::path p = shp_;
    p.replace_extension(std::string(extension));
    return p;
}

fs::path SetReplacement::temporary(std::string_view extension) const {
    return shp_.parent_path() / leftover_name(shp_.stem().string(), "tmp", tag_, extension);
}

fs::path SetReplacement::moved_aside(std::string_view extension) const {
    return shp_.parent_path() / leftover_name(shp_.stem().string(), "old", tag_, extension);
}

std::optional<std::string> SetReplacement::check_parts() const {
    for (std::string_view extension : kExtensions) {
        const fs::path name = part(extension);
        if (const auto kind = odd_kind(name))
            return fmt::format("The shapefile set cannot be written: {} is {}", text_of(name), *kind);
    }
    return std::nullopt;
}

std::optional<std::string> SetReplacement::check() const {
    if (auto refused = check_parts()) return refused;
    for (std::string_view extension : new_parts_) {
        if (anything_at(temporary(extension)))
            return fmt::format("The shapefile set cannot be written: the temporary name {} is taken",
                               text_of(temporary(extension)));
    }
    return std::nullopt;
}

std::optional<std::string> SetReplacement::put_in_place() {
    if (auto refused = check_parts()) return refused;
    auto& files = *platform::file_operations();
    // The main file goes aside first: from then on the set counts as cut off until the new
    // main file is in place.
    for (std::string_view extension : kExtensions) {
        const fs::path name = part(extension);
        if (!anything_at(name)) continue;
        const fs::path aside = moved_aside(extension);
        if (const std::error_code ec = files.rename(name, aside)) {
            undo();
            return fmt::format("Could not replace {}: {}", text_of(name), ec.message());
        }
        aside_.push_back({name, aside});
    }
    for (std::string_view extension : new_parts_) {
        const fs::path name = part(extension);
        if (const std::error_code ec = files.rename(temporary(extension), name)) {
            undo();
            return fmt::format("Could not put {} in place: {}", text_of(name), ec.message());
        }
        placed_.push_back(name);
    }
    return std::nullopt;
}

void SetReplacement::undo() {
    auto& files = *platform::file_operations();
    // The new main file goes first and the previous one comes back last, so an undo cut off
    // midway still reads as a cut-off set.
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) remove_logged(*it);
    placed_.clear();
    for (auto it = aside_.rbegin(); it != aside_.rend(); ++it)
        if (const std::error_code ec = files.rename(it->aside, it->name))
            QLOG_ERROR(kTarget, "Could not put {} back as {}: {}", text_of(it->aside), text_of(it->name), ec.message());
    aside_.clear();
}

std::vector<std::string> SetReplacement::drop_replaced() {
    std::vector<std::string> problems;
    for (const Moved& moved : aside_) {
        if (const std::error_code ec = platform::file_operations()->remove(moved.aside)) {
            QLOG_WARN(kTarget, "Could not remove the replaced file {}: {}", text_of(moved.aside), ec.message());
            problems.push_back(fmt::format("the replaced file {} could not be removed: {}", text_of(moved.aside),
                                           ec.message()));
        }
    }
    aside_.clear();
    placed_.clear();
    return problems;
}

void repair_set_leftovers(const fs::path& folder, const std::optional<std::string>& stem,
                          const std::set<SetTag>& rolled_back) {
    static const std::regex pattern(R"(^\.(.+)\.(tmp|old)-([1-9][0-9]{0,9})-([0-9]{1,20})\.([A-Za-z]{3})$)");
    std::map<std::pair<std::string, SetTag>, Leftovers> found;
    std::error_code ec;
    // Never throws: a folder that cannot be listed has nothing to repair.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, pattern)) continue;
        const std::string extension = m[5].str();
        if (std::find(std::begin(kExtensions), std::end(kExtensions), extension) == std::end(kExtensions)) continue;
        if (stem && m[1].str() != *stem) continue;
        SetTag tag;
        const std::string pid = m[3].str(), number = m[4].str();
        if (std::from_chars(pid.data(), pid.data() + pid.size(), tag.pid).ec != std::errc{} ||
            std::from_chars(number.data(), number.data() + number.size(), tag.number).ec != std::errc{})
            continue;
        if (!regular_file_at(entry.path())) continue;
        auto& leftovers = found[{m[1].str(), tag}];
        (m[2].str() == "tmp" ? leftovers.temporary : leftovers.moved_aside).insert(extension);
    }
    auto& files = *platform::file_operations();
    for (const auto& [key, leftovers] : found) {
        const auto& [set_stem, tag] = key;
        if (other_process_runs(tag.pid)) continue;
        std::unique_ptr<SetClaim> claim;
        if (!stem) {
            claim = SetClaim::take(folder / (set_stem + ".shp"));
            if (!claim) continue;
        }
        const auto temporary = [&](std::string_view e) { return folder / leftover_name(set_stem, "tmp", tag, e); };
        const auto aside = [&](std::string_view e) { return folder / leftover_name(set_stem, "old", tag, e); };
        const auto part = [&](std::string_view e) { return folder / fmt::format("{}.{}", set_stem, e); };
        const bool main_there = anything_at(part("shp"));
        if (leftovers.moved_aside.empty()) {
            QLOG_INFO(kTarget, "Removing the temporary files of an interrupted write of {}", text_of(part("shp")));
        } else if (main_there && !rolled_back.contains(tag)) {
            QLOG_INFO(kTarget, "Removing the files an interrupted write of {} moved aside", text_of(part("shp")));
            for (const std::string& e : leftovers.moved_aside) remove_logged(aside(e));
        } else {
            QLOG_WARN(kTarget, "Putting back the shapefile set {} that an interrupted write left incomplete",
                      text_of(part("shp")));
            for (auto e = std::rbegin(kExtensions); e != std::rend(kExtensions); ++e) {
                if (!leftovers.moved_aside.contains(std::string(*e))) continue;
                if (const auto kind = odd_kind(part(*e))) {
                    QLOG_WARN(kTarget, "Cannot put {} back: {} is {}", text_of(aside(*e)), text_of(part(*e)), *kind);
                    continue;
                }
                if (const std::error_code renamed = files.rename(aside(*e), part(*e)))
                    QLOG_ERROR(kTarget, "Could not put {} back: {}", text_of(part(*e)), renamed.message());
            }
        }
        for (const std::string& e : leftovers.temporary) remove_logged(temporary(e));
    }
}

} // namespace quorlith
