// The order in which the connector's workers take the camera photos whose
// thumbnails are still to come: the cells the window shows first, then the
// rest in byte order of their local names. No device and no thread in here.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

class ThumbOrder {
public:
    // `names` in byte order, each once.
    explicit ThumbOrder(std::vector<std::string> names);

    std::size_t Size() const { return names_.size(); }
    const std::string& Name(std::size_t index) const { return names_[index]; }

    // The names from `first` to `last` (byte order, both included; given the
    // other way round, the same range) that are not taken yet come next.
    void Prefer(std::string_view first, std::string_view last);
    // The index of the next name, now taken; nothing once every name is.
    std::optional<std::size_t> Next();

private:
    std::vector<std::string> names_;
    std::vector<bool> taken_;
    std::size_t next_ = 0;  // every name before it is taken
    std::size_t preferred_ = 0, preferredEnd_ = 0;
};

// The window's `.onscreen`: the local names of the first and the last cell on
// screen, one a line. Nothing when it holds fewer than two names.
std::optional<std::pair<std::string, std::string>> ParseOnScreen(std::string_view text);

// A small file that another process replaces whole: its text when it has
// changed since the last look (by inode, modification time and size), read
// up to maxBytes. A file that is missing or larger gives nothing.
class FileWatch {
public:
    FileWatch(std::string path, std::size_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}
    std::optional<std::string> Changed();

private:
    struct Seen {
        ino_t inode = 0;
        timespec mtime{};
        off_t size = -1;
        bool operator==(const Seen& o) const {
            return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
        }
    };
    std::string path_;
    std::size_t maxBytes_;
    std::optional<Seen> seen_;
};
