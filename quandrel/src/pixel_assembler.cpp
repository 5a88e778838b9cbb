/*
 * Turns stored TIFF samples into float or 8-bit output and picks the converter a file's tags call
 * for. SampleAssembler is one template over sample type, channel count, byte order and whether a
 * nodata value is held. Its four assemble methods all go through run and differ only in the
 * per-sample conversion lambda. make_pixel_assembler builds one for a kind already known, while
 * select_pixel_assembler tries a fixed list of tag checks and takes the first that accepts. The
 * parsers at the end read PhotometricInterpretation, SampleFormat and GDAL nodata text for those
 * checks.
 */
#include "quandrel/pixel_assembler.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <string>
#include <cmath>
#include <limits>

#include "byte_order.h"
#include "quandrel/log.h"

namespace quandrel {

namespace {

using detail::load;

// Written in place of each sample equal to the nodata value, in the float outputs only; the u8
// outputs never test nodata.
const float kNoDataNaN = std::bit_cast<float>(std::uint32_t{0x7FC00000});

// Used for float samples only: NaN and anything at or below 0 give 0, anything at or above 255
// gives 255, and values in between are truncated, so 3.7 becomes 3.
template <class F>
std::uint8_t saturate_u8(F v) {
    if (!(v > F(0))) return 0; // NaN and negatives
    if (v >= F(255)) return 255;
    return static_cast<std::uint8_t>(v);
}

// One template for every assembler: S is the stored sample type, Ch the samples per pixel.
template <class S, std::size_t Ch, ByteOrder O, bool HasNodata>
class SampleAssembler final : public PixelAssembler {
public:
    // nodata_ is read only when HasNodata is true; make_typed passes S{} otherwise.
    SampleAssembler(AssemblerKind kind, S nodata) : kind_(kind), nodata_(nodata) {}

    std::size_t channels() const override { return Ch; }
    AssemblerKind kind() const override { return kind_; }
    ByteOrder byte_order() const override { return O; }
    std::size_t sample_bytes() const override { return sizeof(S); }
    std::size_t pixel_bytes() const override { return sizeof(S) * Ch; }
    // Reports the held value widened to double, so a float32 assembler rebuilt from it, as
    // make_pixel_assembler does in layout, gets back exactly the same float.
    std::optional<double> nodata() const override {
        if constexpr (HasNodata) return static_cast<double>(nodata_);
        else return std::nullopt;
    }

    // Floats keep their value, 8-bit samples map 0..255 onto 0..1 and the other integer widths
    // divide by 65535, so 16-bit samples map 0..65535 onto 0..1; 8-bit samples skip the nodata
    // test, which no 8-bit assembler can hold anyway.
    AssembleResult assemble_f32_normalized(std::span<const std::uint8_t> src, std::span<float> dst,
                                           std::size_t stride) const override {
        return run(src, dst, stride, [this](S v) -> float {
            if constexpr (std::is_floating_point_v<S>) {
                if (is_nodata(v)) return kNoDataNaN;
                return static_cast<float>(v);
            } else if constexpr (sizeof(S) == 1) {
                return static_cast<float>(v) / 255.0f;
            } else {
                if (is_nodata(v)) return kNoDataNaN;
                return static_cast<float>(v) / 65535.0f;
            }
        });
    }

    // A plain cast, so integers keep their raw magnitude (a 16-bit 40000 becomes 40000.0f) and
    // only nodata becomes NaN.
    AssembleResult assemble_f32(std::span<const std::uint8_t> src, std::span<float> dst,
                                std::size_t stride) const override {
        if constexpr (std::is_same_v<S, float> && O == ByteOrder::Little && !HasNodata && Ch == 1) {
            // The stored samples are the output already: one copy.
            if (stride == 1) {
                const std::size_t n = std::min(src.size() / sizeof(float), dst.size());
                if (n != 0) std::memcpy(dst.data(), src.data(), n * sizeof(float));
                return {n * sizeof(float), n};
            }
        }
        return run(src, dst, stride, [this](S v) -> float {
            if (is_nodata(v)) return kNoDataNaN;
            return static_cast<float>(v);
        });
    }

