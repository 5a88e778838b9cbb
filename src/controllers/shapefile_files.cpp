#include "controllers/shapefile_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/error_text.h"
#include "util/log.h"
#include "util/regular_file.h"

namespace quorlith {
namespace {

constexpr const char* kTarget = "quorlith::controllers::shapefile_files";

// shapelib's hook carries no user data: the text of the call running on this thread
// is kept here until that call returns.
thread_local std::string t_error;
// The first system error of a write, seek, flush or close of the writer's call running on
// this thread. shapelib words a full disk as a corrupt file (it reads back a header that
// never reached the disk) or a failed record, and ignores a close that could not flush.
thread_local int t_errno = 0;
// The first file of the reader's call running on this thread that could not be opened or read
// for another reason than its absence, and why: shapelib only says that a file would not open.
thread_local std::string t_unreadable;

void clear_errors() {
    t_error.clear();
    t_errno = 0;
    t_unreadable.clear();
}

void note_unreadable(const std::filesystem::path& file, const std::string& reason) {
    if (t_unreadable.empty())
        t_unreadable = fmt::format("The file {} could not be read: {}", file.filename().string(), reason);
}

const SAHooks& default_hooks() {
    static const SAHooks h = [] {
        SAHooks d;
        SASetupDefaultHooks(&d);
        return d;
    }();
    return h;
}

// Runs one file call, keeping errno when `failed` says it failed.
template <typename Call, typename Failed> auto noting_errno(Call call, Failed failed) {
    errno = 0;
    const auto result = call();
    if (failed(result) && errno != 0 && t_errno == 0) t_errno = errno;
    return result;
}

SAOffset write_hook(void* p, SAOffset size, SAOffset count, SAFile file) {
    return noting_errno([&] { return default_hooks().FWrite(p, size, count, file); },
                        [&](SAOffset written) { return written < count; });
}

SAOffset seek_hook(SAFile file, SAOffset offset, int whence) {
    return noting_errno([&] { return default_hooks().FSeek(file, offset, whence); },
                        [](SAOffset result) { return result != 0; });
}

int flush_hook(SAFile file) {
    return noting_errno([&] { return default_hooks().FFlush(file); }, [](int result) { return result != 0; });
}

SAOffset read_hook(void* p, SAOffset size, SAOffset count, SAFile file) {
    errno = 0;
    const SAOffset got = default_hooks().FRead(p, size, count, file);
    if (got < count && errno != 0) {
        const int error = errno;
        // The stream's own name, as the system has it.
        char name[4096];
        const std::string link = fmt::format("/proc/self/fd/{}", ::fileno(reinterpret_cast<std::FILE*>(file)));
        const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
        if (n > 0) note_unreadable(std::string(name, static_cast<std::size_t>(n)), system_error_text(error));
    }
    return got;
}

int close_hook(SAFile file) {
    return noting_errno([&] { return default_hooks().FClose(file); }, [](int result) { return result != 0; });
}

void hook_error(const char* message) {
    try {
        t_error = message ? message : "";
        QLOG_ERROR(kTarget, "{}", t_error);
    } catch (...) {
    }
}

// Files opened for reading must be regular files: a named pipe would block the open,
// a device would never end.
SAFile open_hook(const char* filename, const char* access) {
    const std::string_view mode(access);
    if (mode.find('r') == std::string_view::npos || mode.find('+') != std::string_view::npos)
        return noting_errno([&] { return reinterpret_cast<SAFile>(std::fopen(filename, access)); },
                            [](SAFile file) { return file == nullptr; });
    RegularFile file = RegularFile::open(filename);
    if (!file) {
        // shapelib tries the other case of the extension next: only a file that is there counts.
        if (file.not_regular() || (file.error() != ENOENT && file.error() != ENOTDIR))
            note_unreadable(filename, file.not_regular() ? file.problem() : system_error_text(file.error()));
        return nullptr;
    }
    std::FILE* stream = ::fdopen(file.fd(), "rb");
    if (stream) file.release();
    return reinterpret_cast<SAFile>(stream);
}

SAHooks hooks() {
    SAHooks h;
    SASetupDefaultHooks(&h);
    h.FOpen = open_hook;
    h.FRead = read_hook;
    h.FWrite = write_hook;
    h.FSeek = seek_hook;
    h.FFlush = flush_hook;
    h.FClose = close_hook;
    h.Error = hook_error;
    return h;
}

// "missing" for a file that is not there, or why the one there cannot be read.
std::optional<std::string> unreadable_file(const std::filesystem::path& lower, const std::filesystem::path& upper) {
    std::optional<std::string> other;
    for (const auto& path : {lower, upper}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) return std::nullopt;
            other = other.value_or(fmt::format("The file {} is not a regular file", path.filename().string()));
        } else if (errno != ENOENT && errno != ENOTDIR) {
            // A failing disk, a folder that may not be entered: never "missing".
            other = other.value_or(
                fmt::format("The file {} could not be read: {}", path.filename().string(), system_error_text(errno)));
        }
    }
    return other ? other : fmt::format("The file {} is missing", lower.filename().string());
}

