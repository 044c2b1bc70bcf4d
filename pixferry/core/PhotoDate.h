// The month a photo was taken, for the folders by date: the EXIF
// DateTimeOriginal of a JPEG or HEIF file, or a file time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace photodate {

struct Month {
    int Year = 0;   // 1 to 9999
    int Number = 0; // 1 to 12
    bool operator==(const Month&) const = default;
};

// "2024/03/": the folder of that month under the backup folder.
std::string MonthFolder(const Month& month);

// The month of "YYYY:MM:DD HH:MM:SS" (the EXIF date form); nothing for the
// blanks or zeros a camera writes when it does not know.
std::optional<Month> MonthOfExifText(std::string_view text);

// The month of a time (seconds since 1970) in the local time zone.
std::optional<Month> MonthOfTime(std::int64_t seconds);

// The EXIF block's DateTimeOriginal. `readAt(offset, length)` gives the file's
// bytes there, fewer at its end, none past it; the reader asks it for at most
// a few hundred KiB in all, however the file is laid out.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length)>;
std::optional<Month> ExifMonth(const ReadAt& readAt);
// The same on bytes in memory.
std::optional<Month> ExifMonthOfBytes(std::string_view bytes);
// The same on a local file (a JPEG or HEIF; anything else has none).
std::optional<Month> ExifMonthOfFile(const std::string& path);

// The file's modification time, as a month.
std::optional<Month> FileMonth(const std::string& path);

// Makes `backupFolder`/YYYY/MM/ as the other output folders are made, and
// returns it ending in '/'; an error text in `error` and nothing when it cannot.
std::optional<std::string> MakeMonthFolder(const std::string& backupFolder, const Month& month, std::string& error);

}  // namespace photodate
