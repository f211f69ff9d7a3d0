#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The whole content of a file, in a buffer that is never zero-filled first
// (for a large TIFF that alone cost as much as reading it).
class FileBytes {
public:
    FileBytes() = default;
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    operator ByteSpan() const { return {data_.get(), size_}; }  // NOLINT(google-explicit-constructor)

private:
    friend FileBytes read_file_bytes(const std::string& path);
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// The whole content of the file at `path`, read (not mapped: a file cut
// short by another program while mapped would end the process). Fails with
// IoError, whose message names the path and the operating system's reason.
FileBytes read_file_bytes(const std::string& path);

}  // namespace tessaline
