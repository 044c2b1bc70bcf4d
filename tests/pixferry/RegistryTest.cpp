/*
 * Tests TRegistry's registry-file store: one instance writes values, then a second instance opens
 * the same file, and the test checks both the values read back and the exact text on disk. Every
 * read or write goes through OpenKey first, and its second argument decides whether a missing file
 * and key get created. The cases cover foreign lines kept across rewrites, escaping, type checks
 * on reads, missing keys and a file over MaxFileSize.
 */
#include <gtest/gtest.h>

#include "Registry.h"
#include "TestSupport.h"

namespace {
// The section path used both in the files written here and in OpenKey calls.
constexpr const char* Key = "HKEY_CURRENT_USER\\Software\\Velmora Pixferry";
}

TEST(Registry, WritesAndReadsTypedValuesAndKeepsForeignLines) {
    const std::string file = pxtest::MakeTempFolder("reg") + "/velmora/registry.reg";
    // CRLF endings, a hex value continued onto a second line by a trailing backslash, a comment
    // and a foreign section must all survive the rewrites done by the writes below.
    pxtest::WriteFile(file,
                      "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                      "\"Bin\"=hex:01,02,\\\r\n  03,04\r\n"
                      "; a comment\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Velmora Pixferry]\r\n"
                      "\"Keep\"=hex(2):41,00\r\n");
    TRegistry reg(file);
    // With create false this succeeds only because the section is already in the file.
    ASSERT_TRUE(reg.OpenKey(Key, false));
    reg.WriteString("SP", "C:\\Users\\a \"quoted\" path");
    reg.WriteInteger("RS", -1);
    reg.WriteInteger("FF", 2);
    reg.WriteString("LA", "de");
    reg.WriteString("LA", "fr");  // replaced, not added

    // A second instance reads the file while the first is still alive, so each write must already
    // be on disk.
    TRegistry again(file);
    // Section names, like the value name "ff" below, match without regard to letter case.
    ASSERT_TRUE(again.OpenKey("hkey_current_user\\software\\velmora pixferry", false));
    EXPECT_EQ(again.ReadString("SP"), "C:\\Users\\a \"quoted\" path");
    EXPECT_EQ(again.ReadInteger("RS"), -1);
    EXPECT_EQ(again.ReadInteger("ff"), 2);
    EXPECT_EQ(again.ReadString("LA"), "fr");
    EXPECT_FALSE(again.ValueExists("XX"));
    // A missing value reads as an empty string instead of throwing.
    EXPECT_EQ(again.ReadString("XX"), "");

    const std::string text = pxtest::ReadFile(file);
    // After a rewrite the kept lines end in a bare LF, so the original CRLF endings are dropped
    // while the continuation stays whole.
    EXPECT_NE(text.find("\"Bin\"=hex:01,02,\\\n  03,04\n"), std::string::npos);
    EXPECT_NE(text.find("; a comment"), std::string::npos);
    EXPECT_NE(text.find("\"Keep\"=hex(2):41,00"), std::string::npos);
    // -1 is stored as its 32-bit two's complement.
    EXPECT_NE(text.find("\"RS\"=dword:ffffffff"), std::string::npos);
    EXPECT_EQ(text.find("\"LA\"=\"de\""), std::string::npos);
    // Backslashes and double quotes in the string are written backslash-escaped.
    EXPECT_NE(text.find("\"SP\"=\"C:\\\\Users\\\\a \\\"quoted\\\" path\""), std::string::npos);
}

// A value added after a line cut off in the middle of a continued value is
// read back as written, not taken for the rest of that value.
TEST(Registry, ValueAddedAfterADanglingContinuationIsKept) {
    // Three files end in a cut-off continued value: at end of file, followed by a blank line, and
    // after a CRLF continuation line; in each the values appended later must not be read as more
    // hex.
    for (const char* tail : {"\"Bin\"=hex:01,02,\\\n", "\"Bin\"=hex:01,02,\\\n\n", "\"Bin\"=hex:01,\\\n  02,\\\r\n"}) {
        SCOPED_TRACE(tail);
        const std::string file = pxtest::MakeTempFolder("reg") + "/registry.reg";
        pxtest::WriteFile(file, std::string("Windows Registry Editor Version 5.00\n\n[") + Key + "]\n\"LA\"=\"en\"\n" + tail);
        TRegistry reg(file);
        ASSERT_TRUE(reg.OpenKey(Key, false));
        reg.WriteString("SP", "/home/a/Pictures");
        reg.WriteInteger("RS", 3);

        TRegistry again(file);
        ASSERT_TRUE(again.OpenKey(Key, false));
        EXPECT_EQ(again.ReadString("SP"), "/home/a/Pictures");
        EXPECT_EQ(again.ReadInteger("RS"), 3);
        EXPECT_EQ(again.ReadString("LA"), "en");
    }
}

