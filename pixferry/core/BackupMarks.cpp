/*
 * Decides from the backup folder alone whether a photo's output is already there, and works those
 * decisions out on a thread. FolderIndex lists the year and month folders once, keeps every name
 * with its month sorted for binary search, and stamps each folder's time so Changed can spot a
 * later edit. HoldsOutput checks a Sign in one folder, and IsBackedUp tries the folder itself,
 * then only the months holding a matching name. TBackupMarks queues signs under one mutex; its
 * thread builds the index and appends one mark per sign in order, Take hands out the new ones, and
 * Finish completes the rest on the caller's thread.
 */
#include "BackupMarks.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandText.h"
#include "FileUtil.h"
#include "JpegStructure.h"
#include "PhotoCopy.h"
#include "UniqueFd.h"

namespace backupmark {

namespace {

// A 14-byte file header plus the 40-byte info header that CompleteBmp checks at offset 14.
constexpr std::size_t BmpHeaderBytes = 54;

// Assembles the number from its last byte down to its first: bytes 36 00 00 00 give 0x36, that is
// 54. CompleteBmp reads no further than byte 34 of a head it has checked holds at least 54.
std::uint32_t LE(std::string_view b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint64_t BmpFileSize(int width, int height) {
    // Each row of 3-byte pixels is padded to a multiple of 4: width 5 gives (15 + 3) & ~3 = 16
    // bytes, so a 5 x 2 bitmap is 54 + 32 = 86 bytes. The sum is done in 64 bits, so width times
    // height does not wrap.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
    return BmpHeaderBytes + stride * static_cast<std::uint64_t>(height);
}

// The size of a regular file at `path`, or nothing.
std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
    struct stat st;
    // A missing path, a folder or any other non-regular entry gives nothing, which never equals a
    // Whole sign's size.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The first `n` bytes of a regular file and its size; nothing when it has fewer.
std::optional<std::string> ReadHead(const std::string& path, std::size_t n, std::uint64_t& size) {
    // Non-blocking, so a FIFO under the name cannot hold the caller; it is refused below.
    px::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // The size comes from the opened descriptor, so size and head describe the same file even if
    // the name is replaced meanwhile.
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    size = static_cast<std::uint64_t>(st.st_size);
    std::string head(n, '\0');
    if (!px::ReadExactlyAt(fd.Get(), head.data(), n, 0)) return std::nullopt;
    return head;
}

// Lets the listing's unique_ptr call closedir, which also closes the descriptor fdopendir took
// over.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A folder opened for listing, with its time. `follow` false refuses a link.
Dir OpenFolder(int at, const std::string& name, bool follow, timespec& time) {
    // O_NONBLOCK keeps a FIFO from holding the open; with `follow` false, O_NOFOLLOW makes a link
    // fail, so a link named like a year or month is skipped.
    px::UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
    struct stat st;
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // Taken before the listing: a name added after it changes the time again.
    time = st.st_mtim;
    // If fdopendir fails, the descriptor stays with `fd`, which closes it on return.
    Dir dir(::fdopendir(fd.Get()));
    if (dir) static_cast<void>(fd.Release());  // the listing owns it now
    return dir;
}

// The next entry's name other than "." and ".."; nothing at the end.
const char* NextName(DIR* dir) {
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") return e->d_name;
    }
    return nullptr;
}

bool Digits(std::string_view text, std::size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool IsYear(std::string_view name) { return Digits(name, 4); }
// Comparing as text is valid because both sides have exactly two digits: "09" lies in range, "00"
// and "13" do not.
bool IsMonth(std::string_view name) { return Digits(name, 2) && name >= "01" && name <= "12"; }

// The names of at most `limit` entries of `dir` that pass `keep`, in byte order.
template <typename Keep>
std::vector<std::string> NamesIn(DIR* dir, std::size_t limit, Keep keep) {
    std::vector<std::string> names;
    // `limit` counts entries read, not names kept, so a huge folder of other entries costs at most
    // `limit` reads; the kept names are sorted so years and months are visited in order.
    for (std::size_t seen = 0; seen < limit; ++seen) {
        const char* name = NextName(dir);
        if (!name) break;
        if (keep(std::string_view(name))) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether `folder` (ending in '/') itself holds the output the sign describes.
bool HoldsOutput(const std::string& folder, const Sign& sign) {
    const std::string path = folder + sign.Name;
    switch (sign.What) {
    // A partial copy or a missing file cannot match the exact byte count.
    case Sign::Kind::Whole: return RegularFileSize(path) == sign.Size;
    case Sign::Kind::Bmp: {
        std::uint64_t size = 0;
        const auto head = ReadHead(path, BmpHeaderBytes, size);
        return head && CompleteBmp(*head, size, sign.Width, sign.Height);
    }
    case Sign::Kind::Jpeg: {
        // CompleteJpeg needs the end marker after the last scan, so the whole thumbnail is read
        // rather than a head.
        const auto bytes = px::ReadFileBounded(path, MaxThumbnailBytes);
        return bytes && CompleteJpeg(*bytes, sign.Width, sign.Height);
    }
    case Sign::Kind::Camera:
        // A missing file gives 0 through value_or, so it does not count, and neither does an empty
        // one.
        for (const std::string_view extension : px::CameraPhotoExtensions)
            if (RegularFileSize(path + std::string(extension)).value_or(0) > 0) return true;
        return false;
    }
    return false;
}

}  // namespace

FolderIndex::FolderIndex(const std::string& folder, const std::function<bool()>& keepGoing)
    : Folder_(px::WithOneTrailingSlash(folder)) {
    // An empty `keepGoing` never stops the listing early.
    const auto going = [&] { return !keepGoing || keepGoing(); };
    timespec time{};
    // Only this top folder is opened with links followed; year and month folders are opened
    // without.
    const Dir top = OpenFolder(AT_FDCWD, Folder_, true, time);
    // An unreadable folder leaves everything empty: MonthsHolding finds nothing and Changed
    // reports no change.
    if (!top) return;
    Stamps_.push_back({Folder_, time});
    for (const std::string& year : NamesIn(top.get(), MaxTopEntries, IsYear)) {
        // The limits and `keepGoing` are checked before each year and each month, so a stop leaves
        // whole months listed and the rest missing.
        if (Months_.size() >= MaxMonthFolders || Names_.size() >= MaxNames || !going()) break;
        const Dir months = OpenFolder(::dirfd(top.get()), year, false, time);
        if (!months) continue;
        Stamps_.push_back({Folder_ + year + "/", time});
        for (const std::string& month : NamesIn(months.get(), MaxYearEntries, IsMonth)) {
            if (Months_.size() >= MaxMonthFolders || Names_.size() >= MaxNames || !going()) break;
            const Dir files = OpenFolder(::dirfd(months.get()), month, false, time);
            if (!files) continue;
            // The month's position in Months_ is stored with each of its names instead of the
            // path.
            const auto at = static_cast<std::uint32_t>(Months_.size());
            Months_.push_back(Folder_ + year + "/" + month + "/");
            Stamps_.push_back({Months_.back(), time});
            // A month's entries are taken unfiltered; once MaxNames is reached the rest of this
            // month is skipped here and later months by the checks above.
            while (Names_.size() < MaxNames) {
                const char* name = NextName(files.get());
                if (!name) break;
                Names_.push_back({name, at});
            }
        }
    }
    // Equal names become adjacent, ordered by month index; months were appended in sorted year
    // then month order, so lower indices are older.
    std::sort(Names_.begin(), Names_.end(),
              [](const Name& a, const Name& b) { return std::tie(a.Text, a.Month) < std::tie(b.Text, b.Month); });
}

std::vector<std::string> FolderIndex::MonthsHolding(std::string_view name) const {
    std::vector<std::string> months;
    // Finds the first entry not less than `name`; the loop takes the run of equal names, one month
    // per entry.
    auto at = std::lower_bound(Names_.begin(), Names_.end(), name,
                               [](const Name& n, std::string_view text) { return n.Text < text; });
    for (; at != Names_.end() && at->Text == name; ++at) months.push_back(Months_[at->Month]);
    return months;
}

bool FolderIndex::Changed() const {
    for (std::size_t i = 0; i < Stamps_.size(); ++i) {
        struct stat st;
        // The backup folder may be a link, as when it was listed; the folders in it were not.
        const int r = i == 0 ? ::stat(Stamps_[i].Path.c_str(), &st) : ::lstat(Stamps_[i].Path.c_str(), &st);
        // A failed stat, a non-folder, or a time differing in seconds or nanoseconds counts as
        // changed.
        if (r != 0 || !S_ISDIR(st.st_mode) || st.st_mtim.tv_sec != Stamps_[i].Time.tv_sec ||
            st.st_mtim.tv_nsec != Stamps_[i].Time.tv_nsec)
            return true;
    }
    return false;
}

std::optional<Sign> LibrarySign(TiPad& reader, const std::string& entry, int backupResolution, int backupFormat) {
    const std::optional<std::int32_t> id = TiPad::ParseImageId(entry);
    // A key that is not an image id gets no sign, so its photo is never marked.
    if (!id) return std::nullopt;
    const photocopy::PhotoSource source =
        photocopy::FindPhotoSource(reader, *id, entry, photocopy::ResolutionCode(backupResolution));
    const photocopy::FetchedPhoto& photo = source.Photo;
    // With no device file or an empty one there is nothing a copy could make.
    if (source.DevicePath.empty() || photo.Size <= 0) return std::nullopt;
    // The copy run writes JPEG for any stored format but BMP.
    const int format = backupFormat == 1 ? 1 : 2;
    Sign sign;
    sign.Name = photocopy::OutputName(photo, format);
    // A full-size photo is copied byte for byte, so its name and size alone identify the output.
    if (photo.FullSize) {
        sign.What = Sign::Kind::Whole;
        sign.Size = static_cast<std::uint64_t>(photo.Size);
        return sign;
    }
    // The picture a thumbnail makes: the stored one inside its paddings (photocopy::ThumbnailPicture).
    std::int32_t height = 0, width = 0, storedFormat = 0;
    TiPad::GetThumbFormat(photo.Size, height, width, storedFormat);
    // Paddings come off both sides: width 120 with a horizontal padding of 4 gives 112.
    sign.Width = width - 2 * photo.HorzPadding;
    sign.Height = height - 2 * photo.VertPadding;
    // A stored format with no row stride, or paddings that leave no picture, give no sign.
    if (TiPad::StoredRowStride(storedFormat) == 0 || sign.Width <= 0 || sign.Height <= 0) return std::nullopt;
    sign.What = format == 1 ? Sign::Kind::Bmp : Sign::Kind::Jpeg;
    return sign;
}

Sign CameraSign(const std::string& key) {
    Sign sign;
    sign.What = Sign::Kind::Camera;
    sign.Name = key;
    return sign;
}

std::optional<Sign> SignOf(TiPad& reader, const std::string& key, bool library, int backupResolution, int backupFormat) {
    if (!library) return CameraSign(key);
    return LibrarySign(reader, key, backupResolution, backupFormat);
}

// Every header field must equal what a writer of exactly this picture would put: "BM", the
// expected size both in the header and on disk, pixels at 54, a 40-byte info header, the
// dimensions, one plane, 24 bits and no compression. A cut-off copy fails on its file size.
bool CompleteBmp(std::string_view head, std::uint64_t fileSize, int width, int height) {
    if (head.size() < BmpHeaderBytes || width <= 0 || height <= 0) return false;
    const std::uint64_t expected = BmpFileSize(width, height);
    return head.substr(0, 2) == "BM" && fileSize == expected && LE(head, 2, 4) == expected &&
           LE(head, 10, 4) == BmpHeaderBytes && LE(head, 14, 4) == 40 &&
           LE(head, 18, 4) == static_cast<std::uint32_t>(width) && LE(head, 22, 4) == static_cast<std::uint32_t>(height) &&
           LE(head, 26, 2) == 1 && LE(head, 28, 2) == 24 && LE(head, 30, 4) == 0;
}

bool CompleteJpeg(std::string_view bytes, int width, int height) {
    // Nothing from WholeJpeg, or a frame of another size, means the thumbnail does not count.
    const auto frame = imaging::WholeJpeg(bytes);
    return frame && frame->Width == width && frame->Height == height;
}

bool IsBackedUp(const FolderIndex& folder, const Sign& sign) {
    // The folder itself is tried first, with no look-up.
    if (HoldsOutput(folder.Folder(), sign)) return true;
    // Only the months that hold a name the output may have are looked into.
    std::vector<std::string> names;
    // A camera photo's output may carry any camera extension, so every extended name is looked up.
    if (sign.What == Sign::Kind::Camera)
        for (const std::string_view extension : px::CameraPhotoExtensions) names.push_back(sign.Name + std::string(extension));
    else
        names.push_back(sign.Name);
    for (const std::string& name : names)
        for (const std::string& month : folder.MonthsHolding(name))
            if (HoldsOutput(month, sign)) return true;
    return false;
}

// Builds and lists a whole index for this one sign, with no way to stop early.
bool IsBackedUp(const std::string& folder, const Sign& sign) { return IsBackedUp(FolderIndex(folder), sign); }

}  // namespace backupmark

TBackupMarks::TBackupMarks(std::string folder) : Folder_(std::move(folder)) {}

TBackupMarks::~TBackupMarks() { Stop(); }

// The flag is set under the lock so a thread about to wait, or a `keepGoing` check, sees it; join
// then waits until Serve returns.
void TBackupMarks::Stop() {
    {
        std::lock_guard lock(Mutex_);
        Stopping_ = true;
    }
    Changed_.notify_all();
    if (Thread_.joinable()) Thread_.join();
}

// Assigning to a joinable std::thread terminates the program; Add starts only when not joinable,
// and Finish starts only after Stop has joined.
void TBackupMarks::Start() { Thread_ = std::thread([this] { Serve(); }); }

void TBackupMarks::Add(std::vector<std::optional<backupmark::Sign>> signs) {
    if (signs.empty()) return;
    {
        std::lock_guard lock(Mutex_);
        // While stopping, new signs are dropped.
        if (Stopping_) return;
        for (auto& sign : signs) Signs_.push_back(std::move(sign));
        // Starting under the lock means two concurrent Adds cannot both start a thread.
        if (!Thread_.joinable()) Start();
    }
    Changed_.notify_all();
}

std::size_t TBackupMarks::Added() const {
    std::lock_guard lock(Mutex_);
    return Signs_.size();
}

void TBackupMarks::Serve() {
    std::unique_lock lock(Mutex_);
    // The index is built once; a thread restarted by Finish reuses it.
    if (!Index_) {
        lock.unlock();
        // Listed without the lock so Add and Take go on meanwhile; `keepGoing` takes the lock only
        // to read Stopping_.
        backupmark::FolderIndex index(Folder_, [this] {
            std::lock_guard stopping(Mutex_);
            return !Stopping_;
        });
        lock.lock();
        // A listing cut short is not kept: Finish lists anew.
        if (Stopping_) return;
        Index_ = std::move(index);
    }
    // There is work when stopping or when a sign has no mark yet, since Marks_.size() is the next
    // sign's index.
    const auto work = [this] { return Stopping_ || Marks_.size() < Signs_.size(); };
    for (;;) {
        // Once a change is seen it is never unseen, so the thread no longer looks and only waits
        // for signs or a stop.
        if (FoldersChanged_) {
            Changed_.wait(lock, work);
        } else if (!Changed_.wait_for(lock, LookEvery, work)) {
            lock.unlock();
            const bool changed = Index_->Changed();
            lock.lock();
            FoldersChanged_ = FoldersChanged_ || changed;
            continue;
        }
        // A stop wins over pending signs; those not reached are left for Finish.
        if (Stopping_) return;
        // Copied out, since Add may move the list meanwhile.
        const std::optional<backupmark::Sign> sign = Signs_[Marks_.size()];
        lock.unlock();
        // A photo with no sign gets false.
        const bool marked = sign && backupmark::IsBackedUp(*Index_, *sign);
        lock.lock();
        Marks_.push_back(marked);
    }
}

// Hands out the marks from Taken_ on and advances Taken_; a second call with nothing new returns
// an empty list.
std::vector<bool> TBackupMarks::Take() {
    std::lock_guard lock(Mutex_);
    std::vector<bool> marks(Marks_.begin() + static_cast<std::ptrdiff_t>(Taken_), Marks_.end());
    Taken_ = Marks_.size();
    return marks;
}

// Also true with no signs added, as 0 equals 0.
bool TBackupMarks::Done() const {
    std::lock_guard lock(Mutex_);
    return Taken_ == Signs_.size();
}

std::vector<bool> TBackupMarks::Finish() {
    Stop();
    // The thread is gone: nothing else touches the lists now.
    if (Signs_.empty()) return {};
    // If the thread stopped before its listing ended, a full index is built here, with no way to
    // stop it.
    if (!Index_) Index_.emplace(Folder_);
    // Continues from the first sign the thread did not reach, in the same order.
    for (std::size_t i = Marks_.size(); i < Signs_.size(); ++i)
        Marks_.push_back(Signs_[i] && backupmark::IsBackedUp(*Index_, *Signs_[i]));
    std::vector<bool> marks = Take();
    // Back to watching the folders, with nothing left to mark.
    Stopping_ = false;
    Start();
    return marks;
}

bool TBackupMarks::FoldersChanged(bool lookNow) {
    const backupmark::FolderIndex* index = nullptr;
    {
        std::lock_guard lock(Mutex_);
        // A change already seen is answered at once; without `lookNow` only the thread's latest
        // finding is returned.
        if (FoldersChanged_ || !lookNow) return FoldersChanged_;
        // Before the listing ends there is no index, and no change is reported.
        index = Index_ ? &*Index_ : nullptr;
    }
    // The index is not changed once set, so it is read here without the lock.
    const bool changed = index && index->Changed();
    std::lock_guard lock(Mutex_);
    // Combined with OR, so a change the thread found meanwhile is kept.
    FoldersChanged_ = FoldersChanged_ || changed;
    return FoldersChanged_;
}
