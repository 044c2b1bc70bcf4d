// The parts of a copy run that need no window: the commands for one photo,
// the progress text, and making the output file from the fetched bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FileUtil.h"
#include "Imaging.h"
#include "PhotoDate.h"
#include "iPadcomponent.h"

namespace photocopy {

// The reader's resolution code for a stored BackupResolution. A value
// outside 1 to 4 (only an edited setting has one) counts as 1.
std::int32_t ResolutionCode(int backupResolution);

// The thumbnail codes a photo without a full-size picture falls back to, largest first.
inline constexpr std::int32_t FallbackCodes[] = {TiPad::Code160, TiPad::Code76, TiPad::Code55};

// "Copying 3 of 12 files" (Photo Library) or "... files." (Saved Photos).
std::string ProgressText(int index, std::size_t count, bool library);
// "2 of 12 photos not copied".
std::string NotCopiedText(std::size_t failed, std::size_t tried);

// Where a camera photo comes from and goes to, both without extension: the
// entry "100APPLEIMG_0001" is "/DCIM/100APPLE/IMG_0001" on the device and
// the folder + "/" + entry here.
struct CameraPaths {
    std::string Device;
    std::string Local;
};
CameraPaths CameraCommandPaths(std::string_view backupPath, std::string_view entry);

// The connector writes a camera photo under a hidden name beside its output,
// px::TemporaryPath(local) + the extension it found, so that the run
// learns what arrived and places it without replacing anything. A live
// photo's movie arrives beside its picture as <stem>.MOV; an empty one says
// the iPad has the movie but it could not be copied.
std::string CameraArrivalStem(const std::string& local);
// What arrived for `stem`, placed under the photo's own name (`local` + the
// extension), with a live photo's movie beside it under the same stem. With
// `byDate` both go into the month folder of the picture's date taken (its
// EXIF date, else the arrival's time, which is the device file's) beside
// `local` instead. Failed when nothing arrived, or when the movie did not: the
// picture is in place then and Error says so. Nothing is left at the stem.
// With `heicAsJpeg` a HEIF picture is made a JPEG, `local` + ".JPG", instead
// (heiccopy::PlaceJpeg), its movie beside it under the JPEG's name; one that
// cannot be made a JPEG is placed as it came, and `notes` says why.
[[nodiscard]] px::Kept PlaceCameraArrival(const std::string& stem, const std::string& local, bool byDate = false,
                                          bool heicAsJpeg = false, std::string* notes = nullptr);

// PlaceCameraArrival in two halves. The first only reads: it finds what
// arrived at `stem` and, with `heicAsJpeg`, makes a HEIF picture a JPEG in
// memory; any thread may run it, several at once. The second places (and
// removes the arrival) and is to run in the order of the run, one at a time,
// so that names and numbering come out as with a single thread.
struct ArrivalJpeg {
    std::string Extension;                         // of the picture that arrived; empty when none did
    std::optional<imaging::HeifAsJpeg> Converted;  // the picture as a JPEG, when it was to be and could be made one
    std::string Note;                              // why a HEIF picture to be made a JPEG stays as it came
};
ArrivalJpeg ConvertCameraArrival(const std::string& stem, bool heicAsJpeg);
[[nodiscard]] px::Kept PlaceConvertedArrival(const ArrivalJpeg& arrival, const std::string& stem,
                                             const std::string& local, bool byDate = false, std::string* notes = nullptr);

// The folder an output goes to: `backupFolder` without a month, else that
// month's folder under it, made when needed; nothing, with `error`, when it cannot be made.
[[nodiscard]] std::optional<std::string> OutputFolder(const std::string& backupFolder,
                                                      const std::optional<photodate::Month>& month, std::string& error);

// A stored thumbnail with the entry's paddings cut off, through the pixel
// rule. Empty when the bytes are no thumbnail format the system decodes or
// nothing is left inside the paddings.
TBitmap24 ThumbnailPicture(std::string_view stored, int vertPadding, int horzPadding);

// An uncompressed 24-bit Windows bitmap file, rows bottom-up, each padded to 4 bytes.
std::string BmpFile(const TBitmap24& bitmap);

// What is known of the photo whose bytes were fetched into the working file.
struct FetchedPhoto {
    std::string Entry;            // the image id as text
    std::int32_t Size = 0;        // bytes asked for
    bool FullSize = false;        // a full-size file, copied as it is
    std::string FullSizeExt;      // its extension with the dot
    int VertPadding = 0;
    int HorzPadding = 0;
};

// Where the picture of an image is to be fetched from for a resolution code:
// the full-size file, or with none the largest stored thumbnail instead. An
// empty DevicePath means there is nothing to fetch; Note says why the picture
// is not the one asked for (for the log), or is empty.
struct PhotoSource {
    std::string DevicePath;
    std::int32_t Offset = 0;
    FetchedPhoto Photo;
    std::string Note;
};
PhotoSource FindPhotoSource(TiPad& reader, std::int32_t imageId, const std::string& entry, std::int32_t code);

// The output file's name for a photo (format 2 JPEG, 1 BMP; a full-size file keeps its extension).
std::string OutputName(const FetchedPhoto& photo, int backupFormat);

// Makes the output file in `backupFolder` from the fetched bytes, which must
// be the whole size asked for. It never replaces a file (px::PlaceWithoutReplacing).
[[nodiscard]] px::Kept MakeOutputPhotoFrom(std::string_view fetched, const std::string& backupFolder,
                                           const FetchedPhoto& photo, int backupFormat);

// What a fetch left in the working file, taken out of it so that the next
// fetch may reuse it. A full-size file is in the backup folder already (moved
// there when it can be, which uses the working file up); a thumbnail's bytes
// are still to be made into the output with MakeOutputPhotoFrom. Error says
// what went wrong, empty on success.
struct TakenPhoto {
    std::string Error;
    std::optional<std::string> Thumbnail;
};
TakenPhoto TakeFetchedPhoto(const std::string& workingFile, const std::string& backupFolder, const FetchedPhoto& photo,
                            int backupFormat);

// Makes sure a working file left by an earlier fetch cannot pass for a fetch
// of `size` bytes: the connector writes over it, and if it writes nothing the
// size is still wrong.
void SpoilWorkingFile(const std::string& workingFile, std::int32_t size);

}  // namespace photocopy
