// The structure walks read every byte of files from anywhere. Whatever the
// bytes, verification ends with success or one of the three expected kinds
// of failure: never a crash, a hang, a read out of bounds or another
// exception.
#include <cstddef>
#include <cstdint>

#include "imaging/image_check.h"
#include "models/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tessaline::verify_image(tessaline::ByteSpan(data, size));
    } catch (const tessaline::InvalidValueError&) {
    } catch (const tessaline::UnrecognizedImageError&) {
    }
    return 0;
}
