#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_decode.h"

namespace tessaline {

// Reduces an image fed one source row (or a strided part of a row) at a time
// to a small grid by area averaging: every source pixel is spread over the
// cells its area overlaps (at most two in each direction, since the grid is
// never finer than the source), weighted by the overlap, and each cell ends
// as the weighted mean. Memory is the grid and one grid row, whatever the
// source's size.
class Reducer {
public:
    // Source size, result size (at most the source size in each direction),
    // and whether the result is one gray channel or RGB.
    Reducer(long long source_width, long long source_height, int width, int height, bool gray);

    // Adds `count` pixels of source row `y`, the first at column `x0` and each
    // next one `dx` columns on; `pixels` holds `channels` bytes a pixel, with
    // 1 = gray, 2 = gray + alpha, 3 = RGB, 4 = RGBA (alpha is ignored).
    void add_row(long long y, const std::uint8_t* pixels, int channels, long long x0 = 0, long long dx = 1,
                 long long count = -1);

    // Same for 16-bit samples (native byte order).
    void add_row16(long long y, const std::uint16_t* pixels, int channels, long long x0 = 0, long long dx = 1,
                   long long count = -1);

    // The grid, each cell the mean of the source area it covers. Every cell
    // covers the same source area, so the sums need only one scale factor;
    // pixels never fed (a run-length BMP's skipped ones) count as black.
    // Call once.
    ReducedImage finish();

private:
    void _add(long long y, long long x0, long long dx, long long count, int channels, const std::uint8_t* p8,
              const std::uint16_t* p16);
    // The first cell a source coordinate overlaps and the share of it that
    // falls there (the rest falls in the next cell).
    static void _span(long long i, long long source, int cells, int* cell, float* share);

    long long source_width_;
    long long source_height_;
    int width_;
    int height_;
    int channels_;
    std::vector<int> column_cell_;  // source column -> first cell (when affordable)
    std::vector<float> column_share_;
    // Single precision keeps the grid small (it is allocated per image, and
    // page faults, not arithmetic, dominate a reduced JPEG decode); a cell
    // sums at most a few million values below 256, well within float's 24 bits.
    std::vector<float> sums_;
    std::vector<float> row_sums_;  // one source row spread over the grid's columns
};

// Luma of an 8-bit RGB triple, ITU-R 601 weights.
inline float luma(float r, float g, float b) { return r * 0.299f + g * 0.587f + b * 0.114f; }

}  // namespace tessaline
