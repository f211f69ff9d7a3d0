#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// The hash size used throughout the program: a 16 x 16 block of DCT
// coefficients, 256 bits, 64 hexadecimal digits of text.
inline constexpr int PHASH_SIZE = 16;
// The side of the gray square the DCT runs on (four times the hash size, so
// the kept block is the lowest quarter of the frequencies in each direction).
inline constexpr int PHASH_SQUARE = 64;
inline constexpr int PHASH_BITS = PHASH_SIZE * PHASH_SIZE;
inline constexpr int PHASH_TEXT_LENGTH = PHASH_BITS / 4;

// A parsed perceptual hash. Bit t of the text (t = 0 is the most significant
// bit of the first hex digit) is bit 63 - t % 64 of words[t / 64].
struct PerceptualHash {
    std::array<std::uint64_t, PHASH_BITS / 64> words{};

    friend bool operator==(const PerceptualHash&, const PerceptualHash&) = default;
};

// Which DCT coefficient each bit of the text stands for.
//
// Only images whose texts agree in their first four digits (16 bits) are ever
// compared, so those bits decide recall. kLowFrequencyFirst puts the 16
// lowest-frequency coefficients after DC first (by radial frequency): they
// carry the most energy, lie far from the block's median and so survive
// rescaling and recompression. DC goes last: it is always above the median,
// so as a key bit it would separate nothing. kRowMajor is the block read row
// by row, kept only so the two orders can be measured against each other.
enum class PhashBitOrder { kLowFrequencyFirst, kRowMajor };

// The order the program uses (see bench/phash_quality.py for the measurement).
inline constexpr PhashBitOrder PHASH_BIT_ORDER = PhashBitOrder::kLowFrequencyFirst;

// The hash of a PHASH_SQUARE x PHASH_SQUARE square of gray values (row-major):
// the DCT-II of the square, its top-left PHASH_SIZE x PHASH_SIZE block, and a
// bit set for each coefficient above the block's median. Fails with
// InvalidValueError when the square has the wrong number of values.
PerceptualHash phash_from_gray_square(std::span<const float> square, PhashBitOrder order = PHASH_BIT_ORDER);

// How much finer than PHASH_SQUARE the image layer reduces an image before we
// average it down to the square. Asked for 64 x 64 directly, the image layer
// may stop at a scaled JPEG decode only a little larger than 64 (1/8 of a
// 960-pixel side is 120), and the last step then filters almost nothing: a
// half-size copy came out up to 20 bits away. Averaging 4 x 4 cells of a
// 256 x 256 reduction is a proper low-pass at every source size, and costs
// nothing extra for camera-sized photos (1/8 of them is still 256 or more).
inline constexpr int PHASH_OVERSAMPLE = 4;

// The gray square the hash of the image at `path` is computed on: the image
// reduced to (PHASH_SQUARE * oversample)^2 by the image layer, then averaged
// over oversample x oversample cells. Fails as load_gray_square does.
std::vector<float> phash_gray_square(const std::string& path, int oversample = PHASH_OVERSAMPLE);

// 64 lower-case hexadecimal digits.
std::string phash_to_text(const PerceptualHash& hash);

// The hash a text stands for. Fails with InvalidValueError on anything but
// exactly 64 lower-case hexadecimal digits.
PerceptualHash parse_phash(std::string_view text);

// The number of bits in which the two hashes differ (0 to 256).
int phash_distance(const PerceptualHash& a, const PerceptualHash& b);

// The perceptual-hash text of the image at `path`, opened by its content.
// Only the program's hash size (16) is supported; another fails with
// InvalidValueError. Fails with IoError when the file cannot be opened or
// read, and with UnrecognizedImageError or InvalidValueError when it is not an
// image we can decode. Holds no shared state: any thread may call it.
std::string compute_phash(const std::string& path, int hash_size = PHASH_SIZE);

}  // namespace tessaline
