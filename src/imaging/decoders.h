#pragma once

#include "imaging/image_decode.h"

// The per-format reduced decoders behind decode_reduced(). Each takes the
// whole file's bytes and the result size to aim at (already fitted by the
// caller: at most the source size), and fails with InvalidValueError.
namespace tessaline {

// The result size for a source of w x h under `request`, before any
// enlargement (see decode_reduced()).
void reduced_size(long long w, long long h, const ReduceRequest& request, int* out_w, int* out_h);

ReducedImage decode_jpeg(ByteSpan bytes, const ReduceRequest& request);
ReducedImage decode_png(ByteSpan bytes, const ReduceRequest& request);
ReducedImage decode_tiff(ByteSpan bytes, const ReduceRequest& request);
ReducedImage decode_psd(ByteSpan bytes, const ReduceRequest& request);
ReducedImage decode_webp(ByteSpan bytes, const ReduceRequest& request);
ReducedImage decode_gif(ByteSpan bytes, const ReduceRequest& request);
ReducedImage decode_bmp(ByteSpan bytes, const ReduceRequest& request);

}  // namespace tessaline
