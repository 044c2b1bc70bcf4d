#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace px {

// The whole file when it is a readable regular file of at most maxBytes.
[[nodiscard]] std::optional<std::string> ReadFileBounded(const std::string& path, std::size_t maxBytes);

// Where a finished output went in a folder whose files are never written over.
struct Kept {
    enum class Outcome {
        Placed,        // under a name of its own: `Path`
        AlreadyThere,  // `Path` held exactly these bytes already; nothing was added
        Failed,        // `Error` says why; nothing was added
    };
    Outcome How = Outcome::Failed;
    std::string Path;
    std::string Error;
    explicit operator bool() const { return How != Outcome::Failed; }
};

// `target` with " (n)" before its extension ("a/IMG_1.JPG", 2: "a/IMG_1 (2).JPG"),
// the stem cut at a whole character so that the name keeps within 255 bytes.
std::string NumberedName(const std::string& target, int n);
// The name itself: `stem` + " (n)" + `ext`, cut the same way (a folder name has no `ext`).
std::string NameWithNumber(std::string_view stem, int n, std::string_view ext = {});

// Gives the finished file `from` the name `target` without ever replacing a
// file: when `target` (or a numbered name after it) already holds exactly the
// same bytes, that file stays and `from` is removed; a name held by other
// bytes is passed over for the next, "<stem> (2)<ext>", "(3)", ... Each name
// is taken with RenameNoReplace, so two writers never take the same one.
[[nodiscard]] Kept PlaceWithoutReplacing(const std::string& from, const std::string& target);

// Whether two files hold the same bytes (read, not only sized up).
[[nodiscard]] bool SameContent(const std::string& a, const std::string& b);

// A new hidden name beside `target`, ".<name>.<pid>-<n>.part", that no other
// call of this process or another gives out.
std::string TemporaryPath(const std::string& target);

// A new hidden file under TemporaryPath(target) that takes the target's name
// only when committed; otherwise it is removed when this goes.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    explicit operator bool() const { return static_cast<bool>(Fd_); }
    int Fd() const { return Fd_.Get(); }
    const std::string& Path() const { return Path_; }
    // Closes the file and renames it into place: what went wrong, empty on success.
    [[nodiscard]] std::string Commit();
    // Closes the file and places it with PlaceWithoutReplacing.
    [[nodiscard]] Kept Keep();

private:
    std::string Target_;
    std::string Path_;
    UniqueFd Fd_;
    bool Created_ = false;
    bool Committed_ = false;
};

// The process a temporary file name of ours belongs to: TemporaryFile's
// ".<name>.<pid>-<n>.part", or a camera photo's arrival in the backup folder,
// the same with one of the camera extensions after it. Nothing for any other name.
std::optional<long long> TemporaryFileOwner(std::string_view name);

// Removes the temporary files in `folder` (TemporaryFileOwner) that belong to
// this user and to processes no longer running. Returns how many went.
std::size_t RemoveStaleTemporaryFiles(const std::string& folder);

// Writes to a temporary file beside `path`, then renames it into place, so a
// reader sees the old or the new content and never a part. Makes the parent
// folders. Returns an error text, empty on success.
[[nodiscard]] std::string WriteFileAtomically(const std::string& path, std::string_view content);

// Outputs of the backup folder: written to a temporary file beside `path`,
// then placed with PlaceWithoutReplacing. The copy does not read `from` into memory.
[[nodiscard]] Kept WriteFileKept(const std::string& path, std::string_view content);
[[nodiscard]] Kept CopyFileKept(const std::string& from, const std::string& path);

// Renames `from` to `to` only when no `to` exists; false with errno set
// otherwise. File systems that refuse the kernel's no-replace flag (EINVAL, as
// some network and FUSE mounts do) get a hard link and an unlink instead.
[[nodiscard]] bool RenameNoReplace(const std::string& from, const std::string& to);

// What RenameNoReplace does once the flagged rename has failed with `error`:
// the link and unlink where the flag was refused, nothing otherwise.
[[nodiscard]] bool RenameNoReplaceAfter(int error, const std::string& from, const std::string& to);

// Whether a process is still running (a zombie nobody reaped has ended).
[[nodiscard]] bool ProcessRunning(long long pid);

// `folder` ending in exactly one '/'.
std::string WithOneTrailingSlash(std::string folder);

}  // namespace px
