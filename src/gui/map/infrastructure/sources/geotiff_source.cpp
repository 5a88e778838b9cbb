/*
 * Opens a GeoTIFF as a tile source: GeoTiffSource::open reads and checks the directories, sorts
 * them into images and their overviews, including a ".ovr" sidecar beside the file, derives each
 * image's matrices, projection and extent, and then opens a pool of directory sets, one per
 * processor unless a count is given. compute queues one CPU step per tile; the step leases a
 * directory set from that pool and hands a DecoderGrid to load_tile, which opens a DecoderLevel
 * for an overview or the full image to decode windows. With a chunk cache each source gets its own
 * pair of cache keys, and PendingRows keeps the decoded bands of a tile row pinned while a step of
 * that row is pending. Only the first image is drawn; the value range shared with load_tile starts
 * from the sample value tags.
 */
#include "gui/map/infrastructure/sources/geotiff_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <quandrel/chunk_cache.h>
#include <quandrel/decoder.h>

#include "gui/map/infrastructure/sources/geotiff_projection.h"
#include "util/log.h"
#include "util/path_identity.h"

namespace quorlith {

// One parse of the main file's directories and, when the sidecar opened for this set, of the
// sidecar's; the pool in directory_sets_ holds one per set that opened.
struct DirectorySet {
    std::vector<quandrel::Ifd> main;
    std::optional<std::vector<quandrel::Ifd>> sidecar;
};

// A tile row's loads cross the same strips. The first one whose band finds room in the cache
// decodes them whole, and the band stays pinned until every load step of the row that was asked
// for has run or been dropped: each of them finds the strips there, however the pool orders the
// steps and whatever other rows and grids read meanwhile. Where the band does not fit beside the
// ones held, the load decodes what it needs, as without a cache, so a small cache no longer
// decodes strips whole only to lose them before the row's other tiles come.
class PendingRows {
public:
    explicit PendingRows(std::shared_ptr<quandrel::ChunkCache> cache) : cache_(std::move(cache)) {}

    // Counts one load step of the row until the ticket goes.
    class Ticket {
    public:
        // The first ticket of a row creates a fresh HeldBands; later tickets of the same level and
        // row share it.
        Ticket(std::shared_ptr<PendingRows> rows, TileCoord tile) : rows_(std::move(rows)), key_{tile.level, tile.y} {
            auto lock = std::lock_guard(rows_->mutex_);
            Row& row = rows_->rows_[key_];
            if (row.steps++ == 0) row.held = std::make_shared<quandrel::HeldBands>();
        }
        // last is declared before the lock, so it is destroyed after the lock is released; the
        // last ticket of a row erases the row.
        ~Ticket() {
            std::shared_ptr<quandrel::HeldBands> last; // its pins go outside the lock
            auto lock = std::lock_guard(rows_->mutex_);
            const auto it = rows_->rows_.find(key_);
            // The entry exists: this ticket's constructor made or counted it, and only the last
            // ticket erases it.
            if (--it->second.steps == 0) {
                last = std::move(it->second.held);
                rows_->rows_.erase(it);
            }
        }
        // Not copyable, so each ticket lowers the count once; compute shares one through a
        // shared_ptr instead.
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        std::shared_ptr<PendingRows> rows_;
        std::pair<std::int32_t, std::int32_t> key_;
    };

