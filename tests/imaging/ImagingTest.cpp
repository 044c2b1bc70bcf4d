// The picture library: outputs that must not change by a byte, the EXIF
// walker on damaged blocks, and HEIF photos made into JPEGs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HeicJpegCheck.h"
#include "Imaging.h"
#include "TodayCamera.h"

namespace {

using imaging::AsBytes;
using imaging::Picture;

// Hashes a byte string with 64-bit FNV-1a: each byte is XORed into the running value, which is
// then multiplied by the FNV prime and wraps modulo 2^64. A single changed byte anywhere changes
// the result, which is what the table of figures relies on.
std::uint64_t Fnv(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The connector's thumbnail of a decoded picture, as it writes it.
std::string Thumbnail(const std::optional<Picture>& p) {
    // An absent picture gives an empty string, so a failed decode shows up in the table's
    // emptiness check rather than as some other hash.
    return p ? imaging::EncodeJpeg(imaging::FitInto(*p, imaging::Side, imaging::Side)) : std::string();
}

// The figures were taken from the decoders and encoders the connector, the
// window and the sample builder had before they shared this library.
TEST(Imaging, OutputsKeepTheirBytes) {
    using namespace sampleipad;
    // One message string is shared by every decode below and passed by reference; only the plain
    // JPEG's assert prints it.
    std::string why;
    // Both HEIF files come from the same builder. The first passes 320 and feeds the "thumbnail
    // item" row, and the second passes 0 and feeds the "primary" row.
    const std::string heicThumb = HeifBytes(QuadrantPicture(1600, 1200, 3), 320);
    const std::string heic = HeifBytes(QuadrantPicture(640, 480, 4), 0);
    const std::string exifJpeg = JpegWithExif(QuadrantPicture(1600, 1200, 13), true, 6);
    const std::string plainJpeg = JpegWithExif(QuadrantPicture(1200, 900, 14), false, 6);
    // The sources view the strings' bytes, so heicThumb and heic have to outlive them; all of them
    // live to the end of the test.
    imaging::SpanSource withThumbnail(AsBytes(heicThumb)), without(AsBytes(heic));
    const auto decoded = imaging::DecodeJpeg(AsBytes(plainJpeg), why);
    ASSERT_TRUE(decoded) << why;
    TBitmap24 window;
    window.Resize(160, 120);
    // Fills a fixed pattern that varies along each row, truncated to a byte: for example i = 40
    // gives 280 ^ 1 = 281, stored as 25.
    for (std::size_t i = 0; i < window.Pixels.size(); ++i) window.Pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    TBitmap24 corner;
    // The pixel bytes this decode writes into corner are hashed as the last row of the table.
    ASSERT_TRUE(imaging::DecodeJpegCorner(JpegBytes(PatternPicture(160, 120, 7), 90), 61, 61, corner));
    const struct {
        const char* what;
        std::string bytes;
        std::uint64_t hash;
    } rows[] = {
        {"HEIC thumbnail item", Thumbnail(imaging::DecodeHeif(withThumbnail, why)), 0x5ae3d65c303d63f1},
        {"HEIC primary", Thumbnail(imaging::DecodeHeif(without, why)), 0xa03dd8a4124efbe3},
        {"EXIF thumbnail", Thumbnail(imaging::ExifThumbnail(AsBytes(exifJpeg), why)), 0xa2fc3f915955caae},
        {"JPEG turned by EXIF", Thumbnail(imaging::Oriented(*decoded, imaging::ExifOrientation(AsBytes(plainJpeg)))),
         0xef8ece37508e23d3},
        {"PNG", Thumbnail(imaging::DecodePng(AsBytes(PngBytes(QuadrantPicture(1024, 768, 15))), why)), 0xab0d43f348d3bf88},
        {"film", imaging::EncodeJpeg(imaging::FilmPicture()), 0xf3e95e8d63a2d6ad},
        {"sample JPEG", JpegBytes(PatternPicture(160, 120, 7), 90), 0x2373922f4295854e},
        {"progressive sample", ProgressiveJpegBytes(64, 20), 0x7772dc63d9e608ed},
        {"window JPEG", imaging::EncodeJpeg(window).value_or(""), 0x9c43349d1fac14af},
        {"window corner decode", std::string(corner.Pixels.begin(), corner.Pixels.end()), 0x9c1af8f1529d6c2e},
    };
    // Every row is checked even after one fails, and SCOPED_TRACE names the row in each message; a
    // mismatch means that output changed by at least one byte.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(r.bytes.empty());
        EXPECT_EQ(Fnv(r.bytes), r.hash);
    }
}

// --- EXIF

std::vector<std::uint8_t> Block(const std::string& s) { return {s.begin(), s.end()}; }
// The view borrows the vector's storage, so it is valid only while the vector lives and is not
// resized.
imaging::Bytes View(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

// The sample's block with its numbers written big-endian instead, as some cameras do.
std::string BigEndian(const std::string& little) {
    // Walks the sample builder's known layout: IFD0 then the EXIF and GPS IFDs, values after each.
    std::string b = little;
    // "MM" marks a big-endian TIFF block; every multi-byte number after it is then reversed in
    // place below.
    b[0] = b[1] = 'M';
    // Reverses the n bytes of b starting at at: for n = 4, bytes 0..3 become 3..0.
    const auto swap = [&](std::size_t at, int n) {
        for (int k = 0; k < n / 2; ++k) std::swap(b[at + k], b[at + n - 1 - k]);
    };
    const auto u = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        // Reads from the untouched little-endian copy, highest byte first, so offsets stay
        // readable after b has been swapped: bytes 08 00 00 00 give 8.
        for (int k = n - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(little[at + k]);
        return v;
    };
    // These are the 42 marker and then the four-byte offset of IFD0.
    swap(2, 2);
    swap(4, 4);
    // This queue of IFD offsets starts with IFD0 and grows when pointer entries are met, so the
    // loop over ifds.size() also visits the IFDs pushed during it.
    std::vector<std::uint32_t> ifds{u(4, 4)};
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        const std::uint32_t ifd = ifds[i];
        const std::uint32_t count = u(ifd, 2);
        swap(ifd, 2);
        for (std::uint32_t e = 0; e < count; ++e) {
            // Each entry takes 12 bytes after the two-byte count: tag, type, count, then four
            // bytes holding either the value or an offset to it.
            const std::size_t at = ifd + 2 + 12 * e;
            const std::uint32_t tag = u(at, 2), type = u(at + 2, 2), n = u(at + 4, 4);
            swap(at, 2);
            swap(at + 2, 2);
            swap(at + 4, 4);
            // A single SHORT (type 3) sits in the first two bytes of the value field, so only
            // those are reversed; a LONG (type 4) fills all four.
            if (type == 3 && n == 1) swap(at + 8, 2);
            if (type == 4) swap(at + 8, 4);
            // RATIONAL values lie at an offset. The offset field is swapped, then both four-byte
            // halves of each of the n values: n = 3 swaps six words, at value through value + 20.
            if (type == 5) {
                const std::uint32_t value = u(at + 8, 4);
                swap(at + 8, 4);
                for (std::uint32_t k = 0; k < 2 * n; ++k) swap(value + 4 * k, 4);
            }
            // Text longer than four bytes is stored at an offset, so only that offset is reversed;
            // the characters have no byte order, and shorter text inside the field is left alone.
            if (type == 2 && n > 4) swap(at + 8, 4);
            // 0x8769 and 0x8825 are the EXIF and GPS IFD pointer tags; their targets are queued so
            // their entries are converted too.
            if (tag == 0x8769 || tag == 0x8825) ifds.push_back(u(at + 8, 4));
        }
    }
    return b;
}

TEST(Exif, DateTakenAndOrientationOfBothByteOrders) {
    const std::string little = sampleipad::CameraExif({.Orientation = 6, .DateTaken = "2024:05:17 14:23:05"});
    for (const std::string& block : {little, BigEndian(little)}) {
        // The trace shows "II" or "MM", naming the byte order of a failure.
        SCOPED_TRACE(block.substr(0, 2));
        std::vector<std::uint8_t> b = Block(block);
        EXPECT_EQ(imaging::TiffOrientation(View(b)), 6);
        EXPECT_EQ(imaging::ExifDateTaken(View(b)), (imaging::DateTaken{2024, 5, 17, 14, 23, 5}));
        ASSERT_TRUE(imaging::SetTiffOrientationUpright(b));
        EXPECT_EQ(imaging::TiffOrientation(View(b)), 1);
        // Only the two bytes of the value changed.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < b.size(); ++i) changed += b[i] != static_cast<std::uint8_t>(block[i]);
        // Orientations 6 and 1 differ only in the low byte of the SHORT. That is byte 0 of the
        // value in little-endian order and byte 1 in big-endian, and the high byte stays 0 in
        // both.
        EXPECT_EQ(changed, 1u);
        // The date still reads after the write, so the patch touched nothing it depends on.
        EXPECT_EQ(imaging::ExifDateTaken(View(b)), (imaging::DateTaken{2024, 5, 17, 14, 23, 5}));
    }
}

// Damaged blocks: nothing is read or written outside, and what cannot be
// trusted is not taken.
TEST(Exif, DamagedBlocks) {
    const std::string good = sampleipad::CameraExif({.Orientation = 8, .DateTaken = "2023:01:02 03:04:05"});
    // Both helpers take the block by value and return a patched copy, so every row starts from the
    // intact good block.
    const auto le32 = [](std::string b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
        return b;
    };
    const auto le16 = [](std::string b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
        return b;
    };
    // IFD0 at 8: its count, then entries of 12 bytes: make, model, orientation, EXIF IFD, GPS IFD.
    const std::size_t orientation = 8 + 2 + 12 * 2, exifPointer = 8 + 2 + 12 * 3;
    // Takes the two low bytes of the little-endian EXIF IFD offset stored in the pointer entry's
    // value field.
    const std::uint32_t exifIfd = static_cast<std::uint8_t>(good[exifPointer + 8]) |
                                  static_cast<std::uint8_t>(good[exifPointer + 9]) << 8;
    // The date entry is the EXIF IFD's first entry, just past its two-byte count.
    const std::size_t dateEntry = exifIfd + 2;
    const struct {
        const char* what;
        std::string block;
        bool patched;         // SetTiffOrientationUpright's answer
        int orientationAfter;  // TiffOrientation once patched (or as it is)
        // This is whether ExifDateTaken gives a value for the row.
        bool date;
    } rows[] = {
        {"whole", good, true, 1, true},
        {"no TIFF mark", "XX" + good.substr(2), false, 1, false},
        {"not 42", le16(good, 2, 43), false, 1, false},
        {"IFD0 past the end", le32(good, 4, 0x7FFFFFF0), false, 1, false},
        {"IFD0 inside the header", le32(good, 4, 2), false, 1, false},
        {"IFD0 claims 60000 entries", le16(good, 8, 60000), false, 1, false},
        {"orientation as text", le16(good, orientation + 2, 2), false, 1, true},
        {"orientation of two values", le32(good, orientation + 4, 2), false, 8, true},
        {"orientation 9", le16(good, orientation + 8, 9), true, 1, true},
        {"no orientation entry", le16(good, orientation, 0x0113), true, 1, true},
        {"EXIF IFD past the end", le32(good, exifPointer + 8, 0xFFFFFFF0), true, 1, false},
        {"date past the end", le32(good, dateEntry + 8, static_cast<std::uint32_t>(good.size() - 5)), true, 1, false},
        {"date offset wraps", le32(good, dateEntry + 8, 0xFFFFFFFF), true, 1, false},
        {"date count wraps", le32(good, dateEntry + 4, 0xFFFFFFFF), true, 1, false},
        {"date as numbers", le16(good, dateEntry + 2, 3), true, 1, false},
        {"header only", good.substr(0, 8), false, 1, false},
        {"empty", "", false, 1, false},
    };
    // Order matters here: the date is read first, then the patch is tried, then the orientation is
    // read from the possibly patched block. That is why "orientation of two values", refused,
    // still reads 8, while unreadable blocks read 1.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::uint8_t> b = Block(r.block);
        EXPECT_EQ(imaging::ExifDateTaken(View(b)).has_value(), r.date);
        EXPECT_EQ(imaging::SetTiffOrientationUpright(b), r.patched);
        EXPECT_EQ(imaging::TiffOrientation(View(b)), r.orientationAfter);
    }
    // Every cut of the block: each reads what lies inside its part and nothing more.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // Each cut is a copy of exactly n bytes, for n from 0 to size - 1, so any read past the
        // cut would leave the vector's storage.
        std::vector<std::uint8_t> b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        // The answer is discarded: any result is accepted for a cut block, and the call is here
        // only to walk it.
        static_cast<void>(imaging::ExifDateTaken(View(b)));
        // Only cuts that were patched are held to reading back 1; a refused patch is not checked
        // further.
        if (imaging::SetTiffOrientationUpright(b)) {
            EXPECT_EQ(imaging::TiffOrientation(View(b)), 1) << n;
        }
    }
}

