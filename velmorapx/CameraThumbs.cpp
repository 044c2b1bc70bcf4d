// Thumbnails for the camera photos that came without a thumbnail file: made
// from the photo on the device (reading as little of it as will do) or taken
// from the per-device cache, and put into the camera folder under the name a
// thumbnail file would have had.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Connector.h"
#include "FileUtil.h"
#include "ThumbCache.h"
#include "Thumbnails.h"

namespace {

// The kinds of camera file a thumbnail is made for, by exact extension, in
// the order the camera photo command tries them: where one name has several
// (a live photo's picture and its movie), the cell shows the one it copies.
struct PhotoKind {
    std::string_view extension;
    enum { Jpeg, Png, Heif, Video } kind;
};
constexpr PhotoKind PhotoKinds[] = {
    {".JPG", PhotoKind::Jpeg}, {".PNG", PhotoKind::Png},    {".HEIC", PhotoKind::Heif},
    {".HEIF", PhotoKind::Heif}, {".MOV", PhotoKind::Video}, {".MP4", PhotoKind::Video},
};

// Index into PhotoKinds, or -1.
int KindOf(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(PhotoKinds)); ++i) {
        const auto ext = PhotoKinds[i].extension;
        if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return i;
    }
    return -1;
}

// A device file read by ranges through the file service.
class DeviceFileSource : public thumbs::ByteSource {
public:
    DeviceFileSource(afc_connection* hAFC, const std::string& path, std::uint64_t size)
        : hAFC_(hAFC), file_(hAFC, path), size_(size) {}

