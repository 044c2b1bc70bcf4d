// One layer above the calls, for every program that reads a device: the
// session checks, the file service, sizes, listings, whole-file copies and
// byte ranges. Failed calls are reported as lines through one sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FileUtil.h"
#include "MobileDevice.h"

// Where failed calls and copies are reported, one line without its newline.
// By default: standard error, after the program's name and ": ".
using DeviceLogSink = std::function<void(const std::string& line)>;
void SetDeviceLog(DeviceLogSink sink);
void DeviceLog(const std::string& line);

// True when a device call succeeded; otherwise a line names the operation,
// the path and what the code means.
bool DeviceCallOk(int code, std::string_view operation, std::string_view path = {});

// A key/value list is short; this only bounds a runaway one.
inline constexpr int MaxListPairs = 65536;

// Calls visit(key, value) for each pair of the list, until it returns true.
template <class Visit>
void ForEachKeyValue(afc_dictionary* list, Visit visit) {
    for (int i = 0; i < MaxListPairs; ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (AFCKeyValueRead(list, &key, &value) != 0 || !key || !value) break;
        if (visit(key, value)) break;
    }
}

// A check of the session that failed: the call, and its result (0 for AMDeviceIsPaired).
struct FailedCheck {
    std::string_view call;
    int code = 0;
};
// Connects to the device and checks its pairing and session; the check that
// failed, if one did. Nothing is reported: a caller that waits for trust asks again.
[[nodiscard]] std::optional<FailedCheck> CheckSession(am_device* device);

// Starts the file service on a device whose session is open; null (reported) when it cannot.
[[nodiscard]] afc_connection* OpenFileService(am_device* device);

// The device information list, in its order; nothing (reported) when it cannot be read.
[[nodiscard]] std::optional<std::vector<std::pair<std::string, std::string>>> ReadDeviceInfo(afc_connection* hAFC);
// Whether a "Model" key of the list names an iPad.
bool NamesAnIPad(const std::vector<std::pair<std::string, std::string>>& info);

// The file's "st_size", 0 when its information cannot be read.
std::uint64_t get_file_size(afc_connection* hAFC, const std::string& path);
// The file's "st_ifmt" ("S_IFREG", "S_IFDIR", ...); nothing (reported) when its
// information cannot be read, as for a file that is not there.
[[nodiscard]] std::optional<std::string> FileType(afc_connection* hAFC, const std::string& path);

// The file's "st_mtime" (nanoseconds since 1970), nothing when it is not stated in digits.
[[nodiscard]] std::optional<std::int64_t> FileTimeNs(afc_connection* hAFC, const std::string& path);
// Whether the device has the file, asked without reporting: an absent file is an answer here.
[[nodiscard]] bool FileThere(afc_connection* hAFC, const std::string& path);

// Longer entry names are not walked: no file system here takes them.
inline constexpr std::size_t MaxEntryName = 1024;
// Whether a listed name may be walked: "." and ".." would walk the folder
// itself or its parent, and a name with '/' would lead a local file name out
// of its folder.
bool Walkable(std::string_view name);
// The walkable entry names of a device folder, in the device's order; empty
// when the folder cannot be listed.
std::vector<std::string> ListFolder(afc_connection* hAFC, const std::string& path);
// The same, nothing (reported) when the folder cannot be listed.
[[nodiscard]] std::optional<std::vector<std::string>> TryListFolder(afc_connection* hAFC, const std::string& path);

// A device file open for reading, closed (a failure reported) when it goes.
// Empty, the failure reported, when it cannot be opened.
class DeviceFile {
public:
    DeviceFile(afc_connection* hAFC, std::string path);
    ~DeviceFile();
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    explicit operator bool() const { return ref_ != 0; }
    afc_file_ref Ref() const { return ref_; }
    const std::string& Path() const { return path_; }

private:
    afc_connection* hAFC_;
    std::string path_;
    afc_file_ref ref_ = 0;  // the calls never hand out 0
};

inline constexpr std::size_t WholeFileChunk = 1048576;

// What a whole-file copy came to.
enum class CopyOutcome {
    Copied,        // the whole file is in place
    Missing,       // no such file on the device (or of size 0, or it cannot be opened)
    LocalFailure,  // found, but the local file could not be made
    ReadFailure,   // the device's read failed, or ended short of the size it states: nothing is left locally
    Abandoned,     // the caller gave up: nothing is left locally
};
const char* CopyOutcomeText(CopyOutcome outcome);

// Whole-file copy in chunks; the local file appears only complete.
// `abandon` is asked before each chunk; true gives up. With `kept`, the file
// is an output that never replaces another (px::PlaceWithoutReplacing) and
// `kept` tells where it went; without, it replaces a working file. With
// `deviceTime` the local file takes the time the device states for it
// (asked with the size check after the copy: no request more).
[[nodiscard]] CopyOutcome CopyWholeFile(afc_connection* hAFC, const std::string& inputpath,
                                        const std::string& outputpath, const std::function<bool()>& abandon,
                                        px::Kept* kept = nullptr, bool deviceTime = false);

// The bytes [offset, offset + size) of a device file, as far as they arrived:
// fewer when a read failed or came short (reported), none when that much
// memory cannot be had. Nothing when the file cannot be opened. The read
// goes on after a short one.
struct FetchedRange {
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeDeleter> Data;
    std::size_t Size = 0;
    std::string_view View() const { return {Data.get(), Data ? Size : 0}; }
};
[[nodiscard]] std::optional<FetchedRange> ReadRange(afc_connection* hAFC, const std::string& path, std::uint32_t offset,
                                                    std::uint32_t size);
