#include "controllers/shapefile_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "util/utf8.h"

namespace quorlith {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kExtensions[] = {"shp", "shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx", "idm", "ind",
                                            "shp.xml", "SHP", "SHX", "DBF", "PRJ", "CPG", "QIX", "SBN", "SBX", "IDM",
                                            "IND", "SHP.XML"};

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
std::set<std::string>& claimed_sets() {
    static std::set<std::string> s;
    return s;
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

std::span<const std::string_view> set_part_extensions() {
    return kExtensions;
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
    for (std::string_view extension : kExtensions) {
        const fs::path name = set_part(shp_, extension);
        if (const auto kind = odd_kind(name))
            return fmt::format("The shapefile set cannot be written: {} is {}", text_of(name), *kind);
    }
    return std::nullopt;
}

void SetReplacement::plan(platform::StagedWrite& write, bool commits) const {
    // The main file goes aside first and comes in last.
    for (std::string_view extension : kExtensions) write.move_aside(set_part(shp_, extension));
    for (std::string_view extension : new_parts_) {
        if (commits && extension == "shp")
            write.commit_with(temporary(extension), set_part(shp_, extension));
        else
            write.put(temporary(extension), set_part(shp_, extension));
    }
}

} // namespace quorlith
