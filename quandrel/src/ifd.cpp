/*
 * Reads the header and the chain of image file directories of a classic or BigTIFF file into Ifd
 * values. read_directories picks the byte order and variant from the header and instantiates
 * ChainReader for that pair, so every field width and byte swap is fixed at compile time.
 * ChainReader follows the next-IFD offsets, decodes each directory's raw entries, and loads each
 * value from the entry or from its offset. It then strips out the geo keys and builds the chunk
 * layout. Two budgets sized from the file bound how much entry and value data shared or
 * overlapping offsets can make it allocate.
 */
#include <unordered_set>

#include "byte_order.h"
#include "quandrel/decoder.h"

namespace quandrel {

namespace {

using detail::load;

// Lead bytes fix a length of 2 to 4 and each continuation byte must be 10xxxxxx. Overlong forms,
// surrogates and code points past 0x10FFFF fail; for example C0 80 gives cp 0, which is below
// 0x80, so it is rejected.
bool valid_utf8(const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        // A sequence cut off by the end of the buffer fails.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

template <class T, ByteOrder O>
std::vector<T> decode_elements(const std::uint8_t* p, std::size_t count) {
    std::vector<T> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = load<T, O>(p + i * sizeof(T));
    return v;
}

// Decodes count elements of the field type from bytes (all present, except Ascii which may be short).
template <ByteOrder O>
Result<IfdValue> decode_value(FieldType type, std::size_t count, const std::uint8_t* p, std::size_t avail) {
    switch (type) {
    case FieldType::Byte: return IfdValue(type, std::vector<std::uint8_t>(p, p + count));
    case FieldType::Undefined: return IfdValue(type, std::vector<std::uint8_t>(p, p + count));
    case FieldType::SByte: return IfdValue(type, decode_elements<std::int8_t, O>(p, count));
    case FieldType::Ascii: {
        // Ascii alone may take fewer than count bytes: the text stops at whatever the caller could
        // supply.
        const std::size_t n = avail < count ? avail : count;
        if (!valid_utf8(p, n)) return TiffError::io(invalid_data_error("stream did not contain valid UTF-8"));
        return IfdValue::ascii(std::string(reinterpret_cast<const char*>(p), n));
    }
    case FieldType::Short: return IfdValue(type, decode_elements<std::uint16_t, O>(p, count));
    case FieldType::SShort: return IfdValue(type, decode_elements<std::int16_t, O>(p, count));
    case FieldType::Long: case FieldType::Ifd: return IfdValue(type, decode_elements<std::uint32_t, O>(p, count));
    case FieldType::SLong: return IfdValue(type, decode_elements<std::int32_t, O>(p, count));
    case FieldType::Float: return IfdValue(type, decode_elements<float, O>(p, count));
    case FieldType::Double: return IfdValue(type, decode_elements<double, O>(p, count));
    case FieldType::Long8: case FieldType::Ifd8:
        return IfdValue(type, decode_elements<std::uint64_t, O>(p, count));
    case FieldType::SLong8: return IfdValue(type, decode_elements<std::int64_t, O>(p, count));
    // Each rational takes 8 bytes, numerator then denominator, both 32-bit in byte order O.
    case FieldType::Rational: {
        std::vector<Rational> v(count);
        for (std::size_t i = 0; i < count; ++i)
            v[i] = {load<std::uint32_t, O>(p + 8 * i), load<std::uint32_t, O>(p + 8 * i + 4)};
        return IfdValue(type, std::move(v));
    }
    case FieldType::SRational: {
        std::vector<SRational> v(count);
        for (std::size_t i = 0; i < count; ++i)
            v[i] = {load<std::int32_t, O>(p + 8 * i), load<std::int32_t, O>(p + 8 * i + 4)};
        return IfdValue(type, std::move(v));
    }
    }
    // Reached only for a type outside the switch.
    return TiffError(TiffErrorKind::InvalidType);
}

// One directory entry before its value is read. raw keeps the value-or-offset word exactly as
// stored: 4 bytes in classic files, 8 in BigTIFF.
struct RawEntry {
    Tag tag;
    FieldType type;
    std::uint64_t count;
    std::uint8_t raw[8];
};

template <ByteOrder O, bool Big>
class ChainReader {
public:
    // For a 1 MiB classic file, values may total 2 MiB plus 16 MiB, and all directories together
    // may hold 2 * (1048576 / 12) = 174762 entries.
    ChainReader(const File& file, const Limits& limits) : file_(file), limits_(limits) {
        // Values stored away from their entry may not add up to much more than the file itself:
        // shared offsets would otherwise multiply one array many times over.
        value_budget_ = 2 * file.size() + (std::uint64_t{16} << 20);
        // Directories may overlap one another, so many of them could share one long entry table and
        // hold its entries over and over; a real file's tables are disjoint.
        entry_budget_ = 2 * (file.size() / (Big ? 20 : 12));
    }

    Result<std::vector<Ifd>> read_chain(std::uint64_t first) {
        std::vector<Ifd> ifds;
        ifds.reserve(4);
        // visited holds every directory offset already read, so a next pointer that returns to one
        // is reported as a loop instead of repeating forever.
        std::unordered_set<std::uint64_t> visited;
        std::uint64_t next = first;
        // An offset of 0 ends the chain, and the max_ifds limit is checked before each read.
        while (next != 0) {
            if (!visited.insert(next).second) return TiffError::io(invalid_data_error("IFD chain loops"));
            if (ifds.size() >= limits_.max_ifds) return TiffError::io(invalid_data_error("too many IFDs"));
            auto r = read_ifd(next);
            if (!r) return r.error();
            ifds.push_back(std::move(r->first));
            next = r->second;
        }
        return ifds;
    }

    Result<std::pair<Ifd, std::uint64_t>> read_ifd(std::uint64_t offset) {
        constexpr std::size_t count_size = Big ? 8 : 2;
        constexpr std::size_t entry_size = Big ? 20 : 12;
        constexpr std::size_t word = Big ? 8 : 4;
        std::uint8_t head[8];
        if (auto r = file_.read_exact_at(offset, {head, count_size}); !r) return r.error();
        // Classic directories count entries in 16 bits, BigTIFF in 64.
        const std::uint64_t n = Big ? load<std::uint64_t, O>(head) : load<std::uint16_t, O>(head);
        // The entries and the next offset must lie inside the file.
        const std::uint64_t start = offset + count_size;
        const std::uint64_t avail = file_.size() > start ? file_.size() - start : 0;
        // Dividing avail instead of multiplying n keeps a huge 64-bit count from overflowing. For
        // example, 12 classic entries need avail of at least 144.
        if (n > avail / entry_size) return TiffError::io(unexpected_eof_error());
        if (n > entry_budget_) return TiffError::io(invalid_data_error("directory entries exceed the file size"));
        entry_budget_ -= n;
        // The block also takes the trailing next-IFD word, so a file ending inside that word fails
        // here with UnexpectedEof.
        std::vector<std::uint8_t> block(static_cast<std::size_t>(n * entry_size + word));
        if (auto r = file_.read_exact_at(start, block); !r) return r.error();

        std::vector<RawEntry> entries;
        entries.reserve(static_cast<std::size_t>(n));
        // Every entry is decoded and type-checked before any value is read, so an unknown type
        // code fails before any budget is spent.
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* e = block.data() + i * entry_size;
            RawEntry re{};
            re.tag = static_cast<Tag>(load<std::uint16_t, O>(e));
            const auto type = field_type_from_code(load<std::uint16_t, O>(e + 2));
            if (!type) return TiffError(TiffErrorKind::InvalidType);
            re.type = *type;
            re.count = Big ? load<std::uint64_t, O>(e + 4) : load<std::uint32_t, O>(e + 4);
            std::memcpy(re.raw, e + (Big ? 12 : 8), word);
            entries.push_back(re);
        }
        const std::uint8_t* np = block.data() + n * entry_size;
        const std::uint64_t next = Big ? load<std::uint64_t, O>(np) : load<std::uint32_t, O>(np);

        Ifd ifd;
        ifd.tags.reserve(entries.size());
        for (const RawEntry& re : entries) {
            auto v = read_value(re);
            if (!v) return v.error();
            // A tag repeated within one directory is an error rather than being overwritten.
            if (!ifd.tags.try_emplace(re.tag, std::move(*v)).second) return TiffError::duplicate_ifd_entry(re.tag);
        }
        // Geo key tags are removed here, before the chunk layout is built from what remains.
        auto gk = read_geo_keys(ifd.tags);
        if (!gk) return gk.error();
        ifd.geo_keys = std::move(*gk);
        ifd.mask = is_transparency_mask(ifd.tags);
        // Transparency masks skip build_chunk_layout and keep a default layout.
        if (ifd.mask) return std::pair<Ifd, std::uint64_t>{std::move(ifd), next};
        auto layout = build_chunk_layout(ifd.tags, O);
        if (!layout) return layout.error();
        ifd.layout = std::move(*layout);
        return std::pair<Ifd, std::uint64_t>{std::move(ifd), next};
    }

private:
    Result<IfdValue> read_value(const RawEntry& re) {
        constexpr std::size_t word = Big ? 8 : 4;
        // bytes is count times element size. An overflowing product is an IntegerRangeError before
        // any offset is looked at.
        const std::size_t elem = field_type_size(re.type);
        std::uint64_t bytes = 0;
        if (detail::mul_overflows(re.count, elem, &bytes)) return TiffError(TiffErrorKind::IntegerRangeError);
        if (re.type == FieldType::Ascii) {
            // The terminating byte is never read; a count of 0 gives the empty text.
            const std::uint64_t want = re.count == 0 ? 0 : re.count - 1;
            // A count of 4 in a classic file gives 4 bytes, which fit the word, so 3 characters
            // are decoded straight from raw.
            if (bytes <= word) return decode_value<O>(re.type, static_cast<std::size_t>(want), re.raw, word);
            const std::uint64_t off = Big ? load<std::uint64_t, O>(re.raw) : load<std::uint32_t, O>(re.raw);
            // Out-of-line text is clamped to what the file holds past off and read with read_at,
            // so text running past the end is cut short rather than failing.
            const std::uint64_t in_file = off < file_.size() ? file_.size() - off : 0;
            const std::uint64_t n = want < in_file ? want : in_file;
            if (auto r = spend(n); !r) return r.error();
            std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
            auto got = file_.read_at(off, buf);
            if (!got) return got.error();
            return decode_value<O>(re.type, *got, buf.data(), *got);
        }
        // In a classic file 2 Shorts (4 bytes) sit in the entry itself, while 3 Shorts (6 bytes)
        // sit at the offset.
        if (bytes <= word) return decode_value<O>(re.type, static_cast<std::size_t>(re.count), re.raw, word);
        const std::uint64_t off = Big ? load<std::uint64_t, O>(re.raw) : load<std::uint32_t, O>(re.raw);
        // A value the rest of the file cannot hold fails before anything is allocated for it.
        if (off >= file_.size() || bytes > file_.size() - off) return TiffError::io(unexpected_eof_error());
        // The budget is charged before the buffer is allocated.
        if (auto r = spend(bytes); !r) return r.error();
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(bytes));
        if (auto r = file_.read_exact_at(off, buf); !r) return r.error();
        return decode_value<O>(re.type, static_cast<std::size_t>(re.count), buf.data(), buf.size());
    }

