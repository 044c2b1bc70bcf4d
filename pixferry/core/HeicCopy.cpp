/*
 * Turns a HEIF photo into a JPEG file in two steps that may run apart. Convert decodes and
 * re-encodes in memory at the fixed Quality. PlaceJpeg writes those bytes through a temporary file
 * that takes the target's place only when kept. The conversion's notes go with every result,
 * failed or not.
 */
#include "HeicCopy.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace heiccopy {

namespace {

px::Kept Failed(std::string why) { return {px::Kept::Outcome::Failed, {}, std::move(why)}; }

}  // namespace

std::optional<imaging::HeifAsJpeg> Convert(std::string_view heif, std::string& why) {
    return imaging::HeifToJpeg(imaging::AsBytes(heif), Quality, why);
}

Made PlaceJpeg(const imaging::HeifAsJpeg& converted, const std::string& target) {
    px::TemporaryFile file(target);
    // errno is read at once, before later calls can change it; the notes are still returned so the
    // log keeps them.
    if (!file) return {Failed("cannot create " + file.Path() + ": " + std::strerror(errno)), converted.Notes};
    if (!px::WriteAll(file.Fd(), converted.Jpeg.data(), converted.Jpeg.size()))
        return {Failed("cannot write " + file.Path() + ": " + std::strerror(errno)), converted.Notes};
    // Set before the file takes its name, so that the name never shows the time of the copy.
    if (const auto taken = converted.Taken ? converted.Taken->LocalTime() : std::nullopt) {
        // UTIME_OMIT leaves the access time as it is; the modification time becomes the whole
        // seconds of the taken time.
        const timespec times[2] = {{0, UTIME_OMIT}, {*taken, 0}};
        // A failure here is ignored: the photo is still kept, only with the time of the copy.
        static_cast<void>(::futimens(file.Fd(), times));
    }
    return {file.Keep(), converted.Notes};
}

// Appended, not replaced: "IMG.HEIC" gives "IMG.HEIC.JPG".
std::string JpegTarget(const std::string& local) { return local + ".JPG"; }

}  // namespace heiccopy
