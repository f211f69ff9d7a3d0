// Structure walks of every format we open. None of them decodes pixel data;
// each checks that the file's containers are whole and consistent, so a file
// cut short or scrambled by a failed copy is caught even where a decoder
// would paper over it.
#include "imaging/image_check.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <zlib.h>

#include "imaging/byte_reader.h"
#include "models/errors.h"

namespace tessaline {
namespace {

using std::to_string;

// Every structural failure below is thrown as InvalidValueError through this one call, so callers
// see a single kind for damaged files.
[[noreturn]] void _fail(const std::string& message) { throw InvalidValueError(message); }

// ---------------------------------------------------------------- JPEG

bool _is_sof(unsigned m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Names a marker for messages: table and restart segments by their standard abbreviation, frame
// headers as SOFn, application segments as APPn, and anything else by its hex byte.
std::string _marker_name(unsigned m) {
    switch (m) {
    case 0xC4: return "DHT";
    case 0xDB: return "DQT";
    case 0xDA: return "SOS";
    case 0xDD: return "DRI";
    case 0xFE: return "COM";
    case 0xCC: return "DAC";
    default: break;
    }
    if (_is_sof(m)) return "SOF" + to_string(m - 0xC0);
    if (m >= 0xE0 && m <= 0xEF) return "APP" + to_string(m - 0xE0);
    return hex_byte(m);
}

// All truncation messages go through here, so they share one opening and carry the file's size;
// `where` says which part of the walk ran out.
[[noreturn]] void _jpeg_truncated(std::size_t size, const std::string& where) {
    _fail("JPEG ends before end-of-image marker (truncated " + where + ", file has " + to_string(size) +
          " bytes)");
}

// Walks the marker segments from just past the start-of-image marker, which sniff_format already
// matched at offset 0, up to end-of-image. It records the frame's component ids so each scan can
// be checked against them. It counts scans so that an end-of-image with no image data before it is
// refused. It skips entropy-coded data by searching for the next marker that is not part of the
// scan.
void _verify_jpeg(ByteSpan b) {
    const std::size_t n = b.size();
    std::size_t pos = 2;
    bool have_frame = false;
    int scans = 0;
    unsigned component_ids[4] = {};
    unsigned component_count = 0;
    for (;;) {
        // Running out of bytes between segments means end-of-image was never reached.
        if (pos >= n) _jpeg_truncated(n, "after " + to_string(scans) + " scan(s), between marker segments");
        if (b[pos] != 0xFF)
            _fail("JPEG marker expected at offset " + to_string(pos) + ", found byte " + hex_byte(b[pos]));
        while (pos < n && b[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) _jpeg_truncated(n, "inside a marker");
        const unsigned m = b[pos];
        // at is the offset of the last 0xFF before the marker code, so messages point at the
        // marker itself even after fill bytes.
        const std::size_t at = pos - 1;
        ++pos;
        if (m == 0xD9) {
            if (scans == 0) _fail("JPEG has no image data: end-of-image marker at offset " + to_string(at) +
                                  " before any scan");
            return;  // anything after end-of-image (camera trailers, videos) is allowed
        }
        // 0x00 is only valid as a stuffed byte inside scan data, and 0xD8 would be a second
        // start-of-image.
        if (m == 0x00 || m == 0xD8)
            _fail("JPEG has an invalid marker " + hex_byte(m) + " at offset " + to_string(at));
        // These markers carry no length field, so the walk moves straight on.
        if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) continue;  // standalone markers
        if (pos + 2 > n) _jpeg_truncated(n, "in the length of marker " + _marker_name(m) + " at offset " + to_string(at));
        // The length counts its own two bytes but not the marker, so anything below 2 is invalid
        // and the payload is length - 2 bytes starting at pos + 2.
        const std::size_t length = be16(b, pos);
        if (length < 2)
            _fail("JPEG marker " + _marker_name(m) + " at offset " + to_string(at) + " has an invalid length " +
                  to_string(length));
        if (!in_bounds(pos, length, n))
            _jpeg_truncated(n, "in marker segment " + _marker_name(m) + " at offset " + to_string(at) + " of " +
                                   to_string(length) + " bytes");
        const ByteSpan seg = b.subspan(pos + 2, length - 2);
        const std::string where = "JPEG " + _marker_name(m) + " at offset " + to_string(at);
        if (_is_sof(m)) {
            if (have_frame) _fail(where + ": a second frame header");
            if (seg.size() < 6) _fail(where + ": frame header too short");
            const unsigned precision = seg[0];
            const unsigned height = be16(seg, 1);
            const unsigned width = be16(seg, 3);
            const unsigned nf = seg[5];
            // The lossless processes (SOF3, SOF7, SOF11, SOF15) allow any precision from 2 to 16;
            // all others allow only 8 or 12.
            const bool lossless = m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF;
            if (!(precision == 8 || precision == 12 || (lossless && precision >= 2 && precision <= 16)))
                _fail(where + ": invalid sample precision " + to_string(precision));
            if (width == 0 || height == 0)
                _fail(where + ": invalid image size " + to_string(width) + "x" + to_string(height));
            if (nf < 1 || nf > 4) _fail(where + ": invalid component count " + to_string(nf));
            // Each component takes three bytes after the six-byte header, so three components need
            // exactly 15 bytes; any slack or shortfall is refused.
            if (seg.size() != 6 + 3 * nf) _fail(where + ": frame header length does not match its components");
            for (unsigned i = 0; i < nf; ++i) {
                const unsigned id = seg[6 + 3 * i];
                const unsigned h = seg[7 + 3 * i] >> 4;
                const unsigned v = seg[7 + 3 * i] & 15;
                const unsigned tq = seg[8 + 3 * i];
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    _fail(where + ": component " + to_string(id) + " has invalid sampling factors " +
                          to_string(h) + "x" + to_string(v));
                if (tq > 3) _fail(where + ": component " + to_string(id) + " uses quantisation table " + to_string(tq));
                // The array has room for four ids, which the nf check above guarantees is enough.
                component_ids[i] = id;
            }
            component_count = nf;
            have_frame = true;
        } else if (m == 0xDA) {
            if (!have_frame) _fail(where + ": scan before the frame header");
            if (seg.empty()) _fail(where + ": scan header too short");
            const unsigned ns = seg[0];
            // The count byte is followed by two bytes per component and three closing bytes, so a
            // scan of 3 components is 4 + 6 = 10 bytes long.
            if (ns < 1 || ns > 4 || seg.size() != 4 + 2 * ns) _fail(where + ": invalid scan header");
            for (unsigned i = 0; i < ns; ++i) {
                const unsigned id = seg[1 + 2 * i];
                bool known = false;
                for (unsigned c = 0; c < component_count; ++c) known = known || component_ids[c] == id;
                if (!known) _fail(where + ": scan names unknown component " + to_string(id));
                // The high nibble selects the DC table and the low nibble the AC table; only
                // tables 0 to 3 exist.
                if ((seg[2 + 2 * i] >> 4) > 3 || (seg[2 + 2 * i] & 15) > 3)
                    _fail(where + ": scan uses an invalid entropy table");
            }
            ++scans;
            // Entropy-coded data runs to the next marker that is neither a
            // stuffed zero nor a restart marker.
            pos += length;
            // memchr jumps from one 0xFF to the next. A 0xFF followed by 0x00 is a stuffed data
            // byte and one followed by RST0 to RST7 is a restart; both belong to the scan, and any
            // other code ends it. For the bytes FF 00 FF D9, the first pair is skipped and the
            // walk stops on the second FF.
            for (;;) {
                const void* ff = pos < n ? std::memchr(b.data() + pos, 0xFF, n - pos) : nullptr;
                if (ff == nullptr)
                    _jpeg_truncated(n, "in the entropy-coded data of scan " + to_string(scans) + " starting at offset " +
                                           to_string(at + 2 + length));
                std::size_t q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - b.data());
                // r steps over any run of extra 0xFF fill bytes so that c is the real code; a file
                // that ends inside them leaves the scan unfinished.
                std::size_t r = q + 1;
                while (r < n && b[r] == 0xFF) ++r;
                if (r >= n)
                    _jpeg_truncated(n, "in the entropy-coded data of scan " + to_string(scans) + " starting at offset " +
                                           to_string(at + 2 + length));
                const unsigned c = b[r];
                if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
                    pos = r + 1;
                    continue;
                }
                // pos is set back to the marker's 0xFF. The continue then skips the shared pos +=
                // length, so the outer loop reads that marker next as a segment.
                pos = r - 1;  // the 0xFF of the marker that ends the scan
                break;
            }
            continue;
        } else if (m == 0xC4) {
            // One DHT segment may hold several tables. Each is a class-and-number byte, sixteen
            // counts of codes per length, then that many symbol bytes, so counts totalling 12 make
            // a 17 + 12 = 29 byte table.
            std::size_t p = 0;
            while (p < seg.size()) {
                if (p + 17 > seg.size()) _fail(where + ": Huffman table header cut short");
                if ((seg[p] >> 4) > 1 || (seg[p] & 15) > 3) _fail(where + ": invalid Huffman table class or number");
                std::size_t count = 0;
                for (int i = 1; i <= 16; ++i) count += seg[p + i];
                // No table may list more than 256 symbols, and its symbols must fit in what is
                // left of the segment.
                if (count > 256 || p + 17 + count > seg.size()) _fail(where + ": invalid Huffman table");
                p += 17 + count;
            }
        } else if (m == 0xDB) {
            // Each quantisation table is a precision-and-number byte followed by 64 entries, one
            // byte each at precision 0 or two bytes each (128 bytes) at precision 1. Tables repeat
            // until the segment ends.
            std::size_t p = 0;
            while (p < seg.size()) {
                const unsigned pq = seg[p] >> 4;
                if (pq > 1 || (seg[p] & 15) > 3) _fail(where + ": invalid quantisation table precision or number");
                const std::size_t table = pq ? 128 : 64;
                if (p + 1 + table > seg.size()) _fail(where + ": quantisation table cut short");
                p += 1 + table;
            }
        } else if (m == 0xDD) {
            // A restart interval segment holds exactly one 16-bit value.
            if (seg.size() != 2) _fail(where + ": invalid restart interval segment");
        }
        // Every other segment, APPn and COM included, is skipped by its length without looking
        // inside.
        pos += length;
    }
}

// ---------------------------------------------------------------- PNG

std::string _chunk_name(ByteSpan b, std::size_t at) {
    // The four type bytes are made printable for messages, with any byte outside visible ASCII
    // shown as '?'.
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(b[at + i]);
        s += (c >= 0x21 && c <= 0x7e) ? c : '?';
    }
    return s;
}

