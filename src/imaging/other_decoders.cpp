#include "imaging/decoders.h"
#include "models/errors.h"

namespace tessaline {

ReducedImage decode_psd(ByteSpan, const ReduceRequest&) { throw InvalidValueError("PSD decoding is not available"); }
ReducedImage decode_webp(ByteSpan, const ReduceRequest&) { throw InvalidValueError("WebP decoding is not available"); }
ReducedImage decode_gif(ByteSpan, const ReduceRequest&) { throw InvalidValueError("GIF decoding is not available"); }
ReducedImage decode_bmp(ByteSpan, const ReduceRequest&) { throw InvalidValueError("BMP decoding is not available"); }

}  // namespace tessaline
