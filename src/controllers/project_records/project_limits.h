#pragma once
// Every limit of the project-file reader, in one place. They keep its time and memory in
// proportion to the file: a project file lists grids, graph nodes, maps and their layers
// (annotations live in files of their own), so a real one is a few kilobytes.

#include <cstddef>

namespace quorlith::project_file::file_limits {

// Larger files are refused before they are read:
// Error { kind: FileTooLarge, message: "larger than 4 MiB" }
inline constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;
inline constexpr const char* kMaxFileText = "larger than 4 MiB";

// Entries of one list (annotations, grids, graph elements, derivative graphs, maps, the
// layers of a map, and every list inside a record):
// "too many entries: 10001, at most 10000"
inline constexpr std::size_t kMaxListEntries = 10000;

// Values of the whole file (each string, number, boolean, date-time, array and table),
// counted before the TOML reader builds them: "more than 500000 values".
inline constexpr std::size_t kMaxValues = 500000;

// Tables nested by dotted keys and headers: "Tables nest deeper than 256 levels".
// (toml++ caps the nesting of arrays and inline tables itself.)
inline constexpr int kMaxTableDepth = 256;

// Parts of one dotted key: "Dotted keys have more than 64 parts".
inline constexpr std::size_t kMaxKeyParts = 64;

} // namespace quorlith::project_file::file_limits
