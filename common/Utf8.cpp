/*
 * Byte-level UTF-8 helpers: counting and cutting text at character starts, checking one sequence,
 * encoding a code point, replacing invalid bytes with U+FFFD, converting UTF-16LE and comparing
 * ASCII without case. Counting and cutting treat any byte that is not 10xxxxxx as a character
 * start and validate nothing; CleanUtf8 validates.
 */
#include "Utf8.h"

namespace px {

namespace {
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::size_t Utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i == 0 || !Continuation(text[i])) ++n;
    return n;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || !Continuation(text[i])) {
            // Example: "aéb" with count 2 stops at 'b', the third start, and returns "aé".
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string_view Utf8PrefixBytes(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && Continuation(text[end])) --end;
    return text.substr(0, end);
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return 1;
    // 0xC0, 0xC1 and bytes above 0xF4 give 0: they start only overlong forms or values past
    // U+10FFFF.
    const std::size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || at + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if (!Continuation(text[at + k])) return 0;
    const auto c1 = static_cast<unsigned char>(text[at + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return 0;  // overlong, surrogate
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return 0;  // overlong, past U+10FFFF
    return len;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Example: U+00E9 gives 0xC3 then 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {
constexpr char32_t Replacement = 0xFFFD;
}  // namespace

std::string CleanUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (const std::size_t len = Utf8SequenceLength(in, i)) {
            out.append(in.substr(i, len));
            i += len;
            continue;
        }
        // One replacement for the lead byte and the continuation bytes it claims.
        const auto b0 = static_cast<unsigned char>(in[i]);
        // claimed is how many continuation bytes the lead announces; only those that really are
        // continuation bytes are swallowed: E2 82 'A' yields one U+FFFD, then 'A'. A stray
        // continuation byte gets its own replacement.
        const std::size_t claimed = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : 0;
        std::size_t j = i + 1;
        while (j < in.size() && j <= i + claimed && Continuation(in[j])) ++j;
        AppendUtf8(out, Replacement);
        i = j;
    }
    return out;
}

std::string Utf16LeToUtf8(std::string_view in) {
    std::string out;
    const std::size_t units = in.size() / 2;
    auto unit = [&](std::size_t k) {
        return static_cast<char16_t>(static_cast<unsigned char>(in[2 * k]) |
                                     static_cast<unsigned char>(in[2 * k + 1]) << 8);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // A zero unit ends the text; an odd last byte is ignored.
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t v = unit(k + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
                ++k;
                continue;
            }
        }
        // A surrogate without its partner becomes U+FFFD.
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? Replacement : static_cast<char32_t>(u));
    }
    return out;
}

bool AsciiCaseEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Only A to Z fold, so non-ASCII bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace px
