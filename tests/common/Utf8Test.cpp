/*
 * Tests the UTF-8 helpers and ReadFileBounded. Utf8Length counts characters, Utf8Prefix keeps the
 * first n characters, and Utf8PrefixBytes keeps the longest prefix of whole characters within n
 * bytes.
 */
#include <gtest/gtest.h>

#include "Utf8.h"

TEST(Utf8, PrefixesEndAtCharacterBoundaries) {
    // The characters take 1, 2, 3, 4 and 1 bytes, 11 in all.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    EXPECT_EQ(px::Utf8Length(text), 5u);
    EXPECT_EQ(px::Utf8Prefix(text, 0), "");
    EXPECT_EQ(px::Utf8Prefix(text, 2), "a\xC3\xA9");
    EXPECT_EQ(px::Utf8Prefix(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(px::Utf8Prefix(text, 9), text);
    EXPECT_EQ(px::Utf8PrefixBytes(text, 2), "a");
    EXPECT_EQ(px::Utf8PrefixBytes(text, 3), "a\xC3\xA9");
    // a, é and € take 6 bytes; the emoji's 4 more would make 10, over the limit of 8.
    EXPECT_EQ(px::Utf8PrefixBytes(text, 8), "a\xC3\xA9\xE2\x82\xAC");
    // Stray continuation bytes stay with the character before them.
    EXPECT_EQ(px::Utf8Length("\x80\x80x"), 2u);
}

#include <sys/stat.h>

#include "FileUtil.h"
#include "TestSupport.h"

TEST(ReadFileBounded, OnlyRegularFilesWithinTheLimit) {
    const std::string folder = pxtest::MakeTempFolder("files");
    pxtest::WriteFile(folder + "/small", "abc");
    // The limit includes its end: 3 bytes pass at 3 and fail at 2.
    EXPECT_EQ(px::ReadFileBounded(folder + "/small", 3), "abc");
    EXPECT_FALSE(px::ReadFileBounded(folder + "/small", 2));
    EXPECT_FALSE(px::ReadFileBounded(folder + "/missing", 10));
    EXPECT_FALSE(px::ReadFileBounded(folder, 10));
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(px::ReadFileBounded(folder + "/fifo", 10));  // refused, not waited on
}
