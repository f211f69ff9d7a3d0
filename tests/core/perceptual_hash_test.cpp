/*
 * Tests the perceptual hash computed from a square of gray values, PHASH_SQUARE on each side.
 * _scene makes repeatable test images, and _coefficient evaluates DCT coefficients straight from
 * their sum. Together they let the hash be checked against a reference in which each bit is set
 * when its coefficient in the PHASH_SIZE by PHASH_SIZE low-frequency block exceeds the block's
 * median. Further tests cover the two bit orders, flat images, stability under a brightness
 * change, the 64-digit lowercase hex text form, bit distance, and invalid sizes.
 */
#include "hashing/perceptual_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "models/errors.h"

namespace tessaline {
namespace {

constexpr int N = PHASH_SQUARE;

// A deterministic photo-like square: a gradient, a blob and fine texture,
// values within 30..210 so a brightness change does not clip.
std::vector<float> _scene(unsigned seed) {
    std::vector<float> square(N * N);
    // A 32-bit linear congruential step that wraps modulo 2^32, so each seed gives the same scene
    // on every run; next() keeps the top 24 bits and scales them into [0, 1).
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    // The gradient slopes fall in [-1, 1), the blob centre can be anywhere in the square, the
    // radius is 8 to 28 and the depth 30 to 60.
    const float gx = next() * 2 - 1, gy = next() * 2 - 1;
    const float cx = next() * N, cy = next() * N, radius = 8 + next() * 20, depth = 30 + next() * 30;
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            const float d = std::hypot(x - cx, y - cy);
            // Each gradient term moves the base of 90 by at most 25, the blob adds up to 60 at its
            // centre, and the noise adds at most 5 either way.
            float v = 90 + 25 * gx * (x - N / 2.0f) / N * 2 + 25 * gy * (y - N / 2.0f) / N * 2;
            if (d < radius) v += depth * (1 - d / radius);
            v += (next() - 0.5f) * 10;
            square[y * N + x] = std::clamp(v, 0.0f, 255.0f);
        }
    }
    return square;
}

// The definition, straight: the 2-D DCT-II coefficient (u, v), unnormalised.
double _coefficient(const std::vector<float>& square, int u, int v) {
    double sum = 0;
    for (int m = 0; m < N; ++m) {
        for (int n = 0; n < N; ++n) {
            sum += square[m * N + n] * std::cos(std::numbers::pi * u * (2 * m + 1) / (2.0 * N)) *
                   std::cos(std::numbers::pi * v * (2 * n + 1) / (2.0 * N));
        }
    }
    return sum;
}

// Bits are read most significant first within words[t / 64], so bit 0 is the top bit of the first
// word and the high bit of the first hex digit.
bool _bit(const PerceptualHash& h, int t) { return (h.words[t / 64] >> (63 - t % 64)) & 1; }

TEST(PerceptualHash, RowMajorBitsFollowTheDefinition) {
    const std::vector<float> square = _scene(7);
    std::vector<double> block;
    for (int u = 0; u < PHASH_SIZE; ++u) {
        for (int v = 0; v < PHASH_SIZE; ++v) block.push_back(_coefficient(square, u, v));
    }
    std::vector<double> sorted = block;
    std::sort(sorted.begin(), sorted.end());
    // 256 coefficients have no single middle value, so the median is the mean of the 128th and
    // 129th sorted values.
    const double median = (sorted[127] + sorted[128]) / 2;

    const PerceptualHash hash = phash_from_gray_square(square, PhashBitOrder::kRowMajor);
    // In row-major order bit t belongs to coefficient (t / PHASH_SIZE, t % PHASH_SIZE), with DC as
    // bit 0.
    for (int t = 0; t < PHASH_BITS; ++t) EXPECT_EQ(_bit(hash, t), block[t] > median) << "bit " << t;
}

TEST(PerceptualHash, LowFrequencyOrderStartsAfterDcAndEndsWithIt) {
    const std::vector<float> square = _scene(11);
    const PerceptualHash rows = phash_from_gray_square(square, PhashBitOrder::kRowMajor);
    const PerceptualHash low = phash_from_gray_square(square, PhashBitOrder::kLowFrequencyFirst);
    // Bit t of the text -> row-major index u * 16 + v of its coefficient.
    const int expected_first[16] = {
        1,  16,      // (0,1) (1,0)        radial frequency^2 = 1
        17,          // (1,1)              2
        2,  32,      // (0,2) (2,0)        4
        18, 33,      // (1,2) (2,1)        5
        34,          // (2,2)              8
        3,  48,      // (0,3) (3,0)        9
        19, 49,      // (1,3) (3,1)        10
        35, 50,      // (2,3) (3,2)        13
        4,  64,      // (0,4) (4,0)        16
    };
    for (int t = 0; t < 16; ++t) EXPECT_EQ(_bit(low, t), _bit(rows, expected_first[t])) << "bit " << t;
    // As the table shows, this order sorts by u squared plus v squared, puts the smaller u first
    // on ties, and moves DC from the front to the very end.
    EXPECT_EQ(_bit(low, PHASH_BITS - 1), _bit(rows, 0)) << "DC is the last bit";
    int ones_low = 0, ones_rows = 0;
    for (int t = 0; t < PHASH_BITS; ++t) {
        ones_low += _bit(low, t);
        ones_rows += _bit(rows, t);
    }
    EXPECT_EQ(ones_low, ones_rows) << "the same bits, reordered";
}

