#include <filesystem>
#include <set>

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
