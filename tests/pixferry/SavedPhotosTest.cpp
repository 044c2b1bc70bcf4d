#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileUtil.h"
#include "Imaging.h"
#include "SampleLibrary.h"
#include "SavedPhotos.h"
#include "TestSupport.h"
#include "TodayCamera.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

sampleipad::Picture Gradient(int w, int h) {
    sampleipad::Picture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* px = p.At(x, y);
            px[0] = static_cast<std::uint8_t>(x * 255 / w);
            px[1] = static_cast<std::uint8_t>(y * 255 / h);
            px[2] = 90;
        }
    return p;
}

}  // namespace

TEST(SavedPhotos, CameraFolderEntries) {
    const std::string folder = pxtest::MakeTempFolder("camera") + "/";
    const std::string jpeg = sampleipad::JpegBytes(Gradient(16, 16), 90);
    for (const char* name : {"100APPLEIMG_0002.THM", "100APPLEIMG_0001.JPG", "100APPLEIMG_0003.thm",
                             "100APPLEIMG_0004.jpg", "100APPLEIMG_0005.MOV", "NOEXTENSION", "101APPLEIMG_0009.THM",
                             "101APPLEIMG_0009.JPG"})
        pxtest::WriteFile(folder + name, jpeg);
    fs::create_directory(folder + "FOLDER.JPG");

    const auto photos = PrepareSavedPhotos(folder);
    ASSERT_TRUE(photos);
    std::vector<std::string> keys, files;
    for (const auto& p : *photos) {
        keys.push_back(p.Key);
        files.push_back(fs::path(p.File).filename().string());
    }
    // Byte order of the names; lower-case extensions, other files and folders passed over;
    // a thumbnail whose ".JPG" name is taken keeps its name and gets no entry of its own.
    EXPECT_EQ(keys, (std::vector<std::string>{"100APPLEIMG_0001", "100APPLEIMG_0002", "101APPLEIMG_0009"}));
    EXPECT_EQ(files, (std::vector<std::string>{"100APPLEIMG_0001.JPG", "100APPLEIMG_0002.JPG", "101APPLEIMG_0009.JPG"}));
    EXPECT_EQ(Names(folder),
              (std::vector<std::string>{"100APPLEIMG_0001.JPG", "100APPLEIMG_0002.JPG", "100APPLEIMG_0003.thm",
                                        "100APPLEIMG_0004.jpg", "100APPLEIMG_0005.MOV", "101APPLEIMG_0009.JPG",
                                        "101APPLEIMG_0009.THM", "FOLDER.JPG", "NOEXTENSION"}));

    // A second showing finds them renamed already.
    const auto again = PrepareSavedPhotos(folder);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 3u);
    EXPECT_EQ((*again)[1].Key, "100APPLEIMG_0002");
}

