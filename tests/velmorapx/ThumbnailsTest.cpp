// The readers behind the made thumbnails, on bytes in memory: what they show,
// how much of a HEIF file they read, and what they do with damaged files.
#include <gtest/gtest.h>

#include "Imaging.h"
#include "TodayCamera.h"

namespace {

using imaging::Picture;

// Passes the string's data pointer and length as unsigned bytes; an empty string gives a length of
// zero.
imaging::Bytes AsBytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Counts what a reader fetched.
class CountingSource : public imaging::SpanSource {
public:
    using SpanSource::SpanSource;
    // Adds the requested length, not what was actually delivered, and counts a read even when the
    // base read fails; the bytes themselves come from SpanSource.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override {
        fetched += n;
        ++reads;
        return SpanSource::ReadAt(offset, out, n);
    }
    // Sum of n over every ReadAt call; the HEIF test compares it with the whole file's size to
    // show how little was fetched.
    std::uint64_t fetched = 0;
    int reads = 0;  // each a round trip to a device
};

// Function-local statics, so each sample is encoded once on first use and shared by every test;
// the reference stays valid for the rest of the run. The 320 sample carries a thumbnail item,
// while the one given 0 is used as a file without one.
const std::string& SampleHeif(bool thumbnail) {
    static const std::string with = sampleipad::HeifBytes(sampleipad::QuadrantPicture(1600, 1200, 3), 320);
    static const std::string without = sampleipad::HeifBytes(sampleipad::QuadrantPicture(640, 480, 4), 0);
    return thumbnail ? with : without;
}

// The mean colour of the top-left quadrant matches the seed's.
void ExpectTopLeftColour(const Picture& p, std::uint32_t seed) {
    // Averages the quadrant inside a 2-pixel margin, keeping edges softened by scaling or JPEG
    // blocks out of the mean; for a 75x56 picture that is x 2..34 and y 2..25, 33 x 24 = 792
    // pixels.
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = 2; y < p.Height / 2 - 2; ++y)
        for (int x = 2; x < p.Width / 2 - 2; ++x, ++n)
            for (int c = 0; c < 3; ++c) sum[c] += p.Rgb[(static_cast<std::size_t>(y) * p.Width + x) * 3 + c];
    std::uint8_t want[3];
    // The colour the sample generator gave quadrant 0 for this seed; a tolerance of 20 per channel
    // absorbs the loss from encoding and resizing.
    sampleipad::QuadrantColour(seed, 0, want);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c] / n, want[c], 20) << "channel " << c;
}

TEST(Thumbnails, OrientationsMoveTheCornersWhereExifSays) {
    // Where the source's top-left and top-right pixels of a 3x2 picture land.
    struct Row {
        // Expected output size, then where the source's top-left and top-right pixels must appear.
        int orientation, width, height, tlX, tlY, trX, trY;
    };
    const Row rows[] = {
        {1, 3, 2, 0, 0, 2, 0}, {2, 3, 2, 2, 0, 0, 0}, {3, 3, 2, 2, 1, 0, 1}, {4, 3, 2, 0, 1, 2, 1},
        {5, 2, 3, 0, 0, 0, 2}, {6, 2, 3, 1, 0, 1, 2}, {7, 2, 3, 1, 2, 1, 0}, {8, 2, 3, 0, 2, 0, 0},
    };
    // 3 x 2 pixels x 3 channels = 18 bytes, all zero; only the red channel of the two top corners
    // is marked.
    Picture source{3, 2, std::vector<std::uint8_t>(18, 0)};
    source.Rgb[0] = 200;      // top left
    // Pixel (2,0) starts at byte 2 * 3 = 6.
    source.Rgb[2 * 3] = 100;  // top right
    for (const Row& r : rows) {
        SCOPED_TRACE(r.orientation);
        const Picture out = imaging::Oriented(source, r.orientation);
        ASSERT_EQ(out.Width, r.width);
        ASSERT_EQ(out.Height, r.height);
        // (y * width + x) * 3 is the red byte of that pixel in the turned picture.
        EXPECT_EQ(out.Rgb[(static_cast<std::size_t>(r.tlY) * out.Width + r.tlX) * 3], 200);
        EXPECT_EQ(out.Rgb[(static_cast<std::size_t>(r.trY) * out.Width + r.trX) * 3], 100);
    }
}

