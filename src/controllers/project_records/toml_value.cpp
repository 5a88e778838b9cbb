/*
 * Each factory sets the kind and one payload field and leaves the rest at their defaults. A
 * default-constructed value is an empty table, which is why table_value returns one as is.
 */
#include "controllers/project_records/toml_value.h"

namespace quorlith::project_file {

TomlValue TomlValue::string(std::string s) {
    TomlValue v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return v;
}

TomlValue TomlValue::integer_value(std::int64_t i) {
    TomlValue v;
    v.kind = Kind::Integer;
    v.integer = i;
    return v;
}

TomlValue TomlValue::float_value(double d) {
    TomlValue v;
    v.kind = Kind::Float;
    v.floating = d;
    return v;
}

TomlValue TomlValue::boolean_value(bool b) {
    TomlValue v;
    v.kind = Kind::Boolean;
    v.boolean = b;
    return v;
}

TomlValue TomlValue::array_value(std::vector<TomlValue> elements) {
    TomlValue v;
    v.kind = Kind::Array;
    v.array = std::move(elements);
    return v;
}

TomlValue TomlValue::table_value() { return TomlValue{}; }

// Duplicate keys are not checked here; a second add with the same key appends another entry.
TomlValue& TomlValue::add(std::string key, TomlValue value) {
    table.push_back(TomlEntry{std::move(key), std::move(value), std::nullopt});
    return table.back().value;
}

// A linear search that returns the first entry with the key, or null when there is none.
const TomlValue* TomlValue::find(std::string_view key) const {
    for (const TomlEntry& e : table)
        if (e.key == key) return &e.value;
    return nullptr;
}

} // namespace quorlith::project_file
