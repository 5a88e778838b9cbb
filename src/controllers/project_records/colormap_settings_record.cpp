/*
 * Converts a layer's ColormapSettings to and from TOML values. colormap_settings_to_toml writes
 * the nine fields as one table, with the colormap id and the range as nested tables, the outlier
 * modes as names and the range mode as either a name or a one-entry table.
 * colormap_settings_from_toml passes each field that read_record finds to the matching reader,
 * chosen by the field's position in kSettingsKeys. Only the colormap id reader uses ReadLimits: it
 * checks the index against a known colormap count and recomputes the texture row.
 */
#include "controllers/project_records/colormap_settings_record.h"

#include "controllers/project_records/record_writing.h"

namespace quorlith::project_file {
namespace {

// The position of each name is the field index that read_record passes to
// colormap_settings_from_toml. Reordering these names without changing its switch would send each
// value to the wrong reader.
constexpr std::string_view kSettingsKeys[] = {"colormap",
                                              "range",
                                              "invert_colormap",
                                              "lower_outliers",
                                              "higher_outliers",
                                              "lower_outlier_color",
                                              "higher_outlier_color",
                                              "needs_rerange",
                                              "range_mode"};
// A mask of 0 makes no field optional, so all nine keys must be present.
constexpr RecordShape kSettingsShape{"ColormapSettings", kSettingsKeys, 0};
constexpr std::string_view kIdKeys[] = {"index", "texture_row"};
// The row may be missing: it follows from the index.
constexpr RecordShape kIdShape{"ColormapId", kIdKeys, 0b10};
constexpr std::string_view kRangeKeys[] = {"start", "end"};
// Indexed by the OutlierMode value; these are also the names read_unit_variant accepts. Position
// 2, for example, reads and writes as "Mark".
constexpr std::string_view kOutlierNames[] = {"Clamp", "Drop", "Mark", "Fade"};
// Indexed by RangeMode's alternative index. PercentClip (1) and StandardDeviations (2) are the two
// alternatives that range_mode_from_toml reads with a payload.
constexpr std::string_view kRangeModeNames[] = {"Total", "PercentClip", "StandardDeviations", "Custom"};

// The key under which a date-time shows itself when it is read as a table.
constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

// Used for any key in a Range table other than "start" and "end"; the message lists those two as
// the expected fields.
[[noreturn]] void fail_unknown_range_field(const TomlValue& at, std::string_view key) {
    fail(&at, "unknown field `" + std::string(key) + "`, expected " + variant_list(kRangeKeys));
}

} // namespace

// Builds the one-entry table form of a variant that carries a float. For example, PercentClip with
// 2.5 becomes { PercentClip = 2.5 }.
TomlValue write_variant_with_f32(std::string_view variant, float payload) {
    TomlValue t = TomlValue::table_value();
    t.add(std::string(variant), f32_value(payload));
    return t;
}

void write_range_mode_field(TomlValue& table, const RangeMode& mode) {
    // Every mode starts as its bare name. The two modes with a payload then replace it with their
    // table, so Total and Custom stay plain strings.
    TomlValue value = TomlValue::string(std::string(kRangeModeNames[mode.index()]));
    if (const auto* clip = std::get_if<range_mode::PercentClip>(&mode))
        value = write_variant_with_f32("PercentClip", clip->percent);
    else if (const auto* deviations = std::get_if<range_mode::StandardDeviations>(&mode))
        value = write_variant_with_f32("StandardDeviations", deviations->factor);
    table.add("range_mode", std::move(value));
}

void write_outlier_mode_field(TomlValue& table, std::string_view key, OutlierMode mode) {
    table.add(std::string(key), TomlValue::string(std::string(outlier_mode_name(mode))));
}

// Masks the value to its low two bits, so the index always falls inside the four names.
std::string_view outlier_mode_name(OutlierMode mode) { return kOutlierNames[static_cast<std::size_t>(mode) & 3u]; }

TomlValue colormap_settings_to_toml(const ColormapSettings& s) {
    TomlValue t = TomlValue::table_value();
    TomlValue id = TomlValue::table_value();
    // The id is written as its own table of index and texture_row, the form that
    // colormap_id_from_toml reads back.
    write_u64_field(id, "index", s.colormap.index);
    write_f32_field(id, "texture_row", s.colormap.texture_row);
    t.add("colormap", std::move(id));
    TomlValue range = TomlValue::table_value();
    write_f32_field(range, "start", s.range.start);
    write_f32_field(range, "end", s.range.end);
    t.add("range", std::move(range));
    write_bool_field(t, "invert_colormap", s.invert_colormap);
    write_outlier_mode_field(t, "lower_outliers", s.lower_outliers);
    write_outlier_mode_field(t, "higher_outliers", s.higher_outliers);
    write_color_field(t, "lower_outlier_color", s.lower_outlier_color);
    write_color_field(t, "higher_outlier_color", s.higher_outlier_color);
    write_bool_field(t, "needs_rerange", s.needs_rerange);
    write_range_mode_field(t, s.range_mode);
    return t;
}

ColormapId colormap_id_from_toml(const TomlValue& v, const ReadLimits& limits) {
    ColormapId id;
    read_record(v, kIdShape, [&](std::size_t field, const TomlValue& value) {
        if (field == 0) {
            id.index = read_usize(value);
            // If the colormap count is 8, an index of 8 or more fails here. If no count is known,
            // the index is taken as read.
            if (limits.colormap_count && id.index >= *limits.colormap_count)
                fail(&value, "invalid value: " + describe_found(value) + ", expected a colormap index below " +
                                 std::to_string(*limits.colormap_count));
        } else {
            // This value is kept only when the colormap count is unknown; otherwise it is replaced
            // after the loop.
            id.texture_row = read_f32_value(value);
        }
    });
    // Other writers store other rows (the centre of the row, for one): the row is the
    // index's whenever the number of colormaps is known.
    if (limits.colormap_count) id.texture_row = ColormapId::at(id.index, *limits.colormap_count).texture_row;
    return id;
}

ColormapSettings::Range colormap_range_from_toml(const TomlValue& v) {
    ColormapSettings::Range r;
    switch (v.kind) {
    case TomlValue::Kind::Table: {
        // Records which of start and end have appeared. A repeated key then fails at once, and a
        // missing key is reported after the loop.
        bool seen[2] = {false, false};
        for (const TomlEntry& entry : v.table) {
            const int i = entry.key == "start" ? 0 : entry.key == "end" ? 1 : -1;
            if (i < 0) fail_unknown_range_field(entry.value, entry.key);
            if (seen[i]) fail(&entry.value, "duplicate field `" + entry.key + "`");
            seen[i] = true;
            (i == 0 ? r.start : r.end) = within_entry(entry, read_f32_value);
        }
        for (int i = 0; i < 2; ++i)
            if (!seen[i]) fail_missing_field(v, kRangeKeys[i]);
        return r;
    }
    // The array form is the tuple [start, end], and TupleReader takes the two elements by
    // position.
    case TomlValue::Kind::Array: {
        const TupleReader t(v, "struct Range");
        r.start = read_f32_value(t.element(0));
        r.end = read_f32_value(t.element(1));
        return r;
    }
    // A date-time read as a table would show only the private key, so it is reported as that
    // unknown field rather than as a value of the wrong type.
    case TomlValue::Kind::DateTime: fail_unknown_range_field(v, kDateTimeKey);
    default: fail_invalid_type(v, "struct Range");
    }
}

OutlierMode outlier_mode_from_toml(const TomlValue& v) {
    return static_cast<OutlierMode>(read_unit_variant(v, kOutlierNames));
}

RangeMode range_mode_from_toml(const TomlValue& v) {
    const VariantAccess access = read_variant(v, kRangeModeNames);
    // PercentClip and StandardDeviations must carry a payload; a bare name for either fails here.
    if (access.index == 1 || access.index == 2) {
        if (!access.payload) fail(&v, "invalid type: unit variant, expected newtype variant");
        // The payload form is a one-entry table, so its first entry holds the float.
        const float payload = within_entry(v.table.front(), read_f32_value);
        if (access.index == 1) return range_mode::PercentClip{payload};
        return range_mode::StandardDeviations{payload};
    }
    // Only indices 0 and 3 reach this point: Total and Custom, the variants without a payload.
    expect_unit_payload(access);
    if (access.index == 0) return range_mode::Total{};
    return range_mode::Custom{};
}

ColormapSettings colormap_settings_from_toml(const TomlValue& v, const ReadLimits& limits) {
    ColormapSettings s;
    read_record(v, kSettingsShape, [&](std::size_t field, const TomlValue& value) {
        switch (field) {
        // This is the only field that takes the limits.
        case 0: s.colormap = colormap_id_from_toml(value, limits); break;
        case 1: s.range = colormap_range_from_toml(value); break;
        case 2: s.invert_colormap = read_bool_value(value); break;
        case 3: s.lower_outliers = outlier_mode_from_toml(value); break;
        case 4: s.higher_outliers = outlier_mode_from_toml(value); break;
        case 5: s.lower_outlier_color = read_color_value(value); break;
        case 6: s.higher_outlier_color = read_color_value(value); break;
        case 7: s.needs_rerange = read_bool_value(value); break;
        case 8: s.range_mode = range_mode_from_toml(value); break;
        }
    });
    return s;
}

} // namespace quorlith::project_file
