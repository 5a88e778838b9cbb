/*
 * Turns tag, GeoKey and compression codes into display names, and reads integer and floating-point
 * elements out of IfdValue. Tag names come from a scan of one fixed table. GeoKey names come from
 * four arrays, each covering a run of consecutive ids from its own base. Codes without a name
 * print as "Unknown(code)". The integer readers all go through integer_element, so a non-integer
 * type, an index past the end or a negative element gives nullopt instead of a converted value.
 */
#include "quandrel/tags.h"

#include <limits>
#include <type_traits>

namespace quandrel {

namespace {
struct TagName {
    Tag tag;
    const char* name;
};
// tag_name scans this table in order and returns the first match, so a Tag listed twice would only
// ever show its first name.
constexpr TagName kTagNames[] = {
    {Tag::Artist, "Artist"}, {Tag::BitsPerSample, "BitsPerSample"}, {Tag::CellLength, "CellLength"},
    {Tag::CellWidth, "CellWidth"}, {Tag::ColorMap, "ColorMap"}, {Tag::Compression, "Compression"},
    {Tag::Copyright, "Copyright"}, {Tag::DateTime, "DateTime"}, {Tag::ExtraSamples, "ExtraSamples"},
    {Tag::FillOrder, "FillOrder"}, {Tag::FreeByteCounts, "FreeByteCounts"}, {Tag::FreeOffsets, "FreeOffsets"},
    {Tag::GrayResponseCurve, "GrayResponseCurve"}, {Tag::GrayResponseUnit, "GrayResponseUnit"},
    {Tag::HostComputer, "HostComputer"}, {Tag::ImageDescription, "ImageDescription"},
    {Tag::ImageLength, "ImageLength"}, {Tag::ImageWidth, "ImageWidth"}, {Tag::Make, "Make"},
    {Tag::MaxSampleValue, "MaxSampleValue"}, {Tag::MinSampleValue, "MinSampleValue"}, {Tag::Model, "Model"},
    {Tag::NewSubfileType, "NewSubfileType"}, {Tag::Orientation, "Orientation"},
    {Tag::PhotometricInterpretation, "PhotometricInterpretation"},
    {Tag::PlanarConfiguration, "PlanarConfiguration"}, {Tag::ResolutionUnit, "ResolutionUnit"},
    {Tag::RowsPerStrip, "RowsPerStrip"}, {Tag::SamplesPerPixel, "SamplesPerPixel"}, {Tag::Software, "Software"},
    {Tag::StripByteCounts, "StripByteCounts"}, {Tag::StripOffsets, "StripOffsets"},
    {Tag::SubfileType, "SubfileType"}, {Tag::Threshholding, "Threshholding"}, {Tag::XResolution, "XResolution"},
    {Tag::YResolution, "YResolution"}, {Tag::Predictor, "Predictor"}, {Tag::TileWidth, "TileWidth"},
    {Tag::TileLength, "TileLength"}, {Tag::TileOffsets, "TileOffsets"}, {Tag::TileByteCounts, "TileByteCounts"},
    {Tag::SampleFormat, "SampleFormat"}, {Tag::SMinSampleValue, "SMinSampleValue"},
    {Tag::SMaxSampleValue, "SMaxSampleValue"}, {Tag::T4Options, "T4Options"}, {Tag::T6Option, "T6Option"},
    {Tag::JPEGTables, "JPEGTables"}, {Tag::JPEGProc, "JPEGProc"},
    {Tag::JPEGInterchangeFormat, "JPEGInterchangeFormat"},
    {Tag::JPEGInterchangeFormatLngth, "JPEGInterchangeFormatLngth"},
    {Tag::JPEGRestartInterval, "JPEGRestartInterval"}, {Tag::JPEGLosslessPredictors, "JPEGLosslessPredictors"},
    {Tag::JPEGPointTransforms, "JPEGPointTransforms"}, {Tag::JPEGQTables, "JPEGQTables"},
    {Tag::JPEGDCTables, "JPEGDCTables"}, {Tag::JPEGACTables, "JPEGACTables"},
    {Tag::ModelPixelScaleTag, "ModelPixelScaleTag"}, {Tag::ModelTransformationTag, "ModelTransformationTag"},
    {Tag::ModelTiepointTag, "ModelTiepointTag"}, {Tag::GeoKeyDirectoryTag, "GeoKeyDirectoryTag"},
    {Tag::GeoDoubleParamsTag, "GeoDoubleParamsTag"}, {Tag::GeoAsciiParamsTag, "GeoAsciiParamsTag"},
    {Tag::GdalMetadata, "GdalMetadata"}, {Tag::GdalNodata, "GdalNodata"},
};

// Returns nullptr for any Tag not in the table; tag_is_named and tag_debug rely on that to tell
// named codes from unnamed ones.
const char* tag_name(Tag tag) {
    for (const auto& t : kTagNames)
        if (t.tag == tag) return t.name;
    return nullptr;
}

// Each array holds consecutive ids starting at the base geo_key_name passes for it: 1024, 2048,
// 3072 and 4096. For example, id 2050 is kGeoKeyGeog[2], "GeogGeodeticDatumGeoKey", so the order
// of the entries is the mapping.
constexpr const char* kGeoKeyModel[] = {"GTModelTypeGeoKey", "GTRasterTypeGeoKey", "GTCitationGeoKey"};
constexpr const char* kGeoKeyGeog[] = {
    "GeographicTypeGeoKey", "GeogCitationGeoKey", "GeogGeodeticDatumGeoKey", "GeogPrimeMeridianGeoKey",
    "GeogLinearUnitsGeoKey", "GeogLinearUnitSizeGeoKey", "GeogAngularUnitsGeoKey", "GeogAngularUnitSizeGeoKey",
    "GeogEllipsoidGeoKey", "GeogSemiMajorAxisGeoKey", "GeogSemiMinorAxisGeoKey", "GeogInvFlatteningGeoKey",
    "GeogAzimuthUnitsGeoKey", "GeogPrimeMeridianLongGeoKey"};
constexpr const char* kGeoKeyProj[] = {
    "ProjectedCSTypeGeoKey", "PCSCitationGeoKey", "ProjectionGeoKey", "ProjCoordTransGeoKey",
    "ProjLinearUnitsGeoKey", "ProjLinearUnitSizeGeoKey", "ProjStdParallel1GeoKey", "ProjStdParallel2GeoKey",
    "ProjNatOriginLongGeoKey", "ProjNatOriginLatGeoKey", "ProjFalseEastingGeoKey", "ProjFalseNorthingGeoKey",
    "ProjFalseOriginLongGeoKey", "ProjFalseOriginLatGeoKey", "ProjFalseOriginEastingGeoKey",
    "ProjFalseOriginNorthingGeoKey", "ProjCenterLongGeoKey", "ProjCenterLatGeoKey", "ProjCenterEastingGeoKey",
    "ProjCenterNorthingGeoKey", "ProjScaleAtNatOriginGeoKey", "ProjScaleAtCenterGeoKey",
    "ProjAzimuthAngleGeoKey", "ProjStraightVertPoleLongGeoKey"};
constexpr const char* kGeoKeyVert[] = {"VerticalCSTypeGeoKey", "VerticalCitationGeoKey", "VerticalDatumGeoKey",
                                       "VerticalUnitsGeoKey"};

// N comes from the array's length, so the covered range is always [first, first + N). With
// kGeoKeyModel (N = 3), id 1026 maps to index 2 and id 1027 gives nullptr.
template <std::size_t N>
const char* in_range(unsigned id, unsigned first, const char* const (&names)[N]) {
    return id >= first && id < first + N ? names[id - first] : nullptr;
}

// The four ranges do not overlap, so the order of the checks does not change the result; an id
// between ranges gives nullptr.
const char* geo_key_name(GeoKey key) {
    const unsigned id = static_cast<unsigned>(key);
    if (const char* n = in_range(id, 1024, kGeoKeyModel)) return n;
    if (const char* n = in_range(id, 2048, kGeoKeyGeog)) return n;
    if (const char* n = in_range(id, 3072, kGeoKeyProj)) return n;
    return in_range(id, 4096, kGeoKeyVert);
}

// For example, code 65000 becomes "Unknown(65000)".
std::string unknown(unsigned code) { return "Unknown(" + std::to_string(code) + ")"; }
} // namespace

bool tag_is_named(Tag tag) { return tag_name(tag) != nullptr; }
std::string tag_debug(Tag tag) {
    const char* n = tag_name(tag);
    return n ? n : unknown(static_cast<unsigned>(tag));
}
bool geo_key_is_named(GeoKey key) { return geo_key_name(key) != nullptr; }
std::string geo_key_debug(GeoKey key) {
    const char* n = geo_key_name(key);
    return n ? n : unknown(static_cast<unsigned>(key));
}

// The switch has no default, so a value outside the listed enumerators reaches the fallback after
// it and prints as "Unknown(n)".
std::string compression_debug(Compression c) {
    switch (c) {
    case Compression::None: return "None";
    case Compression::Huffman: return "Huffman";
    case Compression::Group3Fax: return "Group3Fax";
    case Compression::Group4Fax: return "Group4Fax";
    case Compression::LZW: return "LZW";
    case Compression::JPEG: return "JPEG";
    case Compression::ModernJPEG: return "ModernJPEG";
    case Compression::Deflate: return "Deflate";
    case Compression::OldDeflate: return "OldDeflate";
    case Compression::PackBits: return "PackBits";
    }
    return unknown(static_cast<unsigned>(c));
}

// Accepts codes 1–13 and 16–18; 0, 14, 15 and anything above 18 give nullopt.
std::optional<FieldType> field_type_from_code(std::uint16_t code) {
    if ((code >= 1 && code <= 13) || (code >= 16 && code <= 18)) return static_cast<FieldType>(code);
    return std::nullopt;
}

// Bytes per element of each type, so Rational is 8 because it holds two 4-byte parts. The final
// return 1 is reached only by a value outside the listed enumerators.
std::size_t field_type_size(FieldType type) {
    switch (type) {
    case FieldType::Byte: case FieldType::Ascii: case FieldType::SByte: case FieldType::Undefined: return 1;
    case FieldType::Short: case FieldType::SShort: return 2;
    case FieldType::Long: case FieldType::SLong: case FieldType::Float: case FieldType::Ifd: return 4;
    case FieldType::Rational: case FieldType::SRational: case FieldType::Double: case FieldType::Long8:
    case FieldType::SLong8: case FieldType::Ifd8: return 8;
    }
    return 1;
}

// Element count of the vector held in data_. A string counts as a single element whatever its
// length.
std::size_t IfdValue::size() const {
    return std::visit(
        [](const auto& v) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) return 1;
            else return v.size();
        },
        data_);
}

