// Writes small TIFF and BigTIFF files, in either byte order, entry by entry, for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quandrel/tags.h"

namespace quandrel::testing {

// Collects entries per directory and lays out the file only in build(), so blobs and entries may
// be added in any order before that.
class TiffBuilder {
public:
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        // The declared count is independent of the value's size, so tests can write entries whose
        // count disagrees with their bytes.
        std::uint64_t count;
        std::vector<std::uint8_t> value; // already in the file's byte order
        bool raw_field = false;          // value is the raw 4/8-byte value-or-offset field itself
    };

    explicit TiffBuilder(ByteOrder order = ByteOrder::Little, bool big = false) : order_(order), big_(big) {
        // Starts with one empty directory, so entries can be added at once.
        ifds_.emplace_back();
    }

    // Starts the next directory of the chain.
    TiffBuilder& next_ifd() {
        // Later entries go to this new directory; build() links it after the previous one.
        ifds_.emplace_back();
        return *this;
    }

    template <class T>
    std::vector<std::uint8_t> encode(const std::vector<T>& v) const {
        std::vector<std::uint8_t> out;
        for (T x : v) {
            std::uint8_t b[sizeof(T)];
            std::memcpy(b, &x, sizeof(T));
            if (order_ == ByteOrder::Big)
                for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
            out.insert(out.end(), b, b + sizeof(T));
        }
        return out;
    }

    // Adds the bytes as given to the current directory; build() puts them inline or out of line by
    // comparing their length with the offset word.
    TiffBuilder& raw(std::uint16_t tag, std::uint16_t type, std::uint64_t count, std::vector<std::uint8_t> value) {
        ifds_.back().push_back({tag, type, count, std::move(value)});
        return *this;
    }
    // An entry whose value-or-offset field is given as is (for offsets past the file and the like).
    TiffBuilder& raw_field(std::uint16_t tag, std::uint16_t type, std::uint64_t count, std::uint64_t field) {
        // The field is 8 bytes in BigTIFF and 4 in classic, where the upper bits are dropped; this
        // matches the width of the entry's value-or-offset field.
        std::vector<std::uint8_t> f = big_ ? encode(std::vector<std::uint64_t>{field})
                                           : encode(std::vector<std::uint32_t>{static_cast<std::uint32_t>(field)});
        ifds_.back().push_back({tag, type, count, std::move(f), true});
        return *this;
    }
    // Type codes: 1 byte, 3 short, 4 long, 16 long8, 9 slong, 12 double, 11 float. The count is
    // the number of elements.
    TiffBuilder& bytes(std::uint16_t tag, std::vector<std::uint8_t> v) { return raw(tag, 1, v.size(), v); }
    TiffBuilder& shorts(std::uint16_t tag, std::vector<std::uint16_t> v) { return raw(tag, 3, v.size(), encode(v)); }
    TiffBuilder& longs(std::uint16_t tag, std::vector<std::uint32_t> v) { return raw(tag, 4, v.size(), encode(v)); }
    TiffBuilder& long8s(std::uint16_t tag, std::vector<std::uint64_t> v) { return raw(tag, 16, v.size(), encode(v)); }
    TiffBuilder& slongs(std::uint16_t tag, std::vector<std::int32_t> v) { return raw(tag, 9, v.size(), encode(v)); }
    TiffBuilder& doubles(std::uint16_t tag, std::vector<double> v) { return raw(tag, 12, v.size(), encode(v)); }
    TiffBuilder& floats(std::uint16_t tag, std::vector<float> v) { return raw(tag, 11, v.size(), encode(v)); }
    // Text with its terminating NUL.
    TiffBuilder& ascii(std::uint16_t tag, const std::string& s) {
        // The count includes the NUL, so "abc" has count 4 and fits inline even in classic TIFF.
        std::vector<std::uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return raw(tag, 2, v.size(), v);
    }

    // Appends bytes after the header; returns their offset.
    std::uint64_t blob(const std::vector<std::uint8_t>& b) {
        // Valid because build() writes all blobs right after the header: the first classic blob
        // lands at 8, the first BigTIFF blob at 16.
        const std::uint64_t off = header_size() + blobs_.size();
        blobs_.insert(blobs_.end(), b.begin(), b.end());
        return off;
    }

    // Makes the last directory point back to directory `target` (a loop).
    TiffBuilder& loop_to(std::size_t target) {
        // Only the last directory's next field is overwritten; the target must index an existing
        // directory.
        loop_target_ = static_cast<long>(target);
        return *this;
    }

