// Thumbnails for the camera photos that came without a thumbnail file: made
// from the photo on the device (reading as little of it as will do) or taken
// from the per-device cache, and put into the camera folder under the name a
// thumbnail file would have had.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Connector.h"
#include "FileUtil.h"
#include "Thumbnails.h"

namespace {

namespace fs = std::filesystem;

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

// Made thumbnails of one device, one file each, named by what they were made
// from: path, size and modification time.
class ThumbCache {
public:
    explicit ThumbCache(std::string folder) : folder_(std::move(folder)) {
        if (folder_.empty()) return;
        std::error_code ec;
        fs::create_directories(folder_, ec);
        ::chmod(folder_.c_str(), 0700);
        px::RemoveStaleTemporaryFiles(folder_);
    }

    static std::string Key(const std::string& path, const FileFacts& facts) {
        // FNV-1a over the three facts, each ended by a NUL.
        std::uint64_t h = 14695981039346656037ull;
        const auto add = [&h](std::string_view s) {
            for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
            h = (h ^ 0) * 1099511628211ull;
        };
        add(path);
        add(std::to_string(facts.size));
        add(facts.mtime);
        char text[24];
        std::snprintf(text, sizeof text, "%016llx.jpg", static_cast<unsigned long long>(h));
        return text;
    }

    // The entry's bytes when it holds a whole thumbnail; a damaged one goes.
    std::optional<std::string> Take(const std::string& key) {
        if (folder_.empty()) return std::nullopt;
        const std::string path = folder_ + key;
        auto bytes = px::ReadFileBounded(path, 1 << 20);
        if (!bytes) return std::nullopt;
        std::string why;
        const auto picture = thumbs::DecodeJpeg(
            thumbs::Bytes(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), why);
        if (!picture || picture->Width > thumbs::Side || picture->Height > thumbs::Side || !Whole(*bytes)) {
            std::fprintf(stderr, "velmorapx: thumbnail cache entry %s is damaged: made again\n", path.c_str());
            ::unlink(path.c_str());
            return std::nullopt;
        }
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);  // recently used: kept longest
        return bytes;
    }

    void Put(const std::string& key, const std::string& bytes) {
        if (folder_.empty()) return;
        if (const std::string error = px::WriteFileAtomically(folder_ + key, bytes); !error.empty())
            std::fprintf(stderr, "velmorapx: thumbnail cache: %s\n", error.c_str());
    }

    // Oldest out first, until at most MaxEntries are left.
    void Trim() {
        if (folder_.empty()) return;
        std::vector<std::pair<fs::file_time_type, fs::path>> entries;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder_, ec)) {
            if (!e.is_regular_file(ec) || e.path().extension() != ".jpg") continue;
            entries.emplace_back(e.last_write_time(ec), e.path());
        }
        if (entries.size() <= MaxEntries) return;
        std::sort(entries.begin(), entries.end());
        for (std::size_t i = 0; i + MaxEntries < entries.size(); ++i) fs::remove(entries[i].second, ec);
    }

    static constexpr std::size_t MaxEntries = 10000;

private:
    // A JPEG that ends with its end marker: a write cut short is not taken.
    static bool Whole(const std::string& bytes) {
        return bytes.size() >= 4 && static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
               static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
    }

    std::string folder_;
};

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
        const FileFacts facts = FactsOf(hAFC, file->path);
        const std::string key = ThumbCache::Key(file->path, facts);
        // A movie's picture is made without reading it: nothing to keep.
        const bool cached = PhotoKinds[kind].kind != PhotoKind::Video;
        std::optional<std::string> bytes = cached ? cache.Take(key) : std::nullopt;
        if (bytes) {
            ++fromCache;
        } else if (facts.size == 0) {
            std::fprintf(stderr, "velmorapx: %s: no thumbnail: the file is empty or gone\n", file->path.c_str());
        } else {
            std::string why;
            if (const auto picture = MakePicture(hAFC, file->path, kind, facts.size, why)) {
                bytes = thumbs::EncodeJpeg(thumbs::FitInto(*picture, thumbs::Side, thumbs::Side));
                if (bytes->empty()) why = "the picture could not be encoded";
            }
            if (bytes && !bytes->empty()) {
                if (cached) cache.Put(key, *bytes);
            } else {
                bytes.reset();
                std::fprintf(stderr, "velmorapx: %s: no thumbnail: %s\n", file->path.c_str(), why.c_str());
            }
        }
        if (!bytes || !PutThumbnail(outputpath + local, *bytes)) ++failed;
        ++done;
        if (making.progress) making.progress(done, order.size());
    }
    cache.Trim();
    std::fprintf(stderr, "velmorapx: thumbnails: %zu photos, %zu from the cache, %zu without a thumbnail\n", order.size(),
                 fromCache, failed);
}
