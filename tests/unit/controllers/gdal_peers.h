#pragma once
// GDAL's command-line tools as peers of the shapefile tests: ogrinfo and ogr2ogr read and
// write the sets, gdaltransform converts coordinates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "unit/geotiff/test_files.h"

extern char** environ;

namespace quorlith::testing {

// Runs `argv` with `input` on its standard input; its standard output, or "" on failure.
inline std::string run_with_input(const std::vector<std::string>& argv, const std::string& input,
                                  const std::filesystem::path& scratch) {
    const auto in = scratch / "peer-in.txt", out = scratch / "peer-out.txt";
    std::ofstream(in) << input;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return {};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    return text.str();
}

// gdaltransform from one CRS to another, x = easting or longitude on both sides.
inline std::vector<std::pair<double, double>> gdaltransform(const std::string& from, const std::string& to,
                                                            const std::vector<std::pair<double, double>>& points,
                                                            const std::filesystem::path& scratch) {
    std::ostringstream input;
    input.precision(17);
    for (const auto& [x, y] : points) input << x << ' ' << y << '\n';
    std::istringstream output(
        run_with_input({"gdaltransform", "-s_srs", from, "-t_srs", to, "-output_xy"}, input.str(), scratch));
    std::vector<std::pair<double, double>> out;
    double x = 0, y = 0;
    while (output >> x >> y) out.emplace_back(x, y);
    EXPECT_EQ(out.size(), points.size()) << "gdaltransform";
    return out;
}

// ogrinfo's summary of the only layer of a set.
inline std::string ogrinfo_summary(const std::filesystem::path& shp) {
    return must_run("ogrinfo", {"-ro", "-so", "-al", shp.string()});
}

// The features of a set as CSV lines through ogr2ogr, geometry first as WKT.
inline std::vector<std::string> ogr_csv_rows(const std::filesystem::path& shp) {
    std::istringstream text(must_run(
        "ogr2ogr", {"-f", "CSV", "/vsistdout/", shp.string(), "-lco", "GEOMETRY=AS_WKT"}));
    std::vector<std::string> rows;
    for (std::string line; std::getline(text, line);)
        if (!line.empty()) rows.push_back(line);
    if (!rows.empty()) rows.erase(rows.begin()); // the header
    return rows;
}

} // namespace quorlith::testing