TEST(Thumbnails, FitKeepsTheShapeAndNeverEnlarges) {
    struct Row {
        int w, h, outW, outH;
    };
    // Each is fitted into 75x75: 1600x1200 gives 75 x 1200*75/1600 = 56.25, so 56; 10000x10 gives
    // 0.075 rows yet keeps 1, so no side falls to zero; 10x10 stays as it is.
    const Row rows[] = {{1600, 1200, 75, 56}, {1200, 1600, 56, 75}, {75, 75, 75, 75}, {300, 300, 75, 75},
                        {10, 10, 10, 10},     {10000, 10, 75, 1},   {1, 5000, 1, 75}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        const Picture p{r.w, r.h, std::vector<std::uint8_t>(static_cast<std::size_t>(r.w) * r.h * 3, 7)};
        const Picture fit = imaging::FitInto(p, 75, 75);
        EXPECT_EQ(fit.Width, r.outW);
        EXPECT_EQ(fit.Height, r.outH);
        EXPECT_EQ(fit.Rgb.size(), static_cast<std::size_t>(r.outW) * r.outH * 3);
        // A uniform fill of 7 must survive resampling unchanged.
        EXPECT_EQ(fit.Rgb.front(), 7);
    }
}

TEST(Thumbnails, ExifThumbnailIsTakenTurnedOrRefused) {
    const sampleipad::Picture picture = sampleipad::QuadrantPicture(640, 480, 9);
    std::string why;
    // The second argument says whether a thumbnail is embedded; the third and fourth, used below,
    // set the orientation and the length the thumbnail claims.
    const auto upright = imaging::ExifThumbnail(AsBytes(sampleipad::JpegWithExif(picture, true)), why);
    ASSERT_TRUE(upright) << why;
    EXPECT_EQ(upright->Width, 75);
    // 640x480 fitted to 75 wide is 56.25 rows, so rounding either way is accepted.
    EXPECT_NEAR(upright->Height, 56, 1);
    ExpectTopLeftColour(*upright, 9);

    const auto turned = imaging::ExifThumbnail(AsBytes(sampleipad::JpegWithExif(picture, true, 6)), why);
    ASSERT_TRUE(turned) << why;
    // Orientation 6 turns the thumbnail a quarter, so the sides trade places with the upright
    // one's.
    EXPECT_EQ(turned->Width, upright->Height);
    EXPECT_EQ(turned->Height, upright->Width);

    struct Row {
        const char* name;
        std::string bytes;
        const char* why;
    };
    // Claims 1 << 30 = 1073741824 bytes of thumbnail, far beyond the EXIF block that holds it.
    const std::string claims = sampleipad::JpegWithExif(picture, true, 1, 1u << 30);
    const Row refused[] = {
        {"no thumbnail", sampleipad::JpegWithExif(picture, false), "no EXIF thumbnail"},
        {"no EXIF at all", sampleipad::JpegBytes(picture, 80), "no EXIF thumbnail"},
        {"claims more than its block", claims, "EXIF thumbnail: claims 1073741824 bytes"},
        {"the same, cut inside the block", claims.substr(0, 200), ""},
        {"not a JPEG", std::string(100, 'x'), "no EXIF thumbnail"},
        {"nothing", "", "no EXIF thumbnail"},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.name);
        // Cleared so the non-empty check tests this row's reason, not the previous row's.
        why.clear();
        EXPECT_FALSE(imaging::ExifThumbnail(AsBytes(r.bytes), why));
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        EXPECT_FALSE(why.empty());
    }
}

TEST(Thumbnails, JpegDecodesReducedAndRefusesDamage) {
    const std::string jpeg = sampleipad::JpegBytes(sampleipad::QuadrantPicture(1200, 900, 5), 85);
    std::string why;
    const auto picture = imaging::DecodeJpeg(AsBytes(jpeg), why);
    ASSERT_TRUE(picture) << why;
    EXPECT_EQ(picture->Width, 75);
    EXPECT_NEAR(picture->Height, 56, 1);  // 900 * 75 / 1200, from the reduced decode
    ExpectTopLeftColour(*picture, 5);

    // A start-of-frame that claims 60000 x 60000 pixels.
    std::string huge = jpeg;
    // The first baseline start-of-frame marker; after it come a two-byte length and a precision
    // byte, so bytes sof+5..6 are the height and sof+7..8 the width, both big-endian.
    const std::size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = huge[sof + 7] = static_cast<char>(0xEA);
    huge[sof + 6] = huge[sof + 8] = static_cast<char>(0x60);
    // Half the file, its first 300 bytes, the oversized frame, and a bare start-of-image marker.
    for (const std::string& bytes : {jpeg.substr(0, jpeg.size() / 2), jpeg.substr(0, 300), huge, std::string("\xFF\xD8")}) {
        why.clear();
        EXPECT_FALSE(imaging::DecodeJpeg(AsBytes(bytes), why));
        EXPECT_FALSE(why.empty());
    }
}

