// PNG, decoded row by row.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "Internal.h"

namespace imaging {

namespace {

using detail::RowScaler;
using detail::SizeText;
using detail::TooLarge;

// Serves as both libpng's error pointer and its I/O pointer. `at` is the read position in `bytes`.
struct PngInput {
    Bytes bytes;
    std::size_t at = 0;
    char message[200] = {};
};

// Keeps libpng's text, then jumps back to DecodePng's setjmp.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(in->message, sizeof in->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}
void QuietPng(png_structp, png_const_charp) {}

void ReadPng(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    // A request past the remaining bytes fails through png_error, which jumps out.
    if (n > in->bytes.size() - in->at) png_error(png, "the file ends early");
    std::memcpy(out, in->bytes.data() + in->at, n);
    in->at += n;
}

// Interlaced pictures are put together in memory; this bounds that.
constexpr std::uint64_t MaxInterlacedPixels = 16'000'000;

// Blends each pixel over white, rounded. Alpha 0 gives 255; alpha 128 over black gives (255 * 127
// + 127) / 255 = 127.
void RgbaOverWhite(const std::uint8_t* rgba, std::uint8_t* rgb, int w) {
    for (int x = 0; x < w; ++x) {
        const unsigned a = rgba[x * 4 + 3];
        for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<std::uint8_t>((rgba[x * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
}

}  // namespace

std::optional<Picture> DecodePng(Bytes bytes, std::string& why, int side) {
    static constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), Signature, 8) != 0) {
        why = "not a PNG";
        return std::nullopt;
    }
    if (side <= 0) {
        why = "PNG: no size to fit";
        return std::nullopt;
    }
    PngInput in{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, OnPngError, QuietPng);
    if (!png) {
        why = "PNG: out of memory";
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    // Objects with destructors are made before the setjmp, so a jump skips none.
    RowScaler scaler;
    std::vector<std::uint8_t> rgba, rgb;
    std::vector<png_bytep> rows;
    std::optional<Picture> result;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        why = "PNG: out of memory";
        return std::nullopt;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        why = std::string("PNG: ") + in.message;
        return std::nullopt;
    }
    png_set_read_fn(png, &in, ReadPng);
    // libpng refuses sides past 32768, single chunks over 8 MiB, and more than 1000 cached
    // ancillary chunks.
    png_set_user_limits(png, MaxDimension, MaxDimension);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // An interlaced picture is held whole at 4 bytes a pixel, so 16,000,000 pixels means 64 MB.
    if (TooLarge(w, h) || (interlaced && std::uint64_t{w} * h > MaxInterlacedPixels)) {
        png_destroy_read_struct(&png, &info, nullptr);
        why = "PNG of " + SizeText(w, h) + " pixels is not decoded";
        return std::nullopt;
    }
    // Palette, low-bit grey and transparency are expanded, 16-bit samples are cut to 8, grey
    // becomes RGB, and opaque alpha is added where none exists. Every row therefore has 4 bytes a
    // pixel, which the check below confirms.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Returns 7 for Adam7 and 1 otherwise; it must come before png_read_update_info.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{w} * 4) png_error(png, "unexpected row layout");
    scaler.Start(static_cast<int>(w), static_cast<int>(h), side, side);
    rgb.resize(std::size_t{w} * 3);
    if (!interlaced) {
        rgba.resize(std::size_t{w} * 4);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, rgba.data(), nullptr);
            RgbaOverWhite(rgba.data(), rgb.data(), static_cast<int>(w));
            scaler.AddRow(rgb.data());
        }
    } else {
        rgba.resize(std::size_t{w} * h * 4);
        rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = rgba.data() + std::size_t{y} * w * 4;
        // Each pass fills in more pixels of every row, so only after the last pass are the rows
        // complete.
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, rows[y], nullptr);
        for (png_uint_32 y = 0; y < h; ++y) {
            RgbaOverWhite(rows[y], rgb.data(), static_cast<int>(w));
            scaler.AddRow(rgb.data());
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    result = scaler.Done();
    return result;
}

}  // namespace imaging
