/*
 * Shrinks an image to a small grid by area averaging. fit_within picks a result size that keeps
 * the aspect ratio. _span maps each source column or row onto at most two grid cells, split by
 * overlap. add_row and add_row16 both go through _add, which spreads one row over row_sums_ and
 * then adds that row into one or two grid rows of sums_. Each call only adds, so rows may arrive
 * in any order or as strided interlace passes, and finish divides every sum by the area one cell
 * covers.
 */
#include "imaging/reducer.h"

#include <algorithm>

namespace tessaline {

// Sizes that already fit are kept, raised to at least 1. For example, 4000×3000 into 800×800 takes
// the width branch: out_w = 800 and out_h = 3000 * 800 / 4000 + 0.5 = 600.5, which truncates to
// 600.
void fit_within(long long w, long long h, int max_w, int max_h, int* out_w, int* out_h) {
    if (w <= max_w && h <= max_h) {
        *out_w = static_cast<int>(std::max(1LL, w));
        *out_h = static_cast<int>(std::max(1LL, h));
        return;
    }
    // Scale by the tighter side; round the other, keep at least one pixel.
    if (w * static_cast<long double>(max_h) >= h * static_cast<long double>(max_w)) {
        *out_w = max_w;
        *out_h = static_cast<int>(std::clamp<long double>(h * static_cast<long double>(max_w) / w + 0.5L, 1, max_h));
    } else {
        *out_h = max_h;
        *out_w = static_cast<int>(std::clamp<long double>(w * static_cast<long double>(max_h) / h + 0.5L, 1, max_w));
    }
}

// sums_ holds the whole grid, with width * height * channels floats. row_sums_ holds one grid row,
// which _add clears and refills on each call.
Reducer::Reducer(long long source_width, long long source_height, int width, int height, bool gray)
    : source_width_(source_width),
      source_height_(source_height),
      width_(width),
      height_(height),
      channels_(gray ? 1 : 3),
      sums_(static_cast<std::size_t>(width) * height * (gray ? 1 : 3), 0.0f),
      row_sums_(static_cast<std::size_t>(width) * (gray ? 1 : 3), 0.0f) {
    // A table from source column to cells saves divisions per pixel; it costs
    // 8 bytes a source column, so very wide sources (where a row's decoding
    // dwarfs the divisions anyway) compute the cells instead.
    if (source_width <= (1LL << 17)) {
        column_cell_.resize(static_cast<std::size_t>(source_width));
        column_share_.resize(static_cast<std::size_t>(source_width));
        for (long long x = 0; x < source_width; ++x)
            _span(x, source_width, width, &column_cell_[static_cast<std::size_t>(x)],
                  &column_share_[static_cast<std::size_t>(x)]);
    }
}

// Source 10 into 4 cells: pixel 2 covers [8, 12). first = 0 and border = 10, so share is (10 - 8)
// / 4 = 0.5 in cell 0, and the other half goes to cell 1. Pixel 0 covers [0, 4), which lies inside
// cell 0, so its share is 1.
void Reducer::_span(long long i, long long source, int cells, int* cell, float* share) {
    // Source pixel i covers [i * cells, (i + 1) * cells) in units of
    // 1 / source of a cell; the cell border after its start is at
    // (first + 1) * source.
    const long long start = i * cells;
    const long long end = start + cells;
    const long long first = start / source;
    const long long border = (first + 1) * source;
    *cell = static_cast<int>(first);
    *share = end <= border || first + 1 >= cells ? 1.0f : static_cast<float>(border - start) / static_cast<float>(cells);
}

void Reducer::add_row(long long y, const std::uint8_t* pixels, int channels, long long x0, long long dx,
                      long long count) {
    _add(y, x0, dx, count, channels, pixels, nullptr);
}

void Reducer::add_row16(long long y, const std::uint16_t* pixels, int channels, long long x0, long long dx,
                        long long count) {
    _add(y, x0, dx, count, channels, nullptr, pixels);
}

void Reducer::_add(long long y, long long x0, long long dx, long long count, int channels, const std::uint8_t* p8,
                   const std::uint16_t* p16) {
    if (y < 0 || y >= source_height_) return;
    // A negative count means every column reachable from x0 by steps of dx. With width 10, x0 = 1
    // and dx = 8, this gives (10 - 1 + 7) / 8 = 2 pixels: columns 1 and 9.
    if (count < 0) count = (source_width_ - x0 + dx - 1) / dx;
    std::fill(row_sums_.begin(), row_sums_.end(), 0.0f);
    const bool rgb_in = channels >= 3;
    // Dividing by 257 maps 65535 to 255, the 8-bit scale used for both inputs.
    const float scale = p16 ? 1.0f / 257.0f : 1.0f;
    for (long long i = 0; i < count; ++i) {
        const long long x = x0 + i * dx;
        if (x >= source_width_) break;
        int cx;
        float share;
        if (column_cell_.empty()) {
            _span(x, source_width_, width_, &cx, &share);
        } else {
            cx = column_cell_[static_cast<std::size_t>(x)];
            share = column_share_[static_cast<std::size_t>(x)];
        }
        // The buffer packs only the fed pixels, so it is indexed by i, not by the source column x.
        const std::size_t at = static_cast<std::size_t>(i) * channels;
        float v0, v1, v2;
        if (p8) {
            v0 = p8[at];
            v1 = rgb_in ? static_cast<float>(p8[at + 1]) : v0;
            v2 = rgb_in ? static_cast<float>(p8[at + 2]) : v0;
        } else {
            v0 = static_cast<float>(p16[at]) * scale;
            v1 = rgb_in ? static_cast<float>(p16[at + 1]) * scale : v0;
            v2 = rgb_in ? static_cast<float>(p16[at + 2]) * scale : v0;
        }
        if (channels_ == 1) {
            const float v = rgb_in ? luma(v0, v1, v2) : v0;
            row_sums_[cx] += v * share;
            if (share < 1.0f) row_sums_[cx + 1] += v * (1.0f - share);
        } else {
            float* s = row_sums_.data() + static_cast<std::size_t>(cx) * 3;
            s[0] += v0 * share;
            s[1] += v1 * share;
            s[2] += v2 * share;
            if (share < 1.0f) {
                const float rest = 1.0f - share;
                s[3] += v0 * rest;
                s[4] += v1 * rest;
                s[5] += v2 * rest;
            }
        }
    }
    int cy;
    float share;
    _span(y, source_height_, height_, &cy, &share);
    const std::size_t n = static_cast<std::size_t>(width_) * channels_;
    for (int part = 0; part < 2; ++part) {
        const float f = part == 0 ? share : 1.0f - share;
        // f is 0 when the row falls wholly in cell cy, so only one grid row is touched.
        if (f <= 0.0f) break;
        float* sums = sums_.data() + static_cast<std::size_t>(cy + part) * n;
        for (std::size_t i = 0; i < n; ++i) sums[i] += row_sums_[i] * f;
    }
}

ReducedImage Reducer::finish() {
    ReducedImage out;
    out.width = width_;
    out.height = height_;
    out.channels = channels_;
    out.source_width = source_width_;
    out.source_height = source_height_;
    // Every cell covers the same source area. 4000×3000 reduced to 800×600 gives 5 × 5 = 25, so 25
    // full-weight values of 255 come back to 255.
    const double area = static_cast<double>(source_width_) / width_ * (static_cast<double>(source_height_) / height_);
    const float scale = static_cast<float>(1.0 / area);
    for (float& v : sums_) v = std::min(v * scale, 255.0f);
    // sums_ is moved out, which is why finish may run only once.
    out.pixels = std::move(sums_);
    return out;
}

}  // namespace tessaline
