/*
 * Wraps libjpeg decoding and encoding for TBitmap24 buffers. Both routines install an error
 * manager whose fatal handler longjmps back to a setjmp in the same function, which then destroys
 * the codec object and reports failure; messages are discarded. Decoding checks pixel count and
 * colour space after the header, then reads only the rows and columns of the requested corner.
 * Encoding streams rows into a std::string through a fixed buffer. The public functions reject
 * empty input and leave the bitmap cleared on failure.
 */
#include "JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "JpegLimits.h"

namespace {

// The library reports a fatal error by calling error_exit, which must not
// return: it jumps back to the call that started the work.
struct ErrorJump {
    // Must be the first member: cinfo->err points at it, and JumpBack casts that pointer back to
    // the whole ErrorJump.
    jpeg_error_mgr pub;
    std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->back, 1); }
// Replaces output_message so that warnings and errors print nothing.
void Quiet(j_common_ptr) {}

// The error manager for one piece of work: silent, and jumping back on a
// fatal error. The setjmp stays in the caller's frame.
jpeg_error_mgr* JumpingErrors(ErrorJump& err) {
    // Fills in every default handler first; only the two below are replaced.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpBack;
    err.pub.output_message = Quiet;
    return &err.pub;
}

// 64 Mi pixels: 8192 x 8192 is exactly 67,108,864 and still passes, since the test is strictly
// greater.
constexpr unsigned long MaxPixels = 64UL << 20;

// Only plain data lives in this frame, so the jump skips no destructor.
bool Decode(const unsigned char* data, unsigned long size, int maxWidth, int maxHeight, TBitmap24& bitmap) {
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    jpeg_progress_mgr progress;
    cinfo.err = JumpingErrors(err);
    // setjmp returns 0 on the way in and 1 after JumpBack, so any fatal library error below,
    // including one in jpeg_read_header, lands here.
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Pictures from the device are not trusted.
    px::LimitJpegDecoding(cinfo, progress);
    jpeg_mem_src(&cinfo, data, size);
    // TRUE makes a stream with tables but no image a fatal error, which jumps back.
    jpeg_read_header(&cinfo, TRUE);
    // Checked before jpeg_start_decompress, so an oversized image is refused before its buffers
    // are allocated; CMYK and YCCK pictures are refused too.
    if (static_cast<unsigned long>(cinfo.image_width) * cinfo.image_height > MaxPixels ||
        (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB &&
         cinfo.jpeg_color_space != JCS_GRAYSCALE)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Three bytes a pixel in BGR order, because rows are copied into the bitmap byte for byte.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    // A 4000 x 3000 photo with a 160 x 120 limit gives a 160 x 120 bitmap.
    const int width = std::min(static_cast<int>(cinfo.output_width), maxWidth);
    const int height = std::min(static_cast<int>(cinfo.output_height), maxHeight);
    // A whole output row, because the library always writes full rows even when only the left part
    // is kept; the pool is freed with the decompressor.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * 3, 1);
    bitmap.Resize(width, height);
    // Stops at the corner's height, so the rows below it are never decoded.
    while (static_cast<int>(cinfo.output_scanline) < height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        // A read that yields no row ends the loop; the rows below stay as Resize left them, and
        // true is still returned.
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
        // Only the first width * 3 bytes, which cuts each row to the corner.
        std::memcpy(bitmap.ScanLine(y), row[0], static_cast<std::size_t>(width) * 3);
    }
    // Abort rather than finish, because jpeg_finish_decompress fails when scanlines remain unread.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Collects the encoder's output in a string through a small buffer.
struct StringDestination {
    jpeg_destination_mgr pub;
    std::string* out;
    JOCTET buffer[16384];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    // Called only when the buffer is full, so all of it is appended; TRUE tells the library not to
    // suspend.
    d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer);
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    // Only the used part: with 10,000 bytes still free, 6,384 are appended.
    d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer - d->pub.free_in_buffer);
}

// `out` is appended to and may hold partial bytes after a failure; EncodeJpeg then discards it.
bool Encode(const TBitmap24& bitmap, std::string* out) {
    jpeg_compress_struct cinfo;
    ErrorJump err;
    StringDestination dest;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyDestination;
    dest.pub.term_destination = TermDestination;
    dest.out = out;
    cinfo.err = JumpingErrors(err);
    if (setjmp(err.back)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width);
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // Must follow in_color_space, since jpeg_set_defaults chooses the JPEG colour space from it.
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantization tables to baseline values.
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast only fits libjpeg's non-const row type; the rows are only read.
        JSAMPROW row = const_cast<JSAMPROW>(bitmap.ScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::optional<std::string> EncodeJpeg(const TBitmap24& bitmap) {
    // A picture with no pixels would make libjpeg fail, so it is refused here.
    if (bitmap.Empty()) return std::nullopt;
    std::string out;
    if (!Encode(bitmap, &out)) return std::nullopt;
    return out;
}

bool DecodeJpegCorner(std::string_view bytes, int maxWidth, int maxHeight, TBitmap24& bitmap) {
    bitmap.Clear();
    if (bytes.empty() || maxWidth <= 0 || maxHeight <= 0) return false;
    if (!Decode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()), maxWidth,
                maxHeight, bitmap)) {
        // Decode may have resized the bitmap before failing.
        bitmap.Clear();
        return false;
    }
    return true;
}
