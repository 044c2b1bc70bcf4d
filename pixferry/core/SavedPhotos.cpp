#include "SavedPhotos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandText.h"
#include "FileUtil.h"
#include "Imaging.h"
#include "UniqueFd.h"

namespace {

constexpr std::string_view Thumbnail = ".THM", Picture = ".JPG";

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A camera thumbnail is a few kilobytes; anything far larger is no thumbnail.
constexpr std::size_t MaxPictureBytes = 16u << 20;

// The names in the folder, "." and ".." left out; nothing when it cannot be listed.
std::optional<std::vector<std::string>> ListFolder(const std::string& folder, bool regularOnly) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The entry's own type where the file system gives it: no stat per file.
        if (regularOnly && (e->d_type == DT_UNKNOWN ? !IsRegularFile(folder + e->d_name) : e->d_type != DT_REG)) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// A name as the connector writes it into the coming list: a file of this folder, never a hidden one.
bool IsComingName(std::string_view name) {
    if (name.size() <= Thumbnail.size() || name.size() > MaxComingName || !name.ends_with(Thumbnail) ||
        name.front() == '.')
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

// The names of the coming list that have the connector's form. A list longer
// than MaxComingBytes is read that far, up to its last whole line.
std::vector<std::string> ReadComingNames(const std::string& path) {
    // Non-blocking, so a FIFO in the way cannot hang the window; it is refused below.
    const px::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::size_t want = std::min(static_cast<std::size_t>(st.st_size), MaxComingBytes);
    // One byte more tells a list that goes on past what is taken.
    std::string text(want + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (got > want) {
        text.resize(want);
        const std::size_t lastLine = text.rfind('\n');
        text.resize(lastLine == std::string::npos ? 0 : lastLine);
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(at, end - at);
        if (IsComingName(line)) names.emplace_back(line);
        at = end + 1;
    }
    return names;
}

std::string KeyOf(std::string_view name) { return std::string(name.substr(0, name.size() - Thumbnail.size())); }

}  // namespace

std::optional<std::vector<TSavedPhoto>> PrepareSavedPhotos(const std::string& cameraFolder) {
    auto listed = ListFolder(cameraFolder, false);
    if (!listed) return std::nullopt;
    struct Entry {
        std::string Name;
        bool Coming;
    };
    std::vector<Entry> entries;
    for (std::string& name : *listed) entries.push_back({std::move(name), false});
    // A coming photo whose thumbnail is there by now, under either name, is no longer coming.
    std::unordered_set<std::string> there;
    for (const Entry& e : entries) there.insert(e.Name);
    for (std::string& name : ReadComingNames(cameraFolder + std::string(px::ComingFile))) {
        const std::string key = KeyOf(name);
        if (there.contains(name) || there.contains(key + std::string(Picture))) continue;
        there.insert(name);
        entries.push_back({std::move(name), true});
    }
    // The whole listing first: renaming while listing could show a file twice.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });

    std::vector<TSavedPhoto> photos;
    for (const auto& [name, coming] : entries) {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string_view ext = std::string_view(name).substr(dot);
        if (ext != Thumbnail && ext != Picture) continue;
        const std::string key = name.substr(0, dot);
        const std::string shown = cameraFolder + key + std::string(Picture);
        if (coming) {
            photos.push_back({key, shown, true});
            continue;
        }
        const std::string path = cameraFolder + name;
        if (!IsRegularFile(path)) continue;
        if (ext == Thumbnail && !px::RenameNoReplace(path, shown)) continue;
        photos.push_back({key, shown, false});
    }
    return photos;
}

std::vector<std::string> TakeArrivedThumbnails(const std::string& cameraFolder) {
    auto names = ListFolder(cameraFolder, true);
    if (!names) return {};
    std::sort(names->begin(), names->end());
    std::vector<std::string> keys;
    for (const std::string& name : *names) {
        // Hidden names are files still being written.
        if (name.size() <= Thumbnail.size() || !name.ends_with(Thumbnail) || name.front() == '.') continue;
        std::string key = KeyOf(name);
        // The newer thumbnail wins: the camera folder is a working folder of the window's.
        if (std::rename((cameraFolder + name).c_str(), (cameraFolder + key + std::string(Picture)).c_str()) == 0)
            keys.push_back(std::move(key));
    }
    return keys;
}

std::string WriteOnScreen(const std::string& cameraFolder, std::string_view firstKey, std::string_view lastKey) {
    px::TemporaryFile file(cameraFolder + std::string(px::OnScreenFile));
    if (!file) return "Cannot create " + file.Path() + ": " + std::strerror(errno);
    std::string text;
    for (std::string_view key : {firstKey, lastKey}) text.append(key).append(Thumbnail).append("\n");
    if (!px::WriteAll(file.Fd(), text.data(), text.size())) return "Cannot write " + file.Path() + ": " + std::strerror(errno);
    return file.Commit();
}

bool LoadSavedPhotoPicture(const std::string& file, int size, TBitmap24& bitmap) {
    const auto bytes = px::ReadFileBounded(file, MaxPictureBytes);
    if (!bytes) {
        bitmap.Clear();
        return false;
    }
    return imaging::DecodeJpegCorner(*bytes, size, size, bitmap);
}
