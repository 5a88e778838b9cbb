#pragma once
// Replacing a shapefile set on disk as a whole.
//
// The new set is written in the staging folder of a StagedWrite. The swap moves every file of
// the set there now aside, sidecars of other programs included (spatial and attribute indexes,
// metadata), and puts the new parts in place, the main file last; what the set's files were
// goes with the staging folder once the change is made, or comes back when it is undone.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/staged_write.h"

namespace quorlith {

// The files of the set whose main file is `shp` there now, one for each entry of its folder,
// under the name the entry is stored with: the entries named as the set's main file with the
// extension of one of its parts, whatever the case of the extension's ASCII letters. The parts:
// ours ("shp", "shx", "dbf", "prj", "cpg"), the spatial indexes ("qix", "sbn", "sbx") and
// attribute indexes ("idm", "ind") other programs keep there, and their metadata ("shp.xml").
// An entry whose stem is another spelling of the set's ("ärger" of "ÄRGER") counts where the
// folder answers to the set's spelling with that entry (it ignores case, by its own folding).
// Else why the folder cannot be read, or why it cannot be told whether an entry is the set's.
// `scratch`: a folder of the caller's on the same disk, where the disk may be asked which names
// it takes for one (platform::entry_reached).
std::variant<std::vector<std::filesystem::path>, std::string> set_files(const std::filesystem::path& shp,
                                                                        const std::filesystem::path& scratch = {});

// The file of the set whose main file is `shp` with this extension ("shp.xml" gives
// "STEM.shp.xml").
std::filesystem::path set_part(const std::filesystem::path& shp, std::string_view extension);

// The ".cpg" of every set written: the code page that the dBase header's language driver
// (87) stands for, in the form GDAL and ESRI both read.
inline constexpr std::string_view kSetCodePage = "88591";

// Held while an export or a save of this process writes a set, so no other one of this
// process writes the same set meanwhile. The set is known by its folder's identity and its
// name, whatever path reaches it.
class SetClaim {
public:
    // None when the set is held already.
    static std::unique_ptr<SetClaim> take(const std::filesystem::path& shp);
    ~SetClaim();
    SetClaim(const SetClaim&) = delete;
    SetClaim& operator=(const SetClaim&) = delete;

private:
    explicit SetClaim(std::string key) : key_(std::move(key)) {}
    std::string key_;
};

// One replacement of the set whose main file is `shp`, its new parts written in `staging`.
class SetReplacement {
public:
    SetReplacement(std::filesystem::path shp, std::filesystem::path staging);

    const std::filesystem::path& shp() const { return shp_; }
    // Where the new part with this extension is written: "shp", "shx", "dbf", "prj", "cpg".
    std::filesystem::path temporary(std::string_view extension) const;
    // A main file without a folder gets no ".prj".
    bool has_projection_file() const;
    // The new parts' names in place.
    std::vector<std::filesystem::path> new_parts() const;

    // Why the set cannot be replaced: a name of one of its files is taken by a folder, a link
    // or a special file, or its folder cannot be read. Nothing is touched.
    std::optional<std::string> check() const;
    // Adds the replacement to `write`: the set's files there go aside, the new parts go in
    // place, the main file last and, when `commits`, as the write's commit. Else why the set's
    // files cannot be found; nothing is added then.
    std::optional<std::string> plan(platform::StagedWrite& write, bool commits) const;

private:
    std::filesystem::path shp_, staging_;
    std::vector<std::string_view> new_parts_; // in the order they are put in place
};

} // namespace quorlith
