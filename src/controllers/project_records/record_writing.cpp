/*
 * Builds TOML values and table entries for writing records. A value that TOML or this format
 * cannot hold makes its builder throw WriteFailure. capture_write or a caller catches it and
 * returns it as a WriteError, so one bad value stops the whole document. The field writers add
 * entries in call order, under fixed or given keys.
 */
#include "controllers/project_records/record_writing.h"

#include <limits>

#include "controllers/project_records/toml_render.h"
#include "util/utf8.h"

namespace quorlith::project_file {

TomlValue u64_value(std::uint64_t v) {
    // For example, 2^63 - 1 is written, and 2^63 fails with "u64 value was out of range".
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw WriteFailure("u64 value was out of range");
    return TomlValue::integer_value(static_cast<std::int64_t>(v));
}

TomlValue f32_value(float v) { return TomlValue::float_value(static_cast<double>(v)); }

// Ill-formed text fails the write here, while write_name_field below repairs it instead, so a name
// never causes a failure.
TomlValue string_value(std::string_view text) {
    if (!is_valid_utf8(text)) throw WriteFailure("string contains invalid UTF-8 characters");
    return TomlValue::string(std::string(text));
}

TomlValue path_value(const std::filesystem::path& path) {
    // generic_string() separates components with "/", the same form read_path produces from either
    // separator.
    const std::string text = path.generic_string();
    if (!is_valid_utf8(text)) throw WriteFailure("path contains invalid UTF-8 characters");
    return TomlValue::string(text);
}

TomlValue color_value(const Color& color) {
    TomlValue v = TomlValue::array_value();
    // Each channel is written as an integer from 0 to 255, which read_color_value reads back
    // through read_u8.
    for (std::uint8_t c : color) v.array.push_back(TomlValue::integer_value(c));
    return v;
}

TomlValue output_pair_value(const std::pair<std::uint64_t, std::string>& pair) {
    // Either part can throw: an id above the integer range, or a slot name that is not UTF-8.
    return TomlValue::array_value({u64_value(pair.first), string_value(pair.second)});
}

void write_name_field(TomlValue& table, std::string_view name) {
    table.add("name", TomlValue::string(to_valid_utf8(name)));
}

void write_color_field(TomlValue& table, std::string_view key, const Color& color) {
    table.add(std::string(key), color_value(color));
}

void write_f32_field(TomlValue& table, std::string_view key, float value) {
    table.add(std::string(key), f32_value(value));
}

void write_bool_field(TomlValue& table, std::string_view key, bool value) {
    table.add(std::string(key), TomlValue::boolean_value(value));
}

void write_u64_field(TomlValue& table, std::string_view key, std::uint64_t value) {
    table.add(std::string(key), u64_value(value));
}

void write_output_field(TomlValue& table, const std::pair<std::uint64_t, std::string>& output) {
    table.add("output", output_pair_value(output));
}

void write_path_field(TomlValue& table, const std::optional<std::filesystem::path>& path) {
    // With no path the key is absent from the table, not written empty.
    if (path) table.add("path", path_value(*path));
}

} // namespace quorlith::project_file
