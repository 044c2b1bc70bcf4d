// What a JPEG made of a HEIF photo ("HEIC photos as JPEG") must be, for the
// window's and the export's tests: the photo's picture upright, its EXIF
// with the date taken and the orientation upright, its colour profile, and
// the date taken as the file's time. The EXIF blocks and the profiles are
// taken out of both files through libheif and libjpeg themselves.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libheif/heif.h>

#include "Imaging.h"
#include "TestSupport.h"

namespace pxtest {

struct PictureParts {
    std::string Exif;  // the TIFF block
    std::string Icc;
};

inline PictureParts JpegParts(const std::string& jpeg) {
    PictureParts parts;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            parts.Exif.assign(reinterpret_cast<const char*>(m->data) + 6, m->data_length - 6);
    JOCTET* icc = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &length)) {
        parts.Icc.assign(reinterpret_cast<const char*>(icc), length);
        std::free(icc);
    }
    jpeg_destroy_decompress(&cinfo);
    return parts;
}

inline PictureParts HeifParts(const std::string& heif) {
    PictureParts parts;
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_memory_without_copy(context.get(), heif.data(), heif.size(), nullptr).code != heif_error_Ok)
        return parts;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return parts;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw, heif_image_handle_release);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) == 1) {
        std::string item(heif_image_handle_get_metadata_size(handle.get(), id), '\0');
        if (item.size() > 4 && heif_image_handle_get_metadata(handle.get(), id, item.data()).code == heif_error_Ok) {
            const std::size_t offset = static_cast<unsigned char>(item[3]) | static_cast<unsigned char>(item[2]) << 8;
            if (offset + 4 < item.size()) parts.Exif = item.substr(4 + offset);
        }
    }
    parts.Icc.resize(heif_image_handle_get_raw_color_profile_size(handle.get()));
    if (!parts.Icc.empty() && heif_image_handle_get_raw_color_profile(handle.get(), parts.Icc.data()).code != heif_error_Ok)
        parts.Icc.clear();
    return parts;
}

// The JPEG at `path` against the HEIF photo it was made of.
inline void ExpectJpegOfHeif(const std::string& path, const std::string& heif) {
    SCOPED_TRACE(path);
    const std::string jpeg = ReadFile(path);
    std::string why;
    const auto photo = imaging::DecodeHeifPrimary(imaging::AsBytes(heif), why);
    ASSERT_TRUE(photo) << why;
    TBitmap24 made;
    ASSERT_TRUE(imaging::DecodeJpegCorner(jpeg, 1 << 15, 1 << 15, made));
    // Upright: the size and the pixels of the picture as the photo shows it.
    ASSERT_EQ(made.Width, photo->Width);
    ASSERT_EQ(made.Height, photo->Height);
    double sum = 0;
    for (int y = 0; y < made.Height; ++y)
        for (int x = 0; x < made.Width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(made.ScanLine(y)[x * 3 + 2 - c] - photo->Rgb[(static_cast<std::size_t>(y) * photo->Width + x) * 3 + c]);
    EXPECT_LE(sum / (3.0 * made.Width * made.Height), 3.0);

    const PictureParts source = HeifParts(heif), out = JpegParts(jpeg);
    ASSERT_FALSE(source.Exif.empty());
    ASSERT_FALSE(source.Icc.empty());
    EXPECT_EQ(out.Icc, source.Icc);
    EXPECT_EQ(imaging::TiffOrientation(imaging::AsBytes(out.Exif)), 1);
    EXPECT_EQ(out.Exif.size(), source.Exif.size());
    const auto taken = imaging::ExifDateTaken(imaging::AsBytes(source.Exif));
    ASSERT_TRUE(taken);
    EXPECT_EQ(imaging::ExifDateTaken(imaging::AsBytes(out.Exif)), taken);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, taken->LocalTime().value_or(-1));
}

}  // namespace pxtest
