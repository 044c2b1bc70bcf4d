// The order the connector's workers make the coming thumbnails in: the cells
// the window names in ".onscreen" first, then the rest in byte order; and the
// look at that file, which the window replaces while they work.
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ThumbOrder.h"

namespace {

std::vector<std::string> Taken(ThumbOrder& order, std::size_t n = SIZE_MAX) {
    std::vector<std::string> names;
    while (names.size() < n)
        if (const auto i = order.Next())
            names.push_back(order.Name(*i));
        else
            break;
    return names;
}

const std::vector<std::string> Names{"100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM", "100APPLEIMG_0003.THM",
                                     "100APPLEIMG_0004.THM", "101APPLEIMG_0101.THM", "101APPLEIMG_0102.THM"};

TEST(ThumbOrder, TheRangeOnScreenComesFirstThenTheRestInByteOrder) {
    struct Row {
        const char* what;
        std::string first, last;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows{
        {"a range inside", Names[2], Names[4], {Names[2], Names[3], Names[4], Names[0], Names[1], Names[5]}},
        {"given the other way round", Names[4], Names[2], {Names[2], Names[3], Names[4], Names[0], Names[1], Names[5]}},
        // The window names cells that may have no coming thumbnail: the names between still count.
        {"ends that are not coming", "100APPLEIMG_0003X.THM", "101APPLEIMG_0101X.THM",
         {Names[3], Names[4], Names[0], Names[1], Names[2], Names[5]}},
        {"before every name", "000", "001", Names},
        {"past every name", "999", "999", Names},
        {"one cell", Names[5], Names[5], {Names[5], Names[0], Names[1], Names[2], Names[3], Names[4]}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ThumbOrder order(Names);
        order.Prefer(row.first, row.last);
        EXPECT_EQ(Taken(order), row.expected);
    }
}

// The window scrolls while the workers are at it: the new range comes next,
// nothing taken is taken again and nothing is left out.
TEST(ThumbOrder, ANewRangeTakesOverFromTheOldOne) {
    ThumbOrder order(Names);
    EXPECT_EQ(Taken(order, 2), (std::vector<std::string>{Names[0], Names[1]}));
    order.Prefer(Names[1], Names[3]);  // one of them is taken already
    EXPECT_EQ(Taken(order, 1), std::vector<std::string>{Names[2]});
    order.Prefer(Names[5], Names[5]);
    EXPECT_EQ(Taken(order), (std::vector<std::string>{Names[5], Names[3], Names[4]}));
    EXPECT_FALSE(order.Next());
}

TEST(ThumbOrder, OnScreenFileTable) {
    using Range = std::optional<std::pair<std::string, std::string>>;
    const struct {
        const char* text;
        Range expected;
    } rows[] = {
        {"A.THM\nB.THM\n", Range({"A.THM", "B.THM"})},
        {"A.THM\nB.THM", Range({"A.THM", "B.THM"})},
        {"A.THM\r\nB.THM\r\n", Range({"A.THM", "B.THM"})},
        {"A.THM\nB.THM\nC.THM\n", Range({"A.THM", "B.THM"})},
        {"A.THM\n", std::nullopt},
        {"A.THM\n\n", std::nullopt},
        {"\nB.THM\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseOnScreen(row.text), row.expected);
    }
}

// The file is replaced whole; it is read again only when it was.
TEST(ThumbOrder, FileWatchReadsAReplacedFileOnce) {
    const std::string folder = pxtest::MakeTempFolder("onscreen");
    const std::string path = folder + "/.onscreen";
    FileWatch watch(path, 64);
    EXPECT_FALSE(watch.Changed()) << "no file yet";
    pxtest::WriteFile(folder + "/.new", "A\nB\n");
    std::filesystem::rename(folder + "/.new", path);
    EXPECT_EQ(watch.Changed(), std::optional<std::string>("A\nB\n"));
    EXPECT_FALSE(watch.Changed()) << "unchanged";
    // Replaced by one of the same size within the same clock tick: another file all the same.
    pxtest::WriteFile(folder + "/.new", "C\nD\n");
    std::filesystem::rename(folder + "/.new", path);
    EXPECT_EQ(watch.Changed(), std::optional<std::string>("C\nD\n"));
    pxtest::WriteFile(folder + "/.new", std::string(65, 'x'));
    std::filesystem::rename(folder + "/.new", path);
    EXPECT_FALSE(watch.Changed()) << "larger than the bound";
}

}  // namespace
