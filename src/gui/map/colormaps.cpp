/*
 * Turns the embedded colormap table, a JavaScript-like text, into GPU-ready colour rows.
 * parse_colormaps reads it line by line and fills one Colormap per brace-delimited entry with a
 * name, a range, an interpolation flag and RGB bytes. from_colormaps then picks a power-of-two
 * texture width, resamples every colormap into one row of that width through color_at, and keeps
 * the names in the same order so a position indexes both names and rows. Malformed fields, and
 * sizes that would not fit, stop the program through fatal instead of being skipped.
 */
#include "gui/map/colormaps.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "embedded/quorlith_colormaps_js.h"
#include "util/fatal.h"
#include "util/numbers.h"

namespace quorlith {
namespace {

// Unicode White_Space in UTF-8, as the table's lines are trimmed of it.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point of `bytes` starting at `at`; length 0 when malformed.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view bytes, std::size_t at) {
    // Precondition: at < bytes.size(). The lead byte alone fixes the length: 0xxxxxxx is 1,
    // 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4, while continuation bytes and 0xF8 and above
    // give 0.
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || at + len > bytes.size()) return {0, 0};
    if (len == 1) return {b0, 1};
    // 0x7F >> len keeps only the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3 and
    // 0x07 for 4.
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(bytes[at + k]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, len};
}

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        const auto [c, len] = decode_utf8(s, 0);
        if (len == 0 || !is_white_space(c)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Walks back over at most three continuation bytes to reach the lead byte of the last code
        // point. The decode must then end exactly at the string's end, or trimming stops.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const auto [c, len] = decode_utf8(s, start);
        if (len == 0 || start + len != s.size() || !is_white_space(c)) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string_view strip_leading(std::string_view s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return s;
}

std::string_view strip_trailing(std::string_view s, std::string_view suffix) {
    while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
    return s;
}

// Decimal float with an optional sign, "inf", "infinity" or "nan"; nothing else may follow.
std::optional<float> parse_f32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars would also take a second sign and "nan(...)".
    if (s.empty() || s.front() == '+' || s.front() == '-' || s.find('(') != std::string_view::npos) return std::nullopt;
    // On result_out_of_range, from_chars leaves v unchanged, so the branch below assigns it. For
    // example "1e50" gives infinity, "1e-50" gives 0, and "-1e-50" gives -0.
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large becomes infinity, too small zero.
        const auto e = s.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        v = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

// Decimal digits with at most one leading "+", 0 to 255.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // Checking after every digit keeps value small on long inputs. "+255" and "0007" pass, but
    // "256" fails at its third digit.
    unsigned value = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(ch - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

void read_name(std::string_view t, Colormap& entry) {
    // For example, `name: "viridis",` becomes viridis. Every leading and trailing quote is
    // removed, not only one pair.
    std::string_view v = trim(strip_leading(t, "name:"));
    v = trim(strip_trailing(v, ","));
    v = strip_trailing(strip_leading(v, "\""), "\"");
    entry.name.assign(v);
}

void read_range(std::string_view t, Colormap& entry) {
    std::string_view v = trim(strip_leading(t, "range:"));
    // Takes off "[" first, then the trailing ",", then "]". So "[0, 1]," becomes "0, 1". The
    // separator must be exactly ", ", and the halves are not trimmed, so "0,  1" fails to parse.
    v = strip_trailing(strip_trailing(strip_leading(v, "["), ","), "]");
    const auto sep = v.find(", ");
    if (sep == std::string_view::npos) fatal(fmt::format("Colormap range without \", \": {}", t));
    const auto start = parse_f32(v.substr(0, sep));
    const auto end = parse_f32(v.substr(sep + 2));
    if (!start || !end) fatal(fmt::format("Colormap range is not two floats: {}", t));
    entry.range = {*start, *end};
}

void read_interpolation(std::string_view t, Colormap& entry) {
    std::string_view v = trim(strip_leading(t, "linear_interpolation:"));
    v = trim(strip_trailing(v, ","));
    if (v == "true") {
        entry.linear_interpolation = true;
    } else if (v == "false") {
        entry.linear_interpolation = false;
    } else {
        fatal(fmt::format("Colormap linear_interpolation is neither true nor false: {}", v));
    }
}

void read_colours(std::string_view t, Colormap& entry) {
    // `tex_buffer: new Uint8Array([68, 1, 84]),` leaves "68, 1, 84". An empty list or a trailing
    // comma gives an empty piece, which is fatal.
    std::string_view v = strip_trailing(strip_leading(t, "tex_buffer: new Uint8Array(["), "]),");
    std::vector<std::uint8_t> bytes;
    // Each byte takes at least two characters with its comma, so half the text length is an upper
    // bound.
    bytes.reserve(v.size() / 2);
    for (;;) {
        const auto comma = v.find(',');
        const std::string_view piece = trim(v.substr(0, comma));
        const auto value = parse_u8(piece);
        if (!value) fatal(fmt::format("Colormap colour value is not a byte: \"{}\"", piece));
        bytes.push_back(*value);
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    entry.tex_buffer = std::move(bytes);
}

// f32::min: a NaN operand yields the other one.
float min_or_other(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

} // namespace

std::array<std::uint8_t, 3> Colormap::color_at(std::uint32_t width, const Colormap& colormap,
                                               std::uint32_t index) {
    const std::vector<std::uint8_t>& bytes = colormap.tex_buffer;
    // n counts whole colours, and a stray one or two trailing bytes are ignored. With n = 3 and
    // width 4, index 1 gives x = 0.75.
    const float n = static_cast<float>(bytes.size() / 3);
    float x = n * (static_cast<float>(index) / static_cast<float>(width));
    // Stepped colormaps snap to the nearest colour: 0.75 rounds to 1, and the blend factor below
    // becomes 0.
    if (!colormap.linear_interpolation) x = std::round(x); // halves away from zero
    const float last = n - 1.0f;
    // Both neighbours are limited to the last colour: x = 2.25 with n = 3 gives lo = hi = 2. With
    // no colours, last is -1 and the check below stops the program.
    const auto lo = saturating_cast<std::size_t>(min_or_other(std::floor(x), last));
    const auto hi = saturating_cast<std::size_t>(min_or_other(std::ceil(x), last));
    // With linear interpolation and x = 0.75, lo = 0, hi = 1 and f = 0.75, so each channel is a
    // quarter of colour 0 plus three quarters of colour 1.
    const float f = x - std::trunc(x);
    if (lo >= bytes.size() / 3 || hi >= bytes.size() / 3) {
        fatal(fmt::format("Colormap \"{}\" has {} colour bytes, too few for a texel", colormap.name, bytes.size()));
    }
    std::array<std::uint8_t, 3> rgb{};
    for (std::size_t k = 0; k < 3; ++k) {
        const float v = (1.0f - f) * static_cast<float>(bytes[3 * lo + k]) + f * static_cast<float>(bytes[3 * hi + k]);
        rgb[k] = saturating_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    return rgb;
}

std::string_view embedded_colormap_table() {
    return {reinterpret_cast<const char*>(quorlith_colormaps_js), quorlith_colormaps_js_size};
}

std::vector<Colormap> parse_colormaps(std::string_view table) {
    std::vector<Colormap> colormaps;
    Colormap entry;
    // True between a line starting with "{" and an accepted "}". A second "{" while open does not
    // reset the entry.
    bool open = false;
    for (;;) {
        const auto newline = table.find('\n');
        const std::string_view t = trim(table.substr(0, newline));

        if (!open) {
            if (t.starts_with('{')) {
                entry = Colormap{};
                open = true;
            }
        } else if (!t.empty()) {
            // A brace that closes an author or licence block finds the entry incomplete
            // and leaves it open.
            if (t.starts_with('}') && !entry.name.empty() && entry.range.start != entry.range.end &&
                !entry.tex_buffer.empty()) {
                colormaps.push_back(entry);
                open = false;
            }
            // Every field prefix is at least five characters long, so shorter lines cannot match.
            if (t.size() >= 5) {
                // Only the first name is kept, so a later "name:" line inside the same entry
                // cannot replace it.
                if (t.starts_with("name:") && entry.name.empty()) read_name(t, entry);
                if (t.starts_with("range")) read_range(t, entry);
                if (t.starts_with("linear_interpolation:")) read_interpolation(t, entry);
                if (t.starts_with("tex_buffer:")) read_colours(t, entry);
            }
        }

        if (newline == std::string_view::npos) break;
        table.remove_prefix(newline + 1);
    }
    return colormaps; // an entry still open here is dropped
}

std::uint32_t colormap_texture_width(std::span<const Colormap> colormaps) {
    // Without colormaps the width is 128 and the texture has no rows. With 0 or 1 colour at most,
    // each row is one texel wide.
    if (colormaps.empty()) return 128;
    std::size_t most = 0;
    for (const Colormap& c : colormaps) most = std::max(most, c.tex_buffer.size() / 3);
    if (most < 2) return 1;
    // The limit keeps bit_ceil inside 32 bits. For example, 256 colours give width 256 and 300
    // colours give 512.
    if (most > (std::size_t{1} << 31)) fatal(fmt::format("Colormap with {} colours is too wide for a texture", most));
    return std::bit_ceil(static_cast<std::uint32_t>(most));
}

std::vector<std::uint8_t> resample_colormaps(std::span<const Colormap> colormaps, std::uint32_t width) {
    const std::size_t row_bytes = std::size_t{width} * 3;
    // Checked before multiplying, so width * 3 * count cannot wrap.
    if (!colormaps.empty() && row_bytes > std::numeric_limits<std::size_t>::max() / colormaps.size()) {
        fatal("Colormap texture size overflows");
    }
    const std::size_t expected = row_bytes * colormaps.size();
    std::vector<std::uint8_t> data(expected);
    std::size_t written = 0;
    for (const Colormap& c : colormaps) {
        // Rows are written back to back in colormap order. The bound keeps the copy inside data,
        // and the check below confirms that every byte was filled.
        for (std::uint32_t i = 0; i < width && written + 3 <= expected; ++i) {
            const auto rgb = Colormap::color_at(width, c, i);
            std::copy(rgb.begin(), rgb.end(), data.begin() + static_cast<std::ptrdiff_t>(written));
            written += 3;
        }
    }
    if (written != expected) {
        fatal(fmt::format("Colormap texture has {} bytes instead of {}", written, expected));
    }
    return data;
}

ColormapSet ColormapSet::from_colormaps(std::span<const Colormap> colormaps) {
    ColormapSet set;
    set.width = colormap_texture_width(colormaps);
    set.texture_data = resample_colormaps(colormaps, set.width);
    set.names.reserve(colormaps.size());
    for (const Colormap& c : colormaps) set.names.push_back(c.name);
    return set;
}

ColormapSet ColormapSet::from_embedded_table() {
    return from_colormaps(parse_colormaps(embedded_colormap_table()));
}

std::span<const std::uint8_t> ColormapSet::row(std::size_t position) const {
    // from_colormaps gives texture_data one row per name, so a valid position always has a full
    // row.
    if (position >= names.size()) fatal(fmt::format("No colormap at position {} of {}", position, names.size()));
    const std::size_t row_bytes = std::size_t{width} * 3;
    return std::span<const std::uint8_t>(texture_data).subspan(position * row_bytes, row_bytes);
}

std::vector<std::uint8_t> opaque_rgba(std::span<const std::uint8_t> rgb) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(rgb.size() / 3 * 4);
    // Adds alpha 255 to each RGB triple. A trailing one or two bytes that do not form a triple are
    // dropped.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) pixels.insert(pixels.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return pixels;
}

std::vector<std::uint8_t> ColormapSet::gui_texture_pixels() const { return opaque_rgba(texture_data); }

std::optional<std::size_t> ColormapSet::position_of(std::string_view name) const {
    // With duplicate names, the first position is returned.
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
}

} // namespace quorlith
