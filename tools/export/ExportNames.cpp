#include "ExportNames.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

#include "UniqueFd.h"
#include "Utf8.h"

namespace pxexport {

std::string FolderNameFor(std::string_view album) {
    std::string name = px::CleanUtf8(album);
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    name = std::string(px::Utf8PrefixBytes(name, 255));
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

bool OutputComplete(const std::string& path, std::uint64_t expectedSize) {
    px::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (expectedSize > 0) return size == expectedSize;
    unsigned char head[6] = {};
    if (size < sizeof head || !px::ReadExactlyAt(fd.Get(), head, sizeof head, 0)) return false;
    if (head[0] == 0xFF && head[1] == 0xD8) {
        unsigned char tail[2] = {};
        return px::ReadExactlyAt(fd.Get(), tail, 2, size - 2) && tail[0] == 0xFF && tail[1] == 0xD9;
    }
    if (head[0] == 'B' && head[1] == 'M') {
        const std::uint32_t stated = head[2] | head[3] << 8 | head[4] << 16 | static_cast<std::uint32_t>(head[5]) << 24;
        return stated == size;
    }
    return false;
}

}  // namespace pxexport
