#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quandrel/errors.h"
#include "quandrel/tags.h"

namespace quandrel {

enum class PhotometricInterpretation : std::uint8_t {
    WhiteIsZero = 0, BlackIsZero = 1, RGB = 2, Palette = 3, TransparencyMask = 4, CMYK = 5, YCbCr = 6,
    CIELab = 8,
};
enum class SampleFormat : std::uint8_t { UnsignedInteger = 1, SignedInteger = 2, IeeeFloat = 3, Undefined = 4 };

enum class AssemblerKind : std::uint8_t { Float64, Float32, Rgb8, Rgba8, Gray8, UInt16, UInt32, Rgb16, Rgba16 };

// (source bytes consumed, destination positions advanced)
using AssembleResult = std::pair<std::size_t, std::size_t>;

// Turns decoded sample bytes (whole pixels, samples interleaved) into output values. Byte order and
// sample type are fixed when the assembler is chosen; each call is one straight loop.
class PixelAssembler {
public:
    virtual ~PixelAssembler() = default;
    virtual std::size_t channels() const = 0;
    virtual AssembleResult assemble_f32_normalized(std::span<const std::uint8_t> src, std::span<float> dst,
                                                   std::size_t stride) const = 0;
    virtual AssembleResult assemble_f32(std::span<const std::uint8_t> src, std::span<float> dst,
                                        std::size_t stride) const = 0;
    virtual AssembleResult assemble_u8_scaled(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                              std::size_t stride) const = 0;
    virtual AssembleResult assemble_u8_clamped(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                               std::size_t stride) const = 0;

    virtual AssemblerKind kind() const = 0;
    virtual ByteOrder byte_order() const = 0;
    // Bytes of one stored sample and of one pixel.
    virtual std::size_t sample_bytes() const = 0;
    virtual std::size_t pixel_bytes() const = 0;
    virtual std::optional<double> nodata() const = 0;
};

// Builds one assembler directly; nodata is used by the float and UInt32 kinds only.
std::shared_ptr<const PixelAssembler> make_pixel_assembler(AssemblerKind kind, ByteOrder order,
                                                           std::optional<double> nodata = std::nullopt);

Result<std::shared_ptr<const PixelAssembler>> select_pixel_assembler(const TagMap& tags, ByteOrder order);
Result<PhotometricInterpretation> photometric_from_value(const IfdValue& value);
Result<std::vector<SampleFormat>> read_sample_formats(const IfdValue& value);

// Nodata text parsing of the float and UInt32 checks.
std::optional<double> parse_nodata_f64(std::string_view text);
std::optional<float> parse_nodata_f32(std::string_view text);
std::optional<std::uint32_t> parse_nodata_u32(std::string_view text);

} // namespace quandrel
