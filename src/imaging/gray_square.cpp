#include "imaging/gray_square.h"

#include "models/errors.h"

namespace tessaline {

// Placeholder until the image layer lands.
std::vector<float> load_gray_square(const std::string& path, int /*n*/) {
    throw UnrecognizedImageError("image decoding is not available yet: " + path);
}

}  // namespace tessaline