// Renaming a thumbnail never replaces a file, also on file systems that refuse
// the kernel's no-replace flag: after EINVAL (or ENOSYS) a link and an unlink do it.
TEST(SavedPhotos, RenameThatNeverReplaces) {
    struct Case {
        const char* what;
        int error;  // how the flagged rename failed; 0: the real rename
        bool targetThere, sourceThere;
        bool renamed;
        int errnoAfter;
    };
    const Case cases[] = {
        {"flag refused, target free", EINVAL, false, true, true, 0},
        {"flag refused, target taken", EINVAL, true, true, false, EEXIST},
        {"flag refused, no source", EINVAL, false, false, false, ENOENT},
        {"no renameat2, target free", ENOSYS, false, true, true, 0},
        {"other errors are the answer", EACCES, false, true, false, EACCES},
        {"real rename, target free", 0, false, true, true, 0},
        {"real rename, target taken", 0, true, true, false, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = pxtest::MakeTempFolder("rename") + "/";
        const std::string from = folder + "A.THM", to = folder + "A.JPG";
        if (c.sourceThere) pxtest::WriteFile(from, "thumbnail");
        if (c.targetThere) pxtest::WriteFile(to, "taken");
        errno = 0;
        const bool renamed = c.error ? px::RenameNoReplaceAfter(c.error, from, to) : px::RenameNoReplace(from, to);
        const int errnoAfter = errno;
        EXPECT_EQ(renamed, c.renamed);
        if (!c.renamed) {
            EXPECT_EQ(errnoAfter, c.errnoAfter);
        }
        // Renamed: one name with the thumbnail's bytes; otherwise both files as they were.
        const std::string want = c.renamed ? "thumbnail" : c.targetThere ? "taken" : "";
        EXPECT_EQ(pxtest::FileExists(to), !want.empty());
        EXPECT_EQ(pxtest::ReadFile(to), want);
        EXPECT_EQ(pxtest::FileExists(from), c.sourceThere && !c.renamed);
        if (pxtest::FileExists(from)) {
            EXPECT_EQ(pxtest::ReadFile(from), "thumbnail");
        }
    }
}

TEST(SavedPhotos, EmptyAndMissingFolders) {
    const std::string empty = pxtest::MakeTempFolder("camera-empty") + "/";
    const auto none = PrepareSavedPhotos(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(PrepareSavedPhotos(empty + "missing/"));
}

TEST(SavedPhotos, PictureIsTheTopLeftCornerOfTheJpeg) {
    const std::string folder = pxtest::MakeTempFolder("camera-pic") + "/";
    const auto source = Gradient(160, 120);
    pxtest::WriteFile(folder + "A.JPG", sampleipad::JpegBytes(source, 95));
    TBitmap24 cell;
    ASSERT_TRUE(LoadSavedPhotoPicture(folder + "A.JPG", 61, cell));
    EXPECT_EQ(cell.Width, 61);
    EXPECT_EQ(cell.Height, 61);
    // Bytes blue, green, red; JPEG loses a little.
    for (auto [x, y] : {std::pair{0, 0}, {30, 20}, {60, 60}}) {
        const std::uint8_t* want = source.At(x, y);
        const std::uint8_t* got = cell.ScanLine(y) + x * 3;
        EXPECT_NEAR(got[2], want[0], 8) << x << "," << y;
        EXPECT_NEAR(got[1], want[1], 8) << x << "," << y;
        EXPECT_NEAR(got[0], want[2], 8) << x << "," << y;
    }
    // Smaller than a cell: its own size.
    pxtest::WriteFile(folder + "B.JPG", sampleipad::JpegBytes(Gradient(20, 10), 95));
    ASSERT_TRUE(LoadSavedPhotoPicture(folder + "B.JPG", 61, cell));
    EXPECT_EQ(cell.Width, 20);
    EXPECT_EQ(cell.Height, 10);
}

TEST(SavedPhotos, BadPicturesGiveAnEmptyPicture) {
    const std::string folder = pxtest::MakeTempFolder("camera-bad") + "/";
    const std::string good = sampleipad::JpegBytes(Gradient(160, 120), 90);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a JPEG", "GIF89a not a jpeg at all"},
        {"only the start marker", "\xFF\xD8"},
        {"header cut short", good.substr(0, 20)},
        {"a huge declared size", [&] {
             std::string s = good;
             // The frame header's height and width: FF C0, length, precision, then 2+2 bytes.
             const auto at = s.find("\xFF\xC0");
             s[at + 5] = s[at + 6] = s[at + 7] = s[at + 8] = '\xFF';
             return s;
         }()},
        // Each scan is a pass over all the coefficients of 4000x4000 pixels.
        {"a hundred empty scans", sampleipad::ProgressiveJpegBytes(16, 100, 4000, 4000)},
    };
    for (const Case& c : cases) {
        pxtest::WriteFile(folder + "X.JPG", c.bytes);
        TBitmap24 cell;
        cell.Resize(3, 3);
        EXPECT_FALSE(LoadSavedPhotoPicture(folder + "X.JPG", 61, cell)) << c.what;
        EXPECT_TRUE(cell.Empty()) << c.what;
    }
    TBitmap24 cell;
    EXPECT_FALSE(LoadSavedPhotoPicture(folder + "missing.JPG", 61, cell));
    // Data cut off after the header still decodes: the library fills in what is missing.
    EXPECT_TRUE(imaging::DecodeJpegCorner(good.substr(0, good.size() * 3 / 4), 61, 61, cell));
    EXPECT_EQ(cell.Width, 61);
    // As many scans as an encoder may write still decode.
    EXPECT_TRUE(imaging::DecodeJpegCorner(sampleipad::ProgressiveJpegBytes(64, 20), 61, 61, cell));
}

// The connector's list of thumbnails still to come joins the listing: a cell
// for each listed name without a file of its key, in byte order with the rest.
TEST(SavedPhotos, ComingThumbnailsJoinTheListing) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string coming;  // no list when empty
        std::vector<std::string> want;  // keys, "*" after a coming one
        bool listIsFolder = false;
    };
    const std::string tooLong = std::string(252, 'A') + ".THM";  // 256 bytes: no file name
    const Case cases[] = {
        {"no list: as before", {"100APPLEIMG_0002.THM", "100APPLEIMG_0001.JPG"}, "", {"100APPLEIMG_0001", "100APPLEIMG_0002"}},
        {"merged in byte order",
         {"100APPLEIMG_0002.THM", "100APPLEIMG_0004.JPG"},
         "100APPLEIMG_0001.THM\n100APPLEIMG_0003.THM\n100APPLEIMG_0005.THM\n101APPLEIMG_0001.THM\n",
         {"100APPLEIMG_0001*", "100APPLEIMG_0002", "100APPLEIMG_0003*", "100APPLEIMG_0004", "100APPLEIMG_0005*",
          "101APPLEIMG_0001*"}},
        {"there already, as .THM or .JPG, or listed twice",
         {"A.THM", "B.JPG"},
         "A.THM\nB.THM\nC.THM\nC.THM\n",
         {"A", "B", "C*"}},
        {"lines of another form are passed over",
         {},
         std::string("\n.hidden.THM\nsub/D.THM\n../E.THM\nF.thm\nG.JPG\n.THM\nH.THM\r\nI\x01.THM\n") +
             std::string("J\0.THM\n", 7) + tooLong + "\n" + std::string(251, 'K') + ".THM\nL.THM",
         {std::string(251, 'K') + "*", "L*"}},
        {"a list that is no file", {"A.THM"}, "", {"A"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = pxtest::MakeTempFolder("camera-coming") + "/";
        for (const std::string& name : c.files) pxtest::WriteFile(folder + name, "thumbnail");
        if (!c.coming.empty()) pxtest::WriteFile(folder + ".coming", c.coming);
        if (c.listIsFolder) fs::create_directory(folder + ".coming");
        const auto photos = PrepareSavedPhotos(folder);
        ASSERT_TRUE(photos);
        std::vector<std::string> got;
        for (const TSavedPhoto& p : *photos) {
            got.push_back(p.Key + (p.Coming ? "*" : ""));
            // Where the cell's picture is once its thumbnail is taken.
            EXPECT_EQ(p.File, folder + p.Key + ".JPG");
        }
        EXPECT_EQ(got, c.want);
        // A coming cell makes no file.
        for (const TSavedPhoto& p : *photos)
            if (p.Coming) {
                EXPECT_FALSE(pxtest::FileExists(p.File)) << p.Key;
            }
    }
}

// A list past the bound is read up to its last whole line within it.
TEST(SavedPhotos, AnOversizedComingListIsReadToTheBound) {
    const std::string folder = pxtest::MakeTempFolder("camera-coming-big") + "/";
    std::string list;
    char line[32];
    for (int i = 0; list.size() <= MaxComingBytes + 4096; ++i) {
        std::snprintf(line, sizeof line, "100APPLEIMG_%07d.THM\n", i);  // 24 bytes
        list += line;
    }
    pxtest::WriteFile(folder + ".coming", list);
    const auto photos = PrepareSavedPhotos(folder);
    ASSERT_TRUE(photos);
    const std::size_t whole = MaxComingBytes / 24;
    ASSERT_EQ(photos->size(), whole);
    EXPECT_EQ(photos->front().Key, "100APPLEIMG_0000000");
    std::snprintf(line, sizeof line, "100APPLEIMG_%07zu", whole - 1);
    EXPECT_EQ(photos->back().Key, line);
}

// Thumbnails that arrive after the grid was built: each replaces its key's
// picture, whatever was there; hidden files being written wait.
TEST(SavedPhotos, ArrivedThumbnailsReplaceTheirPictures) {
    const std::string folder = pxtest::MakeTempFolder("camera-arrived") + "/";
    pxtest::WriteFile(folder + "A.JPG", "old");
    pxtest::WriteFile(folder + "A.THM", "new");
    pxtest::WriteFile(folder + "B.THM", "first");
    pxtest::WriteFile(folder + "C.JPG", "kept");
    pxtest::WriteFile(folder + ".D.THM.123-1.part", "half");
    pxtest::WriteFile(folder + ".E.THM", "hidden");
    pxtest::WriteFile(folder + "f.thm", "lower case");
    fs::create_directory(folder + "G.THM");

    EXPECT_EQ(TakeArrivedThumbnails(folder), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(pxtest::ReadFile(folder + "A.JPG"), "new");
    EXPECT_EQ(pxtest::ReadFile(folder + "B.JPG"), "first");
    EXPECT_EQ(pxtest::ReadFile(folder + "C.JPG"), "kept");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{".D.THM.123-1.part", ".E.THM", "A.JPG", "B.JPG", "C.JPG", "G.THM",
                                                       "f.thm"}));
    EXPECT_TRUE(TakeArrivedThumbnails(folder).empty());
    EXPECT_TRUE(TakeArrivedThumbnails(folder + "missing/").empty());
}

// The cells on screen, as the connector reads them: the ".THM" names of the
// first and the last, one a line, replaced whole.
TEST(SavedPhotos, OnScreenNamesTheFirstAndLastCell) {
    const std::string folder = pxtest::MakeTempFolder("camera-onscreen") + "/";
    ASSERT_EQ(WriteOnScreen(folder, "100APPLEIMG_0001", "100APPLEIMG_0035"), "");
    ASSERT_EQ(WriteOnScreen(folder, "100APPLEIMG_0036", "101APPLEIMG_0070"), "");
    EXPECT_EQ(pxtest::ReadFile(folder + ".onscreen"), "100APPLEIMG_0036.THM\n101APPLEIMG_0070.THM\n");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{".onscreen"}));
    EXPECT_NE(WriteOnScreen(folder + "missing/", "A", "B"), "");
}
