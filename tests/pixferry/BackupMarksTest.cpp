#include <chrono>
#include <filesystem>
#include <map>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "BackupMarks.h"
#include "Imaging.h"
#include "PhotoCopy.h"
#include "SampleLibrary.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using backupmark::Sign;

// Images of three shapes, so that the stored pictures have paddings either
// way; 1 and 2 have a full-size file, 3 has none.
sampleipad::Library MakeLibrary() {
    sampleipad::Library library;
    sampleipad::AddImage(library, 1, sampleipad::PatternPicture(120, 90, 1), ":Full Resolution:F1.JPG", "full one");
    sampleipad::AddImage(library, 2, sampleipad::PatternPicture(90, 120, 2), ":Full Resolution:F2.PNG", "full two!");
    sampleipad::AddImage(library, 3, sampleipad::PatternPicture(100, 100, 3), "", "");
    library.Albums.push_back({"All", {1, 2, 3}});
    return library;
}

// The bytes a copy fetches for a source, from the library's files.
std::string Fetch(const sampleipad::Library& library, const photocopy::PhotoSource& source) {
    std::string file = library.ThumbStore;
    for (const auto& [path, bytes] : library.Files)
        if (path == source.DevicePath) file = bytes;
    return file.substr(static_cast<std::size_t>(source.Offset), static_cast<std::size_t>(source.Photo.Size));
}

TBitmap24 Picture(int w, int h) {
    TBitmap24 b;
    b.Resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 3);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    return b;
}

Sign Thumbnail(Sign::Kind kind, const std::string& name, int w, int h) {
    Sign s;
    s.What = kind;
    s.Name = name;
    s.Width = w;
    s.Height = h;
    return s;
}

Sign Whole(const std::string& name, std::uint64_t size) {
    Sign s;
    s.Name = name;
    s.Size = size;
    return s;
}

}  // namespace

TEST(BackupMarks, EveryOutputTheCopyMakesCarriesItsSignAndACutOneDoesNot) {
    const sampleipad::Library library = MakeLibrary();
    TiPad reader;
    reader.LoadPhotoDatabaseFrom(sampleipad::PhotoDatabase(library.Images, library.Albums));
    bool sawPadding = false, sawFallback = false;
    for (int resolution = 1; resolution <= 4; ++resolution)
        for (int format : {1, 2}) {
            const std::string folder = pxtest::MakeTempFolder("marks") + "/";
            for (const char* entry : {"1", "2", "3"}) {
                SCOPED_TRACE(std::to_string(resolution) + "/" + std::to_string(format) + " photo " + entry);
                const auto source =
                    photocopy::FindPhotoSource(reader, std::stoi(entry), entry, photocopy::ResolutionCode(resolution));
                ASSERT_FALSE(source.DevicePath.empty());
                sawPadding |= source.Photo.HorzPadding > 0 || source.Photo.VertPadding > 0;
                sawFallback |= resolution == 1 && !source.Photo.FullSize;
                const auto sign = backupmark::LibrarySign(reader, entry, resolution, format);
                ASSERT_TRUE(sign);
                EXPECT_FALSE(backupmark::IsBackedUp(folder, *sign));  // nothing there yet
                const px::Kept kept = photocopy::MakeOutputPhotoFrom(Fetch(library, source), folder, source.Photo, format);
                ASSERT_TRUE(kept) << kept.Error;
                EXPECT_EQ(kept.Path, folder + sign->Name);
                EXPECT_TRUE(backupmark::IsBackedUp(folder, *sign));
                // An output cut off, as a full disk or a crash leaves it, is not there.
                std::string bytes = pxtest::ReadFile(kept.Path);
                pxtest::WriteFile(kept.Path, bytes.substr(0, bytes.size() - 1));
                EXPECT_FALSE(backupmark::IsBackedUp(folder, *sign));
            }
        }
    EXPECT_TRUE(sawPadding);
    EXPECT_TRUE(sawFallback);

    // A photo the database does not know, or a key that is no id, has no sign.
    EXPECT_FALSE(backupmark::LibrarySign(reader, "99", 2, 2));
    EXPECT_FALSE(backupmark::LibrarySign(reader, "x1", 2, 2));
    // An edited format other than BMP is written as JPEG, and so is its sign.
    EXPECT_EQ(backupmark::LibrarySign(reader, "3", 4, 7)->What, Sign::Kind::Jpeg);
    EXPECT_EQ(backupmark::LibrarySign(reader, "1", 1, 1)->Size, 8u);
}

