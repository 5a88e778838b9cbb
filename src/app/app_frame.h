#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorlith {

// "Quorlith", or "Quorlith - " and the project name.
std::string window_title(std::string_view project_name);

// Opens the first file dropped in this frame by its extension; the others are ignored.
void handle_dropped_files(std::span<const std::filesystem::path> dropped,
                          const std::function<void(const std::filesystem::path&)>& load_grid_file,
                          const std::function<void(const std::filesystem::path&)>& import_shapefile);

// The frame asks for another one while tasks are left or tiles are queued.
bool frame_needs_repaint(std::size_t tasks_left, std::uint64_t queued_requests);

} // namespace quorlith
