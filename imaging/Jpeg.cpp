// JPEG: the connector's reduced decode, the window's corner decode, and the one encoder.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "Internal.h"
#include "JpegLimits.h"

namespace imaging {

namespace {

using detail::RowScaler;
using detail::SizeText;
using detail::TooLarge;

// The library's error manager comes first, so the pointer the library holds in `c->err` can be
// cast back to the whole struct. `jump` is the point to return to, `message` takes the formatted
// text, and `endedEarly` records a truncated file.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool endedEarly;
};

// Replaces the library's error_exit, whose default ends the process. It formats the message,
// including the add-on scan-limit text, into `message`. It then jumps back to the caller's setjmp
// and never returns into the library.
[[noreturn]] void OnJpegError(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings are not printed; a file cut short is remembered, so that half a
// picture is not shown as a whole one.
void QuietJpeg(j_common_ptr c, int level) {
    // A negative level is a warning. JWRN_JPEG_EOF is raised when the data runs out and the
    // library pads the rest of the picture itself.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(c->err)->endedEarly = true;
}

// Every object with a destructor is made before the jump point, so that a
// jump back from the library skips none.
std::optional<Picture> DecodeJpegTo(Bytes bytes, std::string& why, int side) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    RowScaler scaler;
    std::vector<std::uint8_t> row;
    std::optional<Picture> result;
    // The error manager is set before jpeg_create_decompress, because creation can already fail
    // through it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.emit_message = QuietJpeg;
    err.message[0] = '\0';
    err.endedEarly = false;
    jpeg_create_decompress(&cinfo);
    LimitJpegDecoding(cinfo, progress);
    // A nonzero return means OnJpegError jumped here: the decompressor is destroyed, and `why`
    // gets the library's text.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        why = std::string("JPEG: ") + err.message;
        return std::nullopt;
    }
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Checked from the header alone, before any pixel memory is set aside. It rejects zero sizes,
    // sides over 32768, and more than 64,000,000 pixels.
    if (TooLarge(cinfo.image_width, cinfo.image_height)) {
        why = "JPEG of " + SizeText(cinfo.image_width, cinfo.image_height) + " pixels is not decoded";
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    // The scaler takes 3 bytes a pixel in RGB order.
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    // Tries 1/8, then 1/4, then 1/2, keeping the first whose rounded-up size still covers `side`
    // both ways; if none does, the scale stays 1/1. For example, 4000x3000 with side 75 gives
    // 500x375 at 1/8. A 400x100 picture gets 13, 25 and 50 rows in turn, none reaching 75, so it
    // is decoded whole.
    for (unsigned d = 8; d > 1; d /= 2)
        if ((cinfo.image_width + d - 1) / d >= static_cast<unsigned>(side) &&
            (cinfo.image_height + d - 1) / d >= static_cast<unsigned>(side)) {
            cinfo.scale_denom = d;
            break;
        }
    // The fast integer DCT is enough, because the rows are averaged down afterwards anyway.
    cinfo.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&cinfo);
    scaler.Start(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), side, side);
    row.resize(static_cast<std::size_t>(cinfo.output_width) * 3);
    // One row buffer is reused, so memory stays at one row plus the small result.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        scaler.AddRow(row.data());
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // The library has already filled the missing rows, so only this flag tells a truncated file
    // from a whole one.
    if (err.endedEarly) {
        why = "JPEG: the data ends before the picture does";
        return std::nullopt;
    }
    result = scaler.Done();
    return result;
}


// The window's decoder: silent, and only plain data lives in its frame, so
// the jump skips no destructor.
void QuietOutput(j_common_ptr) {}

// 64 Mi pixels (67,108,864), compared against width times height taken in unsigned long.
constexpr unsigned long MaxCornerPixels = 64UL << 20;

bool DecodeCorner(const unsigned char* data, unsigned long size, int maxWidth, int maxHeight, TBitmap24& bitmap) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.output_message = QuietOutput;
    // Any library error jumps here; DecodeJpegCorner then clears `bitmap`.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Pictures from the device are not trusted.
    LimitJpegDecoding(cinfo, progress);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    // Only YCbCr, RGB and grey data can be converted to blue-green-red output; CMYK and YCCK
    // pictures are refused.
    if (static_cast<unsigned long>(cinfo.image_width) * cinfo.image_height > MaxCornerPixels ||
        (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB &&
         cinfo.jpeg_color_space != JCS_GRAYSCALE)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // JCS_EXT_BGR writes pixels straight in the bitmap's byte order.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const int width = std::min(static_cast<int>(cinfo.output_width), maxWidth);
    const int height = std::min(static_cast<int>(cinfo.output_height), maxHeight);
    // The library always writes whole rows, so the buffer spans the full output width, though only
    // `width * 3` bytes are copied. It sits in the image pool and is freed with the decompressor.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * 3, 1);
    bitmap.Resize(width, height);
    // Reading stops at `height`, so the rows below the corner are never decoded.
    while (static_cast<int>(cinfo.output_scanline) < height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
        std::memcpy(bitmap.ScanLine(y), row[0], static_cast<std::size_t>(width) * 3);
    }
    // Abort rather than finish: jpeg_finish_decompress expects every scanline to have been read.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Collects the encoder's output in a string through a small buffer.
struct StringDestination {
    // `pub` comes first, so `cinfo->dest` can be cast back to the whole struct.
    jpeg_destination_mgr pub;
    std::string* out;
    JOCTET buffer[16384];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}

// The library calls this when the buffer is full. Its rule is that the whole buffer must be taken,
// whatever `free_in_buffer` says. Returning TRUE means no suspension.
boolean EmptyDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer);
    InitDestination(cinfo);
    return TRUE;
}

