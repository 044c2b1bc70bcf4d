// Copies from the device's file service into local files; the main
// program's commands go to the fetch workers (Fetches.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "CommandText.h"
#include "Connector.h"
#include "Fetches.h"
#include "FileUtil.h"
#include "UniqueFd.h"

namespace {

// Calls visit for each entry name of a device folder; a folder that cannot
// be opened is skipped. The folder is listed whole before visit may open another.
template <class Visit>
void ForEachEntry(afc_connection* hAFC, const std::string& path, Visit visit) {
    for (const std::string& entry : ListFolder(hAFC, path)) visit(entry);
}

}  // namespace

// Lets a shutdown request sent during a long copy be answered between
// chunks, wherever it stands in the queue; everything else stays queued for
// the message loop.
void LetShutdownThrough() {
    wm::MSG msg;
    while (wm::PeekMessageA(msg, wm::PM_REMOVE, wm::WM_DESTROY, wm::WM_DESTROY)) wm::DispatchMessageA(msg);
}

CopyOutcome FileWriteToDisk(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                            px::Kept* kept, bool deviceTime) {
    if (MainWindowLost) return CopyOutcome::Abandoned;
    const CopyOutcome outcome = CopyWholeFile(
        hAFC, inputpath, outputpath,
        [] {
            LetShutdownThrough();
            return MainWindowLost;
        },
        kept, deviceTime);
    if (outcome == CopyOutcome::Abandoned)
        std::fprintf(stderr, "velmorapx: %s: %s\n", inputpath.c_str(), CopyOutcomeText(CopyOutcome::Abandoned));
    return outcome;
}

void FileWriteToDiskLogged(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                           bool deviceTime) {
    const CopyOutcome outcome = FileWriteToDisk(hAFC, inputpath, outputpath, nullptr, deviceTime);
    if (outcome != CopyOutcome::Copied)
        std::fprintf(stderr, "velmorapx: %s: %s\n", inputpath.c_str(), CopyOutcomeText(outcome));
}

bool FileWriteToDiskPhoto(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                          std::uint32_t offset, std::uint32_t imagesize) {
    return CopyRangeToFile(hAFC, inputpath, outputpath, offset, imagesize);
}

bool CopyRangeToFile(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                     std::uint32_t offset, std::uint32_t imagesize, const std::function<bool()>& abandon) {
    const DeviceFile file(hAFC, inputpath);
    if (!file) return false;  // the local file stays as it was
    // Written over and then cut to size rather than emptied first: the main
    // program reuses its working files, and ext4 flushes a file that was cut
    // to nothing when it is closed, which would cost more than the photo.
    px::UniqueFd local(::open(outputpath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!local) {
        std::fprintf(stderr, "velmorapx: cannot create %s: %s\n", outputpath.c_str(), std::strerror(errno));
        return false;
    }
    // In pieces that stay in the processor's cache between the read and the
    // write, and on after a read that brought less than asked, until the
    // range is complete, the file ends or a read fails.
    constexpr std::size_t RangeChunk = std::size_t{256} << 10;
    thread_local std::vector<std::byte> buffer(RangeChunk);
    std::uint32_t got = 0;
    bool written = true;
    if (DeviceCallOk(AFCFileRefSeek(hAFC, file.Ref(), static_cast<std::int64_t>(std::uint64_t{offset}), 0), "AFCFileRefSeek",
                     inputpath)) {
        while (got < imagesize && written && !(abandon && abandon())) {
            unsigned int len = static_cast<unsigned int>(std::min<std::size_t>(imagesize - got, buffer.size()));
            if (!DeviceCallOk(AFCFileRefRead(hAFC, file.Ref(), buffer.data(), &len), "AFCFileRefRead", inputpath) || len == 0)
                break;
            len = static_cast<unsigned int>(std::min<std::size_t>(len, imagesize - got));
            written = px::WriteAll(local.Get(), buffer.data(), len);
            got += len;
        }
    }
    if (written && got < imagesize)
        std::fprintf(stderr, "velmorapx: %s: %u bytes asked from byte %u, %u arrived\n", inputpath.c_str(), imagesize,
                     offset, got);
    written = written && ::ftruncate(local.Get(), static_cast<off_t>(got)) == 0;
    if (!local.Close()) written = false;
    if (!written) std::fprintf(stderr, "velmorapx: cannot write %s: %s\n", outputpath.c_str(), std::strerror(errno));
    return written && imagesize > 0 && got == imagesize;
}

void FileWritesInDCIM(afc_connection* hAFC, const std::string& outputpath, const CameraThumbnailing& making) {
    std::set<std::string> thumbnailFiles;
    std::vector<CameraFile> files;
    const auto copyThumbnail = [&](const std::string& devicePath, const std::string& local) {
        thumbnailFiles.insert(local);
        FileWriteToDiskLogged(hAFC, devicePath, outputpath + local);
    };
    ForEachEntry(hAFC, "/DCIM/", [&](const std::string& folder) {
        if (px::PassedOverCameraFolder(folder)) return;
        const std::string folderPath = "/DCIM/" + folder;
        ForEachEntry(hAFC, folderPath, [&](const std::string& name) {
            if (px::AfterStart(name, "MISC")) {
                const std::string miscPath = folderPath + "/" + name;
                ForEachEntry(hAFC, miscPath, [&](const std::string& thumb) {
                    if (px::AfterStart(thumb, "THM")) copyThumbnail(miscPath + "/" + thumb, folder + thumb);
                });
            }
            if (px::AfterStart(name, "THM"))
                copyThumbnail(folderPath + "/" + name, folder + name);
            else
                files.push_back({folder, name, folderPath + "/" + name});
        });
    });
    MakeMissingThumbnails(hAFC, outputpath, files, thumbnailFiles, making);
}

void dealwith_mainform_msg(std::string_view msg) { TakeCommand(px::CutCommand(msg)); }
