/*
 * Tests the connector command texts. JoinCommand chooses a marker by kind code: "6" puts the
 * camera marker between the paths, and "5" puts the local marker after a ByteRangeCommand text,
 * which carries offset and size markers. CutCommand splits such text back into kind, device path,
 * offset, size and local path, turning backslashes into slashes in the local path only. The edge
 * cases fix the precedence of the markers, the number rules and the refusal of NUL bytes.
 * ProgressReply and ProgressOf make and read a progress text.
 */
#include <gtest/gtest.h>

#include "CommandText.h"

using px::ConnectorCommand;
using Kind = ConnectorCommand::Kind;

TEST(JoinCommand, MarkersByKind) {
    EXPECT_EQ(px::JoinCommand("6", "/DCIM/100APPLE/IMG_0001", "C:\\Photos\\100APPLEIMG_0001"),
              "/DCIM/100APPLE/IMG_0001&^###$$C:\\Photos\\100APPLEIMG_0001");
    EXPECT_EQ(px::JoinCommand("5", px::ByteRangeCommand("/Photos/Thumbs/F3004_1.ithmb", 307200, 153600),
                              "C:\\App\\adbb.ant"),
              "/Photos/Thumbs/F3004_1.ithmb&^%()*&%%307200@^%**@!**153600!@#$%^&C:\\App\\adbb.ant");
    // Any other kind code, the empty one included, gives no text at all.
    EXPECT_FALSE(px::JoinCommand("7", "a", "b"));
    EXPECT_FALSE(px::JoinCommand("", "a", "b"));
}

TEST(CutCommand, WorkedExamples) {
    const std::string camera = "/DCIM/100APPLE/IMG_0001&^###$$C:\\Photos\\100APPLEIMG_0001";
    // 23 bytes of device path, 7 of marker and 26 of local path.
    ASSERT_EQ(camera.size(), 56u);
    ConnectorCommand c = px::CutCommand(camera);
    EXPECT_EQ(c.kind, Kind::CameraPhoto);
    EXPECT_EQ(c.devicePath, "/DCIM/100APPLE/IMG_0001");
    EXPECT_EQ(c.localPath, "C:/Photos/100APPLEIMG_0001");

    const std::string range = "/Photos/Thumbs/F3004_1.ithmb&^%()*&%%307200@^%**@!**153600!@#$%^&C:\\App\\adbb.ant";
    // 28 + 9 + 6 + 9 + 6 + 7 + 15 = 80.
    ASSERT_EQ(range.size(), 80u);
    ConnectorCommand r = px::CutCommand(range);
    EXPECT_EQ(r.kind, Kind::ByteRange);
    EXPECT_EQ(r.devicePath, "/Photos/Thumbs/F3004_1.ithmb");
    EXPECT_EQ(r.offset, 307200u);
    EXPECT_EQ(r.size, 153600u);
    EXPECT_EQ(r.localPath, "C:/App/adbb.ant");
}

