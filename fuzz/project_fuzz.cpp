// libFuzzer entry: project.toml text to records and their checks, the way a load reads
// it (UTF-8 and size checked first), then the diagnostic of a refused file or the
// rendered text of an accepted one, which must read back.
#include <cstdint>
#include <string_view>

#include "controllers/project_internal.h"
#include "controllers/project_records/project_limits.h"
#include "controllers/project_records/project_record.h"
#include "util/utf8.h"

using namespace quorlith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size > project_file::file_limits::kMaxFileBytes || !is_valid_utf8(text)) return 0;
    try {
        project_file::ReadLimits limits;
        limits.colormap_count = 40;
        auto parsed = project_file::parse_project_file(text, limits);
        if (auto* error = std::get_if<project_file::ProjectFileError>(&parsed)) {
            (void)error->diagnostic();
            return 0;
        }
        const auto& project = std::get<project_file::SerializableProject>(parsed);
        for (const auto& grid : project.grids) (void)project_internal::stays_inside_folder(grid.path);
        for (const auto& annotation : project.annotations)
            if (annotation.path) (void)project_internal::stays_inside_folder(*annotation.path);
        auto rendered = project_file::render_project_file(project);
        if (auto* written = std::get_if<std::string>(&rendered)) {
            // What the program writes it must read again.
            if (!std::holds_alternative<project_file::SerializableProject>(project_file::parse_project_file(*written, limits)))
                __builtin_trap();
        }
    } catch (...) {
        // The reader reports bad text as values; anything thrown is a fault.
        __builtin_trap();
    }
    return 0;
}