// Ascii and Undefined values are never single, even with one element, so single_value_as_u64
// refuses them.
bool IfdValue::is_single() const {
    if (type_ == FieldType::Ascii || type_ == FieldType::Undefined) return false;
    return size() == 1;
}

// Decides by the declared type_ only; integer_element also checks that the held vector has
// integral elements.
bool IfdValue::is_integer_type() const {
    switch (type_) {
    case FieldType::Byte: case FieldType::Short: case FieldType::Long: case FieldType::SByte:
    case FieldType::SShort: case FieldType::SLong: case FieldType::Ifd: case FieldType::Long8:
    case FieldType::SLong8: case FieldType::Ifd8: return true;
    default: return false;
    }
}

namespace {
// present is false when index i holds no integer. negative marks a signed element below zero and
// keeps value at 0, so callers can reject it without a sign-extending cast.
struct IntegerElement {
    bool present = false;
    bool negative = false;
    std::uint64_t value = 0;
};

// Gives an empty result for a non-integer declared type, for the string alternative, for floating
// element types and for i past the end. An SShort -3 becomes {true, true, 0}; a Long 70000 becomes
// {true, false, 70000}.
IntegerElement integer_element(const IfdValue& v, std::size_t i) {
    if (!v.is_integer_type()) return {};
    return std::visit(
        [i](const auto& vec) -> IntegerElement {
            using Vec = std::decay_t<decltype(vec)>;
            if constexpr (std::is_same_v<Vec, std::string>) {
                return {};
            } else {
                using T = typename Vec::value_type;
                if constexpr (std::is_integral_v<T>) {
                    if (i >= vec.size()) return {};
                    const T x = vec[i];
                    if constexpr (std::is_signed_v<T>) {
                        if (x < 0) return {true, true, 0};
                    }
                    return {true, false, static_cast<std::uint64_t>(x)};
                } else {
                    return {};
                }
            }
        },
        v.data());
}
} // namespace

