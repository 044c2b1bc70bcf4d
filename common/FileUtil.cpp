/*
 * Writes output so that no reader sees a half-written file. Output first goes to a hidden
 * temporary name beside its target. From there it either replaces the target (Commit) or takes the
 * first free numbered name (Keep, through PlaceWithoutReplacing). TemporaryFile removes its file
 * unless it was committed or kept. Temporary names carry the writer's process id, so
 * RemoveStaleTemporaryFiles can use TemporaryFileOwner and ProcessRunning to clear leftovers of
 * processes that have ended.
 */
#include "FileUtil.h"

#include "CommandText.h"
#include "Utf8.h"

#include <cerrno>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace px {

std::optional<std::string> ReadFileBounded(const std::string& path, std::size_t maxBytes) {
    // Non-blocking open, so a FIFO in the way cannot hang the caller; it is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st;
    // The size check spares reading a file that is already too big; ReadToEnd enforces maxBytes
    // again, since the file can grow after fstat.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes)
        return std::nullopt;
    return ReadToEnd(fd.Get(), maxBytes);
}

std::string TemporaryPath(const std::string& target) {
    // The counter is shared by every call in this process; with the pid it makes each name
    // distinct, and being atomic no two threads draw the same number.
    static std::atomic<unsigned long> counter{0};
    const std::size_t slash = target.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    // Kept short enough that a long target name still leaves room for the suffix.
    const std::string name = target.substr(nameAt, 200);
    // Example: target "a/IMG_1.JPG", process 4711, third call: "a/.IMG_1.JPG.4711-3.part", in the
    // target's own folder so the later rename needs no copy.
    return target.substr(0, nameAt) + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
           ".part";
}