// Why the reader's call failed: the system's reason for a file, else shapelib's text, else
// `fallback`.
std::string take_error(std::string fallback) {
    std::string text = !t_unreadable.empty() ? std::move(t_unreadable)
                       : t_error.empty()     ? std::move(fallback)
                                             : std::move(t_error);
    clear_errors();
    return text;
}

// A writer's error: the system's reason when a file call failed, else shapelib's text.
std::string take_write_error(const std::filesystem::path& shp, std::string fallback) {
    if (t_errno == 0) return take_error(std::move(fallback));
    std::string text = fmt::format("The shapefile {} could not be written: {}", shp.filename().string(),
                                   system_error_text(t_errno));
    clear_errors();
    return text;
}

// The path without its extension, as shapelib expects it for the siblings.
std::string base_name(const std::filesystem::path& shp) {
    std::filesystem::path p = shp;
    if (p.has_extension()) p.replace_extension();
    return p.string();
}

std::uint32_t big_endian_32(const unsigned char* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}
std::uint32_t little_endian_32(const unsigned char* b) {
    return std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0];
}

bool known_shape_type(std::uint32_t t) {
    switch (t) {
    case SHPT_NULL: case SHPT_POINT: case SHPT_ARC: case SHPT_POLYGON: case SHPT_MULTIPOINT:
    case SHPT_POINTZ: case SHPT_ARCZ: case SHPT_POLYGONZ: case SHPT_MULTIPOINTZ:
    case SHPT_POINTM: case SHPT_ARCM: case SHPT_POLYGONM: case SHPT_MULTIPOINTM: case SHPT_MULTIPATCH:
        return true;
    default: return false;
    }
}

// The 100-byte header shared by a shapefile's main file and its index, with the file's size.
struct FileHeader {
    unsigned char bytes[100];
    std::uint64_t size = 0;
};

