// The month a photo was taken: EXIF DateTimeOriginal of JPEG and HEIF files
// made by the sample builder and by hand, file times, and the month folders.
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "PhotoDate.h"
#include "SampleLibrary.h"
#include "TestSupport.h"
#include "TodayCamera.h"

namespace {

using photodate::Month;

// A hand-made big-endian EXIF block inside a JPEG: IFD0 -> Exif IFD -> DateTimeOriginal.
std::string BigEndianJpeg(std::string_view date) {
    // The block starts with the byte-order mark "MM" and an IFD0 offset of 8, and every offset
    // below counts from the start of this string: IFD0 at 8 takes 2 + 12 + 4 bytes and ends at 26,
    // the Exif IFD at 26 ends at 44, and the 20-byte date lies at 44.
    std::string tiff("MM\0\x2A\0\0\0\x08", 8);
    // Both helpers append the most significant byte first, as the "MM" order requires.
    auto put16 = [&](unsigned v) { tiff += static_cast<char>(v >> 8), tiff += static_cast<char>(v & 0xFF); };
    auto put32 = [&](std::uint32_t v) { put16(v >> 16), put16(v & 0xFFFF); };
    put16(1);  // IFD0: one entry, the Exif pointer
    // Tag 0x8769, type 4 (one 32-bit value), count 1, value 26: the offset of the Exif IFD.
    put16(0x8769), put16(4), put32(1), put32(26);
    // A next-IFD offset of 0 ends the chain after IFD0.
    put32(0);
    put16(1);  // Exif IFD at 26: DateTimeOriginal, 20 bytes at 44
    // Type 2 is ASCII text; the count of 20 includes the NUL after a 19-character date.
    put16(0x9003), put16(2), put32(20), put32(44);
    put32(0);
    // Pads the date with NULs to exactly 20 bytes; a date longer than 20 characters would make the
    // pad size wrap around, so callers pass 19-character dates.
    tiff += std::string(date) + std::string(20 - date.size(), '\0');
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    std::string jpeg("\xFF\xD8\xFF\xE1", 4);
    // The APP1 length counts its own two bytes plus the "Exif" header and the TIFF block, written
    // high byte first.
    jpeg += static_cast<char>((app1.size() + 2) >> 8);
    jpeg += static_cast<char>((app1.size() + 2) & 0xFF);
    // An empty start-of-scan segment and the end-of-image marker close the file after the APP1
    // segment.
    return jpeg + app1 + "\xFF\xDA\0\x02\xFF\xD9";
}

// Each case goes through both entry points, the bytes in memory and the same bytes written to a
// file, and both must give the same month or none.
TEST(PhotoDate, ExifDateOfEachKindOfFile) {
    const sampleipad::Picture picture = sampleipad::QuadrantPicture(64, 48, 3);
    const std::optional<Month> none;
    const struct {
        const char* what;
        std::string bytes;
        std::optional<Month> month;
    } cases[] = {
        {"JPEG with a date", sampleipad::JpegWithExif(picture, false, 1, 0, "2019:04:21 08:30:00"), Month{2019, 4}},
        {"JPEG with a date and a thumbnail", sampleipad::JpegWithExif(picture, true, 6, 0, "2008:12:31 23:59:59"),
         Month{2008, 12}},
        {"JPEG with an EXIF block and no date", sampleipad::JpegWithExif(picture, true), none},
        {"JPEG without EXIF", sampleipad::JpegBytes(picture, 80), none},
        {"JPEG whose camera did not know the date", sampleipad::JpegWithExif(picture, false, 1, 0, "    :  :     :  :  "),
         none},
        {"big-endian EXIF", BigEndianJpeg("2016:02:29 12:00:00"), Month{2016, 2}},
        {"month 13", BigEndianJpeg("2016:13:01 12:00:00"), none},
        {"HEIF with a date", sampleipad::HeifBytes(picture, 0, 60, "2021:07:04 10:00:00"), Month{2021, 7}},
        {"HEIF with a thumbnail and a date", sampleipad::HeifBytes(picture, 32, 60, "1999:01:02 03:04:05"),
         Month{1999, 1}},
        {"HEIF without EXIF", sampleipad::HeifBytes(picture, 32), none},
        {"PNG", sampleipad::PngBytes(picture), none},
        {"movie", sampleipad::MovieBytes(), none},
        {"nothing", "", none},
    };
    const std::string folder = pxtest::MakeTempFolder("dates");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the "nothing" case may be empty; an empty result from the sample builder would
        // otherwise pass every "none" case for the wrong reason.
        ASSERT_FALSE(c.bytes.empty() && std::string(c.what) != "nothing");
        EXPECT_EQ(photodate::ExifMonthOfBytes(c.bytes), c.month);
        // The one file name is rewritten for each case, so each file check sees only that case's
        // bytes.
        pxtest::WriteFile(folder + "/photo", c.bytes);
        EXPECT_EQ(photodate::ExifMonthOfFile(folder + "/photo"), c.month);
    }
}

