#include <algorithm>

#include "byte_order.h"
#include "quandrel/decoder.h"

namespace quandrel {

namespace {

TiffError err(TiffErrorKind k) { return TiffError(k); }

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// The Predictor tag and the checks the window reader relies on; the assembler is swapped for its
// little-endian form when a predictor is undone, since undoing it leaves samples in host order.
Result<void> finish_layout(const TagMap& tags, ChunkLayout& l) {
    const std::shared_ptr<const PixelAssembler> chosen = l.assembler; // outlives a swap below
    const PixelAssembler& a = *chosen;
    l.samples_per_pixel = a.pixel_bytes() / a.sample_bytes();
    // Planar files store each sample in its own chunk set; reading them as interleaved gives garbage.
    if (l.samples_per_pixel > 1) {
        if (const IfdValue* pc = tag_map_get(tags, Tag::PlanarConfiguration); pc && value_as_u64(*pc, 0) == 2u)
            return TiffError::unsupported_pixel_format();
    }
    // FillOrder 2 stores every byte lowest bit first; libtiff (and so GDAL) reverses the bits before
    // decoding. Refused rather than shown as garbage.
    if (const IfdValue* fo = tag_map_get(tags, Tag::FillOrder); fo && value_as_u64(*fo, 0) == 2u)
        return TiffError::unsupported_pixel_format();
    l.predictor = Predictor::None;
    // As in libtiff (and so GDAL), only the LZW and Deflate codecs undo a predictor: uncompressed
    // and PackBits chunks are read as stored, whatever the tag says.
    const bool predicting = l.codec == Compression::LZW || l.codec == Compression::Deflate ||
                            l.codec == Compression::OldDeflate;
    if (const IfdValue* p = tag_map_get(tags, Tag::Predictor); p && predicting) {
        const auto v = value_as_u16(*p, 0);
        if (v == 1u) l.predictor = Predictor::None;
        else if (v == 2u) l.predictor = Predictor::Horizontal;
        else if (v == 3u) l.predictor = Predictor::FloatingPoint;
        else return TiffError::unsupported_pixel_format();
    }
    if (l.predictor == Predictor::FloatingPoint && a.kind() != AssemblerKind::Float32 &&
        a.kind() != AssemblerKind::Float64)
        return TiffError::unsupported_pixel_format();
    if (l.predictor != Predictor::None && a.byte_order() == ByteOrder::Big)
        l.assembler = make_pixel_assembler(a.kind(), ByteOrder::Little, a.nodata());

    std::uint64_t chunks = 0;
    std::uint64_t chunk_bytes = 0;
    if (detail::mul_overflows(l.chunks_across, l.chunks_down, &chunks) ||
        detail::mul_overflows(l.chunk_width, a.pixel_bytes(), &l.chunk_row_bytes) ||
        detail::mul_overflows(l.chunk_row_bytes, l.tiled ? l.chunk_length : std::min(l.chunk_length, l.image_length),
                              &chunk_bytes))
        return err(TiffErrorKind::IntegerRangeError);
    return {};
}

struct SetResult {
    bool present = false;
    ChunkLayout layout;
};

// What strips and tiles share once their geometry is set: codec, assembler, chunk
// tables and image size, then the checks of finish_layout.
Result<SetResult> complete_set(const TagMap& tags, ByteOrder order, ChunkLayout l, IfdValue offsets,
                               IfdValue counts, std::uint64_t width, std::uint64_t length) {
    auto codec = select_codec(tags);
    if (!codec) return codec.error();
    auto assembler = select_pixel_assembler(tags, order);
    if (!assembler) return assembler.error();
    l.offsets = std::move(offsets);
    l.byte_counts = std::move(counts);
    l.codec = *codec;
    l.assembler = std::move(*assembler);
    l.image_length = length;
    l.image_width = width;
    l.file_order = order;
    if (auto r = finish_layout(tags, l); !r) return r.error();
    return SetResult{true, std::move(l)};
}

Result<SetResult> strip_set(TagMap& tags, ByteOrder order, std::uint64_t width, std::uint64_t length) {
    auto rows = tag_map_remove(tags, Tag::RowsPerStrip);
    auto offsets = tag_map_remove(tags, Tag::StripOffsets);
    auto counts = tag_map_remove(tags, Tag::StripByteCounts);
    if (!rows && !offsets && !counts) return SetResult{};
    if (!rows || !offsets || !counts) return err(TiffErrorKind::IncompleteIfd);
    const auto rps = single_value_as_u64(*rows);
    if (!rps) return err(TiffErrorKind::InvalidType);
    if (*rps == 0) return err(TiffErrorKind::IntegerRangeError);
    ChunkLayout l;
    // GDAL and libtiff write RowsPerStrip 2^32 - 1 for "one strip"; the chunk is then the image.
    l.chunk_length = *rps;
    l.chunks_down = ceil_div(length, *rps);
    l.chunk_width = width;
    l.chunks_across = 1;
    l.tiled = false;
    return complete_set(tags, order, std::move(l), std::move(*offsets), std::move(*counts), width, length);
}

Result<SetResult> tile_set(TagMap& tags, ByteOrder order, std::uint64_t width, std::uint64_t length) {
    auto tw = tag_map_remove(tags, Tag::TileWidth);
    auto tl = tag_map_remove(tags, Tag::TileLength);
    auto offsets = tag_map_remove(tags, Tag::TileOffsets);
    auto counts = tag_map_remove(tags, Tag::TileByteCounts);
    if (!tw && !tl && !offsets && !counts) return SetResult{};
    if (!tw || !tl || !offsets || !counts) return err(TiffErrorKind::IncompleteIfd);
    ChunkLayout l;
    const auto w = single_value_as_u64(*tw);
    if (!w) return err(TiffErrorKind::InvalidType);
    if (*w == 0) return err(TiffErrorKind::IntegerRangeError);
    l.chunks_across = ceil_div(width, *w);
    const auto h = single_value_as_u64(*tl);
    if (!h) return err(TiffErrorKind::InvalidType);
    if (*h == 0) return err(TiffErrorKind::IntegerRangeError);
    l.chunks_down = ceil_div(length, *h);
    l.chunk_length = *h;
    l.chunk_width = *w;
    l.tiled = true;
    return complete_set(tags, order, std::move(l), std::move(*offsets), std::move(*counts), width, length);
}

} // namespace

std::size_t ChunkLayout::chunk_count() const {
    if (offsets.text()) return 0;
    return offsets.size();
}

Result<Compression> select_codec(const TagMap& tags) {
    const IfdValue* v = tag_map_get(tags, Tag::Compression);
    if (!v) return Compression::None;
    const auto code = value_as_u16(*v, 0);
    if (!code || !v->is_single()) return Compression::None;
    const auto c = static_cast<Compression>(*code);
    switch (c) {
    case Compression::None: case Compression::LZW: case Compression::Deflate: case Compression::OldDeflate:
    case Compression::PackBits: return c;
    default:
        // Every other scheme (fax, JPEG, and codes such as ZSTD, LZMA, LERC or WebP) would show garbage.
        return TiffError::unsupported_compression(c);
    }
}

Result<ChunkLayout> build_chunk_layout(TagMap& tags, ByteOrder order) {
    const IfdValue* wv = tag_map_get(tags, Tag::ImageWidth);
    if (!wv) return err(TiffErrorKind::IncompleteIfd);
    const auto width = single_value_as_u64(*wv);
    if (!width) return err(TiffErrorKind::InvalidType);
    // An image without pixels is no TIFF image (a 1 x 1 one is); refused like a zero chunk size.
    if (*width == 0) return err(TiffErrorKind::IntegerRangeError);
    const IfdValue* lv = tag_map_get(tags, Tag::ImageLength);
    if (!lv) return err(TiffErrorKind::IncompleteIfd);
    const auto length = single_value_as_u64(*lv);
    if (!length) return err(TiffErrorKind::InvalidType);
    if (*length == 0) return err(TiffErrorKind::IntegerRangeError);

    auto strips = strip_set(tags, order, *width, *length);
    if (!strips) return strips.error();
    auto tiles = tile_set(tags, order, *width, *length);
    if (!tiles) return tiles.error();
    if (strips->present && tiles->present) return err(TiffErrorKind::FaultyIfd);
    if (strips->present) return std::move(strips->layout);
    if (tiles->present) return std::move(tiles->layout);
    return err(TiffErrorKind::IncompleteIfd);
}

} // namespace quandrel
