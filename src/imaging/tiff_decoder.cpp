// libtiff reads from the bytes in memory through client procedures, and its
// errors go to a handler of this one handle (TIFFOpenExt), never to the
// process-wide one, so threads decoding at once do not see each other's
// messages. libtiff returns errors as values; nothing here long-jumps.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "imaging/decoders.h"
#include "imaging/reducer.h"
#include "models/errors.h"

namespace tessaline {
namespace {

// No single buffer libtiff allocates for one strip or tile may exceed this.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t{256} * 1024 * 1024;
// The RGBA band decoded at a time: enough rows for one strip or tile row,
// but no more than this many bytes.
constexpr std::size_t kMaxBandBytes = std::size_t{32} * 1024 * 1024;
constexpr std::size_t kBandTargetBytes = std::size_t{4} * 1024 * 1024;

struct MemoryFile {
    const std::uint8_t* data = nullptr;
    toff_t size = 0;
    toff_t pos = 0;
    std::string first_error;
};

tmsize_t _read(thandle_t h, void* out, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (n <= 0 || f->pos >= f->size) return 0;
    const toff_t left = f->size - f->pos;
    const tmsize_t take = static_cast<toff_t>(n) > left ? static_cast<tmsize_t>(left) : n;
    std::memcpy(out, f->data + f->pos, static_cast<std::size_t>(take));
    f->pos += static_cast<toff_t>(take);
    return take;
}
tmsize_t _write(thandle_t, void*, tmsize_t) { return 0; }
toff_t _seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
    f->pos = base + off;
    return f->pos;
}
int _close(thandle_t) { return 0; }
toff_t _size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int _map(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(h);
    *base = const_cast<std::uint8_t*>(f->data);
    *size = f->size;
    return 1;
}
void _unmap(thandle_t, void*, toff_t) {}

int _on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->first_error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        f->first_error = text;
        (void)module;
    }
    return 1;
}
int _on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

[[noreturn]] void _fail(const MemoryFile& f, const std::string& what) {
    throw InvalidValueError("TIFF: " + (f.first_error.empty() ? what : f.first_error));
}

// The current directory through libtiff's RGBA interface, which knows every
// photometric and compression libtiff decodes (palette, CMYK, YCbCr, LogLuv,
// JPEG, extra samples), one band of strips or tiles at a time.
ReducedImage _decode_rgba(TIFF* tif, MemoryFile& f, const ReduceRequest& request) {
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) _fail(f, emsg);
    TIFFRGBAImage img;
    std::memset(&img, 0, sizeof img);
    if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) _fail(f, emsg);
    struct End {
        TIFFRGBAImage* img;
        ~End() { TIFFRGBAImageEnd(img); }
    } end{&img};
    img.req_orientation = ORIENTATION_TOPLEFT;
    const std::uint32_t w = img.width, h = img.height;
    if (w == 0 || h == 0) _fail(f, "image has no pixels");
    if (std::size_t{w} * 4 > kMaxBandBytes * 8)
        _fail(f, "rows of " + std::to_string(w) + " pixels are too wide to decode");
    std::uint32_t band = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    }
    // Whole strips or tile rows per band, as many as fit a few megabytes:
    // each call has a fixed cost, and libtiff chops large uncompressed
    // strips into strips of a row or two.
    band = std::clamp<std::uint32_t>(band, 1, h);
    const std::size_t row_bytes = std::size_t{w} * 4;
    const std::size_t wanted = std::max<std::size_t>(1, kBandTargetBytes / row_bytes / band);
    band = static_cast<std::uint32_t>(std::min<std::size_t>(std::size_t{band} * wanted, h));
    const std::uint32_t cap = static_cast<std::uint32_t>(std::max<std::size_t>(1, kMaxBandBytes / row_bytes));
    if (band > cap) band = cap;
    int out_w = 0, out_h = 0;
    reduced_size(w, h, request, &out_w, &out_h);
    Reducer reducer(w, h, out_w, out_h, request.gray);
    std::vector<std::uint32_t> raster(std::size_t{w} * band);
    std::vector<std::uint8_t> rgb(std::size_t{w} * 3);
    for (std::uint32_t y = 0; y < h; y += band) {
        const std::uint32_t rows = std::min(band, h - y);
        img.row_offset = static_cast<int>(y);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), w, rows)) _fail(f, "cannot decode rows " + std::to_string(y));
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* p = raster.data() + std::size_t{r} * w;
            for (std::size_t x = 0; x < w; ++x) {
                rgb[3 * x] = static_cast<std::uint8_t>(TIFFGetR(p[x]));
                rgb[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(p[x]));
                rgb[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(p[x]));
            }
            reducer.add_row(y + r, rgb.data(), 3);
        }
    }
    if (!f.first_error.empty()) _fail(f, f.first_error);
    return reducer.finish();
}

