/*
 * Folds one frame's draw data into a single 64-bit value with mix_fingerprint. It starts with the
 * list count and the display rectangle. Then, for each draw list, it adds the bytes of the vertex
 * and index buffers and, per command, the clip rectangle, texture, offsets, element count and
 * whether there is a callback.
 */
#include "setup/frame_picture.h"

#include <imgui.h>

#include "util/fingerprint.h"

namespace quorlith {

std::uint64_t draw_data_fingerprint(const ImDrawData& data) {
    std::uint64_t h = mix_fingerprint(0, static_cast<std::uint64_t>(data.CmdListsCount));
    h = mix_fingerprint(h, value_bits(data.DisplayPos.x));
    h = mix_fingerprint(h, value_bits(data.DisplayPos.y));
    h = mix_fingerprint(h, value_bits(data.DisplaySize.x));
    h = mix_fingerprint(h, value_bits(data.DisplaySize.y));
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        // The buffers' bytes go in, not just their sizes, so a moved vertex or a changed colour of
        // the same size changes the result.
        h = mix_fingerprint(h, bytes_fingerprint(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes())));
        h = mix_fingerprint(h, bytes_fingerprint(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes())));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            h = mix_fingerprint(h, value_bits(cmd.ClipRect.x));
            h = mix_fingerprint(h, value_bits(cmd.ClipRect.y));
            h = mix_fingerprint(h, value_bits(cmd.ClipRect.z));
            h = mix_fingerprint(h, value_bits(cmd.ClipRect.w));
            h = mix_fingerprint(h, value_bits(cmd.TextureId));
            // Both offsets go into one value: a VtxOffset of 2 and an IdxOffset of 6 mix as
            // 0x0000000200000006.
            h = mix_fingerprint(h, (std::uint64_t{cmd.VtxOffset} << 32) | cmd.IdxOffset);
            h = mix_fingerprint(h, cmd.ElemCount);
            // Whether there is a callback, not its data: paint data is made anew each frame,
            // and what a callback draws is fingerprinted by its owner.
            h = mix_fingerprint(h, cmd.UserCallback != nullptr);
        }
    }
    return h;
}

} // namespace quorlith
