// The codecs on hand-made streams, and the pixel assemblers: selection and conversions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <libdeflate.h>
#include <map>
#include <mutex>
#include <random>

#include "codecs.h"
#include "predictor.h"
#include "quandrel/decoder.h"
#include "quandrel/log.h"

namespace quandrel {
namespace {

// Packs codes the way a TIFF LZW writer does: MSB first, widths following the decoder's table size.
std::vector<std::uint8_t> pack_lzw(const std::vector<unsigned>& codes) {
    // Bits gather in acc and leave from the top a byte at a time, so codes come out most
    // significant bit first and may straddle byte boundaries. acc is unsigned 64-bit and only its
    // low pending bits are read, so older bits shifting out of the top do no harm.
    std::vector<std::uint8_t> out;
    std::uint64_t acc = 0;
    unsigned bits = 0, next = 0;
    bool first_after_clear = false;
    for (unsigned c : codes) {
        // Width follows the table size one code early: 9 bits while next is below 511, 10 from
        // 511, 11 from 1023 and 12 from 2047. For example, next = 510 gives 9 bits, and next = 511
        // already gives 10 bits, though 511 itself would still fit in 9.
        const unsigned width = next < 511 ? 9 : next < 1023 ? 10 : next < 2047 ? 11 : 12;
        acc = (acc << width) | c;
        bits += width;
        // Every whole byte is taken off the top of the pending bits, so at most 7 bits wait for
        // the next code.
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
        // A clear resets next to 258, the first entry after the 256 byte codes, clear and end. The
        // code right after a clear adds no table entry, so next advances only from the second code
        // on, and the end code never advances it. Tracing 256, 65, 66: next is 258 after the
        // clear, still 258 after 65, then 259 after 66.
        if (c == 256) next = 258, first_after_clear = true;
        else if (c != 257 && !first_after_clear) ++next;
        else first_after_clear = false;
    }
    // A last partial byte is padded with zero bits on the right: 3 leftover bits 101 become
    // 10100000.
    if (bits) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    return out;
}

// Packs the codes, decodes them into a buffer of cap bytes and returns either the decoded text or
// the error's display string, so one string comparison covers success and failure alike.
std::string lzw(const std::vector<unsigned>& codes, std::size_t cap = 64) {
    std::vector<std::uint8_t> dst(cap);
    auto r = detail::lzw_decode(pack_lzw(codes), dst);
    if (!r) return r.error().display();
    return std::string(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(*r));
}

TEST(Lzw, Sequences) {
    // A clear followed at once by end decodes to nothing. A stream whose first code is not a clear
    // fails. After clear, 65, 66 the table holds 258 = AB, so 258 yields AB; 259 is the entry that
    // very code defines, built from the previous string B plus its own first byte, so it yields
    // BB.
    EXPECT_EQ(lzw({256, 257}), "");
    EXPECT_EQ(lzw({65, 257}), "I/O Error: missing previous code");
    EXPECT_EQ(lzw({256, 65, 66, 258, 257}), "ABAB");
    EXPECT_EQ(lzw({256, 65, 66, 259, 257}), "ABBB");
    EXPECT_EQ(lzw({256, 65, 66, 256, 67, 68, 258, 257}), "ABCDCD"); // a clear restarts the table
    // 300 lies far beyond the next free entry 259 and is rejected. A stream without an end code
    // still succeeds, and a 3-byte destination stops after ABA with success rather than an error.
    EXPECT_EQ(lzw({256, 300}), "I/O Error: code out of range");
    EXPECT_EQ(lzw({256, 65, 66}), "AB"); // no end code: the input's end ends the chunk
    EXPECT_EQ(lzw({256, 65, 66, 258, 257}, 3), "ABA"); // a full destination stops the decoder
}

TEST(Lzw, WidthGrowsOneCodeEarly) {
    // After 253 codes behind the first, next code is 511 and the following code is read at 10 bits.
    std::vector<unsigned> codes = {256, 65};
    codes.insert(codes.end(), 253, 66);
    codes.push_back(300); // entry 300 is "BB"
    codes.push_back(257);
    // Every entry made here is B followed by B. The 1024-byte cap holds the 256 expected bytes:
    // one A, 253 B and the two of entry 300.
    const std::string out = lzw(codes, 1024);
    EXPECT_EQ(out, "A" + std::string(253, 'B') + "BB");
}

// Without a clear, 3839 B codes after the first push next to 258 + 3839 = 4097, past 4095, the
// largest code 12 bits can hold, so the decoder must report an error instead of returning what it
// had decoded.
TEST(Lzw, TableFullWithoutClearIsAnError) {
    std::vector<unsigned> codes = {256, 65};
    codes.insert(codes.end(), 3839, 66);
    EXPECT_EQ(lzw(codes, 1 << 16), "I/O Error: code out of range");
}

// A plain LZW writer with a map for its table: clear first, clear again before the table fills.
std::vector<unsigned> lzw_codes(const std::vector<std::uint8_t>& data) {
    // w is the longest prefix the writer already knows: either a single byte, which is its own
    // code, or an entry of table.
    std::vector<unsigned> codes = {256};
    std::map<std::string, unsigned> table;
    unsigned next = 258;
    std::string w;
    auto code_of = [&](const std::string& s) { return s.size() == 1 ? unsigned(std::uint8_t(s[0])) : table.at(s); };
    for (std::uint8_t b : data) {
        std::string wc = w + char(b);
        // Extends w while w plus the next byte is known; the empty w at the start always takes the
        // first byte.
        if (w.empty() || table.count(wc)) {
            w = wc;
            continue;
        }
        codes.push_back(code_of(w));
        // When next reaches 4093 the writer emits a clear instead of a new entry and starts over
        // from 258, so a long input drives the decoder through several table resets. The string
        // that got no entry starts again from its last byte.
        if (next == 4093) {
            codes.push_back(256);
            table.clear();
            next = 258;
        } else {
            table[wc] = next++;
        }
        w = std::string(1, char(b));
    }
    // The pending prefix is flushed before the end code; an empty input yields only clear and end.
    if (!w.empty()) codes.push_back(code_of(w));
    codes.push_back(257);
    return codes;
}

TEST(Lzw, LongStreamsAndEveryKindOfStop) {
    // Long repeats (strings past 16 bytes, copied in blocks), short noisy stretches, and a table
    // that fills and is cleared several times; decoded whole and into destinations that end
    // anywhere, near the end included.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> data;
    // Data grows until past 150000 bytes, and the last stretch may overshoot. About one stretch in
    // three is a run of 1 to 300 copies of one of four values; the rest are 40 bytes drawn from
    // six values.
    while (data.size() < 150000) {
        if (rng() % 3 == 0) {
            const std::size_t n = 1 + rng() % 300;
            const std::uint8_t v = static_cast<std::uint8_t>(rng() % 4);
            data.insert(data.end(), n, v);
        } else {
            for (int i = 0; i < 40; ++i) data.push_back(static_cast<std::uint8_t>(rng() % 6));
        }
    }
    const auto packed = pack_lzw(lzw_codes(data));
    // Destinations larger than the data, equal to it, one and seventeen bytes short, and small
    // ones down to a single byte.
    for (std::size_t cap : {data.size() + 100, data.size(), data.size() - 1, data.size() - 17, std::size_t{70001},
                            std::size_t{1000}, std::size_t{37}, std::size_t{1}}) {
        // Filled with 0xEE, so bytes the decoder never wrote cannot pass as zeros.
        std::vector<std::uint8_t> dst(cap, 0xEE);
        auto r = detail::lzw_decode(packed, dst);
        ASSERT_TRUE(r) << r.error().display();
        // Each decode must succeed and return min(cap, data size) bytes: 37 for cap 37, all of the
        // data for cap data.size() + 100.
        const std::size_t want = std::min(cap, data.size());
        ASSERT_EQ(*r, want) << cap;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + std::ptrdiff_t(want), dst.begin())) << cap;
    }
}