struct Candidate {
    toff_t offset = 0;
    std::uint64_t area = 0;
};

// The directories of a DNG that hold a rendered preview (RGB or YCbCr, 8
// bits), largest first.
std::vector<Candidate> _dng_previews(TIFF* tif) {
    std::vector<toff_t> dirs;
    std::vector<toff_t> subs;
    do {
        dirs.push_back(TIFFCurrentDirOffset(tif));
        std::uint16_t count = 0;
        std::uint64_t* offsets = nullptr;
        if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets))
            for (std::uint16_t i = 0; i < count; ++i) subs.push_back(offsets[i]);
        if (dirs.size() > 64) break;
    } while (TIFFReadDirectory(tif));
    dirs.insert(dirs.end(), subs.begin(), subs.end());
    std::vector<Candidate> found;
    for (const toff_t off : dirs) {
        if (!TIFFSetSubDirectory(tif, off)) continue;
        std::uint16_t photometric = 0, bits = 0;
        std::uint32_t w = 0, h = 0;
        if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) continue;
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        if ((photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR) && bits == 8 && w && h)
            found.push_back({off, std::uint64_t{w} * h});
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.area > b.area; });
    return found;
}

// A JPEG-compressed preview in one strip is handed to the JPEG decoder
// whole, which scales it in the DCT domain.
bool _try_whole_jpeg(TIFF* tif, ByteSpan bytes, const ReduceRequest& request, ReducedImage* out) {
    std::uint16_t compression = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_JPEG || TIFFIsTiled(tif) || TIFFNumberOfStrips(tif) != 1) return false;
    std::uint32_t table_count = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &table_count, &tables) && table_count > 4) return false;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts))
        return false;
    if (offsets[0] > bytes.size() || counts[0] > bytes.size() - offsets[0])
        throw InvalidValueError("TIFF: preview image data extends past end of file");
    *out = decode_jpeg(bytes.subspan(offsets[0], counts[0]), request);
    return true;
}

}  // namespace

ReducedImage decode_tiff(ByteSpan bytes, const ReduceRequest& request) {
    MemoryFile f;
    f.data = bytes.data();
    f.size = bytes.size();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, _on_error, &f);
    TIFFOpenOptionsSetWarningHandlerExtR(options, _on_warning, &f);
    TiffHandle tif(TIFFClientOpenExt("image", "r", &f, _read, _write, _seek, _close, _size, _map, _unmap, options));
    TIFFOpenOptionsFree(options);
    if (!tif) _fail(f, "cannot open the image directory");

    void* dng_version = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_DNGVERSION, &dng_version)) return _decode_rgba(tif.get(), f, request);

    // A DNG's raw data needs demosaicing; its rendered previews do not. The
    // largest one that decodes stands for the file.
    const std::vector<Candidate> previews = _dng_previews(tif.get());
    if (previews.empty()) _fail(f, "DNG holds no RGB or YCbCr preview image");
    std::string first_failure;
    for (const Candidate& c : previews) {
        f.first_error.clear();
        try {
            if (!TIFFSetSubDirectory(tif.get(), c.offset)) _fail(f, "cannot read a preview directory");
            ReducedImage out;
            if (_try_whole_jpeg(tif.get(), bytes, request, &out)) return out;
            return _decode_rgba(tif.get(), f, request);
        } catch (const InvalidValueError& e) {
            if (first_failure.empty()) first_failure = e.what();
        }
    }
    throw InvalidValueError(first_failure);
}

}  // namespace tessaline
