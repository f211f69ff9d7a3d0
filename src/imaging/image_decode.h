#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_format.h"

namespace tessaline {

// An image decoded at a reduced size: row-major, `channels` bytes a pixel
// (1: gray, 3: RGB), no alpha.
struct ReducedImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> pixels;  // 0..255, the mean of the source pixels of each cell
    long long source_width = 0;
    long long source_height = 0;
};

// How an image is to be reduced.
struct ReduceRequest {
    // Largest size of the result; with `keep_aspect` the image is fitted
    // inside it (never enlarged), otherwise it is stretched to exactly this.
    int max_width = 512;
    int max_height = 512;
    bool keep_aspect = true;
    bool gray = false;  // one gray channel (ITU-R 601 luma) instead of RGB
};

// The image in `bytes`, decoded and reduced by area averaging, reading the
// source one row, strip or tile at a time; a JPEG is first scaled in the DCT
// domain to the smallest size that still covers the request. Fails as
// verify_image() does (UnrecognizedImageError, InvalidValueError).
ReducedImage decode_reduced(ByteSpan bytes, const ReduceRequest& request);

// The size an image of w x h gets when fitted within max_w x max_h, aspect
// ratio kept, never enlarged, at least 1 x 1.
void fit_within(long long w, long long h, int max_w, int max_h, int* out_w, int* out_h);

}  // namespace tessaline
