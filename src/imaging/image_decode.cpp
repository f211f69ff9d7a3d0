/*
 * Picks the decoder for the bytes by their sniffed content and passes it the reduction request.
 * When an exact size was asked for and the decoder returned something smaller, the result is
 * stretched bilinearly to that size. decode_preview makes a 512 x 512 fitted request and throws
 * the image away, so only the decoders' exceptions matter. reduced_size is the shared sizing rule
 * that the per-format decoders call.
 */
#include "imaging/image_decode.h"

#include <algorithm>
#include <cmath>

#include "imaging/decoders.h"
#include "imaging/image_check.h"
#include "models/errors.h"

namespace tessaline {
namespace {

// Bilinear stretch of a small result up to the size asked for; only a
// source smaller than the request (an 8 x 8 thumbnail for a 64 x 64 square)
// comes this way.
ReducedImage _stretch(const ReducedImage& in, int width, int height) {
    ReducedImage out;
    out.width = width;
    out.height = height;
    out.channels = in.channels;
    out.source_width = in.source_width;
    out.source_height = in.source_height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * in.channels);
    for (int y = 0; y < height; ++y) {
        // Each output pixel centre is mapped back into the source and clamped to the edge rows.
        // With in.height 8 and height 64, row 0 maps to -0.4375 and is clamped to 0, and row 63
        // maps to 7.4375 and is clamped to 7.
        const double sy = std::clamp((y + 0.5) * in.height / height - 0.5, 0.0, in.height - 1.0);
        const int y0 = static_cast<int>(sy);
        // y1 is held at the last row so the bottom edge blends with itself and never reads past
        // the image.
        const int y1 = std::min(y0 + 1, in.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < width; ++x) {
            const double sx = std::clamp((x + 0.5) * in.width / width - 0.5, 0.0, in.width - 1.0);
            const int x0 = static_cast<int>(sx);
            const int x1 = std::min(x0 + 1, in.width - 1);
            const double fx = sx - x0;
            for (int c = 0; c < in.channels; ++c) {
                auto at = [&](int yy, int xx) {
                    return in.pixels[(static_cast<std::size_t>(yy) * in.width + xx) * in.channels + c];
                };
                const double top = at(y0, x0) * (1 - fx) + at(y0, x1) * fx;
                const double bottom = at(y1, x0) * (1 - fx) + at(y1, x1) * fx;
                out.pixels[(static_cast<std::size_t>(y) * width + x) * in.channels + c] =
                    static_cast<float>(top * (1 - fy) + bottom * fy);
            }
        }
    }
    return out;
}

}  // namespace

// Without keep_aspect each side is clamped on its own to 1..max. A 40 x 2000 source under a 64 x
// 64 request gives 40 x 64, which decode_reduced then stretches to 64 x 64.
void reduced_size(long long w, long long h, const ReduceRequest& request, int* out_w, int* out_h) {
    if (request.keep_aspect) {
        fit_within(w, h, request.max_width, request.max_height, out_w, out_h);
        return;
    }
    *out_w = static_cast<int>(std::clamp<long long>(w, 1, request.max_width));
    *out_h = static_cast<int>(std::clamp<long long>(h, 1, request.max_height));
}

ReducedImage decode_reduced(ByteSpan bytes, const ReduceRequest& request) {
    if (request.max_width < 1 || request.max_height < 1)
        throw InvalidValueError("reduced size must be at least 1 x 1");
    ReducedImage image;
    switch (sniff_format(bytes)) {
    case ImageFormat::Jpeg: image = decode_jpeg(bytes, request); break;
    case ImageFormat::Png: image = decode_png(bytes, request); break;
    case ImageFormat::Tiff: image = decode_tiff(bytes, request); break;
    case ImageFormat::Psd: image = decode_psd(bytes, request); break;
    case ImageFormat::WebP: image = decode_webp(bytes, request); break;
    case ImageFormat::Gif: image = decode_gif(bytes, request); break;
    case ImageFormat::Bmp: image = decode_bmp(bytes, request); break;
    }
    // The decoders aim no larger than the source, so a stretch is needed only when a side of the
    // source falls short. With keep_aspect the smaller fitted size is returned as it is.
    if (!request.keep_aspect && (image.width != request.max_width || image.height != request.max_height))
        image = _stretch(image, request.max_width, request.max_height);
    return image;
}

void decode_preview(ByteSpan bytes) {
    ReduceRequest request;
    request.max_width = 512;
    request.max_height = 512;
    request.keep_aspect = true;
    (void)decode_reduced(bytes, request);
}

void decode_preview_file(const std::string& path) {
    const FileBytes bytes = read_file_bytes(path);
    decode_preview(bytes);
}

}  // namespace tessaline
