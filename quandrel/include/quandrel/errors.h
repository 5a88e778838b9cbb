/*
 * Describes failures as a TiffError: a kind plus optional details (a tag, a GeoKey, an I/O error
 * or an unsupported feature), which the factories fill in. Result<T> holds either a value or a
 * TiffError in one variant, and Result<void> holds only an optional error. Taking the wrong side
 * of a Result throws UsageError rather than returning garbage. A successful call is tested with
 * ok() or operator bool before value() or error() is read.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "quandrel/tags.h"

namespace quandrel {

// The platform I/O error carried by TiffError::IoError.
struct IoErrorInfo {
    // Which I/O failure happened; text() renders it for TiffError::display and debug.
    enum class Kind { UnexpectedEof, InvalidData, Os };
    Kind kind = Kind::InvalidData;
    int os_code = 0;
    std::string message;

    std::string text() const;
};

// The factories set kind and, for the invalid-data form, the message text; os_error takes a
// platform error code.
IoErrorInfo unexpected_eof_error();
IoErrorInfo invalid_data_error(std::string message);
IoErrorInfo os_error(int code);

// method is read together with Kind::CompressionMethod; for a PixelFormat feature it stays at its
// default None.
struct UnsupportedFeature {
    enum class Kind { CompressionMethod, PixelFormat };
    Kind kind = Kind::PixelFormat;
    Compression method = Compression::None;

    std::string debug() const;
};

enum class TiffErrorKind {
    NoTiffFileHeader,
    IntegerRangeError,
    NoIfdFound,
    FaultyIfd,
    FaultyGkd,
    IncompleteIfd,
    DuplicateIfdEntry,
    DuplicateGkdEntry,
    InvalidType,
    IoError,
    UnsupportedStructure,
    WrongOutputFormat,
    InsufficientSpace,
    OutOfRangeError,
};

// The plain constructor leaves every detail empty; the static factories pair a kind with the
// matching detail, e.g. io() with io_error() and duplicate_ifd_entry() with tag().
class TiffError {
public:
    explicit TiffError(TiffErrorKind kind) : kind_(kind) {}
    static TiffError duplicate_ifd_entry(Tag tag);
    static TiffError duplicate_gkd_entry(GeoKey key);
    static TiffError io(IoErrorInfo info);
    static TiffError unsupported_compression(Compression method);
    static TiffError unsupported_pixel_format();

    TiffErrorKind kind() const { return kind_; }
    std::optional<Tag> tag() const { return tag_; }
    std::optional<GeoKey> geo_key() const { return key_; }
    const std::optional<IoErrorInfo>& io_error() const { return io_; }
    const std::optional<UnsupportedFeature>& feature() const { return feature_; }

    // What users see.
    std::string display() const;
    std::string debug() const;

private:
    TiffErrorKind kind_;
    std::optional<Tag> tag_;
    std::optional<GeoKey> key_;
    std::optional<IoErrorInfo> io_;
    std::optional<UnsupportedFeature> feature_;
};

// A broken caller contract (a window larger than its buffer, reading the wrong side of a Result):
// a programming error, never a reaction to file content.
class UsageError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The decoder's calls hand back either a value or a TiffError.
template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function returning Result<T> can return either a T or a
    // TiffError directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(TiffError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // The comma operator runs check() first, so an error Result throws before std::get is reached.
    T& value() & { return check(), std::get<0>(v_); }
    const T& value() const& { return check(), std::get<0>(v_); }
    // On an rvalue Result the value is moved out of the variant.
    T&& value() && { return check(), std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const TiffError& error() const {
        if (ok()) throw UsageError("quandrel::Result holds a value, not an error");
        return std::get<1>(v_);
    }

private:
    // The thrown message embeds the error's display() text so the lost failure stays visible.
    void check() const {
        if (!ok()) throw UsageError("quandrel::Result holds an error: " + std::get<1>(v_).display());
    }
    // Alternative 0 is the value and 1 the error; in_place_index picks the slot by position, not
    // by type conversion.
    std::variant<T, TiffError> v_;
};

// Default construction means success, which is why a function returning Result<void> can end with
// return {}.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(TiffError error) : e_(std::move(error)) {}
    bool ok() const { return !e_; }
    explicit operator bool() const { return ok(); }
    const TiffError& error() const {
        if (!e_) throw UsageError("quandrel::Result holds no error");
        return *e_;
    }

private:
    std::optional<TiffError> e_;
};

} // namespace quandrel
