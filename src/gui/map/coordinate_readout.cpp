/*
 * Turns a point in project map coordinates into a latitude and longitude string in one of three
 * notations. format_coordinate projects the point to degrees and takes the hemisphere letters from
 * the signs. It then passes the absolute values to a helper that returns the text parts, and any
 * non-finite value prints as NaN.
 */
#include "gui/map/coordinate_readout.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace quorlith {
namespace {

struct Parts {
    std::string degrees, minutes, seconds;
};

// Rounds once, at the printed precision, and splits the rounded value, so that
// 45.99999999 gives 46°0.000' and never 45°60.000'.
Parts decimal_minutes(double a) {
    if (!std::isfinite(a)) return {"NaN", "NaN", {}};
    // Counts thousandths of a minute, so 12.25 gives 735000, which prints as 12 and 15.000.
    const auto thousandths = static_cast<std::int64_t>(std::llround(a * 60000.0));
    return {fmt::format("{}", thousandths / 60000),
            fmt::format("{}.{:03}", thousandths % 60000 / 1000, thousandths % 1000), {}};
}

Parts degrees_minutes_seconds(double a) {
    if (!std::isfinite(a)) return {"NaN", "NaN", "NaN"};
    // Counts thousandths of an arc second, so 45.5 gives 163800000, which splits into
    // 45°30'0.000".
    const auto thousandths = static_cast<std::int64_t>(std::llround(a * 3600000.0));
    const std::int64_t in_degree = thousandths % 3600000;
    return {fmt::format("{}", thousandths / 3600000), fmt::format("{}", in_degree / 60000),
            fmt::format("{}.{:03}", in_degree % 60000 / 1000, in_degree % 1000)};
}

std::string decimal_degrees(double a) { return std::isfinite(a) ? fmt::format("{:.3f}", a) : "NaN"; }

} // namespace

std::string format_coordinate(CoordDisplayMode mode, double x, double y, const ProjectProjection& project) {
    const Point2 ll = project.projection->to_lon_lat_degrees(project.to_projected({x, y}));
    // A value of exactly 0 is not above zero, so it is labelled W, and likewise S.
    const char* lon_letter = ll.x > 0.0 ? "E" : "W";
    const char* lat_letter = ll.y > 0.0 ? "N" : "S";
    // fabs also turns -0.0 into 0.0.
    const double a = std::fabs(ll.y);
    const double o = std::fabs(ll.x);
    switch (mode) {
    case CoordDisplayMode::DecimalDegrees:
        return fmt::format("({}° {}, {}° {})", decimal_degrees(a), lat_letter, decimal_degrees(o), lon_letter);
    case CoordDisplayMode::DecimalMinutes: {
        const Parts la = decimal_minutes(a), lo = decimal_minutes(o);
        return fmt::format("({}°{}' {}, {}°{}' {})", la.degrees, la.minutes, lat_letter, lo.degrees, lo.minutes,
                           lon_letter);
    }
    case CoordDisplayMode::DegressMinutesSeconds: {
        const Parts la = degrees_minutes_seconds(a), lo = degrees_minutes_seconds(o);
        return fmt::format("({}°{}'{}\" {}, {}°{}'{}\" {})", la.degrees, la.minutes, la.seconds, lat_letter,
                           lo.degrees, lo.minutes, lo.seconds, lon_letter);
    }
    }
    // Reached only for a mode value outside the three enumerators, which gives an empty string.
    return {};
}

} // namespace quorlith
