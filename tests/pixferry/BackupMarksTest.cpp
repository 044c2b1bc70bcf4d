/*
 * Checks how the backup marks decide whether a photo is already in a backup folder. A library sign
 * comes from the photo database, and IsBackedUp looks for an output with that sign in the folder
 * and in its year/month subfolders, with JPEG and BMP pictures checked for being whole and the
 * right size. FolderIndex caches that folder's layout, with a limit on how many month folders it
 * lists. TBackupMarks runs these checks on its own thread: Add queues signs, Take and Finish
 * return results in the order they were added, and FoldersChanged reports changes in the month
 * folders.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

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
    // The shapes 120x90, 90x120 and 100x100 are landscape, portrait and square. Photos 1 and 2
    // have full-size files whose contents are 8 and 9 bytes long; photo 3 has none.
    sampleipad::Library library;
    sampleipad::AddImage(library, 1, sampleipad::PatternPicture(120, 90, 1), ":Full Resolution:F1.JPG", "full one");
    sampleipad::AddImage(library, 2, sampleipad::PatternPicture(90, 120, 2), ":Full Resolution:F2.PNG", "full two!");
    sampleipad::AddImage(library, 3, sampleipad::PatternPicture(100, 100, 3), "", "");
    library.Albums.push_back({"All", {1, 2, 3}});
    return library;
}

// The bytes a copy fetches for a source, from the library's files.
std::string Fetch(const sampleipad::Library& library, const photocopy::PhotoSource& source) {
    // The thumbnail store is the default. A library file whose path equals the source's DevicePath
    // replaces it, and the slice from Offset of Photo.Size bytes is what the copy would have read.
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
            // Rows are 3 bytes per pixel, and the channel values wrap at 256, so x*3 at x=100
            // gives 44.
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 3);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    return b;
}

// Only the kind, name and dimensions are set, so the sign describes a picture that has to be
// checked, not a byte size.
Sign Thumbnail(Sign::Kind kind, const std::string& name, int w, int h) {
    Sign s;
    s.What = kind;
    s.Name = name;
    s.Width = w;
    s.Height = h;
    return s;
}

// Only a name and a byte size are set, with the kind left at its default, so the sign matches a
// file by size alone.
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
    // Every resolution with both formats, each in a fresh folder, so no output from one
    // combination can mark another.
    for (int resolution = 1; resolution <= 4; ++resolution)
        for (int format : {1, 2}) {
            const std::string folder = pxtest::MakeTempFolder("marks") + "/";
            for (const char* entry : {"1", "2", "3"}) {
                SCOPED_TRACE(std::to_string(resolution) + "/" + std::to_string(format) + " photo " + entry);
                const auto source =
                    photocopy::FindPhotoSource(reader, std::stoi(entry), entry, photocopy::ResolutionCode(resolution));
                ASSERT_FALSE(source.DevicePath.empty());
                // These flags prove the loop covered a padded stored picture and the case where
                // resolution 1 falls back because photo 3 has no full-size file; the tests at the
                // end require both.
                sawPadding |= source.Photo.HorzPadding > 0 || source.Photo.VertPadding > 0;
                sawFallback |= resolution == 1 && !source.Photo.FullSize;
                const auto sign = backupmark::LibrarySign(reader, entry, resolution, format);
                ASSERT_TRUE(sign);
                EXPECT_FALSE(backupmark::IsBackedUp(folder, *sign));  // nothing there yet
                // The output name must be exactly the sign's name, so the mark and the copy agree
                // on where the file is.
                const px::Kept kept = photocopy::MakeOutputPhotoFrom(Fetch(library, source), folder, source.Photo, format);
                ASSERT_TRUE(kept) << kept.Error;
                EXPECT_EQ(kept.Path, folder + sign->Name);
                EXPECT_TRUE(backupmark::IsBackedUp(folder, *sign));
                // An output cut off, as a full disk or a crash leaves it, is not there.
                std::string bytes = pxtest::ReadFile(kept.Path);
                // Dropping a single byte is enough to unmark a full-size file, a JPEG or a BMP.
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
    // Resolution 1 of photo 1 is its full-size file, so the sign is the byte size of "full one",
    // 8.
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
    // Byte 30 of a BMP is the compression field of its info header; setting it to 1 makes the
    // bitmap a compressed one, which must not count.
    compressed[30] = 1;
    pxtest::WriteFile(folder + "compressed.bmp", compressed);
    // The FIFOs have no writer, and opening one to read would block, so the 2 s bound per case
    // below also checks that they are never opened that way.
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

TEST(BackupMarks, AnOutputCountsInTheFolderAndInItsMonthFoldersOnly) {
    const std::string jpeg = imaging::EncodeJpeg(Picture(55, 55)).value();
    const std::string bmp = photocopy::BmpFile(Picture(76, 76));
    using K = Sign::Kind;
    using Files = std::map<std::string, std::string>;
    const Sign whole = Whole("IMG.JPG", 12);
    const struct {
        const char* what;
        Files files;  // by path under the backup folder
        Sign sign;
        bool marked;
    } cases[] = {
        {"in the folder itself", {{"IMG.JPG", "twelve bytes"}}, whole, true},
        {"in a month folder", {{"2021/07/IMG.JPG", "twelve bytes"}}, whole, true},
        {"the last month there can be", {{"0001/01/other.JPG", "twelve bytes"}, {"9999/12/IMG.JPG", "twelve bytes"}},
         whole, true},
        {"too short in a month folder", {{"2021/07/IMG.JPG", "eleven byte"}}, whole, false},
        {"too short in one month, whole in a later one",
         {{"2021/07/IMG.JPG", "eleven byte"}, {"2022/01/IMG.JPG", "twelve bytes"}}, whole, true},
        {"wrong in the folder, whole in a month", {{"IMG.JPG", "x"}, {"2021/07/IMG.JPG", "twelve bytes"}}, whole, true},
        {"a one-digit month", {{"2021/7/IMG.JPG", "twelve bytes"}}, whole, false},
        {"a month 13", {{"2021/13/IMG.JPG", "twelve bytes"}}, whole, false},
        {"a month 00", {{"2021/00/IMG.JPG", "twelve bytes"}}, whole, false},
        {"letters for a year", {{"abcd/01/IMG.JPG", "twelve bytes"}}, whole, false},
        {"a five-digit year", {{"20211/01/IMG.JPG", "twelve bytes"}}, whole, false},
        {"a year with no month", {{"2021/IMG.JPG", "twelve bytes"}}, whole, false},
        {"a folder below a month", {{"2021/07/more/IMG.JPG", "twelve bytes"}}, whole, false},
        // A file where a year folder could be does not stop the others being looked at.
        {"a file named as a year before the month folder", {{"2019", "x"}, {"2020/05/IMG.JPG", "twelve bytes"}},
         whole, true},
        {"a whole JPEG picture in a month", {{"2024/03/t.jpg", jpeg}}, Thumbnail(K::Jpeg, "t.jpg", 55, 55), true},
        {"a cut JPEG picture in a month", {{"2024/03/t.jpg", jpeg.substr(0, jpeg.size() - 2)}},
         Thumbnail(K::Jpeg, "t.jpg", 55, 55), false},
        {"a whole bitmap in a month", {{"2024/03/t.bmp", bmp}}, Thumbnail(K::Bmp, "t.bmp", 76, 76), true},
        {"a Saved Photo in a month", {{"2021/07/100APPLEIMG_0007.HEIC", "heic"}},
         backupmark::CameraSign("100APPLEIMG_0007"), true},
        {"a Saved Photo's movie alone in a month", {{"2017/07/100APPLEIMG_0006.MOV", "mov"}},
         backupmark::CameraSign("100APPLEIMG_0006"), true},
        {"an empty Saved Photo in a month", {{"2021/07/100APPLEIMG_0007.HEIC", ""}},
         backupmark::CameraSign("100APPLEIMG_0007"), false},
        {"a Saved Photo under another extension in a month", {{"2021/07/100APPLEIMG_0007.heic", "heic"}},
         backupmark::CameraSign("100APPLEIMG_0007"), false},
        {"a Saved Photo in a wrongly named folder", {{"2021/7/100APPLEIMG_0007.HEIC", "heic"}},
         backupmark::CameraSign("100APPLEIMG_0007"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = pxtest::MakeTempFolder("months");
        for (const auto& [path, bytes] : c.files) pxtest::WriteFile(folder + "/" + path, bytes);
        EXPECT_EQ(backupmark::IsBackedUp(folder, c.sign), c.marked);
        // The same answer is expected from a path and from a FolderIndex built from it, so both
        // lookups follow the same rules.
        EXPECT_EQ(backupmark::IsBackedUp(backupmark::FolderIndex(folder), c.sign), c.marked);
    }

    // Links are not followed into: a month or a year that is a link is not looked at.
    const std::string elsewhere = pxtest::MakeTempFolder("elsewhere");
    pxtest::WriteFile(elsewhere + "/07/IMG.JPG", "twelve bytes");
    const std::string linked = pxtest::MakeTempFolder("linked");
    fs::create_directories(linked + "/2021");
    // The backup folder's own link is followed, as the case below shows, but a year or month that
    // is a link is skipped, so neither "2021/07" nor "2022" is looked into.
    fs::create_directory_symlink(elsewhere + "/07", linked + "/2021/07");
    fs::create_directory_symlink(elsewhere, linked + "/2022");
    EXPECT_FALSE(backupmark::IsBackedUp(linked, whole));
    // The backup folder itself may be a link.
    const std::string real = pxtest::MakeTempFolder("real");
    pxtest::WriteFile(real + "/2021/07/IMG.JPG", "twelve bytes");
    fs::create_directory_symlink(real, linked + "/backup");
    EXPECT_TRUE(backupmark::IsBackedUp(linked + "/backup", whole));
    // A FIFO named as a month, or a backup folder that is not there, is no folder and holds nothing.
    const std::string odd = pxtest::MakeTempFolder("odd");
    fs::create_directories(odd + "/2021");
    // A FIFO where a month folder would be is not opened as a directory and is not reported as a
    // match.
    ASSERT_EQ(::mkfifo((odd + "/2021/07").c_str(), 0600), 0);
    EXPECT_FALSE(backupmark::IsBackedUp(odd, whole));
    EXPECT_FALSE(backupmark::IsBackedUp(odd + "/gone", whole));
}

TEST(BackupMarks, TheMonthFoldersAreListedWithinBounds) {
    // More month folders than are listed: the first are looked in, the ones past the limit not.
    const std::string folder = pxtest::MakeTempFolder("many");
    // One year more than the limit divided by 12 gives 12 times that many month folders, more than
    // MaxMonthFolders, so 1000/01 is within the limit and the last year's 12 is past it.
    const std::size_t years = backupmark::FolderIndex::MaxMonthFolders / 12 + 1;
    for (std::size_t y = 0; y < years; ++y)
        for (int m = 1; m <= 12; ++m) {
            char name[16];
            std::snprintf(name, sizeof name, "%04zu/%02d", 1000 + y, m);
            fs::create_directories(folder + "/" + name);
        }
    pxtest::WriteFile(folder + "/1000/01/first.JPG", "1");
    pxtest::WriteFile(folder + "/" + std::to_string(1000 + years - 1) + "/12/last.JPG", "1");
    const backupmark::FolderIndex index(folder);
    // Both checks use the same index, built once before the file in the backup folder itself is
    // added.
    EXPECT_TRUE(backupmark::IsBackedUp(index, Whole("first.JPG", 1)));
    EXPECT_FALSE(backupmark::IsBackedUp(index, Whole("last.JPG", 1)));
    // In the folder itself a file is still found, as ever.
    pxtest::WriteFile(folder + "/last.JPG", "1");
    // The file added at the top level is found through an index built before it existed, so
    // top-level files are not limited by the index's cached list.
    EXPECT_TRUE(backupmark::IsBackedUp(index, Whole("last.JPG", 1)));
}

TEST(BackupMarks, TheThreadMarksInOrderAndFinishWorksOutTheRest) {
    const std::string folder = pxtest::MakeTempFolder("thread");
    constexpr int Photos = 3000;
    std::vector<std::optional<Sign>> signs;
    std::vector<bool> expected;
    for (int i = 0; i < Photos; ++i) {
        // A third of the photos are present. Even ones go to month 1 + i/6 % 12, so i=0 goes to
        // 2020/01 and i=6 to 2020/02, and odd ones go to the top level.
        const bool there = i % 3 == 0;
        // Every other one of those in a month folder, as the folders by date put them.
        char month[16];
        std::snprintf(month, sizeof month, "/2020/%02d/", 1 + i / 6 % 12);
        if (there) pxtest::WriteFile(folder + (i % 2 == 0 ? month : "/") + std::to_string(i) + ".JPG", "x");
        // Every seventh photo has no sign: never marked, there or not.
        signs.push_back(i % 7 == 0 ? std::nullopt : std::optional(Whole(std::to_string(i) + ".JPG", 1)));
        // Photos with an index divisible by 7 have no sign and are expected false, so i=0, though
        // present, is unmarked and i=3 is marked.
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
        // Without early finishing, results are drained through Take until Done. With it, Finish is
        // given all 3000 at once, and either way the results joined up must match expected in
        // order.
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
        // 60000 pending signs; the destructor must return within 5 s, so it cannot run the whole
        // queue before it stops.
        for (int k = 0; k < 20; ++k) marks.Add(signs);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(BackupMarks, TheThreadNoticesAMonthFolderChange) {
    // The backup folder's own time does not change with these: the window learns of them from the marks.
    const struct {
        const char* what;
        std::function<void(const std::string& folder)> change;
    } cases[] = {
        {"a file added to a month", [](const std::string& f) { pxtest::WriteFile(f + "/2021/07/b.JPG", "b"); }},
        {"a file gone from a month", [](const std::string& f) { fs::remove(f + "/2021/07/a.JPG"); }},
        {"a month added to a year", [](const std::string& f) { pxtest::WriteFile(f + "/2021/08/b.JPG", "b"); }},
        {"a year added", [](const std::string& f) { pxtest::WriteFile(f + "/2022/01/b.JPG", "b"); }},
        {"a month gone", [](const std::string& f) { fs::remove_all(f + "/2021/07"); }},
    };
    // Seen by the thread's own look, after Finish too.
    const auto seen = [](TBackupMarks& marks) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 20 ms for up to 10 s, since the background thread notices changes only when
        // it next looks.
        while (!marks.FoldersChanged() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return marks.FoldersChanged();
    };
    for (const bool finished : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (finished ? ", after Finish" : ""));
            const std::string folder = pxtest::MakeTempFolder("watch");
            pxtest::WriteFile(folder + "/2021/07/a.JPG", "a");
            TBackupMarks marks(folder);
            marks.Add({Whole("a.JPG", 1), Whole("b.JPG", 1)});
            std::vector<bool> got;
            if (finished) {
                got = marks.Finish();
            } else {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!marks.Done() && std::chrono::steady_clock::now() < deadline) {
                    const auto some = marks.Take();
                    got.insert(got.end(), some.begin(), some.end());
                }
            }
            // a.JPG is in 2021/07 and b.JPG is not yet anywhere, so the marks are true and then
            // false.
            EXPECT_EQ(got, (std::vector<bool>{true, false}));
            // Left alone, the folders have not changed, however often they are looked at.
            std::this_thread::sleep_for(2 * TBackupMarks::LookEvery);
            EXPECT_FALSE(marks.FoldersChanged(true));
            c.change(folder);
            EXPECT_TRUE(seen(marks));
        }
}