bool _is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks the chunks from just past the eight-byte signature, checking each chunk's type, length and
// CRC. It then applies the ordering rules: IHDR first and only once, PLTE before image data, IDAT
// chunks consecutive, and IEND after at least one IDAT, which ends the walk.
void _verify_png(ByteSpan b) {
    const std::size_t n = b.size();
    std::size_t pos = 8;
    bool seen_ihdr = false, seen_plte = false, seen_idat = false, idat_ended = false;
    unsigned color_type = 0;
    for (;;) {
        // Every chunk starts with a four-byte length and a four-byte type; fewer than eight bytes
        // left means IEND was never reached.
        if (pos + 8 > n)
            _fail("PNG ends before IEND chunk (truncated at offset " + to_string(n) + ")");
        const std::uint32_t length = be32(b, pos);
        const std::string name = _chunk_name(b, pos + 4);
        const std::string where = "PNG chunk " + name + " at offset " + to_string(pos);
        if (!(_is_letter(b[pos + 4]) && _is_letter(b[pos + 5]) && _is_letter(b[pos + 6]) && _is_letter(b[pos + 7])))
            _fail("PNG chunk at offset " + to_string(pos) + " has an invalid type");
        if (length > 0x7fffffffu) _fail(where + ": invalid length " + to_string(length));
        // The data plus the four-byte CRC after it must lie within the file.
        if (!in_bounds(pos + 8, std::uint64_t{length} + 4, n))
            _fail("PNG ends before IEND chunk (" + name + " chunk at offset " + to_string(pos) + " of " +
                  to_string(length) + " bytes is cut short; file has " + to_string(n) + " bytes)");
        const std::uint32_t stored = be32(b, pos + 8 + length);
        // The CRC covers the type and the data (length + 4 bytes from pos + 4) but not the length
        // field; crc32(0, nullptr, 0) is zlib's initial value.
        const std::uint32_t computed = static_cast<std::uint32_t>(
            crc32(crc32(0, nullptr, 0), b.data() + pos + 4, static_cast<uInt>(length + 4)));
        if (stored != computed) _fail(where + ": CRC mismatch");
        const ByteSpan data = b.subspan(pos + 8, length);
        if (!seen_ihdr && name != "IHDR") _fail(where + ": the first chunk is not IHDR");
        if (name == "IHDR") {
            if (seen_ihdr) _fail(where + ": a second IHDR");
            // IHDR is 13 bytes: width and height, four bytes each, then bit depth, colour type,
            // compression, filter and interlace, one byte each.
            if (length != 13) _fail(where + ": invalid length " + to_string(length));
            const std::uint32_t w = be32(data, 0), h = be32(data, 4);
            const unsigned depth = data[8];
            color_type = data[9];
            if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu)
                _fail(where + ": invalid image size " + to_string(w) + "x" + to_string(h));
            bool ok = false;
            // Gray allows depths 1 to 16, palette images 1 to 8, and RGB, gray-alpha and RGBA only
            // 8 or 16. An unknown colour type fails inside the switch.
            switch (color_type) {
            case 0: ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
            case 3: ok = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
            case 2: case 4: case 6: ok = depth == 8 || depth == 16; break;
            default: _fail(where + ": invalid colour type " + to_string(color_type));
            }
            if (!ok) _fail(where + ": invalid bit depth " + to_string(depth) + " for colour type " + to_string(color_type));
            if (data[10] != 0 || data[11] != 0) _fail(where + ": invalid compression or filter method");
            if (data[12] > 1) _fail(where + ": invalid interlace method " + to_string(data[12]));
            seen_ihdr = true;
        } else if (name == "PLTE") {
            if (seen_idat) _fail(where + ": palette after image data");
            // A palette holds 1 to 256 RGB triples, so its length is a nonzero multiple of 3 no
            // larger than 768.
            if (length == 0 || length % 3 != 0 || length > 768) _fail(where + ": invalid palette length " + to_string(length));
            seen_plte = true;
        } else if (name == "IDAT") {
            if (idat_ended) _fail(where + ": image data chunks are not consecutive");
            if (color_type == 3 && !seen_plte) _fail(where + ": palette image without PLTE chunk");
            seen_idat = true;
        } else if (name == "IEND") {
            if (!seen_idat) _fail(where + ": no IDAT chunk before IEND");
            return;  // bytes after IEND are not part of the image
        } else {
            // Any other chunk after IDAT closes the run of image data, so a later IDAT is refused
            // as not consecutive.
            if (seen_idat) idat_ended = true;
            // Bit 5 of the first type byte, a lowercase first letter, marks a chunk as ancillary.
            // An unknown chunk with that bit clear is critical and cannot be skipped.
            if (!(b[pos + 4] & 0x20)) _fail(where + ": unknown critical chunk");
        }
        // The length, type and CRC fields add 12 bytes to the data.
        pos += 12 + std::size_t{length};
    }
}

