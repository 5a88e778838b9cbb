#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quandrel/chunk_cache.h"
#include "quandrel/errors.h"
#include "quandrel/geokeys.h"
#include "quandrel/pixel_assembler.h"
#include "quandrel/tags.h"

struct libdeflate_decompressor;

namespace quandrel {

// A read-only file (or a byte buffer) read by absolute position, so one handle never carries a
// cursor between calls. Not shared between threads: each reader opens its own.
class File {
public:
    static Result<File> open(const std::filesystem::path& path);
    static File from_bytes(std::vector<std::uint8_t> bytes);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    std::uint64_t size() const { return size_; }
    // Reads up to dst.size() bytes at offset; fewer only at the end of the file.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> dst) const;
    // Reads exactly dst.size() bytes or fails with "failed to fill whole buffer".
    Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> dst) const;

private:
    File() = default;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// Bounds on what a file may make the decoder allocate or walk.
struct Limits {
    std::uint64_t max_ifds = 65536;
    // Decoded bytes one chunk may need for one window read.
    std::uint64_t max_chunk_bytes = std::uint64_t{1} << 30;
};

enum class Predictor : std::uint8_t { None = 1, Horizontal = 2, FloatingPoint = 3 };

struct ChunkLayout {
    IfdValue offsets{FieldType::Long, std::vector<std::uint32_t>{}};
    IfdValue byte_counts{FieldType::Long, std::vector<std::uint32_t>{}};
    Compression codec = Compression::None;
    std::shared_ptr<const PixelAssembler> assembler;
    std::uint64_t image_length = 0;
    std::uint64_t image_width = 0;
    std::uint64_t chunk_length = 0;
    std::uint64_t chunk_width = 0;
    std::uint64_t chunks_across = 0;
    std::uint64_t chunks_down = 0;
    bool tiled = false;
    Predictor predictor = Predictor::None;
    // Byte order of the stored samples; the assembler reads host order once a predictor is undone.
    ByteOrder file_order = ByteOrder::Little;
    // Samples stored per pixel and bytes of one stored row of a chunk.
    std::uint64_t samples_per_pixel = 1;
    std::uint64_t chunk_row_bytes = 0;

