// Which entry of its folder a name reaches: on a folder that tells case apart, the name itself
// or none; on an exFAT disk (through exfat-fuse, which gives every spelling an inode number of
// its own) the one entry that its upcase table takes the name for, beyond ASCII too, and none
// that only a broader folding would take for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder_entries.h"
#include "support/fat_image.h"
#include "support/test_files.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;

struct Lookup {
    std::vector<std::string> entries; // made in this order, each in a folder of its own
    std::string name;
    std::optional<std::string> reached;
    bool undecided = false;
    std::string bytes = {}; // of every entry; each holds its own name when empty
};

void expect_lookups(const fs::path& root, const std::vector<Lookup>& lookups) {
    int folder_number = 0;
    for (const Lookup& lookup : lookups) {
        const fs::path folder = root / std::to_string(folder_number++);
        fs::create_directory(folder);
        std::string made;
        for (const std::string& entry : lookup.entries) {
            std::ofstream(folder / entry) << (lookup.bytes.empty() ? entry : lookup.bytes);
            made += " " + entry;
        }
        SCOPED_TRACE(lookup.name + " among" + made);
        ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(lookup.entries.size()));
        const platform::Reached reached = platform::entry_reached(folder / lookup.name);
        EXPECT_EQ(reached.entry, lookup.reached ? std::optional<fs::path>(folder / *lookup.reached) : std::nullopt);
        EXPECT_EQ(reached.undecided, lookup.undecided);
    }
}

TEST(EntryReached, AFolderThatTellsCaseApartKeepsEverySpellingApart) {
    testing::TempDir dir;
    expect_lookups(dir.path(), {
                                   {{"ärger.shp", "Ärger.shp"}, "Ärger.shp", "Ärger.shp"},
                                   {{"ärger.shp", "Ärger.shp"}, "ärger.shp", "ärger.shp"},
                                   {{"ärger.shp", "Ärger.shp"}, "ÄRGER.shp", std::nullopt},
                                   {{"ärger.shp"}, "Ärger.shp", std::nullopt},
                                   {{"straße.shp"}, "STRASSE.shp", std::nullopt},
                                   {{"L0.SHP"}, "l0.shp", std::nullopt},
                               });
}

TEST(EntryReached, AnExfatDiskFoldsByItsUpcaseTable) {
    testing::TempDir dir;
    auto made = testing::MountedFatImage::make(testing::FatDriver::ExfatFuse, dir.path());
    if (auto* refused = std::get_if<std::string>(&made)) GTEST_SKIP() << "exfat-fuse cannot be used here: " << *refused;
    const fs::path root = std::get<0>(made)->root();
    expect_lookups(root, {
                             {{"ärger.shp"}, "Ärger.shp", "ärger.shp"},
                             {{"ärger.shp"}, "ÄRGER.SHP", "ärger.shp"},
                             {{"Ärger.shp"}, "ärger.shp", "Ärger.shp"},
                             {{"σ.txt"}, "ς.txt", "σ.txt"},
                             {{"σ.txt"}, "Σ.TXT", "σ.txt"},
                             {{"L0.SHP"}, "l0.shp", "L0.SHP"},
                             // ß and ss are one name on ext4, two on exFAT.
                             {{"straße.shp"}, "STRASSE.shp", std::nullopt},
                             {{"strasse.shp", "straße.shp"}, "STRASSE.shp", "strasse.shp"},
                             {{"strasse.shp", "straße.shp"}, "STRAßE.shp", "straße.shp"},
                             // Nor does exFAT compose what ext4 composes.
                             {{"\u00c4.shp"}, "A\u0308.shp", std::nullopt},
                             // Names the program's upper case takes for one and exFAT's keeps
                             // apart: the file the name opens tells by its bytes...
                             {{"şık.shp", "ŞIK.shp"}, "Şık.shp", "şık.shp"},
                             {{"ŞIK.shp", "şık.shp"}, "şIK.shp", "ŞIK.shp"},
                             {{"µ.shp", "μ.shp"}, "Μ.shp", "μ.shp"},
                             // ...or, where both hold the same, ASCII letters alone...
                             {{"s.prj", "ſ.prj"}, "S.prj", "s.prj", false, "GEOGCS"},
                             // ...or nothing does.
                             {{"şık.prj", "ŞIK.prj"}, "Şık.prj", std::nullopt, true, "GEOGCS"},
                         });
    // Asked in a folder of the caller's on the disk, the disk itself tells what bytes cannot.
    fs::create_directory(root / "scratch");
    fs::create_directory(root / "same");
    for (const char* entry : {"şık.prj", "ŞIK.prj", "µ.prj", "μ.prj"}) std::ofstream(root / "same" / entry) << "GEOGCS";
    EXPECT_EQ(platform::entry_reached(root / "same" / "Şık.prj", root / "scratch").entry, root / "same" / "şık.prj");
    EXPECT_EQ(platform::entry_reached(root / "same" / "şIK.prj", root / "scratch").entry, root / "same" / "ŞIK.prj");
    EXPECT_EQ(platform::entry_reached(root / "same" / "Μ.prj", root / "scratch").entry, root / "same" / "μ.prj");
    EXPECT_TRUE(fs::is_empty(root / "scratch"));
    // A path spelled as the folders on the way store it.
    fs::create_directory(root / "Ärger");
    std::ofstream(root / "Ärger" / "ärger.SHP") << "x";
    EXPECT_EQ(platform::stored_spelling(root, fs::path("ÄRGER") / "ÄRGER.shp"), fs::path("Ärger") / "ärger.SHP");
}

} // namespace
} // namespace quorlith