    // Floats are taken as 0..1 and scaled by 255 before saturating; integers keep only their most
    // significant byte, so a 16-bit 40000 gives 156 and 8-bit samples pass through unchanged.
    AssembleResult assemble_u8_scaled(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                      std::size_t stride) const override {
        return run(src, dst, stride, [](S v) -> std::uint8_t {
            if constexpr (std::is_floating_point_v<S>) return saturate_u8<S>(v * S(255));
            else return static_cast<std::uint8_t>(v >> (8 * (sizeof(S) - 1)));
        });
    }

    // Values are not rescaled: anything above 255 becomes 255, so a 16-bit 300 gives 255 and 200
    // stays 200; floats also lose their fraction, and negatives or NaN give 0.
    AssembleResult assemble_u8_clamped(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                       std::size_t stride) const override {
        return run(src, dst, stride, [](S v) -> std::uint8_t {
            if constexpr (std::is_floating_point_v<S>) return saturate_u8<S>(v);
            else return static_cast<std::uint8_t>(v > S(255) ? S(255) : v);
        });
    }

private:
    // Exact equality, so a NaN nodata value never matches, and NaN samples come out as NaN through
    // the cast instead.
    bool is_nodata(S v) const {
        if constexpr (HasNodata) return v == nodata_;
        else return (void)v, false;
    }

    // Converts whole pixels only and writes pixel i's channels from i * stride, returning bytes
    // consumed and i * stride past the last pixel touched. A last pixel that only partly fits in
    // dst still counts: for RGB8 with stride 4, 12 bytes of src and a dst of 10, n = min(4, 3) =
    // 3, pixel 2 writes dst[8] and dst[9] only, and the result is {9, 12}. With stride above Ch
    // the slots in between are left untouched; with stride below Ch only the first stride channels
    // are kept.
    template <class D, class Conv>
    static AssembleResult run(std::span<const std::uint8_t> src, std::span<D> dst, std::size_t stride, Conv conv) {
        // A zero stride would divide by zero in from_dst, so it is refused before any arithmetic.
        if (stride == 0) throw UsageError("pixel assembler called with a stride of 0");
        constexpr std::size_t bpp = sizeof(S) * Ch;
        const std::size_t from_src = src.size() / bpp;
        const std::size_t from_dst = dst.size() / stride + (dst.size() % stride != 0);
        const std::size_t n = from_src < from_dst ? from_src : from_dst;
        const std::uint8_t* p = src.data();
        D* out = dst.data();
        if (stride == Ch) {
            // Dense: every destination value up to the end of the last pixel, or of dst.
            const std::size_t values = n * Ch < dst.size() ? n * Ch : dst.size();
            for (std::size_t j = 0; j < values; ++j) out[j] = conv(load<S, O>(p + j * sizeof(S)));
        } else {
            const std::size_t ch = Ch < stride ? Ch : stride;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t base = i * stride;
                for (std::size_t k = 0; k < ch && base + k < dst.size(); ++k)
                    out[base + k] = conv(load<S, O>(p + i * bpp + k * sizeof(S)));
            }
        }
        return {n * bpp, n * stride};
    }

