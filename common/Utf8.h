#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace px {

// Number of characters of a UTF-8 text (a stray continuation byte belongs to
// the character before it).
std::size_t Utf8Length(std::string_view text);

// The first `count` characters of a UTF-8 text, never cut inside a sequence.
std::string_view Utf8Prefix(std::string_view text, std::size_t count);

// The longest prefix of at most `bytes` bytes that ends at a character boundary.
std::string_view Utf8PrefixBytes(std::string_view text, std::size_t bytes);

// The length of the well-formed UTF-8 sequence that starts at `at`
// (overlong forms, surrogates and values past U+10FFFF are not), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// Appends one character as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The text with each broken sequence replaced by one U+FFFD.
std::string CleanUtf8(std::string_view in);

// UTF-16 little-endian (an odd last byte is ignored) to UTF-8, ending at the
// first NUL; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view in);

// Equal but for the case of ASCII letters.
bool AsciiCaseEqual(std::string_view a, std::string_view b);

}  // namespace px