TEST(BackupMarks, TheSignIsQuickAndThePictureMustBeWhole) {
    const std::string folder = pxtest::MakeTempFolder("signs") + "/";
    const std::string jpeg = imaging::EncodeJpeg(Picture(55, 55)).value();
    const std::string bmp = photocopy::BmpFile(Picture(76, 76));
    const std::string bigJpeg = imaging::EncodeJpeg(Picture(76, 76)).value();
    pxtest::WriteFile(folder + "same-size.JPG", "other bytes!");
    fs::create_directory(folder + "folder.JPG");
    pxtest::WriteFile(folder + "whole.jpg", jpeg);
    pxtest::WriteFile(folder + "cut.jpg", jpeg.substr(0, jpeg.size() - 40));
    pxtest::WriteFile(folder + "no-end.jpg", jpeg.substr(0, jpeg.size() - 2));
    pxtest::WriteFile(folder + "trailing.jpg", jpeg + "xx");
    pxtest::WriteFile(folder + "larger.jpg", bigJpeg);
    pxtest::WriteFile(folder + "bitmap.jpg", bmp);
    pxtest::WriteFile(folder + "whole.bmp", bmp);
    pxtest::WriteFile(folder + "cut.bmp", bmp.substr(0, bmp.size() - 3));
    std::string compressed = bmp;
    compressed[30] = 1;
    pxtest::WriteFile(folder + "compressed.bmp", compressed);
    ASSERT_EQ(::mkfifo((folder + "fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder + "fifo.bmp").c_str(), 0600), 0);
    pxtest::WriteFile(folder + "100APPLEIMG_0001.PNG", "png");
    pxtest::WriteFile(folder + "100APPLEIMG_0002.JPG", "");
    pxtest::WriteFile(folder + "100APPLEIMG_0003.jpg", "lower case");
    pxtest::WriteFile(folder + "100APPLEIMG_0004 (2).JPG", "numbered");

    using K = Sign::Kind;
    const struct {
        const char* what;
        Sign sign;
        bool marked;
    } cases[] = {
        {"a file of the same size, whatever its bytes", Whole("same-size.JPG", 12), true},
        {"a file of another size", Whole("same-size.JPG", 13), false},
        {"nothing of that name", Whole("gone.JPG", 12), false},
        {"a folder of that name", Whole("folder.JPG", 0), false},
        {"a whole JPEG of the size", Thumbnail(K::Jpeg, "whole.jpg", 55, 55), true},
        {"a JPEG of another size", Thumbnail(K::Jpeg, "larger.jpg", 55, 55), false},
        {"a JPEG cut in its data", Thumbnail(K::Jpeg, "cut.jpg", 55, 55), false},
        {"a JPEG without its end marker", Thumbnail(K::Jpeg, "no-end.jpg", 55, 55), false},
        {"a JPEG with bytes after its end", Thumbnail(K::Jpeg, "trailing.jpg", 55, 55), false},
        {"a bitmap under a JPEG name", Thumbnail(K::Jpeg, "bitmap.jpg", 76, 76), false},
        {"a FIFO under a JPEG name", Thumbnail(K::Jpeg, "fifo.jpg", 55, 55), false},
        {"a whole bitmap of the size", Thumbnail(K::Bmp, "whole.bmp", 76, 76), true},
        {"a bitmap of another size", Thumbnail(K::Bmp, "whole.bmp", 55, 55), false},
        {"a bitmap cut short", Thumbnail(K::Bmp, "cut.bmp", 76, 76), false},
        {"a compressed bitmap", Thumbnail(K::Bmp, "compressed.bmp", 76, 76), false},
        {"a FIFO under a bitmap name", Thumbnail(K::Bmp, "fifo.bmp", 76, 76), false},
        {"a Saved Photo under any camera extension", backupmark::CameraSign("100APPLEIMG_0001"), true},
        {"an empty Saved Photo", backupmark::CameraSign("100APPLEIMG_0002"), false},
        {"a lower-case extension", backupmark::CameraSign("100APPLEIMG_0003"), false},
        {"only a numbered name", backupmark::CameraSign("100APPLEIMG_0004"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(backupmark::IsBackedUp(folder, c.sign), c.marked);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(BackupMarks, TheThreadMarksInOrderAndFinishWorksOutTheRest) {
    const std::string folder = pxtest::MakeTempFolder("thread");
    constexpr int Photos = 3000;
    std::vector<std::optional<Sign>> signs;
    std::vector<bool> expected;
    for (int i = 0; i < Photos; ++i) {
        const bool there = i % 3 == 0;
        if (there) pxtest::WriteFile(folder + "/" + std::to_string(i) + ".JPG", "x");
        // Every seventh photo has no sign: never marked, there or not.
        signs.push_back(i % 7 == 0 ? std::nullopt : std::optional(Whole(std::to_string(i) + ".JPG", 1)));
        expected.push_back(there && i % 7 != 0);
    }
    for (const bool finishEarly : {false, true}) {
        SCOPED_TRACE(finishEarly ? "finished early" : "taken as they come");
        TBackupMarks marks(folder);
        std::vector<bool> got;
        // Handed on in pieces, as the window's slices do.
        for (std::size_t at = 0; at < signs.size(); at += 500)
            marks.Add({signs.begin() + static_cast<std::ptrdiff_t>(at),
                       signs.begin() + static_cast<std::ptrdiff_t>(std::min(at + 500, signs.size()))});
        EXPECT_EQ(marks.Added(), signs.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!finishEarly && !marks.Done() && std::chrono::steady_clock::now() < deadline) {
            const std::vector<bool> some = marks.Take();
            got.insert(got.end(), some.begin(), some.end());
        }
        const std::vector<bool> rest = marks.Finish();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(marks.Done());
    }
    // Gone while it has work: it stops after the file in hand.
    const auto start = std::chrono::steady_clock::now();
    {
        TBackupMarks marks(folder);
        for (int k = 0; k < 20; ++k) marks.Add(signs);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
