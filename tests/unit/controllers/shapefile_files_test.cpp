/*
 * Checks that ShapefileReader::open refuses a set in which the .shp, .shx or .dbf is a named pipe,
 * a symlink to /dev/zero, or a directory. Open must return the exact "not a regular file" text and
 * not block. Each case builds its own numbered folder from copies of the short_table set, with
 * only the one file replaced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "controllers/shapefile_files.h"
#include "support/log_capture.h"

namespace quorlith {
namespace {

namespace fs = std::filesystem;

// A named pipe or a device in place of one file of a set is refused by its name before
// anything opens it: opening a pipe would wait for a writer, a device never ends.
TEST(ShapefileFiles, SpecialFilesAreRefusedWithoutBlocking) {
    const fs::path source = fs::path(QUORLITH_TEST_DATA) / "failing" / "shapefile";
    // The process id in the name keeps parallel runs apart; remove_all first clears what an
    // earlier run may have left.
    const fs::path dir = fs::temp_directory_path() / ("quorlith special shapefiles " + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    testing::LogCapture log;
    // An ASSERT inside the lambda returns only from the lambda, so a failed mkfifo is reported but
    // the case still goes on to open the set.
    const auto pipe = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    // The name reaches the device through a symlink, so the refusal has to look past the link to
    // what it points at.
    const auto device = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
    struct Case {
        const char* ext;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const Case cases[] = {
        {"shp", pipe, "The file set.shp is not a regular file"},
        {"shx", pipe, "The file set.shx is not a regular file"},
        {"dbf", pipe, "The file set.dbf is not a regular file"},
        {"shp", device, "The file set.shp is not a regular file"},
        {"dbf", device, "The file set.dbf is not a regular file"},
        {"shx", [](const fs::path& p) { fs::create_directory(p); }, "The file set.shx is not a regular file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A separate folder per case keeps the special file of one case out of the next.
        const fs::path folder = dir / std::to_string(n++);
        fs::create_directories(folder);
        for (const char* ext : {"shp", "shx", "dbf"})
            if (std::string(ext) != c.ext) fs::copy_file(source / (std::string("short_table.") + ext), folder / (std::string("set.") + ext));
        c.make(folder / (std::string("set.") + c.ext));
        auto opened = ShapefileReader::open(folder / "set.shp");
        ASSERT_TRUE(std::holds_alternative<std::string>(opened)) << c.error;
        // The whole text is compared, not a substring, so the file name in the message must be
        // exactly set.<ext>.
        EXPECT_EQ(std::get<std::string>(opened), c.error);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace quorlith