    std::size_t chunk_count() const;
};

struct Ifd {
    ChunkLayout layout;
    TagMap tags;
    std::optional<GeoKeyDirectory> geo_keys;
    // NewSubfileType bit 2: a transparency mask (GDAL's internal masks). It keeps its tags but gets
    // no chunk layout, since its 1-bit samples fit no assembler; window reads of it are refused.
    bool mask = false;
};

// NewSubfileType as a single unsigned value with bit 2 set.
bool is_transparency_mask(const TagMap& tags);

// Reads the header and every directory of the file. No partial list is ever returned.
Result<std::vector<Ifd>> open_tiff_file(File file, const Limits& limits = {});
Result<std::vector<Ifd>> open_tiff_file(const std::filesystem::path& path, const Limits& limits = {});

// Fails with an IoError that says the file is truncated, naming the first chunk of an image
// (masks aside) whose offset plus byte count passes file_size. Chunks with byte count 0 are
// sparse and pass; offsets or counts that are no unsigned integers are left to the window read.
Result<void> check_chunks_within_file(const std::vector<Ifd>& ifds, std::uint64_t file_size);

Result<Compression> select_codec(const TagMap& tags);
Result<ChunkLayout> build_chunk_layout(TagMap& tags, ByteOrder order);

// A band of chunks of one directory: chunk rows [first_row, end_row) and columns
// [first_column, end_column).
struct PinnedBand {
    std::uint64_t file = 0, ifd = 0;
    std::uint64_t first_row = 0, end_row = 0, first_column = 0, end_column = 0;
    bool holds(const PinnedBand& o) const {
        return file == o.file && ifd == o.ifd && o.first_row >= first_row && o.end_row <= end_row &&
               o.first_column >= first_column && o.end_column <= end_column;
    }
};

// Bands that readers pinned, kept pinned after each reader has moved on, for as long as their
// owner keeps this object: readers that each read one tile share one for the tiles of a row still
// to come, so those find the chunks decoded whole for the first one, whatever other readers read
// in between. Without it a cache too small for every reader's band would evict each band before
// its neighbours come and decode more than no cache at all.
struct HeldBands {
    std::mutex mutex;
    std::vector<std::pair<PinnedBand, ChunkCache::Pin>> bands; // under mutex; must not outlive their cache
};

// Buffers reused between window reads of one caller.
struct WindowScratch {
    std::vector<std::uint8_t> compressed;
    std::vector<std::uint8_t> decoded;
    std::vector<std::uint8_t> row;
    std::shared_ptr<libdeflate_decompressor> inflater;
    // Optional: whole decoded chunks kept between window reads (and shared with other readers of
    // the same cache), so a chunk that several windows cross is decoded once: the first window
    // that touches it decodes it whole, as long as the cache can pin every chunk that window
    // crosses beside the other readers' pins (the windows beside it then find them all again).
    // cache_file tells this file's chunks apart from other files' in a shared cache.
    std::shared_ptr<ChunkCache> cache;
    std::uint64_t cache_file = 0;
    // Optional: every band this reader pins is also kept here (declared after `cache`, so its pins
    // go first).
    std::shared_ptr<HeldBands> held;
    // The chunks of the last window, pinned in `cache` until a window crosses others (declared
    // after `cache`, so it is released first).
    ChunkCache::Pin pin;
    PinnedBand pinned;
};

// Window [c0, c1) x [r0, r1) of directory ifd_index, written row-major with a row stride of c1 - c0
// pixels into out (4 bytes per pixel in the RGBA form, one float per pixel in the float form).
// Pixels the read does not produce stay as they were. A window larger than out is a UsageError.
Result<void> read_raster_window(const std::vector<Ifd>& ifds, const File& file, std::size_t ifd_index,
                                std::uint64_t c0, std::uint64_t c1, std::uint64_t r0, std::uint64_t r1,
                                std::span<std::uint8_t> out, WindowScratch* scratch = nullptr,
                                const Limits& limits = {});
Result<void> read_raster_window_f32(const std::vector<Ifd>& ifds, const File& file, std::size_t ifd_index,
                                    std::uint64_t c0, std::uint64_t c1, std::uint64_t r0, std::uint64_t r1,
                                    std::span<float> out, WindowScratch* scratch = nullptr,
                                    const Limits& limits = {});

// One open file with its own parsed directories and buffers. Separate objects may be used from
// separate threads at the same time; one object is for one thread at a time.
class Decoder {
public:
    static Result<Decoder> open(const std::filesystem::path& path, const Limits& limits = {});
    static Result<Decoder> from_bytes(std::vector<std::uint8_t> bytes, const Limits& limits = {});

    const std::vector<Ifd>& ifds() const { return ifds_; }
    const File& file() const { return file_; }

    Result<void> read_raster_window(std::size_t ifd_index, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                                    std::uint64_t height, std::span<std::uint8_t> out);
    Result<void> read_raster_window_f32(std::size_t ifd_index, std::uint64_t x, std::uint64_t y,
                                        std::uint64_t width, std::uint64_t height, std::span<float> out);

    // Window reads from now on keep whole decoded chunks in cache (null: no cache). Decoders of the
    // same file that share a cache share its chunks when they give the same file_key. The bands
    // they pin are also kept in held, if given (its pins must be in this cache).
    void set_chunk_cache(std::shared_ptr<ChunkCache> cache, std::uint64_t file_key = 0,
                         std::shared_ptr<HeldBands> held = nullptr) {
        scratch_.pin.release();
        scratch_.held = std::move(held); // the old bands' pins go before their cache may
        scratch_.cache = std::move(cache);
        scratch_.cache_file = file_key;
    }

private:
    Decoder(File file, std::vector<Ifd> ifds, const Limits& limits)
        : file_(std::move(file)), ifds_(std::move(ifds)), limits_(limits) {}
    File file_;
    std::vector<Ifd> ifds_;
    Limits limits_;
    WindowScratch scratch_;
};

} // namespace quandrel
