/*
 * Converts a Style to indented JSON text and back. Writing goes through Writer, which tracks
 * nesting to place commas, newlines and two-space indents, with numbers produced by format_number.
 * Reading first rejects text nested deeper than kMaxStyleDepth, then parses with DuplicateWatch as
 * the parse callback to catch repeated keys, and then walks the tree from default_style() with
 * Fields and the read_ functions. Those functions throw Failure with a dotted path such as
 * "visuals.widgets.hovered.rounding", and read_style_json turns every failure into a
 * StyleReadError. Absent keys keep their default values and unrecognised keys are ignored.
 */
#include "tarnwell/style_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnwell/imgui_style.h"
#include "tarnwell/log.h"

namespace tarnwell {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------- writing

// Shortest text that reads back to the same 32-bit value; whole numbers keep ".0";
// very large and very small magnitudes use an exponent ("1e20", "1.5e-7").
std::string format_number(float value) {
    // NaN becomes 0 and infinities become the largest finite float, because read_number refuses
    // non-finite values and the written text must read back.
    if (std::isnan(value)) value = 0.0f;
    if (std::isinf(value)) value = value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    char buf[64];
    // Scientific form with no precision gives the shortest digits that round-trip: 13.0f gives
    // "1.3e+01" and 0.5f gives "5e-01".
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    // Collects the mantissa's digits without the point, so "1.3e+01" gives "13".
    for (const char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e + 1);
    // Skips a leading '+' in the exponent text.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
    const int n = static_cast<int>(digits.size());
    // Exponents from -5 to 15 are written positionally, where point is the position of the decimal
    // point within digits.
    if (exponent >= -5 && exponent < 16) {
        const int point = exponent + 1;
        // For 0.5, digits is "5", the exponent is -1 and point is 0, which gives "0.", no padding
        // zeros, then "5".
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
            out += ".0";
        } else {
            // For 1.25, digits is "125" and point is 1, which gives "1.25".
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        // Outside that range, 1e20 gives "1e20" and 1.5e-7 gives "1.5e-7", with no '+' and no
        // leading zeros in the exponent.
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exponent);
    }
    return out;
}

// Escapes quotes, backslashes and control characters for JSON; every other byte, including those
// above 0x7F, passes through unchanged.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += esc;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Builds the JSON text in one string. Callers must pair each begin_ call with its end_ call and
// call key() before every member value or element() before every array item.
class Writer {
public:
    // Moves the text out, so call it once, at the end.
    std::string take() { return std::move(out_); }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Starts an object member; the value follows.
    void key(std::string_view name) {
        // Callers write key("x"), number(...) with the comma operator, which guarantees the key is
        // written before the value.
        next_item();
        out_ += quote(name);
        out_ += ": ";
    }
    void element() { next_item(); }

    void number(float v) { out_ += format_number(v); }
    void boolean(bool v) { out_ += v ? "true" : "false"; }
    void null() { out_ += "null"; }
    void string(std::string_view s) { out_ += quote(s); }

