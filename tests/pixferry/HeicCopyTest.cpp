// A camera photo's arrival placed with "HEIC photos as JPEG": what becomes a
// JPEG, what is placed as it came, how names already taken are kept, and a
// live photo's movie beside its JPEG, in the month folder when asked.
#include <filesystem>
#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "HeicJpegCheck.h"
#include "PhotoCopy.h"
#include "TestSupport.h"
#include "TodayCamera.h"

namespace {

namespace fs = std::filesystem;

// Collects the names directly inside `folder`, hidden ones included, as a set so the comparison
// ignores listing order; subfolders are not entered.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Builds the sample HEIC once, on first call, so every test compares against the same bytes. The
// EXIF date in July 2021 is why the by-date test below expects the 2021/07 folder.
const std::string& Heic() {
    static const std::string heic = [] {
        sampleipad::HeifExtras extras;
        extras.Orientation = 6;
        extras.Exif = sampleipad::CameraExif({.Orientation = 6, .DateTaken = "2021:07:04 08:09:10"});
        extras.IccProfile = sampleipad::SampleIccProfile("Arrival");
        return sampleipad::HeifBytes(sampleipad::QuadrantPicture(240, 320, 9), 0, 60, extras);
    }();
    return heic;
}

// Each row writes one arrival at the arrival stem and expects the folder to hold exactly the
// listed names afterwards. A HEIC cut to its first 400 bytes does not decode, so it is placed
// unchanged under .HEIC and leaves a note.
TEST(HeicCopy, ArrivalsBecomeJpegsOrArePlacedAsTheyCame) {
    const std::string jpegBytes = sampleipad::JpegBytes(sampleipad::QuadrantPicture(32, 24, 2), 90);
    const struct {
        const char* what;
        std::string extension, bytes;
        std::string already;  // a file there before under the photo's JPEG name
        std::set<std::string> names;
        bool notes;
    } rows[] = {
        {"a HEIC", ".HEIC", Heic(), "", {"100APPLEIMG_0001.JPG"}, false},
        {"a HEIF", ".HEIF", Heic(), "", {"100APPLEIMG_0001.JPG"}, false},
        {"a JPEG", ".JPG", jpegBytes, "", {"100APPLEIMG_0001.JPG"}, false},
        {"a movie", ".MOV", "movie", "", {"100APPLEIMG_0001.MOV"}, false},
        {"a HEIC that does not decode", ".HEIC", Heic().substr(0, 400), "", {"100APPLEIMG_0001.HEIC"}, true},
        {"its JPEG name taken by other bytes", ".HEIC", Heic(), "other", {"100APPLEIMG_0001.JPG", "100APPLEIMG_0001 (2).JPG"},
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh folder per row keeps names left by one row out of the next.
        const std::string folder = pxtest::MakeTempFolder("backup") + "/";
        const std::string local = folder + "100APPLEIMG_0001";
        // Only the last row writes a blocker; different bytes under the JPEG name push the
        // converted photo to " (2)".
        if (!r.already.empty()) pxtest::WriteFile(local + ".JPG", r.already);
        // The stem is where arrivals are written before placing; the exact names check below shows
        // nothing stays there.
        const std::string stem = photocopy::CameraArrivalStem(local);
        pxtest::WriteFile(stem + r.extension, r.bytes);
        std::string notes;
        // The third argument false places the photo in the backup folder itself, not a month
        // folder.
        const px::Kept kept = photocopy::PlaceCameraArrival(stem, local, false, true, &notes);
        ASSERT_TRUE(kept) << kept.Error;
        EXPECT_EQ(kept.How, px::Kept::Outcome::Placed);
        EXPECT_EQ(!notes.empty(), r.notes) << notes;
        // Nothing hidden is left: the arrival became the output or went.
        EXPECT_EQ(Names(folder), r.names);
        // Converted arrivals are checked through ExpectJpegOfHeif against the source HEIC, since
        // their bytes differ from it; everything else, the undecodable HEIC included, must come
        // out byte for byte.
        if (imaging::IsHeifName(r.extension) && !r.notes) pxtest::ExpectJpegOfHeif(kept.Path, r.bytes);
        else EXPECT_EQ(pxtest::ReadFile(kept.Path), r.bytes);
    }
}

// Runs in the backup folder and then in its month folder; in both, a file already holding the
// plain JPEG name forces " (2)", and the movie must follow the JPEG's name rather than take the
// still free plain .MOV name.
TEST(HeicCopy, ALivePhotosMovieGoesBesideItsJpeg) {
    for (const bool byDate : {false, true}) {
        SCOPED_TRACE(byDate);
        const std::string folder = pxtest::MakeTempFolder("backup") + "/";
        const std::string local = folder + "100APPLEIMG_0007";
        pxtest::WriteFile(local + ".JPG", "an earlier photo");  // so the JPEG and its movie take " (2)"
        // The blocker is written in the month folder too, so the by-date run also meets a taken
        // name.
        if (byDate) fs::create_directories(folder + "2021/07");
        if (byDate) pxtest::WriteFile(folder + "2021/07/100APPLEIMG_0007.JPG", "an earlier photo");
        const std::string stem = photocopy::CameraArrivalStem(local);
        pxtest::WriteFile(stem + ".HEIC", Heic());
        pxtest::WriteFile(stem + ".MOV", "movie");
        const px::Kept kept = photocopy::PlaceCameraArrival(stem, local, byDate, true);
        ASSERT_TRUE(kept) << kept.Error;
        const std::string placed = folder + (byDate ? "2021/07/" : "") + "100APPLEIMG_0007 (2)";
        EXPECT_EQ(kept.Path, placed + ".JPG");
        EXPECT_EQ(pxtest::ReadFile(placed + ".MOV"), "movie");
        pxtest::ExpectJpegOfHeif(kept.Path, Heic());
    }
}

// The second round converts the same HEIC to the same JPEG at the same local path, so it reports
// AlreadyThere and adds no " (2)" copy.
TEST(HeicCopy, TheSameJpegTwiceIsThereAlreadyAndNothingArrivedIsAFailure) {
    const std::string folder = pxtest::MakeTempFolder("backup") + "/";
    const std::string local = folder + "100APPLEIMG_0001";
    for (int round = 0; round < 2; ++round) {
        const std::string stem = photocopy::CameraArrivalStem(local);
        pxtest::WriteFile(stem + ".HEIC", Heic());
        EXPECT_EQ(photocopy::PlaceCameraArrival(stem, local, false, true).How,
                  round == 0 ? px::Kept::Outcome::Placed : px::Kept::Outcome::AlreadyThere);
    }
    EXPECT_EQ(Names(folder), std::set<std::string>{"100APPLEIMG_0001.JPG"});
    // Both arrivals have been consumed, so nothing is at the stem now and placing must fail with
    // the message checked.
    const px::Kept none = photocopy::PlaceCameraArrival(photocopy::CameraArrivalStem(local), local, false, true);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Error, "nothing arrived from the iPad");
}

}  // namespace
