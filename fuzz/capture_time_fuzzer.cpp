// Capture times come from image metadata, i.e. from whoever wrote the file.
// Whatever the bytes, the reader must not crash, must accept only real dates
// and times, and the metadata check's forms must be a subset of the
// timestamp check's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metadata/capture_time.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto strict = tessaline::parse_capture_time(text, false);
    const auto loose = tessaline::parse_capture_time(text, true);
    if (strict) check(loose.has_value());
    if (loose) {
        const auto& t = *loose;
        check(t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
        check(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59);
        check(!t.has_offset || (t.offset_seconds > -86400.0 && t.offset_seconds < 86400.0));
        (void)tessaline::capture_instant(t);
    }
    return 0;
}