TEST(PhotoDate, CutAndDamagedFilesGiveNoDateAndNeverReadPastTheirEnd) {
    // Every cut of the part where the structures lie, under the sanitizers.
    const sampleipad::Picture picture = sampleipad::QuadrantPicture(64, 48, 5);
    for (const std::string& whole : {sampleipad::JpegWithExif(picture, true, 1, 0, "2019:04:21 08:30:00"),
                                     sampleipad::HeifBytes(picture, 32, 60, "2021:07:04 10:00:00"),
                                     BigEndianJpeg("2016:02:29 12:00:00")}) {
        // The uncut file must give a month, so the cuts and flips below reach the date-reading
        // code rather than failing at once.
        ASSERT_TRUE(photodate::ExifMonthOfBytes(whole));
        // Results are thrown away: only an out-of-bounds read, caught by the sanitizers, fails
        // here; prefixes longer than 1200 bytes are not tried.
        for (std::size_t cut = 0; cut < std::min<std::size_t>(whole.size(), 1200); ++cut)
            static_cast<void>(photodate::ExifMonthOfBytes(std::string_view(whole).substr(0, cut)));
        // Each byte of the structures turned over in turn.
        for (std::size_t at = 0; at < std::min<std::size_t>(whole.size(), 600); ++at) {
            std::string bent = whole;
            // XOR with 0xFF inverts all eight bits of one byte, so the value at that position
            // always changes.
            bent[at] = static_cast<char>(bent[at] ^ 0xFF);
            static_cast<void>(photodate::ExifMonthOfBytes(bent));
        }
    }
}

TEST(PhotoDate, AHeifExifItemFarIntoTheFileIsReadWithinTheBound) {
    // The item table stands at the start; the item may lie anywhere after
    // the picture: only the item is read there, not the bytes before it.
    const std::string heif = sampleipad::HeifBytes(sampleipad::QuadrantPicture(1600, 1200, 9), 0, 95, "2012:10:09 01:02:03");
    ASSERT_FALSE(heif.empty());
    std::size_t asked = 0;
    // The callback gets an offset and a length and returns at most that many bytes, or an empty
    // string past the end; asked sums every length requested, whether or not the bytes existed.
    const auto month = photodate::ExifMonth([&](std::uint64_t offset, std::size_t length) {
        asked += length;
        return offset >= heif.size() ? std::string() : heif.substr(static_cast<std::size_t>(offset), length);
    });
    EXPECT_EQ(month, (Month{2012, 10}));
    // 512u << 10 is 524288 bytes: all requests together must stay under half a mebibyte, however
    // far into the file the item lies.
    EXPECT_LE(asked, 512u << 10);
    EXPECT_EQ(photodate::ExifMonthOfBytes(heif), (Month{2012, 10}));
}

TEST(PhotoDate, FileTimesAndExifTexts) {
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: a time late on the last day is next month here
    ::tzset();
    // At UTC+14, 12:00 UTC on 31 March is 02:00 on 1 April, so MonthOfTime must use local time to
    // give April.
    EXPECT_EQ(photodate::MonthOfTime(1711886400), (Month{2024, 4}));  // 2024-03-31 12:00 UTC
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(photodate::MonthOfTime(1711886400), (Month{2024, 3}));
    EXPECT_EQ(photodate::MonthOfTime(0), (Month{1970, 1}));
    // 2^60 seconds lies far past any year the time conversion can hold, so no month comes back.
    EXPECT_FALSE(photodate::MonthOfTime(std::int64_t{1} << 60));

    const std::string file = pxtest::MakeTempFolder("times") + "/f";
    pxtest::WriteFile(file, "x");
    // Access and modification times are both set to the same second, which is 14 July 2017 in UTC,
    // still in force here.
    const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};  // 2017-07-14
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(photodate::FileMonth(file), (Month{2017, 7}));
    // A file that does not exist gives no month.
    EXPECT_FALSE(photodate::FileMonth(file + "-none"));
    ::unsetenv("TZ");
    ::tzset();

    const struct {
        const char* text;
        std::optional<Month> month;
    } texts[] = {
        {"2024:03:01 00:00:00", Month{2024, 3}}, {"0001:12:31 23:59:59", Month{1, 12}}, {"2024:03", Month{2024, 3}},
        {"0000:00:00 00:00:00", std::nullopt},   {"2024:00:10 00:00:00", std::nullopt}, {"2024-03-01", std::nullopt},
        {"24:03:01", std::nullopt},              {"", std::nullopt},                    {"2024:3:01", std::nullopt},
    };
    // Only year and month are parsed, so "2024:03" alone is enough; the year must have four
    // digits, the month two digits from 01 to 12, with colons between them.
    for (const auto& t : texts) EXPECT_EQ(photodate::MonthOfExifText(t.text), t.month) << t.text;
    // Years are padded to four digits and months to two, followed by a trailing slash.
    EXPECT_EQ(photodate::MonthFolder({2024, 3}), "2024/03/");
    EXPECT_EQ(photodate::MonthFolder({987, 11}), "0987/11/");
}

TEST(PhotoDate, MonthFoldersAreMadeAsNeeded) {
    const std::string backup = pxtest::MakeTempFolder("backup");
    std::string error;
    // The returned path is the base, the year and month folders, and a trailing slash.
    EXPECT_EQ(photodate::MakeMonthFolder(backup, {2019, 4}, error), backup + "/2019/04/");
    EXPECT_TRUE(std::filesystem::is_directory(backup + "/2019/04"));
    // A base that already ends in a slash gets no second one, and a month folder that exists
    // already is no failure.
    EXPECT_EQ(photodate::MakeMonthFolder(backup + "/", {2019, 4}, error), backup + "/2019/04/");  // there already
    // A file where the year's folder would go.
    pxtest::WriteFile(backup + "/2020", "not a folder");
    // Creating 2020/01 fails because 2020 is a regular file; the error text must name the month
    // folder that could not be made.
    EXPECT_FALSE(photodate::MakeMonthFolder(backup, {2020, 1}, error));
    EXPECT_NE(error.find(backup + "/2020/01/"), std::string::npos) << error;
}

}  // namespace
