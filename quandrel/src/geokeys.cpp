/*
 * Pulls the GeoTIFF key directory out of an IFD's tags and turns it into a map from key to value,
 * then offers lookups over the parsed IFDs. read_geo_keys removes the directory, double and ASCII
 * parameter tags from the TagMap and checks their types. It then hands their contents to
 * parse_geo_key_directory, which resolves each key's value from one of the three sources.
 * find_geo_key and coord_transform_from_geo_key read the resulting map later.
 */
#include "quandrel/geokeys.h"

#include "quandrel/decoder.h"

namespace quandrel {

namespace {
TiffError faulty() { return TiffError(TiffErrorKind::FaultyGkd); }

// Byte i starts a UTF-8 character or is the end of the text.
bool is_char_boundary(const std::string& s, std::size_t i) {
    // Index size() counts as a boundary, so a slice may end exactly at the end of the text.
    if (i == s.size()) return true;
    if (i > s.size()) return false;
    return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}
} // namespace

// Inserts or replaces. It returns the previous value when the key already existed, and nullopt
// when the key was new.
std::optional<GeoKeyValue> geo_key_map_insert(GeoKeyDirectory& map, GeoKey key, GeoKeyValue value) {
    auto [it, inserted] = map.try_emplace(key, value);
    if (inserted) return std::nullopt;
    GeoKeyValue old = std::move(it->second);
    it->second = std::move(value);
    return old;
}

Result<GeoKeyDirectory> parse_geo_key_directory(const std::vector<std::uint16_t>& dir, const std::string& ascii,
                                                const std::vector<double>& doubles) {
    const std::uint64_t n = dir.size();
    // Word 0 must be 1 and word 3 gives the key count k; each key takes four words after the
    // four-word header. With n = 11 and k = 2, the 8 key words exceed the 7 available, so parsing
    // fails.
    if (n == 0 || dir[0] != 1) return faulty();
    if (n < 4) return faulty();
    const std::uint64_t k = dir[3];
    if (4 * k > n - 4) return faulty();
    GeoKeyDirectory map;
    map.reserve(k);
    for (std::uint64_t i = 0; i < k; ++i) {
        const auto base = static_cast<std::size_t>(4 + 4 * i);
        const auto key = static_cast<GeoKey>(dir[base]);
        const std::uint64_t location = dir[base + 1];
        const std::uint64_t count = dir[base + 2];
        const std::uint64_t offset = dir[base + 3];
        GeoKeyValue value;
        // The location word selects where the value lives: 0 means the offset word itself is the
        // value, 34735 slices this same directory, 34736 the double array and 34737 the ASCII
        // text. Each range is checked against its source.
        switch (location) {
        case 0: value.value = GeoKeyValue::Short{static_cast<std::uint16_t>(offset)}; break;
        case 34735:
            if (offset + count > n) return faulty();
            value.value = GeoKeyValue::Shorts{{dir.begin() + static_cast<std::ptrdiff_t>(offset),
                                               dir.begin() + static_cast<std::ptrdiff_t>(offset + count)}};
            break;
        case 34736:
            if (offset + count > doubles.size()) return faulty();
            value.value = GeoKeyValue::Doubles{{doubles.begin() + static_cast<std::ptrdiff_t>(offset),
                                                doubles.begin() + static_cast<std::ptrdiff_t>(offset + count)}};
            break;
        case 34737:
            if (count == 0) return faulty();
            if (offset + count > ascii.size()) return faulty();
            // All three positions must start a UTF-8 character so substr never splits one. The
            // last byte of the span is dropped, so offset 0 and count 7 over "WGS 84|" give "WGS
            // 84".
            if (!is_char_boundary(ascii, offset) || !is_char_boundary(ascii, offset + count - 1) ||
                !is_char_boundary(ascii, offset + count))
                return faulty();
            value.value = GeoKeyValue::Ascii{ascii.substr(offset, count - 1)};
            break;
        default: return faulty();
        }
        // A key seen twice fails the whole directory instead of keeping either value.
        if (geo_key_map_insert(map, key, std::move(value))) return TiffError::duplicate_gkd_entry(key);
    }
    return map;
}

Result<std::optional<GeoKeyDirectory>> read_geo_keys(TagMap& tags) {
    // All three tags leave the map whatever happens next, so they never reach later tag
    // processing.
    auto dir = tag_map_remove(tags, Tag::GeoKeyDirectoryTag);
    auto doubles = tag_map_remove(tags, Tag::GeoDoubleParamsTag);
    auto ascii = tag_map_remove(tags, Tag::GeoAsciiParamsTag);
    if (!dir) {
        // No directory and no parameters means the IFD simply has no geo keys, but parameter tags
        // without a directory are an error.
        if (!doubles && !ascii) return std::optional<GeoKeyDirectory>{};
        return faulty();
    }
    if (dir->type() != FieldType::Short || dir->is_single()) return faulty();
    std::string text;
    if (ascii) {
        const std::string* t = ascii->text();
        if (!t) return faulty();
        text = *t;
    }
    std::vector<double> floats;
    if (doubles) {
        const std::vector<double>* d = doubles->get<double>();
        if (doubles->type() != FieldType::Double || !d) return faulty();
        floats = *d;
    }
    const std::vector<std::uint16_t>* numbers = dir->get<std::uint16_t>();
    if (!numbers) return faulty();
    auto parsed = parse_geo_key_directory(*numbers, text, floats);
    if (!parsed) return parsed.error();
    return std::optional<GeoKeyDirectory>(std::move(*parsed));
}

Result<const GeoKeyValue*> find_geo_key(const std::vector<Ifd>& ifds, std::size_t ifd_index, GeoKey key) {
    if (ifd_index >= ifds.size()) return TiffError(TiffErrorKind::OutOfRangeError);
    const auto& gk = ifds[ifd_index].geo_keys;
    // A null pointer is a successful answer, meaning the IFD has no geo keys or lacks this key.
    // Only a bad index is an error.
    if (!gk) return static_cast<const GeoKeyValue*>(nullptr);
    auto it = gk->find(key);
    return it == gk->end() ? nullptr : &it->second;
}

Result<CoordTransform> coord_transform_from_geo_key(const GeoKeyValue& value) {
    const auto* s = std::get_if<GeoKeyValue::Short>(&value.value);
    if (!s) return TiffError(TiffErrorKind::InvalidType);
    // Only the Short form is accepted, and only values 1 to 27 convert.
    if (s->value < 1 || s->value > 27) return TiffError(TiffErrorKind::IntegerRangeError);
    return static_cast<CoordTransform>(s->value);
}

} // namespace quandrel
