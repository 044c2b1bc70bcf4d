// Thumbnails for the camera photos that came without a thumbnail file: taken
// from the per-device cache before "1", or made after it on worker threads
// from the photo on the device (reading as little of it as will do), and put
// into the camera folder under the name a thumbnail file would have had.
//
// The window shows the grid at "1" and takes each thumbnail as it arrives, so
// the workers make the photos on its screen first. Each worker has a
// file-service connection of its own: their round trips overlap on the cable,
// and the decoding runs on every core while others wait for bytes.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "CommandText.h"
#include "Connector.h"
#include "FileUtil.h"
#include "ThumbCache.h"
#include "ThumbOrder.h"
#include "Imaging.h"

namespace {

using Clock = std::chrono::steady_clock;

// Six keep a USB 2 cable busy with round trips in flight while two cores decode.
constexpr std::size_t ThumbnailWorkers = 6;
// A device that holds as many open files as it can is asked again after a
// short wait (another connection's file closes within a photo's time), but
// not for ever.
constexpr auto FileSlotPatience = std::chrono::seconds(10);
constexpr auto FileSlotLongestWait = std::chrono::milliseconds(50);
// The window's ".onscreen" holds two names.
constexpr std::size_t MaxOnScreenBytes = 4096;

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

bool IsMovie(int kind) { return PhotoKinds[kind].kind == PhotoKind::Video; }

// Every movie shows the same strip of film.
const std::string& FilmJpeg() {
    static const std::string jpeg = imaging::EncodeJpeg(imaging::FilmPicture());
    return jpeg;
}

// A device file read by ranges through one file-service connection: a read
// seeks only when it does not go on where the last one ended, and gives up
// between chunks once `stop` is set.
class DeviceFileSource : public imaging::ByteSource {
public:
    DeviceFileSource(afc_connection* hAFC, std::string path, std::uint64_t size, const std::atomic<bool>& stop)
        : hAFC_(hAFC), path_(std::move(path)), size_(size), stop_(stop) {
        // Out of file slots is the device's limit of the moment, not a missing file.
        auto wait = std::chrono::milliseconds(1);
        const auto giveUp = Clock::now() + FileSlotPatience;
        for (;;) {
            const int rc = AFCFileRefOpen(hAFC_, path_.c_str(), AFC_FILE_READ, &ref_);
            if (rc == 0) return;
            ref_ = 0;
            if (rc != AFCERR_NO_FILE_SLOTS || stop_ || Clock::now() >= giveUp) {
                DeviceCallOk(rc, "AFCFileRefOpen", path_);
                return;
            }
            std::this_thread::sleep_for(wait);
            wait = std::min(wait * 2, FileSlotLongestWait);
        }
    }
    ~DeviceFileSource() override {
        if (ref_) DeviceCallOk(AFCFileRefClose(hAFC_, ref_), "AFCFileRefClose", path_);
    }
    DeviceFileSource(const DeviceFileSource&) = delete;
    DeviceFileSource& operator=(const DeviceFileSource&) = delete;