// ---------------------------------------------------------------- TIFF

struct TiffWalker {
    // The whole file; every offset the walker reads is absolute within it. seen and ifd_count are
    // shared across the main chain and every SubIFD chain, so loops and runaway chains are caught
    // anywhere.
    ByteSpan b;
    // Set from the header's first byte: 'I' selects little-endian, anything else big-endian.
    bool little = true;
    bool big = false;  // BigTIFF
    // Offsets of the IFDs already walked; meeting one again means the chain loops.
    std::unordered_set<std::uint64_t> seen;
    int ifd_count = 0;

    std::uint16_t u16(std::uint64_t at) const { return little ? le16(b, at) : be16(b, at); }
    std::uint32_t u32(std::uint64_t at) const { return little ? le32(b, at) : be32(b, at); }
    std::uint64_t u64(std::uint64_t at) const { return little ? le64(b, at) : be64(b, at); }

    // Bytes per value for each TIFF field type, so type 3 (SHORT) is 2 and type 5 (RATIONAL) is 8.
    // Types not listed give 0, and walk() skips their entries.
    static unsigned type_size(unsigned type) {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
        }
    }

    // One tag's values: how many there are, their type, and the absolute offset where they start,
    // which is either inside the entry or wherever its offset field points.
    struct Values {
        std::uint64_t count = 0;
        unsigned type = 0;
        std::uint64_t data = 0;  // where the values are
        bool present = false;
    };

    // Reads value i as an unsigned integer; types with no case here (2, 5, 10, 11 and 12) read as
    // 0.
    std::uint64_t value(const Values& v, std::uint64_t i) const {
        const std::uint64_t at = v.data + i * type_size(v.type);
        switch (v.type) {
        case 1: case 6: case 7: return b[at];
        case 3: case 8: return u16(at);
        case 4: case 9: case 13: return u32(at);
        case 16: case 17: case 18: return u64(at);
        default: return 0;
        }
    }

    // Walks one chain of IFDs. For each one it reads the entry count, checks that every entry's
    // values fit in the file, checks the strip and tile extents, recurses into SubIFDs, and
    // follows the next-IFD offset until that offset is 0. label is taken by value because it is
    // rewritten for each following IFD.
    void walk(std::uint64_t offset, std::string label) {
        const std::uint64_t n = b.size();
        while (offset != 0) {
            const std::string where = "TIFF " + label + " at offset " + to_string(offset);
            // A repeated offset means the chain, or a SubIFD, points back to an IFD already
            // walked; without this check the walk would not end. The 4096 cap also bounds how deep
            // the SubIFD recursion can go.
            if (!seen.insert(offset).second) _fail("TIFF IFD chain loops back to offset " + to_string(offset));
            if (++ifd_count > 4096) _fail("TIFF file has more than 4096 IFDs");
            // Classic TIFF uses a 2-byte count, 12-byte entries and a 4-byte next offset; BigTIFF
            // uses 8, 20 and 8.
            const unsigned head = big ? 8 : 2, entry_size = big ? 20 : 12, next_size = big ? 8 : 4;
            if (!in_bounds(offset, head, n)) _fail(where + ": IFD lies past end of file (file has " + to_string(n) + " bytes)");
            const std::uint64_t count = big ? u64(offset) : u16(offset);
            if (count == 0) _fail(where + ": IFD has no entries");
            // The 65535 cap, checked first, keeps count * entry_size small for BigTIFF's 8-byte
            // count. The entries and the next offset after them must then fit in the file.
            if (count > 65535 || !in_bounds(offset + head, count * entry_size + next_size, n))
                _fail(where + ": IFD of " + to_string(count) + " entries extends past end of file (file has " +
                      to_string(n) + " bytes)");
            Values strip_off, strip_len, tile_off, tile_len, sub_ifds;
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t e = offset + head + i * entry_size;
                const unsigned tag = u16(e);
                Values v;
                v.type = u16(e + 2);
                v.count = big ? u64(e + 4) : u32(e + 4);
                const unsigned size = type_size(v.type);
                if (size == 0) continue;  // unknown types are skipped, as readers do
                const std::uint64_t inline_room = big ? 8 : 4;
                const std::uint64_t field = e + (big ? 12 : 8);
                // Values that fit in the entry's value field (4 bytes, or 8 in BigTIFF) are stored
                // there, and larger ones at the offset the field holds. Two SHORTs (4 bytes) are
                // inline in classic TIFF, while three are not.
                v.data = v.count * size <= inline_room ? field : (big ? u64(field) : u32(field));
                v.present = true;
                // Checking the count against the file size first keeps count * size from growing
                // beyond eight times the file size before the bounds check.
                if (v.count > n || !in_bounds(v.data, v.count * size, n))
                    _fail(where + ": values of tag " + to_string(tag) + " at offset " + to_string(v.data) +
                          " extend past end of file (file has " + to_string(n) + " bytes)");
                // Empty tags were bounds-checked but are not kept, so a zero-count offsets tag
                // counts as absent.
                if (v.count == 0) continue;
                // 273 and 279 are StripOffsets and StripByteCounts, 324 and 325 are TileOffsets
                // and TileByteCounts, and 330 is SubIFDs; if a tag repeats within an IFD, the last
                // entry wins.
                switch (tag) {
                case 273: strip_off = v; break;
                case 279: strip_len = v; break;
                case 324: tile_off = v; break;
                case 325: tile_len = v; break;
                case 330: sub_ifds = v; break;
                default: break;
                }
            }
            check_extents(where, "strip", strip_off, strip_len);
            check_extents(where, "tile", tile_off, tile_len);
            if (sub_ifds.present) {
                // Each SubIFD offset starts a chain of its own, walked with the same seen set and
                // count.
                for (std::uint64_t i = 0; i < sub_ifds.count; ++i)
                    walk(value(sub_ifds, i), "SubIFD " + to_string(i) + " of " + label);
            }
            // The next-IFD offset follows the last entry; a value of 0 ends the loop.
            const std::uint64_t next_at = offset + head + count * entry_size;
            offset = big ? u64(next_at) : u32(next_at);
            // Later IFDs are labelled by the running count over the whole walk, SubIFDs included.
            label = "IFD " + to_string(ifd_count);
        }
    }

    // Width and height are not demanded beside the extents: raw formats built
    // on TIFF (CR2) keep their sensor's size elsewhere.
    void check_extents(const std::string& where, const char* kind, const Values& off, const Values& len) const {
        if (!off.present || !len.present) return;  // readers estimate missing byte counts
        // Offsets and byte counts must pair up one to one.
        if (len.count != off.count)
            _fail(where + ": " + to_string(off.count) + " " + kind + " offsets but " + to_string(len.count) +
                  " byte counts");
        const std::uint64_t n = b.size();
        for (std::uint64_t i = 0; i < off.count; ++i) {
            const std::uint64_t o = value(off, i), l = value(len, i);
            // A zero byte count marks an empty strip or tile, and its offset is not checked.
            if (l == 0) continue;
            if (!in_bounds(o, l, n))
                _fail(where + ": " + kind + " " + to_string(i) + " at offset " + to_string(o) + " (" + to_string(l) +
                      " bytes) extends past end of file (file has " + to_string(n) + " bytes)");
        }
    }
};