// `what` names the file's kind in the errors: "shapefile" or "shapefile index".
std::variant<FileHeader, std::string> read_file_header(const std::filesystem::path& path, std::string_view what) {
    // Through the same opener as shapelib's: a pipe put there after the sibling check still
    // cannot block the read.
    RegularFile file = RegularFile::open(path);
    if (!file)
        return fmt::format("The file {} could not be read: {}", path.filename().string(),
                           file.not_regular() ? file.problem() : system_error_text(file.error()));
    struct stat st {};
    FileHeader h;
    if (::fstat(file.fd(), &st) != 0)
        return fmt::format("The file {} could not be read: {}", path.filename().string(), system_error_text(errno));
    h.size = static_cast<std::uint64_t>(st.st_size);
    if (h.size < sizeof h.bytes)
        return fmt::format("The file {} is too short for a {} header", path.filename().string(), what);
    std::size_t got = 0;
    while (got < sizeof h.bytes) {
        const ssize_t n = ::read(file.fd(), h.bytes + got, sizeof h.bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return fmt::format("The file {} could not be read: {}", path.filename().string(), system_error_text(errno));
        if (n == 0) return fmt::format("The header of {} could not be read", path.filename().string());
        got += static_cast<std::size_t>(n);
    }
    if (const auto code = big_endian_32(h.bytes); code != 9994)
        return fmt::format("The file {} is not a {}: its file code is {}, not 9994", path.filename().string(), what,
                           code);
    // The length is counted in 16-bit words; a file cut short is refused, trailing bytes are not.
    const std::uint64_t stated = std::uint64_t{big_endian_32(h.bytes + 24)} * 2;
    if (stated < sizeof h.bytes || stated > h.size)
        return fmt::format("The {} {} states a length of {} bytes, but the file has {}", what,
                           path.filename().string(), stated, h.size);
    return h;
}

std::string counted_records(std::uint64_t n) {
    return fmt::format("{} record{}", n, n == 1 ? "" : "s");
}

// Well-formed records one after the other from `offset` up to `end` of the main file: each
// an 8-byte header with its content length, content of at least the 4 bytes of its shape
// type, and that type the file's own or the null shape. Counted through a window of the
// file, so that small records cost no read each.
std::uint64_t records_from(int fd, std::uint64_t offset, std::uint64_t end, std::int32_t shape_type) {
    std::vector<unsigned char> window(1 << 16);
    std::uint64_t window_start = 0, window_size = 0, count = 0;
    while (offset + 12 <= end) {
        if (offset < window_start || offset + 12 > window_start + window_size) {
            const ssize_t got = ::pread(fd, window.data(), window.size(), static_cast<off_t>(offset));
            if (got < 12) break;
            window_start = offset;
            window_size = static_cast<std::uint64_t>(got);
        }
        const unsigned char* h = window.data() + (offset - window_start);
        const std::uint64_t length = std::uint64_t{big_endian_32(h + 4)} * 2;
        const auto type = static_cast<std::int32_t>(little_endian_32(h + 8));
        if (length < 4 || length > end - offset - 8 || (type != shape_type && type != SHPT_NULL)) break;
        offset += 8 + length;
        ++count;
    }
    return count;
}

} // namespace

std::optional<std::string> check_main_file_header(const std::filesystem::path& shp) {
    auto header = read_file_header(shp, "shapefile");
    if (auto* error = std::get_if<std::string>(&header)) return *error;
    const unsigned char* bytes = std::get<FileHeader>(header).bytes;
    if (const auto version = little_endian_32(bytes + 28); version != 1000)
        return fmt::format("The shapefile {} has version {}, not 1000", shp.filename().string(), version);
    if (const auto type = little_endian_32(bytes + 32); !known_shape_type(type))
        return fmt::format("The shapefile {} has the unknown shape type {}", shp.filename().string(), type);
    return std::nullopt;
}

void ShpDeleter::operator()(SHPInfo* h) const noexcept {
    SHPClose(h);
}
void DbfDeleter::operator()(DBFInfo* h) const noexcept {
    DBFClose(h);
}
void ShpObjectDeleter::operator()(SHPObject* o) const noexcept {
    SHPDestroyObject(o);
}

std::filesystem::path shapefile_sibling(const std::filesystem::path& shp, const char* extension) {
    std::filesystem::path p = shp;
    p.replace_extension(extension);
    return p;
}

Fallible<ShapefileReader> ShapefileReader::open(const std::filesystem::path& shp) {
    clear_errors();
    {
        std::error_code ec;
        if (std::filesystem::exists(shp, ec) && !std::filesystem::is_regular_file(shp, ec))
            return fmt::format("The file {} is not a regular file", shp.filename().string());
    }
    // shapelib also tries the upper-case extensions; a missing sibling is its own error.
    for (const char* ext : {"shx", "dbf"}) {
        if (auto problem = unreadable_file(shapefile_sibling(shp, ext), shapefile_sibling(shp, ext[0] == 's' ? "SHX" : "DBF")))
            return *problem;
    }
    if (auto refused = check_main_file_header(shp)) return *refused;
    {
        std::error_code ec;
        const auto lower = shapefile_sibling(shp, "shx");
        // shapelib sizes its record table by the length the index states before it reads a
        // record: a length past the file's end would have it allocate gigabytes for a tiny file.
        auto index = read_file_header(std::filesystem::is_regular_file(lower, ec) ? lower : shapefile_sibling(shp, "SHX"),
                                      "shapefile index");
        if (auto* error = std::get_if<std::string>(&index)) return *error;
    }
    SAHooks h = hooks();
    ShapefileReader r;
    r.shp_.reset(SHPOpenLL(shp.string().c_str(), "rb", &h));
    if (!r.shp_) return take_error("The file could not be opened");
    r.dbf_.reset(DBFOpenLL((base_name(shp) + ".dbf").c_str(), "rb", &h));
    if (!r.dbf_) return take_error("The attribute table could not be opened");
    SHPGetInfo(r.shp_.get(), &r.record_count_, &r.shape_type_, nullptr, nullptr);
    std::error_code ec;
    const auto size = std::filesystem::file_size(shp, ec);
    r.shp_size_ = ec ? 0 : size;
    if (auto refused = r.check_record_counts(shp)) return *refused;
    return r;
}

