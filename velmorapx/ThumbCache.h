// The thumbnails the connector made for one device's camera photos, kept for
// its next connection: one file each, named after the photo's device path.
//
// Take and Put may run on several threads at once for different paths: each
// entry is one file, replaced whole under a temporary name of its own. Trim
// runs alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ThumbCache {
public:
    // What an entry holds: the size and modification time the thumbnail was
    // made from (as the device stated them), and the thumbnail. A movie's
    // entry has no thumbnail: its film picture is not worth keeping.
    struct Entry {
        std::uint64_t size = 0;
        std::string mtime;
        std::string jpeg;
    };

    // 512 MiB holds the thumbnails of a camera roll well past 50,000 photos.
    static constexpr std::uint64_t DefaultMaxBytes = 512ull << 20;

    // folder ends in '/'; empty: no cache.
    explicit ThumbCache(std::string folder, std::uint64_t maxBytes = DefaultMaxBytes);

    // The entry file's name for a device path.
    static std::string Name(std::string_view devicePath);

    // The entry of that path when there is a sound one; a damaged one goes.
    std::optional<Entry> Take(const std::string& devicePath);
    void Put(const std::string& devicePath, const Entry& entry);

    // Drops the entries of earlier versions, then the least recently used
    // until the rest take at most maxBytes.
    void Trim();

private:
    const std::string folder_;
    const std::uint64_t maxBytes_;
};
