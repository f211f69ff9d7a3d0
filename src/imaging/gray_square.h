#pragma once

#include <string>
#include <vector>

namespace tessaline {

// The image at `path`, opened by its content, reduced to an n x n square of
// gray values (0 to 255, row-major, aspect ratio not kept), by the cheapest
// exact path its format allows. This feeds the perceptual hash.
// Fails with IoError (cannot open or read), UnrecognizedImageError or
// InvalidValueError (errors.h). Safe to call from several threads at once.
std::vector<float> load_gray_square(const std::string& path, int n);

}  // namespace tessaline
