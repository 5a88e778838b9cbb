#pragma once

#include <cstddef>
#include <cstdint>

namespace quandrel::detail {

// The floating-point predictor of one row with one sample per pixel: the row holds `samples`
// samples of sample_bytes bytes as byte planes (most significant byte first), and every byte was
// stored as the difference to the byte before it across the whole row. Writes samples [from, to)
// in host byte order to out ((to - from) * sample_bytes bytes); row is only read.
// The row's bytes are only summed up to where the window starts, so a narrow window over a wide
// row costs little more than its own width.
void undo_float_predictor_row(const std::uint8_t* row, std::size_t samples, std::size_t sample_bytes,
                              std::size_t from, std::size_t to, std::uint8_t* out);

} // namespace quandrel::detail
