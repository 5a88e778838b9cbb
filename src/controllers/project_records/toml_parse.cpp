// The only unit that sees toml++. It is compiled header-only here, with exceptions, and
// with its internal assertions turned off: with them on, a malformed header such as
// [[[a]]] aborts the process instead of giving a parse error.
#undef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#undef TOML_SHARED_LIB
#undef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 1
#undef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#undef TOML_ENABLE_FORMATTERS
#define TOML_ENABLE_FORMATTERS 1

#include "controllers/project_records/toml_parse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "controllers/project_records/project_limits.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <toml++/impl/preprocessor.h>
// toml++ marks points it holds unreachable with __builtin_unreachable(). Some are
// reachable from text (a non-ASCII character outside a string reaches one in its
// whitespace test), which is undefined behaviour; here they end the process instead.
// The text is checked for such characters before the parser sees it.
namespace quorlith::project_file {
[[noreturn]] inline void toml_reached_unreachable() noexcept {
    std::fputs("toml++ reached a point it holds unreachable\n", stderr);
    std::abort();
}
} // namespace quorlith::project_file
#undef TOML_UNREACHABLE
#define TOML_UNREACHABLE ::quorlith::project_file::toml_reached_unreachable()
#include <toml++/toml.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace quorlith::project_file {
namespace {

// toml++ counts lines and columns in code points; the records want byte offsets. The
// lookup takes constant time: a reader asks for every value's position, and a walk along
// the line for each would make a long line quadratic.
class PositionMap {
public:
    PositionMap(std::string_view text, std::size_t offset) : text_(text), offset_(offset) {
        line_starts_.push_back(0);
        bool ascii = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') line_starts_.push_back(i + 1);
            if (static_cast<unsigned char>(text[i]) >= 0x80) ascii = false;
        }
        if (ascii) return;
        // Code point starts, and for each line the index of its first code point.
        line_first_point_.reserve(line_starts_.size());
        std::size_t line = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
            while (line < line_starts_.size() && line_starts_[line] <= i) {
                line_first_point_.push_back(point_starts_.size());
                ++line;
            }
            point_starts_.push_back(i);
        }
        while (line < line_starts_.size()) {
            line_first_point_.push_back(point_starts_.size());
            ++line;
        }
    }

    std::optional<std::size_t> byte_of(const toml::source_position& p) const {
        if (!p) return std::nullopt;
        const auto line = static_cast<std::size_t>(p.line);
        if (line > line_starts_.size()) return offset_ + text_.size();
        const std::size_t column = std::max<std::size_t>(p.column, 1) - 1;
        if (point_starts_.empty()) return offset_ + std::min(line_starts_[line - 1] + column, text_.size());
        const std::size_t point = line_first_point_[line - 1] + column;
        return offset_ + (point < point_starts_.size() ? point_starts_[point] : text_.size());
    }

    std::optional<ByteRange> range_of(const toml::source_region& r) const {
        const auto b = byte_of(r.begin);
        if (!b) return std::nullopt;
        const auto e = byte_of(r.end);
        return ByteRange{*b, std::max(*b, e.value_or(*b))};
    }

private:
    std::string_view text_;
    std::size_t offset_;
    std::vector<std::size_t> line_starts_;
    std::vector<std::size_t> point_starts_;     // empty for ASCII text
    std::vector<std::size_t> line_first_point_; // empty for ASCII text
};

// What the text check below refuses, and where.
struct RefusedText {
    std::size_t at = 0;
    std::string message;
};

