// Directory structures of real files, made by GDAL (tools/make_structure_fixtures.py), read by the
// decoder and by GDAL: internal masks, sparse tiles and a file cut inside its pixel data.
#include <gdal.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "quandrel/decoder.h"
#include "tiff_builder.h"

namespace quandrel {
namespace {

// Joins the directory named by the QUANDREL_STRUCTURE_DIR macro, which the build must define, with
// a fixture name. The decoder and GDAL then open the same file.
std::string fixture(const std::string& name) { return std::string(QUANDREL_STRUCTURE_DIR) + "/" + name; }

// Owns one read-only GDAL dataset for the length of a test case. A failed open leaves the handle
// null, so check ok() before calling band().
class Gdal {
public:
    explicit Gdal(const std::string& path) {
        // Drivers are registered on every construction, so each Gdal stands alone with no one-time
        // setup in the test binary.
        GDALAllRegister();
        ds_ = GDALOpen(path.c_str(), GA_ReadOnly);
    }
    ~Gdal() {
        // Closes only a dataset that opened, so a failed open is torn down without a GDAL call.
        if (ds_) GDALClose(ds_);
    }
    // Only band 1 is compared: each fixture and its overviews are checked through their first
    // band.
    GDALRasterBandH band() const { return GDALGetRasterBand(ds_, 1); }
    bool ok() const { return ds_ != nullptr; }

private:
    GDALDatasetH ds_ = nullptr;
};

// Reads the whole band, converted by GDAL to Float32, into a w * h vector. A failed read is
// recorded as a test failure, but the zero-filled vector is still returned, so the comparison that
// follows reports it too.
std::vector<float> gdal_values(GDALRasterBandH band) {
    const int w = GDALGetRasterBandXSize(band), h = GDALGetRasterBandYSize(band);
    std::vector<float> v(static_cast<std::size_t>(w) * h);
    EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float32, 0, 0), CE_None);
    return v;
}

// Counts positions whose float bit patterns differ, so a NaN matches only the same NaN and -0 does
// not match +0. Lists of different length count as wholly different: sizes 4 and 6 give 6.
std::size_t differing(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        n += std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]);
    return n;
}

// One fixture, with the directory indices in the decoder's list that are expected to be masks and
// overviews.
struct MaskCase {
    std::string file;
    std::vector<std::size_t> masks;     // directories GDAL wrote as masks
    std::vector<std::size_t> overviews; // the other reduced-resolution directories, in GDAL's order
};

TEST(StructureFixtures, MaskDirectoriesAreMarkedAndTheImagesAroundThemReadAsGdalReadsThem) {
    const MaskCase cases[] = {
        {"mask_strips.tif", {1}, {}},
        {"mask_cog.tif", {1, 5, 6, 7}, {2, 3, 4}},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.file);
        auto dec = Decoder::open(fixture(c.file));
        ASSERT_TRUE(dec) << dec.error().display();
        Gdal gdal(fixture(c.file));
        ASSERT_TRUE(gdal.ok());
        // GDAL must see the internal mask as one mask for the whole dataset, as these fixtures are
        // built.
        ASSERT_EQ(GDALGetMaskFlags(gdal.band()), GMF_PER_DATASET);
        // Equal counts keep every GDALGetOverview index used below in range.
        ASSERT_EQ(GDALGetOverviewCount(gdal.band()), static_cast<int>(c.overviews.size()));
        std::vector<std::size_t> masks;
        // Gathers, in directory order, the indices the decoder flagged as masks. The whole list is
        // compared, so a missing flag and an extra flag both fail.
        for (std::size_t i = 0; i < dec->ifds().size(); ++i)
            if (dec->ifds()[i].mask) masks.push_back(i);
        EXPECT_EQ(masks, c.masks);

        // The image and each overview, whole, against GDAL's band and overviews.
        std::vector<std::pair<std::size_t, GDALRasterBandH>> levels{{0, gdal.band()}};
        // The k-th GDAL overview is paired with the k-th listed directory. In mask_cog.tif, GDAL
        // overview 0 is directory 2 and overview 2 is directory 4; the masks between them are
        // skipped.
        for (std::size_t k = 0; k < c.overviews.size(); ++k)
            levels.emplace_back(c.overviews[k], GDALGetOverview(gdal.band(), static_cast<int>(k)));
        for (const auto& [index, band] : levels) {
            SCOPED_TRACE("directory " + std::to_string(index));
            const ChunkLayout& l = dec->ifds()[index].layout;
            ASSERT_EQ(l.image_width, static_cast<std::uint64_t>(GDALGetRasterBandXSize(band)));
            ASSERT_EQ(l.image_length, static_cast<std::uint64_t>(GDALGetRasterBandYSize(band)));
            // Sized for the whole directory, since the read below asks for its full width and
            // length.
            std::vector<float> got(l.image_width * l.image_length);
            auto r = dec->read_raster_window_f32(index, 0, 0, l.image_width, l.image_length, got);
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(differing(got, gdal_values(band)), 0u);
        }
        // A mask itself is not read as pixels: no assembler knows its 1-bit samples.
        std::vector<float> one(1);
        // Only the first listed mask is read; the refusal is checked by its exact error text.
        auto r = dec->read_raster_window_f32(c.masks.front(), 0, 0, 1, 1, one);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "Encoding Not Supported : PixelFormat");
    }
}

