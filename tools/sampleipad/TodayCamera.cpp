/*
 * Builds the bytes of sample camera files in memory: seeded four-colour pictures with noise,
 * hand-assembled TIFF (EXIF) blocks and ICC profiles, HEIF files through libheif, JPEGs with an
 * EXIF APP1 segment spliced in, PNGs through libpng, and PNG and progressive JPEG streams whose
 * headers claim more than their data holds. CameraExif and SampleIccProfile make the extras that
 * HeifBytes attaches. TwelveMegapixelHeic and TodayCameraFiles combine those extras with
 * QuadrantPicture into finished files, and TodayCameraFiles lists each file with its path, seed
 * and kind. Encoders return an empty string on failure, which callers treat as an error. A seed
 * always yields the same pixels, since the noise is generated from it.
 */
#include "TodayCamera.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <zlib.h>

#include "Imaging.h"

namespace sampleipad {

namespace {

// Appends v big-endian, most significant byte first: 0x01020304 gives the bytes 01 02 03 04.
void Put32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// Writes one PNG chunk. The length counts only the data, while the CRC covers the four type bytes
// and the data but not the length. An IHDR with 13 data bytes takes 4 + 4 + 13 + 4 = 25 bytes.
void PngChunk(std::string& out, const char* type, const std::string& data) {
    Put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    Put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// One deleter for every libheif handle. Overload resolution on the pointer type picks the matching
// release call, so each std::unique_ptr<T, HeifFree> below frees its object on every return path.
struct HeifFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// The heif_writer callback. `out` is the std::string handed to heif_context_write, and each chunk
// is appended in the order libheif writes it. Success is always reported, so writing can fail only
// inside libheif.
heif_error Append(heif_context*, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// An EXIF block as an APP1 segment holds it ("Exif\0\0", then the TIFF
// structure): orientation, optional date taken, optional thumbnail.
std::string ExifBlock(const Picture& picture, bool thumbnail, int orientation, std::string_view dateTaken) {
    // Owned by a unique_ptr, so the ExifData and everything hung on it is released once app1 has
    // been copied out. Intel (little-endian) order is set first because the entries and
    // exif_set_short below encode their values with it.
    std::unique_ptr<ExifData, decltype(&exif_data_unref)> exif(exif_data_new(), exif_data_unref);
    exif_data_set_byte_order(exif.get(), EXIF_BYTE_ORDER_INTEL);
    // The entry is added to IFD0 before exif_entry_initialize, which reads the byte order through
    // the entry's parent and leaves an entry without a parent untouched. Initialize sizes the data
    // for a Short, which is then overwritten with the orientation.
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
    // Drops the reference from exif_entry_new; the IFD holds its own, so the entry lives on in the
    // ExifData.
    exif_entry_unref(entry);
    if (!dateTaken.empty()) {
        ExifEntry* date = exif_entry_new();
        exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], date);
        exif_entry_initialize(date, EXIF_TAG_DATE_TIME_ORIGINAL);
        // The default buffer is swapped for one sized to the text plus a NUL. calloc zero-fills,
        // so the last byte ends the string. A 19-character date gives a size and component count
        // of 20, since ASCII counts bytes.
        std::free(date->data);
        date->size = static_cast<unsigned int>(dateTaken.size() + 1);
        date->components = date->size;
        date->data = static_cast<unsigned char*>(std::calloc(date->size, 1));
        std::memcpy(date->data, dateTaken.data(), dateTaken.size());
        exif_entry_unref(date);
    }
    // The thumbnail is the picture fitted into 160 x 120 and encoded at quality 85.
    // exif_data_save_data writes the buffer in exif->data as the IFD1 thumbnail with its offset
    // and length tags, and the buffer is freed with the ExifData.
    if (thumbnail) {
        std::uint16_t v = 0, h = 0;
        const std::string small = JpegBytes(Fit(picture, 160, 120, v, h), 85);
        exif->data = static_cast<unsigned char*>(std::malloc(small.size()));
        std::memcpy(exif->data, small.data(), small.size());
        exif->size = static_cast<unsigned int>(small.size());
    }
    unsigned char* block = nullptr;
    unsigned int length = 0;
    // libexif allocates the saved block with its default allocator, so the block is copied into a
    // string and then released with std::free.
    exif_data_save_data(exif.get(), &block, &length);
    std::string app1(reinterpret_cast<const char*>(block), length);
    std::free(block);
    return app1;
}


}  // namespace

// Hashes seed and quadrant with multiplies and xor-shifts; q + 1 keeps quadrant 0 from dropping
// out of the product. Each of the three low bytes b of h becomes a channel value 40 + b * 176 /
// 255, so 0 gives 40 and 255 gives 216. With QuadrantPicture's noise of at most 12 either way,
// values stay within 28 to 228 and the uint8 cast never wraps.
void QuadrantColour(std::uint32_t seed, int q, std::uint8_t rgb[3]) {
    std::uint32_t h = (seed * 2654435761u) ^ (static_cast<std::uint32_t>(q + 1) * 40503u);
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // Away from the ends, so that noise and compression cannot clip them.
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(40 + ((h >> (8 * c)) & 0xFF) * 176 / 255);
}

// Three bytes a pixel, rows in order. The noise is an xorshift32 sequence stepped once per pixel
// in row order from a state derived from the seed, so the seed fixes every pixel, not only the
// colours.
Picture QuadrantPicture(int width, int height, std::uint32_t seed) {
    Picture p;
    p.Width = width;
    p.Height = height;
    p.Rgb.resize(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t colours[4][3];
    for (int q = 0; q < 4; ++q) QuadrantColour(seed, q, colours[q]);
    std::uint32_t noise = seed * 747796405u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Bottom half adds 2, right half adds 1, matching QuadrantColour's numbering. For
            // width 4, x = 2 gives 4 >= 4 and lands right; for width 5, x = 2 gives 4 >= 5, which
            // is false, so an odd middle column belongs to the left.
            const int q = (y * 2 >= height ? 2 : 0) + (x * 2 >= width ? 1 : 0);
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // An offset from -12 to 12, added alike to every channel of the pixel.
            const int n = static_cast<int>(noise % 25) - 12;
            for (int c = 0; c < 3; ++c) p.At(x, y)[c] = static_cast<std::uint8_t>(colours[q][c] + n);
        }
    return p;
}

namespace {

// Little-endian helpers for the TIFF block, which CameraExif marks as Intel order.
void Le16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string& out, std::uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}

// One IFD of a TIFF block: entries in tag order, values that do not fit in
// four bytes after the entries.
class IfdWriter {
public:
    // TIFF type 2 (ASCII). The count includes the terminating NUL, so "N" is two bytes and stays
    // inline, while longer text goes after the entries. An empty string still writes one NUL.
    void Ascii(std::uint16_t tag, const std::string& text) { Add(tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + '\0'); }
    // TIFF type 3 (SHORT), one value, stored inline.
    void Short(std::uint16_t tag, std::uint16_t v) {
        std::string value;
        Le16(value, v);
        Add(tag, 3, 1, value);
    }
    // TIFF type 4 (LONG), one value, stored inline; CameraExif uses it for the offsets of the
    // other IFDs.
    void Long(std::uint16_t tag, std::uint32_t v) {
        std::string value;
        Le32(value, v);
        Add(tag, 4, 1, value);
    }
    // TIFF type 5 (RATIONAL). Each value becomes numerator/1, eight bytes, so three values take 24
    // bytes out of line.
    void Rationals(std::uint16_t tag, const int* values, int n) {
        std::string value;
        for (int k = 0; k < n; ++k) {
            Le32(value, static_cast<std::uint32_t>(values[k]));
            Le32(value, 1);
        }
        Add(tag, 5, static_cast<std::uint32_t>(n), value);
    }
    // Two bytes for the count, 12 per entry, 4 for the next-IFD offset, plus the out-of-line
    // bytes. It equals Bytes().size(), which lets a caller place the following IFD before writing.
    // Three entries with one 24-byte value: 2 + 36 + 4 + 24 = 66.
    std::size_t Size() const { return 2 + 12 * entries_.size() + 4 + Extra(); }
    // The IFD as it stands at `at` in the block; no next IFD.
    std::string Bytes(std::uint32_t at) const {
        std::string out, extra;
        Le16(out, static_cast<std::uint32_t>(entries_.size()));
        // TIFF offsets count from the start of the block (the "II" header), so `at` must be where
        // this IFD will sit in the final block. Out-of-line values start right after the next-IFD
        // field.
        const std::uint32_t extraAt = at + static_cast<std::uint32_t>(2 + 12 * entries_.size() + 4);
        for (const Entry& e : entries_) {
            Le16(out, e.tag);
            Le16(out, e.type);
            Le32(out, e.count);
            // Values of up to four bytes go inline, left-aligned and zero-padded: a Short's two
            // bytes plus two zeros.
            if (e.value.size() <= 4) {
                out += e.value + std::string(4 - e.value.size(), '\0');
            } else {
                Le32(out, extraAt + static_cast<std::uint32_t>(extra.size()));
                extra += e.value;
                // Keeps each out-of-line value on an even offset, as TIFF wants; Extra rounds the
                // same way, so Size stays exact.
                if (extra.size() % 2) extra += '\0';
            }
        }
        Le32(out, 0);
        return out + extra;
    }

private:
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::string value;
    };
    // Entries are written in the order added, so callers must add them in ascending tag order.
    void Add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::string value) {
        entries_.push_back({tag, type, count, std::move(value)});
    }
    // Each out-of-line value is rounded up to even: a five-byte text takes six.
    std::size_t Extra() const {
        std::size_t n = 0;
        for (const Entry& e : entries_)
            if (e.value.size() > 4) n += (e.value.size() + 1) / 2 * 2;
        return n;
    }
    std::vector<Entry> entries_;
};