    void color(Color32 c) {
        begin_array();
        // Channels are written as plain integers 0 to 255, the form read_color accepts.
        for (const std::uint8_t v : {c.r, c.g, c.b, c.a}) {
            element();
            out_ += std::to_string(v);
        }
        end_array();
    }
    void pair(Vec2 v) {
        begin_object();
        key("x"), number(v.x);
        key("y"), number(v.y);
        end_object();
    }
    void margin(const Margin& m) {
        begin_object();
        key("left"), number(m.left);
        key("right"), number(m.right);
        key("top"), number(m.top);
        key("bottom"), number(m.bottom);
        end_object();
    }
    void stroke(const Stroke& s) {
        begin_object();
        key("width"), number(s.width);
        key("color"), color(s.color);
        end_object();
    }
    void rounding(const Rounding& r) {
        begin_object();
        key("nw"), number(r.nw);
        key("ne"), number(r.ne);
        key("sw"), number(r.sw);
        key("se"), number(r.se);
        end_object();
    }
    void shadow(const Shadow& s) {
        begin_object();
        key("extrusion"), number(s.extrusion);
        key("color"), color(s.color);
        end_object();
    }
    void family(const FontFamily& f) {
        // Standard families are written as bare strings and a named one as {"Name": ...}, matching
        // read_family.
        switch (f.kind) {
        case FontFamily::Kind::Proportional: string("Proportional"); return;
        case FontFamily::Kind::Monospace: string("Monospace"); return;
        case FontFamily::Kind::Name:
            begin_object();
            key("Name"), string(f.name);
            end_object();
            return;
        }
    }
    void text_style(const TextStyle& t) {
        // Standard styles are written by name and a named one as an object, so it reads back as
        // named even if its name matches a standard one.
        if (t.kind != TextStyle::Kind::Name) {
            string(text_style_name(t));
            return;
        }
        begin_object();
        key("Name"), string(t.name);
        end_object();
    }
    void font_id(const FontId& f) {
        begin_object();
        key("size"), number(f.size);
        key("family"), family(f.family);
        end_object();
    }
    // The toolkit's own colour: four numbers 0 to 1, straight alpha.
    void color_f(const ColorF& c) {
        begin_array();
        for (const float v : {c.r, c.g, c.b, c.a}) {
            element();
            number(v);
        }
        end_array();
    }
    void toolkit_value(const ToolkitValue& value) {
        // The value holds a float, Vec2, bool or Direction, and the last branch takes it as a
        // Direction.
        if (const auto* v = std::get_if<float>(&value)) number(*v);
        else if (const auto* p = std::get_if<Vec2>(&value)) pair(*p);
        else if (const auto* b = std::get_if<bool>(&value)) boolean(*b);
        else string(direction_name(std::get<Direction>(value)));
    }
    // All six members are written because read_widget requires each of them.
    void widget(const WidgetVisuals& w) {
        begin_object();
        key("bg_fill"), color(w.bg_fill);
        key("weak_bg_fill"), color(w.weak_bg_fill);
        key("bg_stroke"), stroke(w.bg_stroke);
        key("rounding"), rounding(w.rounding);
        key("fg_stroke"), stroke(w.fg_stroke);
        key("expansion"), number(w.expansion);
        end_object();
    }

private:
    // first_ has one entry per open container, which stays true until that container's first item
    // is written.
    void open(char c) {
        out_ += c;
        first_.push_back(true);
    }
    void close(char c) {
        // An empty container closes on the same line, as "{}"; otherwise the closing mark goes on
        // its own line at the outer indent, because the entry is already popped.
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty) {
            out_ += '\n';
            indent();
        }
        out_ += c;
    }
    void next_item() {
        // A comma precedes every item but the first, and each item starts on a new line indented
        // two spaces per open container, so an object with one member x comes out as "{", then "
        // "x": 1.0", then "}" on three lines.
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        out_ += '\n';
        indent();
    }
    void indent() { out_.append(2 * first_.size(), ' '); }

    std::string out_;
    std::vector<bool> first_;
};

// ---------------------------------------------------------------- reading

struct Failure {
    // Thrown by the read_ functions and caught in read_style_json, which returns the message.
    std::string message;
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    // An empty path stands for the document's outermost object.
    throw Failure{(path.empty() ? std::string("top level") : path) + ": " + what};
}

std::string join(const std::string& path, std::string_view key) {
    // join("visuals", "widgets") gives "visuals.widgets", and join("", "spacing") gives "spacing".
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

const char* type_name(const json& j) {
    return j.type_name();
}

// The members of one JSON object. `take` gives a member or null when it is absent;
// `need` fails when it is absent.
class Fields {
public:
    // Fails at once unless j is an object; j is held by reference, so the json must outlive the
    // Fields.
    Fields(const json& j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j.is_object()) fail(path_, std::string("expected an object, found ") + type_name(j));
    }
    // Other keys in the object are never examined, which is how unknown members get ignored.
    const json* take(std::string_view key) const {
        const auto it = j_.find(key);
        return it == j_.end() ? nullptr : &*it;
    }
    const json& need(std::string_view key) const {
        const json* v = take(key);
        if (v == nullptr) fail(path_, "missing key \"" + std::string(key) + "\"");
        return *v;
    }
    std::string at(std::string_view key) const { return join(path_, key); }
    const std::string& path() const { return path_; }

private:
    const json& j_;
    std::string path_;
};

