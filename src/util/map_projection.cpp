/*
 * Wraps PROJ for map projections. A MapProjection holds a validated PROJ string and a unique id,
 * and each thread builds its own PJ from them through a small per-thread cache, so transforms take
 * no lock. EPSG lookups, matching a projection against EPSG projected CRSs and building
 * projections from EPSG conversions all go through one process-wide Database, which owns its own
 * PROJ context and serialises every use of it with a mutex. Projections made from EPSG codes are
 * cached there by code, failures included. projection_from_method writes PROJ strings directly
 * from method and parameter codes and does not use the database.
 */
#include "util/map_projection.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <proj.h>
#include <proj_experimental.h>

#include "util/fatal.h"

namespace quorlith {

// Derives b = a − a/rf, f = 1/rf and e² = 2/rf − 1/rf², which equals 2f − f². For example, rf
// 298.257223563 gives e² ≈ 0.0066944.
Ellipsoid Ellipsoid::from_inverse_flattening(double a, double inverse_flattening) {
    const double rf = inverse_flattening;
    const double e2 = 2.0 / rf - 1.0 / (rf * rf);
    return Ellipsoid{a, a - a / rf, 1.0 / rf, std::sqrt(e2), e2};
}

// Uses f = (a − b)/a and e² = 2f − f², so a sphere (b = a) gives f = 0 and e = 0.
Ellipsoid Ellipsoid::from_semi_minor_axis(double a, double b) {
    const double f = (a - b) / a;
    const double e2 = 2.0 * f - f * f;
    return Ellipsoid{a, b, f, std::sqrt(e2), e2};
}

namespace {

// Silences PROJ's own logging on the new context, so failures are seen only through return values.
// A context that cannot be created is fatal.
PJ_CONTEXT* new_quiet_context() {
    PJ_CONTEXT* ctx = proj_context_create();
    if (ctx == nullptr) fatal("PROJ context could not be created");
    proj_log_level(ctx, PJ_LOG_NONE);
    return ctx;
}

// One PROJ context per thread with the transformations this thread has used
// lately. Entries of dropped projections age out.
class ThreadTransforms {
public:
    // Runs when the thread exits. Every cached PJ is destroyed before the context it was created
    // in.
    ~ThreadTransforms() {
        for (auto& e : entries_) proj_destroy(e.pj);
        if (ctx_ != nullptr) proj_context_destroy(ctx_);
    }

    // A linear search over at most kCapacity entries, keyed by projection id. tick_ counts calls
    // and serves as the use time for eviction.
    PJ* get(std::uint64_t id, const std::string& definition) {
        ++tick_;
        for (auto& e : entries_) {
            if (e.id == id) {
                e.last_use = tick_;
                return e.pj;
            }
        }
        // The context is created on the first miss, so a thread that never transforms never
        // creates one.
        if (ctx_ == nullptr) ctx_ = new_quiet_context();
        PJ* pj = proj_create(ctx_, definition.c_str());
        // A failed creation is not cached, so the next call with this id tries again.
        if (pj == nullptr) return nullptr;
        // When the cache is full, the entry with the smallest last_use is destroyed. For example,
        // with use ticks 3, 9 and 5, the entry used at tick 3 goes.
        if (entries_.size() >= kCapacity) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->last_use < oldest->last_use) oldest = it;
            proj_destroy(oldest->pj);
            entries_.erase(oldest);
        }
        entries_.push_back({id, pj, tick_});
        return pj;
    }

private:
    static constexpr std::size_t kCapacity = 16;
    struct Entry {
        std::uint64_t id;
        PJ* pj;
        std::uint64_t last_use;
    };
    PJ_CONTEXT* ctx_ = nullptr;
    std::vector<Entry> entries_;
    std::uint64_t tick_ = 0;
};

// Each thread gets its own context and PJ objects, because a PROJ context serves one thread at a
// time.
thread_local ThreadTransforms t_transforms;
// Ids start at 1 and are never reused, so a cache entry of a dropped projection cannot be taken
// for a new one; it only ages out.
std::atomic<std::uint64_t> g_next_projection_id{1};

// The "r" suffix makes PROJ read the value as radians, so 0.5 becomes "0.5r".
std::string angle(double radians) { return fmt::format("{}r", radians); }