// Each scan of a progressive JPEG is a pass over all of its coefficients:
// more scans than encoders write, or more coefficients than the memory bound
// holds, are refused before that work is done.
TEST(Thumbnails, JpegScansAndMemoryAreBounded) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* why;  // nullptr: decoded
    };
    const Row rows[] = {
        {"ten scans", sampleipad::ProgressiveJpegBytes(64, 10), nullptr},
        {"twenty scans", sampleipad::ProgressiveJpegBytes(64, 20), nullptr},
        {"twenty-one scans", sampleipad::ProgressiveJpegBytes(64, 21), "more than 20 scans"},
        {"a hundred empty scans of 4000x4000", sampleipad::ProgressiveJpegBytes(16, 100, 4000, 4000), "more than 20 scans"},
        // 72 MB of coefficients; the library's word for memory past the bound.
        {"ten empty scans of 6000x6000", sampleipad::ProgressiveJpegBytes(16, 10, 6000, 6000), "Backing store"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.bytes.empty());
        std::string why;
        const auto picture = imaging::DecodeJpeg(AsBytes(r.bytes), why);
        if (!r.why) {
            ASSERT_TRUE(picture) << why;
            EXPECT_EQ(picture->Width, 64);
            EXPECT_EQ(picture->Rgb[0], 128);
            continue;
        }
        EXPECT_FALSE(picture);
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
    }
}

TEST(Thumbnails, HeifThumbnailItemIsReadWithoutTheMediaData) {
    const std::string& heif = SampleHeif(true);
    CountingSource source(AsBytes(heif));
    std::string why;
    const auto picture = imaging::DecodeHeif(source, why);
    ASSERT_TRUE(picture) << why;
    EXPECT_EQ(picture->Width, 75);
    EXPECT_EQ(picture->Height, 56);
    ExpectTopLeftColour(*picture, 3);
    // Under an eighth of the file: the primary picture's media data is never fetched.
    EXPECT_LT(source.fetched, heif.size() / 8) << source.fetched << " of " << heif.size();
    // The structure at the start, then the thumbnail's data, each with one read.
    EXPECT_LE(source.reads, 2);

    // Without a thumbnail item the picture itself is decoded.
    CountingSource whole(AsBytes(SampleHeif(false)));
    const auto primary = imaging::DecodeHeif(whole, why);
    ASSERT_TRUE(primary) << why;
    EXPECT_EQ(primary->Width, 75);
    ExpectTopLeftColour(*primary, 4);
}

// A thumbnail item states its size as freely as the picture does.
TEST(Thumbnails, HeifThumbnailClaimingTooManyPixelsIsNotDecoded) {
    // A copy, so the shared static sample stays intact for the other tests.
    std::string heif = SampleHeif(true);
    // The thumbnail's image size property: "ispe", version and flags, width, height.
    const std::string thumbnailSize("ispe\0\0\0\0\0\0\x01\x40\0\0\0\xF0", 16);
    const std::size_t at = heif.find(thumbnailSize);
    ASSERT_NE(at, std::string::npos) << "a 320x240 thumbnail";
    // at + 8 skips the four-letter type and the version and flags to overwrite width and height.
    heif.replace(at + 8, 8, std::string("\0\0\x4E\x20\0\0\x4E\x20", 8));  // 20000 x 20000
    imaging::SpanSource source(AsBytes(heif));
    std::string why;
    EXPECT_FALSE(imaging::DecodeHeif(source, why));
    EXPECT_EQ(why, "HEIF thumbnail of 20000x20000 pixels is not decoded");
}