    // Where the loads of the tile's row keep their bands; null when no step of the row is pending.
    std::shared_ptr<quandrel::HeldBands> held_for(TileCoord tile) {
        // The copy handed out keeps the bands alive even after the row's last ticket erases the
        // entry.
        auto lock = std::lock_guard(mutex_);
        const auto it = rows_.find({tile.level, tile.y});
        return it == rows_.end() ? nullptr : it->second.held;
    }

private:
    struct Row {
        std::size_t steps = 0;
        std::shared_ptr<quandrel::HeldBands> held;
    };
    std::shared_ptr<quandrel::ChunkCache> cache_; // outlives the pins
    std::mutex mutex_;
    // Keyed by tile level and tile y, so all tiles of one row at one level share an entry.
    std::map<std::pair<std::int32_t, std::int32_t>, Row> rows_; // by level and row
};

namespace {

constexpr SlotDescriptor kFloatOutputs[] = {{"Float", TileDataKind::Float}};
constexpr SlotDescriptor kRgbaOutputs[] = {{"RGBA", TileDataKind::Rgba}};
// The only name get_parameter answers to.
constexpr std::string_view kParameterNames[] = {"pyramids_exist"};

std::string error_text(const quandrel::TiffError& e) { return e.display(); }

// Empty when the tag is missing, has fewer than count values or does not read as numbers, so
// pixel_to_model treats it as absent; only the first count values are read.
std::vector<double> f64_list(const quandrel::TagMap& tags, quandrel::Tag tag, std::size_t count) {
    const quandrel::IfdValue* v = quandrel::tag_map_get(tags, tag);
    if (v == nullptr || v->size() < count) return {};
    return quandrel::value_as_f64_list(*v, 0, count).value_or(std::vector<double>{});
}

// Copies each GeoKey into the plain-data form; the last branch takes the remaining form, the
// shorts list. std::map::emplace does not replace, so for a repeated id the first value stays.
GeoKeySet to_geo_key_set(const quandrel::GeoKeyDirectory& directory) {
    GeoKeySet set;
    for (const auto& [key, value] : directory) {
        const auto id = static_cast<std::uint16_t>(key);
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, quandrel::GeoKeyValue::Short>)
                    set.keys.emplace(id, GeoKeyShort{v.value});
                else if constexpr (std::is_same_v<V, quandrel::GeoKeyValue::Doubles>)
                    set.keys.emplace(id, v.values);
                else if constexpr (std::is_same_v<V, quandrel::GeoKeyValue::Ascii>)
                    set.keys.emplace(id, v.text);
                else
                    set.keys.emplace(id, v.values);
            },
            value.value);
    }
    return set;
}

// Bit 0 of NewSubfileType marks a reduced-resolution image: 1 counts, 4 does not; a missing tag or
// one that does not read as a single integer counts as full resolution.
bool is_reduced_resolution(const quandrel::Ifd& ifd) {
    const quandrel::IfdValue* v = quandrel::tag_map_get(ifd.tags, quandrel::Tag::NewSubfileType);
    if (v == nullptr) return false;
    const auto bits = quandrel::single_value_as_u64(*v);
    return bits && (*bits & 1u) != 0;
}

// A sample value tag counts only when stored as a float or double.
// A present tag of another type does not fall back to the other tag.
std::optional<float> float_tag(const quandrel::TagMap& tags, quandrel::Tag preferred, quandrel::Tag fallback) {
    const quandrel::IfdValue* v = quandrel::tag_map_get(tags, preferred);
    if (v == nullptr) v = quandrel::tag_map_get(tags, fallback);
    if (v == nullptr) return std::nullopt;
    if (const auto* f = v->get<float>(); f != nullptr && !f->empty()) return f->front();
    // A double beyond the float range narrows to infinity, which open then treats as no bound.
    if (const auto* d = v->get<double>(); d != nullptr && !d->empty()) return static_cast<float>(d->front());
    return std::nullopt;
}

RasterSize ifd_size(const quandrel::Ifd& ifd) { return {ifd.layout.image_width, ifd.layout.image_length}; }

// The file's directories, refused when a chunk lies past the end of the file: such a file was cut
// short, and every tile that needs the lost bytes would fail later without a word to the user.
quandrel::Result<std::vector<quandrel::Ifd>> open_whole_tiff(const std::filesystem::path& path) {
    auto file = quandrel::File::open(path);
    if (!file) return file.error();
    // The size is read before the file is moved into open_tiff_file.
    const std::uint64_t size = file->size();
    auto ifds = quandrel::open_tiff_file(std::move(*file));
    if (!ifds) return ifds;
    // Any chunk reaching past size refuses the whole file with that error.
    if (auto whole = quandrel::check_chunks_within_file(*ifds, size); !whole) return whole.error();
    return ifds;
}

