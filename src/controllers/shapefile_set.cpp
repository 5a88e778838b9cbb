#include "controllers/shapefile_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/folder_entries.h"
#include "util/error_text.h"
#include "util/utf8.h"

namespace quorlith {
namespace fs = std::filesystem;
namespace {

// Matched without regard to the case of ASCII letters (the stem before them as the folder folds it).
constexpr std::string_view kExtensions[] = {"shp", "shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx", "idm", "ind", "shp.xml"};

// The new parts go in with the main file last.
constexpr std::string_view kPlaceOrder[] = {"cpg", "prj", "dbf", "shx", "shp"};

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

std::mutex& claims_mutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: the save thread leaves its claims as it ends, which may be while the
// process ends.
std::set<std::string>& claimed_sets() {
    static auto* s = new std::set<std::string>();
    return *s;
}

// The set's folder by device and inode where it exists, else by its path with the links of
// the part that exists resolved.
std::string claim_key(const fs::path& shp) {
    const fs::path folder = shp.has_parent_path() ? shp.parent_path() : fs::path(".");
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return fmt::format("{}:{}/{}", static_cast<unsigned long long>(st.st_dev),
                           static_cast<unsigned long long>(st.st_ino), shp.stem().string());
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(folder, ec);
    if (ec) resolved = folder.lexically_normal();
    return (resolved / shp.stem()).string();
}

} // namespace

std::variant<std::vector<fs::path>, std::string> set_files(const fs::path& shp, const fs::path& scratch) {
    const fs::path folder = shp.parent_path();
    auto listed = platform::folder_entries(folder);
    if (auto* error = std::get_if<std::error_code>(&listed))
        return fmt::format("The folder {} cannot be read: {}", text_of(folder.empty() ? fs::path(".") : folder),
                           system_error_text(*error));
    const auto& entries = std::get<std::vector<std::string>>(listed);
    const std::string stem = shp.stem().string();
    // By part, in the order of kExtensions: the main file goes aside first.
    std::vector<std::pair<std::size_t, fs::path>> found;
    for (const std::string& entry : entries) {
        // The entry's own spelling of the extension after a name that may be the stem's.
        std::string_view extension;
        const auto part = std::find_if(std::begin(kExtensions), std::end(kExtensions), [&](std::string_view e) {
            const std::string_view name = entry;
            if (name.size() <= e.size() + 1) return false;
            extension = name.substr(name.size() - e.size() - 1);
            return platform::same_ignoring_ascii_case(extension, "." + std::string(e)) &&
                   platform::may_be_one_name(name.substr(0, name.size() - extension.size()), stem);
        });
        if (part == std::end(kExtensions)) continue;
        // The set's own stem with the entry's extension reaches this entry: the entry itself,
        // or on a folder that ignores case the one it answers with.
        const fs::path spelled = folder / (stem + std::string(extension));
        const platform::Reached reached = platform::entry_reached(spelled, entries, scratch);
        if (reached.entry == folder / entry) {
            found.emplace_back(static_cast<std::size_t>(part - std::begin(kExtensions)), folder / entry);
        } else if (reached.may_be(folder / entry)) {
            // Neither moved aside as the set's nor left as another's: a file of either kind
            // would be lost.
            return fmt::format("the folder {} answers to {} with one of its files, and which one cannot be told "
                               "(it takes names for one that this program tells apart, or the other way round)",
                               text_of(folder.empty() ? fs::path(".") : folder), text_of(spelled.filename()));
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> files;
    for (auto& [part, file] : found) files.push_back(std::move(file));
    return files;
}

fs::path set_part(const fs::path& shp, std::string_view extension) {
    if (extension == "shp.xml" || extension == "SHP.XML")
        return shp.parent_path() / (shp.stem().string() + "." + std::string(extension));
    fs::path p = shp;
    p.replace_extension(std::string(extension));
    return p;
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

SetReplacement::SetReplacement(fs::path shp, fs::path staging) : shp_(std::move(shp)), staging_(std::move(staging)) {
    for (std::string_view extension : kPlaceOrder)
        if (extension != "prj" || has_projection_file()) new_parts_.push_back(extension);
}

bool SetReplacement::has_projection_file() const {
    return shp_.has_filename() && shp_.has_parent_path();
}

fs::path SetReplacement::temporary(std::string_view extension) const {
    return staging_ / (shp_.stem().string() + "." + std::string(extension));
}

std::vector<fs::path> SetReplacement::new_parts() const {
    std::vector<fs::path> parts;
    for (std::string_view extension : new_parts_) parts.push_back(set_part(shp_, extension));
    return parts;
}

std::optional<std::string> SetReplacement::check() const {
    auto files = set_files(shp_, staging_);
    if (auto* error = std::get_if<std::string>(&files)) return "The shapefile set cannot be written: " + *error;
    for (const fs::path& name : std::get<std::vector<fs::path>>(files))
        if (const auto kind = odd_kind(name))
            return fmt::format("The shapefile set cannot be written: {} is {}", text_of(name), *kind);
    return std::nullopt;
}

std::optional<std::string> SetReplacement::plan(platform::StagedWrite& write, bool commits) const {
    auto files = set_files(shp_, staging_);
    if (auto* error = std::get_if<std::string>(&files)) return "The shapefile set cannot be replaced: " + *error;
    for (const fs::path& file : std::get<std::vector<fs::path>>(files)) write.move_aside(file);
    // The main file comes in last.
    for (std::string_view extension : new_parts_) {
        if (commits && extension == "shp")
            write.commit_with(temporary(extension), set_part(shp_, extension));
        else
            write.put(temporary(extension), set_part(shp_, extension));
    }
    return std::nullopt;
}

} // namespace quorlith
