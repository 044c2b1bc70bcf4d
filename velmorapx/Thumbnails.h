// Small pictures of camera photos that came without a thumbnail file of their
// own. Every reader here works on bytes it is given (or asks for by range)
// and never trusts a size or a count that the file states: a picture it
// cannot read gives nothing and the reason, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace thumbs {

// Made thumbnails fit this square, as the thumbnail files of the camera do.
inline constexpr int Side = 75;
// A JPEG's EXIF thumbnail lies in its first segment, which cannot be longer.
inline constexpr std::size_t JpegHeadBytes = 64 * 1024;
// Whole-file reads (PNG, a JPEG without an EXIF thumbnail) stop here, and so
// do HEIF files, whose structure may ask for any part of them.
inline constexpr std::uint64_t MaxWholeFile = 64u << 20;
// Larger pictures are not decoded: a few bytes may claim any size.
inline constexpr std::uint64_t MaxPixels = 64'000'000;
inline constexpr int MaxDimension = 32768;

using Bytes = std::span<const std::uint8_t>;

// 8-bit RGB, rows top first.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
};

// Random access to the bytes of a file that may lie far away: a reader asks
// only for the ranges it needs.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly n bytes from offset, or false.
    virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t n) = 0;
};

class SpanSource : public ByteSource {
public:
    explicit SpanSource(Bytes bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override;

private:
    Bytes bytes_;
};

// The EXIF thumbnail of a JPEG, from the file's first bytes, turned upright
// by the EXIF orientation. Nothing, with the reason in `why`, when there is
// none or it is damaged.
std::optional<Picture> ExifThumbnail(Bytes head, std::string& why);
// The EXIF orientation (1 to 8) in a JPEG's first bytes; 1 when there is none.
int ExifOrientation(Bytes head);
// A JPEG decoded at the smallest of the library's reduced sizes that still
// covers `Side` (the full picture is never held).
std::optional<Picture> DecodeJpeg(Bytes bytes, std::string& why);
// A PNG decoded row by row into a picture that fits `Side`.
std::optional<Picture> DecodePng(Bytes bytes, std::string& why);
// A HEIF file's thumbnail item, or its primary image where it has none. Only
// the ranges the library asks for are read, and none of the media data while
// the file's structure is read.
std::optional<Picture> DecodeHeif(ByteSource& source, std::string& why);
// The picture for a video: a strip of film of our own.
Picture FilmPicture();

// Orientation 1 to 8 as EXIF numbers them; others leave the picture as it is.
Picture Oriented(const Picture& picture, int orientation);
// Scaled down to fit width x height, keeping its shape (never enlarged).
Picture FitInto(const Picture& picture, int width, int height);
// A baseline JPEG of the picture; empty when the library fails.
std::string EncodeJpeg(const Picture& picture, int quality = 85);

}  // namespace thumbs
