// Every file of the GDAL-made fixture matrix, read in several windows by the decoder and by GDAL.
#include <gdal.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "quandrel/decoder.h"

namespace {

// One manifest line: the fixture's file name and its form. Form "f32" selects the float read path;
// anything else selects the four-bytes-per-pixel read.
struct MatrixCase {
    std::string file;
    std::string form;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.file; }

// Lines without a tab, such as blank ones, are skipped. A missing manifest yields no cases, which
// ListsTheWholeMatrix reports.
std::vector<MatrixCase> load_manifest() {
    std::vector<MatrixCase> cases;
    std::ifstream in(std::string(QUANDREL_MATRIX_DIR) + "/manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        cases.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return cases;
}

struct Window {
    std::uint64_t x, y, w, h;
};

// cw and cl are the chunk width and length. For a 100×80 image with 64×64 chunks, the windows are
// {32,32,32,32}, {64,64,36,16}, the whole image, {33,20,50,40}, {10,10,90,70}, {99,79,1,1} and
// {0,0,20,11}.
std::vector<Window> windows_for(std::uint64_t width, std::uint64_t height, std::uint64_t cw, std::uint64_t cl) {
    std::vector<Window> ws;
    // Ends exactly on the first chunk's right and bottom edges, and starts exactly on them.
    const std::uint64_t ex = std::min(cw, width), ey = std::min(cl, height);
    ws.push_back({ex / 2, ey / 2, ex - ex / 2, ey - ey / 2});
    // When one chunk already covers an axis, the second window starts at 0 on that axis, so it
    // never starts past the image.
    const std::uint64_t sx = cw < width ? cw : 0, sy = cl < height ? cl : 0;
    // The min keeps the window inside the image while otherwise reaching one pixel into the next
    // chunk.
    ws.push_back({sx, sy, std::min(width - sx, cw + 1), std::min(height - sy, cl + 1)});
    ws.push_back({0, 0, width, height});
    // Cuts chunks on every side.
    const std::uint64_t x = width / 3, y = height / 4;
    // Since width/3 + width/2 ≤ width and height/4 + height/2 ≤ height, the window always ends
    // inside the image. max(1, …) keeps it non-empty for 1-pixel images.
    ws.push_back({x, y, std::max<std::uint64_t>(1, width / 2), std::max<std::uint64_t>(1, height / 2)});
    // Touches the right and bottom edges.
    const std::uint64_t ew = std::min<std::uint64_t>(width, 90), eh = std::min<std::uint64_t>(height, 70);
    ws.push_back({width - ew, height - eh, ew, eh});
    ws.push_back({width - 1, height - 1, 1, 1});
    // The first part of the first chunks only: decoders stop early.
    ws.push_back({0, 0, std::max<std::uint64_t>(1, width / 5), std::max<std::uint64_t>(1, height / 7)});
    return ws;
}

class GdalDataset {
public:
    // ds_ stays null when GDAL cannot open the file; the test checks for this right after
    // construction.
    explicit GdalDataset(const std::string& path) {
        GDALAllRegister();
        ds_ = GDALOpen(path.c_str(), GA_ReadOnly);
    }
    ~GdalDataset() {
        if (ds_) GDALClose(ds_);
    }
    GDALDatasetH get() const { return ds_; }

private:
    GDALDatasetH ds_ = nullptr;
};

// GDAL's value of each pixel turned into what the float read must give: the sample rounded to a
// 32-bit float, or NaN where it equals the nodata value at the sample's own width.
std::vector<float> expected_f32(GDALRasterBandH band, const Window& w) {
    // Packed spacing (0, 0) means v is filled row by row, w.w values per row, converted to double
    // by GDAL.
    std::vector<double> v(w.w * w.h);
    EXPECT_EQ(GDALRasterIO(band, GF_Read, int(w.x), int(w.y), int(w.w), int(w.h), v.data(), int(w.w), int(w.h),
                           GDT_Float64, 0, 0),
              CE_None);
    int has = 0;
    const double nd = GDALGetRasterNoDataValue(band, &has);
    const GDALDataType type = GDALGetRasterDataType(band);
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        bool is_nd = false;
        // Nodata becomes NaN only for Float32, UInt32 and Float64 bands. For every other data type
        // the expected value is the plain sample.
        if (has && (type == GDT_Float32 || type == GDT_UInt32))
            is_nd = type == GDT_Float32 ? static_cast<float>(v[i]) == static_cast<float>(nd) : v[i] == nd;
        else if (has && type == GDT_Float64)
            is_nd = v[i] == nd;
        out[i] = is_nd ? std::nanf("") : static_cast<float>(v[i]);
    }
    return out;
}

class Matrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(Matrix, WindowsMatchGdal) {
    const std::string path = std::string(QUANDREL_MATRIX_DIR) + "/" + GetParam().file;
    auto dec = quandrel::Decoder::open(path);
    ASSERT_TRUE(dec) << dec.error().display();
    // The same windows through a chunk cache must give the same bits; the windows overlap, so
    // later ones are served from chunks decoded for earlier ones. The budget is small enough
    // that the largest chunks are too large to keep and take the plain path.
    auto cached = quandrel::Decoder::open(path);
    ASSERT_TRUE(cached) << cached.error().display();
    // The budget is 8 << 20 = 8,388,608 bytes.
    cached->set_chunk_cache(std::make_shared<quandrel::ChunkCache>(std::uint64_t{8} << 20));
    GdalDataset ds(path);
    ASSERT_NE(ds.get(), nullptr);
    const auto width = static_cast<std::uint64_t>(GDALGetRasterXSize(ds.get()));
    const auto height = static_cast<std::uint64_t>(GDALGetRasterYSize(ds.get()));
    const int bands = GDALGetRasterCount(ds.get());
    ASSERT_EQ(dec->ifds().size(), 1u);
    EXPECT_EQ(dec->ifds()[0].layout.image_width, width);
    EXPECT_EQ(dec->ifds()[0].layout.image_length, height);

