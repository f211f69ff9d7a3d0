// WebP, GIF and BMP: formats we meet under a .jpg name more often than under
// their own, decoded reduced like the others.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/byte_reader.h"
#include "imaging/decoders.h"
#include "imaging/reducer.h"
#include "models/errors.h"

namespace tessaline {
namespace {

// ---------------------------------------------------------------- WebP

const char* _vp8_status(VP8StatusCode s) {
    // Turns a libwebp status code into the short text appended after "WebP: " in the error
    // message; any code not listed here, including VP8_STATUS_OK, reads "error".
    switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data (truncated)";
    default: return "error";
    }
}

}  // namespace

// The frame's size is read first. The output size is worked out from it, then libwebp decodes and
// scales in one call. The scaled RGB rows go to a Reducer whose source and target sizes are equal.
ReducedImage decode_webp(ByteSpan bytes, const ReduceRequest& request) {
    // An animation is judged by its first frame.
    WebPData whole{bytes.data(), bytes.size()};
    // The demuxer reads straight from the caller's bytes through the WebPData view, so the span
    // has to stay valid until the unique_ptr deletes the demuxer.
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    if (!demux) throw InvalidValueError("WebP: container is invalid or truncated");
    WebPIterator frame;
    // Frame numbers count from 1, so this asks for the first frame. The iterator is released by
    // the guard below only after this call has succeeded.
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) throw InvalidValueError("WebP: holds no image frame");
    struct Release {
        WebPIterator* it;
        ~Release() { WebPDemuxReleaseIterator(it); }
    } release{&frame};

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw InvalidValueError("WebP: decoder version mismatch");
    // Fills config.input with the frame's width and height. Only the frame's fragment is passed,
    // not the whole container.
    VP8StatusCode status = WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input);
    if (status != VP8_STATUS_OK) throw InvalidValueError(std::string("WebP: ") + _vp8_status(status));
    const int w = config.input.width, h = config.input.height;
    int out_w = 0, out_h = 0;
    reduced_size(w, h, request, &out_w, &out_h);
    // libwebp scales while it decodes, row by row, into a buffer of the
    // reduced size.
    config.options.use_scaling = 1;
    // Both scaled sizes come from reduced_size, so libwebp's output is already the final size the
    // Reducer is asked for.
    config.options.scaled_width = out_w;
    config.options.scaled_height = out_h;
    // Three bytes per pixel with no alpha, matching the channel count of 3 passed to add_row
    // below.
    config.output.colorspace = MODE_RGB;
    status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    struct Free {
        WebPDecBuffer* buffer;
        ~Free() { WebPFreeDecBuffer(buffer); }
    } free_output{&config.output};
    if (status != VP8_STATUS_OK) throw InvalidValueError(std::string("WebP: ") + _vp8_status(status));
    // Source size equals target size here because the scaling is already done.
    Reducer reducer(out_w, out_h, out_w, out_h, request.gray);
    const WebPRGBABuffer& rgb = config.output.u.RGBA;
    // Each row starts stride bytes after the one before it; the stride may be wider than out_w *
    // 3.
    for (int y = 0; y < out_h; ++y) reducer.add_row(y, rgb.rgba + static_cast<std::size_t>(y) * rgb.stride, 3);
    ReducedImage out = reducer.finish();
    out.source_width = w;
    out.source_height = h;
    return out;
}

// ---------------------------------------------------------------- GIF

