/*
 * Provides the shared reading rules for project records. Each reader checks one TOML value and
 * either returns the C++ value or throws ReadError through fail, which records the value's byte
 * range. read_record sends each field of a table or array to a callback. For table fields it wraps
 * the call in within_entry, so each enclosing key is put in front of the error's key path as the
 * exception unwinds. describe_found and escape_debug shape the part of a message that shows what
 * was found. diagnostic() turns a caught error into a readable report: line and column, the quoted
 * line with carets, the message and the key path.
 */
#include "controllers/project_records/record_reading.h"

#include <cmath>
#include <limits>

#include "controllers/project_records/toml_render.h"

namespace quorlith::project_file {

std::string ProjectFileError::key_path() const {
    // For example, keys {"maps", "layers", "name"} give "maps.layers.name", and no keys give an
    // empty string.
    std::string out;
    for (const std::string& k : keys) {
        if (!out.empty()) out += '.';
        out += k;
    }
    return out;
}

std::string ProjectFileError::diagnostic() const {
    std::string out;
    // The quoted excerpt appears only when the text is present and the range starts inside it;
    // otherwise only the message and its suffixes are written.
    if (text && range && range->begin <= text->size()) {
        const std::string& t = *text;
        // The search starts at begin - 1, so a range that starts just after a newline finds that
        // newline and starts its own line. The begin == 0 case below is forced to 0 because rfind
        // from 0 could match a newline at byte 0.
        const std::size_t line_start = t.rfind('\n', range->begin == 0 ? 0 : range->begin - 1);
        const std::size_t begin_of_line = (line_start == std::string::npos || range->begin == 0) ? 0 : line_start + 1;
        std::size_t line = 1;
        for (std::size_t i = 0; i < begin_of_line; ++i)
            if (t[i] == '\n') ++line;
        std::size_t column = 1;
        for (std::size_t i = begin_of_line; i < range->begin; ++i)
            if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++column;
        std::size_t end_of_line = t.find('\n', begin_of_line);
        if (end_of_line == std::string::npos) end_of_line = t.size();
        const std::string number = std::to_string(line);
        // The gutter is as wide as the line number, so the pipes of the three excerpt lines line
        // up.
        const std::string gutter(number.size(), ' ');
        out += "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
        out += gutter + " |\n";
        out += number + " | " + t.substr(begin_of_line, end_of_line - begin_of_line) + "\n";
        // An empty range gets one caret. Otherwise there is one caret per character up to the
        // range end or the line end, whichever comes first, and at least one.
        std::size_t marks = 1;
        if (range->end > range->begin) {
            marks = 0;
            for (std::size_t i = range->begin; i < std::min(range->end, end_of_line); ++i)
                if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++marks;
            if (marks == 0) marks = 1;
        }
        out += gutter + " | " + std::string(column - 1, ' ') + std::string(marks, '^') + "\n";
    }
    out += message;
    if (!keys.empty()) out += "\nin `" + key_path() + "`";
    // The byte range is appended whenever there is one, even without text to quote.
    if (range) out += " (bytes " + std::to_string(range->begin) + ".." + std::to_string(range->end) + ")";
    return out;
}

void fail(const TomlValue* at, std::string message) {
    ProjectFileError e;
    e.message = std::move(message);
    // With a null position the range stays empty; prepend_key may fill it in from the enclosing
    // entry later.
    if (at) e.range = at->range;
    throw ReadError(std::move(e));
}

namespace {

std::string float_display(double d) {
    if (std::isnan(d)) return "NaN";
    return positional_float(d);
}

std::string escape_debug(std::string_view s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                static const char* hex = "0123456789abcdef";
                out += "\\u{";
                if (u >= 0x10) out += hex[u >> 4];
                out += hex[u & 0xF];
                out += '}';
            } else {
                out += c;
            }
        }
    }
    return out;
}

// A non-integer fails with the invalid-type error, and a negative or too-large integer with the
// invalid-value error. For example, 300 read as u8 gives "invalid value: integer `300`, expected
// u8".
std::uint64_t read_unsigned(const TomlValue& v, std::uint64_t max, std::string_view expected) {
    if (v.kind != TomlValue::Kind::Integer) fail_invalid_type(v, expected);
    if (v.integer < 0 || static_cast<std::uint64_t>(v.integer) > max)
        fail(&v, "invalid value: " + describe_found(v) + ", expected " + std::string(expected));
    return static_cast<std::uint64_t>(v.integer);
}

// Tables, inline tables and date-times are maps to the plain-value readers.
[[noreturn]] void fail_plain(const TomlValue& v, std::string_view expected) { fail_invalid_type(v, expected); }

} // namespace