std::optional<std::uint64_t> value_as_u64(const IfdValue& v, std::size_t index) {
    const IntegerElement e = integer_element(v, index);
    if (!e.present || e.negative) return std::nullopt;
    return e.value;
}

// Besides what value_as_u64 rejects, values above 0xFFFF give nullopt: a Long 70000 fails, while
// 65535 passes.
std::optional<std::uint16_t> value_as_u16(const IfdValue& v, std::size_t index) {
    const IntegerElement e = integer_element(v, index);
    if (!e.present || e.negative || e.value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(e.value);
}

// Needs exactly one element of an integer type, so a list of two Longs gives nullopt even though
// index 0 exists.
std::optional<std::uint64_t> single_value_as_u64(const IfdValue& v) {
    if (!v.is_single()) return std::nullopt;
    return value_as_u64(v, 0);
}

// An empty or reversed range gives an empty list whatever the value's type. Otherwise the declared
// type and the held vector must both be Float or both be Double, and end must not pass the size.
// For three doubles, [1, 3) returns two values. Floats are widened to double by assign.
std::optional<std::vector<double>> value_as_f64_list(const IfdValue& v, std::size_t start, std::size_t end) {
    if (start >= end) return std::vector<double>{};
    std::vector<double> out;
    if (const auto* f = v.get<float>(); f && v.type() == FieldType::Float) {
        if (end > f->size()) return std::nullopt;
        out.assign(f->begin() + static_cast<std::ptrdiff_t>(start), f->begin() + static_cast<std::ptrdiff_t>(end));
        return out;
    }
    if (const auto* d = v.get<double>(); d && v.type() == FieldType::Double) {
        if (end > d->size()) return std::nullopt;
        out.assign(d->begin() + static_cast<std::ptrdiff_t>(start), d->begin() + static_cast<std::ptrdiff_t>(end));
        return out;
    }
    return std::nullopt;
}

// Points into the map's own entry; nullptr when the tag is absent.
const IfdValue* tag_map_get(const TagMap& tags, Tag tag) {
    auto it = tags.find(tag);
    return it == tags.end() ? nullptr : &it->second;
}

// Moves the value out before erasing the entry, so the caller gets it without a copy; nullopt when
// the tag is absent.
std::optional<IfdValue> tag_map_remove(TagMap& tags, Tag tag) {
    auto it = tags.find(tag);
    if (it == tags.end()) return std::nullopt;
    IfdValue v = std::move(it->second);
    tags.erase(it);
    return v;
}

} // namespace quandrel