    explicit operator bool() const { return static_cast<bool>(file_); }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override {
        if (!file_ || offset > size_ || n > size_ - offset) return false;
        if (offset != pos_) {
            if (!DeviceCallOk(AFCFileRefSeek(hAFC_, file_.Ref(), static_cast<std::int64_t>(offset), 0), "AFCFileRefSeek", file_.Path()))
                return false;
            pos_ = offset;
        }
        auto* dst = static_cast<std::uint8_t*>(out);
        std::size_t got = 0;
        while (got < n) {
            auto len = static_cast<unsigned int>(std::min<std::size_t>(n - got, WholeFileChunk));
            if (!DeviceCallOk(AFCFileRefRead(hAFC_, file_.Ref(), dst + got, &len), "AFCFileRefRead", file_.Path()) || len == 0) {
                pos_ = UINT64_MAX;  // unknown: seek before the next read
                return false;
            }
            got += std::min<std::size_t>(len, n - got);
        }
        pos_ = offset + n;
        return true;
    }

private:
    afc_connection* hAFC_;
    DeviceFile file_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

struct FileFacts {
    std::uint64_t size = 0;
    std::string mtime;  // as the device states it; empty when it does not
};

FileFacts FactsOf(afc_connection* hAFC, const std::string& path) {
    FileFacts facts;
    afc_dictionary* info = nullptr;
    if (!DeviceCallOk(AFCFileInfoOpen(hAFC, path.c_str(), &info), "AFCFileInfoOpen", path)) return facts;
    ForEachKeyValue(info, [&](const char* key, const char* value) {
        if (std::strcmp(key, "st_size") == 0) facts.size = std::strtoull(value, nullptr, 10);
        if (std::strcmp(key, "st_mtime") == 0) facts.mtime = std::string(value, ::strnlen(value, 32));
        return false;
    });
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose", path);
    return facts;
}

// The first `n` bytes of a device file.
std::optional<std::vector<std::uint8_t>> ReadHead(afc_connection* hAFC, const std::string& path, std::uint64_t size,
                                                  std::uint64_t n) {
    DeviceFileSource source(hAFC, path, size);
    if (!source) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, n)));
    if (!source.ReadAt(0, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

std::optional<thumbs::Picture> MakePicture(afc_connection* hAFC, const std::string& path, int kind, std::uint64_t size,
                                           std::string& why) {
    const auto whole = [&]() -> std::optional<std::vector<std::uint8_t>> {
        if (size > thumbs::MaxWholeFile) {
            why = "a file of " + std::to_string(size) + " bytes is not read whole";
            return std::nullopt;
        }
        auto bytes = ReadHead(hAFC, path, size, size);
        if (!bytes) why = "the device's read failed";
        return bytes;
    };
    switch (PhotoKinds[kind].kind) {
    case PhotoKind::Jpeg: {
        const auto head = ReadHead(hAFC, path, size, thumbs::JpegHeadBytes);
        if (!head) {
            why = "the device's read failed";
            return std::nullopt;
        }
        std::string exifWhy;
        if (auto picture = thumbs::ExifThumbnail(*head, exifWhy)) return picture;
        // A thumbnail that is there but damaged is worth a word; a missing one is common.
        if (exifWhy != "no EXIF thumbnail")
            std::fprintf(stderr, "velmorapx: %s: %s; decoding the photo instead\n", path.c_str(), exifWhy.c_str());
        const auto bytes = size <= head->size() ? head : whole();
        if (!bytes) return std::nullopt;
        auto picture = thumbs::DecodeJpeg(*bytes, why);
        if (!picture) return std::nullopt;
        return thumbs::Oriented(*picture, thumbs::ExifOrientation(*head));
    }
    case PhotoKind::Png: {
        const auto bytes = whole();
        if (!bytes) return std::nullopt;
        return thumbs::DecodePng(*bytes, why);
    }
    case PhotoKind::Heif: {
        // The library takes into memory what the file's structure tells it
        // to read: the file's size bounds that.
        if (size > thumbs::MaxWholeFile) {
            why = "a HEIF file of " + std::to_string(size) + " bytes is not read";
            return std::nullopt;
        }
        DeviceFileSource source(hAFC, path, size);
        if (!source) {
            why = "the device file cannot be opened";
            return std::nullopt;
        }
        return thumbs::DecodeHeif(source, why);
    }
    case PhotoKind::Video:
        return thumbs::FilmPicture();
    }
    return std::nullopt;
}

// A new photo's thumbnail, made from the file and kept in the cache; nothing
// (and a line in the log) when it cannot be made.
std::optional<std::string> MakeThumbnail(afc_connection* hAFC, ThumbCache& cache, const std::string& path, int kind) {
    const FileFacts facts = FactsOf(hAFC, path);
    if (facts.size == 0) {
        std::fprintf(stderr, "velmorapx: %s: no thumbnail: the file is empty or gone\n", path.c_str());
        return std::nullopt;
    }
    std::string why;
    std::string bytes;
    if (const auto picture = MakePicture(hAFC, path, kind, facts.size, why)) {
        bytes = thumbs::EncodeJpeg(thumbs::FitInto(*picture, thumbs::Side, thumbs::Side));
        if (bytes.empty()) why = "the picture could not be encoded";
    }
    if (bytes.empty()) {
        std::fprintf(stderr, "velmorapx: %s: no thumbnail: %s\n", path.c_str(), why.c_str());
        return std::nullopt;
    }
    const bool movie = PhotoKinds[kind].kind == PhotoKind::Video;
    cache.Put(path, {facts.size, facts.mtime, movie ? std::string() : bytes});
    return bytes;
}

// Into the camera folder the way a copied thumbnail file arrives: whole or
// not at all, and only into a folder that is there.
bool PutThumbnail(const std::string& target, const std::string& bytes) {
    px::TemporaryFile local(target);
    if (!local || !px::WriteAll(local.Fd(), bytes.data(), bytes.size())) {
        std::fprintf(stderr, "velmorapx: cannot write %s: %s\n", target.c_str(), std::strerror(errno));
        return false;
    }
    if (const std::string error = local.Commit(); !error.empty()) {
        std::fprintf(stderr, "velmorapx: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

void MakeMissingThumbnails(afc_connection* hAFC, const std::string& outputpath, const std::vector<CameraFile>& files,
                           const std::set<std::string>& thumbnailFiles, const CameraThumbnailing& making) {
    // One photo per local name: the kind the camera photo command would copy.
    std::map<std::string, std::pair<int, const CameraFile*>> chosen;
    std::vector<std::string> order;
    for (const CameraFile& file : files) {
        const int kind = KindOf(file.name);
        if (kind < 0) continue;
        const std::string local =
            file.folder + file.name.substr(0, file.name.size() - PhotoKinds[kind].extension.size()) + ".THM";
        if (thumbnailFiles.count(local)) continue;
        auto [it, added] = chosen.try_emplace(local, kind, &file);
        if (added) order.push_back(local);
        else if (kind < it->second.first) it->second = {kind, &file};
    }
    if (order.empty()) return;

    ThumbCache cache(making.cacheFolder);
    std::size_t done = 0, fromCache = 0, failed = 0;
    for (const std::string& local : order) {
        LetShutdownThrough();
        if (MainWindowLost || ShutdownRequested) {
            std::fprintf(stderr, "velmorapx: thumbnails: the connector is ending, %zu of %zu made\n", done, order.size());
            return;
        }
        const auto& [kind, file] = chosen.at(local);
        const bool movie = PhotoKinds[kind].kind == PhotoKind::Video;
        // The listing named the file: a photo with an entry needs no question
        // to the device. A photo entry without a picture is not one.
        std::optional<std::string> bytes;
        if (auto entry = cache.Take(file->path); entry && entry->jpeg.empty() == movie) {
            bytes = movie ? thumbs::EncodeJpeg(thumbs::FilmPicture()) : std::move(entry->jpeg);
            ++fromCache;
        }
        if (!bytes) bytes = MakeThumbnail(hAFC, cache, file->path, kind);
        if (!bytes || !PutThumbnail(outputpath + local, *bytes)) ++failed;
        ++done;
        if (making.progress) making.progress(done, order.size());
    }
    cache.Trim();
    std::fprintf(stderr, "velmorapx: thumbnails: %zu photos, %zu from the cache, %zu without a thumbnail\n", order.size(),
                 fromCache, failed);
}