namespace {

struct GifInput {
    ByteSpan bytes;
    std::size_t pos = 0;
};

// Serves giflib's reads from memory and copies at most length bytes. Near the end it returns
// fewer: with 5 bytes left and 8 asked, it copies and returns 5. A negative length copies nothing.
// Since take never exceeds left, pos never passes the end of the buffer, and the subtraction that
// gives left cannot wrap.
int _gif_read(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    const std::size_t left = in->bytes.size() - in->pos;
    const std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(length < 0 ? 0 : length));
    std::memcpy(out, in->bytes.data() + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

// When giflib has no text for the code, a generic message is used instead.
[[noreturn]] void _gif_fail(int code) {
    const char* text = GifErrorString(code);
    throw InvalidValueError(std::string("GIF: ") + (text ? text : "decoding failed"));
}

}  // namespace

ReducedImage decode_gif(ByteSpan bytes, const ReduceRequest& request) {
    GifInput input{bytes, 0};
    int error = 0;
    GifFileType* opened = DGifOpen(&input, _gif_read, &error);
    if (opened == nullptr) _gif_fail(error);
    // The custom deleter closes the GIF handle on every exit, including each _gif_fail throw
    // inside the loop.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(opened, [](GifFileType* g) {
        int ignored = 0;
        DGifCloseFile(g, &ignored);
    });
    // The first image is decoded; giflib hands its rows over one at a time.
    for (;;) {
        GifRecordType type;
        // Records are read in order until the first image descriptor. A terminator that comes
        // before any image is an error.
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) _gif_fail(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) throw InvalidValueError("GIF: holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) _gif_fail(gif->Error);
            // Every sub-block of an extension is read out until giflib returns a null block, so
            // the next record type starts at the right byte.
            while (block != nullptr)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) _gif_fail(gif->Error);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) _gif_fail(gif->Error);
        const GifImageDesc& desc = gif->Image;
        // The image's own colour table is used if it has one; otherwise the screen-wide table is.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (map == nullptr) throw InvalidValueError("GIF: image without a colour table");
        const int w = desc.Width, h = desc.Height;
        if (w <= 0 || h <= 0) throw InvalidValueError("GIF: image has no pixels");
        int out_w = 0, out_h = 0;
        reduced_size(w, h, request, &out_w, &out_h);
        Reducer reducer(w, h, out_w, out_h, request.gray);
        std::vector<GifPixelType> line(static_cast<std::size_t>(w));
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * 3);
        auto emit = [&](int y) {
            for (std::size_t x = 0; x < line.size(); ++x) {
                // An index past the table's last entry is drawn with entry 0.
                const int i = line[x] < map->ColorCount ? line[x] : 0;
                rgb[3 * x] = map->Colors[i].Red;
                rgb[3 * x + 1] = map->Colors[i].Green;
                rgb[3 * x + 2] = map->Colors[i].Blue;
            }
            reducer.add_row(y, rgb.data(), 3);
        };
        if (desc.Interlace) {
            // An interlaced GIF sends its rows in four passes. For h = 10 the order is 0, 8; then
            // 4; then 2, 6; then 1, 3, 5, 7, 9. That is each row once, and each goes to the
            // Reducer under its real y.
            static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = start[pass]; y < h; y += step[pass]) {
                    if (DGifGetLine(gif.get(), line.data(), w) == GIF_ERROR) _gif_fail(gif->Error);
                    emit(y);
                }
            }
        } else {
            for (int y = 0; y < h; ++y) {
                if (DGifGetLine(gif.get(), line.data(), w) == GIF_ERROR) _gif_fail(gif->Error);
                emit(y);
            }
        }
        // Returns after the first image; any later frames are never read.
        return reducer.finish();
    }
}

// ---------------------------------------------------------------- BMP