std::optional<std::string> ShapefileReader::check_record_counts(const std::filesystem::path& shp) const {
    // Records are found through the index alone: an index that lists fewer than the set
    // holds would drop the rest without a word, and the attribute table holds one row per
    // record. The main file's own records are counted only for the message, or where some
    // follow the last one the index lists.
    const std::uint64_t listed = static_cast<std::uint64_t>(std::max(record_count_, 0));
    const std::uint64_t rows = static_cast<std::uint64_t>(std::max(row_count(), 0));
    const std::uint64_t stated = std::min<std::uint64_t>(shp_->nFileSize, shp_size_);
    std::uint64_t listed_end = 100;
    for (std::uint64_t k = 0; k < listed; ++k)
        listed_end = std::max<std::uint64_t>(listed_end, std::uint64_t{shp_->panRecOffset[k]} + 8 + shp_->panRecSize[k]);
    RegularFile file = RegularFile::open(shp);
    if (!file) return fmt::format("The file {} could not be read: {}", shp.filename().string(), file.problem());
    const std::uint64_t unlisted =
        listed_end < stated ? records_from(file.fd(), listed_end, stated, shape_type_) : 0;
    if (rows == listed && unlisted == 0) return std::nullopt;
    const std::uint64_t held = unlisted > 0 ? listed + unlisted : records_from(file.fd(), 100, stated, shape_type_);
    const std::string stem = shp.stem().string();
    return fmt::format("The shapefile index {}.shx lists {}, but {}.shp holds {} and {}.dbf holds {}", stem,
                       counted_records(listed), stem, held, stem, rows);
}

int ShapefileReader::row_count() const {
    return DBFGetRecordCount(dbf_.get());
}

Fallible<ShpObjectPtr> ShapefileReader::read_shape(int k) const {
    if (k < 0 || k >= record_count_) return fmt::format("There is no record {}", k);
    // The index is untrusted: a record must lie inside the main file before shapelib
    // sizes a buffer for it.
    const std::uint64_t offset = shp_->panRecOffset[k];
    const std::uint64_t size = shp_->panRecSize[k];
    if (offset < 100 || offset + size + 8 > shp_size_)
        return fmt::format("Record {} lies outside the file (offset {}, size {})", k, offset, size);
    clear_errors();
    ShpObjectPtr object(SHPReadObject(shp_.get(), k));
    if (!object) return take_error(fmt::format("Record {} could not be read", k));
    if (object->nVertices < 0 || object->nParts < 0) return fmt::format("Record {} is malformed", k);
    return object;
}

std::optional<int> ShapefileReader::numeric_field(const char* name) const {
    const int index = DBFGetFieldIndex(dbf_.get(), name);
    if (index < 0) return std::nullopt;
    const char native = DBFGetNativeFieldType(dbf_.get(), index);
    if (native == 'N' || native == 'F' || native == 'B') return index;
    return std::nullopt;
}