float read_number(const json& j, const std::string& path) {
    if (!j.is_number()) fail(path, std::string("expected a number, found ") + type_name(j));
    // Read as a double and narrowed, so a value beyond float range such as 1e39 becomes infinite
    // and fails.
    const double d = j.get<double>();
    const float f = static_cast<float>(d);
    if (!std::isfinite(f)) fail(path, "number out of range");
    return f;
}

bool read_bool(const json& j, const std::string& path) {
    if (!j.is_boolean()) fail(path, std::string("expected true or false, found ") + type_name(j));
    return j.get<bool>();
}

std::string read_string(const json& j, const std::string& path) {
    if (!j.is_string()) fail(path, std::string("expected a string, found ") + type_name(j));
    return j.get<std::string>();
}

Color32 read_color(const json& j, const std::string& path) {
    // Only integer JSON numbers count, so 255.0 is refused, and each channel must be 0 to 255.
    if (!j.is_array() || j.size() != 4) fail(path, "expected a colour: an array of four integers 0 to 255");
    std::uint8_t c[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const json& v = j[i];
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
            fail(path, "expected a colour: an array of four integers 0 to 255");
        c[i] = static_cast<std::uint8_t>(v.get<std::int64_t>());
    }
    return {c[0], c[1], c[2], c[3]};
}

Vec2 read_pair(const json& j, const std::string& path) {
    const Fields f(j, path);
    // Both members are required, and the path names the failing one, as in
    // "spacing.item_spacing.y".
    return {read_number(f.need("x"), f.at("x")), read_number(f.need("y"), f.at("y"))};
}

Margin read_margin(const json& j, const std::string& path) {
    const Fields f(j, path);
    return {read_number(f.need("left"), f.at("left")), read_number(f.need("right"), f.at("right")),
            read_number(f.need("top"), f.at("top")), read_number(f.need("bottom"), f.at("bottom"))};
}

Stroke read_stroke(const json& j, const std::string& path) {
    const Fields f(j, path);
    return {read_number(f.need("width"), f.at("width")), read_color(f.need("color"), f.at("color"))};
}

Rounding read_rounding(const json& j, const std::string& path) {
    const Fields f(j, path);
    return {read_number(f.need("nw"), f.at("nw")), read_number(f.need("ne"), f.at("ne")),
            read_number(f.need("sw"), f.at("sw")), read_number(f.need("se"), f.at("se"))};
}

Shadow read_shadow(const json& j, const std::string& path) {
    const Fields f(j, path);
    return {read_number(f.need("extrusion"), f.at("extrusion")), read_color(f.need("color"), f.at("color"))};
}

// {"Name": "..."}: exactly that one key.
std::string read_name_object(const json& j, const std::string& path) {
    // Fails on any other key besides "Name", or on an empty object.
    if (!j.is_object() || j.size() != 1 || !j.contains("Name"))
        fail(path, "expected a standard name or an object with the single key \"Name\"");
    return read_string(j["Name"], join(path, "Name"));
}

FontFamily read_family(const json& j, const std::string& path) {
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s == "Proportional") return FontFamily::proportional();
        if (s == "Monospace") return FontFamily::monospace();
        // fail never returns, so an unknown string does not fall through to the object form.
        fail(path, "unknown font family \"" + s + "\"");
    }
    return FontFamily::named(read_name_object(j, path));
}

// Matches through text_style_name, so the names stay in step with the table in style.cpp.
std::optional<TextStyle> standard_text_style(std::string_view s) {
    using K = TextStyle::Kind;
    for (const K k : {K::Small, K::Body, K::Monospace, K::Button, K::Heading})
        if (text_style_name(TextStyle::standard(k)) == s) return TextStyle::standard(k);
    return std::nullopt;
}

TextStyle read_text_style(const json& j, const std::string& path) {
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (auto t = standard_text_style(s)) return *t;
        fail(path, "unknown text style \"" + s + "\"");
    }
    return TextStyle::named(read_name_object(j, path));
}

FontId read_font_id(const json& j, const std::string& path) {
    const Fields f(j, path);
    return {read_number(f.need("size"), f.at("size")), read_family(f.need("family"), f.at("family"))};
}

Cursor read_cursor(const json& j, const std::string& path) {
    const std::string s = read_string(j, path);
    // Names must be spelled exactly as cursor_name gives them, including case.
    if (auto c = cursor_from_name(s)) return *c;
    fail(path, "unknown cursor \"" + s + "\"");
}

