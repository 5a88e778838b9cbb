#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorlith {

inline constexpr double kRadiansToDegrees = 57.29577951308232;
inline constexpr double kDegreesToRadians = 0.017453292519943295;

struct Point2 {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point2&, const Point2&) = default;
};

struct Ellipsoid {
    double a = 0.0;  // semi-major axis
    double b = 0.0;  // semi-minor axis
    double f = 0.0;  // flattening
    double e = 0.0;  // eccentricity
    double e2 = 0.0; // squared eccentricity

    static Ellipsoid from_inverse_flattening(double a, double inverse_flattening);
    static Ellipsoid from_semi_minor_axis(double a, double b);
};

// A map projection: projected (x, y) to and from longitude and latitude on the
// projection's own ellipsoid (no datum shift). Immutable and safe to call from
// any thread: PROJ objects are not thread-safe, so every thread runs its own PROJ
// context and transformation, created on first use. Pass whole arrays where you
// can; a call costs one PROJ round trip however many points it carries.
// Points PROJ cannot convert come back as NaN.
class MapProjection {
public:
    // definition: a PROJ string of the conversion from (longitude, latitude) in
    // radians to projected (x, y). Empty when PROJ refuses it.
    static std::shared_ptr<const MapProjection> from_proj_string(std::string definition);

    MapProjection(const MapProjection&) = delete;
    MapProjection& operator=(const MapProjection&) = delete;

    const std::string& definition() const noexcept { return definition_; }

    // In place: x and y (same length) become longitude and latitude, and back.
    void to_lon_lat_radians(std::span<double> x, std::span<double> y) const;
    void from_lon_lat_radians(std::span<double> lon, std::span<double> lat) const;
    void to_lon_lat_degrees(std::span<double> x, std::span<double> y) const;
    void from_lon_lat_degrees(std::span<double> lon, std::span<double> lat) const;

    Point2 to_lon_lat_radians(Point2 p) const;
    Point2 from_lon_lat_radians(Point2 lon_lat) const;
    Point2 to_lon_lat_degrees(Point2 p) const;
    Point2 from_lon_lat_degrees(Point2 lon_lat) const;

private:
    MapProjection(std::uint64_t id, std::string definition) : id_(id), definition_(std::move(definition)) {}
    void transform(bool forward, std::span<double> a, std::span<double> b) const;

    std::uint64_t id_;
    std::string definition_;
};

using MapProjectionHandle = std::shared_ptr<const MapProjection>;

// The projection database: an EPSG projected CRS, shared by every caller for the
// whole run. Empty for unknown codes and for codes that are no projected CRS.
MapProjectionHandle epsg_projection(std::uint32_t code);
std::optional<Ellipsoid> epsg_ellipsoid(std::uint32_t code);
// Metres per unit of an EPSG linear unit (9001 metre, 9002 foot, 9003 US survey foot, ...).
std::optional<double> epsg_linear_unit(std::uint32_t code);

// EPSG parameter code in, value out (angles in radians, lengths as stored).
using ProjectionParameterGetter = std::function<std::optional<double>(std::uint32_t epsg_parameter_code)>;

// Builds a projection for an EPSG operation method on the given ellipsoid. Built:
// 9801, 9802, 9807, 9809, 9810, 9820, 9822, 1024. Empty for any other method, for
// the first parameter the getter cannot supply, and for parameters PROJ refuses.
// Lengths from the getter are in metres; projected coordinates come out in units
// of unit_to_metre metres.
MapProjectionHandle projection_from_method(std::uint32_t method, const Ellipsoid& ellipsoid,
                                           const ProjectionParameterGetter& parameter, double unit_to_metre = 1.0);

// Builds a projection from an EPSG conversion code (such as 16032, UTM zone 32N)
// on the given ellipsoid. Empty when the database does not know the code.
MapProjectionHandle projection_from_conversion(std::uint32_t conversion_code, const Ellipsoid& ellipsoid,
                                               double unit_to_metre = 1.0);

// A projected system of the EPSG database.
struct EpsgMatch {
    std::uint32_t code = 0;
    std::string name;
    friend bool operator==(const EpsgMatch&, const EpsgMatch&) = default;
};

// The EPSG projected system whose database projection (epsg_projection) computes what `projection`
// computes at every one of `lon_lat_degrees` (on the projection's own ellipsoid, as the grid's
// corners give them): a grid drawn in it keeps its own axes. PROJ proposes the candidates. Systems
// of one conversion on one ellipsoid differ only in their datum, which no transform here uses, so
// among equals the system on `geographic_code` (the grid's own geographic system, where it names
// one) is taken first, then one whose area of use holds the first point, then the lowest code.
// Systems with northing before easting are left out. Empty when nothing matches.
std::optional<EpsgMatch> match_epsg_projection(const MapProjection& projection,
                                               std::span<const Point2> lon_lat_degrees,
                                               std::optional<std::uint32_t> geographic_code = std::nullopt);

} // namespace quorlith
