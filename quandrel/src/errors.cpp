/*
 * Builds and formats the library's error values. IoErrorInfo holds an I/O failure kind together
 * with either an OS error code or a message. TiffError holds a kind plus at most one payload: a
 * tag, a geo key, I/O info or an unsupported feature. The named factories are what set that
 * payload. display gives text meant for people, and debug gives the kind name with the payload in
 * parentheses; both read the payload only for the kinds whose factories fill it.
 */
#include "quandrel/errors.h"

#include <cstring>

namespace quandrel {

std::string IoErrorInfo::text() const {
    // For Os errors the text is strerror's message followed by the number, so code 2 gives
    // "<message> (os error 2)". Every other kind returns the stored message unchanged.
    if (kind == Kind::Os) return std::string(std::strerror(os_code)) + " (os error " + std::to_string(os_code) + ")";
    return message;
}

// EOF and invalid-data errors leave os_code at 0, while os_error leaves the message empty because
// text() builds it from the code.
IoErrorInfo unexpected_eof_error() { return {IoErrorInfo::Kind::UnexpectedEof, 0, "failed to fill whole buffer"}; }
IoErrorInfo invalid_data_error(std::string message) { return {IoErrorInfo::Kind::InvalidData, 0, std::move(message)}; }
IoErrorInfo os_error(int code) { return {IoErrorInfo::Kind::Os, code, {}}; }

std::string UnsupportedFeature::debug() const {
    if (kind == Kind::PixelFormat) return "PixelFormat";
    return "CompressionMethod(" + compression_debug(method) + ")";
}

TiffError TiffError::duplicate_ifd_entry(Tag tag) {
    TiffError e(TiffErrorKind::DuplicateIfdEntry);
    e.tag_ = tag;
    return e;
}
TiffError TiffError::duplicate_gkd_entry(GeoKey key) {
    TiffError e(TiffErrorKind::DuplicateGkdEntry);
    e.key_ = key;
    return e;
}
TiffError TiffError::io(IoErrorInfo info) {
    TiffError e(TiffErrorKind::IoError);
    e.io_ = std::move(info);
    return e;
}
TiffError TiffError::unsupported_compression(Compression method) {
    TiffError e(TiffErrorKind::UnsupportedStructure);
    e.feature_ = UnsupportedFeature{UnsupportedFeature::Kind::CompressionMethod, method};
    return e;
}
TiffError TiffError::unsupported_pixel_format() {
    TiffError e(TiffErrorKind::UnsupportedStructure);
    // debug() returns "PixelFormat" for this kind without reading method, so the Compression value
    // stored here is never shown.
    e.feature_ = UnsupportedFeature{UnsupportedFeature::Kind::PixelFormat, Compression::None};
    return e;
}

namespace {
// Maps each kind to its enumerator spelling for debug(). A value outside the enumeration falls
// through to the empty string.
const char* kind_name(TiffErrorKind k) {
    switch (k) {
    case TiffErrorKind::NoTiffFileHeader: return "NoTiffFileHeader";
    case TiffErrorKind::IntegerRangeError: return "IntegerRangeError";
    case TiffErrorKind::NoIfdFound: return "NoIfdFound";
    case TiffErrorKind::FaultyIfd: return "FaultyIfd";
    case TiffErrorKind::FaultyGkd: return "FaultyGkd";
    case TiffErrorKind::IncompleteIfd: return "IncompleteIfd";
    case TiffErrorKind::DuplicateIfdEntry: return "DuplicateIfdEntry";
    case TiffErrorKind::DuplicateGkdEntry: return "DuplicateGkdEntry";
    case TiffErrorKind::InvalidType: return "InvalidType";
    case TiffErrorKind::IoError: return "IoError";
    case TiffErrorKind::UnsupportedStructure: return "UnsupportedStructure";
    case TiffErrorKind::WrongOutputFormat: return "WrongOutputFormat";
    case TiffErrorKind::InsufficientSpace: return "InsufficientSpace";
    case TiffErrorKind::OutOfRangeError: return "OutOfRangeError";
    }
    return "";
}
} // namespace

std::string TiffError::display() const {
    switch (kind_) {
    case TiffErrorKind::NoTiffFileHeader: return "No Tiff File Header";
    case TiffErrorKind::IntegerRangeError: return "Numeric Conversion Failed";
    case TiffErrorKind::NoIfdFound: return "No IFD Found";
    case TiffErrorKind::FaultyIfd: return "Conflicting IFD Fields";
    case TiffErrorKind::FaultyGkd: return "Incomplete Or Missing GeoKeyDirectory Data";
    case TiffErrorKind::IncompleteIfd: return "Missing IFD Entry";
    // These four kinds dereference their payload, so a TiffError of such a kind must come from the
    // matching factory: duplicate_ifd_entry, duplicate_gkd_entry, io, unsupported_compression or
    // unsupported_pixel_format.
    case TiffErrorKind::DuplicateIfdEntry: return "Duplicate IFD Entry: " + tag_debug(*tag_);
    case TiffErrorKind::DuplicateGkdEntry: return "Duplicate GeoKeyDirectry Entry: " + geo_key_debug(*key_);
    case TiffErrorKind::InvalidType: return "Datatype Not Applicable";
    case TiffErrorKind::IoError: return "I/O Error: " + io_->text();
    case TiffErrorKind::UnsupportedStructure: return "Encoding Not Supported : " + feature_->debug();
    case TiffErrorKind::WrongOutputFormat: return "Data Cannot Be Converted To Format";
    case TiffErrorKind::InsufficientSpace: return "Data Will Not Fit Destination";
    case TiffErrorKind::OutOfRangeError: return "Out-Of-Bounds Access";
    }
    return "";
}

// io(unexpected_eof_error()) gives "IoError(failed to fill whole buffer)". Kinds without a payload
// give just the name, such as "FaultyGkd".
std::string TiffError::debug() const {
    std::string name = kind_name(kind_);
    switch (kind_) {
    case TiffErrorKind::DuplicateIfdEntry: return name + "(" + tag_debug(*tag_) + ")";
    case TiffErrorKind::DuplicateGkdEntry: return name + "(" + geo_key_debug(*key_) + ")";
    case TiffErrorKind::IoError: return name + "(" + io_->text() + ")";
    case TiffErrorKind::UnsupportedStructure: return name + "(" + feature_->debug() + ")";
    default: return name;
    }
}

} // namespace quandrel