    AssemblerKind kind_;
    S nodata_;
};

// Only float, double and uint32 assemblers can hold a nodata value; for every other S the value
// passed in is dropped and the false variant is built.
template <class S, std::size_t Ch, ByteOrder O>
std::shared_ptr<const PixelAssembler> make_typed(AssemblerKind kind, std::optional<double> nodata) {
    if constexpr (std::is_floating_point_v<S> || std::is_same_v<S, std::uint32_t>) {
        if (nodata) return std::make_shared<SampleAssembler<S, Ch, O, true>>(kind, static_cast<S>(*nodata));
    }
    return std::make_shared<SampleAssembler<S, Ch, O, false>>(kind, S{});
}

// Single-byte kinds are always built with ByteOrder::Little, since byte order cannot change a
// one-byte load, so their byte_order() reports Little whatever O is. A kind outside the switch
// yields nullptr.
template <ByteOrder O>
std::shared_ptr<const PixelAssembler> make_ordered(AssemblerKind kind, std::optional<double> nodata) {
    switch (kind) {
    case AssemblerKind::Float64: return make_typed<double, 1, O>(kind, nodata);
    case AssemblerKind::Float32: return make_typed<float, 1, O>(kind, nodata);
    case AssemblerKind::Rgb8: return make_typed<std::uint8_t, 3, ByteOrder::Little>(kind, std::nullopt);
    case AssemblerKind::Rgba8: return make_typed<std::uint8_t, 4, ByteOrder::Little>(kind, std::nullopt);
    case AssemblerKind::Gray8: return make_typed<std::uint8_t, 1, ByteOrder::Little>(kind, std::nullopt);
    case AssemblerKind::UInt16: return make_typed<std::uint16_t, 1, O>(kind, std::nullopt);
    case AssemblerKind::UInt32: return make_typed<std::uint32_t, 1, O>(kind, nodata);
    case AssemblerKind::Rgb16: return make_typed<std::uint16_t, 3, O>(kind, std::nullopt);
    case AssemblerKind::Rgba16: return make_typed<std::uint16_t, 4, O>(kind, std::nullopt);
    }
    return nullptr;
}

// ---- selection ----

using Check = Result<std::optional<std::shared_ptr<const PixelAssembler>>>;
using Declined = std::optional<std::shared_ptr<const PixelAssembler>>;

// An error here fails the whole selection, not one check; accepts_float, first in the list, reads
// this tag before anything else, so a missing or invalid PhotometricInterpretation never reaches a
// later check.
Result<PhotometricInterpretation> photometric(const TagMap& tags) {
    const IfdValue* v = tag_map_get(tags, Tag::PhotometricInterpretation);
    if (!v) return TiffError(TiffErrorKind::IncompleteIfd);
    return photometric_from_value(*v);
}

// nullopt: the tag is absent.
Result<std::optional<std::vector<SampleFormat>>> sample_formats(const TagMap& tags) {
    const IfdValue* v = tag_map_get(tags, Tag::SampleFormat);
    if (!v) return std::optional<std::vector<SampleFormat>>{};
    // A tag that is present but invalid is an error, unlike an absent one.
    auto f = read_sample_formats(*v);
    if (!f) return f.error();
    return std::optional<std::vector<SampleFormat>>(std::move(*f));
}

// True for an empty list, so an empty SampleFormat value passes every all_in test; accepts_float
// tests for emptiness itself.
bool all_in(const std::vector<SampleFormat>& formats, std::initializer_list<SampleFormat> allowed) {
    for (SampleFormat f : formats) {
        bool ok = false;
        for (SampleFormat a : allowed) ok = ok || f == a;
        if (!ok) return false;
    }
    return true;
}

// Gives nullopt for an absent tag, an array or a non-integer type, so spp_counts_as_one treats all
// of those as one sample while spp_exact rejects them.
std::optional<std::uint64_t> single_integer(const TagMap& tags, Tag tag) {
    const IfdValue* v = tag_map_get(tags, tag);
    if (!v || !v->is_single() || !v->is_integer_type()) return std::nullopt;
    return value_as_u64(*v, 0);
}

bool spp_counts_as_one(const TagMap& tags) {
    auto n = single_integer(tags, Tag::SamplesPerPixel);
    return !n || *n == 1;
}

bool spp_exact(const TagMap& tags, std::uint64_t want) {
    auto n = single_integer(tags, Tag::SamplesPerPixel);
    return n && *n == want;
}

// nullopt when the tag is absent, which never equals a wanted width, so the single-sample checks
// decline a file without BitsPerSample while bits_all lets it pass.
std::optional<std::uint64_t> bits(const TagMap& tags, std::size_t i) {
    const IfdValue* v = tag_map_get(tags, Tag::BitsPerSample);
    if (!v) return std::nullopt;
    return value_as_u64(*v, i);
}

// An absent BitsPerSample passes for any n; otherwise each of the first n entries, read one by
// one, must equal want.
bool bits_all(const TagMap& tags, std::size_t n, std::uint64_t want) {
    if (!tag_map_get(tags, Tag::BitsPerSample)) return true;
    for (std::size_t i = 0; i < n; ++i)
        if (bits(tags, i) != want) return false;
    return true;
}

// Only a text GdalNodata value is used; any other type gives nullptr and so no nodata, while
// accepts_u16 looks for the tag itself.
const std::string* nodata_text(const TagMap& tags) {
    const IfdValue* v = tag_map_get(tags, Tag::GdalNodata);
    return v ? v->text() : nullptr;
}

// Nodata text is parsed with the width's own parser before the final checks, and text that fails
// to parse is dropped without error. For 32 bits the value passes through float first, so the
// double the assembler holds converts back to exactly that float and compares equal to matching
// samples.
template <ByteOrder O>
Check accepts_float(const TagMap& tags, int width) {
    auto pi = photometric(tags);
    if (!pi) return pi.error();
    auto sf = sample_formats(tags);
    if (!sf) return sf.error();
    // Without a SampleFormat tag the samples are unsigned integers (the TIFF default), never floats.
    if (!*sf || sf->value().empty() || !all_in(**sf, {SampleFormat::IeeeFloat})) return Declined{};
    const bool one = spp_counts_as_one(tags);
    const bool width_ok = bits(tags, 0) == static_cast<std::uint64_t>(width);
    std::optional<double> nodata;
    if (const std::string* t = nodata_text(tags)) {
        if (width == 64) nodata = parse_nodata_f64(*t);
        else if (auto f = parse_nodata_f32(*t)) nodata = static_cast<double>(*f);
    }
    if (*pi != PhotometricInterpretation::BlackIsZero || !one || !width_ok) return Declined{};
    return Declined(make_ordered<O>(width == 64 ? AssemblerKind::Float64 : AssemblerKind::Float32, nodata));
}

// The 8-bit RGB and RGBA checks need exactly n samples and RGB photometry, and accept Undefined
// sample formats alongside unsigned ones.
template <ByteOrder O>
Check accepts_rgb_a8(const TagMap& tags, std::size_t n) {
    if (!spp_exact(tags, n)) return Declined{};
    auto pi = photometric(tags);
    if (!pi) return pi.error();
    if (*pi != PhotometricInterpretation::RGB) return Declined{};
    auto sf = sample_formats(tags);
    if (!sf) return sf.error();
    if (*sf && !all_in(**sf, {SampleFormat::UnsignedInteger, SampleFormat::Undefined})) return Declined{};
    if (!bits_all(tags, n, 8)) return Declined{};
    return Declined(make_ordered<O>(n == 3 ? AssemblerKind::Rgb8 : AssemblerKind::Rgba8, std::nullopt));
}

// Any SampleFormat other than all-unsigned logs a warning before declining, whatever the bit
// depth, so a float image whose width neither float check accepted also warns here.
template <ByteOrder O>
Check accepts_gray8(const TagMap& tags) {
    auto pi = photometric(tags);
    if (!pi) return pi.error();
    auto sf = sample_formats(tags);
    if (!sf) return sf.error();
    if (*sf && !all_in(**sf, {SampleFormat::UnsignedInteger})) {
        log_message(LogLevel::Warn, "quandrel::pixel_assembler", "sample format problems");
        return Declined{};
    }
    if (!spp_counts_as_one(tags) || bits(tags, 0) != 8u || *pi != PhotometricInterpretation::BlackIsZero)
        return Declined{};
    return Declined(make_ordered<O>(AssemblerKind::Gray8, std::nullopt));
}

// The UInt16 assembler holds no nodata, so a 16-bit single-sample image with any GdalNodata tag is
// declined here; the later checks need 32 bits or 3 or 4 samples, so such a file ends as
// unsupported_pixel_format.
template <ByteOrder O>
Check accepts_u16(const TagMap& tags) {
    auto pi = photometric(tags);
    if (!pi) return pi.error();
    auto sf = sample_formats(tags);
    if (!sf) return sf.error();
    if (*sf && !all_in(**sf, {SampleFormat::UnsignedInteger})) return Declined{};
    const bool one = spp_counts_as_one(tags);
    const bool width_ok = bits(tags, 0) == 16u;
    const bool has_nodata = tag_map_get(tags, Tag::GdalNodata) != nullptr;
    if (*pi != PhotometricInterpretation::BlackIsZero || !one || !width_ok || has_nodata) return Declined{};
    return Declined(make_ordered<O>(AssemblerKind::UInt16, std::nullopt));
}

// Nodata is read as a plain decimal; text that is not one is ignored rather than refused.
template <ByteOrder O>
Check accepts_u32(const TagMap& tags) {
    auto pi = photometric(tags);
    if (!pi) return pi.error();
    auto sf = sample_formats(tags);
    if (!sf) return sf.error();
    if (*sf && !all_in(**sf, {SampleFormat::UnsignedInteger})) return Declined{};
    const bool one = spp_counts_as_one(tags);
    const bool width_ok = bits(tags, 0) == 32u;
    std::optional<double> nodata;
    if (const std::string* t = nodata_text(tags))
        if (auto u = parse_nodata_u32(*t)) nodata = static_cast<double>(*u);
    if (*pi != PhotometricInterpretation::BlackIsZero || !one || !width_ok) return Declined{};
    return Declined(make_ordered<O>(AssemblerKind::UInt32, nodata));
}

// BlackIsZero with 3 or 4 samples is still accepted as RGB or RGBA, with a warning; any other
// interpretation but RGB declines.
template <ByteOrder O>
Check accepts_rgb_a16(const TagMap& tags, std::size_t n) {
    if (!spp_exact(tags, n)) return Declined{};
    auto pi = photometric(tags);
    if (!pi) return pi.error();
    if (*pi == PhotometricInterpretation::BlackIsZero) {
        log_message(LogLevel::Warn, "quandrel::pixel_assembler::rgb_a_16",
                    n == 3 ? "Attempting to interpret 3-channel grayscale image as RGB, your mileage may vary!"
                           : "Attempting to interpret 4-channel grayscale image as RGBA, your mileage may vary!");
    } else if (*pi != PhotometricInterpretation::RGB) {
        return Declined{};
    }
    auto sf = sample_formats(tags);
    if (!sf) return sf.error();
    if (*sf && !all_in(**sf, {SampleFormat::UnsignedInteger})) return Declined{};
    if (!bits_all(tags, n, 16)) return Declined{};
    return Declined(make_ordered<O>(n == 3 ? AssemblerKind::Rgb16 : AssemblerKind::Rgba16, std::nullopt));
}

// Order matters: the first check returning an assembler wins and any error stops the search at
// once, so 64-bit floats are tried before 32-bit and the 8-bit forms before the 16- and 32-bit
// ones. The unary plus turns each capture-free lambda into a function pointer, giving the list a
// single element type.
template <ByteOrder O>
Result<std::shared_ptr<const PixelAssembler>> select_ordered(const TagMap& tags) {
    const auto checks = {
        +[](const TagMap& t) { return accepts_float<O>(t, 64); },
        +[](const TagMap& t) { return accepts_float<O>(t, 32); },
        +[](const TagMap& t) { return accepts_rgb_a8<O>(t, 3); },
        +[](const TagMap& t) { return accepts_rgb_a8<O>(t, 4); },
        +[](const TagMap& t) { return accepts_gray8<O>(t); },
        +[](const TagMap& t) { return accepts_u16<O>(t); },
        +[](const TagMap& t) { return accepts_u32<O>(t); },
        +[](const TagMap& t) { return accepts_rgb_a16<O>(t, 3); },
        +[](const TagMap& t) { return accepts_rgb_a16<O>(t, 4); },
    };
    for (auto check : checks) {
        auto r = check(tags);
        if (!r) return r.error();
        if (*r) return std::move(**r);
    }
    return TiffError::unsupported_pixel_format();
}

} // namespace

