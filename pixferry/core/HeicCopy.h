// "HEIC photos as JPEG": a camera photo in HEIF copied as a JPEG file, for
// the window's copy run and the export alike (photocopy::PlaceCameraArrival).
#pragma once

#include <string>
#include <string_view>

#include "FileUtil.h"
#include "Imaging.h"

namespace heiccopy {

inline constexpr int Quality = 92;

struct Made {
    px::Kept Kept;
    // What the log should say besides: a part of the photo left out, or why
    // the photo was kept as it came. Empty when there is nothing to say.
    std::string Notes;
};

// A HEIF photo as a JPEG, in two halves, so that the costly one (a few
// hundred milliseconds for 12 megapixels) runs on any thread, in any order,
// while the photos are still placed one after another. Convert: the JPEG in
// memory, or nothing with `why` when the photo cannot be decoded. PlaceJpeg:
// that JPEG under `target` (never replacing a file: see
// px::PlaceWithoutReplacing), its modification time the date the photo was
// taken where its EXIF says it.
std::optional<imaging::HeifAsJpeg> Convert(std::string_view heif, std::string& why);
Made PlaceJpeg(const imaging::HeifAsJpeg& converted, const std::string& target);

// `local` with the extension of a JPEG file: "…/100APPLEIMG_0001" -> "…/100APPLEIMG_0001.JPG".
std::string JpegTarget(const std::string& local);

}  // namespace heiccopy
