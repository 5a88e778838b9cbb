/*
 * Checks that every strip or tile of each directory lies inside the file before any data is read.
 * For each chunk, offset plus byte count must not overflow and must end at or before file_size.
 * Directories with mask set, entries without a readable offset or count, and zero-length chunks
 * are skipped. The first failing chunk ends the scan with an InvalidData I/O error that names the
 * chunk, its directory and how far it reaches.
 */
#include <string>

#include "byte_order.h"
#include "quandrel/decoder.h"

namespace quandrel {

Result<void> check_chunks_within_file(const std::vector<Ifd>& ifds, std::uint64_t file_size) {
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        if (ifds[i].mask) continue;
        const ChunkLayout& l = ifds[i].layout;
        const std::size_t n = l.chunk_count();
        for (std::size_t k = 0; k < n; ++k) {
            const auto offset = value_as_u64(l.offsets, k);
            const auto count = value_as_u64(l.byte_counts, k);
            // A zero count occupies no bytes, so its offset is not checked at all.
            if (!offset || !count || *count == 0) continue;
            std::uint64_t end = 0;
            const bool overflows = detail::add_overflows(*offset, *count, &end);
            // end is exclusive: offset 100 with count 50 gives end 150, which passes for a file of
            // 150 bytes or more.
            if (!overflows && end <= file_size) continue;
            const std::string what = (l.tiled ? "tile " : "strip ") + std::to_string(k) + " of directory " +
                                     std::to_string(i);
            const std::string reach = overflows ? "past any file size" : "to byte " + std::to_string(end);
            return TiffError::io(invalid_data_error("file is truncated: " + what + " reaches " + reach +
                                                    ", but the file has " + std::to_string(file_size) + " bytes"));
        }
    }
    return {};
}

} // namespace quandrel
