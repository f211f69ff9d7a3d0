// The reduced decoders run libjpeg, libpng, libtiff, libwebp and giflib and
// our own PSD and BMP readers over bytes from anywhere, both as the preview
// check does (fit in 512 x 512, RGB) and as the perceptual hash does (a
// stretched gray square). Whatever the bytes, decoding ends with a result of
// the size asked for or one of the expected kinds of failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/image_decode.h"
#include "models/errors.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void decode(const std::uint8_t* data, std::size_t size, const tessaline::ReduceRequest& request) {
    try {
        const tessaline::ReducedImage image = tessaline::decode_reduced(tessaline::ByteSpan(data, size), request);
        check(image.width >= 1 && image.height >= 1);
        check(image.width <= request.max_width && image.height <= request.max_height);
        check(image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * image.channels);
        if (!request.keep_aspect) check(image.width == request.max_width && image.height == request.max_height);
        for (const float v : image.pixels) check(v >= 0.0f && v <= 255.5f);
    } catch (const tessaline::InvalidValueError&) {
    } catch (const tessaline::UnrecognizedImageError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decode(data, size, tessaline::ReduceRequest{});
    tessaline::ReduceRequest square;
    square.max_width = 64;
    square.max_height = 64;
    square.keep_aspect = false;
    square.gray = true;
    decode(data, size, square);
    return 0;
}
