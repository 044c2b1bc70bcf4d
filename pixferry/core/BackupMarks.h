// Which photos are already in the backup folder, told from the folder alone:
// a quick sign that reads nothing from the iPad and never writes. The window
// marks those cells and "Select New" takes the others; the export's --new
// copies the same others. A photo whose output has the right name and size
// but other bytes passes for backed up here; a real copy still compares the
// bytes and keeps both. An output counts in the backup folder itself and in
// its month folders YYYY/MM/, whether folders by date are on now or not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "iPadcomponent.h"

namespace backupmark {

// What the backup folder must hold for a photo to count as there.
struct Sign {
    enum class Kind {
        Whole,   // a device file copied as it is: `Name` with exactly `Size` bytes
        Bmp,     // a made thumbnail: `Name`, a whole 24-bit bitmap of Width x Height
        Jpeg,    // a made thumbnail: `Name`, a JPEG with every marker in place and a frame of Width x Height
        Camera,  // a Saved Photo: `Name` + one of the camera extensions, not empty
    };
    Kind What = Kind::Whole;
    std::string Name;
    std::uint64_t Size = 0;
    int Width = 0;
    int Height = 0;
};

// The sign of a Photo Library photo under these settings (as stored: the
// resolution 1 to 4, the format 1 BMP, 2 JPEG), from the photo database
// alone. Nothing when the photo has no picture a copy could make: it is never
// counted as there.
std::optional<Sign> LibrarySign(TiPad& reader, const std::string& entry, int backupResolution, int backupFormat);
// The sign of a Saved Photo by its key. The camera folder tells neither its
// extension nor its size, so any camera extension with some bytes will do.
Sign CameraSign(const std::string& key);
// The sign of a grid key: an image id of the Photo Library, or a Saved Photo's key.
std::optional<Sign> SignOf(TiPad& reader, const std::string& key, bool library, int backupResolution, int backupFormat);

// A backup folder with the names in its month folders `<folder>/YYYY/MM/`
// (four digits, then 01 to 12: the folders by date), listed once, so that a
// sign costs a look-up instead of a look into every month. Only those two
// levels are read, links are not followed, and the listing is bounded: past
// the limits below a name is not found (its photo counts as new, and a copy
// still compares bytes). A folder that cannot be read is not there.
class FolderIndex {
public:
    // `keepGoing` is asked between folders; false stops the listing, and the index then lacks the rest.
    explicit FolderIndex(const std::string& folder, const std::function<bool()>& keepGoing = {});

    const std::string& Folder() const { return Folder_; }  // ends in '/'
    // The month folders (as "<folder>YYYY/MM/") that hold an entry named `name`, oldest first.
    std::vector<std::string> MonthsHolding(std::string_view name) const;
    // A folder listed has gained or lost a name since (its time differs), or is gone.
    bool Changed() const;

    static constexpr std::size_t MaxTopEntries = 1u << 20;   // read from the folder itself, looking for years
    static constexpr std::size_t MaxYearEntries = 4096;      // per year folder
    static constexpr std::size_t MaxMonthFolders = 2400;     // two centuries
    static constexpr std::size_t MaxNames = 1u << 19;        // in all the month folders together

private:
    struct Name {
        std::string Text;
        std::uint32_t Month = 0;
    };
    struct Stamp {
        std::string Path;
        timespec Time{};
    };
    std::string Folder_;
    std::vector<std::string> Months_;
    std::vector<Name> Names_;  // by name, then month
    std::vector<Stamp> Stamps_;
};

// Whether the folder holds the output the sign describes, in itself or in a
// month folder. Reads at most the head of a file, or the whole of a thumbnail
// of at most MaxThumbnailBytes, per folder that has the name.
bool IsBackedUp(const FolderIndex& folder, const Sign& sign);
// The same for one sign: lists the month folders for it.
bool IsBackedUp(const std::string& folder, const Sign& sign);
inline constexpr std::size_t MaxThumbnailBytes = 1u << 20;

// The checks of a made thumbnail on its bytes: a bitmap's header must agree
// with the picture's size and with the file's; a JPEG must start with its
// start marker, give the size in its frame header, and end with its end
// marker right after the last scan's data.
bool CompleteBmp(std::string_view head, std::uint64_t fileSize, int width, int height);
bool CompleteJpeg(std::string_view bytes, int width, int height);

}  // namespace backupmark

// Works the signs of a grid's cells out against one backup folder on a
// thread of its own, in the order the signs are added, so that a grid of
// tens of thousands of photos is marked without holding its window up. The
// thread lists the month folders once; when idle it looks now and then
// whether a folder it listed has changed, for the window to work the marks
// out anew (the backup folder's own time does not change when a file is
// added to a month folder).
class TBackupMarks {
public:
    explicit TBackupMarks(std::string folder);
    // Stops the thread after the file it is looking at.
    ~TBackupMarks();
    TBackupMarks(const TBackupMarks&) = delete;
    TBackupMarks& operator=(const TBackupMarks&) = delete;

    // The signs of the next cells; nothing for a photo without one (never marked).
    void Add(std::vector<std::optional<backupmark::Sign>> signs);
    std::size_t Added() const;

    // The marks worked out since the last Take, of the cells from Taken() on.
    std::vector<bool> Take();
    std::size_t Taken() const { return Taken_; }
    // Every cell added has its mark and all were taken.
    bool Done() const;

    // The marks not taken yet, of every cell added: the thread stops, the
    // ones it has not reached are worked out on the caller's thread, and the
    // thread goes on watching the folders.
    std::vector<bool> Finish();

    // A folder listed for these marks has changed since: they may be stale.
    // `lookNow` looks on the caller's thread instead of waiting for the thread's next look.
    bool FoldersChanged(bool lookNow = false);
    static constexpr auto LookEvery = std::chrono::milliseconds(250);

private:
    void Serve();
    void Stop();
    void Start();

    const std::string Folder_;
    mutable std::mutex Mutex_;
    std::condition_variable Changed_;
    std::vector<std::optional<backupmark::Sign>> Signs_;
    std::vector<bool> Marks_;  // one per sign worked out, in order
    std::size_t Taken_ = 0;
    bool Stopping_ = false;
    bool FoldersChanged_ = false;
    // Set once, under the lock, by the thread (or by Finish once it is gone); not changed after.
    std::optional<backupmark::FolderIndex> Index_;
    std::thread Thread_;
};
