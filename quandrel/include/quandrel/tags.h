/*
 * Names the TIFF vocabulary the decoder works in: byte order, tag codes, GeoKey codes, compression
 * codes and field types, each a 16-bit enum that also holds codes without a name. IfdValue holds
 * one directory entry's decoded elements as a typed vector (or a string for Ascii) alongside its
 * FieldType, and the value_as_* helpers read elements out of it by index. TagMap collects a
 * directory's entries by tag for lookup and removal.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quandrel {

// File byte order, chosen by the file header; it selects whether detail::load swaps bytes.
enum class ByteOrder : std::uint8_t { Little, Big };

// Every 16-bit code is a valid value; codes without a name print as Unknown(code).
enum class Tag : std::uint16_t {
    // Enumerators are listed by name, not by code, and any other uint16_t code converts to Tag as
    // well.
    Artist = 315, BitsPerSample = 258, CellLength = 265, CellWidth = 264, ColorMap = 320,
    Compression = 259, Copyright = 33432, DateTime = 306, ExtraSamples = 338, FillOrder = 266,
    FreeByteCounts = 289, FreeOffsets = 288, GrayResponseCurve = 291, GrayResponseUnit = 290,
    HostComputer = 316, ImageDescription = 270, ImageLength = 257, ImageWidth = 256, Make = 271,
    MaxSampleValue = 281, MinSampleValue = 280, Model = 272, NewSubfileType = 254, Orientation = 274,
    PhotometricInterpretation = 262, PlanarConfiguration = 284, ResolutionUnit = 296,
    RowsPerStrip = 278, SamplesPerPixel = 277, Software = 305, StripByteCounts = 279,
    StripOffsets = 273, SubfileType = 255, Threshholding = 263, XResolution = 282, YResolution = 283,
    Predictor = 317, TileWidth = 322, TileLength = 323, TileOffsets = 324, TileByteCounts = 325,
    SampleFormat = 339, SMinSampleValue = 340, SMaxSampleValue = 341, T4Options = 292, T6Option = 293,
    JPEGTables = 347, JPEGProc = 512, JPEGInterchangeFormat = 513, JPEGInterchangeFormatLngth = 514,
    JPEGRestartInterval = 515, JPEGLosslessPredictors = 517, JPEGPointTransforms = 518,
    JPEGQTables = 519, JPEGDCTables = 520, JPEGACTables = 521, ModelPixelScaleTag = 33550,
    ModelTransformationTag = 34264, ModelTiepointTag = 33922, GeoKeyDirectoryTag = 34735,
    GeoDoubleParamsTag = 34736, GeoAsciiParamsTag = 34737, GdalMetadata = 42112, GdalNodata = 42113,
};
// tag_is_named separates listed codes from the rest, which tag_debug prints as Unknown(code).
bool tag_is_named(Tag tag);
std::string tag_debug(Tag tag);

// Enumerators without an initializer count on from the previous one: GeogCitationGeoKey is 2049,
// PCSCitationGeoKey 3073, ProjCoordTransGeoKey 3075 and VerticalUnitsGeoKey 4099.
enum class GeoKey : std::uint16_t {
    GTModelTypeGeoKey = 1024, GTRasterTypeGeoKey = 1025, GTCitationGeoKey = 1026,
    GeographicTypeGeoKey = 2048, GeogCitationGeoKey, GeogGeodeticDatumGeoKey, GeogPrimeMeridianGeoKey,
    GeogLinearUnitsGeoKey, GeogLinearUnitSizeGeoKey, GeogAngularUnitsGeoKey, GeogAngularUnitSizeGeoKey,
    GeogEllipsoidGeoKey, GeogSemiMajorAxisGeoKey, GeogSemiMinorAxisGeoKey, GeogInvFlatteningGeoKey,
    GeogAzimuthUnitsGeoKey, GeogPrimeMeridianLongGeoKey,
    ProjectedCSTypeGeoKey = 3072, PCSCitationGeoKey, ProjectionGeoKey, ProjCoordTransGeoKey,
    ProjLinearUnitsGeoKey, ProjLinearUnitSizeGeoKey, ProjStdParallel1GeoKey, ProjStdParallel2GeoKey,
    ProjNatOriginLongGeoKey, ProjNatOriginLatGeoKey, ProjFalseEastingGeoKey, ProjFalseNorthingGeoKey,
    ProjFalseOriginLongGeoKey, ProjFalseOriginLatGeoKey, ProjFalseOriginEastingGeoKey,
    ProjFalseOriginNorthingGeoKey, ProjCenterLongGeoKey, ProjCenterLatGeoKey, ProjCenterEastingGeoKey,
    ProjCenterNorthingGeoKey, ProjScaleAtNatOriginGeoKey, ProjScaleAtCenterGeoKey,
    ProjAzimuthAngleGeoKey, ProjStraightVertPoleLongGeoKey,
    VerticalCSTypeGeoKey = 4096, VerticalCitationGeoKey, VerticalDatumGeoKey, VerticalUnitsGeoKey,
};
bool geo_key_is_named(GeoKey key);
std::string geo_key_debug(GeoKey key);

// TIFF compression codes; every 16-bit code is a value, unnamed ones print as Unknown(code).
enum class Compression : std::uint16_t {
    // The named codes are not contiguous; PackBits and OldDeflate lie far above the small codes.
    None = 1, Huffman = 2, Group3Fax = 3, Group4Fax = 4, LZW = 5, JPEG = 6, ModernJPEG = 7,
    Deflate = 8, OldDeflate = 32946, PackBits = 32773,
};
std::string compression_debug(Compression c);

// Codes 14 and 15 have no enumerator here; field_type_from_code reports through an optional
// whether a raw code maps to a FieldType.
enum class FieldType : std::uint16_t {
    Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SByte = 6, Undefined = 7, SShort = 8,
    SLong = 9, SRational = 10, Float = 11, Double = 12, Ifd = 13, Long8 = 16, SLong8 = 17, Ifd8 = 18,
};
std::optional<FieldType> field_type_from_code(std::uint16_t code);
// Bytes of one element of the given type, used for sizing entry data.
std::size_t field_type_size(FieldType type);

// The two parts stay as stored; nothing in this struct reduces the fraction or rejects a zero
// denominator.
struct Rational {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    bool operator==(const Rational&) const = default;
};
struct SRational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;
    bool operator==(const SRational&) const = default;
};

// The decoded value of one directory entry. The field type and the element count give the form:
// a count of 1 is the single form, any other count the list form; Ascii (text) and Undefined (bytes)
// have one form whatever the count.
class IfdValue {
public:
    using Data = std::variant<std::vector<std::uint8_t>, std::vector<std::int8_t>, std::vector<std::uint16_t>,
                              std::vector<std::int16_t>, std::vector<std::uint32_t>, std::vector<std::int32_t>,
                              std::vector<std::uint64_t>, std::vector<std::int64_t>, std::vector<float>,
                              std::vector<double>, std::vector<Rational>, std::vector<SRational>, std::string>;

    // The caller pairs type with a matching Data alternative; the constructor stores both as given
    // without comparing them.
    IfdValue(FieldType type, Data data) : type_(type), data_(std::move(data)) {}

    static IfdValue ascii(std::string text) { return {FieldType::Ascii, std::move(text)}; }
    static IfdValue shorts(std::vector<std::uint16_t> v) { return {FieldType::Short, std::move(v)}; }
    // Wraps one value in a one-element vector, which gives the single form described above; short_
    // and long_ carry a trailing underscore because short and long are keywords.
    static IfdValue short_(std::uint16_t v) { return {FieldType::Short, std::vector<std::uint16_t>{v}}; }
    static IfdValue longs(std::vector<std::uint32_t> v) { return {FieldType::Long, std::move(v)}; }
    static IfdValue long_(std::uint32_t v) { return {FieldType::Long, std::vector<std::uint32_t>{v}}; }
    static IfdValue doubles(std::vector<double> v) { return {FieldType::Double, std::move(v)}; }
    static IfdValue double_(double v) { return {FieldType::Double, std::vector<double>{v}}; }

    FieldType type() const { return type_; }
    // Element count; the text form counts as one element.
    std::size_t size() const;
    bool is_single() const;
    bool is_integer_type() const;

    // Returns nullptr unless the data holds exactly std::vector<T>; for example
    // get<std::uint32_t>() on a Short value yields nullptr, so the caller must know the stored
    // element type or use value_as_u64.
    template <class T>
    const std::vector<T>* get() const { return std::get_if<std::vector<T>>(&data_); }
    // The Ascii text, or nullptr for every other form.
    const std::string* text() const { return std::get_if<std::string>(&data_); }
    // The uint8_t vector alternative, or nullptr when the data holds any other alternative,
    // whatever type() says.
    const std::vector<std::uint8_t>* bytes() const { return std::get_if<std::vector<std::uint8_t>>(&data_); }
    const Data& data() const { return data_; }

    // Defaulted equality compares both type_ and data_, so equal numbers under different field
    // types are unequal.
    bool operator==(const IfdValue&) const = default;

private:
    FieldType type_;
    Data data_;
};

// Reads element index as the given width; the optional is empty when no value can be produced.
std::optional<std::uint64_t> value_as_u64(const IfdValue& v, std::size_t index);
std::optional<std::uint16_t> value_as_u16(const IfdValue& v, std::size_t index);
// Reads elements from start to end as doubles.
std::optional<std::vector<double>> value_as_f64_list(const IfdValue& v, std::size_t start, std::size_t end);
// value_as_u64 at index 0 restricted to the single forms.
std::optional<std::uint64_t> single_value_as_u64(const IfdValue& v);

using TagMap = std::unordered_map<Tag, IfdValue>;

const IfdValue* tag_map_get(const TagMap& tags, Tag tag);
std::optional<IfdValue> tag_map_remove(TagMap& tags, Tag tag);

} // namespace quandrel