// PROJ exports a CRS with tokens that only mean something for CRS-to-CRS work;
// what is left is the plain conversion.
std::string conversion_from_crs_string(std::string_view crs) {
    // Tokens are split on whitespace and matched by prefix. For example, "+proj=tmerc
    // +towgs84=0,0,0 +no_defs +type=crs" becomes "+proj=tmerc".
    static constexpr std::string_view kDropped[] = {"+type=",   "+no_defs",     "+wktext",  "+towgs84=",
                                                    "+nadgrids=", "+geoidgrids=", "+vunits=", "+vto_meter="};
    std::istringstream in{std::string(crs)};
    std::string token;
    std::string out;
    while (in >> token) {
        bool drop = false;
        for (auto prefix : kDropped) drop = drop || token.starts_with(prefix);
        if (drop) continue;
        if (!out.empty()) out += ' ';
        out += token;
    }
    return out;
}

// The single PROJ context for EPSG database work, shared by all threads. Every public method takes
// mutex_ before it touches ctx_ or projections_.
class Database {
public:
    static Database& instance() {
        // Never destroyed: projections may be used by threads that outlive statics.
        static Database* db = new Database();
        return *db;
    }

    MapProjectionHandle projection(std::uint32_t code) {
        std::lock_guard lock(mutex_);
        return projection_locked(code);
    }

    std::optional<EpsgMatch> match(const MapProjection& projection, std::span<const Point2> points,
                                   std::optional<std::uint32_t> geographic_code) {
        // With no points there is nothing to compare, so there is no match.
        if (points.empty()) return std::nullopt;
        std::lock_guard lock(mutex_);
        // Appending +type=crs makes PROJ read the bare conversion string as a CRS, which
        // proj_identify needs.
        PJ* crs = proj_create(ctx_, (projection.definition() + " +type=crs").c_str());
        if (crs == nullptr) return std::nullopt;
        int* confidence = nullptr;
        // proj_identify gives a list of candidates and a parallel array with one confidence
        // percentage per candidate.
        PJ_OBJ_LIST* list = proj_identify(ctx_, crs, "EPSG", nullptr, &confidence);
        proj_destroy(crs);
        std::optional<Candidate> best;
        const int count = list != nullptr ? proj_list_get_count(list) : 0;
        for (int i = 0; i < count; ++i) {
            // 70: the same conversion on the same ellipsoid, with names or the datum unknown to
            // PROJ, which is all a grid without an EPSG code tells; below that, parameters differ.
            if (confidence[i] < 70) continue;
            PJ* candidate = proj_list_get(ctx_, list, i);
            if (candidate == nullptr) continue;
            // Each candidate is checked numerically. The best one by ranks_before wins, with the
            // lowest code as the last tie-break.
            auto assessed = assess(candidate, confidence[i], projection, points, geographic_code);
            proj_destroy(candidate);
            if (assessed && (!best || assessed->ranks_before(*best))) best = std::move(assessed);
        }
        proj_int_list_destroy(confidence);
        proj_list_destroy(list);
        if (!best) return std::nullopt;
        return EpsgMatch{best->code, std::move(best->name)};
    }

    std::optional<Ellipsoid> ellipsoid(std::uint32_t code) {
        std::lock_guard lock(mutex_);
        const std::string code_text = std::to_string(code);
        PJ* ell = proj_create_from_database(ctx_, "EPSG", code_text.c_str(), PJ_CATEGORY_ELLIPSOID, 0, nullptr);
        if (ell == nullptr) return std::nullopt;
        double a = 0, b = 0, rf = 0;
        int b_computed = 0;
        const int ok = proj_ellipsoid_get_parameters(ctx_, ell, &a, &b, &b_computed, &rf);
        proj_destroy(ell);
        if (ok == 0) return std::nullopt;
        // A positive inverse flattening from PROJ is used directly; otherwise the ellipsoid is
        // built from its two axes.
        return rf > 0.0 ? Ellipsoid::from_inverse_flattening(a, rf) : Ellipsoid::from_semi_minor_axis(a, b);
    }

    // Only units in the "linear" category with a positive factor count. The factor is metres per
    // unit, such as 0.3048 for a foot.
    std::optional<double> linear_unit(std::uint32_t code) {
        std::lock_guard lock(mutex_);
        const std::string code_text = std::to_string(code);
        const char* category = nullptr;
        double factor = 0.0;
        if (!proj_uom_get_info_from_database(ctx_, "EPSG", code_text.c_str(), nullptr, &factor, &category))
            return std::nullopt;
        if (category == nullptr || std::string_view(category) != "linear" || !(factor > 0.0)) return std::nullopt;
        return factor;
    }