    // Writes the header with a zero first offset, then all blobs, then for each directory its
    // out-of-line values followed by the directory itself. Offsets are patched in at the end, once
    // known.
    std::vector<std::uint8_t> build() const {
        std::vector<std::uint8_t> f;
        f.push_back(order_ == ByteOrder::Little ? 'I' : 'M');
        f.push_back(f[0]);
        append(f, encode(std::vector<std::uint16_t>{static_cast<std::uint16_t>(big_ ? 43 : 42)}));
        if (big_) {
            // BigTIFF header fields: offset size 8, reserved 0, then an 8-byte first offset left
            // at 0 until patched.
            append(f, encode(std::vector<std::uint16_t>{8, 0}));
            append(f, encode(std::vector<std::uint64_t>{0}));
        } else {
            append(f, encode(std::vector<std::uint32_t>{0}));
        }
        append(f, blobs_);
        std::vector<std::uint64_t> ifd_offsets;
        std::vector<std::size_t> next_fields;
        const std::size_t word = big_ ? 8 : 4;
        for (const auto& entries : ifds_) {
            // Out-of-line values first, then the directory.
            std::vector<std::vector<std::uint8_t>> fields;
            for (const Entry& e : entries) {
                std::vector<std::uint8_t> field(word, 0);
                if (e.raw_field) {
                    // A raw field is copied whole; raw_field already made it word-sized.
                    field = e.value;
                } else if (e.value.size() <= word) {
                    // Inline values are left-justified and padded with zeros.
                    if (!e.value.empty()) std::memcpy(field.data(), e.value.data(), e.value.size());
                } else {
                    // Out-of-line values start at even offsets.
                    if (f.size() % 2) f.push_back(0);
                    const std::uint64_t off = f.size();
                    append(f, e.value);
                    field = big_ ? encode(std::vector<std::uint64_t>{off})
                                 : encode(std::vector<std::uint32_t>{static_cast<std::uint32_t>(off)});
                }
                fields.push_back(field);
            }
            // Directories start at even offsets too.
            if (f.size() % 2) f.push_back(0);
            ifd_offsets.push_back(f.size());
            if (big_) append(f, encode(std::vector<std::uint64_t>{entries.size()}));
            else append(f, encode(std::vector<std::uint16_t>{static_cast<std::uint16_t>(entries.size())}));
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const Entry& e = entries[i];
                append(f, encode(std::vector<std::uint16_t>{e.tag, e.type}));
                if (big_) append(f, encode(std::vector<std::uint64_t>{e.count}));
                else append(f, encode(std::vector<std::uint32_t>{static_cast<std::uint32_t>(e.count)}));
                append(f, fields[i]);
            }
            // Remembers where the next-offset field is; its zeros end the chain unless patched
            // below.
            next_fields.push_back(f.size());
            f.resize(f.size() + word, 0);
        }
        auto put = [&](std::size_t at, std::uint64_t v) {
            auto b = big_ ? encode(std::vector<std::uint64_t>{v})
                          : encode(std::vector<std::uint32_t>{static_cast<std::uint32_t>(v)});
            std::memcpy(f.data() + at, b.data(), b.size());
        };
        // The header's first offset sits at byte 4 in classic TIFF and byte 8 in BigTIFF; it stays
        // 0 when there are no directories.
        put(big_ ? 8 : 4, ifd_offsets.empty() ? 0 : ifd_offsets[0]);
        // Each directory points at the one after it.
        for (std::size_t i = 0; i + 1 < ifd_offsets.size(); ++i) put(next_fields[i], ifd_offsets[i + 1]);
        if (loop_target_ >= 0) put(next_fields.back(), ifd_offsets[static_cast<std::size_t>(loop_target_)]);
        return f;
    }

    std::size_t header_size() const { return big_ ? 16 : 8; }

private:
    static void append(std::vector<std::uint8_t>& f, const std::vector<std::uint8_t>& b) {
        f.insert(f.end(), b.begin(), b.end());
    }

    ByteOrder order_;
    bool big_;
    std::vector<std::vector<Entry>> ifds_;
    std::vector<std::uint8_t> blobs_;
    // -1 means no loop.
    long loop_target_ = -1;
};

// A w x h image of one strip (or `rows` per strip) with the given stored bytes per strip.
inline TiffBuilder& add_strips(TiffBuilder& b, std::uint32_t w, std::uint32_t h, std::uint32_t rows,
                               const std::vector<std::vector<std::uint8_t>>& strips) {
    std::vector<std::uint32_t> offs, counts;
    for (const auto& s : strips) {
        // Each strip is stored as a blob; offsets and counts are written as 32-bit LONGs.
        offs.push_back(static_cast<std::uint32_t>(b.blob(s)));
        counts.push_back(static_cast<std::uint32_t>(s.size()));
    }
    // Writes width, length, rows per strip, offsets and byte counts; bits per sample and
    // photometric are left to the caller.
    b.longs(256, {w}).longs(257, {h}).longs(278, {rows}).longs(273, offs).longs(279, counts);
    return b;
}

} // namespace quandrel::testing