// Big-endian, for the ICC profile.
void Be32(std::string& out, std::uint32_t v) { Put32(out, v); }
// s15Fixed16, rounded half away from zero: 1.0 gives 65536, and -0.5 gives -32768 as a
// two's-complement word.
void S15(std::string& out, double v) { Be32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536 + (v < 0 ? -0.5 : 0.5)))); }

// The two picture types carry the same three fields; these conversions copy them across.
Picture ToSample(const imaging::Picture& p) { return {p.Width, p.Height, p.Rgb}; }
imaging::Picture ToImaging(const Picture& p) { return {p.Width, p.Height, p.Rgb}; }

}  // namespace

// Lays out an 8-byte TIFF header, IFD0 with its text, the Exif IFD, then the GPS IFD. ifd0 is
// built with zero pointers only to learn its size. Since Long values sit inline, `first`, rebuilt
// with the real offsets, has exactly that size. With Make and Model texts of m and n bytes (NULs
// included, each rounded to even), exifAt is 8 + 66 + m + n.
std::string CameraExif(const CameraExifFields& f) {
    IfdWriter gps;
    gps.Ascii(0x0001, "N");
    gps.Rationals(0x0002, f.Latitude, 3);
    gps.Ascii(0x0003, "E");
    gps.Rationals(0x0004, f.Longitude, 3);
    IfdWriter exif;
    // An empty DateTaken still yields the tag, as a single NUL stored inline.
    exif.Ascii(0x9003, f.DateTaken);  // DateTimeOriginal
    IfdWriter ifd0;
    ifd0.Ascii(0x010F, f.Make);
    ifd0.Ascii(0x0110, f.Model);
    ifd0.Short(0x0112, static_cast<std::uint16_t>(f.Orientation));
    // The offsets of the other IFDs are known once IFD0's size is; the entries' count does not change with them.
    const std::uint32_t ifd0At = 8;
    ifd0.Long(0x8769, 0);
    ifd0.Long(0x8825, 0);
    const auto exifAt = static_cast<std::uint32_t>(ifd0At + ifd0.Size());
    const auto gpsAt = static_cast<std::uint32_t>(exifAt + exif.Size());
    IfdWriter first;
    first.Ascii(0x010F, f.Make);
    first.Ascii(0x0110, f.Model);
    first.Short(0x0112, static_cast<std::uint16_t>(f.Orientation));
    first.Long(0x8769, exifAt);
    first.Long(0x8825, gpsAt);
    // "II" marks little-endian, followed by the TIFF magic and then the offset of IFD0.
    std::string out("II*\0", 4);
    Le32(out, ifd0At);
    out += first.Bytes(ifd0At);
    out += exif.Bytes(exifAt);
    out += gps.Bytes(gpsAt);
    return out;
}

