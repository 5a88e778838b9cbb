#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "controllers/project_records/toml_value.h"

namespace quorlith::project_file {

// Why the writer refused the document; nothing is written then.
struct WriteError {
    std::string message;
    friend bool operator==(const WriteError&, const WriteError&) = default;
};
// None on success.
using WriteResult = std::optional<WriteError>;

// Thrown by the value builders below; the key writers turn it into their result.
class WriteFailure : public std::exception {
public:
    explicit WriteFailure(std::string message) : error{std::move(message)} {}
    const char* what() const noexcept override { return error.message.c_str(); }
    WriteError error;
};

// An id or index: TOML integers end at 2^63 - 1, beyond that the write fails.
TomlValue u64_value(std::uint64_t v);
// Widened exactly to 64 bits: 0.1f is written 0.10000000149011612.
TomlValue f32_value(float v);
// Refuses text that is not UTF-8.
TomlValue string_value(std::string_view text);
// Written with "/" between components; refuses a path that is not UTF-8.
TomlValue path_value(const std::filesystem::path& path);
TomlValue color_value(const Color& color);
TomlValue output_pair_value(const std::pair<std::uint64_t, std::string>& pair);

// The shared field writers.
void write_name_field(TomlValue& table, std::string_view name); // ill-formed UTF-8 becomes U+FFFD
void write_color_field(TomlValue& table, std::string_view key, const Color& color);
void write_f32_field(TomlValue& table, std::string_view key, float value);
void write_bool_field(TomlValue& table, std::string_view key, bool value);
void write_u64_field(TomlValue& table, std::string_view key, std::uint64_t value);
// Adds nothing for no path.
void write_path_field(TomlValue& table, const std::optional<std::filesystem::path>& path);
// `output`: [source id, slot name].
void write_output_field(TomlValue& table, const std::pair<std::uint64_t, std::string>& output);

// Runs a builder; a WriteFailure becomes the result.
template <typename Build> WriteResult capture_write(Build&& build) {
    try {
        build();
        return std::nullopt;
    } catch (const WriteFailure& f) {
        return f.error;
    }
}

} // namespace quorlith::project_file