// Same shape as lzw: the decoded text, or the error's display string.
std::string packbits(const std::vector<std::uint8_t>& src, std::size_t cap) {
    std::vector<std::uint8_t> dst(cap);
    auto r = detail::packbits_decode(src, dst);
    if (!r) return r.error().display();
    return std::string(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(*r));
}

TEST(FloatPredictor, MatchesTheByteByByteUndo) {
    // The plain definition: a running byte sum over the whole row, then byte planes (most
    // significant first) put back together in host order. Every width, sample size and window
    // edge around the 16-sample blocks.
    std::mt19937 rng(5);
    for (std::size_t sb : {1u, 2u, 4u, 8u}) {
        for (std::size_t n : {1u, 2u, 15u, 16u, 17u, 33u, 70u}) {
            std::vector<std::uint8_t> row(n * sb);
            for (auto& b : row) b = static_cast<std::uint8_t>(rng());
            // summed is the reference: a running byte sum over the whole row, read as sb planes of
            // n bytes each, the most significant plane first.
            std::vector<std::uint8_t> summed = row;
            for (std::size_t i = 1; i < summed.size(); ++i) summed[i] = static_cast<std::uint8_t>(summed[i] + summed[i - 1]);
            // Output windows [from, to) start at every column for narrow rows and at every seventh
            // column above width 20, each window taking every possible end.
            for (std::size_t from = 0; from < n; from += (n > 20 ? 7 : 1)) {
                for (std::size_t to = from + 1; to <= n; ++to) {
                    std::vector<std::uint8_t> got((to - from) * sb, 0xEE);
                    detail::undo_float_predictor_row(row.data(), n, sb, from, to, got.data());
                    std::size_t bad = 0;
                    // Byte b of output sample i must equal plane sb - 1 - b at column i, least
                    // significant byte first. For sb = 4 and n = 16, byte 0 of sample 3 is
                    // summed[3 * 16 + 3] = summed[51].
                    for (std::size_t i = from; i < to; ++i)
                        for (std::size_t b = 0; b < sb; ++b)
                            bad += got[(i - from) * sb + b] != summed[(sb - 1 - b) * n + i];
                    ASSERT_EQ(bad, 0u) << "sample bytes " << sb << ", width " << n << ", [" << from << ", " << to << ")";
                }
            }
        }
    }
}