std::optional<double> ShapefileReader::read_number(int k, int field) const {
    if (!has_row(k) || field < 0 || field >= DBFGetFieldCount(dbf_.get())) return std::nullopt;
    if (DBFGetNativeFieldType(dbf_.get(), field) == 'B') {
        int width = 0;
        DBFGetFieldInfo(dbf_.get(), field, nullptr, &width, nullptr);
        const char* row = DBFReadTuple(dbf_.get(), k);
        if (!row || width != 8) return std::nullopt;
        unsigned char bytes[8];
        std::memcpy(bytes, row + dbf_->panFieldOffset[field], 8);
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    if (DBFIsAttributeNULL(dbf_.get(), k, field)) return std::nullopt;
    return DBFReadDoubleAttribute(dbf_.get(), k, field);
}

Fallible<ShapefileWriter> ShapefileWriter::create(const std::filesystem::path& shp, int shape_type,
                                                  const std::vector<Field>& fields) {
    clear_errors();
    SAHooks h = hooks();
    ShapefileWriter w;
    w.path_ = shp;
    w.shp_.reset(SHPCreateLL(shp.string().c_str(), shape_type, &h));
    if (!w.shp_ || t_errno) return take_write_error(shp, fmt::format("Could not create {}", shp.string()));
    w.dbf_.reset(DBFCreateLL((base_name(shp) + ".dbf").c_str(), "LDID/87", &h));
    if (!w.dbf_ || t_errno) return take_write_error(shp, fmt::format("Could not create {}", (base_name(shp) + ".dbf")));
    for (const Field& f : fields) {
        if (DBFAddField(w.dbf_.get(), f.name.c_str(), f.type, f.width, f.decimals) < 0 || t_errno)
            return take_write_error(shp, fmt::format("Could not add the field {}", f.name));
    }
    return w;
}

std::optional<std::string> ShapefileWriter::write_shape(SHPObject* object) {
    clear_errors();
    ShpObjectPtr null_shape;
    if (!object) {
        null_shape.reset(SHPCreateSimpleObject(SHPT_NULL, 0, nullptr, nullptr, nullptr));
        object = null_shape.get();
    }
    if (SHPWriteObject(shp_.get(), -1, object) < 0 || t_errno) return take_write_error(path_, "Writing a shape failed");
    return std::nullopt;
}

std::optional<std::string> ShapefileWriter::write_integer(int row, int field, int value) {
    clear_errors();
    if (!DBFWriteIntegerAttribute(dbf_.get(), row, field, value) || t_errno)
        return take_write_error(path_, "Writing an attribute failed");
    return std::nullopt;
}

std::optional<std::string> ShapefileWriter::write_double(int row, int field, double value) {
    clear_errors();
    if (!std::isfinite(value)) {
        if (!DBFWriteNULLAttribute(dbf_.get(), row, field) || t_errno)
            return take_write_error(path_, "Writing an attribute failed");
        return std::nullopt;
    }
    if (!DBFWriteDoubleAttribute(dbf_.get(), row, field, value) || t_errno)
        return take_write_error(path_, fmt::format("The value {} does not fit its attribute field", value));
    return std::nullopt;
}

std::optional<std::string> ShapefileWriter::close() {
    clear_errors();
    shp_.reset();
    dbf_.reset();
    // shapelib does not look at what its closes return: a set whose last bytes did not fit
    // on the disk would pass for whole.
    if (!t_error.empty() || t_errno) return take_write_error(path_, "");
    return std::nullopt;
}

const char* shape_type_name(int shape_type) {
    switch (shape_type) {
    case SHPT_NULL: return "NullShape";
    case SHPT_POINT: return "Point";
    case SHPT_ARC: return "Polyline";
    case SHPT_POLYGON: return "Polygon";
    case SHPT_MULTIPOINT: return "MultiPoint";
    case SHPT_POINTZ: return "PointZ";
    case SHPT_ARCZ: return "PolylineZ";
    case SHPT_POLYGONZ: return "PolygonZ";
    case SHPT_MULTIPOINTZ: return "MultiPointZ";
    case SHPT_POINTM: return "PointM";
    case SHPT_ARCM: return "PolylineM";
    case SHPT_POLYGONM: return "PolygonM";
    case SHPT_MULTIPOINTM: return "MultiPointM";
    case SHPT_MULTIPATCH: return "Multipatch";
    default: return "Unknown";
    }
}

} // namespace quorlith
