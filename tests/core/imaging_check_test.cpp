/*
 * Tests the image checks at three depths. verify_image walks a file's structure without decoding
 * pixels, so it accepts damaged JPEG entropy data or a PNG whose rows run short. decode_preview
 * and decode_reduced decode into a reduced image, and load_gray_square produces an N by N gray
 * array. Two helpers turn each outcome into a string so that pass, invalid and unrecognized cases
 * compare with one EXPECT_EQ. Other helpers cut fixtures, flip single bytes at located PNG chunks
 * or JPEG scan data, and build PNGs with zlib whose declared size need not match their data.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "imaging/gray_square.h"
#include "imaging/image_check.h"
#include "imaging/image_decode.h"
#include "imaging/reducer.h"
#include "imaging_test_util.h"
#include "models/errors.h"

namespace tessaline {
namespace {

using testing::fixture_files;
using testing::imaging_fixture;
using testing::read_fixture;
using testing::TempDir;
using testing::write_bytes;

// Returns "" when verify_image accepts the bytes, the bare message for InvalidValueError, and the
// message prefixed "unrecognized: " for UnrecognizedImageError. Any other exception type escapes
// and fails the test.
std::string error_of_verify(const std::vector<std::uint8_t>& bytes) {
    try {
        verify_image(bytes);
    } catch (const InvalidValueError& e) {
        return e.what();
    } catch (const UnrecognizedImageError& e) {
        return std::string("unrecognized: ") + e.what();
    }
    return "";
}

// The same mapping as error_of_verify, applied to decode_preview, so a test can show the two
// checks disagreeing on the same bytes.
std::string error_of_preview(const std::vector<std::uint8_t>& bytes) {
    try {
        decode_preview(bytes);
    } catch (const InvalidValueError& e) {
        return e.what();
    } catch (const UnrecognizedImageError& e) {
        return std::string("unrecognized: ") + e.what();
    }
    return "";
}

// Both file-level entry points must accept every fixture in these folders; the failure is labelled
// with the file.
TEST(ImagingCheck, EveryValidSamplePassesBothChecks) {
    for (const char* folder : {"jpeg", "png/valid", "tiff", "psd", "dng", "generated"}) {
        for (const std::string& f : fixture_files(folder)) {
            const std::string path = imaging_fixture(f).string();
            EXPECT_NO_THROW(verify_image_file(path)) << f;
            EXPECT_NO_THROW(decode_preview_file(path)) << f;
        }
    }
}

// The structure of a 12-bit JPEG is valid, so verification passes, while the decoder refuses that
// precision.
TEST(ImagingCheck, TwelveBitJpegVerifiesButHasNoDecoder) {
    const auto bytes = read_fixture("oddities/monkey12.jpg");
    EXPECT_EQ(error_of_verify(bytes), "");
    EXPECT_EQ(error_of_preview(bytes), "JPEG: Unsupported JPEG data precision 12");
}

TEST(ImagingCheck, DamagedCameraJpegFailsPreview) {
    EXPECT_EQ(error_of_preview(read_fixture("oddities/corrupted.jpg")),
              "JPEG: Corrupt JPEG data: premature end of data segment");
}

TEST(ImagingCheck, EveryBrokenPngSuiteFileFailsIntegrity) {
    const std::vector<std::string> files = fixture_files("png/broken");
    // The fixed count guards the loop below, which would pass on an empty or shrunken fixture
    // folder.
    ASSERT_EQ(files.size(), 14u);
    for (const std::string& f : files) EXPECT_NE(error_of_verify(read_fixture(f)), "") << f;
}

TEST(ImagingCheck, BrokenPngSuiteMessagesSayWhatAndWhere) {
    static const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"png/broken/xcsn0g01.png", "PNG chunk IDAT at offset 49: CRC mismatch"},
        {"png/broken/xhdn0g08.png", "PNG chunk IHDR at offset 8: CRC mismatch"},
        {"png/broken/xc9n2c08.png", "PNG chunk IHDR at offset 8: invalid colour type 9"},
        {"png/broken/xd3n2c08.png", "PNG chunk IHDR at offset 8: invalid bit depth 3 for colour type 2"},
        {"png/broken/xdtn0g01.png", "PNG chunk IEND at offset 49: no IDAT chunk before IEND"},
        {"png/broken/xs2n0g01.png", "unrecognized: not a recognised image"},
    };
    // Offsets are where a chunk's length field starts, so IHDR is at 8, right after the 8-byte
    // signature. The last case fails before any chunk is read and reports the file as
    // unrecognized.
    for (const auto& c : cases) EXPECT_EQ(error_of_verify(read_fixture(c.file)), c.message) << c.file;
}

TEST(ImagingCheck, TruncationsFailIntegrity) {
    for (const char* f : {"jpeg/Canon_40D.jpg", "jpeg/testimgint.jpg", "png/valid/basn6a16.png",
                          "png/valid/basi3p08.png", "tiff/rgb-3c-8b.tiff", "tiff/quad-tile.jpg.tiff",
                          "dng/DNG.dng"}) {
        const auto whole = read_fixture(f);
        for (const double fraction : {0.02, 0.25, 0.5, 0.75, 0.99}) {
            // The cut length truncates toward zero, so a 1000-byte file cut at 0.02 keeps 20
            // bytes.
            std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * fraction));
            EXPECT_NE(error_of_verify(cut), "") << f << " cut at " << fraction;
        }
        // Dropping only the final byte must also fail, so no format may stop checking before the
        // end.
        std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 1);
        EXPECT_NE(error_of_verify(cut), "") << f << " without its last byte";
    }
}

TEST(ImagingCheck, TruncatedJpegSaysWhere) {
    const auto whole = read_fixture("jpeg/Canon_40D.jpg");
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 7000);
    // The message names the scan, where its entropy data begins and the file's size, which lets a
    // reader see that the cut fell inside the first scan.
    EXPECT_EQ(error_of_verify(cut),
              "JPEG ends before end-of-image marker (truncated in the entropy-coded data of scan 1 starting at "
              "offset 5976, file has 7000 bytes)");
}

// Finds the first chunk of `type` and returns its offset.
std::size_t find_chunk(const std::vector<std::uint8_t>& png, const char* type) {
    // Each PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC,
    // hence the step of 12 + length. Chunks start at 8 or later, so 0 means not found.
    std::size_t pos = 8;
    while (pos + 8 <= png.size()) {
        const std::size_t length = (std::size_t{png[pos]} << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
        if (std::memcmp(png.data() + pos + 4, type, 4) == 0) return pos;
        pos += 12 + length;
    }
    return 0;
}

TEST(ImagingCheck, FlippedPngDataByteIsACrcMismatch) {
    auto bytes = read_fixture("png/valid/basn2c08.png");
    const std::size_t idat = find_chunk(bytes, "IDAT");
    ASSERT_GT(idat, 0u);
    // idat + 8 skips the length and type fields to the data. Flipping one bit of the sixth data
    // byte leaves the structure intact but breaks the CRC, which is reported at the chunk's
    // offset.
    bytes[idat + 8 + 5] ^= 0x10;
    EXPECT_EQ(error_of_verify(bytes), "PNG chunk IDAT at offset " + std::to_string(idat) + ": CRC mismatch");
}

// The offset where the first scan's entropy-coded data starts.
std::size_t first_scan_data(const std::vector<std::uint8_t>& jpeg) {
    // Starts after the 2-byte start-of-image marker and skips each segment by its big-endian
    // length, which counts itself but not the 2 marker bytes. At the start-of-scan marker 0xDA it
    // returns the first byte after that header, or 0 if no scan is found.
    std::size_t pos = 2;
    while (pos + 4 < jpeg.size()) {
        const unsigned marker = jpeg[pos + 1];
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (marker == 0xDA) return pos + 2 + length;
        pos += 2 + length;
    }
    return 0;
}

TEST(ImagingCheck, EntropyDamageFailsPreviewButNotStructure) {
    // One byte of the scan changed: the markers stay intact, so the
    // structure walk passes, and the decoder loses its way (this byte is one
    // libjpeg reports; many flips only garble pixels without a sign).
    auto bytes = read_fixture("generated/large-1600x1200.jpg");
    // The flipped byte must lie past the scan header, inside the entropy-coded data, so that no
    // marker is touched.
    ASSERT_GT(70788u, first_scan_data(bytes));
    bytes[70788] ^= 0x5B;
    EXPECT_EQ(error_of_verify(bytes), "");
    EXPECT_EQ(error_of_preview(bytes), "JPEG: Corrupt JPEG data: premature end of data segment");
}

TEST(ImagingCheck, UnrecognisedBytesNameWhatTheyAre) {
    static const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "not a recognised image (the file is empty)"},
        {"just some notes\n", "not a recognised image (text file)"},
        {std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "not a recognised image (HEIF image)"},
        {std::string("\x01\x02\x03\x04\x05\x00\x00\x80", 8), "not a recognised image"},
    };
    // Both entry points must identify the bytes the same way. The explicit lengths (24 and 8) keep
    // the embedded zero bytes, which would otherwise end the strings early.
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(error_of_verify(bytes), std::string("unrecognized: ") + c.message) << c.message;
        EXPECT_EQ(error_of_preview(bytes), std::string("unrecognized: ") + c.message) << c.message;
    }
}

TEST(ImagingCheck, FormatIsToldByContentNotName) {
    TempDir dir;
    for (const char* f : {"png/valid/basn2c08.png", "tiff/rgb-3c-8b.tiff"}) {
        // Both images are written under a .jpg name, so passing both checks shows that detection
        // reads the content.
        const std::string path = dir.sub("renamed.jpg");
        write_bytes(path, read_fixture(f));
        EXPECT_NO_THROW(verify_image_file(path)) << f;
        EXPECT_NO_THROW(decode_preview_file(path)) << f;
    }
}

TEST(ImagingCheck, MissingFileIsAnIoError) {
    TempDir dir;
    const std::string path = dir.sub("gone.jpg");
    // "No such file or directory" is the system's text for a missing file, appended after the
    // quoted path.
    const std::string expected = "cannot open '" + path + "': No such file or directory";
    try {
        verify_image_file(path);
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_THROW(decode_preview_file(path), IoError);
    // All three file-level entry points must raise IoError for a missing file rather than an image
    // error.
    EXPECT_THROW(load_gray_square(path, 64), IoError);
}

// A PNG of any declared size over a given deflate stream of rows.
std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t type,
                                   const std::vector<std::uint8_t>& raw_rows) {
    // Writes the 8-byte signature, an IHDR with the given width, height, bit depth and colour type
    // and zero compression, filter and interlace, one IDAT of the compressed rows, and an empty
    // IEND. raw_rows must already start each row with its filter byte.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto put32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    auto chunk = [&](const char* type_name, const std::vector<std::uint8_t>& data) {
        put32(static_cast<std::uint32_t>(data.size()));
        // The CRC covers the type and data but not the length, so its range begins after the
        // length is written.
        const std::size_t start = out.size();
        out.insert(out.end(), type_name, type_name + 4);
        out.insert(out.end(), data.begin(), data.end());
        put32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
    ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
    chunk("IHDR", ihdr);
    // compressBound gives the largest size compress2 can produce. packed_size is then set to the
    // real size, and the buffer is trimmed to it.
    uLongf packed_size = compressBound(static_cast<uLong>(raw_rows.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, raw_rows.data(), static_cast<uLong>(raw_rows.size()), 9);
    packed.resize(packed_size);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

TEST(ImagingCheck, DecompressionBombIsNeverAllocatedWhole) {
    // Declares 100,000 x 100,000 gray pixels (10 GB) but holds 50 rows: the
    // structure is sound, the decode streams rows and fails when they end.
    const std::vector<std::uint8_t> rows(50 * 100001, 0);
    const auto bomb = make_png(100000, 100000, 8, 0, rows);
    EXPECT_EQ(error_of_verify(bomb), "");
    EXPECT_EQ(error_of_preview(bomb), "PNG: Not enough image data");
}

TEST(ImagingCheck, HugeDeclaredChunkIsRefusedBeforeAllocation) {
    // Found by fuzzing: libpng allocates an eXIf chunk at its declared length
    // (here 1.5 GB in a file of a few dozen bytes) before reading it.
    auto bytes = read_fixture("png/valid/basn2c08.png");
    // 33 bytes is the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC). The 12 appended bytes bring the file to 45 bytes, as both messages report.
    bytes.resize(33);  // signature and IHDR
    const std::uint8_t chunk[] = {0x5B, 0x00, 0x00, 0x00, 'e', 'X', 'I', 'f', 'M', 'M', 0, '*'};
    bytes.insert(bytes.end(), std::begin(chunk), std::end(chunk));
    EXPECT_EQ(error_of_verify(bytes), "PNG ends before IEND chunk (eXIf chunk at offset 33 of 1526726656 bytes is cut "
                                      "short; file has 45 bytes)");
    EXPECT_EQ(error_of_preview(bytes), "PNG: chunk eXIf at offset 33 extends past end of file (truncated)");
}

TEST(ImagingCheck, LargeImageIsDecodedReduced) {
    // 12,000 x 12,000 one-bit pixels, all present: decoded in bounded memory
    // to 512 x 512, no size limit in the way.
    const std::uint32_t side = 12000;
    // One filter byte plus 12,000 one-bit pixels packed eight to a byte is 1 + 1500 = 1501 bytes
    // per row.
    const std::size_t row = 1 + side / 8;
    std::vector<std::uint8_t> rows(row * side, 0);
    // Offset 1 is the first pixel byte after the filter byte, so 0xFF makes columns 0 to 7 white.
    for (std::size_t y = 0; y < side; ++y) rows[y * row + 1] = 0xFF;  // a white stripe at the left edge
    ReduceRequest request;
    // A default ReduceRequest is used, so the 512 by 512 result follows from its defaults.
    const ReducedImage image = decode_reduced(make_png(side, side, 1, 0, rows), request);
    EXPECT_EQ(image.width, 512);
    EXPECT_EQ(image.height, 512);
    EXPECT_EQ(image.source_width, side);
    // The first cell covers 23.4375 source columns, eight of them white.
    EXPECT_NEAR(image.pixels[0], 255.0 * 8 / 23.4375, 0.01);
    // This later sample lies wholly right of the 8-column stripe and must be black.
    EXPECT_EQ(image.pixels[3 * 5], 0.0f);
}

TEST(ImagingCheck, PreviewFitsWithin512KeepingAspect) {
    static const struct {
        const char* file;
        int width, height;
    } cases[] = {
        {"generated/large-1600x1200.jpg", 512, 384},
        {"generated/progressive.jpg", 512, 219},
        {"jpeg/Canon_40D.jpg", 100, 68},  // small images keep their own size
        {"tiff/rgb-3c-8b.tiff", 157, 151},
        {"png/valid/basi2c16.png", 32, 32},
    };
    // With default limits the longer side is scaled to 512 and the other side in proportion, so
    // 1600 by 1200 gives 512 by 384. Smaller images are never enlarged, and every case comes back
    // with three channels.
    for (const auto& c : cases) {
        const ReducedImage image = decode_reduced(read_fixture(c.file), ReduceRequest{});
        EXPECT_EQ(image.width, c.width) << c.file;
        EXPECT_EQ(image.height, c.height) << c.file;
        EXPECT_EQ(image.channels, 3) << c.file;
    }
}

TEST(ImagingCheck, RunLengthBmpRowsRunBottomUp) {
    // Four rows of one palette index each (1 to 4), stored bottom row first;
    // palette entry i is blue i, green 255 - i, red i / 2.
    const ReducedImage image = decode_reduced(read_fixture("generated/rle8.bmp"), ReduceRequest{});
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 4);
    for (int y = 0; y < 4; ++y) {
        // Rows are stored bottom first, so output row 0 holds index 4 and row 3 holds index 1.
        const int index = 4 - y;
        const float* px = image.pixels.data() + static_cast<std::size_t>(y) * 16 * 3;
        // Output channels are red, green, blue. Row 1 holds index 3, so it gives red 3 / 2 = 1 by
        // integer division, green 252 and blue 3.
        EXPECT_FLOAT_EQ(px[0], index / 2) << y;
        EXPECT_FLOAT_EQ(px[1], 255 - index) << y;
        EXPECT_FLOAT_EQ(px[2], index) << y;
    }
}

// Largest absolute difference between the two arrays, taken over the shorter length.
float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    float d = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

TEST(ImagingGraySquare, IsAnNByNGrayArray) {
    static const struct {
        const char* file;
        bool uniform;  // a blank picture
    } cases[] = {
        {"generated/large-1600x1200.jpg", false}, {"jpeg/Writer.jpg", true},          {"generated/cmyk.jpg", false},
        {"generated/gray.jpg", false},            {"png/valid/basn6a16.png", false},  {"tiff/palette-1c-4b.tiff", false},
        {"dng/DNG.dng", true},
    };
    for (const auto& c : cases) {
        const std::vector<float> square = load_gray_square(imaging_fixture(c.file).string(), 64);
        ASSERT_EQ(square.size(), 64u * 64u) << c.file;
        EXPECT_TRUE(std::all_of(square.begin(), square.end(), [](float v) { return v >= 0 && v <= 255; })) << c.file;
        const float spread = *std::max_element(square.begin(), square.end()) - *std::min_element(square.begin(), square.end());
        // Spread is zero exactly when the image is marked uniform. This catches both a blank
        // decode of a real picture and noise added to a blank one.
        EXPECT_EQ(spread == 0, c.uniform) << c.file;
    }
}

TEST(ImagingGraySquare, SamePixelsGiveTheSameSquareWhateverTheEncoding) {
    // PngSuite's interlaced and plain twins hold identical pixels; libtiff's
    // 8- and 16-bit samples hold the same picture.
    static const struct {
        const char* a;
        const char* b;
        float tolerance;
    } cases[] = {
        {"png/valid/basn2c16.png", "png/valid/basi2c16.png", 0.01f},
        {"png/valid/basn3p08.png", "png/valid/basi3p08.png", 0.01f},
        {"tiff/rgb-3c-8b.tiff", "tiff/rgb-3c-16b.tiff", 1.0f},
        {"tiff/minisblack-1c-8b.tiff", "tiff/minisblack-1c-16b.tiff", 1.0f},
    };
    for (const auto& c : cases) {
        const auto a = load_gray_square(imaging_fixture(c.a).string(), 16);
        const auto b = load_gray_square(imaging_fixture(c.b).string(), 16);
        // A tolerance of 0.01 allows only float rounding for identical pixels; 1.0 allows one gray
        // level between the 8-bit and 16-bit samples.
        EXPECT_LE(max_difference(a, b), c.tolerance) << c.a << " vs " << c.b;
    }
}

TEST(ImagingGraySquare, ThreadsDecodingAtOnceGetTheSameSquares) {
    // The hashing pool calls this from four threads; decoder state and error
    // handlers are per call, so results must not depend on neighbours.
    const std::vector<std::string> files = {
        "generated/large-1600x1200.jpg", "jpeg/testimgari.jpg", "png/valid/basi6a16.png", "tiff/quad-tile.jpg.tiff",
        "psd/2layers.psd", "dng/DNG.dng", "generated/interlaced.gif", "png/broken/xcsn0g01.png"};
    // InvalidValueError becomes an empty square, so the broken PNG has an expected result too and
    // must fail the same way on every thread.
    auto square_or_error = [](const std::string& f) {
        try {
            return load_gray_square(imaging_fixture(f).string(), 32);
        } catch (const InvalidValueError&) {
            return std::vector<float>();
        }
    };
    std::vector<std::vector<float>> expected;
    // The reference squares are computed on one thread before any concurrent decode starts.
    for (const auto& f : files) expected.push_back(square_or_error(f));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread starts at a different offset, (i + t), so neighbouring threads tend to
        // decode different files at once. Each thread writes only its own slot of mismatches, so
        // no lock is needed.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < files.size(); ++i)
                    if (square_or_error(files[(i + t) % files.size()]) != expected[(i + t) % files.size()])
                        ++mismatches[t];
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(ImagingGraySquare, DctScaledJpegMatchesAFullSizeDecode) {
    // The DCT-scaled path must give nearly the square that reducing a
    // full-size decode gives. A scaled inverse DCT is a low-pass filter, not
    // a box average, so cells full of detail differ by a few levels.
    static const struct {
        const char* file;
        int width, height;
    } cases[] = {{"jpeg/landscape_1.jpg", 600, 450}, {"generated/large-1600x1200.jpg", 1600, 1200}};
    for (const auto& c : cases) {
        // Limits equal to the image's own size give a full-size gray decode, which the ASSERT
        // below confirms.
        ReduceRequest full;
        full.max_width = c.width;
        full.max_height = c.height;
        full.gray = true;
        const ReducedImage whole = decode_reduced(read_fixture(c.file), full);
        ASSERT_EQ(whole.width, c.width);
        Reducer reducer(c.width, c.height, 64, 64, true);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(c.width));
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x)
                row[x] = static_cast<std::uint8_t>(whole.pixels[static_cast<std::size_t>(y) * c.width + x] + 0.5f);
            // Rows are fed in order, and finish() then yields the box-averaged 64 by 64 reference.
            reducer.add_row(y, row.data(), 1);
        }
        const std::vector<float> expected = reducer.finish().pixels;
        const auto square = load_gray_square(imaging_fixture(c.file).string(), 64);
        double total = 0;
        for (std::size_t i = 0; i < square.size(); ++i) total += std::abs(square[i] - expected[i]);
        // The mean absolute difference per cell must stay within 3.5 gray levels.
        EXPECT_LE(total / square.size(), 3.5) << c.file;
    }
}

}  // namespace
}  // namespace tessaline
