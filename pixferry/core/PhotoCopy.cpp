/*
 * Builds the pieces of a copy run that need no window: reader resolution codes, log and progress
 * texts, camera device and local paths, and the output files. A camera photo arrives at a hidden
 * stem. ConvertCameraArrival finds the picture that arrived and, when asked, makes a HEIF one a
 * JPEG in memory. PlaceConvertedArrival then files it, and any live-photo movie, under its final
 * name, in a month folder when asked, and clears the stem. A library photo goes through
 * FindPhotoSource to learn what to fetch, then TakeFetchedPhoto, then MakeOutputPhotoFrom for
 * thumbnail bytes. SpoilWorkingFile, called with the next size before a fetch, keeps an older
 * working file from passing TakeFetchedPhoto's size check.
 */
#include "PhotoCopy.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandText.h"
#include "FileUtil.h"
#include "HeicCopy.h"
#include "Imaging.h"
#include "InterfaceTexts.h"
#include "UniqueFd.h"

namespace photocopy {

namespace {

// Appends the low `bytes` bytes of v, least significant first: v 0x12345678 with bytes 2 appends
// 0x78 then 0x56.
void PutLE(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Settings 2, 3 and 4 pick stored thumbnail codes; 1 and every other value fall to the full-size
// code.
std::int32_t ResolutionCode(int backupResolution) {
    switch (backupResolution) {
        case 2: return TiPad::Code160;
        case 3: return TiPad::Code76;
        case 4: return TiPad::Code55;
        default: return TiPad::CodeFullSize;
    }
}

std::string NotCopiedText(std::size_t failed, std::size_t tried) {
    return std::to_string(failed) + " " + GetInterfaceText(itext::Of) + " " + std::to_string(tried) + " " +
           GetInterfaceText(itext::PhotosNotCopied);
}

// The closing words depend on `library`; index and count are printed as passed, with no check that
// index is within count.
std::string ProgressText(int index, std::size_t count, bool library) {
    return GetInterfaceText(itext::Copying) + " " + std::to_string(index) + " " + GetInterfaceText(itext::Of) + " " +
           std::to_string(count) + " " + GetInterfaceText(library ? itext::FilesLibrary : itext::FilesSaved);
}

CameraPaths CameraCommandPaths(std::string_view backupPath, std::string_view entry) {
    CameraPaths paths;
    paths.Local = std::string(backupPath);
    // A separator is added only when missing, so "/b" and "/b/" both give "/b/" followed by the
    // entry.
    if (paths.Local.empty() || paths.Local.back() != '/') paths.Local += '/';
    paths.Local += entry;
    // The device folder is whatever precedes the first "IMG": "100APPLEIMG_0001" gives
    // "/DCIM/100APPLE/IMG_0001". An entry without "IMG" splits at 0 and becomes "/DCIM//" plus the
    // entry.
    const std::size_t img = entry.find("IMG");
    const std::size_t split = img == std::string_view::npos ? 0 : img;
    paths.Device = "/DCIM/" + std::string(entry.substr(0, split)) + "/" + std::string(entry.substr(split));
    return paths;
}

std::string CameraArrivalStem(const std::string& local) { return px::TemporaryPath(local); }

namespace {

// Removes what is left at the arrival's hidden names.
void RemoveArrival(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

// Runs both halves on the calling thread, one after the other.
px::Kept PlaceCameraArrival(const std::string& stem, const std::string& local, bool byDate, bool heicAsJpeg,
                            std::string* notes) {
    return PlaceConvertedArrival(ConvertCameraArrival(stem, heicAsJpeg), stem, local, byDate, notes);
}

ArrivalJpeg ConvertCameraArrival(const std::string& stem, bool heicAsJpeg) {
    // The connector copies the first extension the iPad has, so at most one
    // picture arrived; a movie that is the photo itself arrives alone.
    ArrivalJpeg arrival;
    // Extensions are tried in px::CameraPhotoExtensions order, and the first regular file wins;
    // lstat does not follow a symlink, so a symlink never counts. With none found, Extension stays
    // empty.
    for (const std::string_view e : px::CameraPhotoExtensions) {
        struct stat st;
        if (::lstat((stem + std::string(e)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            arrival.Extension = e;
            break;
        }
    }
    // Conversion is tried only for a found HEIF name with heicAsJpeg set. Otherwise the result has
    // no Converted and no Note, and the picture is placed unchanged.
    if (arrival.Extension.empty() || !heicAsJpeg || !imaging::IsHeifName(arrival.Extension)) return arrival;
    // The read is bounded by imaging::MaxWholeFile; a file that cannot be read within it takes the
    // else branch and is kept as it came.
    if (const auto bytes = px::ReadFileBounded(stem + arrival.Extension, imaging::MaxWholeFile)) {
        std::string why;
        arrival.Converted = heiccopy::Convert(*bytes, why);
        if (!arrival.Converted) arrival.Note = "it could not be made a JPEG (" + why + "); it is kept as it came";
    } else {
        arrival.Note = "it could not be read back to be made a JPEG; it is kept as it came";
    }
    return arrival;
}

px::Kept PlaceConvertedArrival(const ArrivalJpeg& arrival, const std::string& stem, const std::string& local,
                               bool byDate, std::string* notes) {
    const std::string& extension = arrival.Extension;
    // When nothing was found there is nothing to remove, so the stem is left alone.
    if (extension.empty()) return {px::Kept::Outcome::Failed, {}, "nothing arrived from the iPad"};
    const std::string picture = stem + extension;
    const std::string movie = stem + std::string(px::LiveMovieExtension);
    struct stat st;
    // A live photo is a still picture with a regular movie file at the same stem. When the arrival
    // is itself a movie, no companion is looked for.
    const bool live = !px::IsMovieExtension(extension) && ::lstat(movie.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // An empty movie file marks a movie that could not be copied. st holds the movie's stat only
    // when live is true.
    const bool movieFailed = live && st.st_size == 0;

    std::string target = local;
    if (byDate) {
        // With no slash, rfind gives npos and slash + 1 wraps to 0, so folder is empty and all of
        // local is the name.
        const std::size_t slash = local.rfind('/');
        const std::string folder = local.substr(0, slash + 1);
        // The EXIF date comes first, then the arrival's modification time. With neither,
        // OutputFolder returns the plain folder.
        std::optional<photodate::Month> month = photodate::ExifMonthOfFile(picture);
        if (!month) month = photodate::FileMonth(picture);
        std::string error;
        const auto dated = OutputFolder(folder, month, error);
        // When the folder cannot be made, the photo fails and both arrivals are cleared, so
        // nothing stays under the hidden names.
        if (!dated) {
            RemoveArrival(picture);
            if (live) RemoveArrival(movie);
            return {px::Kept::Outcome::Failed, {}, error};
        }
        target = *dated + local.substr(slash + 1);
    }
    std::string placedExtension = extension;
    px::Kept kept;
    if (arrival.Converted) {
        // On success the HEIF arrival is removed and placedExtension becomes ".JPG", so the movie
        // later follows the JPEG's name.
        heiccopy::Made made = heiccopy::PlaceJpeg(*arrival.Converted, heiccopy::JpegTarget(target));
        const std::string note =
            made.Kept ? made.Notes : "it could not be made a JPEG (" + made.Kept.Error + "); it is kept as it came";
        if (notes) *notes = note;
        if (made.Kept) {
            RemoveArrival(picture);
            kept = std::move(made.Kept);
            placedExtension = ".JPG";
        }
    } else if (notes && !arrival.Note.empty()) {
        *notes = arrival.Note;
    }
    // Placed as it came: not a HEIF photo, not asked to convert, or one that could not be converted.
    if (placedExtension == extension) kept = px::PlaceWithoutReplacing(picture, target + extension);
    // A failed placement removes the picture arrival so that nothing is left at the stem.
    if (!kept) RemoveArrival(picture);
    // With no movie, or with a failed picture, the movie arrival is cleared here and the picture's
    // result is returned.
    if (!kept || !live) {
        if (live) RemoveArrival(movie);
        return kept;
    }
    // The picture stays placed but the photo counts as failed; Path still names where the picture
    // went.
    if (movieFailed) {
        RemoveArrival(movie);
        return {px::Kept::Outcome::Failed, kept.Path,
                "its movie could not be copied from the iPad; the picture is in place as " + kept.Path};
    }
    // The movie keeps its picture's name, numbered or not: IMG_0007 (2).HEIC goes with IMG_0007 (2).MOV.
    const std::string pictureStem = kept.Path.substr(0, kept.Path.size() - placedExtension.size());
    const px::Kept movieKept = px::PlaceWithoutReplacing(movie, pictureStem + std::string(px::LiveMovieExtension));
    // When the movie cannot be placed, the picture stays where it is but the photo is reported
    // failed.
    if (!movieKept) {
        RemoveArrival(movie);
        return {px::Kept::Outcome::Failed, kept.Path, "its movie: " + movieKept.Error};
    }
    // The picture was already there but the movie was newly written, so the photo reports Placed.
    if (kept.How == px::Kept::Outcome::AlreadyThere && movieKept.How != px::Kept::Outcome::AlreadyThere)
        kept.How = px::Kept::Outcome::Placed;
    return kept;
}

std::optional<std::string> OutputFolder(const std::string& backupFolder, const std::optional<photodate::Month>& month,
                                        std::string& error) {
    // With no month, the result is the backup folder itself, with exactly one trailing slash.
    if (!month) return px::WithOneTrailingSlash(backupFolder);
    return photodate::MakeMonthFolder(backupFolder, *month, error);
}

TBitmap24 ThumbnailPicture(std::string_view stored, int vertPadding, int horzPadding) {
    TBitmap24 picture;
    std::int32_t height = 0, width = 0, format = 0;
    // Height, width and format are chosen from the byte count alone, which is clamped to
    // INT32_MAX.
    TiPad::GetThumbFormat(static_cast<std::int32_t>(std::min<std::size_t>(stored.size(), INT32_MAX)), height, width, format);
    const int stride = TiPad::StoredRowStride(format);
    const int w = width - 2 * horzPadding, h = height - 2 * vertPadding;
    // An unknown format gives stride 0, and paddings that eat the whole picture leave w or h at or
    // below 0; either way the bitmap comes back empty. For example, width 160 with horzPadding 2
    // leaves w 156.
    if (stride == 0 || w <= 0 || h <= 0) return picture;
    picture.Resize(w, h);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());
    // Output row y starts vertPadding stored rows down and 2 * horzPadding bytes in. ConvertRow
    // turns w stored pixels into one 24-bit scanline.
    for (int y = 0; y < h; ++y)
        TiPad::ConvertRow(bytes + static_cast<std::size_t>(y + vertPadding) * stride + 2 * horzPadding, w,
                          picture.ScanLine(y));
    return picture;
}

std::string BmpFile(const TBitmap24& bitmap) {
    // Each row is rounded up to a multiple of 4 bytes: width 5 gives 15 bytes, and (15 + 3) & ~3
    // is 16, so each row gets one padding byte.
    const std::uint32_t stride = (static_cast<std::uint32_t>(bitmap.Width) * 3 + 3) & ~3u;
    const std::uint32_t image = stride * static_cast<std::uint32_t>(bitmap.Height);
    std::string out;
    out.reserve(54 + image);
    // The file header holds the signature, the total size, a reserved word and the pixel offset
    // 54, which is 14 + 40.
    out += "BM";
    PutLE(out, 54 + image, 4);
    PutLE(out, 0, 4);
    PutLE(out, 54, 4);
    PutLE(out, 40, 4);  // the info header
    PutLE(out, static_cast<std::uint32_t>(bitmap.Width), 4);
    PutLE(out, static_cast<std::uint32_t>(bitmap.Height), 4);  // positive: bottom-up
    // One plane at 24 bits per pixel.
    PutLE(out, 1, 2);
    PutLE(out, 24, 2);
    PutLE(out, 0, 4);  // no compression
    PutLE(out, image, 4);
    // The resolutions and palette counts are left at 0.
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    const std::string padding(stride - static_cast<std::uint32_t>(bitmap.Width) * 3, '\0');
    // Because the height is positive, the file's first row is the bitmap's last scanline, so rows
    // run from Height - 1 down to 0.
    for (int y = bitmap.Height; y-- > 0;) {
        out.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)), static_cast<std::size_t>(bitmap.Width) * 3);
        out += padding;
    }
    return out;
}

PhotoSource FindPhotoSource(TiPad& reader, std::int32_t imageId, const std::string& entry, std::int32_t code) {
    PhotoSource source;
    std::int32_t size = 0;
    std::uint16_t vert = 0, horz = 0;
    // Path, offset, size and paddings come back by reference. Whether a full-size file exists is
    // read afterwards from FullResolutionFound and FullResolutionExt.
    reader.GetImageSource(imageId, code, source.DevicePath, source.Offset, size, vert, horz);
    source.Photo = {entry, size, reader.FullResolutionFound, reader.FullResolutionExt, vert, horz};
    if (code == TiPad::CodeFullSize && !source.Photo.FullSize) {
        // No full-size picture: the largest stored thumbnail instead.
        for (std::int32_t fallback : FallbackCodes) {
            reader.GetImageSource(imageId, fallback, source.DevicePath, source.Offset, size, vert, horz);
            if (!source.DevicePath.empty()) break;
        }
        // Rebuilding with FullSize false makes the later steps decode the bytes as a thumbnail
        // instead of copying them as they are.
        source.Photo = {entry, size, false, {}, vert, horz};
        source.Note = "photo " + entry + " has no full-size picture; " +
                      (source.DevicePath.empty() ? "it has no picture at all" : "its largest thumbnail is copied");
    } else if (source.DevicePath.empty()) {
        source.Note = "photo " + entry + " has no picture of the chosen size";
    }
    return source;
}

std::string OutputName(const FetchedPhoto& photo, int backupFormat) {
    // Entry "42" with FullSizeExt ".HEIC" gives "42.HEIC". A thumbnail gives "42.bmp" for format 1
    // and "42.jpg" for any other format, even one MakeOutputPhotoFrom then rejects.
    if (photo.FullSize) return photo.Entry + photo.FullSizeExt;
    return photo.Entry + (backupFormat == 1 ? ".bmp" : ".jpg");
}

px::Kept MakeOutputPhotoFrom(std::string_view fetched, const std::string& backupFolder, const FetchedPhoto& photo,
                             int backupFormat) {
    const auto failed = [](std::string why) { return px::Kept{px::Kept::Outcome::Failed, {}, std::move(why)}; };
    // A size of 0 or less, or any mismatch, is rejected before anything is written.
    if (photo.Size <= 0 || fetched.size() != static_cast<std::size_t>(photo.Size))
        return failed("photo " + photo.Entry + ": fetched " + std::to_string(fetched.size()) + " bytes of " +
                      std::to_string(photo.Size));
    const std::string target = px::WithOneTrailingSlash(backupFolder) + OutputName(photo, backupFormat);
    // Every write goes to the same target, and a failure's error is prefixed with the entry so the
    // log names the photo.
    const auto keep = [&](std::string_view bytes) {
        px::Kept kept = px::WriteFileKept(target, bytes);
        if (!kept) kept.Error = "photo " + photo.Entry + ": " + kept.Error;
        return kept;
    };
    if (photo.FullSize) return keep(fetched);
    const TBitmap24 picture = ThumbnailPicture(fetched, photo.VertPadding, photo.HorzPadding);
    if (picture.Empty()) return failed("photo " + photo.Entry + ": no picture in " + std::to_string(fetched.size()) + " bytes");
    // Format 2 is JPEG and format 1 is BMP; any other format fails with no file written.
    if (backupFormat == 2) {
        auto jpeg = imaging::EncodeJpeg(picture);
        if (!jpeg) return failed("photo " + photo.Entry + ": the JPEG encoder failed");
        return keep(*jpeg);
    }
    if (backupFormat == 1) return keep(BmpFile(picture));
    return failed("photo " + photo.Entry + ": no output format " + std::to_string(backupFormat));
}

TakenPhoto TakeFetchedPhoto(const std::string& workingFile, const std::string& backupFolder, const FetchedPhoto& photo,
                            int backupFormat) {
    // A fetch that failed leaves no working file or one of the wrong size;
    // stale bytes of another photo never get here (SpoilWorkingFile).
    struct stat st;
    // stat follows symlinks; anything that is not a regular file counts as no fetch.
    if (::stat(workingFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {"no fetched file for photo " + photo.Entry, {}};
    // A spoiled file still at Size + 1 bytes, left when the connector wrote nothing, fails here.
    if (photo.Size <= 0 || st.st_size != photo.Size)
        return {"photo " + photo.Entry + ": fetched " + std::to_string(st.st_size) + " bytes of " + std::to_string(photo.Size),
                {}};
    if (photo.FullSize) {
        // Moved into place when both folders share a file system, so the
        // bytes are written once; the connector makes a new working file
        // for the next photo anyway.
        const std::string target = px::WithOneTrailingSlash(backupFolder) + OutputName(photo, backupFormat);
        // On success the working file is gone and the photo is in place without a copy.
        if (px::RenameNoReplace(workingFile, target)) return {};
        // Taken, or on another file system: a copy beside the target decides.
        const px::Kept kept = px::CopyFileKept(workingFile, target);
        return {kept ? std::string() : "photo " + photo.Entry + ": " + kept.Error, {}};
    }
    // Thumbnail bytes are read into memory, up to 1 MiB, and handed back for MakeOutputPhotoFrom.
    auto stored = px::ReadFileBounded(workingFile, 1u << 20);
    if (!stored) return {"cannot read the fetched file for photo " + photo.Entry, {}};
    return {{}, std::move(stored)};
}

void SpoilWorkingFile(const std::string& workingFile, std::int32_t size) {
    // Cut to a size this fetch can never have rather than removed: freeing
    // the file and making it anew for every photo (or cutting it to nothing)
    // costs ext4 more than the whole photo does.
    px::UniqueFd fd(::open(workingFile.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // A regular file is cut to size + 1 bytes, for example 5001 for a 5000-byte fetch. Unless the
    // connector rewrites it to exactly size bytes, TakeFetchedPhoto rejects it.
    if (fd && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::ftruncate(fd.Get(), static_cast<off_t>(size) + 1) == 0)
        return;
    // Nothing is at the path, so there is nothing to spoil.
    if (!fd && errno == ENOENT) return;
    // Any other case removes the path: a non-regular file, a symlink, another open error, or a
    // failed fstat or truncate. Errors from the removal are ignored.
    std::error_code ec;
    std::filesystem::remove(workingFile, ec);
}

}  // namespace photocopy
