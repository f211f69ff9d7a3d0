#include "imaging/image_format.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "models/errors.h"

namespace tessaline {
namespace {

using namespace std::string_view_literals;

// The system's words for `err`. Files are read on the hashing pool's
// threads, where strerror()'s shared buffer is not safe.
std::string _error_text(int err) { return std::generic_category().message(err); }

bool _starts_with(ByteSpan b, std::string_view magic, std::size_t at = 0) {
    if (b.size() < at + magic.size()) return false;
    return std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

bool _looks_like_text(ByteSpan b) {
    const std::size_t n = b.size() < 512 ? b.size() : 512;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = b[i];
        if (c < 0x09 || (c > 0x0d && c < 0x20 && c != 0x1b) || c == 0x7f) return false;
    }
    return true;
}

// Names the bytes of a file we do not open, so the user learns what it is
// (an HEIF photo under a .jpg name is common after a phone export).
std::string _describe_unrecognized(ByteSpan b) {
    if (b.empty()) return "the file is empty";
    if (b.size() >= 12 && _starts_with(b, "ftyp"sv, 4)) {
        const std::string brand(reinterpret_cast<const char*>(b.data()) + 8, 4);
        if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
            brand == "hevx" || brand == "mif1" || brand == "msf1")
            return "HEIF image";
        if (brand == "avif" || brand == "avis") return "AVIF image";
        if (brand == "crx ") return "Canon CR3 raw image";
        if (brand == "jxl ") return "JPEG XL image";
        if (brand == "qt  ") return "QuickTime movie";
        return "ISO media file (brand '" + brand + "')";
    }
    if (_starts_with(b, "\x00\x00\x00\x0cjP  \r\n\x87\n"sv)) return "JPEG 2000 image";
    if (_starts_with(b, "\xff\x4f\xff\x51"sv)) return "JPEG 2000 codestream";
    if (_starts_with(b, "\x00\x00\x00\x0cJXL \r\n\x87\n"sv) || _starts_with(b, "\xff\x0a"sv)) return "JPEG XL image";
    if (_starts_with(b, "FUJIFILMCCD-RAW"sv)) return "Fujifilm RAF raw image";
    if (_starts_with(b, "IIU\0"sv)) return "Panasonic RW2 raw image";
    if (_starts_with(b, "IIRO"sv) || _starts_with(b, "IIRS"sv) || _starts_with(b, "MMOR"sv))
        return "Olympus ORF raw image";
    if (_starts_with(b, "II\x1a\0\0\0HEAPCCDR"sv)) return "Canon CRW raw image";
    if (_starts_with(b, "\0MRM"sv)) return "Minolta MRW raw image";
    if (_starts_with(b, "%PDF"sv)) return "PDF document";
    if (_starts_with(b, "PK\x03\x04"sv)) return "ZIP archive";
    if (_starts_with(b, "RIFF"sv)) return "RIFF file";
    if (_starts_with(b, "\x8aMNG"sv)) return "MNG animation";
    if (_starts_with(b, "\x8bJNG"sv)) return "JNG image";
    if (_starts_with(b, "\xef\xbb\xbf"sv) || _looks_like_text(b)) {
        const std::string_view head(reinterpret_cast<const char*>(b.data()), b.size() < 256 ? b.size() : 256);
        if (head.find("<x:xmpmeta") != std::string_view::npos || head.find("<?xpacket") != std::string_view::npos)
            return "XMP sidecar";
        if (head.find("<svg") != std::string_view::npos) return "SVG drawing";
        return "text file";
    }
    return {};
}

}  // namespace

ImageFormat sniff_format(ByteSpan b) {
    if (_starts_with(b, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
    if (_starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
    if (_starts_with(b, "II*\0"sv) || _starts_with(b, "MM\0*"sv) || _starts_with(b, "II+\0"sv) ||
        _starts_with(b, "MM\0+"sv))
        return ImageFormat::Tiff;
    if (_starts_with(b, "8BPS"sv)) return ImageFormat::Psd;
    if (_starts_with(b, "RIFF"sv) && _starts_with(b, "WEBP"sv, 8)) return ImageFormat::WebP;
    if (_starts_with(b, "GIF87a"sv) || _starts_with(b, "GIF89a"sv)) return ImageFormat::Gif;
    if (_starts_with(b, "BM"sv) && b.size() >= 18) return ImageFormat::Bmp;
    const std::string what = _describe_unrecognized(b);
    throw UnrecognizedImageError(what.empty() ? "not a recognised image"
                                              : "not a recognised image (" + what + ")");
}

std::string_view format_name(ImageFormat format) {
    switch (format) {
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Psd: return "PSD";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Bmp: return "BMP";
    }
    return "image";
}

FileBytes read_file_bytes(const std::string& path) {
    // O_NONBLOCK: a named pipe put where an image was found would otherwise
    // hold the open until some writer came; it has no effect on a regular
    // file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        throw IoError("cannot open '" + path + "': " + _error_text(e));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto fail = [&path](int e) { throw IoError("cannot read '" + path + "': " + _error_text(e)); };
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    // A pipe or a device (through a link made since discovery) could be
    // read forever.
    if (!S_ISREG(st.st_mode)) throw IoError("cannot read '" + path + "': not a regular file");
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // One byte more than the expected size, so a file that grew since its
    // status was taken shows at once.
    capacity += 1;
    FileBytes out;
    out.data_.reset(new std::uint8_t[capacity]);
    std::size_t got = 0;
    for (;;) {
        if (got == capacity) {
            capacity *= 2;
            std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]);
            std::memcpy(bigger.get(), out.data_.get(), got);
            out.data_ = std::move(bigger);
        }
        const ssize_t n = ::read(fd, out.data_.get() + got, capacity - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    out.size_ = got;
    return out;
}

}  // namespace tessaline
