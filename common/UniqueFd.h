// A file descriptor with one owner, and whole reads and writes over it that
// go on after a signal interrupts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace px {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
    void Reset();
    // Closes now; false when the close reported an error (data may not have reached the disk).
    [[nodiscard]] bool Close();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Up to `count` bytes at `offset`, fewer only where the file ends; `got` says
// how many arrived, also when an error stops the read (then false).
[[nodiscard]] bool ReadAt(int fd, void* out, std::size_t count, std::uint64_t offset, std::size_t& got);

// Exactly `count` bytes at `offset`; false on an error or an early end of file.
[[nodiscard]] bool ReadExactlyAt(int fd, void* out, std::size_t count, std::uint64_t offset);

// Everything up to the end of the file, when that is at most `maxBytes`.
[[nodiscard]] std::optional<std::string> ReadToEnd(int fd, std::size_t maxBytes);

// All `count` bytes; false when they could not all be written.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t count);

}  // namespace px
