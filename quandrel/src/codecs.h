#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quandrel/errors.h"

struct libdeflate_decompressor;

namespace quandrel::detail {

// Each decoder turns one chunk's stored bytes into its plain bytes, stopping once dst is full.
// They return the number of bytes written; a stream that ends before dst is full is no error here.
Result<std::size_t> lzw_decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);
Result<std::size_t> packbits_decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);
// dst should be able to hold the whole decoded chunk (libdeflate decodes in one go); when the stream
// holds more than dst, zlib fills dst instead.
Result<std::size_t> deflate_decode(libdeflate_decompressor* d, std::span<const std::uint8_t> src,
                                   std::span<std::uint8_t> dst);

// Streams only the first dst.size() bytes out of the chunk; slower per byte than libdeflate.
Result<std::size_t> inflate_with_zlib(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

// Worst-case expansion of each codec: decoded bytes per stored byte.
constexpr std::uint64_t kLzwMaxRatio = 4096;
constexpr std::uint64_t kDeflateMaxRatio = 1032;
constexpr std::uint64_t kPackBitsMaxRatio = 64;

} // namespace quandrel::detail
