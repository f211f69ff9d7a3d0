// libjpeg ends the process on an error unless error_exit never returns, so
// its errors long-jump back into the two small functions below that hold the
// setjmp. No object with a destructor lives in any frame a jump crosses: the
// decoder state is a plain struct owned by the caller, and the Reducer the
// rows go to is made by the caller between the two guarded phases.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/decoders.h"
#include "imaging/reducer.h"
#include "models/errors.h"

namespace tessaline {
namespace {

// What a single decode may allocate. A progressive JPEG keeps every DCT
// coefficient of the image; this covers about 170 megapixels of 4:2:0 data.
constexpr long kMaxJpegMemory = 512L * 1024 * 1024;

struct JpegJob {
    jpeg_decompress_struct cinfo;
    struct {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
        bool header_done;
    } err;
    bool created;
    const std::uint8_t* data;
    std::size_t size;
    int max_width;
    int max_height;
    bool keep_aspect;
    int want_width;
    int want_height;
    bool gray;
    bool cmyk;
    JSAMPARRAY rows;
    int row_batch;
};

void _on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<decltype(JpegJob::err)*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings that mean pixels were lost or garbled end the decode as errors;
// the rest (an odd JFIF version, an unknown Adobe transform) do not.
void _on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<decltype(JpegJob::err)*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    const bool damaged = code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF || code == JWRN_HUFF_BAD_CODE ||
                         code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC ||
                         (code == JWRN_EXTRANEOUS_DATA && err->header_done);
    if (!damaged) return;
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void _silent(j_common_ptr) {}

// Phase 1: header, output size and colour space, start of decompression.
bool _jpeg_begin(JpegJob* job) {
    if (setjmp(job->err.jump)) return false;
    jpeg_create_decompress(&job->cinfo);
    job->created = true;
    job->cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    jpeg_mem_src(&job->cinfo, job->data, static_cast<unsigned long>(job->size));
    jpeg_read_header(&job->cinfo, TRUE);
    job->err.header_done = true;
    j_decompress_ptr c = &job->cinfo;
    ReduceRequest request;
    request.max_width = job->max_width;
    request.max_height = job->max_height;
    request.keep_aspect = job->keep_aspect;
    reduced_size(c->image_width, c->image_height, request, &job->want_width, &job->want_height);
    job->cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
    c->out_color_space = job->cmyk ? JCS_CMYK : (job->gray ? JCS_GRAYSCALE : JCS_RGB);
    c->do_fancy_upsampling = FALSE;
    c->do_block_smoothing = FALSE;
    c->dct_method = JDCT_ISLOW;
    // The smallest DCT scaling M/8 whose output still covers the request.
    c->scale_denom = 8;
    for (unsigned m = 1; m <= 8; ++m) {
        c->scale_num = m;
        jpeg_calc_output_dimensions(c);
        if (static_cast<int>(c->output_width) >= job->want_width &&
            static_cast<int>(c->output_height) >= job->want_height)
            break;
    }
    jpeg_start_decompress(c);
    job->row_batch = c->rec_outbuf_height > 0 ? c->rec_outbuf_height : 1;
    job->rows = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                        c->output_width * c->output_components,
                                        static_cast<JDIMENSION>(job->row_batch));
    return true;
}

void _feed(JpegJob* job, Reducer* reducer, int count, JDIMENSION first_row) {
    const j_decompress_ptr c = &job->cinfo;
    const JDIMENSION w = c->output_width;
    for (int i = 0; i < count; ++i) {
        JSAMPROW row = job->rows[i];
        if (job->cmyk) {
            // Adobe writes CMYK inverted (255 = no ink); others do not.
            const bool inverted = c->saw_Adobe_marker;
            for (std::size_t x = 0; x < w; ++x) {
                unsigned cc = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
                if (!inverted) cc = 255 - cc, m = 255 - m, y = 255 - y, k = 255 - k;
                row[3 * x] = static_cast<JSAMPLE>(cc * k / 255);
                row[3 * x + 1] = static_cast<JSAMPLE>(m * k / 255);
                row[3 * x + 2] = static_cast<JSAMPLE>(y * k / 255);
            }
            reducer->add_row(first_row + i, row, 3);
        } else {
            reducer->add_row(first_row + i, row, c->output_components);
        }
    }
}

// Phase 2: every row into the reducer, then the rest of the file up to the
// end-of-image marker, so damage after the last row still counts.
bool _jpeg_rows(JpegJob* job, Reducer* reducer) {
    if (setjmp(job->err.jump)) return false;
    j_decompress_ptr c = &job->cinfo;
    while (c->output_scanline < c->output_height) {
        const JDIMENSION first = c->output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(c, job->rows, static_cast<JDIMENSION>(job->row_batch));
        if (got == 0) {
            std::snprintf(job->err.message, sizeof job->err.message, "JPEG decoder stopped at row %u of %u",
                          static_cast<unsigned>(first), static_cast<unsigned>(c->output_height));
            return false;
        }
        _feed(job, reducer, static_cast<int>(got), first);
    }
    jpeg_finish_decompress(c);
    return true;
}

}  // namespace

ReducedImage decode_jpeg(ByteSpan bytes, const ReduceRequest& request) {
    JpegJob job;
    std::memset(&job, 0, sizeof job);
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = _on_error;
    job.err.pub.emit_message = _on_message;
    job.err.pub.output_message = _silent;
    job.data = bytes.data();
    job.size = bytes.size();
    job.gray = request.gray;
    job.max_width = request.max_width;
    job.max_height = request.max_height;
    job.keep_aspect = request.keep_aspect;
    struct Destroy {
        JpegJob* job;
        ~Destroy() {
            if (job->created) jpeg_destroy_decompress(&job->cinfo);
        }
    } destroy{&job};

    if (!_jpeg_begin(&job)) throw InvalidValueError(std::string("JPEG: ") + job.err.message);
    int out_w = 0, out_h = 0;
    reduced_size(job.cinfo.image_width, job.cinfo.image_height, request, &out_w, &out_h);
    if (out_w > static_cast<int>(job.cinfo.output_width)) out_w = static_cast<int>(job.cinfo.output_width);
    if (out_h > static_cast<int>(job.cinfo.output_height)) out_h = static_cast<int>(job.cinfo.output_height);
    Reducer reducer(job.cinfo.output_width, job.cinfo.output_height, out_w, out_h, request.gray);
    if (!_jpeg_rows(&job, &reducer)) throw InvalidValueError(std::string("JPEG: ") + job.err.message);
    ReducedImage image = reducer.finish();
    image.source_width = job.cinfo.image_width;
    image.source_height = job.cinfo.image_height;
    return image;
}

}  // namespace tessaline