TEST(PerceptualHash, FlatSquaresSetOnlyDcWhateverTheirLevel) {
    // Every AC coefficient is zero up to rounding, so the median is zero and
    // only DC is above it. Rounding noise must not make up the other bits, or
    // blank frames of different levels would look unrelated.
    for (const float level : {1.0f, 37.5f, 100.0f, 254.0f}) {
        const std::vector<float> flat(N * N, level);
        EXPECT_EQ(phash_to_text(phash_from_gray_square(flat, PhashBitOrder::kLowFrequencyFirst)),
                  std::string(63, '0') + "1")
            << level;
        EXPECT_EQ(phash_to_text(phash_from_gray_square(flat, PhashBitOrder::kRowMajor)), "8" + std::string(63, '0'))
            << level;
    }
    // An all-black square has a zero DC as well, so nothing exceeds the zero median and every bit
    // is clear whatever the order.
    EXPECT_EQ(phash_to_text(phash_from_gray_square(std::vector<float>(N * N, 0.0f))), std::string(64, '0'));
}

TEST(PerceptualHash, SmallChangesMoveFewBits) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const std::vector<float> square = _scene(seed);
        std::vector<float> brighter = square;
        // Scene values stay near 210 at most, so the 8% gain does not clip. It scales every
        // coefficient and the median alike, which leaves at most 6 bits to change, while an
        // unrelated scene must differ in more than 40 bits.
        for (float& v : brighter) v = std::min(255.0f, v * 1.08f);
        const PerceptualHash a = phash_from_gray_square(square);
        EXPECT_EQ(a, phash_from_gray_square(square)) << "stable across runs, seed " << seed;
        EXPECT_LE(phash_distance(a, phash_from_gray_square(brighter)), 6) << "seed " << seed;
        EXPECT_GT(phash_distance(a, phash_from_gray_square(_scene(seed + 100))), 40) << "unrelated, seed " << seed;
    }
}

TEST(PerceptualHash, WrongSquareSizeIsAnInvalidValue) {
    // Exactly N * N values are required; one value short, or none at all, throws
    // InvalidValueError.
    EXPECT_THROW(phash_from_gray_square(std::vector<float>(N * N - 1, 0.0f)), InvalidValueError);
    EXPECT_THROW(phash_from_gray_square(std::vector<float>{}), InvalidValueError);
}

TEST(PerceptualHash, TextRoundTrip) {
    const std::vector<std::string> texts = {
        std::string(64, '0'),
        std::string(64, 'f'),
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "8000000000000001800000000000000180000000000000018000000000000001",
    };
    for (const std::string& text : texts) EXPECT_EQ(phash_to_text(parse_phash(text)), text);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const PerceptualHash h = phash_from_gray_square(_scene(seed));
        const std::string text = phash_to_text(h);
        EXPECT_EQ(text.size(), 64u);
        // Each hex digit holds four bits, so 64 lowercase digits carry all 256 bits.
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
        EXPECT_EQ(parse_phash(text), h);
    }
}

TEST(PerceptualHash, ParsingRejectsAnythingButSixtyFourLowerCaseHexDigits) {
    const std::string good(64, 'a');
    const std::vector<std::string> bad = {
        "",
        good.substr(1),
        good + "0",
        "A" + good.substr(1),
        "g" + good.substr(1),
        " " + good.substr(1),
        good.substr(1) + "\n",
        "0x" + good.substr(2),
        "-" + good.substr(1),
        "\xc3\xa9" + good.substr(2),
        std::string(63, '0') + std::string(1, '\0'),
        "not valid hexadecimal",
    };
    // Only exactly 64 characters drawn from 0-9 and a-f pass; upper case, a prefix, a sign, white
    // space, a multibyte character or an embedded NUL must all throw.
    for (const std::string& text : bad) EXPECT_THROW(parse_phash(text), InvalidValueError) << '"' << text << '"';
}

TEST(PerceptualHash, DistanceCountsDifferingBits) {
    const std::string zero(64, '0');
    struct Case {
        std::string a, b;
        int distance;
    };
    const std::vector<Case> cases = {
        {zero, zero, 0},
        {zero, "1" + zero.substr(1), 1},
        {zero, zero.substr(1) + "8", 1},
        {zero, "f" + zero.substr(2) + "f", 8},
        {zero, std::string(64, 'f'), 256},
        {std::string(64, '5'), std::string(64, 'a'), 256},
    };
    // Distance is checked both ways to show it is symmetric. '5' and 'a' are complementary digits,
    // so 64 of them differ in all 256 bits; an 'f' at each end gives 4 + 4.
    for (const Case& c : cases) {
        EXPECT_EQ(phash_distance(parse_phash(c.a), parse_phash(c.b)), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(phash_distance(parse_phash(c.b), parse_phash(c.a)), c.distance) << c.b << " / " << c.a;
    }
}

TEST(PerceptualHash, OnlyHashSizeSixteenAndPositiveOversamplingAreSupported) {
    // InvalidValueError is expected even though the path does not exist, so the second argument
    // alone causes the failure: 0 for the gray square and 8 for compute_phash.
    EXPECT_THROW(phash_gray_square("/nowhere.jpg", 0), InvalidValueError);
    EXPECT_THROW(compute_phash("/nowhere.jpg", 8), InvalidValueError);
}

}  // namespace
}  // namespace tessaline