TEST(StructureFixtures, SparseTilesStayUntouchedWhateverTheirOffset) {
    // Both fixtures have the same empty tiles; the second stores them at another offset, and the
    // result must not depend on it.
    for (const std::string file : {"sparse_cog.tif", "sparse_cog_offset.tif"}) {
        SCOPED_TRACE(file);
        auto dec = Decoder::open(fixture(file));
        ASSERT_TRUE(dec) << dec.error().display();
        Gdal gdal(fixture(file));
        ASSERT_TRUE(gdal.ok());
        const ChunkLayout& l = dec->ifds()[0].layout;
        // Prefilled so that pixels the decoder leaves alone can be told apart. A written value of
        // exactly -1 would be counted as untouched and would then also have to be nodata in GDAL.
        constexpr float kUntouched = -1.0f;
        std::vector<float> got(l.image_width * l.image_length, kUntouched);
        auto r = dec->read_raster_window_f32(0, 0, 0, l.image_width, l.image_length, got);
        ASSERT_TRUE(r) << r.error().display();
        // GDAL fills the two empty tiles with the nodata value; the decoder leaves them alone.
        const std::vector<float> want = gdal_values(gdal.band());
        std::size_t untouched = 0, wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] == kUntouched) {
                ++untouched;
                // An untouched pixel is right only where GDAL reads this fixture's nodata value,
                // -9999.
                wrong += want[i] != -9999.0f;
            } else {
                // Pixels the decoder did write must match GDAL bit for bit.
                wrong += std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]);
            }
        }
        // Two empty 256 x 256 tiles: 2 * 65536 = 131072 untouched pixels.
        EXPECT_EQ(untouched, 2u * 256 * 256);
        EXPECT_EQ(wrong, 0u);
    }
}

// Turns the bounds check into one string, "ok" or the error text, so cases compare with plain
// string tests.
std::string bounds_error(const std::vector<Ifd>& ifds, std::uint64_t size) {
    auto r = check_chunks_within_file(ifds, size);
    return r ? std::string("ok") : r.error().display();
}

TEST(StructureFixtures, ATruncatedFileIsToldApartFromWholeOnes) {
    const std::string truncated = fixture("truncated_cog.tif");
    auto file = File::open(truncated);
    ASSERT_TRUE(file);
    // The size is taken before the File is moved into open_tiff_file, and is passed to the bounds
    // check separately.
    const std::uint64_t size = file->size();
    auto ifds = open_tiff_file(std::move(*file));
    ASSERT_TRUE(ifds) << ifds.error().display(); // the directories are whole
    const std::string text = bounds_error(*ifds, size);
    // rfind with position 0 is a prefix test; the tile number and byte positions that follow
    // depend on the fixture.
    EXPECT_EQ(text.rfind("I/O Error: file is truncated: tile ", 0), 0u) << text;
    EXPECT_NE(text.find(" of directory 0 reaches to byte "), std::string::npos) << text;
    EXPECT_NE(text.find("but the file has " + std::to_string(size) + " bytes"), std::string::npos) << text;

    // Each intact fixture must pass the same check, so the check does not flag whole files.
    for (const std::string whole : {"mask_strips.tif", "mask_cog.tif", "sparse_cog.tif", "sparse_cog_offset.tif"}) {
        auto f = File::open(fixture(whole));
        ASSERT_TRUE(f);
        const std::uint64_t s = f->size();
        auto list = open_tiff_file(std::move(*f));
        ASSERT_TRUE(list) << whole;
        EXPECT_EQ(bounds_error(*list, s), "ok") << whole;
    }
}

