/*
 * Checks the access log kept in an INI-style file. IniWithValue sets one key in one section while
 * leaving every other line as it was, FreeIniKey finds an unused key by adding " (2)", " (3)" and
 * so on, and WriteLog uses both with a key taken from the current time, so that entries written in
 * the same second all survive.
 */
#include <gtest/gtest.h>

#include "LogClass.h"
#include "TestSupport.h"

// Section names and keys match without regard to case, and a replaced key takes the case given.
// Lines the function writes end in LF even where the file uses CR LF; a new key goes after the
// section's last entry, before any blank line, and a missing section is appended at the end, after
// an end is added to an unterminated last line. CR and LF inside a value each become one space.
TEST(IniWithValue, KeepsEveryOtherLine) {
    struct Case {
        const char* name;
        std::string before, key, value, after;
    } cases[] = {
        {"new file", "", "k", "v", "[Access Log]\nk=v\n"},
        {"replace a key, any case", "[access log]\r\nK=old\r\nx=1\r\n", "k", "new", "[access log]\r\nk=new\nx=1\r\n"},
        {"add after the last entry of the section", "[Access Log]\na=1\n\n[Other]\nb=2\n", "c", "3",
         "[Access Log]\na=1\nc=3\n\n[Other]\nb=2\n"},
        {"same key in another section untouched", "[Other]\nk=1\n", "k", "2", "[Other]\nk=1\n[Access Log]\nk=2\n"},
        {"no line end at the end", "[Other]\nb=2", "k", "v", "[Other]\nb=2\n[Access Log]\nk=v\n"},
        {"comments and junk stay", "; note\ngarbage\n[Access Log]\n;c\n", "k", "v", "; note\ngarbage\n[Access Log]\nk=v\n;c\n"},
        {"line ends in a message become blanks", "", "k", "a\r\nb", "[Access Log]\nk=a  b\n"},
        {"value with '='", "", "k", "x=y", "[Access Log]\nk=x=y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IniWithValue(c.before, "Access Log", c.key, c.value), c.after);
    }
}

TEST(WriteLog, EveryEntryIsKept) {
    const std::string folder = pxtest::MakeTempFolder("prog") + "/";
    pxtest::WriteFile(folder + "Bpcesp.cnt", "[Other]\nkeep=me\n");
    // The key is read before writing: if the clock passes into the next second during the three
    // writes, the exact text cannot be predicted, so only the per-line checks below run.
    const std::string key = LogKeyNow();
    for (const char* message : {"GenerateOnePhoto:first", "GenerateOnePhoto:second", "GenerateOnePhoto:third"})
        TLogClass::WriteLog(folder, message);
    const std::string text = pxtest::ReadFile(folder + "Bpcesp.cnt");
    if (LogKeyNow() == key) {  // all writes fell into the same second
        EXPECT_EQ(text, "[Other]\nkeep=me\n[Access Log]\n" + key + "=GenerateOnePhoto:first\n" + key +
                            " (2)=GenerateOnePhoto:second\n" + key + " (3)=GenerateOnePhoto:third\n");
    }
    for (const char* line : {"keep=me", "=GenerateOnePhoto:first\n", "=GenerateOnePhoto:second\n", "=GenerateOnePhoto:third\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(key.find(':'), std::string::npos);  // the time, with seconds

    // A folder that cannot be written is ignored.
    TLogClass::WriteLog("/proc/no-such-folder/", "x");
}

// A key is taken only if the named section holds it in any case; the same key in another section
// does not count.
TEST(FreeIniKey, NumbersAKeyTheSectionHas) {
    const struct {
        const char* content;
        const char* key;
        const char* expected;
    } cases[] = {
        {"", "k", "k"},
        {"[Access Log]\nk=1\n", "k", "k (2)"},
        {"[Access Log]\nK=1\nk (2)=2\n", "k", "k (3)"},
        {"[Other]\nk=1\n", "k", "k"},
    };
    for (const auto& c : cases) EXPECT_EQ(FreeIniKey(c.content, "Access Log", c.key), c.expected) << c.content;
}