ReducedImage decode_bmp(ByteSpan b, const ReduceRequest& request) {
    const std::uint64_t n = b.size();
    auto fail = [](const std::string& what) { throw InvalidValueError("BMP: " + what); };
    // 26 bytes cover the 14-byte file header plus the 12-byte oldest info header, which are all
    // that the reads below the check need.
    if (n < 26) fail("header cut short");
    const std::uint64_t data = le32(b, 10);
    const std::uint32_t header = le32(b, 14);
    if (header < 12 || !in_bounds(14, header, n)) fail("header cut short");
    std::int64_t width = 0, height = 0;
    unsigned bpp = 0, compression = 0, colors = 0;
    std::uint32_t masks[3] = {0, 0, 0};
    // A 12-byte header stores a 16-bit width and a signed 16-bit height.
    if (header == 12) {
        width = le16(b, 18);
        height = static_cast<std::int16_t>(le16(b, 20));
        bpp = le16(b, 24);
    } else {
        // Larger headers must be at least 40 bytes, which covers the reads up to the colours-used
        // field at offset 46.
        if (header < 40) fail("invalid header");
        width = static_cast<std::int32_t>(le32(b, 18));
        height = static_cast<std::int32_t>(le32(b, 22));
        bpp = le16(b, 28);
        compression = le32(b, 30);
        colors = le32(b, 46);
        if (compression == 3 || compression == 6) {
            // Bit masks sit at offset 54 when the header is 52 bytes or more. Otherwise they
            // follow the header directly.
            const std::uint64_t at = header >= 52 ? 54 : 14 + std::uint64_t{header};
            if (!in_bounds(at, 12, n)) fail("colour masks cut short");
            for (std::uint64_t i = 0; i < 3; ++i) masks[i] = le32(b, at + 4 * i);
        }
    }
    if (width <= 0 || height == 0 || height == INT32_MIN) fail("invalid image size");
    // A positive height means the rows are stored bottom row first; a negative one means top row
    // first.
    const bool bottom_up = height > 0;
    const std::int64_t rows = bottom_up ? height : -height;
    // Palette entries follow the header: 3 bytes each for the oldest header, 4 otherwise.
    const unsigned entry = header == 12 ? 3 : 4;
    const std::uint64_t palette_at = 14 + std::uint64_t{header} + ((compression == 3 && header == 40) ? 12 : 0);
    // Only depths of 8 bits or less use a palette. A nonzero colours field caps it, but never
    // above 2^bpp. At 4 bits: colours 0 gives 16, 5 gives 5, and 20 gives 16.
    std::uint32_t palette_size = bpp <= 8 ? (colors ? std::min<std::uint32_t>(colors, 1u << bpp) : 1u << bpp) : 0;
    if (palette_size && !in_bounds(palette_at, std::uint64_t{palette_size} * entry, n))
        palette_size = static_cast<std::uint32_t>((n > palette_at ? n - palette_at : 0) / entry);
    // Palette entries are stored blue, green, red, so the bytes are reversed into RGB. An index
    // past the palette gives black.
    auto palette = [&](unsigned i, std::uint8_t* out) {
        if (i >= palette_size) {
            out[0] = out[1] = out[2] = 0;
            return;
        }
        const std::uint64_t at = palette_at + std::uint64_t{i} * entry;
        out[0] = b[at + 2];
        out[1] = b[at + 1];
        out[2] = b[at];
    };

    int out_w = 0, out_h = 0;
    reduced_size(width, rows, request, &out_w, &out_h);
    Reducer reducer(width, rows, out_w, out_h, request.gray);

    if (compression == 1 || compression == 2) {
        // Run-length data: each stretch of written pixels goes to the reducer
        // as it ends (contributions to a row add up), so the work follows
        // the data, never the declared width; pixels never written stay black.
        const bool rle4 = compression == 2;
        std::uint64_t p = data;
        std::int64_t x = 0, y = 0;
        std::vector<std::uint8_t> stretch;
        std::int64_t stretch_x = 0;
        auto emit = [&]() {
            if (!stretch.empty())
                reducer.add_row(bottom_up ? rows - 1 - y : y, stretch.data(), 3, stretch_x, 1,
                                static_cast<long long>(stretch.size() / 3));
            stretch.clear();
        };
        // Pixels at or past the width are counted but dropped. A new stretch starts whenever x is
        // not right after the current one. With stretch_x = 2 and 3 pixels held, only x = 5
        // extends it.
        auto put = [&](unsigned index) {
            if (x < width) {
                if (stretch.empty() || stretch_x + static_cast<std::int64_t>(stretch.size() / 3) != x) {
                    emit();
                    stretch_x = x;
                }
                std::uint8_t px[3];
                palette(index, px);
                stretch.insert(stretch.end(), px, px + 3);
            }
            ++x;
        };
        auto flush_row = [&]() {
            emit();
            x = 0;
            ++y;
        };
        while (y < rows) {
            if (p + 2 > n) fail("run-length data ends early (truncated)");
            // Each pair is a count and a value. A count above zero repeats the value; a count of
            // zero makes the value an escape code.
            const unsigned count = b[p], value = b[p + 1];
            p += 2;
            if (count > 0) {
                // In 4-bit mode the two nibbles alternate, high one first. Count 3 with value 0x3A
                // gives 3, 10, 3.
                for (unsigned i = 0; i < count; ++i) put(rle4 ? ((i & 1) ? value & 15 : value >> 4) : value);
            } else if (value == 0) {
                flush_row();
            } else if (value == 1) {
                flush_row();
                break;  // end of bitmap: the rows not reached stay black
            } else if (value == 2) {
                if (p + 2 > n) fail("run-length data ends early (truncated)");
                // A delta moves right dx pixels and down dy rows, keeping x across the rows it
                // skips. The row loop stops at the last row.
                const unsigned dx = b[p], dy = b[p + 1];
                p += 2;
                for (unsigned i = 0; i < dy && y < rows; ++i) {
                    const std::int64_t keep = x;
                    flush_row();
                    x = keep;
                }
                x += dx;
            } else {
                // Absolute mode: value literal pixels follow, two per byte at 4 bits, padded to an
                // even byte count. With rle4 and value 5, three bytes are read and p advances 4.
                const std::uint64_t bytes_used = rle4 ? (value + 1) / 2 : value;
                if (p + bytes_used > n) fail("run-length data ends early (truncated)");
                for (unsigned i = 0; i < value; ++i) put(rle4 ? ((i & 1) ? b[p + i / 2] & 15 : b[p + i / 2] >> 4) : b[p + i]);
                p += bytes_used + (bytes_used & 1);
            }
        }
        ReducedImage out = reducer.finish();
        return out;
    }
    if (!(compression == 0 || compression == 3 || compression == 6)) fail("unsupported compression");
    if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) fail("invalid bit depth");
    // Each row is padded to a multiple of 4 bytes. Three pixels at 24 bits take 72 bits, which
    // gives (72 + 31) / 32 = 3 words, or 12 bytes.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
    // The whole pixel array is checked once here, so each row read in the loop stays inside the
    // file.
    if (!in_bounds(data, stride * static_cast<std::uint64_t>(rows), n)) fail("pixel data extends past end of file");
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
    // Uncompressed 16-bit data is 5-5-5 and uncompressed 32-bit data is 8-8-8; explicit masks
    // apply only to compression 3 or 6.
    if (compression == 0 && bpp == 16) masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
    if (compression == 0 && bpp == 32) masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
    // Shifts the field down to its lowest set bit, then scales it to 0..255. For mask 0x7c00 the
    // shift is 10 and max is 31, so 31 maps to 255 and 16 to 131. An empty mask gives 0.
    auto channel = [](std::uint32_t v, std::uint32_t mask) -> std::uint8_t {
        if (mask == 0) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const std::uint32_t max = mask >> shift;
        return static_cast<std::uint8_t>(((v & mask) >> shift) * 255u / max);
    };
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = b.data() + data + static_cast<std::uint64_t>(r) * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* px = rgb.data() + 3 * x;
            switch (bpp) {
            // At 1 bit per pixel the highest bit of each byte is the leftmost pixel.
            case 1: palette((row[x >> 3] >> (7 - (x & 7))) & 1, px); break;
            case 4: palette((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4, px); break;
            case 8: palette(row[x], px); break;
            case 24: px[0] = row[3 * x + 2], px[1] = row[3 * x + 1], px[2] = row[3 * x]; break;
            default: {
                const std::uint32_t v = bpp == 16 ? le16(b, data + r * stride + 2 * x) : le32(b, data + r * stride + 4 * x);
                px[0] = channel(v, masks[0]);
                px[1] = channel(v, masks[1]);
                px[2] = channel(v, masks[2]);
            }
            }
        }
        // File rows are read in order; bottom-up files are turned around to give the Reducer
        // top-down row numbers.
        reducer.add_row(bottom_up ? rows - 1 - r : r, rgb.data(), 3);
    }
    return reducer.finish();
}

}  // namespace tessaline