// Builds an assembler for a kind already chosen, with no tag checks; the nodata value is kept only
// for the kinds make_typed allows.
std::shared_ptr<const PixelAssembler> make_pixel_assembler(AssemblerKind kind, ByteOrder order,
                                                           std::optional<double> nodata) {
    return order == ByteOrder::Little ? make_ordered<ByteOrder::Little>(kind, nodata)
                                      : make_ordered<ByteOrder::Big>(kind, nodata);
}

Result<std::shared_ptr<const PixelAssembler>> select_pixel_assembler(const TagMap& tags, ByteOrder order) {
    return order == ByteOrder::Little ? select_ordered<ByteOrder::Little>(tags) : select_ordered<ByteOrder::Big>(tags);
}

// Needs one integer value; 7 and anything above 8 are refused as range errors, and every other
// value is cast straight to the enum.
Result<PhotometricInterpretation> photometric_from_value(const IfdValue& value) {
    if (!value.is_single() || !value.is_integer_type()) return TiffError(TiffErrorKind::IntegerRangeError);
    auto v = value_as_u16(value, 0);
    if (!v || *v == 7 || *v > 8) return TiffError(TiffErrorKind::IntegerRangeError);
    return static_cast<PhotometricInterpretation>(*v);
}

Result<std::vector<SampleFormat>> read_sample_formats(const IfdValue& value) {
    const std::size_t n = value.text() ? 1 : value.size();
    std::vector<SampleFormat> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto v = value_as_u16(value, i);
        if (!v || *v < 1 || *v > 4) return TiffError(TiffErrorKind::IntegerRangeError);
        out.push_back(static_cast<SampleFormat>(*v));
    }
    return out;
}