TemporaryFile::TemporaryFile(const std::string& target) : Target_(target), Path_(TemporaryPath(target)) {
    // O_EXCL fails on an existing name, so no file already there is ever written over; Created_
    // marks that this object made the file and may remove it.
    Fd_ = UniqueFd(::open(Path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    Created_ = static_cast<bool>(Fd_);
}

TemporaryFile::~TemporaryFile() {
    Fd_.Reset();
    // A failed Commit or Keep leaves Committed_ false, so the hidden file is removed here.
    if (Created_ && !Committed_) ::unlink(Path_.c_str());
}

std::string TemporaryFile::Commit() {
    if (!Fd_) return "Cannot create " + Path_;
    // Close errors are checked because a late write failure may show only here, and renaming such
    // a file would put a partial file in place.
    if (!Fd_.Close()) return "Cannot write " + Path_ + ": " + std::strerror(errno);
    if (::rename(Path_.c_str(), Target_.c_str()) != 0) return "Cannot replace " + Target_ + ": " + std::strerror(errno);
    Committed_ = true;
    return {};
}

Kept TemporaryFile::Keep() {
    if (!Fd_) return {Kept::Outcome::Failed, {}, "Cannot create " + Path_};
    if (!Fd_.Close()) return {Kept::Outcome::Failed, {}, "Cannot write " + Path_ + ": " + std::strerror(errno)};
    Kept kept = PlaceWithoutReplacing(Path_, Target_);
    // Placed, or removed as a copy of what was there: either way it is not ours to remove now.
    Committed_ = static_cast<bool>(kept);
    return kept;
}

std::string NumberedName(const std::string& target, int n) {
    const std::size_t slash = target.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(target).substr(nameAt);
    std::size_t dot = name.rfind('.');
    // A name with no dot, or only a leading one like ".hidden", has no extension: the number goes
    // at the end, ".hidden (2)".
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    return target.substr(0, nameAt) + NameWithNumber(name.substr(0, dot), n, name.substr(dot));
}

std::string NameWithNumber(std::string_view stem, int n, std::string_view ext) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    constexpr std::size_t MaxName = 255;
    // For n 2 and ext ".JPG" the suffix " (2)" takes 4 bytes, so the stem keeps at most 247, cut
    // back to a character start; an ext longer than the bound leaves room 0.
    const std::size_t room = MaxName > suffix.size() + ext.size() ? MaxName - suffix.size() - ext.size() : 0;
    return std::string(Utf8PrefixBytes(stem, room)) + suffix + std::string(ext);
}

bool SameContent(const std::string& a, const std::string& b) {
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat sa, sb;
    // A failed open, a non-regular file or a size mismatch all count as different, which
    // PlaceWithoutReplacing treats as a taken name.
    if (!fa || !fb || ::fstat(fa.Get(), &sa) != 0 || ::fstat(fb.Get(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
        !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    // Reading 1 MiB chunks at equal offsets keeps memory bounded and stops at the first differing
    // chunk.
    constexpr std::size_t Chunk = std::size_t{1} << 20;
    std::string bufA(Chunk, '\0'), bufB(Chunk, '\0');
    for (std::uint64_t at = 0, size = static_cast<std::uint64_t>(sa.st_size); at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, size - at));
        if (!ReadExactlyAt(fa.Get(), bufA.data(), n, at) || !ReadExactlyAt(fb.Get(), bufB.data(), n, at) ||
            std::memcmp(bufA.data(), bufB.data(), n) != 0)
            return false;
        at += n;
    }
    return true;
}

Kept PlaceWithoutReplacing(const std::string& from, const std::string& target) {
    // Far more than any folder holds of one name; a bound all the same.
    constexpr int MaxNumber = 100000;
    // n 1 is the plain target, so no "(1)" name is ever made.
    for (int n = 1; n <= MaxNumber; ++n) {
        const std::string name = n == 1 ? target : NumberedName(target, n);
        if (RenameNoReplace(from, name)) return {Kept::Outcome::Placed, name, {}};
        // Only EEXIST means the name is taken; any other error ends the search with nothing
        // placed.
        if (errno != EEXIST) return {Kept::Outcome::Failed, {}, "Cannot make " + name + ": " + std::strerror(errno)};
        if (SameContent(from, name)) {
            ::unlink(from.c_str());
            return {Kept::Outcome::AlreadyThere, name, {}};
        }
    }
    return {Kept::Outcome::Failed, {}, "Cannot make " + target + ": no free name"};
}

namespace {

// Digits only, not empty, and at most what a number of ours can be.
std::optional<long long> Digits(std::string_view text) {
    long long value = 0;
    // Eighteen digits always fit in long long, whose maximum has nineteen.
    if (text.empty() || text.size() > 18) return std::nullopt;
    const auto [p, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written by to_string: no sign, no leading zero.
    if (err != std::errc() || p != text.data() + text.size() || text.front() == '-' || text.front() == '+' ||
        (text.front() == '0' && text.size() > 1))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<long long> TemporaryFileOwner(std::string_view name) {
    // ".<name>.<pid>-<counter>.part", or a camera photo's arrival, the same with an extension after it.
    if (name.size() < 2 || name[0] != '.') return std::nullopt;
    for (const std::string_view extension : CameraPhotoExtensions)
        if (name.ends_with(extension)) {
            name.remove_suffix(extension.size());
            break;
        }
    constexpr std::string_view part = ".part";
    if (!name.ends_with(part)) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - part.size());
    // Example: ".IMG_1.JPG.4711-3.part.JPG" loses ".JPG", then ".part", giving stem
    // ".IMG_1.JPG.4711-3"; the text after its last dot, "4711-3", yields pid 4711. A last dot at 0
    // leaves no name part.
    const std::size_t dot = stem.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
    const std::string_view owner = stem.substr(dot + 1);
    const std::size_t dash = owner.find('-');
    if (dash == std::string_view::npos || !Digits(owner.substr(dash + 1))) return std::nullopt;
    return Digits(owner.substr(0, dash));
}

std::size_t RemoveStaleTemporaryFiles(const std::string& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = TemporaryFileOwner(it->path().filename().string());
        if (!pid || ProcessRunning(*pid)) continue;
        struct stat st;
        // lstat skips a symbolic link with such a name; only regular files owned by this user are
        // removed.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::string WriteFileAtomically(const std::string& path, std::string_view content) {
    std::error_code ec;
    const std::filesystem::path target(path);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    TemporaryFile temp(path);
    if (!temp) return "Cannot create " + temp.Path() + ": " + std::strerror(errno);
    // A short write returns here and temp's destructor removes the hidden file; then 0644 sets the
    // mode whatever the umask, before the rename makes the file visible.
    if (!WriteAll(temp.Fd(), content.data(), content.size()))
        return "Cannot write " + temp.Path() + ": " + std::strerror(errno);
    ::fchmod(temp.Fd(), 0644);
    return temp.Commit();
}

Kept WriteFileKept(const std::string& path, std::string_view content) {
    TemporaryFile temp(path);
    if (!temp) return {Kept::Outcome::Failed, {}, "Cannot create " + temp.Path() + ": " + std::strerror(errno)};
    if (!WriteAll(temp.Fd(), content.data(), content.size()))
        return {Kept::Outcome::Failed, {}, "Cannot write " + temp.Path() + ": " + std::strerror(errno)};
    ::fchmod(temp.Fd(), 0644);
    return temp.Keep();
}

Kept CopyFileKept(const std::string& from, const std::string& path) {
    TemporaryFile temp(path);
    if (!temp) return {Kept::Outcome::Failed, {}, "Cannot create " + temp.Path() + ": " + std::strerror(errno)};
    ::fchmod(temp.Fd(), 0644);
    std::error_code ec;
    // overwrite_existing is needed because the constructor already made the temporary file;
    // copy_file writes it by path while temp's descriptor stays open until Keep.
    std::filesystem::copy_file(from, temp.Path(), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return {Kept::Outcome::Failed, {}, "Cannot copy " + from + " to " + path + ": " + ec.message()};
    return temp.Keep();
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the check and the rename one step: an existing `to` fails it with
    // EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    return RenameNoReplaceAfter(errno, from, to);
}

bool RenameNoReplaceAfter(int error, const std::string& from, const std::string& to) {
    // ENOSYS: a kernel or sandbox without renameat2.
    if (error != EINVAL && error != ENOSYS) {
        // Any other error, EEXIST included, is passed back unchanged, so callers can tell a taken
        // name.
        errno = error;
        return false;
    }
    // link() never replaces: an existing target fails it with EEXIST.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) != 0) {
        const int unlinkError = errno;
        ::unlink(to.c_str());  // one name, as before the call
        errno = unlinkError;
        return false;
    }
    return true;
}

bool ProcessRunning(long long pid) {
    // Signal 0 only tests that the process exists.
    if (pid <= 0 || pid > INT32_MAX || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the command name in parentheses, which may itself hold ')', hence
    // rfind: "12 (a) b) Z 1" gives 'Z', not running. A missing stat file gives an empty line and
    // false.
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

std::string WithOneTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Example: "/a//" gives "/a/"; "///" shrinks to "/" and stays so; an empty string becomes "/".
    if (folder != "/") folder += '/';
    return folder;
}

}  // namespace px