std::string describe_found(const TomlValue& v) {
    switch (v.kind) {
    // Arrays are called a sequence, while tables and date-times are both called a map.
    case TomlValue::Kind::Integer: return "integer `" + std::to_string(v.integer) + "`";
    case TomlValue::Kind::Float: return "floating point `" + float_display(v.floating) + "`";
    case TomlValue::Kind::Boolean: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case TomlValue::Kind::String: return "string \"" + escape_debug(v.text) + "\"";
    case TomlValue::Kind::Array: return "sequence";
    case TomlValue::Kind::Table:
    case TomlValue::Kind::DateTime: return "map";
    }
    return "map";
}

// An empty list gives "one of " with no names after it.
std::string variant_list(std::span<const std::string_view> names) {
    auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

void fail_invalid_type(const TomlValue& found, std::string_view expected) {
    fail(&found, "invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}

void fail_invalid_length(const TomlValue& found, std::size_t length, std::string_view expected) {
    fail(&found, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

void fail_too_many_entries(const TomlValue& list) {
    // The message reports the actual length against the limit, for example "too many entries:
    // 10001, at most 10000".
    fail(&list, "too many entries: " + std::to_string(list.array.size()) + ", at most " +
                    std::to_string(file_limits::kMaxListEntries));
}

void fail_missing_field(const TomlValue& table, std::string_view key) {
    fail(&table, "missing field `" + std::string(key) + "`");
}

void fail_unknown_variant(const TomlValue& at, std::string_view name, std::span<const std::string_view> variants) {
    fail(&at, "unknown variant `" + std::string(name) + "`, expected " + variant_list(variants));
}

std::uint8_t read_u8(const TomlValue& v) { return static_cast<std::uint8_t>(read_unsigned(v, 255, "u8")); }
std::uint32_t read_u32(const TomlValue& v) {
    return static_cast<std::uint32_t>(read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}
std::uint64_t read_u64(const TomlValue& v) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}
std::uint64_t read_usize(const TomlValue& v) {
    // Accepts the same range as read_u64; only the type named in messages differs.
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
}

// The limit is checked after narrowing, so 1e39 (finite as a double) becomes infinity and is
// refused. NaN and infinities are refused in every case. An integer may also round: 16777217 reads
// as 16777216.
float read_f32_value(const TomlValue& v) {
    float f = 0.0f;
    if (v.kind == TomlValue::Kind::Float)
        f = static_cast<float>(v.floating);
    else if (v.kind == TomlValue::Kind::Integer)
        f = static_cast<float>(v.integer);
    else
        fail_plain(v, "f32");
    if (!std::isfinite(f)) fail(&v, "invalid value: " + describe_found(v) + ", expected a finite f32");
    return f;
}

// Integers above 2^53 in magnitude round to the nearest double.
double read_f64_value(const TomlValue& v) {
    double d = 0.0;
    if (v.kind == TomlValue::Kind::Float)
        d = v.floating;
    else if (v.kind == TomlValue::Kind::Integer)
        d = static_cast<double>(v.integer);
    else
        fail_plain(v, "f64");
    if (!std::isfinite(d)) fail(&v, "invalid value: " + describe_found(v) + ", expected a finite f64");
    return d;
}

bool read_bool_value(const TomlValue& v) {
    if (v.kind != TomlValue::Kind::Boolean) fail_plain(v, "a boolean");
    return v.boolean;
}

std::string read_string(const TomlValue& v) {
    if (v.kind != TomlValue::Kind::String) fail_plain(v, "a string");
    return v.text;
}

// Every backslash is turned into a slash, so "maps\\a.png" reads as "maps/a.png" on every
// platform.
std::filesystem::path read_path(const TomlValue& v) {
    if (v.kind != TomlValue::Kind::String) fail_plain(v, "path string");
    std::string text = v.text;
    for (char& c : text)
        if (c == '\\') c = '/';
    return std::filesystem::path(text);
}

// Only the array kind is checked here; the length is checked lazily by element(). Elements past
// the last one read are never rejected. The reader holds a reference, so the value must outlive
// it.
TupleReader::TupleReader(const TomlValue& v, std::string_view expected) : value_(v), expected_(expected) {
    if (!v.is_array()) fail_invalid_type(v, expected);
}

const TomlValue& TupleReader::element(std::size_t i) const {
    // The reported length is the array's actual size, not the index that was asked for.
    if (i >= value_.array.size()) fail_invalid_length(value_, value_.array.size(), expected_);
    return value_.array[i];
}

Color read_color_value(const TomlValue& v) {
    const TupleReader t(v, "an array of length 4");
    Color c{};
    // Each channel goes through the u8 rule, so a value of 256 or -1 fails at its own element.
    for (std::size_t i = 0; i < 4; ++i) c[i] = read_u8(t.element(i));
    return c;
}

std::pair<std::uint64_t, std::string> read_output_pair(const TomlValue& v) {
    const TupleReader t(v, "a tuple of size 2");
    // Element 0 is read and checked before element 1, so a bad id is reported ahead of a bad name.
    std::uint64_t id = read_u64(t.element(0));
    return {id, read_string(t.element(1))};
}

// In string form the text names the variant and there is no payload. In table form the single key
// names it and that key's value is the payload. For example, "DecimalMinutes" gives {1, null} and
// {DecimalMinutes = []} gives {1, the array}.
VariantAccess read_variant(const TomlValue& v, std::span<const std::string_view> names) {
    auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return std::nullopt;
    };
    if (v.kind == TomlValue::Kind::String) {
        const auto i = index_of(v.text);
        if (!i) fail_unknown_variant(v, v.text, names);
        return {*i, nullptr};
    }
    if (v.kind != TomlValue::Kind::Table) fail(&v, "wanted string or table");
    if (v.table.empty()) fail(&v, "wanted exactly 1 element, found 0 elements");
    if (v.table.size() > 1) fail(&v, "wanted exactly 1 element, more than 1 element");
    const TomlEntry& entry = v.table.front();
    const auto i = index_of(entry.key);
    // The unknown-variant error points at the whole table, not at the entry's key.
    if (!i) fail_unknown_variant(v, entry.key, names);
    return {*i, &entry.value};
}

// A string-form variant has no payload and passes. An empty table or empty array passes. Every
// other payload fails, and because fail never returns, the cases do not fall through.
void expect_unit_payload(const VariantAccess& access) {
    const TomlValue* p = access.payload;
    if (!p) return;
    switch (p->kind) {
    case TomlValue::Kind::Table:
        if (!p->table.empty()) fail(p, "expected empty table");
        return;
    case TomlValue::Kind::Array:
        if (!p->array.empty()) fail(p, "expected empty array");
        return;
    case TomlValue::Kind::String: fail(p, "expected table, found string");
    case TomlValue::Kind::Integer: fail(p, "expected table, found integer");
    case TomlValue::Kind::Float: fail(p, "expected table, found float");
    case TomlValue::Kind::Boolean: fail(p, "expected table, found boolean");
    case TomlValue::Kind::DateTime: fail(p, "expected table, found datetime");
    }
}

std::size_t read_unit_variant(const TomlValue& v, std::span<const std::string_view> names) {
    const VariantAccess access = read_variant(v, names);
    expect_unit_payload(access);
    return access.index;
}

// Keys arrive innermost first as the exception passes outward, so inserting at the front yields a
// root-first path. The range is filled in only when the inner error had none: the value's range if
// it has one, else the key's range.
void prepend_key(ReadError& e, const TomlEntry& entry) {
    e.error.keys.insert(e.error.keys.begin(), entry.key);
    if (!e.error.range) e.error.range = entry.value.range ? entry.value.range : entry.key_range;
}

void read_record(const TomlValue& v, const RecordShape& shape,
                 const std::function<void(std::size_t, const TomlValue&)>& read_field) {
    const std::size_t count = shape.keys.size();
    // Bit i is set once field i has been read. The optional bits come from a 32-bit mask, so only
    // the first 32 fields can be optional.
    std::uint64_t seen = 0;
    auto check_missing = [&]() {
        for (std::size_t i = 0; i < count; ++i)
            if (!(seen >> i & 1u) && !(shape.optional_fields >> i & 1u)) fail_missing_field(v, shape.keys[i]);
    };
    switch (v.kind) {
    case TomlValue::Kind::Table:
        for (const TomlEntry& entry : v.table) {
            std::size_t i = 0;
            while (i < count && shape.keys[i] != entry.key) ++i;
            if (i == count) continue; // keys the record does not declare are skipped
            // A key that repeats within one table fails at its second value.
            if (seen >> i & 1u) fail(&entry.value, "duplicate field `" + entry.key + "`");
            seen |= std::uint64_t{1} << i;
            // Wrapping each field in within_entry adds the field's key to any error's path.
            within_entry(entry, [&](const TomlValue& value) {
                read_field(i, value);
                return 0;
            });
        }
        // Missing fields are checked only after every entry is read, so a bad value is reported
        // before a missing field. The first missing field in kKeys order is named, and the error
        // points at the table.
        check_missing();
        return;
    case TomlValue::Kind::DateTime:
        // A date-time is a table holding one key that no record declares.
        check_missing();
        return;
    // Array form is positional: field i is element i. Too few elements fail with the count found,
    // for example "invalid length 2, expected struct SerializableProject with 8 elements". Extra
    // elements are ignored, and no keys are added to the path.
    case TomlValue::Kind::Array:
        for (std::size_t i = 0; i < count; ++i) {
            if (i >= v.array.size())
                fail_invalid_length(
                    v, i, "struct " + std::string(shape.name) + " with " + std::to_string(count) + " elements");
            read_field(i, v.array[i]);
        }
        return;
    default: fail_invalid_type(v, "struct " + std::string(shape.name));
    }
}

} // namespace quorlith::project_file
