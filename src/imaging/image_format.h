#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// The image formats the imaging layer opens. Everything is told by content,
// never by a file's name: a PNG named .jpg is a PNG.
enum class ImageFormat { Jpeg, Png, Tiff, Psd, WebP, Gif, Bmp };

using ByteSpan = std::span<const std::uint8_t>;

// The format of `bytes`, told from their first bytes. Fails with
// UnrecognizedImageError when they are no image we open; the message names
// what the bytes are where that can be told ("HEIF image", "empty file").
ImageFormat sniff_format(ByteSpan bytes);

// "JPEG", "PNG", "TIFF", "PSD", "WebP", "GIF", "BMP".
std::string_view format_name(ImageFormat format);

// The whole content of the file at `path`. Fails with IoError, whose message
// names the path and the operating system's reason.
std::vector<std::uint8_t> read_file_bytes(const std::string& path);

}  // namespace tessaline