namespace {
// Strips one leading '+' and then needs the rest to parse completely: '+-1', a lone '+' or any
// trailing character give nullopt, while '-1' parses since from_chars takes a leading minus. Text
// such as inf or nan parses too, as from_chars allows.
template <class F>
std::optional<F> parse_float_text(std::string_view text) {
    if (text.empty()) return std::nullopt;
    F v{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no leading '+'; the nodata grammar allows one.
    if (*first == '+') ++first;
    if (first == last || (*first == '-' && first != text.data())) return std::nullopt;
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ptr != last) return std::nullopt;
    // The copy keeps any '+', which strtof and strtod accept; for double, 1e400 gives infinity and
    // 1e-400 a value at or near zero.
    if (ec == std::errc::result_out_of_range) {
        // Overflow rounds to an infinity and underflow towards zero, as a correctly rounded parse does.
        const std::string copy(text);
        if constexpr (std::is_same_v<F, float>) return std::strtof(copy.c_str(), nullptr);
        else return std::strtod(copy.c_str(), nullptr);
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
}
} // namespace

std::optional<double> parse_nodata_f64(std::string_view text) { return parse_float_text<double>(text); }
std::optional<float> parse_nodata_f32(std::string_view text) { return parse_float_text<float>(text); }

// Takes an optional '+' and then digits only, so '-1', '1.0' and ' 7' are refused and '007' gives
// 7. The bound is checked after every digit, so v never exceeds 2^32 - 1 before the next multiply
// and cannot wrap; 4294967296 is refused.
std::optional<std::uint32_t> parse_nodata_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

} // namespace quandrel
