#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "FileUtil.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(FileUtil, StaleTemporaryFilesOfEndedProcessesGo) {
    const std::string folder = pxtest::MakeTempFolder("stale") + "/";
    const std::string dead = std::to_string(INT32_MAX);  // above any pid the system hands out
    const std::string alive = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {".IMG_0001.JPG." + dead + "-3.part", true},
        {".adbp.ant." + dead + "-12.part", true},
        {".IMG_0001.JPG." + alive + "-3.part", false},  // still being written
        {"IMG_0001.JPG." + dead + "-3.part", false},    // not hidden: not ours
        {".IMG_0001.JPG." + dead + ".part", false},
        {".IMG_0001.JPG.x" + dead + "-3.part", false},
        {".IMG_0001.JPG." + dead + "-3.partial", false},
        {".part", false},
        {"IMG_0001.JPG", false},
        // A user's own file of a like shape: the counter is no number.
        {".notes.2024-draft.part", false},
        {".notes." + dead + "-.part", false},
        {".notes.-3.part", false},
        {".notes.+" + dead + "-3.part", false},
        // A camera photo that arrived for a run that did not live to name it.
        {".100APPLEIMG_0001." + dead + "-7.part.HEIC", true},
        {".100APPLEIMG_0001." + alive + "-7.part.JPG", false},
        {".100APPLEIMG_0001." + dead + "-7.part.txt", false},
        {".trip." + dead + "-7.JPG", false},
        {".notes." + dead + "-07.part", false},
    };
    for (const Case& c : cases) pxtest::WriteFile(folder + c.name, "x");
    // Another user's file of the same shape stays (only root can make one here).
    const std::string foreign = ".foreign.JPG." + dead + "-1.part";
    pxtest::WriteFile(folder + foreign, "x");
    const bool chowned = ::getuid() == 0 && ::chown((folder + foreign).c_str(), 4242, 4242) == 0;

    std::size_t expected = 0;
    for (const Case& c : cases) expected += c.removed;
    EXPECT_EQ(px::RemoveStaleTemporaryFiles(folder), expected + (chowned ? 0 : 1));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder + c.name), !c.removed) << c.name;
    if (chowned) {
        EXPECT_TRUE(fs::exists(folder + foreign));
    }
    EXPECT_EQ(px::RemoveStaleTemporaryFiles(folder + "missing/"), 0u);
}

TEST(FileUtil, NumberedNamesKeepTheExtensionAndTheLengthOfAName) {
    const std::string longStem(260, 'a');
    // "é" is two bytes: a cut never falls inside it.
    const std::string accented = std::string(246, 'a') + "\xC3\xA9" + "bc.JPG";
    const struct {
        std::string target;
        int n;
        std::string expected;
    } cases[] = {
        {"/b/IMG_0001.JPG", 2, "/b/IMG_0001 (2).JPG"},
        {"/b/1234.jpg", 13, "/b/1234 (13).jpg"},
        {"/b.d/noext", 2, "/b.d/noext (2)"},
        {"/b/.hidden", 3, "/b/.hidden (3)"},
        {"/b/a.tar.gz", 2, "/b/a.tar (2).gz"},
        {"plain.MOV", 2, "plain (2).MOV"},
        {"/b/" + longStem.substr(0, 251) + ".JPG", 2, "/b/" + longStem.substr(0, 247) + " (2).JPG"},
        {"/b/" + accented, 2, "/b/" + std::string(246, 'a') + " (2).JPG"},
    };
    for (const auto& c : cases) {
        const std::string got = px::NumberedName(c.target, c.n);
        EXPECT_EQ(got, c.expected) << c.target;
        EXPECT_LE(got.size() - (got.rfind('/') == std::string::npos ? 0 : got.rfind('/') + 1), 255u);
    }
    // A folder's name has no extension: a dot in it stays where it is.
    EXPECT_EQ(px::NameWithNumber("Trip v1.5", 2), "Trip v1.5 (2)");
    EXPECT_EQ(px::NameWithNumber(std::string(250, 'a') + "\xC3\xA9", 2), std::string(250, 'a') + " (2)");
}

TEST(FileUtil, PlacingNeverReplacesAFile) {
    // What the folder holds before, the bytes placed, where they end up and how.
    using O = px::Kept::Outcome;
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;
        O how;
        std::string name;
    } cases[] = {
        {"free name", {}, O::Placed, "IMG_0001.JPG"},
        {"same bytes there", {{"IMG_0001.JPG", "new"}}, O::AlreadyThere, "IMG_0001.JPG"},
        {"other bytes there", {{"IMG_0001.JPG", "old"}}, O::Placed, "IMG_0001 (2).JPG"},
        {"same bytes under the second name", {{"IMG_0001.JPG", "old"}, {"IMG_0001 (2).JPG", "new"}}, O::AlreadyThere,
         "IMG_0001 (2).JPG"},
        {"longer bytes there", {{"IMG_0001.JPG", "new and more"}, {"IMG_0001 (2).JPG", "ne"}}, O::Placed,
         "IMG_0001 (3).JPG"},
        {"a folder of that name", {{"IMG_0001.JPG/x", "new"}}, O::Placed, "IMG_0001 (2).JPG"},
    };
    for (const auto& c : cases) {
        const std::string folder = pxtest::MakeTempFolder("place") + "/";
        for (const auto& [name, bytes] : c.before) {
            fs::create_directories(fs::path(folder + name).parent_path());
            pxtest::WriteFile(folder + name, bytes);
        }
        const px::Kept kept = px::WriteFileKept(folder + "IMG_0001.JPG", "new");
        EXPECT_EQ(kept.How, c.how) << c.what << ": " << kept.Error;
        EXPECT_EQ(kept.Path, folder + c.name) << c.what;
        EXPECT_EQ(pxtest::ReadFile(folder + c.name), "new") << c.what;
        // Everything that was there is there as it was, and nothing else came.
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file();
        EXPECT_EQ(files, c.before.size() + (c.how == O::Placed ? 1 : 0)) << c.what;
        for (const auto& [name, bytes] : c.before) EXPECT_EQ(pxtest::ReadFile(folder + name), bytes) << c.what;
    }
}

TEST(FileUtil, PlacingIntoAFolderThatCannotTakeAFileFails) {
    const std::string folder = pxtest::MakeTempFolder("place-missing") + "/missing/";
    const px::Kept kept = px::WriteFileKept(folder + "1.jpg", "x");
    EXPECT_EQ(kept.How, px::Kept::Outcome::Failed);
    EXPECT_FALSE(kept.Error.empty());
    EXPECT_FALSE(fs::exists(folder));
}
