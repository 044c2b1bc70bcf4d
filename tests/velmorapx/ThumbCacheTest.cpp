// The per-device cache of made thumbnails, on files: entries found by the
// photo's device path alone, damaged or foreign ones never taken, entries of
// several threads kept apart, and the least recently used going first once
// the entries take more than the bound.
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ThumbCache.h"
#include "TodayCamera.h"

namespace {

namespace fs = std::filesystem;
using pxtest::ReadFile;
using pxtest::WriteFile;

// A thumbnail as the connector makes them.
std::string Thumbnail(std::uint32_t seed) {
    return sampleipad::JpegBytes(sampleipad::QuadrantPicture(75, 56, seed), 90);
}

class ThumbCacheFiles : public ::testing::Test {
protected:
    const std::string folder_ = pxtest::MakeTempFolder("thumbcache") + "/";
};

TEST_F(ThumbCacheFiles, EntriesComeBackByPathAlone) {
    const std::string photo = "/DCIM/100APPLE/IMG_0001.HEIC", movie = "/DCIM/100APPLE/IMG_0002.MOV";
    const std::string jpeg = Thumbnail(1);
    {
        ThumbCache cache(folder_);
        cache.Put(photo, {123456, "1700000000123456789", jpeg});
        cache.Put(movie, {99, "", ""});
    }
    ThumbCache cache(folder_);
    const auto entry = cache.Take(photo);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 123456u);
    EXPECT_EQ(entry->mtime, "1700000000123456789");
    EXPECT_EQ(entry->jpeg, jpeg);
    const auto film = cache.Take(movie);
    ASSERT_TRUE(film);
    EXPECT_EQ(film->size, 99u);
    EXPECT_TRUE(film->jpeg.empty());
    EXPECT_FALSE(cache.Take("/DCIM/100APPLE/IMG_0003.HEIC"));
}

// What a crash, a full disk or an earlier version can leave under an entry's
// name: never taken, and gone, so that the photo's thumbnail is made again.
TEST_F(ThumbCacheFiles, DamagedOrForeignEntriesAreNotTaken) {
    const std::string path = "/DCIM/100APPLE/IMG_0001.JPG";
    ThumbCache cache(folder_);
    cache.Put(path, {5000, "17", Thumbnail(2)});
    const std::string good = ReadFile(folder_ + ThumbCache::Name(path));
    cache.Put("/DCIM/100APPLE/IMG_0002.JPG", {5000, "17", Thumbnail(2)});
    const std::string other = ReadFile(folder_ + ThumbCache::Name("/DCIM/100APPLE/IMG_0002.JPG"));
    const std::size_t header = good.size() - Thumbnail(2).size();
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"cut inside the header", good.substr(0, 12)},
        {"another path's entry", other},
        {"a plain JPEG", Thumbnail(2)},
        {"no picture behind a sound header", good.substr(0, header) + std::string(300, 'x') + "\xFF\xD9"},
        {"a segment longer than the picture",
         good.substr(0, header + 4) + "\xFF\xFF" + good.substr(header + 6)},  // the first segment's length
        {"no frame before the scan", good.substr(0, header + 2) + std::string("\xFF\xDA\x00\x02\xFF\xD9", 6)},
        {"a path length past the file", "pxthumb 2 5000 17 9999\n" + path + "\n" + Thumbnail(2)},
        {"a size that is not a number", "pxthumb 2 5x00 17 27\n" + path + "\n" + Thumbnail(2)},
        {"empty", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string entry = folder_ + ThumbCache::Name(path);
        WriteFile(entry, row.bytes);
        EXPECT_FALSE(cache.Take(path));
        EXPECT_FALSE(fs::exists(entry));
    }
    WriteFile(folder_ + ThumbCache::Name(path), good);
    EXPECT_TRUE(cache.Take(path)) << "the fixture itself is sound";
}

// The connector's workers put entries of different photos at the same time,
// while others are taken: each comes back whole and as its own.
TEST_F(ThumbCacheFiles, EntriesOfManyThreadsStayApart) {
    ThumbCache cache(folder_);
    constexpr int Threads = 6, PerThread = 40;
    const auto path = [](int t, int i) { return "/DCIM/10" + std::to_string(t) + "APPLE/IMG_" + std::to_string(i) + ".HEIC"; };
    std::vector<std::string> jpegs;
    for (int t = 0; t < Threads; ++t) jpegs.push_back(Thumbnail(20 + t));
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < Threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < PerThread; ++i) {
                    cache.Put(path(t, i), {static_cast<std::uint64_t>(i), std::to_string(t), jpegs[t]});
                    if (i > 0) static_cast<void>(cache.Take(path(t, i - 1)));
                }
            });
    }
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < PerThread; ++i) {
            const auto entry = cache.Take(path(t, i));
            ASSERT_TRUE(entry) << path(t, i);
            EXPECT_EQ(entry->size, static_cast<std::uint64_t>(i));
            EXPECT_EQ(entry->mtime, std::to_string(t));
            EXPECT_EQ(entry->jpeg, jpegs[t]);
        }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), Threads * PerThread)
        << "no temporary file left";
}

// Entries last used an hour, ... minutes ago; one is taken now. With room
// for three, the two least recently used go, whatever order they were made in.
TEST_F(ThumbCacheFiles, TheByteBoundDropsTheLeastRecentlyUsed) {
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back("/DCIM/100APPLE/IMG_000" + std::to_string(i) + ".JPG");
    std::uintmax_t entryBytes = 0;
    {
        ThumbCache writer(folder_);
        for (int i = 0; i < 5; ++i) {
            writer.Put(paths[i], {1000, "1", Thumbnail(7)});  // the same picture: the same size each
            const fs::path file = folder_ + ThumbCache::Name(paths[i]);
            entryBytes = fs::file_size(file);
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(60 - 10 * i));
        }
    }
    // Files of other kinds are no entries and count for nothing; an earlier
    // version's entries go.
    WriteFile(folder_ + "notes.txt", std::string(100000, 'x'));
    WriteFile(folder_ + "0123456789abcdef.jpg", Thumbnail(7));

    ThumbCache cache(folder_, 3 * entryBytes + entryBytes / 2);
    ASSERT_TRUE(cache.Take(paths[0]));  // the oldest, used now
    cache.Trim();
    std::set<std::string> left;
    for (int i = 0; i < 5; ++i)
        if (fs::exists(folder_ + ThumbCache::Name(paths[i]))) left.insert(paths[i]);
    EXPECT_EQ(left, (std::set<std::string>{paths[0], paths[3], paths[4]}));
    EXPECT_TRUE(fs::exists(folder_ + "notes.txt"));
    EXPECT_FALSE(fs::exists(folder_ + "0123456789abcdef.jpg"));

    // Within the bound nothing goes.
    ThumbCache roomy(folder_, 3 * entryBytes);
    roomy.Trim();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 4);
}

}  // namespace