TEST(Thumbnails, HeifCutAnywhereGivesNothingAndAReason) {
    const std::string& heif = SampleHeif(true);
    // From an empty file, through cuts inside the first boxes, to one byte short of the whole.
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{24}, std::size_t{100}, std::size_t{300},
                            std::size_t{600}, heif.size() / 3, heif.size() / 2, heif.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::string part = heif.substr(0, cut);
        imaging::SpanSource source(AsBytes(part));
        std::string why;
        EXPECT_FALSE(imaging::DecodeHeif(source, why));
        EXPECT_FALSE(why.empty());
    }
    // Boxes that claim more than the file holds.
    std::string lying = heif.substr(0, 64);
    // The first box's 32-bit size becomes 2147483647 bytes while only 64 exist.
    lying.replace(0, 4, std::string("\x7F\xFF\xFF\xFF", 4));
    imaging::SpanSource source(AsBytes(lying));
    std::string why;
    EXPECT_FALSE(imaging::DecodeHeif(source, why));
}

// A device that goes away in the middle of a photo: every read from the
// n-th on fails, while the size it stated stays. Nothing comes of it, and
// the process lives on (the library asserts that its reads succeed).
TEST(Thumbnails, HeifWhoseReadsFailGivesNothingAndAReason) {
    class FailingSource : public imaging::SpanSource {
    public:
        FailingSource(imaging::Bytes bytes, int failFrom) : SpanSource(bytes), failFrom_(failFrom) {}
        bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override {
            // reads_ is counted before the check, so failFrom 0 fails the first read; once a read
            // fails, every later one fails too and the base read is not called.
            return reads_++ < failFrom_ && SpanSource::ReadAt(offset, out, n);
        }

    private:
        int failFrom_, reads_ = 0;
    };
    for (const bool thumbnail : {true, false}) {
        // A full decode with counting first learns how many reads there are, so the loop below can
        // make each one in turn the first to fail.
        CountingSource whole(AsBytes(SampleHeif(thumbnail)));
        std::string why;
        ASSERT_TRUE(imaging::DecodeHeif(whole, why)) << why;
        for (int failFrom = 0; failFrom < whole.reads; ++failFrom) {
            SCOPED_TRACE(std::to_string(failFrom) + (thumbnail ? " with a thumbnail item" : " without"));
            FailingSource source(AsBytes(SampleHeif(thumbnail)), failFrom);
            EXPECT_FALSE(imaging::DecodeHeif(source, why));
            // Whichever read fails, the reason is the same.
            EXPECT_EQ(why, "HEIF: the file could not be read");
        }
    }
}

TEST(Thumbnails, PngDecodesAndRefusesBombsAndDamage) {
    const std::string png = sampleipad::PngBytes(sampleipad::QuadrantPicture(400, 300, 6));
    std::string why;
    // 400x300 fitted to 75 wide gives 56.25, so 56 rows.
    const auto picture = imaging::DecodePng(AsBytes(png), why);
    ASSERT_TRUE(picture) << why;
    EXPECT_EQ(picture->Width, 75);
    EXPECT_EQ(picture->Height, 56);
    ExpectTopLeftColour(*picture, 6);

    struct Row {
        const char* name;
        std::string bytes;
        const char* why;
    };
    const Row refused[] = {
        {"claims 900 million pixels", sampleipad::PngBombBytes(30000, 30000), "PNG of 30000x30000 pixels is not decoded"},
        {"claims 49 million pixels, holds four rows", sampleipad::PngBombBytes(7000, 7000), "PNG: "},
        {"wider than any picture", sampleipad::PngBombBytes(100000, 1), "PNG"},
        {"cut in the pixels", png.substr(0, png.size() / 2), "PNG: "},
        {"cut in the header", png.substr(0, 20), "PNG: "},
        {"not a PNG", "GIF89a", "not a PNG"},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.name);
        why.clear();
        EXPECT_FALSE(imaging::DecodePng(AsBytes(r.bytes), why));
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
    }
}

TEST(Thumbnails, EncodedThumbnailIsABaselineJpegOfThePicture) {
    const Picture film = imaging::FilmPicture();
    // Encodes the film picture and decodes it back to check the sides survive the round trip.
    const std::string jpeg = imaging::EncodeJpeg(film);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_NE(jpeg.find("\xFF\xC0"), std::string::npos) << "baseline frame";
    EXPECT_EQ(jpeg.find("\xFF\xC2"), std::string::npos) << "no progressive frame";
    std::string why;
    const auto back = imaging::DecodeJpeg(AsBytes(jpeg), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->Width, film.Width);
    EXPECT_EQ(back->Height, film.Height);
    // A default Picture has no pixels, and encoding it gives an empty string.
    EXPECT_TRUE(imaging::EncodeJpeg(Picture{}).empty());
}

}  // namespace
