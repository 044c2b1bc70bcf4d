// Pictures, for every program of ours: decoding (JPEG, PNG, HEIF), the one
// JPEG encoder, EXIF, orientation and scaling. Every reader here works on
// bytes it is given (or asks for by range) and never trusts a size, a count
// or an offset that the file states: a picture it cannot read gives nothing
// and the reason, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Bitmap24.h"

namespace imaging {

// The connector's made thumbnails fit this square, as the camera's thumbnail files do.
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
inline Bytes AsBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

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

// --- decoding

// A JPEG decoded at the smallest of the library's reduced sizes that still
// covers `side` x `side`, then fitted into that square (the full picture is never held).
std::optional<Picture> DecodeJpeg(Bytes bytes, std::string& why, int side = Side);
// The top-left corner of a JPEG, at most maxWidth x maxHeight pixels (the
// rest is never decoded), as blue-green-red rows. False, with `bitmap` empty,
// for data that is not a JPEG the library can read into colour or grey pixels.
[[nodiscard]] bool DecodeJpegCorner(std::string_view bytes, int maxWidth, int maxHeight, TBitmap24& bitmap);
// A PNG decoded row by row into a picture that fits `side` x `side`.
std::optional<Picture> DecodePng(Bytes bytes, std::string& why, int side = Side);
// A HEIF file's thumbnail item, or its primary image where it has none,
// fitted into `side` x `side`. Only the ranges the library asks for are read,
// and none of the media data while the file's structure is read.
std::optional<Picture> DecodeHeif(ByteSource& source, std::string& why, int side = Side);
// The picture for a video: a strip of film of our own.
Picture FilmPicture();

// --- the JPEG encoder

enum class PixelOrder { Rgb, Bgr, Grey };
enum class Dct { Integer, Float };
// One scan of a progressive picture of grey pixels.
struct JpegScan {
    int Ss, Se, Ah, Al;
};
struct JpegOptions {
    int Quality = 85;
    Dct Method = Dct::Integer;
    // Written as an APP1 "Exif" segment: the TIFF block, from its byte-order mark.
    std::string_view Exif;
    std::string_view IccProfile;
    // Progressive scans (grey pixels only); none: baseline.
    std::span<const JpegScan> Scans;
};
// Rows of 3 (1 for grey) bytes a pixel, `stride` bytes apart. The library's
// defaults for what the options leave: YCbCr 2x2, standard Huffman tables, no
// restart markers, JFIF density unit 0 at 1:1. Nothing when the library fails.
std::optional<std::string> EncodeJpeg(const std::uint8_t* rows, int width, int height, std::size_t stride,
                                      PixelOrder order, const JpegOptions& options);
// The connector's thumbnails: baseline, integer DCT; empty when the library fails.
std::string EncodeJpeg(const Picture& picture, int quality = 85);
// The window's outputs: baseline, quality 90, floating-point DCT. Nothing
// for an empty picture or when the library fails.
[[nodiscard]] std::optional<std::string> EncodeJpeg(const TBitmap24& bitmap);

// --- EXIF

// The EXIF thumbnail of a JPEG, from the file's first bytes, turned upright
// by the EXIF orientation. Nothing, with the reason in `why`, when there is
// none or it is damaged.
std::optional<Picture> ExifThumbnail(Bytes head, std::string& why);
// The EXIF orientation (1 to 8) in a JPEG's first bytes; 1 when there is none.
int ExifOrientation(Bytes head);

// The TIFF block of an EXIF segment ("II*\0" or "MM\0*" and what follows).
// Date and time the photo was taken (DateTimeOriginal), as written: local time.
struct DateTaken {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    // Seconds since the epoch for this machine's time zone; nothing when it has none.
    std::optional<std::time_t> LocalTime() const;
    bool operator==(const DateTaken&) const = default;
};
std::optional<DateTaken> ExifDateTaken(Bytes tiff);
// DateTimeOriginal as the block holds it (ASCII, at most 64 bytes, its NUL
// included), viewing into `tiff`; nothing when the block has none that lies
// wholly inside it.
std::optional<std::string_view> ExifDateTimeOriginal(Bytes tiff);
// The orientation entry of the first IFD (the picture's own), 1 when there is none.
int TiffOrientation(Bytes tiff);
// Sets the orientation entry of the first IFD to 1 (upright) in place. False
// when the block is no TIFF structure that can be walked safely; true (and
// nothing changed) when it has no orientation entry.
[[nodiscard]] bool SetTiffOrientationUpright(std::span<std::uint8_t> tiff);

// --- geometry

// Orientation 1 to 8 as EXIF numbers them; others leave the picture as it is.
Picture Oriented(const Picture& picture, int orientation);
// Scaled down to fit width x height, keeping its shape (never enlarged).
Picture FitInto(const Picture& picture, int width, int height);

// --- HEIF photos as JPEG

struct HeifAsJpeg {
    std::string Jpeg;
    std::optional<DateTaken> Taken;  // from its EXIF
    bool Exif = false;               // the photo's EXIF went along
    bool IccProfile = false;         // the photo's ICC profile went along
    std::string Notes;               // what did not go along, and why; empty when all did
};
// The primary picture of a HEIF file as a JPEG: its rotation and mirroring
// applied, the EXIF kept with the orientation set to upright, the ICC profile
// kept. A file with only an nclx colour description gets no profile (read as
// sRGB, which is what such a description from a camera almost always says).
std::optional<HeifAsJpeg> HeifToJpeg(Bytes file, int quality, std::string& why);
// The primary picture as libheif shows it (rotation and mirroring applied), for comparisons.
std::optional<Picture> DecodeHeifPrimary(Bytes file, std::string& why);
// Whether the name's extension is one of a HEIF photo's (".HEIC", ".heif", ...).
bool IsHeifName(std::string_view name);

}  // namespace imaging