// Builds a 128-byte header, a tag table of a count plus 12 bytes per tag (signature, offset,
// size), then the tag data.
std::string SampleIccProfile(const std::string& description) {
    // Tag data, each element on a four-byte boundary.
    std::string desc("desc", 4);
    // desc follows the text description layout: signature, reserved word, ASCII count with its
    // NUL, the text, then the zeroed Unicode and ScriptCode parts.
    Be32(desc, 0);
    Be32(desc, static_cast<std::uint32_t>(description.size() + 1));
    desc += description + '\0';
    desc += std::string(4 + 4 + 2 + 1 + 67, '\0');  // no Unicode or ScriptCode name
    // Each XYZ element is a type signature, a reserved word and three s15Fixed16 values, 20 bytes
    // in all.
    const auto xyz = [](double x, double y, double z) {
        std::string t("XYZ ", 4);
        Be32(t, 0);
        S15(t, x);
        S15(t, y);
        S15(t, z);
        return t;
    };
    std::string curve("curv", 4);
    Be32(curve, 0);
    // A count of 1 makes the curve a single gamma value rather than a table.
    Be32(curve, 1);
    curve += std::string("\x02\x33\x00\x00", 4);  // gamma 2.2 as u8Fixed8, padded
    // The three TRC tags each get their own copy of the same curve in the data, so their offsets
    // differ.
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"desc", desc},
        {"wtpt", xyz(0.9642, 1.0, 0.8249)},
        {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
        {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
        {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
        {"rTRC", curve},
        {"gTRC", curve},
        {"bTRC", curve},
    };
    std::string table, data;
    Be32(table, static_cast<std::uint32_t>(tags.size()));
    // Header plus table: 128 + 4 + 12 * 8 = 228 for these eight tags, which is where the first
    // element starts.
    const std::size_t dataAt = 128 + 4 + 12 * tags.size();
    for (const auto& [signature, element] : tags) {
        while (data.size() % 4) data += '\0';
        table += signature;
        // The offset is taken after padding, so each is a multiple of four; the sizes are the
        // unpadded element lengths.
        Be32(table, static_cast<std::uint32_t>(dataAt + data.size()));
        Be32(table, static_cast<std::uint32_t>(element.size()));
        data += element;
    }
    std::string header;
    // The profile size comes first. dataAt plus the data equals the whole profile, because the
    // header below is padded to exactly 128 bytes.
    Be32(header, static_cast<std::uint32_t>(dataAt + data.size()));
    Be32(header, 0);           // no preferred CMM
    Be32(header, 0x02100000);  // version 2.1
    // Device class, colour space and connection space, four bytes each.
    header += "mntrRGB XYZ ";
    // Creation date and time, as six big-endian 16-bit fields.
    for (int v : {2024, 1, 1, 0, 0, 0}) header += std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    header += "acsp";
    header += std::string(4 + 4 + 4 + 4 + 8 + 4, '\0');  // platform, flags, maker, model, attributes, intent
    // The connection-space illuminant, the same white as wtpt.
    S15(header, 0.9642);
    S15(header, 1.0);
    S15(header, 0.8249);
    // Zero-fills the rest of the 128-byte header.
    header += std::string(128 - header.size(), '\0');
    return header + table + data;
}

// Odd k sets orientation 6 with an upright 3024 x 4032 picture, which HeifBytes stores turned as
// 4032 x 3024; even k stays 4032 x 3024 as is. k = 3 gives orientation 6 and seed 103, with a
// 320-pixel thumbnail at quality 60.
std::string TwelveMegapixelHeic(int k) {
    const int orientation = k % 2 ? 6 : 1;
    HeifExtras extras;
    extras.Orientation = orientation;
    extras.Exif = CameraExif({.Orientation = orientation, .DateTaken = "2024:05:17 14:23:05"});
    extras.IccProfile = SampleIccProfile("Bench RGB");
    const int w = orientation == 6 ? 3024 : 4032, h = orientation == 6 ? 4032 : 3024;
    return HeifBytes(QuadrantPicture(w, h, 100 + static_cast<std::uint32_t>(k)), 320, 60, extras);
}

// Turns the picture into its stored form, copies it into an interleaved 8-bit RGB image and
// attaches the ICC profile. It then encodes with the orientation as an option, optionally adds a
// thumbnail item, adds the EXIF to the primary image and writes the file through Append. Any
// libheif error returns an empty string, and the unique_ptrs free whatever was made.
std::string HeifBytes(const Picture& upright, int thumbnailSide, int quality, const HeifExtras& extras) {
    // Stored as the sensor saw it: the inverse of the orientation (6 and 8 undo each other; the rest undo themselves).
    const int inverse = extras.Orientation == 6 ? 8 : extras.Orientation == 8 ? 6 : extras.Orientation;
    // Orientation 1 needs no turn, so the picture is used as is. Otherwise it is converted to the
    // imaging type and back; orientation 6, for example, is stored turned by 8.
    const Picture picture = extras.Orientation == 1 ? upright : ToSample(imaging::Oriented(ToImaging(upright), inverse));
    std::unique_ptr<heif_context, HeifFree> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    // Empty when libheif has no HEVC encoder to hand.
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, HeifFree> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // Samples need not be small, only quick to make.
    heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    heif_image* rawImage = nullptr;
    if (heif_image_create(picture.Width, picture.Height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, HeifFree> image(rawImage);
    // Eight bits per channel; width and height are in pixels.
    heif_image_add_plane(image.get(), heif_channel_interleaved, picture.Width, picture.Height, 8);
    if (!extras.IccProfile.empty() &&
        heif_image_set_raw_color_profile(image.get(), "prof", extras.IccProfile.data(), extras.IccProfile.size()).code !=
            heif_error_Ok)
        return {};
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane) return {};
    for (int y = 0; y < picture.Height; ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * stride, picture.At(0, y), static_cast<std::size_t>(picture.Width) * 3);
    std::unique_ptr<heif_encoding_options, HeifFree> options(heif_encoding_options_alloc());
    // EXIF orientations 1 to 8 share their numbers with heif_orientation, so the value passes
    // straight through for libheif to record the turn that shows the stored picture upright.
    options->image_orientation = static_cast<heif_orientation>(extras.Orientation);
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, HeifFree> handle(rawHandle);
    // The thumbnail handle is only checked for success and released at once; the thumbnail item
    // stays in the context and is written with it.
    if (thumbnailSide > 0) {
        heif_image_handle* rawThumb = nullptr;
        if (heif_context_encode_thumbnail(context.get(), image.get(), handle.get(), encoder.get(), options.get(),
                                          thumbnailSide, &rawThumb)
                .code != heif_error_Ok)
            return {};
        std::unique_ptr<heif_image_handle, HeifFree> thumb(rawThumb);
    }
    // Needs the primary image's handle, so it comes after encoding; the block is attached as
    // given.
    if (!extras.Exif.empty() &&
        heif_context_add_exif_metadata(context.get(), handle.get(), extras.Exif.data(), static_cast<int>(extras.Exif.size()))
                .code != heif_error_Ok)
        return {};
    std::string out;
    // writer_api_version must be set; `out` is the user data that Append receives.
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = Append;
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

// No colour profile and orientation 1; without a date, no EXIF is attached.
std::string HeifBytes(const Picture& picture, int thumbnailSide, int quality, std::string_view dateTaken) {
    HeifExtras extras;
    // As an APP1 segment holds it: libheif finds the TIFF structure after the "Exif" mark.
    if (!dateTaken.empty()) extras.Exif = ExifBlock(picture, false, 1, dateTaken);
    return HeifBytes(picture, thumbnailSide, quality, extras);
}

// Encodes at quality 88, builds the APP1 body and optionally rewrites the thumbnail length. The
// segment is then inserted right after the SOI marker (the first two bytes), so it precedes every
// other segment.
std::string JpegWithExif(const Picture& picture, bool thumbnail, int orientation, std::uint32_t claimedThumbnailSize,
                         std::string_view dateTaken) {
    const std::string jpeg = JpegBytes(picture, 88);
    std::string app1 = ExifBlock(picture, thumbnail, orientation, dateTaken);
    // Finds the first entry whose tag, type and count match and overwrites its four-byte value
    // little-endian, as the block is Intel order. With no thumbnail the entry is absent and the
    // block stays as built.
    if (claimedThumbnailSize) {
        // The length entry of the thumbnail (tag 0x0202, a long, one value).
        static const char Entry[] = {0x02, 0x02, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
        const std::size_t at = app1.find(std::string(Entry, sizeof Entry));
        if (at != std::string::npos)
            for (int k = 0; k < 4; ++k) app1[at + 8 + k] = static_cast<char>((claimedThumbnailSize >> (8 * k)) & 0xFF);
    }
    std::string out = jpeg.substr(0, 2);
    out += '\xFF';
    out += '\xE1';
    // The segment length is big-endian and counts its own two bytes but not the FF E1 marker: an
    // APP1 body of 1000 bytes is written as 1002.
    out += static_cast<char>(((app1.size() + 2) >> 8) & 0xFF);
    out += static_cast<char>((app1.size() + 2) & 0xFF);
    out += app1;
    out += jpeg.substr(2);
    return out;
}

// libpng errors longjmp back to the setjmp, which frees both structures and returns an empty
// string. Output goes through the write callback into `out`, with no flush function; rows are
// written top to bottom, three bytes a pixel.
std::string PngBytes(const Picture& picture) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width), static_cast<png_uint_32>(picture.Height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.Height; ++y) png_write_row(png, const_cast<png_bytep>(picture.At(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Only the IHDR carries width and height (big-endian). The IDAT holds at most four rows of zeros,
// each a filter byte plus three bytes a pixel, and the height never changes the data. Width 1000
// gives 4 x 3001 = 12004 zeros; a row is capped at one MiB, so width 1,000,000 gives 4 MiB.
std::string PngBombBytes(std::uint32_t width, std::uint32_t height) {
    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    Put32(ihdr, width);
    Put32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, not interlaced
    PngChunk(out, "IHDR", ihdr);
    // Zeros compress to almost nothing: a few rows' worth, of all the rows claimed.
    const std::string rows(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{width} * 3 + 1, 1u << 20)) * 4, '\0');
    // compressBound gives the worst-case size; compress2 writes the real length into `size`, and
    // the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
              static_cast<uLong>(rows.size()), 9);
    packed.resize(size);
    PngChunk(out, "IDAT", packed);
    // An empty IEND still gets its length and CRC, 12 bytes in all.
    PngChunk(out, "IEND", "");
    return out;
}

// The script starts with one DC scan. Then, for each bit from TopBit down to 0, it adds one scan
// per AC coefficient k from 1 to 63: the first pass at TopBit has no earlier bit, and later passes
// refine from bit + 1. `scans` caps the script's length: all planes give 1 + 11 * 63 = 694 scans,
// while scans = 5 gives the DC scan and coefficients 1 to 4 at bit 10.
std::string ProgressiveJpegBytes(int side, int scans, std::uint16_t claimedWidth, std::uint16_t claimedHeight) {
    // The highest bit plane the library takes for 8-bit samples.
    constexpr int TopBit = 10;
    std::vector<imaging::JpegScan> script{{0, 0, 0, 0}};
    for (int bit = TopBit; bit >= 0; --bit)
        for (int k = 1; k <= 63; ++k)
            if (static_cast<int>(script.size()) < scans) script.push_back({k, k, bit == TopBit ? 0 : bit + 1, bit});
    // One byte a pixel of mid grey, with rows `side` bytes apart.
    const std::vector<std::uint8_t> grey(static_cast<std::size_t>(side) * side, 128);
    imaging::JpegOptions options;
    options.Quality = 75;  // the library's default
    options.Scans = script;
    // An encoder failure yields an empty string through value_or, which is returned as is.
    std::string out = imaging::EncodeJpeg(grey.data(), side, side, static_cast<std::size_t>(side), imaging::PixelOrder::Grey,
                                          options)
                          .value_or(std::string());
    if (out.empty()) return {};
    if (claimedWidth && claimedHeight) {
        // The progressive frame header: FF C2, length, precision, height, width.
        const std::size_t sof = out.find("\xFF\xC2");
        if (sof == std::string::npos || sof + 9 > out.size()) return {};
        out[sof + 5] = static_cast<char>(claimedHeight >> 8);
        out[sof + 6] = static_cast<char>(claimedHeight & 0xFF);
        out[sof + 7] = static_cast<char>(claimedWidth >> 8);
        out[sof + 8] = static_cast<char>(claimedWidth & 0xFF);
    }
    return out;
}

// Three boxes, each a big-endian length that counts its own eight-byte header, followed by a
// four-letter type: ftyp, an empty wide box, and mdat with eight filler bytes.
std::string MovieBytes() {
    std::string m("\x00\x00\x00\x14" "ftypqt  \x00\x00\x00\x00qt  ", 20);
    m += std::string("\x00\x00\x00\x08" "wide", 8);
    m += std::string("\x00\x00\x00\x10" "mdat", 8) + std::string(8, '\x42');
    return m;
}

// Lists the camera files with their paths, bytes, picture seeds and kinds. The heic lambda gives
// each HEIC a CameraExif block, a profile named after its seed so that each profile differs, and
// quality 60. A thumbnail side of 0 leaves out the thumbnail item. Any empty Bytes means an
// encoder failed.
std::vector<CameraFile> TodayCameraFiles() {
    std::vector<CameraFile> files;
    const auto add = [&files](std::string path, std::string bytes, std::uint32_t seed, std::string kind) {
        files.push_back({std::move(path), std::move(bytes), seed, std::move(kind)});
    };
    // Every HEIC as a camera writes it: EXIF with the date taken, a colour profile, and the
    // orientation that shows the picture as made (some turned, as a camera held sideways writes them).
    const auto heic = [](int width, int height, std::uint32_t seed, int thumbnailSide, int orientation, const char* taken) {
        HeifExtras extras;
        extras.Orientation = orientation;
        extras.Exif = CameraExif({.Orientation = orientation, .DateTaken = taken});
        extras.IccProfile = SampleIccProfile("Sample RGB " + std::to_string(seed));
        return HeifBytes(QuadrantPicture(width, height, seed), thumbnailSide, 60, extras);
    };
    add("/DCIM/100APPLE/IMG_0001.HEIC", heic(1600, 1200, 11, 320, 1, "2024:05:17 14:23:05"), 11, "heic-thumb");
    add("/DCIM/100APPLE/IMG_0001.AAE", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n", 0, "side");
    // Orientation 3 is its own inverse, so the 1200 x 900 picture is stored turned half around at
    // the same size.
    add("/DCIM/100APPLE/IMG_0002.HEIC", heic(1200, 900, 12, 0, 3, "2024:05:17 14:25:41"), 12, "heic");
    // With an EXIF thumbnail, orientation 1, no claimed length, and a date.
    add("/DCIM/100APPLE/IMG_0003.JPG", JpegWithExif(QuadrantPicture(1600, 1200, 13), true, 1, 0, "2019:04:21 08:30:00"), 13,
        "jpeg-exif");
    add("/DCIM/100APPLE/IMG_0004.JPG", JpegBytes(QuadrantPicture(1200, 900, 14), 88), 14, "jpeg");
    add("/DCIM/100APPLE/IMG_0005.PNG", PngBytes(QuadrantPicture(1024, 768, 15)), 15, "png");
    add("/DCIM/100APPLE/IMG_0006.MOV", MovieBytes(), 0, "movie");
    // A live photo: its picture and its movie under one name.
    add("/DCIM/100APPLE/IMG_0007.HEIC", heic(1600, 1200, 17, 320, 1, "2021:07:04 10:00:00"), 17, "heic-thumb");
    // The movie half carries seed 0 and kind side, as it shows no picture of its own.
    add("/DCIM/100APPLE/IMG_0007.MOV", MovieBytes(), 0, "side");
    // The edited copy of IMG_0001.
    add("/DCIM/100APPLE/IMG_E0001.HEIC", heic(1600, 1200, 21, 320, 1, "2024:05:17 14:23:05"), 21, "heic-thumb");
    // An upright 1200 x 1600 picture with orientation 6, stored turned as 1600 x 1200.
    add("/DCIM/101APPLE/IMG_0101.HEIC", heic(1200, 1600, 31, 320, 6, "2024:12:24 18:00:00"), 31, "heic-thumb");
    add("/DCIM/101APPLE/IMG_0102.MP4", MovieBytes(), 0, "movie");
    return files;
}

}  // namespace sampleipad

// The HEVC encoder keeps a few blocks of its own for the life of the process
// (its global state is never freed through the HEIF library): not our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
// Keeps the sanitizer from listing the suppressed leaks in its report; both functions are hooks
// that the LeakSanitizer runtime calls.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
