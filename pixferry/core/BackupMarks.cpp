#include "BackupMarks.h"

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

constexpr std::size_t BmpHeaderBytes = 54;

std::uint32_t LE(std::string_view b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint64_t BmpFileSize(int width, int height) {
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
    return BmpHeaderBytes + stride * static_cast<std::uint64_t>(height);
}

// The size of a regular file at `path`, or nothing.
std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The first `n` bytes of a regular file and its size; nothing when it has fewer.
std::optional<std::string> ReadHead(const std::string& path, std::size_t n, std::uint64_t& size) {
    // Non-blocking, so a FIFO under the name cannot hold the caller; it is refused below.
    px::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    size = static_cast<std::uint64_t>(st.st_size);
    std::string head(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd.Get(), head.data() + got, n - got, static_cast<off_t>(got));
        if (r <= 0) return std::nullopt;
        got += static_cast<std::size_t>(r);
    }
    return head;
}

}  // namespace

std::optional<Sign> LibrarySign(TiPad& reader, const std::string& entry, int backupResolution, int backupFormat) {
    const std::optional<std::int32_t> id = TiPad::ParseImageId(entry);
    if (!id) return std::nullopt;
    const photocopy::PhotoSource source =
        photocopy::FindPhotoSource(reader, *id, entry, photocopy::ResolutionCode(backupResolution));
    const photocopy::FetchedPhoto& photo = source.Photo;
    if (source.DevicePath.empty() || photo.Size <= 0) return std::nullopt;
    // The copy run writes JPEG for any stored format but BMP.
    const int format = backupFormat == 1 ? 1 : 2;
    Sign sign;
    sign.Name = photocopy::OutputName(photo, format);
    if (photo.FullSize) {
        sign.What = Sign::Kind::Whole;
        sign.Size = static_cast<std::uint64_t>(photo.Size);
        return sign;
    }
    // The picture a thumbnail makes: the stored one inside its paddings (photocopy::ThumbnailPicture).
    std::int32_t height = 0, width = 0, storedFormat = 0;
    TiPad::GetThumbFormat(photo.Size, height, width, storedFormat);
    sign.Width = width - 2 * photo.HorzPadding;
    sign.Height = height - 2 * photo.VertPadding;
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

bool CompleteBmp(std::string_view head, std::uint64_t fileSize, int width, int height) {
    if (head.size() < BmpHeaderBytes || width <= 0 || height <= 0) return false;
    const std::uint64_t expected = BmpFileSize(width, height);
    return head.substr(0, 2) == "BM" && fileSize == expected && LE(head, 2, 4) == expected &&
           LE(head, 10, 4) == BmpHeaderBytes && LE(head, 14, 4) == 40 &&
           LE(head, 18, 4) == static_cast<std::uint32_t>(width) && LE(head, 22, 4) == static_cast<std::uint32_t>(height) &&
           LE(head, 26, 2) == 1 && LE(head, 28, 2) == 24 && LE(head, 30, 4) == 0;
}

bool CompleteJpeg(std::string_view bytes, int width, int height) {
    const auto frame = imaging::WholeJpeg(bytes);
    return frame && frame->Width == width && frame->Height == height;
}

bool IsBackedUp(const std::string& folder, const Sign& sign) {
    const std::string path = px::WithOneTrailingSlash(folder) + sign.Name;
    switch (sign.What) {
    case Sign::Kind::Whole: return RegularFileSize(path) == sign.Size;
    case Sign::Kind::Bmp: {
        std::uint64_t size = 0;
        const auto head = ReadHead(path, BmpHeaderBytes, size);
        return head && CompleteBmp(*head, size, sign.Width, sign.Height);
    }
    case Sign::Kind::Jpeg: {
        const auto bytes = px::ReadFileBounded(path, MaxThumbnailBytes);
        return bytes && CompleteJpeg(*bytes, sign.Width, sign.Height);
    }
    case Sign::Kind::Camera:
        for (const std::string_view extension : px::CameraPhotoExtensions)
            if (RegularFileSize(path + std::string(extension)).value_or(0) > 0) return true;
        return false;
    }
    return false;
}

}  // namespace backupmark

TBackupMarks::TBackupMarks(std::string folder) : Folder_(std::move(folder)) {}

TBackupMarks::~TBackupMarks() { Stop(); }

void TBackupMarks::Stop() {
    {
        std::lock_guard lock(Mutex_);
        Stopping_ = true;
    }
    Changed_.notify_all();
    if (Thread_.joinable()) Thread_.join();
}

void TBackupMarks::Add(std::vector<std::optional<backupmark::Sign>> signs) {
    if (signs.empty()) return;
    {
        std::lock_guard lock(Mutex_);
        if (Stopping_) return;
        for (auto& sign : signs) Signs_.push_back(std::move(sign));
        if (!Thread_.joinable()) Thread_ = std::thread([this] { Serve(); });
    }
    Changed_.notify_all();
}

std::size_t TBackupMarks::Added() const {
    std::lock_guard lock(Mutex_);
    return Signs_.size();
}

void TBackupMarks::Serve() {
    std::unique_lock lock(Mutex_);
    for (;;) {
        Changed_.wait(lock, [this] { return Stopping_ || Marks_.size() < Signs_.size(); });
        if (Stopping_) return;
        // Copied out, since Add may move the list meanwhile.
        const std::optional<backupmark::Sign> sign = Signs_[Marks_.size()];
        lock.unlock();
        const bool marked = sign && backupmark::IsBackedUp(Folder_, *sign);
        lock.lock();
        Marks_.push_back(marked);
    }
}

std::vector<bool> TBackupMarks::Take() {
    std::lock_guard lock(Mutex_);
    std::vector<bool> marks(Marks_.begin() + static_cast<std::ptrdiff_t>(Taken_), Marks_.end());
    Taken_ = Marks_.size();
    return marks;
}

bool TBackupMarks::Done() const {
    std::lock_guard lock(Mutex_);
    return Taken_ == Signs_.size();
}

std::vector<bool> TBackupMarks::Finish() {
    Stop();
    // The thread is gone: nothing else touches the lists now.
    for (std::size_t i = Marks_.size(); i < Signs_.size(); ++i)
        Marks_.push_back(Signs_[i] && backupmark::IsBackedUp(Folder_, *Signs_[i]));
    return Take();
}