// The first byte sets the byte order and bytes 2 to 3 hold the magic. A magic of 43 means BigTIFF,
// whose header must hold 8 at offset 4 and an 8-byte first IFD offset at offset 8. Otherwise a
// 4-byte first offset sits at offset 4.
void _verify_tiff(ByteSpan b) {
    TiffWalker w;
    w.b = b;
    w.little = b[0] == 'I';
    if (b.size() < 8) _fail("TIFF header cut short (file has " + to_string(b.size()) + " bytes)");
    const unsigned magic = w.u16(2);
    std::uint64_t first = 0;
    if (magic == 43) {
        if (b.size() < 16 || w.u16(4) != 8) _fail("BigTIFF header is invalid");
        w.big = true;
        first = w.u64(8);
    } else {
        first = w.u32(4);
    }
    // A first offset of 0 would end walk() at once with nothing checked, so it is refused here.
    if (first == 0) _fail("TIFF has no image directory");
    w.walk(first, std::string("IFD 0"));
}

// ---------------------------------------------------------------- PSD

void _verify_psd(ByteSpan b) {
    // Checks the 26-byte header against PSD's ranges, then skips three length-prefixed sections to
    // reach the image data. The data must fit exactly when raw, must match its per-row byte counts
    // when run-length coded, and must merely be present for compressions 2 and 3.
    const std::uint64_t n = b.size();
    if (n < 26) _fail("PSD header cut short (file has " + to_string(n) + " bytes)");
    const unsigned version = be16(b, 4);
    if (version != 1 && version != 2) _fail("PSD has an invalid version " + to_string(version));
    const unsigned channels = be16(b, 12);
    const std::uint32_t height = be32(b, 14), width = be32(b, 18);
    const unsigned depth = be16(b, 22), mode = be16(b, 24);
    const std::uint32_t max_side = version == 1 ? 30000 : 300000;
    if (channels < 1 || channels > 56) _fail("PSD has an invalid channel count " + to_string(channels));
    if (width < 1 || height < 1 || width > max_side || height > max_side)
        _fail("PSD has an invalid image size " + to_string(width) + "x" + to_string(height));
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) _fail("PSD has an invalid bit depth " + to_string(depth));
    if (!(mode <= 4 || mode == 7 || mode == 8 || mode == 9)) _fail("PSD has an invalid colour mode " + to_string(mode));
    std::uint64_t pos = 26;
    const char* names[] = {"colour mode data", "image resources", "layer and mask information"};
    for (int s = 0; s < 3; ++s) {
        // Only the layer and mask section of a version 2 file has an 8-byte length field; every
        // other section uses 4 bytes.
        const unsigned field = (s == 2 && version == 2) ? 8 : 4;
        if (!in_bounds(pos, field, n)) _fail(std::string("PSD ends before its ") + names[s] + " section");
        const std::uint64_t length = field == 8 ? be64(b, pos) : be32(b, pos);
        if (!in_bounds(pos + field, length, n))
            _fail(std::string("PSD ") + names[s] + " section at offset " + to_string(pos) + " (" + to_string(length) +
                  " bytes) extends past end of file (file has " + to_string(n) + " bytes)");
        pos += field + length;
    }
    if (!in_bounds(pos, 2, n)) _fail("PSD ends before its image data section");
    const unsigned compression = be16(b, pos);
    pos += 2;
    // Each channel is stored as its own plane, so there are channels * height rows. A 1-bit row
    // packs 8 pixels a byte, rounded up, so a 10-pixel row takes 2 bytes at depth 1 and 20 bytes
    // at depth 16.
    const std::uint64_t rows = std::uint64_t{channels} * height;
    const std::uint64_t row_bytes = depth == 1 ? (std::uint64_t{width} + 7) / 8 : std::uint64_t{width} * (depth / 8);
    if (compression == 0) {
        if (!in_bounds(pos, rows * row_bytes, n))
            _fail("PSD image data at offset " + to_string(pos) + " (" + to_string(rows * row_bytes) +
                  " bytes) extends past end of file (file has " + to_string(n) + " bytes)");
    } else if (compression == 1) {
        // Run-length data begins with a byte count for every row, 2 bytes each in version 1 and 4
        // in version 2, all placed before any row's data. Their sum is the length of the data that
        // follows.
        const unsigned field = version == 2 ? 4 : 2;
        if (!in_bounds(pos, rows * field, n)) _fail("PSD run-length byte counts extend past end of file");
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < rows; ++i) total += field == 4 ? be32(b, pos + i * 4) : be16(b, pos + i * 2);
        pos += rows * field;
        if (!in_bounds(pos, total, n))
            _fail("PSD run-length image data at offset " + to_string(pos) + " (" + to_string(total) +
                  " bytes) extends past end of file (file has " + to_string(n) + " bytes)");
    } else if (compression == 2 || compression == 3) {
        // For these two compressions only the presence of at least one byte of data is checked.
        if (pos >= n) _fail("PSD ends before its compressed image data");
    } else {
        _fail("PSD has an invalid image data compression " + to_string(compression));
    }
}