// Missing members keep the value already in `out` (the default style's).
template <typename T, typename Read>
void opt(const Fields& f, std::string_view key, T& out, Read read) {
    // A present key replaces the whole value; for text_styles the read map replaces the default
    // one, so any standard style left out of it is dropped.
    if (const json* v = f.take(key)) out = read(*v, f.at(key));
}

// A nullable value: null gives nothing.
template <typename T, typename Read>
void opt_nullable(const Fields& f, std::string_view key, std::optional<T>& out, Read read) {
    // An absent key keeps the current value, null clears it, and anything else is read.
    if (const json* v = f.take(key)) out = v->is_null() ? std::nullopt : std::optional<T>(read(*v, f.at(key)));
}

// Unlike the other sections, a widget state has no defaults to fall back on, so all six keys must
// be present.
WidgetVisuals read_widget(const json& j, const std::string& path) {
    const Fields f(j, path);
    WidgetVisuals w;
    w.bg_fill = read_color(f.need("bg_fill"), f.at("bg_fill"));
    w.weak_bg_fill = read_color(f.need("weak_bg_fill"), f.at("weak_bg_fill"));
    w.bg_stroke = read_stroke(f.need("bg_stroke"), f.at("bg_stroke"));
    w.rounding = read_rounding(f.need("rounding"), f.at("rounding"));
    w.fg_stroke = read_stroke(f.need("fg_stroke"), f.at("fg_stroke"));
    w.expansion = read_number(f.need("expansion"), f.at("expansion"));
    return w;
}

// Fills the given Spacing in place, so only the keys present change.
void read_spacing(const json& j, const std::string& path, Spacing& s) {
    const Fields f(j, path);
    opt(f, "item_spacing", s.item_spacing, read_pair);
    opt(f, "window_margin", s.window_margin, read_margin);
    opt(f, "button_padding", s.button_padding, read_pair);
    opt(f, "menu_margin", s.menu_margin, read_margin);
    opt(f, "indent", s.indent, read_number);
    opt(f, "interact_size", s.interact_size, read_pair);
    opt(f, "slider_width", s.slider_width, read_number);
    opt(f, "combo_width", s.combo_width, read_number);
    opt(f, "text_edit_width", s.text_edit_width, read_number);
    opt(f, "icon_width", s.icon_width, read_number);
    opt(f, "icon_width_inner", s.icon_width_inner, read_number);
    opt(f, "icon_spacing", s.icon_spacing, read_number);
    opt(f, "tooltip_width", s.tooltip_width, read_number);
    opt(f, "indent_ends_with_horizontal_line", s.indent_ends_with_horizontal_line, read_bool);
    opt(f, "combo_height", s.combo_height, read_number);
    opt(f, "scroll_bar_width", s.scroll_bar_width, read_number);
    opt(f, "scroll_handle_min_length", s.scroll_handle_min_length, read_number);
    opt(f, "scroll_bar_inner_margin", s.scroll_bar_inner_margin, read_number);
    opt(f, "scroll_bar_outer_margin", s.scroll_bar_outer_margin, read_number);
}

void read_interaction(const json& j, const std::string& path, Interaction& i) {
    const Fields f(j, path);
    opt(f, "resize_grab_radius_side", i.resize_grab_radius_side, read_number);
    opt(f, "resize_grab_radius_corner", i.resize_grab_radius_corner, read_number);
    opt(f, "show_tooltips_only_when_still", i.show_tooltips_only_when_still, read_bool);
    opt(f, "tooltip_delay", i.tooltip_delay, read_number);
}

void read_widgets(const json& j, const std::string& path, Widgets& w) {
    const Fields f(j, path);
    opt(f, "noninteractive", w.noninteractive, read_widget);
    opt(f, "inactive", w.inactive, read_widget);
    opt(f, "hovered", w.hovered, read_widget);
    opt(f, "active", w.active, read_widget);
    opt(f, "open", w.open, read_widget);
}

void read_selection(const json& j, const std::string& path, Selection& s) {
    const Fields f(j, path);
    opt(f, "bg_fill", s.bg_fill, read_color);
    opt(f, "stroke", s.stroke, read_stroke);
}

