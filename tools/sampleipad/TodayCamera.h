// The camera folder of a today's iPad: HEIC (with and without a thumbnail
// item), JPEG (with and without an EXIF thumbnail), PNG screenshots, movies,
// edited copies and ".AAE" side files, and no thumbnail files at all. Also
// the damaged files a hostile device could hold. No Qt here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SampleLibrary.h"

namespace sampleipad {

// Four quadrants of four colours made from the seed, under fine noise so that
// the picture does not shrink to nothing when compressed.
Picture QuadrantPicture(int width, int height, std::uint32_t seed);
// The colour of quadrant q (0 top left, 1 top right, 2 bottom left, 3 bottom right).
void QuadrantColour(std::uint32_t seed, int q, std::uint8_t rgb[3]);

// What a camera writes beside the picture of a HEIF photo.
struct HeifExtras {
    // As EXIF numbers it. The file stores the picture turned the other way,
    // with the rotation and mirroring (irot, imir) that show it as given.
    int Orientation = 1;
    std::string Exif;  // a TIFF block (CameraExif)
    std::string IccProfile;
};
// A HEIF file (HEVC) of the picture; with thumbnailSide > 0 it also holds a
// thumbnail item that fits thumbnailSide. Empty when the library cannot encode.
std::string HeifBytes(const Picture& picture, int thumbnailSide, int quality, const HeifExtras& extras);
// The same with a date ("2021:07:04 10:00:00") an EXIF item whose DateTimeOriginal it is.
std::string HeifBytes(const Picture& picture, int thumbnailSide, int quality = 60, std::string_view dateTaken = {});

// The EXIF block a camera writes, as a little-endian TIFF block: make and
// model, orientation, the date taken ("YYYY:MM:DD HH:MM:SS", local time) and
// a GPS position in whole degrees, minutes and seconds.
struct CameraExifFields {
    std::string Make = "Velmora";
    std::string Model = "Sample Camera";
    int Orientation = 1;
    std::string DateTaken;
    int Latitude[3] = {48, 51, 24};  // north
    int Longitude[3] = {2, 21, 7};   // east
};
std::string CameraExif(const CameraExifFields& fields);
// A small ICC display profile of our own: sRGB's primaries and white, a
// gamma of 2.2, and `description` as its name.
std::string SampleIccProfile(const std::string& description);
// Photo `k` of the benchmarks: 12 megapixels as an iPad takes them, with EXIF
// (a date taken) and a colour profile; every other one held sideways.
std::string TwelveMegapixelHeic(int k);
// A JPEG with an EXIF block: the orientation tag and, with `thumbnail`, an
// EXIF thumbnail of the picture. claimedThumbnailSize > 0 makes the block say
// the thumbnail is that long, whatever it is; a date is its DateTimeOriginal.
std::string JpegWithExif(const Picture& picture, bool thumbnail, int orientation = 1,
                         std::uint32_t claimedThumbnailSize = 0, std::string_view dateTaken = {});
std::string PngBytes(const Picture& picture);
// A PNG that claims width x height pixels of which it holds only a few rows.
std::string PngBombBytes(std::uint32_t width, std::uint32_t height);
// A progressive JPEG of a flat grey square of `side` pixels in `scans` scans
// (at most 694): its DC, then each AC coefficient alone, bit plane after bit
// plane. With a claimed size, the frame says that size instead, which the
// scans then do not cover: every scan is empty past the first blocks. Empty
// when the library cannot encode it.
std::string ProgressiveJpegBytes(int side, int scans, std::uint16_t claimedWidth = 0, std::uint16_t claimedHeight = 0);
// A small made-up movie file.
std::string MovieBytes();

// One camera file of the today's folder and the picture it shows (no
// picture: a movie).
struct CameraFile {
    std::string Path;
    std::string Bytes;
    std::uint32_t Seed = 0;  // of the QuadrantPicture it was made from; 0 for a movie or a side file
    std::string Kind;        // heic-thumb, heic, jpeg-exif, jpeg, png, movie, side
};

// The camera folders of a today's iPad, made from generated pictures.
std::vector<CameraFile> TodayCameraFiles();

}  // namespace sampleipad