    // Looks up an EPSG conversion and wraps it in a projected CRS whose unnamed geographic base is
    // built from the given ellipsoid. That CRS is then reduced to a MapProjection.
    MapProjectionHandle from_conversion(std::uint32_t code, const Ellipsoid& ellipsoid, double unit_to_metre) {
        std::lock_guard lock(mutex_);
        const std::string code_text = std::to_string(code);
        PJ* conversion =
            proj_create_from_database(ctx_, "EPSG", code_text.c_str(), PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr);
        if (conversion == nullptr) return {};
        MapProjectionHandle result;
        // Any other kind of operation, such as a transformation, gives an empty handle.
        if (proj_get_type(conversion) == PJ_TYPE_CONVERSION) {
            // proj_create_geographic_crs takes an inverse flattening, with 0 for a sphere, so f =
            // 0 maps to 0.
            const double rf = ellipsoid.f > 0.0 ? 1.0 / ellipsoid.f : 0.0;
            PJ* geog_cs = proj_create_ellipsoidal_2D_cs(ctx_, PJ_ELLPS2D_LONGITUDE_LATITUDE, nullptr, 0);
            PJ* geog = proj_create_geographic_crs(ctx_, "unknown", "unknown", "unknown", ellipsoid.a, rf,
                                                  "Greenwich", 0.0, "degree", kDegreesToRadians, geog_cs);
            PJ* cart = proj_create_cartesian_2D_cs(ctx_, PJ_CART2D_EASTING_NORTHING,
                                                   unit_to_metre == 1.0 ? nullptr : "unit", unit_to_metre);
            // If the base or the coordinate system could not be built, no CRS is made and the
            // result stays empty.
            PJ* crs = geog && cart ? proj_create_projected_crs(ctx_, "unknown", geog, conversion, cart) : nullptr;
            if (crs != nullptr) result = from_crs(crs);
            proj_destroy(crs);
            proj_destroy(cart);
            proj_destroy(geog);
            proj_destroy(geog_cs);
        }
        proj_destroy(conversion);
        return result;
    }

private:
    Database() : ctx_(new_quiet_context()) {}

    // One EPSG CRS that passed the numeric check, together with the values it is ranked by.
    struct Candidate {
        int confidence = 0;
        bool on_geographic = false;
        bool in_area = false;
        std::uint32_t code = 0;
        std::string name;

        // Orders by higher confidence first, then a base that matches the given geographic code,
        // then the first point lying inside the area of use, then the lower code. For example, two
        // candidates at confidence 70 that are both on the base are decided by which one is in its
        // area.
        bool ranks_before(const Candidate& o) const {
            if (confidence != o.confidence) return confidence > o.confidence;
            if (on_geographic != o.on_geographic) return on_geographic;
            if (in_area != o.in_area) return in_area;
            return code < o.code;
        }
    };

    // Reads only the first identifier. Another authority, a code with trailing characters such as
    // "123x", or a code too large for 32 bits gives none.
    static std::optional<std::uint32_t> epsg_code_of(const PJ* object) {
        const char* authority = proj_get_id_auth_name(object, 0);
        const char* code = proj_get_id_code(object, 0);
        if (authority == nullptr || code == nullptr || std::string_view(authority) != "EPSG") return std::nullopt;
        std::uint32_t value = 0;
        const std::string_view text(code);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    }

    // Requires exactly two axes, the first pointing east and the second pointing north.
    bool east_north(const PJ* crs) {
        PJ* cs = proj_crs_get_coordinate_system(ctx_, crs);
        bool ok = cs != nullptr && proj_cs_get_axis_count(ctx_, cs) == 2;
        for (int axis = 0; ok && axis < 2; ++axis) {
            const char* direction = nullptr;
            ok = proj_cs_get_axis_info(ctx_, cs, axis, nullptr, nullptr, &direction, nullptr, nullptr, nullptr,
                                       nullptr) != 0 &&
                 direction != nullptr && std::string_view(direction) == (axis == 0 ? "east" : "north");
        }
        proj_destroy(cs);
        return ok;
    }

