#include "TodayCamera.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <zlib.h>

namespace sampleipad {

namespace {

void Put32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void PngChunk(std::string& out, const char* type, const std::string& data) {
    Put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    Put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

struct HeifFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

heif_error Append(heif_context*, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// An EXIF block as an APP1 segment holds it ("Exif\0\0", then the TIFF
// structure): orientation, optional date taken, optional thumbnail.
std::string ExifBlock(const Picture& picture, bool thumbnail, int orientation, std::string_view dateTaken) {
    std::unique_ptr<ExifData, decltype(&exif_data_unref)> exif(exif_data_new(), exif_data_unref);
    exif_data_set_byte_order(exif.get(), EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
    exif_entry_unref(entry);
    if (!dateTaken.empty()) {
        ExifEntry* date = exif_entry_new();
        exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], date);
        exif_entry_initialize(date, EXIF_TAG_DATE_TIME_ORIGINAL);
        std::free(date->data);
        date->size = static_cast<unsigned int>(dateTaken.size() + 1);
        date->components = date->size;
        date->data = static_cast<unsigned char*>(std::calloc(date->size, 1));
        std::memcpy(date->data, dateTaken.data(), dateTaken.size());
        exif_entry_unref(date);
    }
    if (thumbnail) {
        std::uint16_t v = 0, h = 0;
        const std::string small = JpegBytes(Fit(picture, 160, 120, v, h), 85);
        exif->data = static_cast<unsigned char*>(std::malloc(small.size()));
        std::memcpy(exif->data, small.data(), small.size());
        exif->size = static_cast<unsigned int>(small.size());
    }
    unsigned char* block = nullptr;
    unsigned int length = 0;
    exif_data_save_data(exif.get(), &block, &length);
    std::string app1(reinterpret_cast<const char*>(block), length);
    std::free(block);
    return app1;
}

}  // namespace

void QuadrantColour(std::uint32_t seed, int q, std::uint8_t rgb[3]) {
    std::uint32_t h = (seed * 2654435761u) ^ (static_cast<std::uint32_t>(q + 1) * 40503u);
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // Away from the ends, so that noise and compression cannot clip them.
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(40 + ((h >> (8 * c)) & 0xFF) * 176 / 255);
}

Picture QuadrantPicture(int width, int height, std::uint32_t seed) {
    Picture p;
    p.Width = width;
    p.Height = height;
    p.Rgb.resize(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t colours[4][3];
    for (int q = 0; q < 4; ++q) QuadrantColour(seed, q, colours[q]);
    std::uint32_t noise = seed * 747796405u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int q = (y * 2 >= height ? 2 : 0) + (x * 2 >= width ? 1 : 0);
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int n = static_cast<int>(noise % 25) - 12;
            for (int c = 0; c < 3; ++c) p.At(x, y)[c] = static_cast<std::uint8_t>(colours[q][c] + n);
        }
    return p;
}

std::string HeifBytes(const Picture& picture, int thumbnailSide, int quality, std::string_view dateTaken) {
    std::unique_ptr<heif_context, HeifFree> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, HeifFree> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // Samples need not be small, only quick to make.
    heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    heif_image* rawImage = nullptr;
    if (heif_image_create(picture.Width, picture.Height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, HeifFree> image(rawImage);
    heif_image_add_plane(image.get(), heif_channel_interleaved, picture.Width, picture.Height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane) return {};
    for (int y = 0; y < picture.Height; ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * stride, picture.At(0, y), static_cast<std::size_t>(picture.Width) * 3);
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, HeifFree> handle(rawHandle);
    if (thumbnailSide > 0) {
        heif_image_handle* rawThumb = nullptr;
        if (heif_context_encode_thumbnail(context.get(), image.get(), handle.get(), encoder.get(), nullptr, thumbnailSide,
                                          &rawThumb)
                .code != heif_error_Ok)
            return {};
        std::unique_ptr<heif_image_handle, HeifFree> thumb(rawThumb);
    }
    if (!dateTaken.empty()) {
        const std::string exif = ExifBlock(picture, false, 1, dateTaken);
        if (heif_context_add_exif_metadata(context.get(), handle.get(), exif.data(), static_cast<int>(exif.size())).code !=
            heif_error_Ok)
            return {};
    }
    std::string out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = Append;
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

std::string JpegWithExif(const Picture& picture, bool thumbnail, int orientation, std::uint32_t claimedThumbnailSize,
                         std::string_view dateTaken) {
    const std::string jpeg = JpegBytes(picture, 88);
    std::string app1 = ExifBlock(picture, thumbnail, orientation, dateTaken);
    if (claimedThumbnailSize) {
        // The length entry of the thumbnail (tag 0x0202, a long, one value).
        static const char Entry[] = {0x02, 0x02, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
        const std::size_t at = app1.find(std::string(Entry, sizeof Entry));
        if (at != std::string::npos)
            for (int k = 0; k < 4; ++k) app1[at + 8 + k] = static_cast<char>((claimedThumbnailSize >> (8 * k)) & 0xFF);
    }
    std::string out = jpeg.substr(0, 2);
    out += '\xFF';
    out += '\xE1';
    out += static_cast<char>(((app1.size() + 2) >> 8) & 0xFF);
    out += static_cast<char>((app1.size() + 2) & 0xFF);
    out += app1;
    out += jpeg.substr(2);
    return out;
}

std::string PngBytes(const Picture& picture) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width), static_cast<png_uint_32>(picture.Height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.Height; ++y) png_write_row(png, const_cast<png_bytep>(picture.At(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string PngBombBytes(std::uint32_t width, std::uint32_t height) {
    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    Put32(ihdr, width);
    Put32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, not interlaced
    PngChunk(out, "IHDR", ihdr);
    // Zeros compress to almost nothing: a few rows' worth, of all the rows claimed.
    const std::string rows(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{width} * 3 + 1, 1u << 20)) * 4, '\0');
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
              static_cast<uLong>(rows.size()), 9);
    packed.resize(size);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", "");
    return out;
}

namespace {

struct JpegJump {
    jpeg_error_mgr mgr;
    std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegJump*>(c->err)->back, 1); }

}  // namespace

std::string ProgressiveJpegBytes(int side, int scans, std::uint16_t claimedWidth, std::uint16_t claimedHeight) {
    // The highest bit plane the library takes for 8-bit samples.
    constexpr int TopBit = 10;
    std::vector<jpeg_scan_info> script{{1, {0, 0, 0, 0}, 0, 0, 0, 0}};
    for (int bit = TopBit; bit >= 0; --bit)
        for (int k = 1; k <= 63; ++k)
            if (static_cast<int>(script.size()) < scans) script.push_back({1, {0, 0, 0, 0}, k, k, bit == TopBit ? 0 : bit + 1, bit});
    const std::vector<JSAMPLE> row(static_cast<std::size_t>(side), 128);
    jpeg_compress_struct cinfo;
    JpegJump err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::string out;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpBack;
    jpeg_create_compress(&cinfo);
    if (setjmp(err.back)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = cinfo.image_height = static_cast<JDIMENSION>(side);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row.data())};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    if (claimedWidth && claimedHeight) {
        // The progressive frame header: FF C2, length, precision, height, width.
        const std::size_t sof = out.find("\xFF\xC2");
        if (sof == std::string::npos || sof + 9 > out.size()) return {};
        out[sof + 5] = static_cast<char>(claimedHeight >> 8);
        out[sof + 6] = static_cast<char>(claimedHeight & 0xFF);
        out[sof + 7] = static_cast<char>(claimedWidth >> 8);
        out[sof + 8] = static_cast<char>(claimedWidth & 0xFF);
    }
    return out;
}

std::string MovieBytes() {
    std::string m("\x00\x00\x00\x14" "ftypqt  \x00\x00\x00\x00qt  ", 20);
    m += std::string("\x00\x00\x00\x08" "wide", 8);
    m += std::string("\x00\x00\x00\x10" "mdat", 8) + std::string(8, '\x42');
    return m;
}

std::vector<CameraFile> TodayCameraFiles() {
    std::vector<CameraFile> files;
    const auto add = [&files](std::string path, std::string bytes, std::uint32_t seed, std::string kind) {
        files.push_back({std::move(path), std::move(bytes), seed, std::move(kind)});
    };
    add("/DCIM/100APPLE/IMG_0001.HEIC", HeifBytes(QuadrantPicture(1600, 1200, 11), 320), 11, "heic-thumb");
    add("/DCIM/100APPLE/IMG_0001.AAE", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n", 0, "side");
    add("/DCIM/100APPLE/IMG_0002.HEIC", HeifBytes(QuadrantPicture(1200, 900, 12), 0), 12, "heic");
    add("/DCIM/100APPLE/IMG_0003.JPG", JpegWithExif(QuadrantPicture(1600, 1200, 13), true, 1, 0, "2019:04:21 08:30:00"), 13,
        "jpeg-exif");
    add("/DCIM/100APPLE/IMG_0004.JPG", JpegBytes(QuadrantPicture(1200, 900, 14), 88), 14, "jpeg");
    add("/DCIM/100APPLE/IMG_0005.PNG", PngBytes(QuadrantPicture(1024, 768, 15)), 15, "png");
    add("/DCIM/100APPLE/IMG_0006.MOV", MovieBytes(), 0, "movie");
    // A live photo: its picture and its movie under one name.
    add("/DCIM/100APPLE/IMG_0007.HEIC", HeifBytes(QuadrantPicture(1600, 1200, 17), 320, 60, "2021:07:04 10:00:00"), 17,
        "heic-thumb");
    add("/DCIM/100APPLE/IMG_0007.MOV", MovieBytes(), 0, "side");
    // The edited copy of IMG_0001.
    add("/DCIM/100APPLE/IMG_E0001.HEIC", HeifBytes(QuadrantPicture(1600, 1200, 21), 320), 21, "heic-thumb");
    add("/DCIM/101APPLE/IMG_0101.HEIC", HeifBytes(QuadrantPicture(1200, 1600, 31), 320), 31, "heic-thumb");
    add("/DCIM/101APPLE/IMG_0102.MP4", MovieBytes(), 0, "movie");
    return files;
}

}  // namespace sampleipad

// The HEVC encoder keeps a few blocks of its own for the life of the process
// (its global state is never freed through the HEIF library): not our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
