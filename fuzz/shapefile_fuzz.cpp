// libFuzzer entry: one input holds a whole shapefile set. It starts with the sizes of the
// .shp and the .shx as two little-endian 32-bit numbers; then come the .shp, the .shx and,
// in the rest, the .dbf (sizes past the end take what is left). The set is written to a
// folder of this process and read the way an import reads it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "controllers/shapefile_import.h"
#include "util/fatal.h"

using namespace quorlith;

namespace {

std::filesystem::path folder() {
    static const std::filesystem::path dir = [] {
        const char* base = std::getenv("TMPDIR");
        auto d = std::filesystem::path(base && *base ? base : "/tmp") / ("quorlith-shapefile-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
}

std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::size_t rest = size - 8;
    const std::uint8_t* p = data + 8;
    const std::size_t shp_size = std::min<std::size_t>(u32(data), rest);
    rest -= shp_size;
    const std::size_t shx_size = std::min<std::size_t>(u32(data + 4), rest);
    rest -= shx_size;
    const auto shp = folder() / "set.shp";
    write(shp, p, shp_size);
    write(folder() / "set.shx", p + shp_size, shx_size);
    write(folder() / "set.dbf", p + shp_size + shx_size, rest);
    try {
        auto opened = ShapefileReader::open(shp);
        auto* reader = std::get_if<ShapefileReader>(&opened);
        if (!reader) return 0;
        auto shared = std::make_shared<ShapefileReader>(std::move(*reader));
        // Every record and its attributes through the reader, then one import (the import's
        // projection setup costs more than the rest of a run).
        const int type = shared->shape_type();
        const std::optional<int> radius = shared->numeric_field("radius");
        for (int k = 0; k < shared->record_count(); ++k) {
            (void)shared->read_shape(k);
            if (radius) (void)shared->read_number(k, *radius);
        }
        const bool points = type == 1 || type == 8 || type == 11 || type == 18 || type == 21 || type == 28;
        static const ProjectProjection projection = default_project_projection();
        ShapefileImportInput input;
        input.name = "set";
        input.reader = shared;
        input.projection = projection;
        input.source_epsg = 4326;
        input.incoming = points ? AnnotationType::Points : AnnotationType::Polygons;
        input.target = points && radius ? AnnotationType::Areas : input.incoming;
        (void)import_shapefile_worker(input);
    } catch (...) {
        // Bad sets are reported as values; anything thrown (a fatal error too) is a fault.
        __builtin_trap();
    }
    return 0;
}
