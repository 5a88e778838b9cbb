#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controllers/project_records/project_limits.h"
#include "controllers/project_records/toml_value.h"

namespace quorlith::project_file {

// Why a project file could not be read: the message, the keys from the root to the
// failing value (array positions are not recorded), where it is in the text, and the text.
struct ProjectFileError {
    std::string message;
    std::vector<std::string> keys;
    std::optional<ByteRange> range;
    std::shared_ptr<const std::string> text;

    std::string key_path() const; // "maps.layers.name"; empty at the root
    // Line, column, the line of text with the fault marked, the message and the key path.
    std::string diagnostic() const;
};

// Thrown by the readers below; parse_project_file turns it into its result.
class ReadError : public std::exception {
public:
    explicit ReadError(ProjectFileError e) : error(std::move(e)) {}
    const char* what() const noexcept override { return error.message.c_str(); }
    ProjectFileError error;
};

// What the reader checks beyond the form of the file.
struct ReadLimits {
    // Colormap indices must lie below it when given: they pick a layer of the colormap
    // texture and an entry of the colormap list.
    std::optional<std::size_t> colormap_count;
};

// --- The error kinds. Each takes the failing value for its position. ---
[[noreturn]] void fail(const TomlValue* at, std::string message);
[[noreturn]] void fail_invalid_type(const TomlValue& found, std::string_view expected);
[[noreturn]] void fail_invalid_length(const TomlValue& found, std::size_t length, std::string_view expected);
[[noreturn]] void fail_missing_field(const TomlValue& table, std::string_view key);
[[noreturn]] void fail_unknown_variant(const TomlValue& at, std::string_view name,
                                       std::span<const std::string_view> variants);
// A list longer than file_limits::kMaxListEntries.
[[noreturn]] void fail_too_many_entries(const TomlValue& list);
// How a value is named in invalid-type and invalid-value messages: integer `7`, map, ...
std::string describe_found(const TomlValue& v);
// `a`; `a` or `b`; one of `a`, `b`, `c`
std::string variant_list(std::span<const std::string_view> names);

// --- Value rules. ---
std::uint8_t read_u8(const TomlValue& v);
std::uint32_t read_u32(const TomlValue& v);
std::uint64_t read_u64(const TomlValue& v);
std::uint64_t read_usize(const TomlValue& v);
// A float or an integer, narrowed to the nearest 32-bit value. Only finite values are
// taken: everything these fields feed (ranges, views, opacities, node parameters)
// needs a number.
float read_f32_value(const TomlValue& v);
double read_f64_value(const TomlValue& v); // finite too
bool read_bool_value(const TomlValue& v);
std::string read_string(const TomlValue& v);
// The text as a path; backslashes count as separators, so a file written on Windows reads.
std::filesystem::path read_path(const TomlValue& v);

// The list rule: an array, each element read in order.
template <typename Element> auto read_list(const TomlValue& v, Element&& element) {
    if (!v.is_array()) fail_invalid_type(v, "a sequence");
    if (v.array.size() > file_limits::kMaxListEntries) fail_too_many_entries(v);
    std::vector<decltype(element(v))> out;
    out.reserve(v.array.size());
    for (const TomlValue& e : v.array) out.push_back(element(e));
    return out;
}

// The tuple rule: element(i) throws the invalid-length error when the array ends before it.
class TupleReader {
public:
    TupleReader(const TomlValue& v, std::string_view expected);
    const TomlValue& element(std::size_t i) const;

private:
    const TomlValue& value_;
    std::string_view expected_;
};

// Four u8 channels; elements after the fourth are ignored.
Color read_color_value(const TomlValue& v);
std::pair<std::uint64_t, std::string> read_output_pair(const TomlValue& v); // (u64, string)

// --- Enums. A string or a one-entry table naming a variant. ---
struct VariantAccess {
    std::size_t index = 0;
    const TomlValue* payload = nullptr; // the table entry's value; none for the string form
};
VariantAccess read_variant(const TomlValue& v, std::span<const std::string_view> names);
// A variant without payload: the table form must carry an empty table or array.
void expect_unit_payload(const VariantAccess& access);
std::size_t read_unit_variant(const TomlValue& v, std::span<const std::string_view> names);

// --- Records. ---
struct RecordShape {
    std::string_view name;                  // "SerializableGrid"
    std::span<const std::string_view> keys; // field order
    std::uint32_t optional_fields = 0;      // bit i: field i may be missing from a table
};

// Reads a record in table form (a table, or a date-time, which carries no field) or
// array form; read_field(i, value) reads field i and may throw. Other values fail with
// the invalid-type error expecting "struct " + name.
void read_record(const TomlValue& v, const RecordShape& shape,
                 const std::function<void(std::size_t, const TomlValue&)>& read_field);

// Runs reader on the value of a table entry, putting the entry's key in front of the
// key path of any error it throws.
template <typename Reader> auto within_entry(const TomlEntry& entry, Reader&& reader) -> decltype(reader(entry.value));

void prepend_key(ReadError& e, const TomlEntry& entry);

template <typename Reader> auto within_entry(const TomlEntry& entry, Reader&& reader) -> decltype(reader(entry.value)) {
    try {
        return reader(entry.value);
    } catch (ReadError& e) {
        prepend_key(e, entry);
        throw;
    }
}

} // namespace quorlith::project_file