    const quandrel::ChunkLayout& layout = dec->ifds()[0].layout;
    for (const Window& w : windows_for(width, height, layout.chunk_width, layout.chunk_length)) {
        SCOPED_TRACE("window " + std::to_string(w.x) + "," + std::to_string(w.y) + " " + std::to_string(w.w) + "x" +
                     std::to_string(w.h));
        if (GetParam().form == "f32") {
            const auto expected = expected_f32(GDALGetRasterBand(ds.get(), 1), w);
            // Prefilled with -12345 so that any pixel the read leaves unwritten shows up as a
            // mismatch.
            std::vector<float> got(w.w * w.h, -12345.0f);
            auto r = dec->read_raster_window_f32(0, w.x, w.y, w.w, w.h, got);
            ASSERT_TRUE(r) << r.error().display();
            std::size_t bad = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                // Non-NaN values are compared bit for bit, so +0 versus -0 and rounding
                // differences fail; NaN matches any NaN.
                const bool same = std::isnan(expected[i]) ? std::isnan(got[i])
                                                          : std::bit_cast<std::uint32_t>(expected[i]) ==
                                                                std::bit_cast<std::uint32_t>(got[i]);
                // Every mismatch is counted, but only the first five are printed.
                if (!same && bad++ < 5)
                    ADD_FAILURE() << "pixel " << i % w.w << "," << i / w.w << ": expected " << expected[i] << " got "
                                  << got[i];
            }
            EXPECT_EQ(bad, 0u);
            std::vector<float> via_cache(w.w * w.h, -12345.0f);
            ASSERT_TRUE(cached->read_raster_window_f32(0, w.x, w.y, w.w, w.h, via_cache));
            EXPECT_EQ(std::memcmp(via_cache.data(), got.data(), got.size() * sizeof(float)), 0) << "through the cache";
        } else {
            // The 0xAB fill marks bytes the decoder did not write.
            std::vector<std::uint8_t> got(w.w * w.h * 4, 0xAB);
            auto r = dec->read_raster_window(0, w.x, w.y, w.w, w.h, got);
            ASSERT_TRUE(r) << r.error().display();
            // 16-bit bands are expected as their high byte (0x1234 → 0x12); other types read as
            // UInt16 are expected as their low byte.
            const bool sixteen = GDALGetRasterDataType(GDALGetRasterBand(ds.get(), 1)) == GDT_UInt16;
            std::size_t bad = 0;
            for (int b = 0; b < 4; ++b) {
                std::vector<std::uint16_t> v(w.w * w.h, 0);
                if (b < bands) {
                    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds.get(), b + 1), GF_Read, int(w.x), int(w.y), int(w.w),
                                           int(w.h), v.data(), int(w.w), int(w.h), GDT_UInt16, 0, 0),
                              CE_None);
                }
                for (std::size_t i = 0; i < v.size(); ++i) {
                    // A 3-channel image leaves every fourth byte as it was.
                    const std::uint8_t want =
                        b < bands ? static_cast<std::uint8_t>(sixteen ? v[i] >> 8 : v[i]) : std::uint8_t{0xAB};
                    // The output interleaves four bytes per pixel, so channel b of pixel i sits at
                    // i*4 + b.
                    if (got[i * 4 + b] != want && bad++ < 5)
                        ADD_FAILURE() << "pixel " << i % w.w << "," << i / w.w << " band " << b << ": expected "
                                      << int(want) << " got " << int(got[i * 4 + b]);
                }
            }
            EXPECT_EQ(bad, 0u);
            std::vector<std::uint8_t> via_cache(w.w * w.h * 4, 0xAB);
            ASSERT_TRUE(cached->read_raster_window(0, w.x, w.y, w.w, w.h, via_cache));
            // The cached read must match byte for byte, including the fill bytes left in untouched
            // channels.
            EXPECT_EQ(via_cache, got) << "through the cache";
        }
    }
}

// The extension is dropped and every non-alphanumeric character becomes '_', because test names
// may hold only letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<MatrixCase>& info) {
    std::string n = info.param.file.substr(0, info.param.file.rfind('.'));
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Gdal, Matrix, testing::ValuesIn(load_manifest()), case_name);

// With an unreadable or short manifest, the parameterised suite would just run fewer cases, so its
// length is checked separately.
TEST(MatrixManifest, ListsTheWholeMatrix) { EXPECT_GT(load_manifest().size(), 250u); }

} // namespace
