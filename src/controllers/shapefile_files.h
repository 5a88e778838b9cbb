#pragma once
// One owner for shapelib's handles of a shapefile set: the shapes (".shp" with its
// ".shx" index) and the attribute table (".dbf"). shapelib reports problems through
// an error hook; here every such text goes to the log and becomes the error of the
// call that raised it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <shapefil.h>

namespace quorlith {

// An error text, or the value.
template <typename T>
using Fallible = std::variant<T, std::string>;

struct ShpDeleter {
    void operator()(SHPInfo* h) const noexcept;
};
struct DbfDeleter {
    void operator()(DBFInfo* h) const noexcept;
};
struct ShpObjectDeleter {
    void operator()(SHPObject* o) const noexcept;
};
using ShpObjectPtr = std::unique_ptr<SHPObject, ShpObjectDeleter>;

// The file of a set with the given extension ("shx", "dbf", "prj") beside `shp`.
std::filesystem::path shapefile_sibling(const std::filesystem::path& shp, const char* extension);

// The main file's header: file code 9994, version 1000, a known shape type, and a stated
// length that the file holds. None when it is sound, else the reason.
std::optional<std::string> check_main_file_header(const std::filesystem::path& shp);

// A shapefile set opened for reading. Move-only; closes both files.
class ShapefileReader {
public:
    // Opens the main file, its index and its attribute table; all three must be there, the
    // main file's header must be sound, and the index must list as many records as the
    // attribute table has rows and the main file holds.
    static Fallible<ShapefileReader> open(const std::filesystem::path& shp);

    int shape_type() const { return shape_type_; }
    int record_count() const { return record_count_; }
    int row_count() const;

    // Record k (0-based) with its shape checked against the file's real size. The error
    // is shapelib's text or ours for a record that lies outside the file.
    Fallible<ShpObjectPtr> read_shape(int k) const;
    // Whether the attribute table has row k.
    bool has_row(int k) const { return k >= 0 && k < row_count(); }
    // Index of a numeric field of this name, compared without ASCII case: "N" and "F"
    // fields are read as text numbers, "B" fields as 8-byte little-endian doubles.
    std::optional<int> numeric_field(const char* name) const;
    // The number in field `field` of row k; none for an empty or unreadable value.
    std::optional<double> read_number(int k, int field) const;

private:
    ShapefileReader() = default;
    // Why the index does not list the records of the set, or none.
    std::optional<std::string> check_record_counts(const std::filesystem::path& shp) const;
    std::unique_ptr<SHPInfo, ShpDeleter> shp_;
    std::unique_ptr<DBFInfo, DbfDeleter> dbf_;
    std::uint64_t shp_size_ = 0;
    int shape_type_ = 0;
    int record_count_ = 0;
};

// A shapefile set opened for writing. Move-only; `close` (or the destructor) writes
// the final headers.
class ShapefileWriter {
public:
    struct Field {
        std::string name;
        DBFFieldType type;
        int width;
        int decimals;
    };
    // Creates or truncates the main file, its index and its attribute table.
    static Fallible<ShapefileWriter> create(const std::filesystem::path& shp, int shape_type,
                                            const std::vector<Field>& fields);

    // Appends a record; a null `object` writes a null shape. Returns the error text: the
    // system's reason ("the disk is full (...)") when a file call failed, else shapelib's.
    std::optional<std::string> write_shape(SHPObject* object);
    std::optional<std::string> write_integer(int row, int field, int value);
    std::optional<std::string> write_double(int row, int field, double value);
    // Closes both files; the first error of the closing, a flush that failed included.
    std::optional<std::string> close();

private:
    ShapefileWriter() = default;
    std::filesystem::path path_;
    std::unique_ptr<SHPInfo, ShpDeleter> shp_;
    std::unique_ptr<DBFInfo, DbfDeleter> dbf_;
};

// The display name of an ESRI shape type code ("Point", "PolygonZ", "NullShape", ...).
const char* shape_type_name(int shape_type);

} // namespace quorlith
