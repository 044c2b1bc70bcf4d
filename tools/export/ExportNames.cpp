/*
 * Turns album names and other iPad texts into folder names, JSON strings and terminal text: each
 * function first mends broken UTF-8 with px::CleanUtf8, then replaces or escapes the control
 * bytes.
 */
#include "ExportNames.h"

#include <cstdio>

#include "Utf8.h"

namespace pxexport {

std::string FolderNameFor(std::string_view album) {
    std::string name = px::CleanUtf8(album);
    // Replacing '/' keeps the album's name to a single path component under DIR.
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    // The cut comes after the byte-for-byte replacements, so the 255-byte limit counts the final
    // name.
    name = std::string(px::Utf8PrefixBytes(name, 255));
    // Checked after the cut, so an album named "." or ".." never names the folder itself or its
    // parent.
    if (name.empty() || name == "." || name == "..") return "_";
    return name;
}

std::string JsonString(std::string_view text) {
    const std::string clean = px::CleanUtf8(text);
    std::string out = "\"";
    for (const char c : clean) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string Printable(std::string_view text) {
    std::string out = px::CleanUtf8(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace pxexport