TEST(PackBits, Runs) {
    // Headers are read as signed bytes: 128 (-128) is skipped, 254 (-2) repeats the next byte 3
    // times, 255 (-1) twice, and 2 copies the 3 literal bytes that follow. A repeat is cut to the
    // destination, giving yy for 2 bytes. A header asking for bytes that are not there, 4 needing
    // five literals or 254 with no byte after it, fails.
    EXPECT_EQ(packbits({128, 0, 'x'}, 8), "x");
    EXPECT_EQ(packbits({254, 'y'}, 8), "yyy");
    EXPECT_EQ(packbits({254, 'y'}, 2), "yy");
    EXPECT_EQ(packbits({2, 'a', 'b', 'c', 255, 'd'}, 8), "abcdd");
    EXPECT_EQ(packbits({4, 'a', 'b'}, 8), "I/O Error: failed to fill whole buffer");
    EXPECT_EQ(packbits({254}, 8), "I/O Error: failed to fill whole buffer");
}

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& data) {
    // compressBound gives the worst-case size; the buffer then shrinks to the size compress
    // reports.
    uLongf n = compressBound(data.size());
    std::vector<std::uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, data.data(), data.size()), Z_OK);
    out.resize(n);
    return out;
}

TEST(Deflate, WholeCutAndLongerThanTheDestination) {
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const auto z = zlib_compress(data);
    // One decompressor serves all three calls and is freed by libdeflate_free_decompressor when
    // the shared_ptr goes.
    std::shared_ptr<libdeflate_decompressor> d(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::vector<std::uint8_t> dst(5000);
    auto whole = detail::deflate_decode(d.get(), z, dst);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, 5000u);
    EXPECT_EQ(dst, data);

    // A 1000-byte destination for a 5000-byte stream is not an error: the call returns 1000 and
    // the data's first 1000 bytes.
    std::vector<std::uint8_t> part(1000);
    auto longer = detail::deflate_decode(d.get(), z, part);
    ASSERT_TRUE(longer) << longer.error().display();
    EXPECT_EQ(*longer, 1000u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));

    // A stream cut in half fails with an inflate error instead of returning the bytes it could
    // decode.
    auto cut = detail::deflate_decode(d.get(), std::span(z).first(z.size() / 2), dst);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().display(), "I/O Error: inflate error");
}