// widgets and selection are merged into the current values key by key, not replaced.
void read_visuals(const json& j, const std::string& path, Visuals& v) {
    const Fields f(j, path);
    opt(f, "dark_mode", v.dark_mode, read_bool);
    opt_nullable(f, "override_text_color", v.override_text_color, read_color);
    if (const json* w = f.take("widgets")) read_widgets(*w, f.at("widgets"), v.widgets);
    if (const json* s = f.take("selection")) read_selection(*s, f.at("selection"), v.selection);
    opt(f, "hyperlink_color", v.hyperlink_color, read_color);
    opt(f, "faint_bg_color", v.faint_bg_color, read_color);
    opt(f, "extreme_bg_color", v.extreme_bg_color, read_color);
    opt(f, "code_bg_color", v.code_bg_color, read_color);
    opt(f, "warn_fg_color", v.warn_fg_color, read_color);
    opt(f, "error_fg_color", v.error_fg_color, read_color);
    opt(f, "window_rounding", v.window_rounding, read_rounding);
    opt(f, "window_shadow", v.window_shadow, read_shadow);
    opt(f, "window_fill", v.window_fill, read_color);
    opt(f, "window_stroke", v.window_stroke, read_stroke);
    opt(f, "menu_rounding", v.menu_rounding, read_rounding);
    opt(f, "panel_fill", v.panel_fill, read_color);
    opt(f, "popup_shadow", v.popup_shadow, read_shadow);
    opt(f, "resize_corner_size", v.resize_corner_size, read_number);
    opt(f, "text_cursor", v.text_cursor, read_stroke);
    opt(f, "text_cursor_preview", v.text_cursor_preview, read_bool);
    opt(f, "clip_rect_margin", v.clip_rect_margin, read_number);
    opt(f, "button_frame", v.button_frame, read_bool);
    opt(f, "collapsing_header_frame", v.collapsing_header_frame, read_bool);
    opt(f, "indent_has_left_vline", v.indent_has_left_vline, read_bool);
    opt(f, "striped", v.striped, read_bool);
    opt(f, "slider_trailing_fill", v.slider_trailing_fill, read_bool);
    opt_nullable(f, "interact_cursor", v.interact_cursor, read_cursor);
    opt(f, "image_loading_spinners", v.image_loading_spinners, read_bool);
}

Direction read_direction(const json& j, const std::string& path) {
    const std::string s = read_string(j, path);
    if (auto d = direction_from_name(s)) return *d;
    fail(path, "unknown direction \"" + s + "\"");
}

ColorF read_color_f(const json& j, const std::string& path) {
    const char* form = "expected a colour: an array of four numbers 0 to 1";
    if (!j.is_array() || j.size() != 4) fail(path, form);
    float c[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!j[i].is_number()) fail(path, form);
        c[i] = static_cast<float>(j[i].get<double>());
        // Written as a negated range test so that NaN fails too; each channel must lie within 0 to
        // 1.
        if (!(c[i] >= 0.0f && c[i] <= 1.0f)) fail(path, form);
    }
    return {c[0], c[1], c[2], c[3]};
}

// The toolkit's own fields, by its names; names it does not have are skipped like
// unknown keys, values it would refuse fail the read.
ToolkitFields read_toolkit(const json& j, const std::string& path) {
    // Checks that the section is an object.
    const Fields f(j, path);
    ToolkitFields out;
    for (const auto& item : j.items()) {
        // Named, not bound: a lambda below needs the name.
        const std::string& name = item.key();
        const json& value = item.value();
        const std::string at = f.at(name);
        // Colors maps toolkit colour names to four-number colours; names that toolkit_color_known
        // rejects are skipped, but the Fields check still requires an object.
        if (name == "Colors") {
            const Fields colors(value, at);
            for (const auto& [color, rgba] : value.items())
                if (toolkit_color_known(color)) out.colors[color] = read_color_f(rgba, colors.at(color));
            continue;
        }
        // A known field is read in the form toolkit_fields gives it, and toolkit_value_problem can
        // still reject the value.
        const auto fields = toolkit_fields();
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const ToolkitField& t) { return t.name == name; });
        if (field == fields.end()) continue;
        ToolkitValue v;
        switch (field->form) {
        case ToolkitForm::Number: v = read_number(value, at); break;
        case ToolkitForm::Pair: v = read_pair(value, at); break;
        case ToolkitForm::Flag: v = read_bool(value, at); break;
        case ToolkitForm::Direction: v = read_direction(value, at); break;
        }
        if (const auto problem = toolkit_value_problem(name, v)) fail(at, *problem);
        out.fields[name] = v;
    }
    return out;
}

