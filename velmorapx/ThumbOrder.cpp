/*
 * Hands out the indices of a byte-ordered name list one at a time, a preferred range first and
 * then the rest from the front, with a `taken_` flag per name so that no index comes out twice. It
 * also reads the window's two-line on-screen file, and watches a file that another process
 * replaces by checking its identity before each read.
 */
#include "ThumbOrder.h"

#include <algorithm>

#include <sys/stat.h>

#include "FileUtil.h"

ThumbOrder::ThumbOrder(std::vector<std::string> names) : names_(std::move(names)), taken_(names_.size(), false) {}

void ThumbOrder::Prefer(std::string_view first, std::string_view last) {
    // Swapping first makes lower_bound on first and upper_bound on last give the half-open span
    // [from, to) of every name in the inclusive range; for names a,b,c,d, Prefer("d","b") gives
    // preferred_ 1 and preferredEnd_ 4. A new call replaces the old span, and its untaken names
    // are left to the front-to-back walk.
    if (last < first) std::swap(first, last);
    const auto from = std::lower_bound(names_.begin(), names_.end(), first,
                                       [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    const auto to = std::upper_bound(from, names_.end(), last,
                                     [](std::string_view a, const std::string& b) { return a < std::string_view(b); });
    preferred_ = static_cast<std::size_t>(from - names_.begin());
    preferredEnd_ = static_cast<std::size_t>(to - names_.begin());
}

std::optional<std::size_t> ThumbOrder::Next() {
    // The preferred span is used up first; the post-increment returns the index and moves past it,
    // so the next call resumes there.
    for (; preferred_ < preferredEnd_; ++preferred_)
        if (!taken_[preferred_]) {
            taken_[preferred_] = true;
            return preferred_++;
        }
    // next_ only moves forward, and names taken through the preferred span are skipped here by
    // their flag.
    for (; next_ < names_.size(); ++next_)
        if (!taken_[next_]) {
            taken_[next_] = true;
            return next_++;
        }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> ParseOnScreen(std::string_view text) {
    std::string_view lines[2];
    for (auto& line : lines) {
        // Only the first two lines count and any more are ignored; a trailing carriage return is
        // dropped, so a file with Windows line endings reads the same.
        const std::size_t eol = text.find('\n');
        line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) return std::nullopt;
    }
    return std::pair{std::string(lines[0]), std::string(lines[1])};
}

std::optional<std::string> FileWatch::Changed() {
    struct stat st;
    // A missing file forgets what was seen, so a file that comes back is read again even with the
    // same inode, time and size.
    if (::stat(path_.c_str(), &st) != 0) {
        seen_.reset();
        return std::nullopt;
    }
    const Seen now{st.st_ino, st.st_mtim, st.st_size};
    // seen_ is updated before the read, so a file that cannot be read within maxBytes_ is not
    // tried again until it changes.
    if (seen_ && *seen_ == now) return std::nullopt;
    seen_ = now;
    return px::ReadFileBounded(path_, maxBytes_);
}