// ---- assembler selection ----

class LogCapture {
public:
    // Installs a log hook for the object's lifetime that records each message as target: message.
    // The mutex keeps the hook's appends apart from lines(), which copies under the same lock.
    LogCapture() {
        set_log_hook([this](LogLevel, std::string_view target, std::string_view msg) {
            std::lock_guard lock(m_);
            lines_.push_back(std::string(target) + ": " + std::string(msg));
        });
    }
    // Installing an empty hook removes this one, so a capture only sees messages logged while it
    // exists.
    ~LogCapture() { set_log_hook({}); }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_);
        return lines_;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

TagMap tags(std::initializer_list<std::pair<const Tag, IfdValue>> l) { return TagMap(l); }

std::string describe(const Result<std::shared_ptr<const PixelAssembler>>& r) {
    if (!r) return r.error().display();
    // Names are indexed by the AssemblerKind value, so their order must follow the enumerators'.
    static const char* names[] = {"Float64", "Float32", "Rgb8", "Rgba8", "Gray8", "UInt16", "UInt32", "Rgb16", "Rgba16"};
    std::string s = names[static_cast<int>((*r)->kind())];
    // Nodata is shown through std::to_string with six decimals, so -9999 reads -9999.000000; NaN
    // is spelled nan on its own path.
    if (auto nd = (*r)->nodata()) s += " nodata " + (std::isnan(*nd) ? std::string("nan") : std::to_string(*nd));
    return s;
}

// TIFF codes: PhotometricInterpretation 1 is black-is-zero and 2 is RGB; SampleFormat 1 is
// unsigned integer and 3 is IEEE float. kBlack and kUnsigned share the value 1 but belong to
// different tags.
const IfdValue kBlack = IfdValue::short_(1);
const IfdValue kRgb = IfdValue::short_(2);
const IfdValue kFloat = IfdValue::short_(3);
const IfdValue kUnsigned = IfdValue::short_(1);

