#pragma once
// Reading and writing ESRI ASCII grids, the plain-text raster format that GDAL's
// tools read and write, so tests can hand grids to them without linking GDAL.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/derivatives_reference.h"

namespace quorlith::testing {

// Writes `g` (row 0 at the smallest y) top row first, lower left corner at
// (x0, y0), square cells of `cell` units; NaN as the nodata value.
inline void write_ascii_grid(const std::string& path, const Grid& g, double x0, double y0, double cell) {
    std::ofstream out(path);
    out << "ncols " << g.width << "\nnrows " << g.height << "\n";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", x0);
    out << "xllcorner " << buf << "\n";
    std::snprintf(buf, sizeof buf, "%.17g", y0);
    out << "yllcorner " << buf << "\n";
    std::snprintf(buf, sizeof buf, "%.17g", cell);
    out << "cellsize " << buf << "\nNODATA_value -99999\n";
    for (int y = g.height - 1; y >= 0; --y) {
        for (int x = 0; x < g.width; ++x) {
            const float v = g.at(x, y);
            if (std::isnan(v)) {
                out << "-99999 ";
            } else {
                std::snprintf(buf, sizeof buf, "%.9g ", v);
                out << buf;
            }
        }
        out << "\n";
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Reads an ASCII grid back with row 0 at the smallest y; nodata becomes NaN.
inline Grid read_ascii_grid(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    int width = -1, height = -1;
    double nodata = std::numeric_limits<double>::quiet_NaN();
    std::string key;
    std::streampos data_start;
    while (true) {
        data_start = in.tellg();
        if (!(in >> key)) throw std::runtime_error("truncated header in " + path);
        std::string lower;
        for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "ncols") in >> width;
        else if (lower == "nrows") in >> height;
        else if (lower == "nodata_value") in >> nodata;
        else if (lower == "xllcorner" || lower == "yllcorner" || lower == "cellsize" || lower == "xllcenter" ||
                 lower == "yllcenter" || lower == "dx" || lower == "dy") {
            double ignored;
            in >> ignored;
        } else {
            break;
        }
    }
    if (width <= 0 || height <= 0 || width > 1 << 14 || height > 1 << 14) throw std::runtime_error("bad size in " + path);
    in.seekg(data_start);
    Grid g(width, height);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            double v;
            if (!(in >> v)) throw std::runtime_error("truncated data in " + path);
            g(x, y) = (v == nodata) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(v);
        }
    return g;
}

} // namespace quorlith::testing