    // Once the budget is used up, every further out-of-line value fails.
    Result<void> spend(std::uint64_t bytes) {
        if (bytes > value_budget_) return TiffError::io(invalid_data_error("directory values exceed the file size"));
        value_budget_ -= bytes;
        return {};
    }

    const File& file_;
    const Limits& limits_;
    // Shared by every directory in the chain, since one ChainReader reads them all.
    std::uint64_t value_budget_;
    std::uint64_t entry_budget_;
};

} // namespace

// Bit value 4 of NewSubfileType marks a transparency mask. An absent tag, or one for which
// single_value_as_u64 yields nothing, counts as not a mask.
bool is_transparency_mask(const TagMap& tags) {
    const IfdValue* v = tag_map_get(tags, Tag::NewSubfileType);
    if (v == nullptr) return false;
    const auto bits = single_value_as_u64(*v);
    return bits && (*bits & 4u) != 0;
}

namespace detail {
Result<std::vector<Ifd>> read_directories(const File& file, const Limits& limits) {
    std::uint8_t h[16];
    // Header bytes are read in steps as each is needed, so a file too short for its header fails
    // with UnexpectedEof at the first read that runs past its end.
    if (auto r = file.read_exact_at(0, {h, 2}); !r) return r.error();
    ByteOrder order;
    if (h[0] == 'I' && h[1] == 'I') order = ByteOrder::Little;
    else if (h[0] == 'M' && h[1] == 'M') order = ByteOrder::Big;
    else return TiffError(TiffErrorKind::NoTiffFileHeader);
    if (auto r = file.read_exact_at(2, {h + 2, 2}); !r) return r.error();
    const bool little = order == ByteOrder::Little;
    const std::uint16_t magic =
        little ? load<std::uint16_t, ByteOrder::Little>(h + 2) : load<std::uint16_t, ByteOrder::Big>(h + 2);
    // 42 marks classic TIFF, whose 4-byte first IFD offset starts at byte 4.
    if (magic == 42) {
        if (auto r = file.read_exact_at(4, {h + 4, 4}); !r) return r.error();
        if (little) {
            ChainReader<ByteOrder::Little, false> reader(file, limits);
            return reader.read_chain(load<std::uint32_t, ByteOrder::Little>(h + 4));
        }
        ChainReader<ByteOrder::Big, false> reader(file, limits);
        return reader.read_chain(load<std::uint32_t, ByteOrder::Big>(h + 4));
    }
    // 43 marks BigTIFF. The offset size at byte 4 must be 8 and the word at byte 6 must be zero;
    // the first IFD offset is then 8 bytes at byte 8.
    if (magic == 43) {
        if (auto r = file.read_exact_at(4, {h + 4, 4}); !r) return r.error();
        const std::uint16_t offset_size =
            little ? load<std::uint16_t, ByteOrder::Little>(h + 4) : load<std::uint16_t, ByteOrder::Big>(h + 4);
        const std::uint16_t reserved =
            little ? load<std::uint16_t, ByteOrder::Little>(h + 6) : load<std::uint16_t, ByteOrder::Big>(h + 6);
        if (offset_size != 8 || reserved != 0) return TiffError(TiffErrorKind::NoTiffFileHeader);
        if (auto r = file.read_exact_at(8, {h + 8, 8}); !r) return r.error();
        if (little) {
            ChainReader<ByteOrder::Little, true> reader(file, limits);
            return reader.read_chain(load<std::uint64_t, ByteOrder::Little>(h + 8));
        }
        ChainReader<ByteOrder::Big, true> reader(file, limits);
        return reader.read_chain(load<std::uint64_t, ByteOrder::Big>(h + 8));
    }
    return TiffError(TiffErrorKind::NoTiffFileHeader);
}

} // namespace detail

// The File is taken by value and closed when this returns, after all directories have been read.
Result<std::vector<Ifd>> open_tiff_file(File file, const Limits& limits) {
    return detail::read_directories(file, limits);
}

Result<std::vector<Ifd>> open_tiff_file(const std::filesystem::path& path, const Limits& limits) {
    auto f = File::open(path);
    if (!f) return f.error();
    return open_tiff_file(std::move(*f), limits);
}

} // namespace quandrel