TEST(Exif, DatesThatAreNoDates) {
    // 2024 is a leap year and 2023 is not, April has 30 days, hour 24 and month 13 are out of
    // range, dashes are the wrong separators, and a bare date is too short.
    const struct {
        const char* text;
        bool valid;
    } rows[] = {
        {"2024:02:29 23:59:59", true},  {"2023:02:29 12:00:00", false}, {"2024:04:31 12:00:00", false},
        {"    :  :     :  :  ", false}, {"2024:13:01 00:00:00", false}, {"2024-05-17 14:23:05", false},
        {"2024:05:17 24:00:00", false}, {"2024:05:17", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string block = sampleipad::CameraExif({.DateTaken = r.text});
        const auto taken = imaging::ExifDateTaken(AsBytes(block));
        // A row counts as valid only if the block yields a date and LocalTime accepts it; which of
        // the two rejects a bad row is not distinguished.
        EXPECT_EQ(taken && taken->LocalTime().has_value(), r.valid);
    }
}

// --- HEIF photos as JPEG

struct JpegParts : pxtest::PictureParts {
    // These are the decoded pixels, in blue-green-red order, kept next to the EXIF and profile
    // read from the same JPEG.
    TBitmap24 Pixels;
};

// The EXIF and the colour profile of our own JPEG, and its pixels.
JpegParts ReadJpeg(const std::string& jpeg) {
    JpegParts parts{pxtest::JpegParts(jpeg), {}};
    // 1 << 14 is 16384 for both arguments, larger than any picture size used in these tests.
    EXPECT_TRUE(imaging::DecodeJpegCorner(jpeg, 1 << 14, 1 << 14, parts.Pixels));
    return parts;
}

double MeanDifference(const TBitmap24& bgr, const sampleipad::Picture& rgb) {
    // A size mismatch returns 1e9, far above the 4.0 limit, so the comparison fails plainly
    // instead of indexing outside either picture.
    if (bgr.Width != rgb.Width || bgr.Height != rgb.Height) return 1e9;
    double sum = 0;
    for (int y = 0; y < rgb.Height; ++y)
        for (int x = 0; x < rgb.Width; ++x)
            for (int c = 0; c < 3; ++c) sum += std::abs(bgr.ScanLine(y)[x * 3 + 2 - c] - rgb.At(x, y)[c]);
    // Returns the mean absolute difference per channel sample over 3 * Width * Height samples,
    // leaving room for JPEG loss under the 4.0 limit.
    return sum / (3.0 * rgb.Width * rgb.Height);
}

TEST(HeifToJpeg, UprightWithTheExifAndProfileOfThePhoto) {
    // All eight EXIF orientation values are covered.
    for (const int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(orientation);
        sampleipad::HeifExtras extras;
        extras.Orientation = orientation;
        extras.Exif = sampleipad::CameraExif({.Orientation = orientation, .DateTaken = "2024:05:17 14:23:05"});
        extras.IccProfile = sampleipad::SampleIccProfile("Orientation " + std::to_string(orientation));
        // Wider than tall, so that a turn that went wrong changes the size.
        const sampleipad::Picture upright = sampleipad::QuadrantPicture(320, 200, 40 + orientation);
        const std::string heif = sampleipad::HeifBytes(upright, 64, 60, extras);
        ASSERT_FALSE(heif.empty());
        std::string why;
        const auto made = imaging::HeifToJpeg(AsBytes(heif), 92, why);
        ASSERT_TRUE(made) << why;
        // Empty notes mean nothing from the photo was dropped or changed along the way.
        EXPECT_EQ(made->Notes, "");
        EXPECT_TRUE(made->Exif);
        EXPECT_TRUE(made->IccProfile);
        EXPECT_EQ(made->Taken, (imaging::DateTaken{2024, 5, 17, 14, 23, 5}));
        const JpegParts parts = ReadJpeg(made->Jpeg);
        // The pixels are compared with the upright picture. A wrong turn of 320 by 200 gives 200
        // by 320, and the size check returns 1e9.
        EXPECT_LE(MeanDifference(parts.Pixels, upright), 4.0);
        EXPECT_EQ(parts.Icc, extras.IccProfile);
        // A block of the same size shows the EXIF was patched in place, not rebuilt.
        ASSERT_EQ(parts.Exif.size(), extras.Exif.size());
        EXPECT_EQ(imaging::TiffOrientation(AsBytes(parts.Exif)), 1);
        // The rest of the EXIF as the camera wrote it.
        std::vector<std::uint8_t> expected = Block(extras.Exif);
        // Applying the same patch to the camera's block gives the expected bytes, so equality
        // means only the orientation changed.
        ASSERT_TRUE(imaging::SetTiffOrientationUpright(expected));
        EXPECT_EQ(Block(parts.Exif), expected);
    }
}

TEST(HeifToJpeg, WhatThePhotoDoesNotHaveIsNotMadeUp) {
    const sampleipad::Picture picture = sampleipad::QuadrantPicture(96, 64, 7);
    std::string why;
    // No EXIF, no profile (the encoder writes an nclx description of its own).
    const auto bare = imaging::HeifToJpeg(AsBytes(sampleipad::HeifBytes(picture, 0)), 92, why);
    ASSERT_TRUE(bare) << why;
    EXPECT_FALSE(bare->Exif);
    EXPECT_FALSE(bare->IccProfile);
    EXPECT_FALSE(bare->Taken);
    const JpegParts parts = ReadJpeg(bare->Jpeg);
    // Empty strings mean the JPEG carries neither an EXIF nor a profile segment.
    EXPECT_EQ(parts.Exif, "");
    EXPECT_EQ(parts.Icc, "");
    EXPECT_LE(MeanDifference(parts.Pixels, picture), 4.0);

    // EXIF whose orientation cannot be set upright is left out rather than turning the picture twice.
    sampleipad::HeifExtras extras;
    extras.Exif = sampleipad::CameraExif({.Orientation = 6, .DateTaken = "2024:05:17 14:23:05"});
    // The orientation entry starts at 34 and its tag takes two bytes, so 36 is its type field;
    // type 2, text, is what SetTiffOrientationUpright refuses in DamagedBlocks.
    extras.Exif[8 + 2 + 12 * 2 + 2] = 2;  // the orientation entry's type: text
    const auto unpatched = imaging::HeifToJpeg(AsBytes(sampleipad::HeifBytes(picture, 0, 60, extras)), 92, why);
    ASSERT_TRUE(unpatched) << why;
    EXPECT_FALSE(unpatched->Exif);
    EXPECT_NE(unpatched->Notes.find("EXIF"), std::string::npos);
    // The date is still taken from the dropped EXIF, since reading it does not depend on the
    // orientation entry.
    EXPECT_TRUE(unpatched->Taken);
    EXPECT_EQ(ReadJpeg(unpatched->Jpeg).Exif, "");
}

TEST(HeifToJpeg, DamagedFilesSayWhy) {
    const std::string heif = sampleipad::HeifBytes(sampleipad::QuadrantPicture(96, 64, 8), 0);
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"a JPEG", sampleipad::JpegBytes(sampleipad::QuadrantPicture(16, 16, 1), 90)},
        {"the structure only", heif.substr(0, heif.size() / 4)},
        {"cut short", heif.substr(0, heif.size() - 200)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::string why;
        // Every damaged input must fail and also fill why.
        EXPECT_FALSE(imaging::HeifToJpeg(AsBytes(r.bytes), 92, why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(HeifToJpeg, HeifNames) {
    // Matching ignores case and path, and a name that is only ".HEIF" is accepted. A missing dot,
    // a longer or shorter extension, or a later extension after ".HEIC" is rejected.
    for (const char* name : {"IMG_0001.HEIC", "a.heic", "/x/y.HeIf", ".HEIF"}) EXPECT_TRUE(imaging::IsHeifName(name)) << name;
    for (const char* name : {"IMG_0001.JPG", "HEIC", "a.heics", "a.hei", "a.HEIC.MOV", ""})
        EXPECT_FALSE(imaging::IsHeifName(name)) << name;
}

}  // namespace
