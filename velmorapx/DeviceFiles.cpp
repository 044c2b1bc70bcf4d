// Copies from the device's file service into local files, and the two
// commands of the main program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "CommandText.h"
#include "Connector.h"
#include "FileUtil.h"
#include "UniqueFd.h"

namespace {

// Longer entry names are not walked: no file system here takes them.
constexpr std::size_t MaxEntryName = 1024;

struct FreeDeleter {
    void operator()(std::byte* p) const { std::free(p); }
};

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

// The first occurrence of text in name lies at a position greater than 0.
bool AfterStart(std::string_view name, std::string_view text) {
    const std::size_t at = name.find(text);
    return at != std::string_view::npos && at > 0;
}

// "." and ".." would walk the folder itself or its parent, and a name with
// '/' would lead the local file name out of the output folder.
bool Walkable(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Calls visit for each entry name of a device folder; a folder that cannot
// be opened is skipped. Names are copied before visit may open another folder.
template <class Visit>
void ForEachEntry(afc_connection* hAFC, const std::string& path, Visit visit) {
    afc_directory* dir = nullptr;
    if (!DeviceCallOk(AFCDirectoryOpen(hAFC, path.c_str(), &dir), "AFCDirectoryOpen", path) || !dir) return;
    for (;;) {
        const char* name = nullptr;
        if (!DeviceCallOk(AFCDirectoryRead(hAFC, dir, &name), "AFCDirectoryRead", path) || !name) break;
        const std::size_t len = ::strnlen(name, MaxEntryName + 1);
        if (len > MaxEntryName) continue;
        const std::string entry(name, len);
        if (Walkable(entry)) visit(entry);
    }
    DeviceCallOk(AFCDirectoryClose(hAFC, dir), "AFCDirectoryClose", path);
}

}  // namespace

void LetShutdownThrough() {
    wm::MSG msg;
    while (wm::PeekMessageA(msg, wm::PM_REMOVE, wm::WM_DESTROY, wm::WM_DESTROY)) wm::DispatchMessageA(msg);
}

bool DeviceCallOk(int code, std::string_view operation, std::string_view path) {
    if (code == 0) return true;
    std::string line = "velmorapx: " + std::string(operation);
    if (!path.empty()) line += " " + std::string(path);
    line += ": " + std::string(MDErrorText(code)) + " (" + std::to_string(code) + ")\n";
    std::fputs(line.c_str(), stderr);
    return false;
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

std::uint64_t get_file_size(afc_connection* hAFC, const std::string& path) {
    afc_dictionary* info = nullptr;
    if (!DeviceCallOk(AFCFileInfoOpen(hAFC, path.c_str(), &info), "AFCFileInfoOpen", path)) return 0;
    std::uint64_t size = 0;
    ForEachKeyValue(info, [&](const char* key, const char* value) {
        if (std::strcmp(key, "st_size") != 0) return false;
        size = SizeValue(value);
        return true;
    });
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose", path);
    return size;
}

CopyOutcome FileWriteToDisk(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath) {
    if (MainWindowLost) return CopyOutcome::Abandoned;
    const std::uint64_t size = get_file_size(hAFC, inputpath);
    if (size == 0) return CopyOutcome::Missing;
    afc_file_ref ref = 0;
    if (!DeviceCallOk(AFCFileRefOpen(hAFC, inputpath.c_str(), AFC_FILE_READ, &ref), "AFCFileRefOpen", inputpath))
        return CopyOutcome::Missing;

    // Written under a temporary name and renamed into place only when the
    // whole file arrived: a reader never sees part of a file.
    px::TemporaryFile local(outputpath);
    if (!local) {
        std::fprintf(stderr, "velmorapx: cannot create %s: %s\n", local.Path().c_str(), std::strerror(errno));
        DeviceCallOk(AFCFileRefClose(hAFC, ref), "AFCFileRefClose", inputpath);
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
        LetShutdownThrough();
        // Nobody waits for the rest: the temporary file goes with `local`.
        if (MainWindowLost) {
            failed = CopyOutcome::Abandoned;
            break;
        }
        unsigned int len = WholeFileChunk;
        if (!DeviceCallOk(AFCFileRefRead(hAFC, ref, buffer.data(), &len), "AFCFileRefRead", inputpath)) {
            failed = CopyOutcome::ReadFailure;
        } else if (len == 0) {
            break;
        } else if (const std::size_t count = std::min<std::size_t>(len, buffer.size());
                   px::WriteAll(local.Fd(), buffer.data(), count)) {
            written += count;
        } else {
            std::fprintf(stderr, "velmorapx: cannot write %s: %s\n", local.Path().c_str(), std::strerror(errno));
            failed = CopyOutcome::LocalFailure;
        }
    }
    DeviceCallOk(AFCFileRefClose(hAFC, ref), "AFCFileRefClose", inputpath);
    if (failed == CopyOutcome::Abandoned)
        std::fprintf(stderr, "velmorapx: %s: %s\n", inputpath.c_str(), CopyOutcomeText(CopyOutcome::Abandoned));
    if (failed) return *failed;
    // A read that ends early looks like the end of the file: only the size the
    // device states now tells a whole file from a cut one.
    const std::uint64_t stated = get_file_size(hAFC, inputpath);
    if (written != stated) {
        std::fprintf(stderr, "velmorapx: %s: the device states %llu bytes, %llu arrived: not kept\n", inputpath.c_str(),
                     static_cast<unsigned long long>(stated), static_cast<unsigned long long>(written));
        return CopyOutcome::ReadFailure;
    }
    // A file that shrank since the copy began gives back the room kept past its end.
    if (written < size && ::ftruncate(local.Fd(), static_cast<off_t>(written)) != 0) {
        std::fprintf(stderr, "velmorapx: cannot write %s: %s\n", local.Path().c_str(), std::strerror(errno));
        return CopyOutcome::LocalFailure;
    }
    if (const std::string error = local.Commit(); !error.empty()) {
        std::fprintf(stderr, "velmorapx: %s\n", error.c_str());
        return CopyOutcome::LocalFailure;
    }
    return CopyOutcome::Copied;
}

void FileWriteToDiskLogged(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath) {
    const CopyOutcome outcome = FileWriteToDisk(hAFC, inputpath, outputpath);
    if (outcome != CopyOutcome::Copied)
        std::fprintf(stderr, "velmorapx: %s: %s\n", inputpath.c_str(), CopyOutcomeText(outcome));
}

bool FileWriteToDiskPhoto(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                          std::uint32_t offset, std::uint32_t imagesize) {
    afc_file_ref ref = 0;
    if (!DeviceCallOk(AFCFileRefOpen(hAFC, inputpath.c_str(), AFC_FILE_READ, &ref), "AFCFileRefOpen", inputpath))
        return false;
    px::UniqueFd local(::open(outputpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!local) {
        std::fprintf(stderr, "velmorapx: cannot create %s: %s\n", outputpath.c_str(), std::strerror(errno));
        DeviceCallOk(AFCFileRefClose(hAFC, ref), "AFCFileRefClose", inputpath);
        return false;
    }
    bool whole = false;
    if (DeviceCallOk(AFCFileRefSeek(hAFC, ref, static_cast<std::int64_t>(std::uint64_t{offset}), 0), "AFCFileRefSeek",
                     inputpath) &&
        imagesize > 0) {
        // A size that cannot be had leaves the local file empty.
        std::unique_ptr<std::byte, FreeDeleter> buffer(static_cast<std::byte*>(std::malloc(imagesize)));
        if (buffer) {
            unsigned int len = imagesize;
            if (DeviceCallOk(AFCFileRefRead(hAFC, ref, buffer.get(), &len), "AFCFileRefRead", inputpath)) {
                whole = px::WriteAll(local.Get(), buffer.get(), std::min(len, imagesize)) && len >= imagesize;
                if (len < imagesize)
                    std::fprintf(stderr, "velmorapx: %s: %u bytes asked from byte %u, %u arrived\n", inputpath.c_str(),
                                 imagesize, offset, len);
            }
        }
    }
    if (!local.Close()) whole = false;
    DeviceCallOk(AFCFileRefClose(hAFC, ref), "AFCFileRefClose", inputpath);
    return whole;
}

namespace {

// A command that failed may have failed because the device has gone: then
// its detach notice is on its way to this thread, and it is handed on before
// the command is answered, so the main program learns of the loss first and
// never takes the failed copy for a made one.
void ReportDeviceGoneFirst() {
    afc_dictionary* info = nullptr;
    if (GhAFC && DeviceCallOk(AFCDeviceInfoOpen(GhAFC, &info), "AFCDeviceInfoOpen")) {
        DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose");
        return;  // still there: the file was just not to be had
    }
    // Only the detach of this device: an attach of another would run a whole
    // initial transfer inside the command. The others go back in their order.
    std::vector<wm::MSG> others;
    bool handed = false;
    const auto deadline = std::chrono::steady_clock::now() + DeviceGoneWait;
    do {
        while (!handed) {
            wm::MSG msg;
            if (!wm::PeekMessageA(msg, wm::PM_REMOVE, WM_DEVICE_NOTIFICATION, WM_DEVICE_NOTIFICATION)) break;
            if (!msg.reply && msg.wParam == reinterpret_cast<std::uintptr_t>(GhAFCDevice) &&
                msg.lParam == static_cast<wm::LPARAM>(ADNCI_MSG_DISCONNECTED)) {
                wm::DispatchMessageA(msg);
                handed = true;
            } else {
                others.push_back(std::move(msg));
            }
        }
        if (handed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    // A notice sent by another process is not ours to put back.
    for (const wm::MSG& msg : others)
        if (!msg.reply && !wm::PostMessageA(selfhwnd, msg.message, msg.wParam, msg.lParam))
            std::fprintf(stderr, "velmorapx: a device notification (%lld) was lost\n", static_cast<long long>(msg.lParam));
}

}  // namespace

void FileWritesInDCIM(afc_connection* hAFC, const std::string& outputpath, const CameraThumbnailing& making) {
    std::set<std::string> thumbnailFiles;
    std::vector<CameraFile> files;
    const auto copyThumbnail = [&](const std::string& devicePath, const std::string& local) {
        thumbnailFiles.insert(local);
        FileWriteToDiskLogged(hAFC, devicePath, outputpath + local);
    };
    ForEachEntry(hAFC, "/DCIM/", [&](const std::string& folder) {
        if (AfterStart(folder, "MISC") || AfterStart(folder, ".")) return;
        const std::string folderPath = "/DCIM/" + folder;
        ForEachEntry(hAFC, folderPath, [&](const std::string& name) {
            if (AfterStart(name, "MISC")) {
                const std::string miscPath = folderPath + "/" + name;
                ForEachEntry(hAFC, miscPath, [&](const std::string& thumb) {
                    if (AfterStart(thumb, "THM")) copyThumbnail(miscPath + "/" + thumb, folder + thumb);
                });
            }
            if (AfterStart(name, "THM"))
                copyThumbnail(folderPath + "/" + name, folder + name);
            else
                files.push_back({folder, name, folderPath + "/" + name});
        });
    });
    MakeMissingThumbnails(hAFC, outputpath, files, thumbnailFiles, making);
}

void dealwith_mainform_msg(std::string_view msg) {
    const px::ConnectorCommand cmd = px::CutCommand(msg);
    switch (cmd.kind) {
    case px::ConnectorCommand::Kind::Ignored:
        return;
    case px::ConnectorCommand::Kind::Malformed:
        // Carried out as nothing, but answered, so a copy run never waits for ever.
        std::fprintf(stderr, "velmorapx: malformed command, nothing copied\n");
        break;
    case px::ConnectorCommand::Kind::CameraPhoto: {
        // The next extension only when this one is missing: after a failed
        // read another file of the same base name would arrive in its place.
        CopyOutcome outcome = CopyOutcome::Missing;
        // A live photo has its picture and its movie under one name: the
        // picture comes first, as its thumbnail does.
        for (const char* extension : {".JPG", ".PNG", ".WTH", ".HEIC", ".HEIF", ".MOV", ".MP4"}) {
            outcome = FileWriteToDisk(GhAFC, cmd.devicePath + extension, cmd.localPath + extension);
            if (outcome != CopyOutcome::Missing) break;
        }
        if (outcome == CopyOutcome::ReadFailure)
            std::fprintf(stderr, "velmorapx: %s: %s\n", cmd.devicePath.c_str(), CopyOutcomeText(outcome));
        if (outcome == CopyOutcome::Missing || outcome == CopyOutcome::ReadFailure) ReportDeviceGoneFirst();
        break;
    }
    case px::ConnectorCommand::Kind::ByteRange:
        if (!FileWriteToDiskPhoto(GhAFC, cmd.devicePath, cmd.localPath, cmd.offset, cmd.size)) ReportDeviceGoneFirst();
        break;
    }
    SendReply(px::ReplyCommandDone);
}
