/*
 * Owns one descriptor per UniqueFd and wraps pread, read and write in loops that go on until the
 * request is done, retrying on EINTR.
 */
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace px {

void UniqueFd::Reset() {
    // Errors from close are not reported here; Close is the call that reports them.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool UniqueFd::Close() {
    if (fd_ < 0) return true;
    // fd_ becomes -1 before close runs, so even after a failed close the number is never closed
    // again.
    return ::close(std::exchange(fd_, -1)) == 0;
}

bool ReadAt(int fd, void* out, std::size_t count, std::uint64_t offset, std::size_t& got) {
    auto* p = static_cast<char*>(out);
    got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, p + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // Zero bytes means end of file: the result is true with got below count.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadExactlyAt(int fd, void* out, std::size_t count, std::uint64_t offset) {
    std::size_t got = 0;
    return ReadAt(fd, out, count, offset, got) && got == count;
}

std::optional<std::string> ReadToEnd(int fd, std::size_t maxBytes) {
    // Grown as the bytes come, so a generous bound costs nothing for a small file;
    // one byte more than allowed tells a file that is too big from one that fits exactly.
    std::string out;
    char chunk[65536];
    for (;;) {
        // Example: maxBytes 10 asks for at most 11 bytes in all, so an eleventh byte shows the
        // file is too big.
        const std::size_t want = std::min(sizeof chunk, maxBytes + 1 - out.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(chunk, static_cast<std::size_t>(n));
        if (out.size() > maxBytes) return std::nullopt;
    }
}

bool WriteAll(int fd, const void* data, std::size_t count) {
    const auto* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure; otherwise the loop could repeat without end.
        if (n <= 0) return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace px