std::map<TextStyle, FontId> read_text_styles(const json& j, const std::string& path) {
    const Fields f(j, path);
    std::map<TextStyle, FontId> out;
    for (const auto& [name, value] : j.items()) {
        // Keys that name a standard style map to it and all others to a named style.
        const TextStyle style = standard_text_style(name).value_or(TextStyle::named(name));
        out[style] = read_font_id(value, f.at(name));
    }
    return out;
}

Style read_style(const json& j) {
    // Starts from the defaults so that absent keys keep them.
    Style s = default_style();
    // With an empty path, errors at this level read "top level: ...".
    const Fields f(j, "");
    opt_nullable(f, "override_text_style", s.override_text_style, read_text_style);
    opt_nullable(f, "override_font_id", s.override_font_id, read_font_id);
    opt(f, "text_styles", s.text_styles, read_text_styles);
    opt(f, "drag_value_text_style", s.drag_value_text_style, read_text_style);
    opt_nullable(f, "wrap", s.wrap, read_bool);
    // Section paths are the bare key, so deeper errors read like "spacing.indent: expected a
    // number, found string".
    if (const json* v = f.take("spacing")) read_spacing(*v, "spacing", s.spacing);
    if (const json* v = f.take("interaction")) read_interaction(*v, "interaction", s.interaction);
    if (const json* v = f.take("visuals")) read_visuals(*v, "visuals", s.visuals);
    opt(f, "animation_time", s.animation_time, read_number);
    opt(f, "explanation_tooltips", s.explanation_tooltips, read_bool);
    opt(f, "imgui", s.imgui, read_toolkit);
    // A final check over the whole assembled style; its path and text become the failure.
    if (const auto problem = key_value_problem(s)) fail(problem->path, problem->problem);
    return s;
}

// Whether arrays and objects nest deeper than `limit` anywhere in the text, strings aside.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    // A plain character scan with no parsing, so it stays linear however deep the text goes.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Inside a string a backslash skips the next character, so an escaped quote does not
            // end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[[" returns true at the third bracket.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer never takes depth below zero; the parser rejects such text
            // afterwards.
            --depth;
        }
    }
    return false;
}

// nlohmann keeps the last of two equal keys without a word, so the parse callback
// watches every object's keys. Only "text_styles" (a map) lets a later entry win.
class DuplicateWatch {
public:
    // Called by the parser for every event; it always returns true, so nothing is dropped from the
    // parsed tree.
    bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // Each container opens a frame named after the key just before it, or "[]" when there
            // is none, as for the outermost object or an array element.
            frames_.push_back({next_name(), {}});
            pending_key_.clear();
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!frames_.empty()) frames_.pop_back();
            break;
        case json::parse_event_t::key: {
            // For key events, parsed holds the key itself as a JSON string.
            std::string key = parsed.get<std::string>();
            // Frame 0 is the outermost object, so a size of 2 with the name text_styles means
            // directly inside the top-level "text_styles".
            const bool map_like = frames_.size() == 2 && frames_[1].name == "text_styles";
            // Only the first duplicate is kept as the error.
            if (!frames_.back().keys.insert(key).second && !map_like && !error_)
                error_ = frame_path() + ": key \"" + key + "\" given twice";
            // Remembered so that a container value following this key takes it as its frame name.
            pending_key_ = std::move(key);
            break;
        }
        case json::parse_event_t::value: break;
        }
        return true;
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    struct Frame {
        std::string name;
        std::set<std::string> keys;
    };
    std::string next_name() const { return pending_key_.empty() ? std::string("[]") : pending_key_; }
    std::string frame_path() const {
        std::string path;
        // Starts past frame 0 so paths match the reader's, as in "visuals.widgets".
        for (std::size_t i = 1; i < frames_.size(); ++i) path = join(path, frames_[i].name);
        return path.empty() ? std::string("top level") : path;
    }

    std::vector<Frame> frames_;
    std::string pending_key_;
    std::optional<std::string> error_;
};

} // namespace