    // Returns false when PROJ has no area of use or reports west as −1000, PROJ's marker for an
    // unknown area. The latitude is checked before the longitude.
    bool area_holds(const PJ* crs, Point2 lon_lat) {
        double west = 0, south = 0, east = 0, north = 0;
        if (!proj_get_area_of_use(ctx_, crs, &west, &south, &east, &north, nullptr)) return false;
        if (west == -1000.0 || !(lon_lat.y >= south && lon_lat.y <= north)) return false;
        // An area across the antimeridian has its west bound east of its east bound.
        return west <= east ? lon_lat.x >= west && lon_lat.x <= east : lon_lat.x >= west || lon_lat.x <= east;
    }

    // Keeps only projected CRSs that are not deprecated, have an EPSG code and use east, north
    // axes, and whose own projection lands within a millimetre of the given one at each point.
    std::optional<Candidate> assess(const PJ* crs, int confidence, const MapProjection& projection,
                                    std::span<const Point2> points, std::optional<std::uint32_t> geographic_code) {
        if (proj_get_type(crs) != PJ_TYPE_PROJECTED_CRS || proj_is_deprecated(crs)) return std::nullopt;
        const auto code = epsg_code_of(crs);
        if (!code || !east_north(crs)) return std::nullopt;
        // Calls projection_locked, because match already holds mutex_.
        const MapProjectionHandle entry = projection_locked(*code);
        if (!entry) return std::nullopt;
        // What PROJ calls equivalent must also compute the same here, where only the conversion
        // and the ellipsoid count: a millimetre at most at every point.
        std::size_t compared = 0;
        for (const Point2& p : points) {
            const Point2 a = entry->from_lon_lat_degrees(p);
            const Point2 b = projection.from_lon_lat_degrees(p);
            // A point must fail in both projections or in neither. Points that fail in both are
            // skipped, and at least one point must be compared.
            if (std::isnan(a.x) != std::isnan(b.x)) return std::nullopt;
            if (std::isnan(b.x)) continue;
            if (!(std::abs(a.x - b.x) <= 1e-3 && std::abs(a.y - b.y) <= 1e-3)) return std::nullopt;
            ++compared;
        }
        // When every point is outside both projections' domains, there is no evidence, so there is
        // no candidate.
        if (compared == 0) return std::nullopt;
        Candidate c;
        c.confidence = confidence;
        c.code = *code;
        c.name = proj_get_name(crs) != nullptr ? proj_get_name(crs) : "";
        // on_geographic is set only when a geographic code is given and it equals the EPSG code of
        // the CRS's geodetic base.
        if (geographic_code) {
            PJ* base = proj_crs_get_geodetic_crs(ctx_, crs);
            c.on_geographic = base != nullptr && epsg_code_of(base) == geographic_code;
            proj_destroy(base);
        }
        // Only the first point is tested against the area of use.
        c.in_area = area_holds(crs, points.front());
        return c;
    }

    // The caller holds mutex_. Results are cached by code, empty ones too, so a code that is not a
    // projected CRS is looked up in the database only once.
    MapProjectionHandle projection_locked(std::uint32_t code) {
        if (auto it = projections_.find(code); it != projections_.end()) return it->second;
        MapProjectionHandle result;
        const std::string code_text = std::to_string(code);
        PJ* crs = proj_create_from_database(ctx_, "EPSG", code_text.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
        if (crs != nullptr) {
            // A geographic CRS or any other kind of CRS gives an empty handle.
            if (proj_get_type(crs) == PJ_TYPE_PROJECTED_CRS) result = from_crs(crs);
            proj_destroy(crs);
        }
        projections_.emplace(code, result);
        return result;
    }

    // Exports the CRS as a PROJ.4 string, strips the tokens that only matter for CRS work and
    // validates what is left. The exported text belongs to crs and is used before crs is
    // destroyed.
    MapProjectionHandle from_crs(PJ* crs) {
        const char* text = proj_as_proj_string(ctx_, crs, PJ_PROJ_4, nullptr);
        if (text == nullptr) return {};
        return MapProjection::from_proj_string(conversion_from_crs_string(text));
    }

    std::mutex mutex_;
    PJ_CONTEXT* ctx_;
    std::unordered_map<std::uint32_t, MapProjectionHandle> projections_;
};

} // namespace