// Reads windows of one directory of one file; the scratch carries the cache, the file's cache key
// and the row's held bands into every decode.
class DecoderLevel final : public LevelReader {
public:
    DecoderLevel(quandrel::File file, const std::vector<quandrel::Ifd>& ifds, std::size_t index,
                 std::shared_ptr<quandrel::ChunkCache> cache, std::uint64_t file_key,
                 std::shared_ptr<quandrel::HeldBands> held)
        : file_(std::move(file)), ifds_(ifds), index_(index) {
        scratch_.cache = std::move(cache);
        scratch_.cache_file = file_key;
        scratch_.held = std::move(held);
    }

    std::optional<std::string> read_f32(const sampling::Window& w, std::span<float> out) override {
        // Columns run from c0 to c0 + w and rows from r0 to r0 + h; out must hold at least w * h
        // values, and only that many are written.
        auto r = quandrel::read_raster_window_f32(ifds_, file_, index_, w.c0, w.c0 + w.w, w.r0, w.r0 + w.h,
                                                  out.first(w.w * w.h), &scratch_);
        if (!r) return error_text(r.error());
        return std::nullopt;
    }
    std::optional<std::string> read_rgba(const sampling::Window& w, std::span<std::uint8_t> out) override {
        // Four bytes per pixel, so out must hold at least 4 * w * h.
        auto r = quandrel::read_raster_window(ifds_, file_, index_, w.c0, w.c0 + w.w, w.r0, w.r0 + w.h,
                                              out.first(4 * w.w * w.h), &scratch_);
        if (!r) return error_text(r.error());
        return std::nullopt;
    }

private:
    quandrel::File file_;
    // A reference into the leased directory set; the level must not outlive the lease that load
    // holds while load_tile runs.
    const std::vector<quandrel::Ifd>& ifds_;
    std::size_t index_;
    quandrel::WindowScratch scratch_;
};

// The levels of the first image through one leased directory set.
class DecoderGrid final : public GridReader {
public:
    // Holds references into the leased set, the image and the source's paths, so it is valid only
    // inside load.
    DecoderGrid(const DirectorySet& set, const GeoTiffImage& image, const std::filesystem::path& path,
                const std::optional<std::filesystem::path>& sidecar, std::shared_ptr<quandrel::ChunkCache> cache,
                std::uint64_t cache_key, std::shared_ptr<quandrel::HeldBands> held)
        : set_(set), image_(image), path_(path), sidecar_(sidecar), cache_(std::move(cache)), cache_key_(cache_key),
          held_(std::move(held)) {}

    // Empty when the overview is out of range, its directory index is past its list, or it lies in
    // a sidecar this set has not parsed.
    std::optional<RasterSize> overview_size(std::size_t i) override {
        const auto* list = list_for(i);
        if (list == nullptr) return std::nullopt;
        return ifd_size((*list)[image_.overviews[i].index]);
    }

    std::variant<std::unique_ptr<LevelReader>, std::string> open_level(std::optional<std::size_t> overview) override {
        // No overview means the full image at directory_index in the main file.
        const bool sidecar = overview && image_.overviews[*overview].file == OverviewRef::File::Sidecar;
        const std::vector<quandrel::Ifd>* list = overview ? list_for(*overview) : &set_.main;
        if (list == nullptr) return error_text(quandrel::TiffError(quandrel::TiffErrorKind::OutOfRangeError));
        // Every level opens its own file handle.
        auto file = quandrel::File::open(sidecar ? *sidecar_ : path_);
        if (!file) return error_text(file.error());
        const std::size_t index = overview ? image_.overviews[*overview].index : image_.directory_index;
        // The main file and the sidecar keep their chunks apart in the shared cache.
        const std::uint64_t file_key = cache_key_ + (sidecar ? 1 : 0);
        return std::unique_ptr<LevelReader>(
            std::make_unique<DecoderLevel>(std::move(*file), *list, index, cache_, file_key, held_));
    }

private:
    const std::vector<quandrel::Ifd>* list_for(std::size_t i) const {
        if (i >= image_.overviews.size()) return nullptr;
        const OverviewRef& ref = image_.overviews[i];
        const std::vector<quandrel::Ifd>* list = &set_.main;
        if (ref.file == OverviewRef::File::Sidecar) {
            // A sidecar overview needs both this set's parse of the sidecar and the source's
            // sidecar path.
            if (!set_.sidecar || !sidecar_) return nullptr;
            list = &*set_.sidecar;
        }
        // An index past the list reports the overview as unavailable instead of failing.
        return ref.index < list->size() ? list : nullptr;
    }

