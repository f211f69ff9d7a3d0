// libpng reports errors by long-jumping to the setjmp of the two guarded
// phases below. No object with a destructor lives in a frame a jump crosses:
// the decoder state is a plain struct, and the row buffer and Reducer are
// made by the caller between the phases.
#include <csetjmp>
#include <cstdio>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "imaging/decoders.h"
#include "imaging/reducer.h"
#include "models/errors.h"

namespace tessaline {
namespace {

// One row of the widest PNG we stream: 2^25 RGBA pixels at 8 bits after
// reduction to 8 bits per sample. Rows are the only buffer that grows with
// the image, and every reader needs one (filters refer to the previous row).
constexpr std::size_t kMaxRowBytes = std::size_t{1} << 27;

struct PngJob {
    png_structp png;
    png_infop info;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char message[256];
    png_uint_32 width;
    png_uint_32 height;
    int channels;
    int interlace;
    std::size_t row_bytes;
};

void _on_error(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

void _on_warning(png_structp, png_const_charp) {}

void _read(png_structp png, png_bytep out, png_size_t length) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (length > job->size - job->pos) png_error(png, "file ends before the image data does (truncated)");
    std::memcpy(out, job->data + job->pos, length);
    job->pos += length;
}

bool _png_begin(PngJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_set_read_fn(job->png, job, _read);
    // Any size the format allows; memory stays bounded by streaming rows.
    png_set_user_limits(job->png, 0x7fffffff, 0x7fffffff);
    png_read_info(job->png, job->info);
    png_set_expand(job->png);
    png_set_scale_16(job->png);
    job->interlace = png_get_interlace_type(job->png, job->info);
    png_read_update_info(job->png, job->info);
    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    job->channels = png_get_channels(job->png, job->info);
    job->row_bytes = png_get_rowbytes(job->png, job->info);
    return true;
}

// Rows arrive in file order: for an interlaced image, pass by pass, each pass
// row holding every n-th pixel of one image row.
bool _png_rows(PngJob* job, Reducer* reducer, std::uint8_t* row) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    if (job->interlace == PNG_INTERLACE_ADAM7) {
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 cols = PNG_PASS_COLS(job->width, pass);
            const png_uint_32 rows = PNG_PASS_ROWS(job->height, pass);
            if (cols == 0 || rows == 0) continue;
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_read_row(job->png, row, nullptr);
                reducer->add_row(PNG_ROW_FROM_PASS_ROW(r, pass), row, job->channels, PNG_PASS_START_COL(pass),
                                 1LL << PNG_PASS_COL_SHIFT(pass), cols);
            }
        }
    } else {
        for (png_uint_32 y = 0; y < job->height; ++y) {
            png_read_row(job->png, row, nullptr);
            reducer->add_row(y, row, job->channels);
        }
    }
    png_read_end(job->png, nullptr);
    return true;
}

// libpng allocates some chunks (eXIf) at their declared length before
// reading them, so a 1.5 GB length in a 2 KB file asks for 1.5 GB. Chunks
// that cannot fit the file are refused here, before libpng sees them.
void _check_chunk_lengths(ByteSpan b) {
    std::size_t pos = 8;
    while (pos + 8 <= b.size()) {
        const std::uint64_t length = (std::uint64_t{b[pos]} << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3];
        if (length + 12 > b.size() - pos) {
            char name[5] = {};
            for (int i = 0; i < 4; ++i) {
                const char c = static_cast<char>(b[pos + 4 + i]);
                name[i] = c >= 0x21 && c <= 0x7e ? c : '?';
            }
            throw InvalidValueError("PNG: chunk " + std::string(name) + " at offset " + std::to_string(pos) +
                                    " extends past end of file (truncated)");
        }
        if (std::memcmp(b.data() + pos + 4, "IEND", 4) == 0) return;
        pos += 12 + static_cast<std::size_t>(length);
    }
}

}  // namespace

ReducedImage decode_png(ByteSpan bytes, const ReduceRequest& request) {
    _check_chunk_lengths(bytes);
    PngJob job;
    std::memset(&job, 0, sizeof job);
    job.data = bytes.data();
    job.size = bytes.size();
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, _on_error, _on_warning);
    if (job.png == nullptr) throw std::bad_alloc();
    job.info = png_create_info_struct(job.png);
    struct Destroy {
        PngJob* job;
        ~Destroy() { png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr); }
    } destroy{&job};
    if (job.info == nullptr) throw std::bad_alloc();
    if (!_png_begin(&job)) throw InvalidValueError(std::string("PNG: ") + job.message);
    if (job.row_bytes > kMaxRowBytes)
        throw InvalidValueError("PNG: rows of " + std::to_string(job.row_bytes) + " bytes are too wide to decode");
    int out_w = 0, out_h = 0;
    reduced_size(job.width, job.height, request, &out_w, &out_h);
    Reducer reducer(job.width, job.height, out_w, out_h, request.gray);
    std::vector<std::uint8_t> row(job.row_bytes);
    if (!_png_rows(&job, &reducer, row.data())) throw InvalidValueError(std::string("PNG: ") + job.message);
    return reducer.finish();
}

}  // namespace tessaline
