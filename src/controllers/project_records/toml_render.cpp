/*
 * Turns a TomlValue tree back into TOML text. render_document hands the root to render_table,
 * which writes the table's plain entries as key = value lines, then each table or array of tables
 * as a [path] or [[path]] section, recursing with the dotted path. render_inline writes scalars
 * and arrays through format_string and format_float. Keys are written exactly as stored, without
 * quoting.
 */
#include "controllers/project_records/toml_render.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/fatal.h"

namespace quorlith::project_file {
namespace {

// An empty array is a plain value written as [], since an array of tables with no elements would
// produce no section at all.
bool is_section(const TomlValue& v) {
    if (v.is_table()) return true;
    if (!v.is_array() || v.array.empty()) return false;
    for (const TomlValue& e : v.array)
        if (!e.is_table()) return false;
    return true;
}

// A literal string cannot escape anything, so control characters other than tab and line feed rule
// it out, as do three single quotes in a row and a trailing single quote, which would run into the
// closing quotes.
bool can_be_literal(std::string_view s) {
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t' && u != '\n') || u == 0x7F) return false;
    }
    return s.find("'''") == std::string_view::npos && (s.empty() || s.back() != '\'');
}

void append_escaped(std::string& out, std::string_view s, bool keep_line_feeds) {
    for (char c : s) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += keep_line_feeds ? "\n" : "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", u);
                out += buf;
            } else {
                out += c;
            }
        }
        }
    }
}

void render_inline(std::string& out, const TomlValue& v) {
    switch (v.kind) {
    case TomlValue::Kind::String: out += format_string(v.text); return;
    case TomlValue::Kind::Integer: out += std::to_string(v.integer); return;
    case TomlValue::Kind::Float: out += format_float(v.floating); return;
    case TomlValue::Kind::Boolean: out += v.boolean ? "true" : "false"; return;
    case TomlValue::Kind::DateTime: out += v.text; return;
    case TomlValue::Kind::Table: fatal("A table cannot be written inside an array");
    case TomlValue::Kind::Array:
        if (v.array.empty()) {
            out += "[]";
        } else if (v.array.size() == 1) {
            out += '[';
            render_inline(out, v.array[0]);
            out += ']';
        } else {
            out += '[';
            for (const TomlValue& e : v.array) {
                out += "\n    ";
                render_inline(out, e);
                out += ',';
            }
            out += "\n]";
        }
        return;
    }
}

void render_table(std::string& out, const TomlValue& table, const std::string& path) {
    for (const TomlEntry& e : table.table) {
        if (is_section(e.value)) continue;
        out += e.key;
        out += " = ";
        render_inline(out, e.value);
        out += '\n';
    }
    // Sections come in a second pass because any key = value line written after a header would
    // belong to that section instead of this table.
    for (const TomlEntry& e : table.table) {
        if (!is_section(e.value)) continue;
        const std::string sub = path.empty() ? e.key : path + "." + e.key;
        if (e.value.is_table()) {
            // A blank line separates sections, but none is written at the very start of the
            // document.
            if (!out.empty()) out += '\n';
            out += "[" + sub + "]\n";
            render_table(out, e.value, sub);
        } else {
            for (const TomlValue& element : e.value.array) {
                if (!out.empty()) out += '\n';
                out += "[[" + sub + "]]\n";
                render_table(out, element, sub);
            }
        }
    }
}

} // namespace

// Worked example: 0.0015 prints as "1.5e-03", giving digits "15" and exponent -3, so the result is
// "0." + "00" + "15". Likewise 123.45 becomes "1.2345e+02", giving digits "12345" and an integer
// part of length 3, so the result is "123.45".
std::string positional_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest digits that read back as the value, then placed without an exponent.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string digits;
    bool negative = false;
    for (char c : sci.substr(0, e)) {
        if (c == '-')
            negative = true;
        else if (c != '.')
            digits += c;
    }
    int exponent = 0;
    // The '+' is skipped because from_chars does not accept a leading plus sign.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    std::string out = negative ? "-" : "";
    if (exponent >= 0) {
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        // With fewer digits than the integer part needs, zeros pad it out: 1e20 gives "1" followed
        // by twenty zeros and ".0".
        if (digits.size() <= int_len) {
            out += digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    } else {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return out;
}

std::string format_float(double value) {
    std::string text = positional_float(value);
    // toml++ refuses numbers longer than this, so a view far out on the 64-bit range
    // would give a file that does not read back; such values keep their exponent.
    if (text.size() > kLongestTomlNumber) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        text.assign(buf, r.ptr);
    }
    return text;
}

std::string format_string(std::string_view s) {
    // A backslash or double quote would need escapes in the basic form, so the literal form is
    // tried first.
    const bool wants_literal = s.find('\\') != std::string_view::npos || s.find('"') != std::string_view::npos;
    const bool multi_line = s.find('\n') != std::string_view::npos;
    std::string out;
    if (wants_literal && can_be_literal(s)) {
        if (multi_line) {
            // TOML drops a line feed that directly follows the opening delimiter, so the text
            // still reads back starting at its first character.
            out = "'''\n";
            out += s;
            out += "'''";
        } else if (s.find('\'') != std::string_view::npos) {
            out = "'''";
            out += s;
            out += "'''";
        } else {
            out = "'";
            out += s;
            out += "'";
        }
        return out;
    }
    out = multi_line ? "\"\"\"\n" : "\"";
    append_escaped(out, s, multi_line);
    out += multi_line ? "\"\"\"" : "\"";
    return out;
}

std::string render_document(const TomlValue& root) {
    std::string out;
    render_table(out, root, "");
    return out;
}

} // namespace quorlith::project_file