// A definition is accepted only if PROJ parses it and its forward direction takes angles in and
// gives non-angular values out, that is, lon/lat in and projected coordinates out. A throwaway
// context keeps this check out of every thread's cache.
std::shared_ptr<const MapProjection> MapProjection::from_proj_string(std::string definition) {
    // Check once here so that every later per-thread creation succeeds.
    PJ_CONTEXT* ctx = new_quiet_context();
    PJ* pj = proj_create(ctx, definition.c_str());
    const bool usable = pj != nullptr && proj_angular_input(pj, PJ_FWD) && !proj_angular_output(pj, PJ_FWD);
    proj_destroy(pj);
    proj_context_destroy(ctx);
    if (!usable) return nullptr;
    // Every accepted definition gets a fresh id, even when its text equals an earlier one, so
    // equal projections are cached separately on each thread.
    return std::shared_ptr<const MapProjection>(new MapProjection(g_next_projection_id.fetch_add(1), std::move(definition)));
}

// a holds the first coordinates and b the second, both transformed in place. Forward maps lon/lat
// in radians to x/y.
void MapProjection::transform(bool forward, std::span<double> a, std::span<double> b) const {
    if (a.size() != b.size()) fatal("projection arrays differ in length");
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    PJ* pj = t_transforms.get(id_, definition_);
    // If this thread cannot build the definition, every output is NaN.
    if (pj == nullptr) {
        for (auto& v : a) v = kNan;
        for (auto& v : b) v = kNan;
        return;
    }
    // Strides of sizeof(double) treat each span as a packed array. The z and t arrays are left
    // out.
    proj_trans_generic(pj, forward ? PJ_FWD : PJ_INV, a.data(), sizeof(double), a.size(), b.data(), sizeof(double),
                       b.size(), nullptr, 0, 0, nullptr, 0, 0);
    // Clears the error state of the cached PJ, which this thread reuses for later calls.
    proj_errno_reset(pj);
    // PROJ marks points it could not transform with HUGE_VAL. Any non-finite value in either
    // coordinate turns both into NaN, so callers only need to test one of them.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) {
            a[i] = kNan;
            b[i] = kNan;
        }
    }
}

void MapProjection::to_lon_lat_radians(std::span<double> x, std::span<double> y) const { transform(false, x, y); }

void MapProjection::from_lon_lat_radians(std::span<double> lon, std::span<double> lat) const {
    transform(true, lon, lat);
}

// PROJ returns radians, which are scaled to degrees afterwards. NaN stays NaN.
void MapProjection::to_lon_lat_degrees(std::span<double> x, std::span<double> y) const {
    transform(false, x, y);
    for (auto& v : x) v *= kRadiansToDegrees;
    for (auto& v : y) v *= kRadiansToDegrees;
}

// The inputs are scaled to radians in place before the forward transform, which then overwrites
// them with x/y.
void MapProjection::from_lon_lat_degrees(std::span<double> lon, std::span<double> lat) const {
    for (auto& v : lon) v *= kDegreesToRadians;
    for (auto& v : lat) v *= kDegreesToRadians;
    transform(true, lon, lat);
}

// The single-point forms pass one-element spans over the x and y of the copy.
Point2 MapProjection::to_lon_lat_radians(Point2 p) const {
    to_lon_lat_radians(std::span(&p.x, 1), std::span(&p.y, 1));
    return p;
}
Point2 MapProjection::from_lon_lat_radians(Point2 p) const {
    from_lon_lat_radians(std::span(&p.x, 1), std::span(&p.y, 1));
    return p;
}
Point2 MapProjection::to_lon_lat_degrees(Point2 p) const {
    to_lon_lat_degrees(std::span(&p.x, 1), std::span(&p.y, 1));
    return p;
}
Point2 MapProjection::from_lon_lat_degrees(Point2 p) const {
    from_lon_lat_degrees(std::span(&p.x, 1), std::span(&p.y, 1));
    return p;
}

// Each free function passes its call to the one Database instance.
MapProjectionHandle epsg_projection(std::uint32_t code) { return Database::instance().projection(code); }

std::optional<Ellipsoid> epsg_ellipsoid(std::uint32_t code) { return Database::instance().ellipsoid(code); }

std::optional<double> epsg_linear_unit(std::uint32_t code) { return Database::instance().linear_unit(code); }

std::optional<EpsgMatch> match_epsg_projection(const MapProjection& projection,
                                               std::span<const Point2> lon_lat_degrees,
                                               std::optional<std::uint32_t> geographic_code) {
    return Database::instance().match(projection, lon_lat_degrees, geographic_code);
}

MapProjectionHandle projection_from_conversion(std::uint32_t conversion_code, const Ellipsoid& ellipsoid,
                                               double unit_to_metre) {
    return Database::instance().from_conversion(conversion_code, ellipsoid, unit_to_metre);
}