    explicit operator bool() const { return ref_ != 0; }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override {
        if (!ref_ || offset > size_ || n > size_ - offset) return false;
        if (offset != pos_) {
            if (!DeviceCallOk(AFCFileRefSeek(hAFC_, ref_, static_cast<std::int64_t>(offset), 0), "AFCFileRefSeek", path_))
                return false;
            pos_ = offset;
        }
        auto* dst = static_cast<std::uint8_t*>(out);
        std::size_t got = 0;
        while (got < n) {
            auto len = static_cast<unsigned int>(std::min<std::size_t>(n - got, WholeFileChunk));
            if (stop_ || !DeviceCallOk(AFCFileRefRead(hAFC_, ref_, dst + got, &len), "AFCFileRefRead", path_) || len == 0) {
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
    std::string path_;
    std::uint64_t size_;
    const std::atomic<bool>& stop_;
    afc_file_ref ref_ = 0;
    std::uint64_t pos_ = 0;
};

struct FileFacts {
    std::uint64_t size = 0;
    std::string mtime;  // digits, as the device states it; empty when it does not
};

// Nothing when the device cannot say (the file is gone, or the device).
std::optional<FileFacts> FactsOf(afc_connection* hAFC, const std::string& path) {
    FileFacts facts;
    afc_dictionary* info = nullptr;
    if (!DeviceCallOk(AFCFileInfoOpen(hAFC, path.c_str(), &info), "AFCFileInfoOpen", path)) return std::nullopt;
    ForEachKeyValue(info, [&](const char* key, const char* value) {
        if (std::strcmp(key, "st_size") == 0) facts.size = std::strtoull(value, nullptr, 10);
        if (std::strcmp(key, "st_mtime") == 0) {
            const std::string_view v(value, ::strnlen(value, 32));
            // Kept as the cache keeps it, so that the two compare.
            if (!v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos) facts.mtime = v;
        }
        return false;
    });
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose", path);
    return facts;
}

// Whether the device still answers on this connection: a failed call of a
// device that has gone stops the workers instead of failing every photo.
bool DeviceAnswers(afc_connection* hAFC) {
    afc_dictionary* info = nullptr;
    if (AFCDeviceInfoOpen(hAFC, &info) != 0) return false;
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose");
    return true;
}

// The first `n` bytes of a device file.
std::optional<std::vector<std::uint8_t>> ReadHead(afc_connection* hAFC, const std::string& path, std::uint64_t size,
                                                  std::uint64_t n, const std::atomic<bool>& stop) {
    DeviceFileSource source(hAFC, path, size, stop);
    if (!source) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, n)));
    if (!source.ReadAt(0, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

std::optional<imaging::Picture> MakePicture(afc_connection* hAFC, const std::string& path, int kind, std::uint64_t size,
                                           const std::atomic<bool>& stop, std::string& why) {
    const auto whole = [&]() -> std::optional<std::vector<std::uint8_t>> {
        if (size > imaging::MaxWholeFile) {
            why = "a file of " + std::to_string(size) + " bytes is not read whole";
            return std::nullopt;
        }
        auto bytes = ReadHead(hAFC, path, size, size, stop);
        if (!bytes) why = "the device's read failed";
        return bytes;
    };
    switch (PhotoKinds[kind].kind) {
    case PhotoKind::Jpeg: {
        const auto head = ReadHead(hAFC, path, size, imaging::JpegHeadBytes, stop);
        if (!head) {
            why = "the device's read failed";
            return std::nullopt;
        }
        std::string exifWhy;
        if (auto picture = imaging::ExifThumbnail(*head, exifWhy)) return picture;
        // What does not begin as a JPEG is not worth reading whole.
        if (head->size() < 2 || (*head)[0] != 0xFF || (*head)[1] != 0xD8) {
            why = "not a JPEG";
            return std::nullopt;
        }
        // A thumbnail that is there but damaged is worth a word; a missing one is common.
        if (exifWhy != "no EXIF thumbnail")
            std::fprintf(stderr, "velmorapx: %s: %s; decoding the photo instead\n", path.c_str(), exifWhy.c_str());
        const auto bytes = size <= head->size() ? head : whole();
        if (!bytes) return std::nullopt;
        auto picture = imaging::DecodeJpeg(*bytes, why);
        if (!picture) return std::nullopt;
        return imaging::Oriented(*picture, imaging::ExifOrientation(*head));
    }
    case PhotoKind::Png: {
        const auto bytes = whole();
        if (!bytes) return std::nullopt;
        return imaging::DecodePng(*bytes, why);
    }
    case PhotoKind::Heif: {
        // The library takes into memory what the file's structure tells it
        // to read: the file's size bounds that.
        if (size > imaging::MaxWholeFile) {
            why = "a HEIF file of " + std::to_string(size) + " bytes is not read";
            return std::nullopt;
        }
        DeviceFileSource source(hAFC, path, size, stop);
        if (!source) {
            why = "the device file cannot be opened";
            return std::nullopt;
        }
        return imaging::DecodeHeif(source, why);
    }
    case PhotoKind::Video:
        return imaging::FilmPicture();
    }
    return std::nullopt;
}

// Into the camera folder the way a copied thumbnail file arrives: whole or
// not at all (a thumbnail made anew replaces the old one the same way), and
// only into a folder that is there.
bool PutLocalFile(const std::string& target, std::string_view bytes) {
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

// The processor time of the calling thread: a worker's own work, apart from its waits.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A photo whose thumbnail is still to come (made), or whose cached one is
// in place and is checked against the device (made anew when it changed).
struct ThumbJob {
    std::string local;  // "<folder><base>.THM"
    std::string path;   // on the device
    int kind = 0;
    std::optional<FileFacts> cached;  // a check: what the cached thumbnail was made from
};

// One arrival's thumbnails after "1". Made and started on the window thread,
// which alone sends replies; the workers only post how far they are.
class ThumbnailRun {
public:
    ThumbnailRun(std::string outputpath, std::unique_ptr<ThumbCache> cache, std::vector<ThumbJob> coming,
                 std::vector<ThumbJob> checks, std::size_t fromCache)
        : output_(std::move(outputpath)),
          cache_(std::move(cache)),
          coming_(std::move(coming)),
          checks_(std::move(checks)),
          comingOrder_(Names(coming_)),
          checkOrder_(Names(checks_)),
          onScreen_(output_ + std::string(px::OnScreenFile), MaxOnScreenBytes),
          fromCache_(fromCache),
          id_(++lastId_) {}
    ~ThumbnailRun() { Stop(); }

    wm::WPARAM Id() const { return id_; }
    std::size_t Total() const { return coming_.size() + checks_.size(); }
    bool Empty() const { return Total() == 0; }

    // Connections it owns are closed once their workers have ended.
    void Start(const std::vector<afc_connection*>& connections, bool own) {
        if (own) owned_ = connections;
        if (connections.empty()) {
            std::fprintf(stderr, "velmorapx: thumbnails: no file-service connection: %zu photos without one\n",
                         coming_.size());
            done_ = Total();
            Finish();
            return;
        }
        for (afc_connection* hAFC : connections) workers_.emplace_back([this, hAFC] { Work(hAFC); });
    }

    // Between two photos: no worker writes after this has returned.
    void Stop() {
        stop_ = true;
        for (auto& worker : workers_)
            if (worker.joinable()) worker.join();
        workers_.clear();
        for (afc_connection* hAFC : owned_) DeviceCallOk(AFCConnectionClose(hAFC), "AFCConnectionClose");
        owned_.clear();
    }

    // What the window is told now: how far, and whether that is all.
    std::pair<std::size_t, bool> Progress() {
        posted_ = false;  // before the count is read: a later photo posts again
        if (complete_) return {Total(), true};
        return {std::min(done_.load(), Total() - 1), false};
    }
    bool Stopped() const { return stop_; }

private:
    enum class Outcome { Made, Unchanged, Failed, DeviceGone, Stopped };

    static std::vector<std::string> Names(const std::vector<ThumbJob>& jobs) {
        std::vector<std::string> names;
        names.reserve(jobs.size());
        for (const ThumbJob& job : jobs) names.push_back(job.local);
        return names;
    }

    // The next photo: the window's cells on screen first whenever it names
    // others; the coming thumbnails before the checks.
    const ThumbJob* Take() {
        std::lock_guard lock(mutex_);
        if (const auto text = onScreen_.Changed())
            if (const auto range = ParseOnScreen(*text)) {
                comingOrder_.Prefer(range->first, range->second);
                checkOrder_.Prefer(range->first, range->second);
            }
        if (const auto i = comingOrder_.Next()) return &coming_[*i];
        if (const auto i = checkOrder_.Next()) return &checks_[*i];
        return nullptr;
    }

    void Work(afc_connection* hAFC) {
        while (!stop_) {
            const ThumbJob* job = Take();
            if (!job) return;
            const auto wallStart = Clock::now();
            const auto cpuStart = ThreadCpuTime();
            const Outcome outcome = Do(hAFC, *job);
            const auto wall = Clock::now() - wallStart, cpu = ThreadCpuTime() - cpuStart;
            cpuTime_ += cpu.count();
            waitTime_ += std::max(std::chrono::nanoseconds(wall - cpu), std::chrono::nanoseconds(0)).count();
            if (outcome == Outcome::Stopped) return;
            if (outcome == Outcome::DeviceGone) {
                // Its detach is on its way to the window thread, which ends the session.
                stop_ = true;
                return;
            }
            if (outcome == Outcome::Made) ++(job->cached ? changed_ : made_);
            if (outcome == Outcome::Failed) ++failed_;
            if (++done_ == Total()) Finish();
            Post();
        }
    }

    Outcome Do(afc_connection* hAFC, const ThumbJob& job) {
        const auto facts = FactsOf(hAFC, job.path);
        if (!facts) return Failure(hAFC, job, "the file is gone");
        // The listing said nothing of the file's content: its size and time tell whether it changed.
        if (job.cached && facts->size == job.cached->size && facts->mtime == job.cached->mtime) return Outcome::Unchanged;
        if (facts->size == 0) return Failure(hAFC, job, "the file is empty");
        std::string why;
        std::string bytes;
        if (const auto picture = MakePicture(hAFC, job.path, job.kind, facts->size, stop_, why)) {
            bytes = imaging::EncodeJpeg(imaging::FitInto(*picture, imaging::Side, imaging::Side));
            if (bytes.empty()) why = "the picture could not be encoded";
        }
        if (stop_) return Outcome::Stopped;
        if (bytes.empty()) return Failure(hAFC, job, why);
        cache_->Put(job.path, {facts->size, facts->mtime, IsMovie(job.kind) ? std::string() : bytes});
        return PutLocalFile(output_ + job.local, bytes) ? Outcome::Made : Outcome::Failed;
    }

    Outcome Failure(afc_connection* hAFC, const ThumbJob& job, const std::string& why) {
        if (stop_) return Outcome::Stopped;
        if (!DeviceAnswers(hAFC)) return Outcome::DeviceGone;
        std::fprintf(stderr, "velmorapx: %s: no thumbnail: %s\n", job.path.c_str(), why.c_str());
        return Outcome::Failed;
    }

    // Once, on the thread that finished the last photo.
    void Finish() {
        cache_->Trim();
        std::fprintf(stderr,
                     "velmorapx: thumbnails: %zu photos, %zu from the cache, %zu made, %zu without a thumbnail, %zu made "
                     "anew; the workers spent %.2f s on the processor (decoding, mostly) and %.2f s waiting (the device, "
                     "the disk, the processor)\n",
                     coming_.size() + fromCache_, fromCache_, made_.load(), failed_.load(), changed_.load(),
                     static_cast<double>(cpuTime_.load()) / 1e9, static_cast<double>(waitTime_.load()) / 1e9);
        complete_ = true;
        Post();
    }

    void Post() {
        if (!posted_.exchange(true) && !wm::PostMessageA(selfhwnd, WM_THUMBNAIL_PROGRESS, id_, 0)) posted_ = false;
    }

    const std::string output_;
    const std::unique_ptr<ThumbCache> cache_;  // Put from every worker, each its own photos; Trim once at the end
    const std::vector<ThumbJob> coming_, checks_;

    std::mutex mutex_;  // guards the orders and the look at ".onscreen"
    ThumbOrder comingOrder_, checkOrder_;
    FileWatch onScreen_;

    const std::size_t fromCache_;
    std::atomic<std::size_t> done_{0}, made_{0}, changed_{0}, failed_{0};
    std::atomic<std::int64_t> cpuTime_{0}, waitTime_{0};  // nanoseconds, all workers together
    std::atomic<bool> stop_{false}, complete_{false}, posted_{false};
    const wm::WPARAM id_;
    static inline wm::WPARAM lastId_ = 0;  // window thread only
    std::vector<std::thread> workers_;
    std::vector<afc_connection*> owned_;
};

// The run of the device in session; only the window thread touches it.
std::unique_ptr<ThumbnailRun> Run;
Clock::time_point ProgressShown;

}  // namespace

void MakeMissingThumbnails(afc_connection*, const std::string& outputpath, const std::vector<CameraFile>& files,
                           const std::set<std::string>& thumbnailFiles, const CameraThumbnailing& making) {
    Run.reset();
    // One photo per local name: the kind the camera photo command would copy.
    std::map<std::string, std::pair<int, const CameraFile*>> chosen;
    for (const CameraFile& file : files) {
        const int kind = KindOf(file.name);
        if (kind < 0) continue;
        const std::string local =
            file.folder + file.name.substr(0, file.name.size() - PhotoKinds[kind].extension.size()) + ".THM";
        if (thumbnailFiles.count(local)) continue;
        // ".coming" names one a line.
        if (local.find_first_of("\r\n") != std::string::npos) {
            std::fprintf(stderr, "velmorapx: %s: no thumbnail: a line break in its name\n", file.path.c_str());
            continue;
        }
        auto [it, added] = chosen.try_emplace(local, kind, &file);
        if (!added && kind < it->second.first) it->second = {kind, &file};
    }
    if (chosen.empty()) return;

    // The listing named the files: a photo with an entry needs no question to
    // the device before the grid. Its check comes later.
    auto cache = std::make_unique<ThumbCache>(making.cacheFolder);
    std::vector<ThumbJob> coming, checks;
    std::string comingText;
    for (const auto& [local, choice] : chosen) {
        const auto& [kind, file] = choice;
        LetShutdownThrough();
        if (MainWindowLost || ShutdownRequested) {
            std::fprintf(stderr, "velmorapx: thumbnails: the connector is ending\n");
            return;
        }
        // A photo entry without a picture is not one.
        if (auto entry = cache->Take(file->path); entry && entry->jpeg.empty() == IsMovie(kind)) {
            static_cast<void>(PutLocalFile(outputpath + local, IsMovie(kind) ? FilmJpeg() : entry->jpeg));
            checks.push_back({local, file->path, kind, FileFacts{entry->size, std::move(entry->mtime)}});
        } else {
            coming.push_back({local, file->path, kind, std::nullopt});
            comingText += local + "\n";
        }
    }
    if (!coming.empty() && !PutLocalFile(outputpath + std::string(px::ComingFile), comingText))
        std::fprintf(stderr, "velmorapx: the window will not know which thumbnails are to come\n");
    const std::size_t fromCache = checks.size();
    Run = std::make_unique<ThumbnailRun>(outputpath, std::move(cache), std::move(coming), std::move(checks), fromCache);
}

void StartCameraThumbnails(am_device* device) {
    if (!Run || Run->Empty() || ShutdownRequested || MainWindowLost) {
        Run.reset();
        return;
    }
    // The device library's session calls stay on this thread.
    std::vector<afc_connection*> connections;
    for (std::size_t i = 0; i < ThumbnailWorkers; ++i)
        if (afc_connection* hAFC = OpenFileService(device)) connections.push_back(hAFC);
    ProgressShown = {};
    Run->Start(connections, true);
}

void StartCameraThumbnails(const std::vector<afc_connection*>& connections) {
    if (!Run || Run->Empty()) {
        Run.reset();
        return;
    }
    ProgressShown = {};
    Run->Start(connections, false);
}

void StopCameraThumbnails() {
    if (!Run) return;
    Run->Stop();
    Run.reset();
}

bool FinishCameraThumbnails(std::chrono::milliseconds timeout) {
    if (!Run) return true;
    const auto giveUp = Clock::now() + timeout;
    while (!Run->Progress().second && !Run->Stopped() && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool complete = Run->Progress().second;
    StopCameraThumbnails();
    return complete;
}

void ReportThumbnailProgress(wm::WPARAM run) {
    // A run that was stopped, or another arrival's, says nothing any more.
    if (!Run || Run->Id() != run || Run->Stopped()) return;
    const auto [done, complete] = Run->Progress();
    const auto now = Clock::now();
    if (!complete && now - ProgressShown < ProgressPeriod) return;
    ProgressShown = now;
    const std::size_t total = Run->Total();
    if (complete) {
        Run->Stop();  // every worker has finished or is on its way out
        Run.reset();
    }
    SendReply(px::ProgressReply(done, total));
}