TEST(Assemblers, Selection) {
    using T = Tag;
    struct Case {
        const char* name;
        TagMap t;
        std::string expected;
        std::vector<std::string> log = {};
    };
    // Expected outcomes: an unsupported pixel layout, the sample-format log line, and the warning
    // logged when three black-is-zero samples are read as RGB.
    const std::string pixel = "Encoding Not Supported : PixelFormat";
    const std::string sfp = "quandrel::pixel_assembler: sample format problems";
    const std::string warn3 = "quandrel::pixel_assembler::rgb_a_16: Attempting to interpret 3-channel grayscale image "
                              "as RGB, your mileage may vary!";
    // Nodata comes only from an ASCII value whose whole text parses: leading or trailing spaces,
    // an empty string, a numeric tag, or an unsigned value below 0 or above 4294967295 leave it
    // unset, while +7 is accepted. Nodata on UInt16 makes the layout unsupported; Gray8 ignores
    // it. Photometric 7, 9, 65536 or a list, and SampleFormat 0 or 5, fail numeric conversion; no
    // photometric entry is a missing entry.
    const std::vector<Case> cases = {
        {"float32 nodata", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                                 {T::SampleFormat, kFloat}, {T::GdalNodata, IfdValue::ascii("-9999")}}),
         "Float32 nodata -9999.000000"},
        {"float64 float-min nodata", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(64)},
                                           {T::SampleFormat, kFloat}, {T::GdalNodata, IfdValue::ascii("-3.4028234663852886e+38")}}),
         "Float64 nodata -340282346638528859811704183484516925440.000000"},
        {"nodata with a space", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                                      {T::SampleFormat, kFloat}, {T::GdalNodata, IfdValue::ascii(" -9999")}}),
         "Float32"},
        {"nodata empty", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                               {T::SampleFormat, kFloat}, {T::GdalNodata, IfdValue::ascii("")}}),
         "Float32"},
        {"nodata as a number", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                                     {T::SampleFormat, kFloat}, {T::GdalNodata, IfdValue::double_(-9999)}}),
         "Float32"},
        {"nodata nan", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                             {T::SampleFormat, kFloat}, {T::GdalNodata, IfdValue::ascii("nan")}}),
         "Float32 nodata nan"},
        // The TIFF default sample format is unsigned integer: 32 bits without the tag are not floats.
        {"32 bits without SampleFormat", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)}}),
         "UInt32"},
        {"64 bits without SampleFormat", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(64)}}),
         pixel},
        {"uint16", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(16)}}), "UInt16"},
        {"uint16 with nodata", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(16)},
                                     {T::GdalNodata, IfdValue::ascii("0")}}),
         pixel},
        {"uint32 max nodata", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                                    {T::SampleFormat, kUnsigned}, {T::GdalNodata, IfdValue::ascii("4294967295")}}),
         "UInt32 nodata 4294967295.000000"},
        {"uint32 +7", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                            {T::GdalNodata, IfdValue::ascii("+7")}}),
         "UInt32 nodata 7.000000"},
        {"uint32 -1", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                            {T::GdalNodata, IfdValue::ascii("-1")}}),
         "UInt32"},
        {"uint32 2^32", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                              {T::GdalNodata, IfdValue::ascii("4294967296")}}),
         "UInt32"},
        {"uint32 '7 '", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(32)},
                              {T::GdalNodata, IfdValue::ascii("7 ")}}),
         "UInt32"},
        {"int16", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(16)},
                        {T::SampleFormat, IfdValue::short_(2)}}),
         pixel, {sfp}},
        {"gray8 ignores nodata", tags({{T::PhotometricInterpretation, kBlack}, {T::BitsPerSample, IfdValue::short_(8)},
                                       {T::GdalNodata, IfdValue::ascii("0")}}),
         "Gray8"},
        {"no photometric", tags({{T::BitsPerSample, IfdValue::short_(8)}}), "Missing IFD Entry"},
        {"empty map", tags({}), "Missing IFD Entry"},
        {"photometric 7", tags({{T::PhotometricInterpretation, IfdValue::short_(7)}}), "Numeric Conversion Failed"},
        {"photometric 9", tags({{T::PhotometricInterpretation, IfdValue::short_(9)}}), "Numeric Conversion Failed"},
        {"photometric 65536", tags({{T::PhotometricInterpretation, IfdValue::long_(65536)}}), "Numeric Conversion Failed"},
        {"photometric list", tags({{T::PhotometricInterpretation, IfdValue::shorts({1, 1})}}), "Numeric Conversion Failed"},
        {"sample format 0", tags({{T::PhotometricInterpretation, kBlack}, {T::SampleFormat, IfdValue::short_(0)}}),
         "Numeric Conversion Failed"},
        {"sample format 5", tags({{T::PhotometricInterpretation, kBlack}, {T::SampleFormat, IfdValue::short_(5)}}),
         "Numeric Conversion Failed"},
        {"white is zero", tags({{T::PhotometricInterpretation, IfdValue::short_(0)}, {T::BitsPerSample, IfdValue::short_(8)}}),
         pixel},
        {"rgb8 without bits", tags({{T::PhotometricInterpretation, kRgb}, {T::SamplesPerPixel, IfdValue::short_(3)}}), "Rgb8"},
        {"rgb8 bits single 8", tags({{T::PhotometricInterpretation, kRgb}, {T::SamplesPerPixel, IfdValue::short_(3)},
                                     {T::BitsPerSample, IfdValue::short_(8)}}),
         pixel},
        {"rgba8", tags({{T::PhotometricInterpretation, kRgb}, {T::SamplesPerPixel, IfdValue::short_(4)},
                        {T::BitsPerSample, IfdValue::shorts({8, 8, 8, 8})}}),
         "Rgba8"},
        {"3 gray 16", tags({{T::PhotometricInterpretation, kBlack}, {T::SamplesPerPixel, IfdValue::short_(3)},
                            {T::BitsPerSample, IfdValue::shorts({16, 16, 16})}}),
         "Rgb16", {warn3}},
        {"3 gray 8", tags({{T::PhotometricInterpretation, kBlack}, {T::SamplesPerPixel, IfdValue::short_(3)},
                           {T::BitsPerSample, IfdValue::shorts({8, 8, 8})}}),
         pixel, {warn3}},
        {"3 gray no bits", tags({{T::PhotometricInterpretation, kBlack}, {T::SamplesPerPixel, IfdValue::short_(3)}}),
         "Rgb16", {warn3}},
        {"rgba16", tags({{T::PhotometricInterpretation, kRgb}, {T::SamplesPerPixel, IfdValue::short_(4)},
                         {T::BitsPerSample, IfdValue::shorts({16, 16, 16, 16})}}),
         "Rgba16"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so each case's exact log lines are compared; a case
        // without a log list expects none at all.
        LogCapture log;
        EXPECT_EQ(describe(select_pixel_assembler(c.t, ByteOrder::Little)), c.expected) << c.name;
        EXPECT_EQ(log.lines(), c.log) << c.name;
    }
}