// Writes each Style member the reader knows under the same key the reader looks for; unset
// optionals become null, which the reader turns back into nothing.
std::string write_style_json(const Style& s) {
    Writer w;
    w.begin_object();
    w.key("override_text_style");
    if (s.override_text_style) w.text_style(*s.override_text_style);
    else w.null();
    w.key("override_font_id");
    if (s.override_font_id) w.font_id(*s.override_font_id);
    else w.null();
    w.key("text_styles");
    w.begin_object();
    // Keys come from text_style_name, in the map's order, so a named style's key is its bare name.
    for (const auto& [style, font] : s.text_styles) w.key(text_style_name(style)), w.font_id(font);
    w.end_object();
    w.key("drag_value_text_style"), w.text_style(s.drag_value_text_style);
    w.key("wrap");
    if (s.wrap) w.boolean(*s.wrap);
    else w.null();

    const Spacing& sp = s.spacing;
    w.key("spacing");
    w.begin_object();
    w.key("item_spacing"), w.pair(sp.item_spacing);
    w.key("window_margin"), w.margin(sp.window_margin);
    w.key("button_padding"), w.pair(sp.button_padding);
    w.key("menu_margin"), w.margin(sp.menu_margin);
    w.key("indent"), w.number(sp.indent);
    w.key("interact_size"), w.pair(sp.interact_size);
    w.key("slider_width"), w.number(sp.slider_width);
    w.key("combo_width"), w.number(sp.combo_width);
    w.key("text_edit_width"), w.number(sp.text_edit_width);
    w.key("icon_width"), w.number(sp.icon_width);
    w.key("icon_width_inner"), w.number(sp.icon_width_inner);
    w.key("icon_spacing"), w.number(sp.icon_spacing);
    w.key("tooltip_width"), w.number(sp.tooltip_width);
    w.key("indent_ends_with_horizontal_line"), w.boolean(sp.indent_ends_with_horizontal_line);
    w.key("combo_height"), w.number(sp.combo_height);
    w.key("scroll_bar_width"), w.number(sp.scroll_bar_width);
    w.key("scroll_handle_min_length"), w.number(sp.scroll_handle_min_length);
    w.key("scroll_bar_inner_margin"), w.number(sp.scroll_bar_inner_margin);
    w.key("scroll_bar_outer_margin"), w.number(sp.scroll_bar_outer_margin);
    w.end_object();

    const Interaction& in = s.interaction;
    w.key("interaction");
    w.begin_object();
    w.key("resize_grab_radius_side"), w.number(in.resize_grab_radius_side);
    w.key("resize_grab_radius_corner"), w.number(in.resize_grab_radius_corner);
    w.key("show_tooltips_only_when_still"), w.boolean(in.show_tooltips_only_when_still);
    w.key("tooltip_delay"), w.number(in.tooltip_delay);
    w.end_object();

    const Visuals& v = s.visuals;
    w.key("visuals");
    w.begin_object();
    w.key("dark_mode"), w.boolean(v.dark_mode);
    w.key("override_text_color");
    if (v.override_text_color) w.color(*v.override_text_color);
    else w.null();
    w.key("widgets");
    w.begin_object();
    w.key("noninteractive"), w.widget(v.widgets.noninteractive);
    w.key("inactive"), w.widget(v.widgets.inactive);
    w.key("hovered"), w.widget(v.widgets.hovered);
    w.key("active"), w.widget(v.widgets.active);
    w.key("open"), w.widget(v.widgets.open);
    w.end_object();
    w.key("selection");
    w.begin_object();
    w.key("bg_fill"), w.color(v.selection.bg_fill);
    w.key("stroke"), w.stroke(v.selection.stroke);
    w.end_object();
    w.key("hyperlink_color"), w.color(v.hyperlink_color);
    w.key("faint_bg_color"), w.color(v.faint_bg_color);
    w.key("extreme_bg_color"), w.color(v.extreme_bg_color);
    w.key("code_bg_color"), w.color(v.code_bg_color);
    w.key("warn_fg_color"), w.color(v.warn_fg_color);
    w.key("error_fg_color"), w.color(v.error_fg_color);
    w.key("window_rounding"), w.rounding(v.window_rounding);
    w.key("window_shadow"), w.shadow(v.window_shadow);
    w.key("window_fill"), w.color(v.window_fill);
    w.key("window_stroke"), w.stroke(v.window_stroke);
    w.key("menu_rounding"), w.rounding(v.menu_rounding);
    w.key("panel_fill"), w.color(v.panel_fill);
    w.key("popup_shadow"), w.shadow(v.popup_shadow);
    w.key("resize_corner_size"), w.number(v.resize_corner_size);
    w.key("text_cursor"), w.stroke(v.text_cursor);
    w.key("text_cursor_preview"), w.boolean(v.text_cursor_preview);
    w.key("clip_rect_margin"), w.number(v.clip_rect_margin);
    w.key("button_frame"), w.boolean(v.button_frame);
    w.key("collapsing_header_frame"), w.boolean(v.collapsing_header_frame);
    w.key("indent_has_left_vline"), w.boolean(v.indent_has_left_vline);
    w.key("striped"), w.boolean(v.striped);
    w.key("slider_trailing_fill"), w.boolean(v.slider_trailing_fill);
    w.key("interact_cursor");
    if (v.interact_cursor) w.string(cursor_name(*v.interact_cursor));
    else w.null();
    w.key("image_loading_spinners"), w.boolean(v.image_loading_spinners);
    w.end_object();

    w.key("animation_time"), w.number(s.animation_time);
    w.key("explanation_tooltips"), w.boolean(s.explanation_tooltips);
    // Only what the keys above cannot give back; a style without such fields writes
    // none of it.
    if (!s.imgui.empty()) {
        w.key("imgui");
        w.begin_object();
        // Fields are written in toolkit_fields() order and colours in ImGuiCol index order;
        // entries whose names are not in these lists are not written.
        for (const ToolkitField& field : toolkit_fields())
            if (const auto it = s.imgui.fields.find(std::string(field.name)); it != s.imgui.fields.end())
                w.key(field.name), w.toolkit_value(it->second);
        if (!s.imgui.colors.empty()) {
            w.key("Colors");
            w.begin_object();
            for (int c = 0; c < ImGuiCol_COUNT; ++c)
                if (const auto it = s.imgui.colors.find(ImGui::GetStyleColorName(c)); it != s.imgui.colors.end())
                    w.key(it->first), w.color_f(it->second);
            w.end_object();
        }
        w.end_object();
    }
    w.end_object();
    return w.take();
}

