#include "FileService.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "CoreFoundation.h"
#include "FileUtil.h"
#include "UniqueFd.h"

namespace {

std::mutex SinkMutex;
DeviceLogSink Sink;

// Leading digits; a size too big for 64 bits is kept at the largest value
// rather than wrapped (a wrap could land on 0, or on the count that arrived).
std::uint64_t SizeValue(const char* text) {
    std::uint64_t v = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (v > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        v = v * 10 + digit;
    }
    return v;
}

// A time stated in digits only; nothing for anything else or one past 64 bits.
std::optional<std::int64_t> TimeValue(const char* text) {
    const std::uint64_t v = SizeValue(text);
    if (*text < '0' || *text > '9' || text[std::strspn(text, "0123456789")] != '\0' || v > INT64_MAX)
        return std::nullopt;
    return static_cast<std::int64_t>(v);
}

}  // namespace

void SetDeviceLog(DeviceLogSink sink) {
    std::lock_guard lock(SinkMutex);
    Sink = std::move(sink);
}

void DeviceLog(const std::string& line) {
    std::lock_guard lock(SinkMutex);
    if (Sink) {
        Sink(line);
        return;
    }
    const std::string text = std::string(program_invocation_short_name) + ": " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

bool DeviceCallOk(int code, std::string_view operation, std::string_view path) {
    if (code == 0) return true;
    std::string line(operation);
    if (!path.empty()) line += " " + std::string(path);
    line += ": " + std::string(MDErrorText(code)) + " (" + std::to_string(code) + ")";
    DeviceLog(line);
    return false;
}

std::optional<FailedCheck> CheckSession(am_device* device) {
    if (const int rc = AMDeviceConnect(device)) return FailedCheck{"AMDeviceConnect", rc};
    if (AMDeviceIsPaired(device) == 0) return FailedCheck{"AMDeviceIsPaired", 0};
    if (const int rc = AMDeviceValidatePairing(device)) return FailedCheck{"AMDeviceValidatePairing", rc};
    if (const int rc = AMDeviceStartSession(device)) return FailedCheck{"AMDeviceStartSession", rc};
    return std::nullopt;
}

afc_connection* OpenFileService(am_device* device) {
    afc_connection* hAFC = nullptr;
    if (!DeviceCallOk(AMDeviceStartService(device, AFCServiceName(), &hAFC, nullptr), "AMDeviceStartService",
                      "com.apple.afc") ||
        !DeviceCallOk(AFCConnectionOpen(hAFC, 0, &hAFC), "AFCConnectionOpen"))
        return nullptr;
    return hAFC;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ReadDeviceInfo(afc_connection* hAFC) {
    afc_dictionary* info = nullptr;
    if (!DeviceCallOk(AFCDeviceInfoOpen(hAFC, &info), "AFCDeviceInfoOpen")) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> pairs;
    ForEachKeyValue(info, [&](const char* key, const char* value) {
        pairs.emplace_back(key, value);
        return false;
    });
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose");
    return pairs;
}

bool NamesAnIPad(const std::vector<std::pair<std::string, std::string>>& info) {
    for (const auto& [key, value] : info)
        if (key.find("Model") != std::string::npos && value.find("iPad") != std::string::npos) return true;
    return false;
}

namespace {

// One value of a file's information; nothing when the information cannot be read.
std::optional<std::string> FileInfoValue(afc_connection* hAFC, const std::string& path, std::string_view wanted) {
    afc_dictionary* info = nullptr;
    if (!DeviceCallOk(AFCFileInfoOpen(hAFC, path.c_str(), &info), "AFCFileInfoOpen", path)) return std::nullopt;
    std::string found;
    ForEachKeyValue(info, [&](const char* key, const char* value) {
        if (key != wanted) return false;
        found = value;
        return true;
    });
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose", path);
    return found;
}

// The file's stated size and time (st_mtime, nanoseconds since 1970), in one request.
struct SizeAndTime {
    std::uint64_t Size = 0;
    std::optional<std::int64_t> TimeNs;
};
SizeAndTime FileSizeAndTime(afc_connection* hAFC, const std::string& path) {
    afc_dictionary* info = nullptr;
    SizeAndTime found;
    if (!DeviceCallOk(AFCFileInfoOpen(hAFC, path.c_str(), &info), "AFCFileInfoOpen", path)) return found;
    ForEachKeyValue(info, [&](const char* key, const char* value) {
        if (std::strcmp(key, "st_size") == 0) found.Size = SizeValue(value);
        if (std::strcmp(key, "st_mtime") == 0) found.TimeNs = TimeValue(value);
        return false;
    });
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose", path);
    return found;
}

}  // namespace

std::optional<std::int64_t> FileTimeNs(afc_connection* hAFC, const std::string& path) {
    const auto time = FileInfoValue(hAFC, path, "st_mtime");
    return time ? TimeValue(time->c_str()) : std::nullopt;
}

bool FileThere(afc_connection* hAFC, const std::string& path) {
    afc_dictionary* info = nullptr;
    if (AFCFileInfoOpen(hAFC, path.c_str(), &info) != 0 || !info) return false;
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose", path);
    return true;
}

std::uint64_t get_file_size(afc_connection* hAFC, const std::string& path) {
    const auto size = FileInfoValue(hAFC, path, "st_size");
    return size ? SizeValue(size->c_str()) : 0;
}

std::optional<std::string> FileType(afc_connection* hAFC, const std::string& path) {
    return FileInfoValue(hAFC, path, "st_ifmt");
}

bool Walkable(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::vector<std::string> ListFolder(afc_connection* hAFC, const std::string& path) {
    return TryListFolder(hAFC, path).value_or(std::vector<std::string>());
}

std::optional<std::vector<std::string>> TryListFolder(afc_connection* hAFC, const std::string& path) {
    std::vector<std::string> names;
    afc_directory* dir = nullptr;
    if (!DeviceCallOk(AFCDirectoryOpen(hAFC, path.c_str(), &dir), "AFCDirectoryOpen", path) || !dir)
        return std::nullopt;
    for (;;) {
        const char* name = nullptr;
        if (!DeviceCallOk(AFCDirectoryRead(hAFC, dir, &name), "AFCDirectoryRead", path) || !name) break;
        const std::size_t len = ::strnlen(name, MaxEntryName + 1);
        if (len > MaxEntryName) continue;
        std::string entry(name, len);
        if (Walkable(entry)) names.push_back(std::move(entry));
    }
    DeviceCallOk(AFCDirectoryClose(hAFC, dir), "AFCDirectoryClose", path);
    return names;
}

const char* CopyOutcomeText(CopyOutcome outcome) {
    switch (outcome) {
    case CopyOutcome::Copied: return "copied";
    case CopyOutcome::Missing: return "missing on the device";
    case CopyOutcome::LocalFailure: return "the local file could not be made";
    case CopyOutcome::ReadFailure: return "the device's read failed";
    case CopyOutcome::Abandoned: return "abandoned: the connector is ending";
    }
    return "?";
}

DeviceFile::DeviceFile(afc_connection* hAFC, std::string path) : hAFC_(hAFC), path_(std::move(path)) {
    if (!DeviceCallOk(AFCFileRefOpen(hAFC_, path_.c_str(), AFC_FILE_READ, &ref_), "AFCFileRefOpen", path_)) ref_ = 0;
}

DeviceFile::~DeviceFile() {
    if (ref_) DeviceCallOk(AFCFileRefClose(hAFC_, ref_), "AFCFileRefClose", path_);
}

CopyOutcome CopyWholeFile(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                          const std::function<bool()>& abandon, px::Kept* kept, bool deviceTime) {
    const std::uint64_t size = get_file_size(hAFC, inputpath);
    if (size == 0) return CopyOutcome::Missing;
    auto file = std::make_optional<DeviceFile>(hAFC, inputpath);
    if (!*file) return CopyOutcome::Missing;

    // Written under a temporary name and renamed into place only when the
    // whole file arrived: a reader never sees part of a file.
    px::TemporaryFile local(outputpath);
    if (!local) {
        DeviceLog("cannot create " + local.Path() + ": " + std::strerror(errno));
        return CopyOutcome::LocalFailure;
    }

    // Room for a large file up front, in as few pieces as the disk can give;
    // for a file of one chunk it costs more than it saves. The size is the
    // device's word: never reserve what would leave the disk without room
    // (a quarter of the free space stays free).
    struct statvfs disk;
    if (size > WholeFileChunk && ::fstatvfs(local.Fd(), &disk) == 0 &&
        size <= static_cast<std::uint64_t>(disk.f_bavail) / 4 * 3 * disk.f_frsize)
        ::fallocate(local.Fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    thread_local std::vector<std::byte> buffer(WholeFileChunk);
    std::optional<CopyOutcome> failed;
    std::uint64_t written = 0;
    while (!failed) {
        // Nobody waits for the rest: the temporary file goes with `local`.
        if (abandon && abandon()) {
            failed = CopyOutcome::Abandoned;
            break;
        }
        unsigned int len = WholeFileChunk;
        if (!DeviceCallOk(AFCFileRefRead(hAFC, file->Ref(), buffer.data(), &len), "AFCFileRefRead", inputpath)) {
            failed = CopyOutcome::ReadFailure;
        } else if (len == 0) {
            break;
        } else if (const std::size_t count = std::min<std::size_t>(len, buffer.size());
                   px::WriteAll(local.Fd(), buffer.data(), count)) {
            written += count;
        } else {
            DeviceLog("cannot write " + local.Path() + ": " + std::strerror(errno));
            failed = CopyOutcome::LocalFailure;
        }
    }
    file.reset();  // closed before the device is asked its size again
    if (failed) return *failed;
    // A read that ends early looks like the end of the file: only the size the
    // device states now tells a whole file from a cut one.
    const SizeAndTime now = FileSizeAndTime(hAFC, inputpath);
    const std::uint64_t stated = now.Size;
    if (written != stated) {
        DeviceLog(inputpath + ": the device states " + std::to_string(stated) + " bytes, " + std::to_string(written) +
                  " arrived: not kept");
        return CopyOutcome::ReadFailure;
    }
    // A file that shrank since the copy began gives back the room kept past its end.
    if (written < size && ::ftruncate(local.Fd(), static_cast<off_t>(written)) != 0) {
        DeviceLog("cannot write " + local.Path() + ": " + std::strerror(errno));
        return CopyOutcome::LocalFailure;
    }
    if (deviceTime && now.TimeNs) {
        // Kept by the rename; a time the file system refuses leaves the copy's own.
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(*now.TimeNs / 1000000000), static_cast<long>(*now.TimeNs % 1000000000)}};
        if (::futimens(local.Fd(), times) != 0)
            DeviceLog("cannot give " + local.Path() + " the device's time: " + std::strerror(errno));
    }
    if (kept) {
        *kept = local.Keep();
        if (!*kept) {
            DeviceLog(kept->Error);
            return CopyOutcome::LocalFailure;
        }
    } else if (const std::string error = local.Commit(); !error.empty()) {
        DeviceLog(error);
        return CopyOutcome::LocalFailure;
    }
    return CopyOutcome::Copied;
}

std::optional<FetchedRange> ReadRange(afc_connection* hAFC, const std::string& path, std::uint32_t offset,
                                     std::uint32_t size) {
    const DeviceFile file(hAFC, path);
    if (!file) return std::nullopt;
    FetchedRange bytes;
    if (DeviceCallOk(AFCFileRefSeek(hAFC, file.Ref(), static_cast<std::int64_t>(std::uint64_t{offset}), 0), "AFCFileRefSeek",
                     path) &&
        size > 0) {
        // A size that cannot be had gives nothing. malloc, not a string of
        // that size: an allocator told to refuse large sizes returns null
        // from it, where operator new might not throw.
        std::unique_ptr<char, FetchedRange::FreeDeleter> buffer(static_cast<char*>(std::malloc(size)));
        if (!buffer) DeviceLog(path + ": no memory for " + std::to_string(size) + " bytes");
        std::size_t got = 0;
        while (buffer && got < size) {
            unsigned int len = static_cast<unsigned int>(size - got);
            if (!DeviceCallOk(AFCFileRefRead(hAFC, file.Ref(), buffer.get() + got, &len), "AFCFileRefRead", path)) break;
            got += std::min<std::size_t>(len, size - got);
            if (len == 0) break;
        }
        if (buffer && got < size)
            DeviceLog(path + ": " + std::to_string(size) + " bytes asked from byte " + std::to_string(offset) + ", " +
                      std::to_string(got) + " arrived");
        bytes.Data = std::move(buffer);
        bytes.Size = got;
    }
    return bytes;
}
