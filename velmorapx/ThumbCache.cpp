// Entries are keyed by the device path alone: the folder listing gives it,
// so a later connection shows each photo's thumbnail without asking the
// device about the file first. The size and time kept with it tell, when
// the connector asks later, whether the photo has changed since.
//
// Entry file: "pxthumb 2 <size> <mtime> <path bytes>\n", the path, "\n", the
// thumbnail's JPEG bytes (none for a movie).
#include "ThumbCache.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileUtil.h"
#include "JpegStructure.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Magic = "pxthumb 2 ";
constexpr std::string_view Extension = ".thumb";
// Entries of earlier versions, keyed by what only a question to the device tells.
constexpr std::string_view OldExtension = ".jpg";
constexpr std::size_t MaxEntryBytes = 1 << 20;

bool Digits(std::string_view s) {
    return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> Number(std::string_view s) {
    if (!Digits(s) || s.size() > 19) return std::nullopt;
    return std::stoull(std::string(s));
}

// The entry in `bytes` when it is one of `devicePath`, well formed.
std::optional<ThumbCache::Entry> Parse(std::string_view bytes, std::string_view devicePath) {
    if (!bytes.starts_with(Magic)) return std::nullopt;
    const std::size_t eol = bytes.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view fields = bytes.substr(Magic.size(), eol - Magic.size());
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t space = fields.find(' ');
        parts[i] = fields.substr(0, space);
        fields = space == std::string_view::npos ? std::string_view() : fields.substr(space + 1);
        if (space == std::string_view::npos && i < 2) return std::nullopt;
    }
    const auto size = Number(parts[0]);
    const auto pathBytes = Number(parts[2]);
    if (!size || !pathBytes || (parts[1] != "-" && !Digits(parts[1]))) return std::nullopt;
    std::string_view rest = bytes.substr(eol + 1);
    // Another path under the same name (the names are hashes) is not this entry.
    if (*pathBytes != devicePath.size() || rest.size() < *pathBytes + 1 || rest.substr(0, *pathBytes) != devicePath ||
        rest[*pathBytes] != '\n')
        return std::nullopt;
    ThumbCache::Entry entry;
    entry.size = *size;
    entry.mtime = parts[1] == "-" ? std::string() : std::string(parts[1]);
    entry.jpeg = std::string(rest.substr(*pathBytes + 1));
    return entry;
}

}  // namespace

ThumbCache::ThumbCache(std::string folder, std::uint64_t maxBytes) : folder_(std::move(folder)), maxBytes_(maxBytes) {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    ::chmod(folder_.c_str(), 0700);
    px::RemoveStaleTemporaryFiles(folder_);
}

std::string ThumbCache::Name(std::string_view devicePath) {
    // FNV-1a: spread enough for names; the entry itself says whose it is.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : devicePath) h = (h ^ c) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text + std::string(Extension);
}

std::optional<ThumbCache::Entry> ThumbCache::Take(const std::string& devicePath) {
    if (folder_.empty()) return std::nullopt;
    const std::string path = folder_ + Name(devicePath);
    const auto bytes = px::ReadFileBounded(path, MaxEntryBytes);
    if (!bytes) return std::nullopt;
    auto entry = Parse(*bytes, devicePath);
    // By its structure, not a decode: a later connection takes every entry before the grid shows.
    const bool sound = entry && (entry->jpeg.empty() || imaging::WholeJpeg(entry->jpeg));
    if (!sound) {
        // Damaged, or another path's: this one's is made again and put in its place.
        std::fprintf(stderr, "velmorapx: thumbnail cache entry %s is damaged or not %s's: made again\n", path.c_str(),
                     devicePath.c_str());
        ::unlink(path.c_str());
        return std::nullopt;
    }
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);  // recently used: kept longest
    return entry;
}

void ThumbCache::Put(const std::string& devicePath, const Entry& entry) {
    if (folder_.empty()) return;
    const std::string mtime = Digits(entry.mtime) ? entry.mtime : "-";
    std::string bytes = std::string(Magic) + std::to_string(entry.size) + " " + mtime + " " +
                        std::to_string(devicePath.size()) + "\n" + devicePath + "\n" + entry.jpeg;
    if (const std::string error = px::WriteFileAtomically(folder_ + Name(devicePath), bytes); !error.empty())
        std::fprintf(stderr, "velmorapx: thumbnail cache: %s\n", error.c_str());
}

void ThumbCache::Trim() {
    if (folder_.empty()) return;
    struct Kept {
        fs::file_time_type used;
        std::uint64_t bytes;
        fs::path path;
    };
    std::vector<Kept> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
        if (!e.is_regular_file(ec)) continue;
        const std::string extension = e.path().extension().string();
        if (extension == OldExtension) {
            fs::remove(e.path(), ec);
        } else if (extension == Extension) {
            const auto used = e.last_write_time(ec);
            if (ec) continue;
            const auto bytes = e.file_size(ec);
            if (!ec) entries.push_back({used, bytes, e.path()});
        }
    }
    // Most recently used first; the rest go once the bound is reached.
    std::sort(entries.begin(), entries.end(), [](const Kept& a, const Kept& b) { return a.used > b.used; });
    std::uint64_t total = 0;
    for (const Kept& k : entries) {
        total += k.bytes;
        if (total > maxBytes_) fs::remove(k.path, ec);
    }
}