std::variant<Style, StyleReadError> read_style_json(std::string_view text) {
    // Checked before the parser runs: the parse and its duplicate watch cost more than
    // linear time in the depth, and a style nests six levels at most.
    if (nests_deeper_than(text, kMaxStyleDepth))
        return StyleReadError{"nested deeper than " + std::to_string(kMaxStyleDepth) + " levels"};
    // Passed with std::ref so the parser uses this watch instead of a copy, leaving the recorded
    // error readable after the parse.
    DuplicateWatch watch;
    json document;
    try {
        document = json::parse(text.begin(), text.end(), std::ref(watch));
    } catch (const json::exception& e) {
        std::string what = e.what();
        if (const std::size_t close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
            what.erase(0, close + 2);
        // The echo of the input may hold any bytes; the position says enough.
        if (const std::size_t echo = what.find("; last read: "); echo != std::string::npos) what.erase(echo);
        return StyleReadError{"not JSON: " + what};
    }
    // Checked only after a full, successful parse, and it reports the first duplicate found.
    if (watch.error()) return StyleReadError{*watch.error()};
    try {
        return read_style(document);
    } catch (const Failure& f) {
        return StyleReadError{f.message};
    } catch (const json::exception& e) {
        // Type errors that the read_ functions did not check for arrive as json exceptions, and
        // their text is passed on whole.
        return StyleReadError{e.what()};
    }
}

// Drops the detailed message: callers get only a warning in the log and nullopt.
std::optional<Style> load_style_json(std::string_view text) {
    auto result = read_style_json(text);
    if (auto* style = std::get_if<Style>(&result)) return std::move(*style);
    log_message(LogLevel::Warn, "tarnwell", "Style could not be deserialized");
    return std::nullopt;
}

} // namespace tarnwell
