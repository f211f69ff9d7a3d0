/*
 * Computes 256-bit perceptual hashes of images and converts them to and from text.
 * phash_gray_square() gets a finer gray square from the image layer and averages it down to
 * PHASH_SQUARE x PHASH_SQUARE. phash_from_gray_square() runs a truncated separable DCT, keeps the
 * 16 x 16 lowest frequencies, zeroes rounding noise, and sets a bit for each coefficient above the
 * block's median, placing it by the chosen bit order. The cosine basis and both bit orders are
 * function-local statics built on first use and only read afterwards.
 */
#include "hashing/perceptual_hash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "imaging/gray_square.h"
#include "models/errors.h"

namespace tessaline {
namespace {

// A position in the PHASH_SIZE x PHASH_SIZE coefficient block.
struct Coefficient {
    int u;  // vertical frequency (row of the block)
    int v;  // horizontal frequency (column of the block)
};

using BitOrder = std::array<Coefficient, PHASH_BITS>;

BitOrder _row_major_order() {
    BitOrder order{};
    // Bit t maps to row t / 16, column t % 16, e.g. t = 17 gives (1, 1).
    for (int t = 0; t < PHASH_BITS; ++t) order[t] = {t / PHASH_SIZE, t % PHASH_SIZE};
    return order;
}

BitOrder _low_frequency_first_order() {
    std::vector<Coefficient> rest;
    for (int u = 0; u < PHASH_SIZE; ++u) {
        for (int v = 0; v < PHASH_SIZE; ++v) {
            // All 255 coefficients except DC; these fill bits 0 to 254, and DC takes bit 255.
            if (u != 0 || v != 0) rest.push_back({u, v});
        }
    }
    // By radial frequency; ties (mirror pairs) horizontal frequency first.
    std::stable_sort(rest.begin(), rest.end(), [](Coefficient a, Coefficient b) {
        const int ra = a.u * a.u + a.v * a.v;
        const int rb = b.u * b.u + b.v * b.v;
        if (ra != rb) return ra < rb;
        // Equal radius is broken by the smaller vertical frequency, so the order starts (0,1),
        // (1,0), (1,1), (0,2), (2,0).
        return a.u < b.u;
    });
    BitOrder order{};
    std::copy(rest.begin(), rest.end(), order.begin());
    order[PHASH_BITS - 1] = {0, 0};
    return order;
}

const BitOrder& _bit_order(PhashBitOrder which) {
    // Function-local statics, so each table is built once, and their initialisation is thread-safe
    // under the language rules.
    static const BitOrder ROW_MAJOR = _row_major_order();
    static const BitOrder LOW_FIRST = _low_frequency_first_order();
    return which == PhashBitOrder::kRowMajor ? ROW_MAJOR : LOW_FIRST;
}

// One row of 64 cosines per kept frequency: 16 x 64 = 1024 values; row 0 is all ones.
constexpr std::size_t BASIS_SIZE = std::size_t{PHASH_SIZE} * PHASH_SQUARE;

// cos(pi * k * (2n + 1) / 2N) for the kept frequencies k < PHASH_SIZE: the
// DCT-II basis, unnormalised (a common scale does not move the median).
const std::array<double, BASIS_SIZE>& _dct_basis() {
    static const auto BASIS = [] {
        std::array<double, BASIS_SIZE> b{};
        for (int k = 0; k < PHASH_SIZE; ++k) {
            for (int n = 0; n < PHASH_SQUARE; ++n) {
                b[static_cast<std::size_t>(k) * PHASH_SQUARE + n] =
                    std::cos(std::numbers::pi * k * (2 * n + 1) / (2.0 * PHASH_SQUARE));
            }
        }
        return b;
    }();
    return BASIS;
}

int _hex_value(char c) {
    // Upper-case digits return -1, so parse_phash rejects them.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

PerceptualHash phash_from_gray_square(std::span<const float> square, PhashBitOrder order) {
    constexpr std::size_t N = PHASH_SQUARE;
    constexpr std::size_t K = PHASH_SIZE;
    if (square.size() != N * N) {
        throw InvalidValueError("perceptual hash: expected a " + std::to_string(N) + " x " + std::to_string(N) +
                                " gray square, got " + std::to_string(square.size()) + " values");
    }
    const auto& basis = _dct_basis();

    // Only the K lowest frequencies are kept, so the separable 2-D DCT is
    // two small products: rows first (N x K), then columns (K x K).
    std::array<double, N * K> rows{};
    // rows[m*K+v] is horizontal frequency v of square row m; only 16 of the 64 frequencies are
    // ever computed.
    for (std::size_t m = 0; m < N; ++m) {
        for (std::size_t v = 0; v < K; ++v) {
            double sum = 0.0;
            for (std::size_t n = 0; n < N; ++n) sum += basis[v * N + n] * square[m * N + n];
            rows[m * K + v] = sum;
        }
    }
    std::array<double, K * K> block{};
    for (std::size_t u = 0; u < K; ++u) {
        for (std::size_t v = 0; v < K; ++v) {
            double sum = 0.0;
            // block[u*K+v] applies vertical frequency u down column v of the row results.
            for (std::size_t m = 0; m < N; ++m) sum += basis[u * N + m] * rows[m * K + v];
            block[u * K + v] = sum;
        }
    }

    // A coefficient this small against the image's overall level is rounding
    // noise of a true zero (a flat or perfectly symmetric image); left as it
    // is, its sign would set bits at random.
    const double noise = 1e-9 * (1.0 + std::abs(block[0]));
    for (double& c : block) {
        if (std::abs(c) < noise) c = 0.0;
    }

    std::array<double, K * K> sorted = block;
    // With 256 values, mid is the 129th smallest and the largest before it is the 128th smallest;
    // their mean is the median.
    const auto mid = sorted.begin() + K * K / 2;
    std::nth_element(sorted.begin(), mid, sorted.end());
    const double upper = *mid;
    const double lower = *std::max_element(sorted.begin(), mid);
    const double median = (lower + upper) / 2.0;

    PerceptualHash hash;
    const BitOrder& bits = _bit_order(order);
    for (int t = 0; t < PHASH_BITS; ++t) {
        // Strictly greater, so for that flat square every zeroed coefficient sits at the median 0
        // and only DC, the last bit in the low-first order, is set.
        if (block[bits[t].u * K + bits[t].v] > median) {
            // t = 0 is bit 63 of words[0]; t = 255 is bit 0 of words[3].
            hash.words[t / 64] |= std::uint64_t{1} << (63 - t % 64);
        }
    }
    return hash;
}

std::string phash_to_text(const PerceptualHash& hash) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(PHASH_TEXT_LENGTH, '0');
    for (int d = 0; d < PHASH_TEXT_LENGTH; ++d) {
        // Digit d holds four bits of words[d / 16]: d = 0 uses shift 60, d = 17 uses words[1] with
        // shift 56.
        const int shift = 60 - 4 * (d % 16);
        text[d] = DIGITS[(hash.words[d / 16] >> shift) & 0xf];
    }
    return text;
}

PerceptualHash parse_phash(std::string_view text) {
    if (text.size() != static_cast<std::size_t>(PHASH_TEXT_LENGTH)) {
        throw InvalidValueError("not a perceptual hash text (expected " + std::to_string(PHASH_TEXT_LENGTH) +
                                " hexadecimal digits, got " + std::to_string(text.size()) + " characters)");
    }
    PerceptualHash hash;
    for (int d = 0; d < PHASH_TEXT_LENGTH; ++d) {
        const int value = _hex_value(text[d]);
        if (value < 0) {
            throw InvalidValueError("not a perceptual hash text (character " + std::to_string(d + 1) +
                                    " is not a lower-case hexadecimal digit)");
        }
        // The words start at zero, so OR-ing each digit in is the exact inverse of phash_to_text.
        hash.words[d / 16] |= static_cast<std::uint64_t>(value) << (60 - 4 * (d % 16));
    }
    return hash;
}

int phash_distance(const PerceptualHash& a, const PerceptualHash& b) {
    int distance = 0;
    // XOR marks the differing bits; the popcounts of the four words sum to 0 to 256.
    for (std::size_t w = 0; w < a.words.size(); ++w) distance += std::popcount(a.words[w] ^ b.words[w]);
    return distance;
}

std::vector<float> phash_gray_square(const std::string& path, int oversample) {
    if (oversample < 1) throw InvalidValueError("perceptual hash: oversampling must be at least 1");
    // With the default oversample of 4, side is 256.
    const int side = PHASH_SQUARE * oversample;
    std::vector<float> fine = load_gray_square(path, side);  // not const: the early return moves it
    // The size check guards the indexing of fine below.
    if (fine.size() != static_cast<std::size_t>(side) * side) {
        throw InvalidValueError("perceptual hash: the image layer returned " + std::to_string(fine.size()) +
                                " gray values for a " + std::to_string(side) + " x " + std::to_string(side) +
                                " square");
    }
    if (oversample == 1) return fine;
    std::vector<float> square(static_cast<std::size_t>(PHASH_SQUARE) * PHASH_SQUARE, 0.0f);
    const float scale = 1.0f / static_cast<float>(oversample * oversample);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Pixel (x, y) adds into cell (x / 4, y / 4) when oversample is 4, so each cell sums
            // 16 pixels, and the scale of 1/16 turns that sum into their mean.
            square[(y / oversample) * PHASH_SQUARE + x / oversample] += fine[static_cast<std::size_t>(y) * side + x];
        }
    }
    for (float& v : square) v *= scale;
    return square;
}

std::string compute_phash(const std::string& path, int hash_size) {
    if (hash_size != PHASH_SIZE) {
        throw InvalidValueError("perceptual hash: unsupported hash size " + std::to_string(hash_size));
    }
    // Uses the default oversample and bit order.
    return phash_to_text(phash_from_gray_square(phash_gray_square(path)));
}

}  // namespace tessaline
