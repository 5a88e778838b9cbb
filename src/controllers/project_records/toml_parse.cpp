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

constexpr const char* kNonAsciiOutside = "Unexpected character outside a string or comment (only ASCII may stand there)";
constexpr const char* kNonAsciiKey = "Non-ASCII character in a key (keys of a project file are ASCII)";
constexpr const char* kNonAsciiEscape = "Non-ASCII character after a backslash in a multi-line string";

bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// One pass over the text before toml++ sees it, following its structure (keys, values,
// arrays, inline tables, strings, comments):
// - values are counted: toml++ and the records spend a few hundred bytes on each.
// - toml++ walks the tables of a dotted key recursively while it parses, so a header like
//   [a.a.a....] with a million parts runs the stack out before any check of ours; the dots
//   of one key are counted.
// - toml++ asks its whitespace test about characters outside strings, inside keys (it
//   records their text), after a backslash in a multi-line basic string, and inside a bare
//   value's run (it scans ahead to the value's end); that test reaches an unreachable point
//   on many non-ASCII characters. TOML allows none outside strings and comments; here they
//   are refused in all four places.
class TextCheck {
public:
    explicit TextCheck(std::string_view t) : t_(t) {}

    std::optional<RefusedText> run() {
        while (i_ < t_.size() && !refused_) step();
        return refused_;
    }

private:
    enum class Context { Top, Array, InlineTable };

    // Each value toml++ will build costs it and the records far more than its text.
    void count_value() {
        if (++values_ > file_limits::kMaxValues)
            refuse(i_, "more than " + std::to_string(file_limits::kMaxValues) + " values");
    }

    void refuse(std::size_t at, std::string message) {
        if (!refused_) refused_ = RefusedText{at, std::move(message)};
    }

    void step() {
        const char c = t_[i_];
        if (c == '#') {
            while (i_ < t_.size() && t_[i_] != '\n') ++i_;
            return;
        }
        if (c == '"' || c == '\'') {
            if (!key_mode_ && !header_) count_value();
            string(key_mode_ || header_);
            return;
        }
        if (non_ascii(c)) return refuse(i_, kNonAsciiOutside);
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i_;
            return;
        }
        if (c == '\n') {
            if (stack_.empty()) {
                key_mode_ = true;
                header_ = false;
                dots_ = 0;
            }
            ++i_;
            return;
        }
        if (key_mode_ || header_) return key_char(c);
        value_char(c);
    }

    void key_char(char c) {
        if (c == '[' && !header_ && stack_.empty()) {
            count_value();
            header_ = true;
            dots_ = 0;
            key_start_ = i_ + 1;
            ++i_;
            return;
        }
        if (c == ']' && header_) {
            header_ = false;
            ++i_;
            return;
        }
        if (c == '.') {
            if (++dots_ >= file_limits::kMaxKeyParts)
                return refuse(key_start_, "Dotted keys have more than " + std::to_string(file_limits::kMaxKeyParts) + " parts");
            ++i_;
            return;
        }
        if (c == '=') {
            key_mode_ = false;
            dots_ = 0;
            ++i_;
            return;
        }
        if (c == '}' && !stack_.empty() && stack_.back() == Context::InlineTable) {
            close();
            return;
        }
        if (dots_ == 0 && !header_) key_start_ = i_;
        ++i_;
    }

    void value_char(char c) {
        if (c != ']' && c != '}' && c != ',') count_value();
        switch (c) {
        case '[':
            stack_.push_back(Context::Array);
            ++i_;
            return;
        case '{':
            stack_.push_back(Context::InlineTable);
            key_mode_ = true;
            dots_ = 0;
            key_start_ = i_ + 1;
            ++i_;
            return;
        case ']':
        case '}': close(); return;
        case ',':
            if (!stack_.empty() && stack_.back() == Context::InlineTable) {
                key_mode_ = true;
                dots_ = 0;
                key_start_ = i_ + 1;
            }
            ++i_;
            return;
        default: bare_run(); return;
        }
    }

    void close() {
        if (!stack_.empty()) stack_.pop_back();
        key_mode_ = false;
        ++i_;
    }

    // A bare value (number, boolean, date-time): toml++ scans it to its end, quotes included.
    void bare_run() {
        for (; i_ < t_.size(); ++i_) {
            const char c = t_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#')
                return;
            if (non_ascii(c)) return refuse(i_, kNonAsciiOutside);
        }
    }

    void string(bool key) {
        const char q = t_[i_];
        const bool triple = t_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''");
        const std::size_t open = triple ? 3 : 1;
        std::size_t j = i_ + open;
        for (; j < t_.size(); ++j) {
            const char c = t_[j];
            if (key && non_ascii(c)) return refuse(j, kNonAsciiKey);
            if (q == '"' && c == '\\') {
                if (triple) {
                    // toml++ tests the character after the backslash, and after a line-ending
                    // backslash every one it skips, for whitespace.
                    std::size_t k = j + 1;
                    while (k < t_.size() && (t_[k] == ' ' || t_[k] == '\t' || t_[k] == '\r' || t_[k] == '\n')) ++k;
                    if (k < t_.size() && non_ascii(t_[k])) return refuse(k, kNonAsciiEscape);
                }
                ++j;
                continue;
            }
            if (!triple && c == '\n') break;
            if (t_.substr(j, open) == t_.substr(i_, open)) {
                // A multi-line string may end in one or two quotes of its own kind.
                for (int extra = 0; triple && extra < 2 && j + 3 < t_.size() && t_[j + 3] == q; ++extra) ++j;
                break;
            }
        }
        i_ = std::min(t_.size(), j + open);
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::vector<Context> stack_;
    bool key_mode_ = true;
    bool header_ = false;
    std::size_t dots_ = 0;
    std::size_t key_start_ = 0;
    std::size_t values_ = 0;
    std::optional<RefusedText> refused_;
};

std::optional<RefusedText> find_refused_text(std::string_view t) { return TextCheck(t).run(); }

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
