/*
 * Reads a whole file in binary mode into a string, 64 KiB at a time; a file that cannot be opened
 * gives an empty string.
 */
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

namespace tarnwell::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

} // namespace tarnwell::testing
