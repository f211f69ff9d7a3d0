// Hash texts come back from the cache file, which another program (or a
// damaged disk) may have written. Whatever the bytes, parsing either fails
// with InvalidValueError or gives a hash whose text is the input again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hashing/perceptual_hash.h"
#include "models/errors.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tessaline::PerceptualHash hash;
    try {
        hash = tessaline::parse_phash(text);
    } catch (const tessaline::InvalidValueError&) {
        return 0;
    }
    check(tessaline::phash_to_text(hash) == text);
    check(tessaline::phash_distance(hash, hash) == 0);
    check(tessaline::phash_distance(hash, tessaline::PerceptualHash{}) <= tessaline::PHASH_BITS);
    return 0;
}