// One pass over the text before toml++ sees it, outside strings and comments:
// - toml++ walks the tables of a dotted key recursively while it parses, so a header like
//   [a.a.a....] with a million parts runs the stack out before any check of ours; the dots
//   of one run of key text are counted.
// - TOML keeps everything outside strings and comments ASCII; toml++ reaches an
//   unreachable point on some other characters there.
std::optional<RefusedText> find_refused_text(std::string_view t) {
    std::size_t dots = 0;
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '"' || c == '\'') {
            const bool triple = t.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
            const std::size_t close_len = triple ? 3 : 1;
            std::size_t j = i + close_len;
            for (; j < t.size(); ++j) {
                if (c == '"' && t[j] == '\\') {
                    ++j;
                    continue;
                }
                if (!triple && t[j] == '\n') break;
                if (t.substr(j, close_len) == t.substr(i, close_len)) {
                    // A multi-line string may end in one or two quotes of its own kind.
                    for (int extra = 0; triple && extra < 2 && j + 3 < t.size() && t[j + 3] == c; ++extra) ++j;
                    break;
                }
            }
            i = std::min(t.size(), j + close_len) - 1;
            continue;
        }
        if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
            dots = 0;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80)
            return RefusedText{i, "Unexpected character outside a string or comment (only ASCII may stand there)"};
        if (c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == '\n') {
            dots = 0;
            run_start = i + 1;
            continue;
        }
        if (c == '.' && ++dots >= file_limits::kMaxKeyParts)
            return RefusedText{run_start, "Dotted keys have more than " + std::to_string(file_limits::kMaxKeyParts) + " parts"};
    }
    return std::nullopt;
}

struct TooDeep {
    toml::source_position where;
};

bool before(const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

TomlValue convert(const toml::node& node, const PositionMap& map, int depth);

TomlValue convert_table(const toml::table& t, const PositionMap& map, int depth) {
    if (depth > file_limits::kMaxTableDepth) throw TooDeep{t.source().begin};
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [k, v] : t) entries.emplace_back(&k, &v);
    // toml++ keeps keys sorted; the records read them in the order of the text.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return before(a.first->source().begin, b.first->source().begin);
    });
    TomlValue out = TomlValue::table_value();
    out.range = map.range_of(t.source());
    for (const auto& [k, v] : entries) {
        out.table.push_back(TomlEntry{std::string(k->str()), convert(*v, map, depth + 1), map.range_of(k->source())});
    }
    return out;
}

template <typename T> std::string print(const T& value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

TomlValue convert(const toml::node& node, const PositionMap& map, int depth) {
    TomlValue out;
    switch (node.type()) {
    case toml::node_type::table: return convert_table(*node.as_table(), map, depth);
    case toml::node_type::array: {
        out = TomlValue::array_value();
        for (const toml::node& e : *node.as_array()) out.array.push_back(convert(e, map, depth + 1));
        break;
    }
    case toml::node_type::string: out = TomlValue::string(std::string(node.as_string()->get())); break;
    case toml::node_type::integer: out = TomlValue::integer_value(node.as_integer()->get()); break;
    case toml::node_type::floating_point: out = TomlValue::float_value(node.as_floating_point()->get()); break;
    case toml::node_type::boolean: out = TomlValue::boolean_value(node.as_boolean()->get()); break;
    case toml::node_type::date:
        out.kind = TomlValue::Kind::DateTime;
        out.text = print(node.as_date()->get());
        break;
    case toml::node_type::time:
        out.kind = TomlValue::Kind::DateTime;
        out.text = print(node.as_time()->get());
        break;
    case toml::node_type::date_time:
        out.kind = TomlValue::Kind::DateTime;
        out.text = print(node.as_date_time()->get());
        break;
    case toml::node_type::none: out.kind = TomlValue::Kind::DateTime; break;
    }
    out.range = map.range_of(node.source());
    return out;
}

} // namespace

std::variant<TomlValue, TomlSyntaxError> parse_toml_document(std::string_view text, std::size_t offset) {
    if (auto refused = find_refused_text(text)) return TomlSyntaxError{std::move(refused->message), offset + refused->at};
    const PositionMap map(text, offset);
    try {
        const toml::table root = toml::parse(text);
        TomlValue value = convert_table(root, map, 0);
        value.range = ByteRange{offset, offset + text.size()};
        return value;
    } catch (const toml::parse_error& e) {
        return TomlSyntaxError{std::string(e.description()), map.byte_of(e.source().begin).value_or(offset)};
    } catch (const TooDeep& e) {
        return TomlSyntaxError{"Tables nest deeper than " + std::to_string(file_limits::kMaxTableDepth) + " levels",
                               map.byte_of(e.where).value_or(offset)};
    }
}

} // namespace quorlith::project_file
