// The diagnostic text of describe255: always valid UTF-8, at most 255 bytes.
#include <gtest/gtest.h>

#include "Connector.h"

namespace {

TEST(Describe255, PrintableTextTable) {
    const std::string a300(300, 'a');
    const std::string euro = "\xe2\x82\xac";  // three bytes
    // A hundred three-byte euros make 300 bytes, and since 255 is 3 times 85 the expected cut ends
    // on a character boundary.
    std::string euros;
    while (euros.size() < 300) euros += euro;
    struct Row {
        const char* name;
        std::string in, out;
    };
    // In the row cut inside a character, 254 'a' plus a euro is 257 bytes, so the whole euro goes
    // rather than part of it.
    const std::vector<Row> rows{
        {"short text", "<device>", "<device>"},
        {"cut to 255 bytes", a300, std::string(255, 'a')},
        {"cut before a character that would not fit", euros, euros.substr(0, 255)},
        {"cut inside a character at byte 255", std::string(254, 'a') + euro, std::string(254, 'a')},
        {"stray continuation byte", "a\x80z", "a?z"},
        {"truncated sequence at the end", "ab\xe2\x82", "ab??"},
        {"overlong form", "\xc0\xaf", "??"},
        {"surrogate half", "\xed\xa0\x80", "???"},
        {"NUL inside", std::string("a\0b", 3), "a?b"},
        {"four-byte character kept", "\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7"},
    };
    for (const auto& row : rows) EXPECT_EQ(Printable255(row.in), row.out) << row.name;
}

// A device identifier becomes one folder name of the thumbnail cache, whatever it holds.
TEST(DeviceFolderName, SafeNameTable) {
    struct Row {
        std::string id, folder;
    };
    // Slashes, backslashes, spaces and a leading dot become '_', as does each byte of a non-ASCII
    // character; an empty id becomes "unknown" and a long one stops at 64 bytes.
    const std::vector<Row> rows{
        {"00008027-000A2D3C0C38802E", "00008027-000A2D3C0C38802E"},
        {"today", "today"},
        {"../../etc", "_._.._etc"},
        {".hidden", "_hidden"},
        {"a/b\\c d", "a_b_c_d"},
        {"", "unknown"},
        {std::string(100, 'x'), std::string(64, 'x')},
        {"caf\xc3\xa9", "caf__"},
    };
    for (const auto& row : rows) EXPECT_EQ(DeviceFolderName(row.id), row.folder) << row.id;
}

}  // namespace
