/*
 * Reads the whole file and decodes it by its content into exactly n x n gray values, because the
 * request turns aspect keeping off and asks for one gray channel.
 */
#include "imaging/gray_square.h"

#include "imaging/image_decode.h"
#include "models/errors.h"

namespace tessaline {

std::vector<float> load_gray_square(const std::string& path, int n) {
    if (n < 1) throw InvalidValueError("gray square size must be at least 1, not " + std::to_string(n));
    const FileBytes bytes = read_file_bytes(path);
    ReduceRequest request;
    request.max_width = n;
    request.max_height = n;
    request.keep_aspect = false;
    request.gray = true;
    return decode_reduced(bytes, request).pixels;
}

}  // namespace tessaline