// `offset` and `size` are compared only for ByteRange cases.
struct CutCase {
    const char* name;
    std::string text;
    Kind kind;
    std::string device;
    std::string local;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

TEST(CutCommand, EdgeCases) {
    using namespace std::string_literals;
    // A complete device-and-numbers part, reused by the cases that vary only the local path.
    const std::string range = "/P/F.ithmb&^%()*&%%10@^%**@!**20";
    // As the expectations show: a camera marker counts only after position 0; the local path runs
    // from the first local marker to the end, whatever it holds; offsets are unsigned digit
    // strings up to 2147483647 (leading zeros allowed); an empty field or a NUL in any path makes
    // the command Malformed.
    const CutCase cases[] = {
        {"no marker at all", "hello", Kind::Ignored, "", ""},
        {"empty text", "", Kind::Ignored, "", ""},
        {"camera marker wins over local marker", "/D/I&^###$$/out/a!@#$%^&b", Kind::CameraPhoto, "/D/I", "/out/a!@#$%^&b"},
        {"camera marker at 0 is not a camera command", "&^###$$/x", Kind::Ignored, "", ""},
        {"camera marker at 0, byte range after it", "&^###$$/F&^%()*&%%1@^%**@!**2!@#$%^&/o", Kind::ByteRange,
         "&^###$$/F", "/o", 1, 2},
        {"local marker at 0", "!@#$%^&/o", Kind::Ignored, "", ""},
        {"backslashes in local path only", "C:\\dev\\f&^%()*&%%0@^%**@!**1!@#$%^&C:\\a\\b", Kind::ByteRange,
         "C:\\dev\\f", "C:/a/b", 0, 1},
        {"camera with empty local path", "/D/I&^###$$", Kind::Malformed, "/D/I", ""},
        {"largest offset", "/f&^%()*&%%2147483647@^%**@!**0!@#$%^&/o", Kind::ByteRange, "/f", "/o", 2147483647u, 0},
        {"offset of 2^31", "/f&^%()*&%%2147483648@^%**@!**1!@#$%^&/o", Kind::Malformed, "/f", "/o"},
        {"offset with a sign", "/f&^%()*&%%-5@^%**@!**1!@#$%^&/o", Kind::Malformed, "/f", "/o"},
        {"empty size", "/f&^%()*&%%5@^%**@!**!@#$%^&/o", Kind::Malformed, "/f", "/o"},
        {"size with a letter", "/f&^%()*&%%5@^%**@!**1x!@#$%^&/o", Kind::Malformed, "/f", "/o"},
        {"size with a stray '*'", "/f&^%()*&%%5@^%**@!**1*2!@#$%^&/o", Kind::Malformed, "/f", "/o"},
        {"no size marker", "/f&^%()*&%%5!@#$%^&/o", Kind::Malformed, "/f", "/o"},
        {"no offset marker", "/f@^%**@!**5!@#$%^&/o", Kind::Malformed, "/f", "/o"},
        {"empty device file", "&^%()*&%%5@^%**@!**6!@#$%^&/o", Kind::Malformed, "", "/o"},
        {"local path with '&'", range + "!@#$%^&/home/R&D/adbb.ant", Kind::ByteRange, "/P/F.ithmb", "/home/R&D/adbb.ant", 10,
         20},
        {"local path with a whole local marker", range + "!@#$%^&/a!@#$%^&b", Kind::ByteRange, "/P/F.ithmb", "/a!@#$%^&b",
         10, 20},
        {"empty local path", range + "!@#$%^&", Kind::Malformed, "/P/F.ithmb", ""},
        {"leading zeros", "/f&^%()*&%%007@^%**@!**010!@#$%^&/o", Kind::ByteRange, "/f", "/o", 7, 10},
        // The calls would read or write the file named by what comes before the NUL.
        {"NUL in the device file", "/P/F.ithmb\0.x&^%()*&%%10@^%**@!**20!@#$%^&/o"s, Kind::Malformed, "/P/F.ithmb\0.x"s, "/o"},
        {"NUL in the local path", range + "!@#$%^&/o\0.x"s, Kind::Malformed, "/P/F.ithmb", "/o\0.x"s},
        {"NUL in the camera photo", "/D/I\0J&^###$$/o"s, Kind::Malformed, "/D/I\0J"s, "/o"},
        {"NUL in the camera photo's local path", "/D/I&^###$$/o\0p"s, Kind::Malformed, "/D/I", "/o\0p"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorCommand cmd = px::CutCommand(c.text);
        EXPECT_EQ(cmd.kind, c.kind);
        // Ignored text carries no fields worth checking.
        if (c.kind == Kind::Ignored) continue;
        EXPECT_EQ(cmd.devicePath, c.device);
        EXPECT_EQ(cmd.localPath, c.local);
        if (c.kind == Kind::ByteRange) {
            EXPECT_EQ(cmd.offset, c.offset);
            EXPECT_EQ(cmd.size, c.size);
        }
    }
}

TEST(CutCommand, JoinedCommandsCutBackToTheirFields) {
    // Spaces in both paths and the largest size survive a join and a cut unchanged.
    const std::string text = *px::JoinCommand("5", px::ByteRangeCommand("/Photos/F01/a b.ithmb", 0, 2147483647), "/tmp/x y/adbb.ant");
    ConnectorCommand cmd = px::CutCommand(text);
    EXPECT_EQ(cmd.kind, Kind::ByteRange);
    EXPECT_EQ(cmd.devicePath, "/Photos/F01/a b.ithmb");
    EXPECT_EQ(cmd.offset, 0u);
    EXPECT_EQ(cmd.size, 2147483647u);
    EXPECT_EQ(cmd.localPath, "/tmp/x y/adbb.ant");
}

TEST(ProgressReply, ReadsBackAndRefusesWhatIsNotOne) {
    const auto back = px::ProgressOf(px::ProgressReply(12, 2000));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->done, 12u);
    EXPECT_EQ(back->total, 2000u);
    // The refused texts show what is read: "7 ", then done "/" total, done no greater than total,
    // no sign, nothing after, and total below 2^31.
    for (const char* text : {"7", "7 ", "7 1", "7 1/", "7 /2", "7 3/2", "7 -1/2", "7 1/2x", "71/2", "4", "1", "7 1/2147483648"})
        EXPECT_FALSE(px::ProgressOf(text)) << text;
}