TEST(ChunkBounds, EdgesOfTheFile) {
    // Two strips of 8 bytes stored at `first`; the file is taken to end at first + 16 + size_delta.
    // BigTIFF, so that an offset can come close to 2^64.
    struct Case {
        const char* what;
        std::uint64_t second_offset; // relative to first + 8, or kNearTop
        std::uint64_t second_count;
        std::int64_t size_delta;
        // Written as tag 254 only when nonzero: 1 for an overview, 4 for a mask, 5 for a mask of
        // an overview, as the case texts say.
        std::uint32_t subfile_type;
        std::string error; // how the text starts, or "ok"
    };
    // 2^64 - 5: adding the byte count 8 wraps past 2^64.
    constexpr std::uint64_t kNearTop = ~std::uint64_t{0} - 4;
    // Strip 1 is the second strip, the only one the cases move.
    const std::string truncated = "I/O Error: file is truncated: strip 1 of directory 0 reaches ";
    const Case cases[] = {
        {"ends exactly at the end of the file", 0, 8, 0, 0, "ok"},
        {"one byte short", 0, 8, -1, 0, truncated + "to byte "},
        {"byte count 0 is sparse wherever it points", 1u << 30, 0, 0, 0, "ok"},
        {"offset past the end", 1u << 30, 8, 0, 0, truncated + "to byte "},
        {"offset plus count past 2^64", kNearTop, 8, 0, 0, truncated + "past any file size"},
        {"a mask is not looked at", 1u << 30, 8, 0, 4, "ok"},
        {"nor a mask of an overview", 1u << 30, 8, 0, 5, "ok"},
        {"an overview is", 1u << 30, 8, 0, 1, truncated + "to byte "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TiffBuilder b(ByteOrder::Little, true);
        // The first blob of a BigTIFF file starts right after the 16-byte header, so first is 16.
        // Its 16 bytes hold both 8-byte strips back to back.
        const std::uint64_t first = b.blob(std::vector<std::uint8_t>(16, 7));
        // With second_offset 0 the second strip directly follows the first and ends at first + 16;
        // any other value moves it that much farther.
        const std::uint64_t second = c.second_offset == kNearTop ? kNearTop : first + 8 + c.second_offset;
        // A 4 x 4 image of 8-bit gray with 2 rows per strip (tag 278), so there are two strips of
        // 2 * 4 = 8 bytes each.
        b.longs(256, {4}).longs(257, {4}).longs(278, {2}).shorts(258, {8}).shorts(262, {1});
        // Offsets and byte counts are written as 8-byte values so that kNearTop can be stored.
        b.long8s(273, {first, second}).long8s(279, {8, c.second_count});
        if (c.subfile_type != 0) b.longs(254, {c.subfile_type});
        auto ifds = open_tiff_file(File::from_bytes(b.build()));
        ASSERT_TRUE(ifds) << ifds.error().display();
        // The size given to the check is first + 16 + delta, not the size of the built file, which
        // also holds the directory. For example, delta -1 gives 31 while strip 1 reaches byte 32.
        const std::string text = bounds_error(*ifds, static_cast<std::uint64_t>(static_cast<std::int64_t>(first + 16) +
                                                                                 c.size_delta));
        // "ok" must match exactly; any other expectation is a prefix of the error text.
        if (c.error == "ok") EXPECT_EQ(text, "ok");
        else EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
    }
}

} // namespace
} // namespace quandrel