// ---------------------------------------------------------------- WebP

void _verify_webp(ByteSpan b) {
    // Checks that the RIFF size fits the file, then walks the chunks inside it. The first chunk
    // must be an image header (VP8, VP8L or VP8X), and at least one chunk must hold image data,
    // either a bitstream or an animation frame.
    const std::uint64_t n = b.size();
    // The RIFF size counts everything after its own eight bytes of tag and size, so the container
    // ends at 8 + size, and bytes past it are not walked.
    const std::uint64_t riff_end = 8 + std::uint64_t{le32(b, 4)};
    if (riff_end > n)
        _fail("WebP ends before the end of its RIFF container (" + to_string(riff_end) + " bytes declared, file has " +
              to_string(n) + " bytes)");
    // Chunks start after the 12-byte RIFF header and its WEBP tag, which sniff_format already
    // matched.
    std::uint64_t pos = 12;
    bool has_image = false;
    bool first = true;
    while (pos + 8 <= riff_end) {
        const std::string name(reinterpret_cast<const char*>(b.data()) + pos, 4);
        const std::uint64_t length = le32(b, pos + 4);
        if (!in_bounds(pos + 8, length, riff_end))
            _fail("WebP chunk " + name + " at offset " + to_string(pos) + " extends past the end of its container");
        if (first && name != "VP8 " && name != "VP8L" && name != "VP8X")
            _fail("WebP chunk " + name + " at offset " + to_string(pos) + " is not an image header");
        first = false;
        if (name == "VP8 " || name == "VP8L" || name == "ANMF") has_image = true;
        // A chunk of odd length is followed by one pad byte, so a 5-byte chunk advances pos by 8 +
        // 5 + 1 = 14.
        pos += 8 + length + (length & 1);
    }
    if (!has_image) _fail("WebP holds no image data");
}