// ---- conversions ----

std::vector<std::uint8_t> le_bytes(std::initializer_list<float> v) {
    std::vector<std::uint8_t> b;
    for (float f : v) {
        // Each float becomes its four IEEE bytes, least significant first, whatever the host byte
        // order.
        auto u = std::bit_cast<std::uint32_t>(f);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return b;
}

TEST(Assemblers, FloatNodataAndSaturation) {
    auto a = make_pixel_assembler(AssemblerKind::Float32, ByteOrder::Little, -9999.0);
    const auto src = le_bytes({-9999.0f, 1.5f, -0.0f, std::nanf("")});
    std::vector<float> out(4);
    EXPECT_EQ(a->assemble_f32(src, out, 1), (AssembleResult{16, 4}));
    // The sample equal to nodata becomes the quiet NaN 0x7FC00000; -0.0 does not match it and
    // keeps its sign, and an input NaN stays NaN.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[0]), 0x7FC00000u);
    EXPECT_EQ(out[1], 1.5f);
    EXPECT_TRUE(std::signbit(out[2]));
    EXPECT_TRUE(std::isnan(out[3]));

    auto plain = make_pixel_assembler(AssemblerKind::Float32, ByteOrder::Little);
    const auto sat = le_bytes({-3.5f, 254.9f, 1e9f, std::nanf(""), 0.5f});
    std::vector<std::uint8_t> c(5), s(5);
    plain->assemble_u8_clamped(sat, c, 1);
    plain->assemble_u8_scaled(sat, s, 1);
    // Clamping into 0..255: -3.5 gives 0, 254.9 gives 254 with its fraction dropped, 1e9 gives
    // 255, and NaN and 0.5 give 0.
    EXPECT_EQ(c, (std::vector<std::uint8_t>{0, 254, 255, 0, 0}));
    // The scaled path puts 0.5 at 127, that is 0.5 × 255 = 127.5 taken down.
    EXPECT_EQ(s[4], 127);
}

TEST(Assemblers, IntegerConversions) {
    auto u16 = make_pixel_assembler(AssemblerKind::UInt16, ByteOrder::Big);
    const std::vector<std::uint8_t> v = {0x12, 0x34};
    std::vector<std::uint8_t> b(1);
    // Big-endian 12 34 reads as 0x1234 = 4660. Scaling into 8 bits gives 0x12, while clamping
    // saturates at 255 and the float path keeps 4660 exactly.
    u16->assemble_u8_scaled(v, b, 1);
    EXPECT_EQ(b[0], 0x12);
    u16->assemble_u8_clamped(v, b, 1);
    EXPECT_EQ(b[0], 255);
    std::vector<float> f(1);
    u16->assemble_f32(v, f, 1);
    EXPECT_EQ(f[0], 0x1234);

    auto u32 = make_pixel_assembler(AssemblerKind::UInt32, ByteOrder::Little, 7.0);
    // Three little-endian samples with nodata 7: 0x0001FFFE = 131070, 0x01000001 = 16777217, and
    // 7.
    const std::vector<std::uint8_t> w = {0xFE, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 7, 0, 0, 0};
    std::vector<float> g(3);
    // Only the first sample goes through the normalized path, which here divides by 65535 although
    // the samples are 32-bit.
    u32->assemble_f32_normalized(std::span(w).first(4), std::span(g).first(1), 1);
    EXPECT_EQ(g[0], 2.0f); // 131070 / 65535
    u32->assemble_f32(w, g, 1);
    EXPECT_EQ(g[1], 16777216.0f); // 2^24 + 1 rounds to 2^24
    // The third sample equals nodata and comes out as NaN.
    EXPECT_TRUE(std::isnan(g[2]));
}

TEST(Assemblers, StrideAndShortBuffers) {
    auto rgb = make_pixel_assembler(AssemblerKind::Rgb8, ByteOrder::Little);
    const std::vector<std::uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<std::uint8_t> dst(8, 0xEE);
    // With a destination stride of 4, the 3-byte pixels land at offsets 0 and 4 and the bytes
    // between stay 0xEE; an 8-byte destination takes two of the three pixels, 6 source bytes.
    EXPECT_EQ(rgb->assemble_u8_clamped(src, dst, 4), (AssembleResult{6, 8}));
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{1, 2, 3, 0xEE, 4, 5, 6, 0xEE}));
    std::vector<std::uint8_t> r(3);
    // With stride 1 into 3 bytes, the result keeps the first byte of each pixel: 1, 4, 7.
    rgb->assemble_u8_clamped(src, r, 1);
    EXPECT_EQ(r, (std::vector<std::uint8_t>{1, 4, 7}));

    auto rgba = make_pixel_assembler(AssemblerKind::Rgba8, ByteOrder::Little);
    std::vector<std::uint8_t> five(5, 0);
    const std::vector<std::uint8_t> many(16, 9);
    // Into 5 bytes at stride 4, the first RGBA pixel fills offsets 0 to 3 and only one byte of the
    // second fits, so all five bytes become 9.
    EXPECT_EQ(rgba->assemble_u8_clamped(many, five, 4), (AssembleResult{8, 8}));
    EXPECT_EQ(five, (std::vector<std::uint8_t>{9, 9, 9, 9, 9}));

    std::vector<std::uint8_t> none;
    // An empty destination with stride 0 throws UsageError instead of returning a count.
    EXPECT_THROW(rgb->assemble_u8_clamped(src, none, 0), UsageError);
    auto rgba16 = make_pixel_assembler(AssemblerKind::Rgba16, ByteOrder::Little);
    // Rgba16 has 4 channels of 2 bytes, 8 bytes per pixel.
    EXPECT_EQ(rgba16->channels(), 4u);
    EXPECT_EQ(rgba16->pixel_bytes(), 8u);
}

TEST(Assemblers, DoublesRoundToFloat) {
    auto d = make_pixel_assembler(AssemblerKind::Float64, ByteOrder::Big);
    std::vector<std::uint8_t> src;
    for (double x : {1e300, 1.0000000596046448, -1e-300}) {
        auto u = std::bit_cast<std::uint64_t>(x);
        // Each double is written most significant byte first, matching ByteOrder::Big.
        for (int i = 7; i >= 0; --i) src.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    std::vector<float> out(3);
    d->assemble_f32(src, out, 1);
    // 1e300 overflows to infinity. 1.0000000596046448 is 1 + 2^-24, exactly halfway between 1.0
    // and the next float 1 + 2^-23. -1e-300 underflows to negative zero, bit pattern 0x80000000.
    EXPECT_TRUE(std::isinf(out[0]));
    EXPECT_EQ(out[1], 1.0f); // the tie goes to even
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[2]), 0x80000000u);
}

} // namespace
} // namespace quandrel
