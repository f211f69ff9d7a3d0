#pragma once

#include <string>

#include "imaging/image_format.h"

namespace tessaline {

// The two decode checks of the scanners, over a file or over bytes already in
// memory (the fuzz targets and tests use the latter).
//
// Both open the image by its content and fail with one of three kinds
// (errors.h): IoError when the file cannot be opened or read,
// UnrecognizedImageError when the bytes are no image format we open, and
// InvalidValueError when the image is damaged or cannot be decoded. Any other
// exception is a bug. Both are safe to call from several threads at once and
// keep nothing between calls. No image is refused for its declared size alone;
// memory stays bounded by the file's size plus a few buffers of one row, strip
// or tile each.

// Walks the file's structure without decoding pixel data: marker segments and
// entropy-coded data for JPEG, chunks and CRCs for PNG, IFDs and strip or tile
// extents for TIFF (DNG included), section lengths for PSD, chunk and block
// layout for WebP, GIF and BMP. The message of a failure says what and where.
void verify_image_file(const std::string& path);
void verify_image(ByteSpan bytes);

// Decodes the image reduced to fit within 512 x 512 (aspect ratio kept, never
// enlarged) and throws the result away: only whether decoding succeeds counts.
// A DNG is decoded through its largest embedded RGB or YCbCr preview.
void decode_preview_file(const std::string& path);
void decode_preview(ByteSpan bytes);

}  // namespace tessaline