// ---------------------------------------------------------------- GIF

void _verify_gif(ByteSpan b) {
    // Walks the block stream that follows the 13-byte header and any global colour table.
    // Extensions and images are skipped by their sub-blocks until the trailer, which must come
    // after at least one image.
    const std::uint64_t n = b.size();
    auto truncated = [&](std::uint64_t at) {
        _fail("GIF ends before its trailer (truncated at offset " + to_string(at) + ", file has " + to_string(n) +
              " bytes)");
    };
    if (n < 13) truncated(n);
    if (le16(b, 6) == 0 || le16(b, 8) == 0) _fail("GIF has an invalid screen size");
    std::uint64_t pos = 13;
    // A set top bit in the packed byte at offset 10 means a global colour table of 2^(k+1) RGB
    // entries follows, where k is the low three bits; k = 7 gives 3 << 8 = 768 bytes.
    if (b[10] & 0x80) pos += 3ull << ((b[10] & 7) + 1);
    // Data sub-blocks are each a size byte followed by that many bytes, ended by a zero size.
    // Returns the offset just past that terminator, and fails if the file ends first.
    auto skip_blocks = [&](std::uint64_t p) {
        for (;;) {
            if (p >= n) truncated(p);
            const unsigned size = b[p];
            ++p;
            if (size == 0) return p;
            p += size;
        }
    };
    int images = 0;
    for (;;) {
        if (pos >= n) truncated(pos);
        const unsigned kind = b[pos];
        if (kind == 0x3B) {
            if (images == 0) _fail("GIF holds no image");
            return;
        }
        if (kind == 0x21) {
            // An extension is 0x21, a label byte, and then sub-blocks.
            if (pos + 2 > n) truncated(pos);
            pos = skip_blocks(pos + 2);
        } else if (kind == 0x2C) {
            // An image descriptor is 10 bytes: the separator, then left, top, width and height
            // (two bytes each), then a packed byte whose top bit announces a local colour table
            // sized like the global one.
            if (pos + 10 > n) truncated(pos);
            if (le16(b, pos + 5) == 0 || le16(b, pos + 7) == 0)
                _fail("GIF image at offset " + to_string(pos) + " has an invalid size");
            const unsigned packed = b[pos + 9];
            pos += 10;
            if (packed & 0x80) pos += 3ull << ((packed & 7) + 1);
            if (pos >= n) truncated(pos);
            const unsigned code_size = b[pos];
            if (code_size < 1 || code_size > 11)
                _fail("GIF image data at offset " + to_string(pos) + " has an invalid code size " + to_string(code_size));
            pos = skip_blocks(pos + 1);
            ++images;
        } else {
            _fail("GIF has an invalid block " + hex_byte(kind) + " at offset " + to_string(pos));
        }
    }
}

