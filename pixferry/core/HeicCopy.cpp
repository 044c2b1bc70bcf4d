#include "HeicCopy.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandText.h"
#include "Imaging.h"
#include "UniqueFd.h"

namespace heiccopy {

namespace {

px::Kept Failed(std::string why) { return {px::Kept::Outcome::Failed, {}, std::move(why)}; }

}  // namespace

Made PlaceAsJpeg(std::string_view heif, const std::string& target) {
    std::string why;
    const auto converted = imaging::HeifToJpeg(imaging::AsBytes(heif), Quality, why);
    if (!converted) return {Failed(why), {}};
    px::TemporaryFile file(target);
    if (!file) return {Failed("cannot create " + file.Path() + ": " + std::strerror(errno)), converted->Notes};
    if (!px::WriteAll(file.Fd(), converted->Jpeg.data(), converted->Jpeg.size()))
        return {Failed("cannot write " + file.Path() + ": " + std::strerror(errno)), converted->Notes};
    // Set before the file takes its name, so that the name never shows the time of the copy.
    if (const auto taken = converted->Taken ? converted->Taken->LocalTime() : std::nullopt) {
        const timespec times[2] = {{0, UTIME_OMIT}, {*taken, 0}};
        static_cast<void>(::futimens(file.Fd(), times));
    }
    return {file.Keep(), converted->Notes};
}

std::string JpegTarget(const std::string& local) { return local + ".JPG"; }

Made PlaceCameraArrivalAsJpeg(const std::string& stem, const std::string& local) {
    // The connector copies the first extension the iPad has, so at most one arrived.
    for (const std::string_view extension : px::CameraPhotoExtensions) {
        const std::string arrived = stem + std::string(extension);
        struct stat st;
        if (::lstat(arrived.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto asItCame = [&](std::string notes) {
            return Made{px::PlaceWithoutReplacing(arrived, local + std::string(extension)), std::move(notes)};
        };
        if (!imaging::IsHeifName(extension)) return asItCame({});
        const auto bytes = px::ReadFileBounded(arrived, imaging::MaxWholeFile);
        if (!bytes) return asItCame("it could not be read back to be made a JPEG; it is kept as it came");
        Made made = PlaceAsJpeg(*bytes, JpegTarget(local));
        if (!made.Kept) return asItCame("it could not be made a JPEG (" + made.Kept.Error + "); it is kept as it came");
        ::unlink(arrived.c_str());
        return made;
    }
    return {Failed("nothing arrived from the iPad"), {}};
}

}  // namespace heiccopy
