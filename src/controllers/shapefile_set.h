#pragma once
// Replacing a shapefile set on disk as a whole, and repairing what an interrupted
// replacement left behind.
//
// The new set is written under temporary names beside its main file
// (".STEM.tmp-PID-N.EXT"). Then every file of the set already there, sidecars of other
// programs included, is moved aside (".STEM.old-PID-N.EXT"; the main file first), the new
// files are put in place (the main file last) and the moved-aside ones removed. So while a
// main file stands under the set's name the set is whole, and a set whose main file is
// missing while moved-aside files are there was cut off midway and is put back from them.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlith {

// Names the temporary and moved-aside files of one replacement: the writing process and a
// number of its own.
struct SetTag {
    long pid = 0;
    std::uint64_t number = 0;
    auto operator<=>(const SetTag&) const = default;
};

// A fresh tag of this process. Project saves number their staging folders from the same
// counter, so the sets a save replaces carry its folder's tag.
SetTag next_set_tag();

// The extensions of the files that make up a set beside its main file: ours ("shp", "shx",
// "dbf", "prj", "cpg") and the spatial indexes other programs keep there ("qix", "sbn",
// "sbx"), each in lower and in upper case.
std::span<const std::string_view> set_part_extensions();

// The ".cpg" of every set written: the code page that the dBase header's language driver
// (87) stands for, in the form GDAL and ESRI both read.
inline constexpr std::string_view kSetCodePage = "88591";

// Held while an export or a save of this process writes a set, so no other one of this
// process writes or repairs the same set meanwhile.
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

// One replacement of the set whose main file is `shp`. The writer fills the temporary files;
// put_in_place() swaps them in. Temporary files not put in place are removed with the object.
class SetReplacement {
public:
    SetReplacement(std::filesystem::path shp, SetTag tag);
    ~SetReplacement();
    SetReplacement(const SetReplacement&) = delete;
    SetReplacement& operator=(const SetReplacement&) = delete;

    const std::filesystem::path& shp() const { return shp_; }
    // The temporary name of the new part with this extension: "shp", "shx", "dbf", "prj", "cpg".
    std::filesystem::path temporary(std::string_view extension) const;
    // A main file without a folder gets no ".prj".
    bool has_projection_file() const;

    // Why the set cannot be replaced: a name of one of its files is taken by a folder, a
    // link or a special file, or a temporary name is taken. Nothing is touched.
    std::optional<std::string> check() const;
    // Moves the files of the set there aside and puts the new ones in place. On failure
    // everything is as it was before, and the error text is returned.
    std::optional<std::string> put_in_place();
    // After put_in_place: puts the previous files back and removes the new ones.
    void undo();
    // After put_in_place: removes the moved-aside files; a text for each that stays.
    std::vector<std::string> drop_replaced();

private:
    struct Moved {
        std::filesystem::path name, aside;
    };
    std::optional<std::string> check_parts() const;
    std::filesystem::path part(std::string_view extension) const;
    std::filesystem::path moved_aside(std::string_view extension) const;

    std::filesystem::path shp_;
    SetTag tag_;
    std::vector<std::string_view> new_parts_; // in the order they are put in place
    std::vector<Moved> aside_;
    std::vector<std::filesystem::path> placed_;
};

// Repairs what interrupted replacements of this or an ended process left in `folder`: a set
// whose main file is missing is put back from its moved-aside files; the moved-aside files
// of a set whose main file stands are removed; temporary files are removed. Only regular
// files whose names follow the two patterns exactly are touched (a new ".prj" or ".cpg" put
// in place where the set had none stays beside the set put back). Leftovers of a process
// that still runs are left alone, as are sets an export or save of this process holds.
//   `stem`: only the leftovers of that set, whose claim the caller holds.
//   `rolled_back`: tags whose replacements are undone even where the main file stands (a
//   save that ended before its project file was in place).
void repair_set_leftovers(const std::filesystem::path& folder, const std::optional<std::string>& stem,
                          const std::set<SetTag>& rolled_back = {});

// Whether a process of this id runs (this one counts as ended: its own leftovers are only
// repaired under a claim).
bool other_process_runs(long pid);

} // namespace quorlith
