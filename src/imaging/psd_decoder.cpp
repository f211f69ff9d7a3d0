// Photoshop files keep a flattened copy of the whole image after the layers;
// that composite is what we decode. Its channels follow one another (all rows
// of the first channel, then the next), so each channel is reduced on its own
// grid and the grids are combined at the end.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/byte_reader.h"
#include "imaging/decoders.h"
#include "imaging/reducer.h"
#include "models/errors.h"

namespace tessaline {
namespace {

// Every format error below comes through here, so all messages carry the "PSD: " prefix and leave
// as InvalidValueError.
[[noreturn]] void _fail(const std::string& what) { throw InvalidValueError("PSD: " + what); }

// PackBits, as Photoshop writes it; false when the row does not come out at
// exactly `out_size` bytes from exactly the bytes given.
bool _unpack_bits(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) {
    // i walks the packed input and o the unpacked row. Each run is checked against the room left
    // on both sides before it is written.
    std::size_t i = 0, o = 0;
    while (i < in_size && o < out_size) {
        // The count byte is signed: 0..127 copy n + 1 bytes, -127..-1 repeat one.
        const int n = in[i] < 0x80 ? int{in[i]} : int{in[i]} - 256;
        ++i;
        if (n >= 0) {
            const std::size_t count = static_cast<std::size_t>(n) + 1;
            // A run longer than the input left or the room left rejects the row, instead of
            // reading or writing past either buffer.
            if (count > in_size - i || count > out_size - o) return false;
            std::memcpy(out + o, in + i, count);
            i += count;
            o += count;
        } else if (n != -128) {
            const std::size_t count = static_cast<std::size_t>(1 - n);
            if (i >= in_size || count > out_size - o) return false;
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
    // Input that runs out early leaves o short of out_size and fails here.
    return o == out_size;
}

// The 8-bit value of sample x of a row of `depth`-bit samples.
inline std::uint8_t _sample8(const std::uint8_t* row, std::size_t x, unsigned depth) {
    switch (depth) {
    // Bits are packed most significant first, so pixel 10 is bit 5 of byte 1. A set bit reads as
    // 0.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;  // 1 is black
    case 8: return row[x];
    // Only the first byte of each 16-bit sample is kept, so 0x80FF reads as 128.
    case 16: return row[2 * x];
    default: {
        // The four bytes are assembled first byte highest and reinterpreted as a float. The range
        // 0..1 maps to 0..255, so 0.5 gives lround(127.5) = 128. NaN fails the comparison below
        // and gives 0.
        std::uint32_t bits = (std::uint32_t{row[4 * x]} << 24) | (row[4 * x + 1] << 16) | (row[4 * x + 2] << 8) | row[4 * x + 3];
        float f;
        std::memcpy(&f, &bits, 4);
        if (!(f > 0.0f)) return 0;  // also NaN
        return f >= 1.0f ? 255 : static_cast<std::uint8_t>(std::lround(f * 255.0f));
    }
    }
}

// Undoes Photoshop's "ZIP with prediction": deltas along the row, per
// sample for 8 and 16 bits; for 32 bits per byte over the row, whose bytes
// are stored as all first bytes, then all second bytes, and so on.
void _unpredict(std::uint8_t* row, std::uint32_t width, unsigned depth, std::vector<std::uint8_t>& scratch) {
    // This is a running sum modulo 256, so stored 10, 5, 250 become 10, 15, 9. Depth 1 matches no
    // branch and is left as stored.
    if (depth == 8) {
        for (std::uint32_t x = 1; x < width; ++x) row[x] = static_cast<std::uint8_t>(row[x] + row[x - 1]);
    } else if (depth == 16) {
        for (std::size_t x = 1; x < width; ++x) {
            // Each sample is read high byte first and added to the restored sample before it. Only
            // the low 16 bits are stored back, so 0xFFFF + 2 becomes 1.
            const unsigned v = ((row[2 * x] << 8) | row[2 * x + 1]) + ((row[2 * x - 2] << 8) | row[2 * x - 1]);
            row[2 * x] = static_cast<std::uint8_t>(v >> 8);
            row[2 * x + 1] = static_cast<std::uint8_t>(v);
        }
    } else if (depth == 32) {
        const std::size_t n = std::size_t{width} * 4;
        for (std::size_t i = 1; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
        // The delta ran over all 4 * width bytes as one sequence. Interleaving then reads from a
        // copy, because writing in place would overwrite plane bytes not yet read. With width 2,
        // the bytes a0 a1 b0 b1 c0 c1 d0 d1 become a0 b0 c0 d0 a1 b1 c1 d1.
        scratch.assign(row, row + n);
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t k = 0; k < 4; ++k) row[4 * x + k] = scratch[k * std::size_t{width} + x];
    }
}

}  // namespace

ReducedImage decode_psd(ByteSpan b, const ReduceRequest& request) {
    // verify_image() has the full story of what is checked; the decoder
    // repeats only the checks it relies on.
    const std::uint64_t n = b.size();
    if (n < 26) _fail("header cut short");
    const unsigned version = be16(b, 4);
    const unsigned channels = be16(b, 12);
    const std::uint32_t height = be32(b, 14), width = be32(b, 18);
    const unsigned depth = be16(b, 22), mode = be16(b, 24);
    // Only depths 1, 8, 16 and 32 pass. Version 2 widens the third section's length to 8 bytes and
    // the run-length counts to 4 bytes.
    if ((version != 1 && version != 2) || channels < 1 || channels > 56 || width < 1 || height < 1 ||
        width > 300000 || height > 300000 || !(depth == 1 || depth == 8 || depth == 16 || depth == 32))
        _fail("invalid header");
    std::uint64_t pos = 26;
    ByteSpan palette;
    // Three length-prefixed sections lie between the header and the image data. Each is
    // bounds-checked and skipped, and only the first is kept, as the palette.
    for (int s = 0; s < 3; ++s) {
        const unsigned field = (s == 2 && version == 2) ? 8 : 4;
        if (!in_bounds(pos, field, n)) _fail("file ends inside its sections");
        const std::uint64_t length = field == 8 ? be64(b, pos) : be32(b, pos);
        if (!in_bounds(pos + field, length, n)) _fail("a section extends past end of file");
        // The palette is 256 entries in three planes; emit reads red at i, green at 256 + i and
        // blue at 512 + i.
        if (s == 0 && length >= 768) palette = b.subspan(pos + field, 768);
        pos += field + length;
    }
    if (!in_bounds(pos, 2, n)) _fail("file ends before its image data");
    const unsigned compression = be16(b, pos);
    pos += 2;

    // Which stored channels make the picture: gray, RGB or CMYK.
    unsigned used = 1;
    // Any other mode, or a mode with too few channels, decodes only the first stored channel.
    // Extra channels such as alpha are never decoded.
    if (mode == 3 && channels >= 3) used = 3;
    if (mode == 4 && channels >= 4) used = 4;
    if (mode == 2 && palette.empty()) _fail("indexed image without a palette");

    int out_w = 0, out_h = 0;
    reduced_size(width, height, request, &out_w, &out_h);
    std::vector<Reducer> grids;
    // Each used channel gets its own gray grid. Indexed images instead get one RGB grid, filled
    // from the palette.
    for (unsigned c = 0; c < used; ++c) grids.emplace_back(width, height, out_w, out_h, mode != 2);
    const std::size_t row_bytes = depth == 1 ? (std::size_t{width} + 7) / 8 : std::size_t{width} * (depth / 8);
    std::vector<std::uint8_t> row(row_bytes), gray(std::size_t{width} * (mode == 2 ? 3 : 1)), scratch;

    // Indexed rows are read one byte per pixel as a palette index. Other rows go through _sample8.
    auto emit = [&](unsigned c, std::uint32_t y) {
        if (c >= used) return;
        if (mode == 2) {
            for (std::size_t x = 0; x < width; ++x) {
                const unsigned i = row[x];
                gray[3 * x] = palette[i];
                gray[3 * x + 1] = palette[256 + i];
                gray[3 * x + 2] = palette[512 + i];
            }
            grids[c].add_row(y, gray.data(), 3);
            return;
        }
        for (std::size_t x = 0; x < width; ++x) gray[x] = _sample8(row.data(), x, depth);
        grids[c].add_row(y, gray.data(), 1);
    };

    // Offsets and count tables cover every stored channel, even though only the first `used`
    // channels are read.
    const std::uint64_t rows = std::uint64_t{channels} * height;
    if (compression == 0) {
        if (!in_bounds(pos, rows * row_bytes, n)) _fail("image data extends past end of file");
        for (unsigned c = 0; c < used; ++c) {
            for (std::uint32_t y = 0; y < height; ++y) {
                std::memcpy(row.data(), b.data() + pos + (std::uint64_t{c} * height + y) * row_bytes, row_bytes);
                emit(c, y);
            }
        }
    } else if (compression == 1) {
        // A table of byte counts comes first, one per row of every channel, followed by the packed
        // rows in the same order. Because channels are read in order from 0, data can advance by
        // each count in turn.
        const unsigned field = version == 2 ? 4 : 2;
        if (!in_bounds(pos, rows * field, n)) _fail("run-length byte counts extend past end of file");
        std::uint64_t data = pos + rows * field;
        for (unsigned c = 0; c < used; ++c) {
            for (std::uint32_t y = 0; y < height; ++y) {
                const std::uint64_t i = std::uint64_t{c} * height + y;
                const std::uint64_t count = field == 4 ? be32(b, pos + i * 4) : be16(b, pos + i * 2);
                if (!in_bounds(data, count, n)) _fail("run-length data extends past end of file");
                if (!_unpack_bits(b.data() + data, count, row.data(), row_bytes))
                    _fail("run-length data of channel " + std::to_string(c) + " row " + std::to_string(y) +
                          " is corrupt");
                emit(c, y);
                data += count;
            }
        }
    } else if (compression == 2 || compression == 3) {
        // One inflate state serves every row. Each row takes exactly row_bytes of output and
        // resumes where the last row stopped.
        z_stream z;
        std::memset(&z, 0, sizeof z);
        if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
        // inflateEnd runs on every exit, including the throws from _fail.
        struct End {
            z_stream* z;
            ~End() { inflateEnd(z); }
        } end{&z};
        z.next_in = const_cast<Bytef*>(b.data() + pos);
        const std::uint64_t available = n - pos;
        z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(available, 0xffffffffu));
        for (unsigned c = 0; c < used; ++c) {
            for (std::uint32_t y = 0; y < height; ++y) {
                z.next_out = row.data();
                z.avail_out = static_cast<uInt>(row_bytes);
                while (z.avail_out > 0) {
                    const int r = inflate(&z, Z_NO_FLUSH);
                    // A stream that ends before the row is full is reset and continues on the
                    // remaining input. Some writers start a new stream per channel.
                    if (r == Z_STREAM_END && z.avail_out > 0) {
                        // Some writers start a new stream per channel.
                        if (inflateReset(&z) != Z_OK || z.avail_in == 0) _fail("compressed image data ends early");
                        continue;
                    }
                    if (r != Z_OK && r != Z_STREAM_END) _fail("compressed image data is corrupt");
                    // Z_OK with no input left and room still in the row means the data stops
                    // mid-row.
                    if (r == Z_OK && z.avail_in == 0 && z.avail_out > 0) _fail("compressed image data ends early");
                }
                // Prediction is undone only after the whole row is inflated, since each delta
                // needs the bytes before it.
                if (compression == 3) _unpredict(row.data(), width, depth, scratch);
                emit(c, y);
            }
        }
    } else {
        _fail("invalid image data compression " + std::to_string(compression));
    }

    std::vector<ReducedImage> planes;
    planes.reserve(grids.size());
    for (Reducer& g : grids) planes.push_back(g.finish());
    ReducedImage out = planes[0];
    if (mode == 2) {
        // Colours are averaged as RGB first, and then folded to luma.
        if (request.gray) {
            ReducedImage g = out;
            g.channels = 1;
            g.pixels.resize(static_cast<std::size_t>(out_w) * out_h);
            for (std::size_t i = 0; i < g.pixels.size(); ++i)
                g.pixels[i] = luma(out.pixels[3 * i], out.pixels[3 * i + 1], out.pixels[3 * i + 2]);
            out = g;
        }
    } else if (used >= 3) {
        // The planes are merged cell by cell after reduction, since each channel was reduced on
        // its own grid.
        const std::size_t cells = static_cast<std::size_t>(out_w) * out_h;
        out.channels = request.gray ? 1 : 3;
        out.pixels.assign(cells * out.channels, 0.0f);
        for (std::size_t i = 0; i < cells; ++i) {
            float r = planes[0].pixels[i], g = planes[1].pixels[i], bl = planes[2].pixels[i];
            if (used == 4) {
                // Photoshop stores CMYK inverted: 255 is no ink.
                const float k = planes[3].pixels[i] / 255.0f;
                r *= k;
                g *= k;
                bl *= k;
            }
            if (request.gray) {
                out.pixels[i] = luma(r, g, bl);
            } else {
                out.pixels[3 * i] = r;
                out.pixels[3 * i + 1] = g;
                out.pixels[3 * i + 2] = bl;
            }
        }
    } else if (!request.gray) {
        ReducedImage rgb = out;
        rgb.channels = 3;
        rgb.pixels.resize(out.pixels.size() * 3);
        for (std::size_t i = 0; i < out.pixels.size(); ++i)
            rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = out.pixels[i];
        out = rgb;
    }
    out.source_width = width;
    out.source_height = height;
    return out;
}

}  // namespace tessaline