// At the end only the used part of the buffer is appended.
void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer - d->pub.free_in_buffer);
}

// An APP1 segment holds at most this much after its length.
constexpr std::size_t MaxApp1Data = 65533;
// Goes before the TIFF block. With it, 65533 - 6 = 65527 bytes are left for the block itself.
constexpr JOCTET ExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// Every object with a destructor lives in the caller's frame, so that a jump
// back from the library skips none.
bool Encode(const std::uint8_t* rows, int width, int height, std::size_t stride, PixelOrder order, const JpegOptions& options,
            const std::vector<jpeg_scan_info>& scans, const std::vector<JOCTET>& exif, std::string* out) {
    jpeg_compress_struct cinfo;
    JpegError err;
    StringDestination dest;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyDestination;
    dest.pub.term_destination = TermDestination;
    dest.out = out;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.emit_message = QuietJpeg;
    // Any library error jumps here: the compressor is destroyed, and the caller drops whatever
    // `out` holds.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // The input colour space must be set before jpeg_set_defaults, which picks the JPEG colour
    // space from it (YCbCr for colour, grey for grey).
    cinfo.input_components = order == PixelOrder::Grey ? 1 : 3;
    cinfo.in_color_space = order == PixelOrder::Grey ? JCS_GRAYSCALE : order == PixelOrder::Bgr ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE forces baseline-compatible quantisation tables, clamped to 8-bit values.
    jpeg_set_quality(&cinfo, options.Quality, TRUE);
    if (options.Method == Dct::Float) cinfo.dct_method = JDCT_FLOAT;
    // The scan list points into the caller's vector, which outlives the compressor. Setting it
    // makes the output progressive.
    if (!scans.empty()) {
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    // Markers may only be written between jpeg_start_compress and the first scanline.
    jpeg_start_compress(&cinfo, TRUE);
    if (!exif.empty()) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
    if (!options.IccProfile.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(options.IccProfile.data()),
                               static_cast<unsigned int>(options.IccProfile.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library's row type is non-const, although it only reads the input rows.
        JSAMPROW row = const_cast<JSAMPROW>(rows + static_cast<std::size_t>(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::optional<Picture> DecodeJpeg(Bytes bytes, std::string& why, int side) {
    // The first two bytes must be the start-of-image marker.
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        why = "not a JPEG";
        return std::nullopt;
    }
    if (side <= 0) {
        why = "JPEG: no size to fit";
        return std::nullopt;
    }
    return DecodeJpegTo(bytes, why, side);
}

bool DecodeJpegCorner(std::string_view bytes, int maxWidth, int maxHeight, TBitmap24& bitmap) {
    // Cleared first, so the bitmap is empty on every false return.
    bitmap.Clear();
    if (bytes.empty() || maxWidth <= 0 || maxHeight <= 0) return false;
    if (!DecodeCorner(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()),
                      maxWidth, maxHeight, bitmap)) {
        bitmap.Clear();
        return false;
    }
    return true;
}

std::optional<std::string> EncodeJpeg(const std::uint8_t* rows, int width, int height, std::size_t stride,
                                      PixelOrder order, const JpegOptions& options) {
    const std::size_t pixel = order == PixelOrder::Grey ? 1 : 3;
    // JPEG_MAX_DIMENSION is the library's own limit. The stride must hold at least one full row of
    // pixels.
    if (!rows || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
        stride < static_cast<std::size_t>(width) * pixel || options.Quality < 1 || options.Quality > 100)
        return std::nullopt;
    if (!options.Scans.empty() && order != PixelOrder::Grey) return std::nullopt;
    // The TIFF block plus the 6-byte header must fit in one APP1 segment.
    if (options.Exif.size() > MaxApp1Data - sizeof ExifHeader) return std::nullopt;
    std::vector<jpeg_scan_info> scans;
    // Each scan covers the single grey component, index 0.
    for (const JpegScan& s : options.Scans) scans.push_back({1, {0, 0, 0, 0}, s.Ss, s.Se, s.Ah, s.Al});
    std::vector<JOCTET> exif;
    if (!options.Exif.empty()) {
        exif.assign(std::begin(ExifHeader), std::end(ExifHeader));
        exif.insert(exif.end(), options.Exif.begin(), options.Exif.end());
    }
    std::string out;
    if (!Encode(rows, width, height, stride, order, options, scans, exif, &out)) return std::nullopt;
    return out;
}

// Rejects a picture whose pixel buffer does not match its size. An empty string stands for every
// failure.
std::string EncodeJpeg(const Picture& picture, int quality) {
    if (picture.Width <= 0 || picture.Height <= 0 ||
        picture.Rgb.size() != static_cast<std::size_t>(picture.Width) * picture.Height * 3)
        return {};
    JpegOptions options;
    options.Quality = quality;
    return EncodeJpeg(picture.Rgb.data(), picture.Width, picture.Height, static_cast<std::size_t>(picture.Width) * 3,
                      PixelOrder::Rgb, options)
        .value_or(std::string());
}

std::optional<std::string> EncodeJpeg(const TBitmap24& bitmap) {
    // The bitmap's rows are blue-green-red and packed with no padding, so the stride is `Width *
    // 3`.
    if (bitmap.Empty() || bitmap.Pixels.size() != static_cast<std::size_t>(bitmap.Width) * bitmap.Height * 3)
        return std::nullopt;
    JpegOptions options;
    options.Quality = 90;
    options.Method = Dct::Float;
    return EncodeJpeg(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, static_cast<std::size_t>(bitmap.Width) * 3,
                      PixelOrder::Bgr, options);
}

}  // namespace imaging
