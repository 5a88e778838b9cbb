#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlith::project_file {

// Half-open byte range of an item in the file's text.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct TomlEntry;

using Color = std::array<std::uint8_t, 4>; // red, green, blue, alpha

// One TOML value as the record readers see it and as the writer renders it. The reader
// fills the ranges and keeps table entries in the order of the text; the writer keeps
// them in the order they were added.
struct TomlValue {
    enum class Kind : std::uint8_t { String, Integer, Float, Boolean, DateTime, Array, Table };

    Kind kind = Kind::Table;
    std::string text; // string value; the date-time as written
    std::int64_t integer = 0;
    double floating = 0.0;
    bool boolean = false;
    std::vector<TomlValue> array;
    std::vector<TomlEntry> table;
    std::optional<ByteRange> range;

    // Defined below TomlEntry, once both types are complete.
    TomlValue();
    TomlValue(const TomlValue&);
    TomlValue(TomlValue&&) noexcept;
    TomlValue& operator=(const TomlValue&);
    TomlValue& operator=(TomlValue&&) noexcept;
    ~TomlValue();

    static TomlValue string(std::string s);
    static TomlValue integer_value(std::int64_t v);
    static TomlValue float_value(double v);
    static TomlValue boolean_value(bool v);
    static TomlValue array_value(std::vector<TomlValue> elements = {});
    static TomlValue table_value();

    bool is_table() const { return kind == Kind::Table; }
    bool is_array() const { return kind == Kind::Array; }
    // Adds an entry at the end (the writer's field order). The reference lasts until the
    // next add to this table.
    TomlValue& add(std::string key, TomlValue value);
    const TomlValue* find(std::string_view key) const;
};

struct TomlEntry {
    std::string key;
    TomlValue value;
    std::optional<ByteRange> key_range;
};

inline TomlValue::TomlValue() = default;
inline TomlValue::TomlValue(const TomlValue&) = default;
inline TomlValue::TomlValue(TomlValue&&) noexcept = default;
inline TomlValue& TomlValue::operator=(const TomlValue&) = default;
inline TomlValue& TomlValue::operator=(TomlValue&&) noexcept = default;
inline TomlValue::~TomlValue() = default;

} // namespace quorlith::project_file