// Builds a PROJ string from a method code and the parameter codes read through the getter, then
// validates it like any other definition. Angles arrive in radians and are written with the r
// suffix. The ellipsoid is given as +a and +es, with +to_meter added for units that are not
// metres.
MapProjectionHandle projection_from_method(std::uint32_t method, const Ellipsoid& ellipsoid,
                                           const ProjectionParameterGetter& parameter, double unit_to_metre) {
    // Asks for the method's parameters in order; the first missing one ends the build.
    auto fetch = [&](std::initializer_list<std::uint32_t> codes, double* out) {
        for (auto code : codes) {
            auto v = parameter(code);
            if (!v) return false;
            *out++ = *v;
        }
        return true;
    };
    std::string ell = fmt::format("+a={} +es={}", ellipsoid.a, ellipsoid.e2);
    if (unit_to_metre != 1.0) ell += fmt::format(" +to_meter={}", unit_to_metre);
    // Six slots, the most values that any case below fetches.
    double p[6] = {};
    std::string text;
    switch (method) {
    case 9801:
    case 9807:
    case 9809:
    case 9810: {
        // The five values are taken as lon0, lat0, k, fe and fn, in that order.
        if (!fetch({8802, 8801, 8805, 8806, 8807}, p)) return {};
        const double lon0 = p[0], lat0 = p[1], k = p[2], fe = p[3], fn = p[4];
        if (method == 9810) {
            // As GDAL reads GeoTIFF: a latitude of origin off the pole is the
            // standard parallel of the polar variant B.
            const std::string pole = lat0 < 0.0 ? "-90" : "90";
            // A lat0 within 1e-12 rad of ±π/2 is the pole itself and keeps k as k_0. Otherwise
            // lat0 becomes lat_ts and k is not used. For example, lat0 −1.2 gives +lat_0=-90
            // +lat_ts=-1.2r.
            if (std::abs(std::abs(lat0) - std::numbers::pi / 2) < 1e-12)
                text = fmt::format("+proj=stere +lat_0={} +lon_0={} +k_0={} +x_0={} +y_0={}", pole, angle(lon0), k, fe, fn);
            else
                text = fmt::format("+proj=stere +lat_0={} +lat_ts={} +lon_0={} +x_0={} +y_0={}", pole, angle(lat0),
                                   angle(lon0), fe, fn);
            break;
        }
        // 9801 becomes lcc with lat_1 set to lat0, 9807 becomes tmerc and 9809 becomes sterea.
        const char* proj = method == 9801 ? "lcc" : method == 9807 ? "tmerc" : "sterea";
        const std::string lat1 = method == 9801 ? fmt::format(" +lat_1={}", angle(lat0)) : std::string();
        text = fmt::format("+proj={}{} +lat_0={} +lon_0={} +k_0={} +x_0={} +y_0={}", proj, lat1, angle(lat0),
                           angle(lon0), k, fe, fn);
        break;
    }
    case 9802:
    case 9822: {
        // The six values fill p as lon0, lat0, lat1, lat2, fe and fn, as the order of the format's
        // arguments shows.
        if (!fetch({8822, 8821, 8823, 8824, 8826, 8827}, p)) return {};
        text = fmt::format("+proj={} +lat_0={} +lon_0={} +lat_1={} +lat_2={} +x_0={} +y_0={}",
                           method == 9802 ? "lcc" : "aea", angle(p[1]), angle(p[0]), angle(p[2]), angle(p[3]), p[4],
                           p[5]);
        break;
    }
    case 9820:
    case 1024: {
        // Four values: p[0] is lon_0, p[1] is lat_0, p[2] is x_0 and p[3] is y_0. 9820 gives laea
        // and 1024 gives webmerc.
        if (!fetch({8802, 8801, 8806, 8807}, p)) return {};
        text = fmt::format("+proj={} +lat_0={} +lon_0={} +x_0={} +y_0={}", method == 9820 ? "laea" : "webmerc",
                           angle(p[1]), angle(p[0]), p[2], p[3]);
        break;
    }
    // Any other method code gives an empty handle.
    default:
        return {};
    }
    // The ellipsoid and unit terms follow the projection terms, as in "+proj=tmerc … +a=6378137
    // +es=0.0066944".
    return MapProjection::from_proj_string(text + " " + ell);
}

} // namespace quorlith