    const DirectorySet& set_;
    const GeoTiffImage& image_;
    const std::filesystem::path& path_;
    const std::optional<std::filesystem::path>& sidecar_;
    std::shared_ptr<quandrel::ChunkCache> cache_;
    std::uint64_t cache_key_;
    std::shared_ptr<quandrel::HeldBands> held_;
};

} // namespace

std::variant<std::shared_ptr<GeoTiffSource>, std::string> GeoTiffSource::open(std::filesystem::path path,
                                                                               const ProjectProjection& project,
                                                                               std::optional<unsigned> processors,
                                                                               std::shared_ptr<quandrel::ChunkCache> chunk_cache) {
    auto opened = open_whole_tiff(path);
    if (!opened) return error_text(opened.error());
    const std::vector<quandrel::Ifd>& ifds = *opened;
    // A file without directories is refused with the out-of-range error text.
    if (ifds.empty()) return error_text(quandrel::TiffError(quandrel::TiffErrorKind::OutOfRangeError));

    std::shared_ptr<GeoTiffSource> source(new GeoTiffSource());
    const quandrel::Ifd& first = ifds.front();

    // Without an assembler the channel count is 0, which falls to the unsupported case.
    const std::size_t channels = first.layout.assembler ? first.layout.assembler->channels() : 0;
    std::optional<std::uint16_t> extra;
    if (const auto* v = quandrel::tag_map_get(first.tags, quandrel::Tag::ExtraSamples))
        extra = quandrel::value_as_u16(*v, 0);
    // One channel is Float; four with a first ExtraSamples value of 1 or 2 are RGBA; any other
    // count of three or more, such as four without that value, is RGB; zero or two channels are
    // refused.
    if (channels == 1)
        source->channel_layout_ = ChannelLayout::Float;
    else if (channels == 4 && (extra == 1 || extra == 2))
        source->channel_layout_ = ChannelLayout::Rgba;
    else if (channels >= 3)
        source->channel_layout_ = ChannelLayout::Rgb;
    else
        return std::string(kUnsupportedChannels);

    // The matrix and the raster type come from the first directory, whichever image.
    GeoTransformTags transform{f64_list(first.tags, quandrel::Tag::ModelTiepointTag, 6),
                               f64_list(first.tags, quandrel::Tag::ModelPixelScaleTag, 3),
                               f64_list(first.tags, quandrel::Tag::ModelTransformationTag, 16), false};
    if (first.geo_keys) {
        const GeoKeySet first_keys = to_geo_key_set(*first.geo_keys);
        transform.pixel_is_point = first_keys.short_value(geokey::GTRasterTypeGeoKey) == kRasterPixelIsPoint;
    }

    for (std::size_t index = 0; index < ifds.size(); ++index) {
        const quandrel::Ifd& ifd = ifds[index];
        // A mask is skipped before the reduced-resolution test, so it never becomes an overview.
        if (ifd.mask) continue; // transparency masks are neither images nor overviews
        if (is_reduced_resolution(ifd)) {
            // A reduced-resolution directory belongs to the latest full image before it; one
            // before any image is dropped.
            if (!source->images_.empty()) source->images_.back().overviews.push_back({OverviewRef::File::Main, index});
            continue;
        }
        // Every image gets the same matrix, built from the first directory's tags.
        auto p2m = pixel_to_model(transform);
        if (auto* e = std::get_if<std::string>(&p2m)) return *e;
        const Matrix4& m = std::get<Matrix4>(p2m);
        const GeoKeySet keys = ifd.geo_keys ? to_geo_key_set(*ifd.geo_keys) : GeoKeySet{};
        GridProjection found = find_grid_projection(ifd.geo_keys ? &keys : nullptr);
        // A single image without a projection fails the whole open.
        if (!found.projection) return std::string(kInsufficientProjection);
        GeoTiffImage image;
        image.width = ifd.layout.image_width;
        image.height = ifd.layout.image_length;
        // Sides below 2 pixels are refused.
        if (image.width < 2 || image.height < 2) return std::string(kGridTooSmall);
        image.extent = border_extent(m, image.width, image.height, *found.projection, project);
        // pixel_to_model already refused a zero determinant, so inverse has a value here.
        image.model_to_pixel = *inverse(m);
        image.projection = std::move(found.projection);
        image.epsg_code = found.epsg_code;
        image.geographic_code = found.geographic_code;
        image.directory_index = index;
        image.project = project;
        source->images_.push_back(std::move(image));
    }
    // A file of only masks and overviews has no image to draw.
    if (source->images_.empty()) return std::string(kNoImage);

    // `gdaladdo -ro` writes the overviews of the first image beside the file,
    // whether or not the file holds overviews of its own.
    std::optional<std::vector<quandrel::Ifd>> sidecar_ifds;
    const std::filesystem::path sidecar = overview_sidecar_path(path);
    // The error_code form does not throw; an error counts as no sidecar.
    if (std::error_code ec; std::filesystem::exists(sidecar, ec)) {
        // A sidecar that fails to open or is cut short is left out without an error.
        if (auto s = open_whole_tiff(sidecar)) {
            sidecar_ifds = std::move(*s);
            // Every non-mask directory of the sidecar counts as an overview of the first image,
            // whatever its subfile type.
            for (std::size_t k = 0; k < sidecar_ifds->size(); ++k)
                if (!(*sidecar_ifds)[k].mask)
                    source->images_.front().overviews.push_back({OverviewRef::File::Sidecar, k});
            source->sidecar_path_ = sidecar;
        }
    }

    for (const GeoTiffImage& image : source->images_) {
        std::vector<RasterSize> sizes;
        for (const OverviewRef& ref : image.overviews) {
            const std::vector<quandrel::Ifd>* list = &ifds;
            if (ref.file == OverviewRef::File::Sidecar) {
                if (!sidecar_ifds) return std::string(kMissingSidecar);
                list = &*sidecar_ifds;
            }
            // References past their list are left out of the sizes checked.
            if (ref.index < list->size()) sizes.push_back(ifd_size((*list)[ref.index]));
        }
        // One image lacking an octave is enough to clear the flag.
        if (!pyramids_complete({image.width, image.height}, sizes)) source->pyramids_exist_ = false;
    }
    if (!source->pyramids_exist_)
        QLOG_WARN(kGeoTiffLogTarget, "Missing some recommended pyramid entries, loading the image may be slow.");

    // hardware_concurrency may report 0, hence the floor of 1; a given count of 0 opens no set and
    // ends in kNoDirectorySet.
    const unsigned set_count = processors.value_or(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<DirectorySet> sets;
    sets.reserve(4);
    for (unsigned k = 0; k < set_count; ++k) {
        // Each set parses the file again; sets whose parse fails are skipped, so the pool may hold
        // fewer than set_count.
        auto main = quandrel::open_tiff_file(path);
        if (!main) continue;
        DirectorySet set{std::move(*main), std::nullopt};
        if (source->sidecar_path_)
            if (auto s = quandrel::open_tiff_file(*source->sidecar_path_)) set.sidecar = std::move(*s);
        sets.push_back(std::move(set));
    }
    if (sets.empty()) return std::string(kNoDirectorySet);
    source->directory_sets_ = std::make_shared<MultiLock<DirectorySet>>(std::move(sets));
    if (chunk_cache) {
        // Two keys per source, never reused: a later source of the same path gets chunks of its own.
        static std::atomic<std::uint64_t> next_key{0};
        // The counter is shared by all sources and starts at 0, so keys are 0, 2, 4 and so on,
        // each source using k and k + 1.
        source->chunk_cache_key_ = next_key.fetch_add(2);
        // Without a cache there are no pending rows, and compute makes no tickets.
        source->pending_rows_ = std::make_shared<PendingRows>(chunk_cache);
        source->chunk_cache_ = std::move(chunk_cache);
    }

    // A tag of inf (or a double beyond the float range) states no bound: like NaN, it is left
    // for the first tile to set, instead of holding the range open for good.
    const auto known = [](std::optional<float> v) {
        if (v && !std::isfinite(*v)) v = std::numeric_limits<float>::quiet_NaN();
        return v;
    };
    const auto min = known(float_tag(first.tags, quandrel::Tag::SMinSampleValue, quandrel::Tag::MinSampleValue));
    const auto max = known(float_tag(first.tags, quandrel::Tag::SMaxSampleValue, quandrel::Tag::MaxSampleValue));
    std::optional<ValueRange> seed;
    // A seed needs both tags; equal finite values, e.g. 0 and 0, give none, while a NaN bound
    // still seeds a range for the first tile to finish.
    if (min && max && (*min != *max || std::isnan(*min) || std::isnan(*max))) seed = ValueRange{*min, *max};
    // Shared with every load through TileLoadParams::value_range.
    source->value_range_ = std::make_shared<Guarded<std::optional<ValueRange>>>(seed);

    const GeoTiffImage& image = source->images_.front();
    // The level range and extent come from the first image only.
    source->level_range_ = level_range_for(image.extent, image.width, image.height);
    source->extent_ = image.extent;
    source->path_ = std::move(path);
    return source;
}

std::span<const SlotDescriptor> GeoTiffSource::outputs() const {
    // RGB and RGBA images both come out as RGBA.
    if (channel_layout_ == ChannelLayout::Float) return kFloatOutputs;
    return kRgbaOutputs;
}

std::shared_ptr<quandrel::ChunkCache> shared_geotiff_chunk_cache() {
    // A function-local static, so one process-wide cache is built on the first call and shared by
    // every caller.
    static const auto cache = std::make_shared<quandrel::ChunkCache>(kGeoTiffChunkCacheBytes);
    return cache;
}

void GeoTiffSource::compute(const TileRequest& request, ComputeSteps& steps) const {
    // The step holds this shared pointer, so the source lives while the step is queued.
    std::shared_ptr<const GeoTiffSource> self = shared_from_this();
    const TileCoord tile = request.coord();
    // The step counts for its tile row until it has run, or until it is dropped unrun.
    std::shared_ptr<PendingRows::Ticket> ticket;
    // The ticket is made when the step is queued, so the row counts as pending before any of its
    // steps runs.
    if (pending_rows_) ticket = std::make_shared<PendingRows::Ticket>(pending_rows_, tile);
    steps.push_back(CpuStep{[self, tile, ticket](const CancelFlag& cancel) mutable {
        CpuResult result = self->load(tile, cancel);
        // The row is released as soon as the load finishes; a step dropped unrun releases it when
        // its lambda is destroyed, and mutable lets the captured copy be reset.
        ticket.reset();
        return result;
    }});
}

// Every slot gets the same range: a copy taken under the lock.
std::optional<ValueRange> GeoTiffSource::value_range(const SlotId&) const { return *value_range_->lock(); }

std::optional<float> GeoTiffSource::get_parameter(std::string_view name) const {
    // The flag reads as 1 or 0; any other name has no value.
    if (name == "pyramids_exist") return pyramids_exist_ ? 1.0f : 0.0f;
    return std::nullopt;
}

std::span<const std::string_view> GeoTiffSource::parameter_names() const { return kParameterNames; }

std::uint64_t GeoTiffSource::source_hash() const { return path_hash(path_); }

std::optional<EpsgMatch> GeoTiffSource::matching_epsg_projection() const {
    const GeoTiffImage& image = images_.front();
    // A code the database knows is returned as it stands, with an empty name.
    if (image.epsg_code && epsg_projection(*image.epsg_code)) return EpsgMatch{*image.epsg_code, {}};
    // Turns model_to_pixel back into pixel-to-model; empty when its determinant is exactly 0.
    const auto p2m = inverse(image.model_to_pixel);
    if (!p2m) return std::nullopt;
    // The centre first: it decides between systems by their areas of use.
    const auto w = static_cast<double>(image.width), h = static_cast<double>(image.height);
    // The centre, then the four corners, with rows negated as pixel_to_model expects.
    std::vector<Point2> points = {apply(*p2m, w / 2, -h / 2), apply(*p2m, 0, 0), apply(*p2m, w, 0),
                                  apply(*p2m, 0, -h), apply(*p2m, w, -h)};
    for (Point2& p : points) p = image.projection->to_lon_lat_degrees(p);
    return match_epsg_projection(*image.projection, points, image.geographic_code);
}

// 0 when no pool was created.
std::size_t GeoTiffSource::directory_set_count() const { return directory_sets_ ? directory_sets_->size() : 0; }

CpuResult GeoTiffSource::load(TileCoord tile, const CancelFlag& cancel) const {
    const GeoTiffImage& image = images_.front();
    // The lease is held for the whole load, since every reader built below refers into it.
    auto lease = directory_sets_->acquire();
    if (!lease) return StepError{kNoDirectorySet};
    // The set's own parse may differ from the one open checked, so the index is checked again.
    if (image.directory_index >= (*lease)->main.size())
        return StepError{error_text(quandrel::TiffError(quandrel::TiffErrorKind::OutOfRangeError))};
    TileLoadParams params;
    params.grid_projection = image.projection;
    params.project = image.project;
    params.model_to_pixel = image.model_to_pixel;
    params.size = {image.width, image.height};
    params.extent = image.extent;
    params.overview_count = image.overviews.size();
    params.layout = channel_layout_;
    params.value_range = value_range_;
    DecoderGrid grid(**lease, image, path_, sidecar_path_, chunk_cache_, chunk_cache_key_,
                     pending_rows_ ? pending_rows_->held_for(tile) : nullptr);
    return load_tile(params, tile, grid, cancel);
}

GridMetadata GridMetadata::open(const std::filesystem::path& path, const ProjectProjection& project,
                                bool match_projection) {
    // Opens a whole source, directory set pool included, to read its metadata.
    auto opened = GeoTiffSource::open(path, project);
    GridMetadata grid;
    grid.name = grid_display_name(path);
    grid.id = next_grid_id();
    grid.path = path;
    if (auto* source = std::get_if<std::shared_ptr<GeoTiffSource>>(&opened)) {
        const GeoTiffImage& first = (*source)->images().front();
        grid.resolution = std::pair{first.width, first.height};
        grid.epsg_code = first.epsg_code;
        // Matching runs only when asked, since it converts points and searches the EPSG
        // projections.
        if (match_projection) {
            const auto match = (*source)->matching_epsg_projection();
            if (match) grid.matching_epsg_code = match->code;
            // No message when the match is the file's own code, which matching_epsg_projection
            // returns whenever the database knows it.
            if (match && match->code != first.epsg_code)
                QLOG_INFO(kGeoTiffLogTarget,
                          "The grid {} has no EPSG code the database knows; its projection is EPSG:{} ({})", grid.name,
                          match->code, match->name);
            else if (!match)
                QLOG_INFO(kGeoTiffLogTarget,
                          "The grid {} has no EPSG code the database knows, and its projection matches none",
                          grid.name);
        }
        grid.extent = (*source)->extent();
        // RGB images count as RGBA here as well.
        grid.is_rgba = (*source)->channel_layout() != ChannelLayout::Float;
        grid.pyramid_status = (*source)->pyramids_exist() ? PyramidStatus::Yes : PyramidStatus::No;
    } else {
        // On failure the open's error text is kept and the grid is reported without pyramids.
        grid.load_error = std::get<std::string>(opened);
        grid.pyramid_status = PyramidStatus::No;
    }
    return grid;
}

} // namespace quorlith