// A string stays on its value's line: control characters are written as escapes.
TEST(Registry, ControlCharactersAreEscaped) {
    struct Case {
        std::string value, line;
    };
    const Case cases[] = {
        {"a\nb", R"("V"="a\nb")"},
        {"a\r\nb\t", R"("V"="a\r\nb\t")"},
        {std::string("\x01\x1f\x7f\0z", 5), R"("V"="\x01\x1f\x7f\x00z")"},
        {"C:\\n \"x\"", R"("V"="C:\\n \"x\"")"},
        {"\xC3\xA9", "\"V\"=\"\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string file = pxtest::MakeTempFolder("reg") + "/registry.reg";
        TRegistry reg(file);
        ASSERT_TRUE(reg.OpenKey(Key, true));
        reg.WriteString("V", c.value);
        // A second value after the escaped one shows the string did not break its line and swallow
        // what follows.
        reg.WriteInteger("After", 5);
        // The whole file is compared: header, blank line, section, then the values in write order,
        // all with LF endings.
        EXPECT_EQ(pxtest::ReadFile(file), std::string("Windows Registry Editor Version 5.00\n\n[") + Key + "]\n" +
                                              c.line + "\n\"After\"=dword:00000005\n");
        TRegistry again(file);
        ASSERT_TRUE(again.OpenKey(Key, false));
        EXPECT_EQ(again.ReadString("V"), c.value);
        EXPECT_EQ(again.ReadInteger("After"), 5);
    }
}

TEST(Registry, WrongTypesAndMissingKeys) {
    const std::string file = pxtest::MakeTempFolder("reg") + "/registry.reg";
    // This file has no header line, yet the section still opens; "Bad" holds a non-hex digit and
    // "Open" lacks its closing quote.
    pxtest::WriteFile(file, std::string("[") + Key + "]\n\"S\"=\"text\"\n\"D\"=dword:0000000a\n\"H\"=hex:00\n\"Bad\"=dword:12x45678\n\"Open\"=\"no end\n");
    TRegistry reg(file);
    EXPECT_FALSE(reg.OpenKey("HKEY_CURRENT_USER\\Software\\Missing", false));
    ASSERT_TRUE(reg.OpenKey(Key, false));
    EXPECT_EQ(reg.ReadInteger("D"), 10);
    // Each read checks the stored type: a string is not an integer, and neither a dword nor hex
    // data reads as a string.
    EXPECT_THROW(reg.ReadInteger("S"), ERegistryException);
    EXPECT_THROW(reg.ReadString("D"), ERegistryException);
    EXPECT_THROW(reg.ReadString("H"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("Bad"), ERegistryException);
    EXPECT_THROW(reg.ReadString("Open"), ERegistryException);
    // The message names the value in single quotes.
    try {
        reg.ReadInteger("S");
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'S'");
    }
}

TEST(Registry, CreatesTheFileAndKeyOnlyWhenAskedTo) {
    const std::string file = pxtest::MakeTempFolder("reg") + "/sub/registry.reg";
    TRegistry reg(file);
    // With create false a missing file is neither found nor made.
    EXPECT_FALSE(reg.OpenKey(Key, false));
    EXPECT_FALSE(pxtest::FileExists(file));
    // Writing with no key open throws.
    EXPECT_THROW(reg.WriteString("LA", "en"), ERegistryException);
    // Create true makes the missing sub folder, the file with its header and the section.
    ASSERT_TRUE(reg.OpenKey(Key, true));
    EXPECT_EQ(pxtest::ReadFile(file), std::string("Windows Registry Editor Version 5.00\n\n[") + Key + "]\n");
}

TEST(Registry, UnreadableFileThrowsAndIsLeftAlone) {
    const std::string file = pxtest::MakeTempFolder("reg") + "/registry.reg";
    // One byte past the limit.
    pxtest::WriteFile(file, std::string(TRegistry::MaxFileSize + 1, 'x'));
    TRegistry reg(file);
    // Even with create true the oversized file is rejected, and its unchanged size shows it was
    // not rewritten.
    EXPECT_THROW(static_cast<void>(reg.OpenKey(Key, true)), ERegistryException);
    EXPECT_EQ(pxtest::ReadFile(file).size(), TRegistry::MaxFileSize + 1);
}
