#pragma once
// Shapefile sets for tests and benchmarks, written with shapelib.

#include <filesystem>
#include <span>

#include <shapefil.h>

namespace quorlith::testing {

// One record of `type` with the given vertices and an attribute table with one "ID" of 0;
// returns the .shp path (`shp` with its .shx and .dbf beside it).
inline std::filesystem::path write_one_record_set(const std::filesystem::path& shp, int type,
                                                  std::span<const double> x, std::span<const double> y) {
    std::filesystem::path dbf = shp;
    dbf.replace_extension("dbf");
    SHPHandle h = SHPCreate(shp.string().c_str(), type);
    DBFHandle d = DBFCreate(dbf.string().c_str());
    DBFAddField(d, "ID", FTInteger, 10, 0);
    SHPObject* o = SHPCreateSimpleObject(type, static_cast<int>(x.size()), x.data(), y.data(), nullptr);
    SHPWriteObject(h, -1, o);
    SHPDestroyObject(o);
    DBFWriteIntegerAttribute(d, 0, 0, 0);
    SHPClose(h);
    DBFClose(d);
    return shp;
}

} // namespace quorlith::testing