// ---------------------------------------------------------------- BMP

void _verify_bmp(ByteSpan b) {
    // Reads the pixel data offset and the info header size from the file header. Width, height,
    // bit depth and compression then come from either the 12-byte core header or a header of at
    // least 40 bytes. Uncompressed and bitfield data must fit in the file, while run-length data
    // is only checked against its bit depth.
    const std::uint64_t n = b.size();
    const std::uint64_t data = le32(b, 10);
    const std::uint32_t header = le32(b, 14);
    // sniff_format already required 18 bytes, so the header size at offset 14 can be read; the
    // whole info header must then lie within the file.
    if (!in_bounds(14, header, n) || header < 12)
        _fail("BMP header of " + to_string(header) + " bytes is invalid or cut short (file has " + to_string(n) + " bytes)");
    std::int64_t width = 0, height = 0;
    unsigned bpp = 0, compression = 0;
    if (header == 12) {
        width = le16(b, 18);
        // The core header's height is read as signed, like the larger header's, so a negative
        // height can mark rows stored top-down.
        height = static_cast<std::int16_t>(le16(b, 20));
        bpp = le16(b, 24);
    } else {
        if (header < 40) _fail("BMP header of " + to_string(header) + " bytes is invalid");
        width = static_cast<std::int32_t>(le32(b, 18));
        height = static_cast<std::int32_t>(le32(b, 22));
        bpp = le16(b, 28);
        compression = le32(b, 30);
    }
    if (width <= 0 || height == 0 || height == INT32_MIN)
        _fail("BMP has an invalid image size " + to_string(width) + "x" + to_string(height));
    if (!(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
        _fail("BMP has an invalid bit depth " + to_string(bpp));
    if (data >= n) _fail("BMP pixel data offset " + to_string(data) + " lies past end of file");
    const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
    // These compressions store fixed-size rows, so the total size of the pixel data is known
    // exactly.
    if (compression == 0 || compression == 3 || compression == 6) {
        // Each row is padded to a multiple of 4 bytes: 3 pixels at 24 bits make 72 bits, rounded
        // up to 96, giving a 12-byte stride.
        const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
        if (!in_bounds(data, stride * rows, n))
            _fail("BMP pixel data at offset " + to_string(data) + " (" + to_string(stride * rows) +
                  " bytes) extends past end of file (file has " + to_string(n) + " bytes)");
    } else if (compression == 1 || compression == 2) {
        // RLE8 (1) only goes with 8 bits a pixel and RLE4 (2) only with 4; the run-length data
        // itself is not walked.
        if ((compression == 1 && bpp != 8) || (compression == 2 && bpp != 4))
            _fail("BMP run-length compression does not match its bit depth");
    } else {
        _fail("BMP has an unsupported compression " + to_string(compression));
    }
}

}  // namespace

// sniff_format throws UnrecognizedImageError for anything it does not list, so each recognised
// format reaches exactly one walk.
void verify_image(ByteSpan bytes) {
    switch (sniff_format(bytes)) {
    case ImageFormat::Jpeg: _verify_jpeg(bytes); return;
    case ImageFormat::Png: _verify_png(bytes); return;
    case ImageFormat::Tiff: _verify_tiff(bytes); return;
    case ImageFormat::Psd: _verify_psd(bytes); return;
    case ImageFormat::WebP: _verify_webp(bytes); return;
    case ImageFormat::Gif: _verify_gif(bytes); return;
    case ImageFormat::Bmp: _verify_bmp(bytes); return;
    }
}

// The whole file is read first, so an open or read failure surfaces as IoError before any
// structural check runs.
void verify_image_file(const std::string& path) {
    const FileBytes bytes = read_file_bytes(path);
    verify_image(bytes);
}

}  // namespace tessaline
