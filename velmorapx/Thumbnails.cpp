/*
 * Turns JPEG, PNG and HEIF files, and the JPEG thumbnail inside an EXIF block, into small RGB
 * Pictures that fit Side by Side. Each decoder feeds rows to RowScaler, which averages them into
 * the small result, so a full-size picture is held only for interlaced PNGs. Stated sizes pass
 * TooLarge before pixel memory is asked for, and a failure comes back as nothing with its reason
 * in `why`: libjpeg and libpng reach the reason by longjmp, libheif by its error codes. HEIF is
 * read through HeifStream, which serves libheif from a ByteSource with a block cache. Orienting,
 * fitting, JPEG encoding and the film picture for movies reuse the same Picture layout of three
 * bytes per pixel, row after row.
 */
#include "Thumbnails.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>
#include <libexif/exif-log.h>
#include <libheif/heif.h>
#include <png.h>

#include "JpegLimits.h"

namespace thumbs {

bool SpanSource::ReadAt(std::uint64_t offset, void* out, std::size_t n) {
    // Written as n > size - offset so that offset + n cannot wrap; a read of zero bytes at the
    // very end succeeds and copies nothing.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    if (n) std::memcpy(out, bytes_.data() + offset, n);
    return true;
}

namespace {

// Width and height that fit `width` x `height` with the picture's shape, never larger than it.
void FitSize(int w, int h, int width, int height, int& outW, int& outH) {
    // A picture that already fits is kept at its own size: nothing is ever enlarged.
    if (w <= width && h <= height) {
        outW = w;
        outH = h;
        return;
    }
    // Compare w/width with h/height without rounding.
    if (static_cast<std::int64_t>(w) * height >= static_cast<std::int64_t>(h) * width) {
        // Here width is the tighter bound; the other side is rounded to nearest and kept at least
        // 1. Example: 4000x3000 into 160x160 gives 4000*160 >= 3000*160, so 160 wide and (480000 +
        // 2000) / 4000 = 120 high.
        outW = width;
        outH = static_cast<int>(std::max<std::int64_t>(1, (static_cast<std::int64_t>(h) * width + w / 2) / w));
    } else {
        outH = height;
        outW = static_cast<int>(std::max<std::int64_t>(1, (static_cast<std::int64_t>(w) * height + h / 2) / h));
    }
}

// Averages the rows of a picture, given one after another, into a picture that
// fits the target: only the small result is ever held.
class RowScaler {
public:
    void Start(int w, int h, int width, int height) {
        srcW_ = w;
        srcH_ = h;
        FitSize(w, h, width, height, outW_, outH_);
        sums_.assign(static_cast<std::size_t>(outW_) * outH_ * 3, 0);
        counts_.assign(static_cast<std::size_t>(outW_) * outH_, 0);
        column_.resize(static_cast<std::size_t>(w));
        // Each source column maps to output column x*outW/w, rounded down; for 4000 columns into
        // 160, source columns 0..24 all land in output column 0.
        for (int x = 0; x < w; ++x) column_[x] = static_cast<int>(static_cast<std::int64_t>(x) * outW_ / w);
        row_ = 0;
    }
    // One row of srcW RGB pixels.
    void AddRow(const std::uint8_t* rgb) {
        // Rows beyond the stated height are ignored, so an extra row cannot index past sums_.
        if (row_ >= srcH_) return;
        // The output row is picked the same way as the column, so every source pixel adds to
        // exactly one cell.
        const auto oy = static_cast<std::size_t>(static_cast<std::int64_t>(row_) * outH_ / srcH_);
        for (int x = 0; x < srcW_; ++x) {
            const std::size_t cell = oy * outW_ + column_[x];
            for (int c = 0; c < 3; ++c) sums_[cell * 3 + c] += rgb[x * 3 + c];
            ++counts_[cell];
        }
        ++row_;
    }
    Picture Done() const {
        Picture p;
        p.Width = outW_;
        p.Height = outH_;
        p.Rgb.resize(sums_.size());
        for (std::size_t i = 0; i < sums_.size(); ++i) {
            // There is one count per pixel and three sums, hence i / 3; a cell that no row
            // reached, when fewer rows came than stated, stays black.
            const std::uint64_t n = counts_[i / 3];
            p.Rgb[i] = static_cast<std::uint8_t>(n ? (sums_[i] + n / 2) / n : 0);
        }
        return p;
    }
    int SourceWidth() const { return srcW_; }

private:
    int srcW_ = 0, srcH_ = 0, outW_ = 0, outH_ = 0, row_ = 0;
    std::vector<std::uint64_t> sums_, counts_;
    std::vector<int> column_;
};

bool TooLarge(std::uint64_t w, std::uint64_t h) {
    // A zero side is refused too, which keeps the divisions by w and h in FitSize and RowScaler
    // from ever seeing zero.
    return w == 0 || h == 0 || w > MaxDimension || h > MaxDimension || w * h > MaxPixels;
}

std::string SizeText(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// --- JPEG ---

struct JpegError {
    // mgr must stay the first member: OnJpegError and QuietJpeg get a pointer to it from libjpeg
    // and cast it back to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool endedEarly;
};

// Formats libjpeg's message into the struct and jumps back to the caller's setjmp; libjpeg expects
// this handler never to return.
[[noreturn]] void OnJpegError(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings are not printed; a file cut short is remembered, so that half a
// picture is not shown as a whole one.
void QuietJpeg(j_common_ptr c, int level) {
    // A negative level is a warning; JWRN_JPEG_EOF is the one libjpeg gives when the data runs out
    // before the picture is complete.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(c->err)->endedEarly = true;
}

// Every object with a destructor is made before the jump point, so that a
// jump back from the library skips none.
std::optional<Picture> DecodeJpegTo(Bytes bytes, std::string& why) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    RowScaler scaler;
    std::vector<std::uint8_t> row;
    std::optional<Picture> result;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.emit_message = QuietJpeg;
    err.message[0] = '\0';
    err.endedEarly = false;
    jpeg_create_decompress(&cinfo);
    px::LimitJpegDecoding(cinfo, progress);
    // Nonzero when OnJpegError has jumped back: the decompressor is released and the formatted
    // message becomes the reason.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        why = std::string("JPEG: ") + err.message;
        return std::nullopt;
    }
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Checked right after the header, before libjpeg allocates anything for the pixels.
    if (TooLarge(cinfo.image_width, cinfo.image_height)) {
        why = "JPEG of " + SizeText(cinfo.image_width, cinfo.image_height) + " pixels is not decoded";
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    // Picks the largest of 1/8, 1/4 and 1/2 at which libjpeg's output, rounded up as these
    // divisions are, still covers Side on both sides; were Side 200, a 4032x3024 photo decodes at
    // 1/8 as 504x378. When even 1/2 is too small, the denominator stays 1.
    for (unsigned d = 8; d > 1; d /= 2)
        if ((cinfo.image_width + d - 1) / d >= static_cast<unsigned>(Side) &&
            (cinfo.image_height + d - 1) / d >= static_cast<unsigned>(Side)) {
            cinfo.scale_denom = d;
            break;
        }
    // The fast integer transform: a small loss of accuracy that the averaging down hides.
    cinfo.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&cinfo);
    // Sized from the output dimensions, which already include the DCT scaling chosen above.
    scaler.Start(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), Side, Side);
    row.resize(static_cast<std::size_t>(cinfo.output_width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        // A row that does not come ends the loop; a cut-off file is caught below through the
        // warning flag.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        scaler.AddRow(row.data());
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // A truncated file is reported as a failure rather than returned as a picture with its lower
    // part missing.
    if (err.endedEarly) {
        why = "JPEG: the data ends before the picture does";
        return std::nullopt;
    }
    result = scaler.Done();
    return result;
}

// --- EXIF ---

struct ExifUnref {
    // One deleter type with an overload for each libexif object, each released through the
    // library's reference counting.
    void operator()(ExifData* d) const { exif_data_unref(d); }
    void operator()(ExifLog* l) const { exif_log_unref(l); }
};

// libexif's log callback: the message is formatted into a 256-byte buffer, cut off when longer,
// and only the last one mentioning a thumbnail is kept, whether written with a capital or not.
void CollectExifMessage(ExifLog*, ExifLogCode, const char*, const char* format, va_list args, void* data) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    auto* messages = static_cast<std::string*>(data);
    // What it says of the thumbnail is what matters here.
    if (std::strstr(text, "humbnail")) *messages = text;
}

// The log is attached before loading so that what the parser says about the thumbnail is
// collected. The length is capped to fit libexif's unsigned int. Nothing is returned only when an
// allocation fails; a block without EXIF still gives data with empty fields.
std::unique_ptr<ExifData, ExifUnref> LoadExif(Bytes head, std::string& messages) {
    std::unique_ptr<ExifData, ExifUnref> data(exif_data_new());
    std::unique_ptr<ExifLog, ExifUnref> log(exif_log_new());
    if (!data || !log) return nullptr;
    exif_log_set_func(log.get(), CollectExifMessage, &messages);
    exif_data_log(data.get(), log.get());
    exif_data_load_data(data.get(), head.data(), static_cast<unsigned int>(std::min<std::size_t>(head.size(), UINT32_MAX)));
    return data;
}

// Reads an n-byte unsigned number (n up to 4) at `at` in either byte order, with no bounds check:
// callers keep at + n within b. Big-endian bytes 12 34 with n 2 give 0x1234.
std::uint32_t Get(Bytes b, std::size_t at, int n, bool little) {
    std::uint32_t v = 0;
    for (int k = 0; k < n; ++k) v |= std::uint32_t{b[at + (little ? k : n - 1 - k)]} << (8 * k);
    return v;
}

// Where the EXIF block says its thumbnail lies (offset and length within the
// block), whether or not it fits, and the block's length.
struct ThumbnailClaim {
    std::uint32_t offset = 0, length = 0;
    std::size_t block = 0;
};
std::optional<ThumbnailClaim> ClaimOf(Bytes head) {
    // The APP1 segment that starts with "Exif\0\0", among the first segments.
    std::size_t at = 2;
    Bytes tiff;
    // Walks the JPEG segments after the start marker while each begins with 0xFF; a segment's
    // length counts its own two length bytes, so the next marker lies at at + 2 + length.
    while (at + 4 <= head.size() && head[at] == 0xFF) {
        const std::size_t length = Get(head, at + 2, 2, false);
        // A length below 2 would make the walk go backwards or stand still.
        if (length < 2) return std::nullopt;
        // APP1 with the "Exif\0\0" identifier: its TIFF block starts 10 bytes in, after the
        // marker, the length and the identifier.
        if (head[at + 1] == 0xE1 && at + 10 <= head.size() && std::memcmp(&head[at + 4], "Exif\0\0", 6) == 0) {
            // Clamped to the bytes at hand, since head may stop before the segment does.
            const std::size_t end = std::min(head.size(), at + 2 + length);
            if (end < at + 10) return std::nullopt;
            tiff = head.subspan(at + 10, end - (at + 10));
            break;
        }
        at += 2 + length;
    }
    // The TIFF header alone is 8 bytes: byte order, a fixed number, and the offset of the first
    // directory.
    if (tiff.size() < 8) return std::nullopt;
    const bool little = tiff[0] == 'I';
    if (!(little ? tiff[1] == 'I' : tiff[0] == 'M' && tiff[1] == 'M')) return std::nullopt;
    // A directory must start past the header and hold its 2-byte count plus that many 12-byte
    // entries within the block; for a 100-byte block and a directory at 8, at most (100 - 8 - 2) /
    // 12 = 7 entries.
    const auto ifdEntries = [&](std::uint32_t ifd) -> std::optional<std::uint32_t> {
        if (ifd < 8 || ifd > tiff.size() || tiff.size() - ifd < 2) return std::nullopt;
        const std::uint32_t count = Get(tiff, ifd, 2, little);
        if ((tiff.size() - ifd - 2) / 12 < count) return std::nullopt;
        return count;
    };
    const std::uint32_t ifd0 = Get(tiff, 4, 4, little);
    const auto count0 = ifdEntries(ifd0);
    // The 4 bytes after the first directory's entries hold the offset of the second one, which
    // describes the thumbnail.
    if (!count0 || tiff.size() - ifd0 - 2 - 12 * std::size_t{*count0} < 4) return std::nullopt;
    const std::uint32_t ifd1 = Get(tiff, ifd0 + 2 + 12 * std::size_t{*count0}, 4, little);
    const auto count1 = ifdEntries(ifd1);
    if (!count1) return std::nullopt;
    ThumbnailClaim claim;
    claim.block = tiff.size();
    bool offset = false, length = false;
    // Tags 0x0201 and 0x0202 are the thumbnail's offset and length, each read as a 32-bit value
    // from the entry's value field at byte 8.
    for (std::uint32_t i = 0; i < *count1; ++i) {
        const std::size_t e = ifd1 + 2 + 12 * std::size_t{i};
        const std::uint32_t tag = Get(tiff, e, 2, little);
        if (tag == 0x0201) claim.offset = Get(tiff, e + 8, 4, little), offset = true;
        if (tag == 0x0202) claim.length = Get(tiff, e + 8, 4, little), length = true;
    }
    // Both are needed to say where the thumbnail was claimed to lie.
    if (!offset || !length) return std::nullopt;
    return claim;
}

int OrientationOf(ExifData* data) {
    ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
    // 1, the picture as stored, whenever the tag is missing, of another format or too short.
    if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || e->size < 2 || !e->data) return 1;
    const int v = exif_get_short(e->data, exif_data_get_byte_order(data));
    // Values outside 1 to 8 are treated as 1 too, so Oriented only ever receives a known value.
    return v >= 1 && v <= 8 ? v : 1;
}

// --- PNG ---

struct PngInput {
    // The whole file and how far ReadPng has read it; message holds the reason OnPngError leaves
    // for DecodePng.
    Bytes bytes;
    std::size_t at = 0;
    char message[200] = {};
};

// Records libpng's message and jumps back to the setjmp in DecodePng; never returns to libpng.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(in->message, sizeof in->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}
// Warnings are dropped.
void QuietPng(png_structp, png_const_charp) {}

void ReadPng(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    // A request for more than remains stops decoding through png_error; since at never passes the
    // size, the subtraction cannot wrap.
    if (n > in->bytes.size() - in->at) png_error(png, "the file ends early");
    std::memcpy(out, in->bytes.data() + in->at, n);
    in->at += n;
}

// Interlaced pictures are put together in memory; this bounds that.
constexpr std::uint64_t MaxInterlacedPixels = 16'000'000;

// Lays each pixel over white with its alpha, rounded: c*a + 255*(255 - a), plus 127, over 255.
// Black at alpha 128 becomes (0 + 32385 + 127) / 255 = 127, a mid grey.
void RgbaOverWhite(const std::uint8_t* rgba, std::uint8_t* rgb, int w) {
    for (int x = 0; x < w; ++x) {
        const unsigned a = rgba[x * 4 + 3];
        for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<std::uint8_t>((rgba[x * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
}

// --- HEIF ---

// The bytes libheif reads. While it reads the file's structure it also reads
// the whole media data box, which it does not need for that; those bytes are
// given as zeros instead of being fetched. Later reads (the picture's own
// data, found through the item locations) are fetched for real. Small reads
// go through a cache of blocks, fetched a run at a time, so that the many
// box headers cost a few fetches.
class HeifStream {
public:
    // The size is taken once, here; every bound in this class is checked against it.
    explicit HeifStream(ByteSource& source) : source_(source), size_(source.Size()) {}

    // Finds the media data boxes at the top level.
    void ScanTopLevel() {
        std::uint64_t off = 0;
        // At most 4096 boxes are looked at, and the scan stops once fewer than 8 bytes remain for
        // a box header.
        for (int i = 0; i < 4096 && size_ - off >= 8 && off < size_; ++i) {
            std::uint8_t h[16];
            // A failed read marks the stream so that whatever libheif makes from it later is
            // thrown away.
            if (!Fetch(off, h, 8)) {
                failed_ = true;
                return;
            }
            std::uint64_t boxSize = Be32(h);
            std::uint64_t header = 8;
            // A size of 1 means a 64-bit size follows the type, making the header 16 bytes; a size
            // of 0 means the box runs to the end of the file.
            if (boxSize == 1) {
                if (size_ - off < 16) return;
                if (!Fetch(off + 8, h + 8, 8)) {
                    failed_ = true;
                    return;
                }
                boxSize = (static_cast<std::uint64_t>(Be32(h + 8)) << 32) | Be32(h + 12);
                header = 16;
            } else if (boxSize == 0) {
                boxSize = size_ - off;
            }
            // A box smaller than its own header or running past the file ends the scan; the boxes
            // found before it are kept.
            if (boxSize < header || boxSize > size_ - off) return;
            // Only the payload is recorded: an mdat at 1000 of size 5000 gives the range 1008 to
            // 6000.
            if (std::memcmp(h + 4, "mdat", 4) == 0) mediaData_.push_back({off + header, off + boxSize});
            off += boxSize;
        }
    }

    // To be called once libheif has read the structure: from then on every read, the media data
    // included, is fetched.
    void StructureRead() { structure_ = false; }
    std::int64_t Position() const { return static_cast<std::int64_t>(pos_); }
    bool Seek(std::int64_t to) {
        if (to < 0 || static_cast<std::uint64_t>(to) > size_) return false;
        pos_ = static_cast<std::uint64_t>(to);
        return true;
    }
    // The whole file counts as present from the start, so any position up to its size is reached
    // at once.
    bool Has(std::int64_t target) const { return target >= 0 && static_cast<std::uint64_t>(target) <= size_; }

    bool Read(void* out, std::size_t n) {
        // The whole request must lie within the file; otherwise libheif is told the read failed.
        if (pos_ > size_ || n > size_ - pos_) return false;
        auto* dst = static_cast<std::uint8_t*>(out);
        std::uint64_t at = pos_;
        const std::uint64_t end = pos_ + n;
        while (at < end) {
            std::uint64_t stop = end;
            bool zeros = false;
            // Splits the request into runs that lie wholly inside or wholly outside a media data
            // box. With media data at 1008 to 6000, a structure read of 900 to 1100 fetches 900 to
            // 1008 and gives zeros for 1008 to 1100.
            if (structure_) {
                for (const auto& r : mediaData_) {
                    if (at >= r.begin && at < r.end) {
                        zeros = true;
                        stop = std::min(stop, r.end);
                    } else if (r.begin > at) {
                        stop = std::min(stop, r.begin);
                    }
                }
            }
            const auto len = static_cast<std::size_t>(stop - at);
            // libheif asserts that a read it has made room for succeeds (a
            // failed one would end the process): what cannot be had is given
            // as zeros, and the picture made of them is thrown away.
            if (!zeros && !failed_ && !Fetch(at, dst + (at - pos_), len)) failed_ = true;
            // After a failed fetch, this run and every later one are zeros, as failed_ stays set.
            if (zeros || failed_) std::memset(dst + (at - pos_), 0, len);
            at = stop;
        }
        // The position moves past the whole request even when zeros stood in for it.
        pos_ = end;
        return true;
    }
    // Whether a read of the source failed: nothing made of these bytes is the file's.
    bool Failed() const { return failed_; }

private:
    // The cache's unit: 16 KiB blocks, keyed by their index in the file.
    static constexpr std::size_t Block = 16 * 1024;
    struct Range {
        std::uint64_t begin, end;
    };

    static std::uint32_t Be32(const std::uint8_t* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }

    bool Fetch(std::uint64_t at, std::uint8_t* out, std::size_t n) {
        // Reads of 32 KiB or more go straight to the source and are not cached.
        if (n >= 2 * Block) return source_.ReadAt(at, out, n);
        // Loads every block the request touches, the end clamped to the file's size. Example: 100
        // bytes at 20000 need block 1 only, and the copy starts 3616 bytes into it.
        if (n > 0 && at < size_ && !FetchBlocks(at / Block, (std::min<std::uint64_t>(at + n, size_) - 1) / Block))
            return false;
        while (n > 0) {
            const std::uint64_t index = at / Block;
            auto it = blocks_.find(index);
            if (it == blocks_.end()) return false;
            const auto from = static_cast<std::size_t>(at - index * Block);
            // A missing block, or a short last block the request runs past, fails the fetch.
            if (from >= it->second.size()) return false;
            const std::size_t take = std::min(n, it->second.size() - from);
            std::memcpy(out, it->second.data() + from, take);
            out += take;
            at += take;
            n -= take;
        }
        return true;
    }

    // The blocks first..last that are not here yet, with one read: each read
    // is a round trip to a device.
    bool FetchBlocks(std::uint64_t first, std::uint64_t last) {
        while (first <= last && blocks_.count(first)) ++first;
        while (last > first && blocks_.count(last)) --last;
        // The cached blocks at either end are skipped first; one read then covers the rest, and
        // any cached block in between is read again but kept as it was, by try_emplace.
        if (first > last) return true;
        const std::uint64_t start = first * Block;
        // The last block of the file may be shorter than Block.
        const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>((last + 1) * Block, size_) - start);
        std::vector<std::uint8_t> run(bytes);
        if (!source_.ReadAt(start, run.data(), run.size())) return false;
        for (std::size_t from = 0; from < run.size(); from += Block) {
            const std::size_t take = std::min(Block, run.size() - from);
            blocks_.try_emplace(start / Block + from / Block, run.begin() + static_cast<std::ptrdiff_t>(from),
                                run.begin() + static_cast<std::ptrdiff_t>(from + take));
        }
        return true;
    }

    // Held by reference: the source must outlive the stream.
    ByteSource& source_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    // True until StructureRead; only then are media data bytes fetched.
    bool structure_ = true;
    bool failed_ = false;
    std::vector<Range> mediaData_;
    // Each block fetched stays for the whole decode.
    std::map<std::uint64_t, std::vector<std::uint8_t>> blocks_;
};

std::int64_t HeifPosition(void* s) { return static_cast<HeifStream*>(s)->Position(); }
// libheif's reader callbacks take the stream as their user data and want 0 on success.
int HeifRead(void* data, size_t size, void* s) { return static_cast<HeifStream*>(s)->Read(data, size) ? 0 : 1; }
int HeifSeek(std::int64_t position, void* s) { return static_cast<HeifStream*>(s)->Seek(position) ? 0 : 1; }
heif_reader_grow_status HeifWait(std::int64_t target, void* s) {
    return static_cast<HeifStream*>(s)->Has(target) ? heif_reader_grow_status_size_reached
                                                     : heif_reader_grow_status_size_beyond_eof;
}

// One deleter type with an overload for each libheif object the decode holds.
struct HeifFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifFree>;

}  // namespace

std::optional<Picture> DecodeJpeg(Bytes bytes, std::string& why) {
    // A JPEG starts with the bytes FF D8; anything else is refused before libjpeg sees it.
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        why = "not a JPEG";
        return std::nullopt;
    }
    return DecodeJpegTo(bytes, why);
}

// libexif extracts the thumbnail into data->data; it is decoded as a JPEG and then turned by the
// block's orientation tag, so that it shows the way the photo does.
std::optional<Picture> ExifThumbnail(Bytes head, std::string& why) {
    std::string messages;
    auto data = LoadExif(head, messages);
    if (!data) {
        why = "EXIF: out of memory";
        return std::nullopt;
    }
    if (!data->data || data->size == 0) {
        // The library passes over a thumbnail that lies outside its block
        // without a word to us: whether one was claimed tells a damaged file
        // from one that simply has none.
        if (const auto claim = ClaimOf(head))
            why = "EXIF thumbnail: claims " + std::to_string(claim->length) + " bytes at " + std::to_string(claim->offset) +
                  ", outside its block of " + std::to_string(claim->block);
        else
            why = messages.empty() ? "no EXIF thumbnail" : "EXIF thumbnail: " + messages;
        return std::nullopt;
    }
    std::string inner;
    // The inner decoder's reason is kept and prefixed, so a damaged thumbnail is told from a
    // missing one.
    auto picture = DecodeJpeg(Bytes(data->data, data->size), inner);
    if (!picture) {
        why = "EXIF thumbnail: " + inner;
        return std::nullopt;
    }
    return Oriented(*picture, OrientationOf(data.get()));
}

int ExifOrientation(Bytes head) {
    std::string messages;
    auto data = LoadExif(head, messages);
    // 1, the picture as stored, when the block cannot be loaded.
    return data ? OrientationOf(data.get()) : 1;
}

std::optional<Picture> DecodePng(Bytes bytes, std::string& why) {
    // The standard 8-byte PNG signature, checked before libpng is set up.
    static constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), Signature, 8) != 0) {
        why = "not a PNG";
        return std::nullopt;
    }
    PngInput in{bytes};
    // &in is the error pointer, which is where OnPngError leaves its message.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, OnPngError, QuietPng);
    if (!png) {
        why = "PNG: out of memory";
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    // As for JPEG, every object with a destructor is made before setjmp, so a jump back from
    // libpng skips none.
    RowScaler scaler;
    std::vector<std::uint8_t> rgba, rgb;
    std::vector<png_bytep> rows;
    std::optional<Picture> result;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        why = "PNG: out of memory";
        return std::nullopt;
    }
    // Nonzero when OnPngError has jumped back; png_destroy_read_struct releases both structures.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        why = std::string("PNG: ") + in.message;
        return std::nullopt;
    }
    png_set_read_fn(png, &in, ReadPng);
    // libpng refuses larger widths and heights itself while reading the header.
    png_set_user_limits(png, MaxDimension, MaxDimension);
    // Bounds each ancillary chunk at 8 MiB, and how many such chunks libpng keeps at 1000.
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // An interlaced picture is held whole, so it gets a tighter bound: 4000x4000 is 16,000,000
    // pixels, 64 MB as RGBA.
    if (TooLarge(w, h) || (interlaced && std::uint64_t{w} * h > MaxInterlacedPixels)) {
        png_destroy_read_struct(&png, &info, nullptr);
        why = "PNG of " + SizeText(w, h) + " pixels is not decoded";
        return std::nullopt;
    }
    // These transforms give every kind of PNG the same rows: palette and low bit depths expanded,
    // 16 bits cut to 8, grey made RGB, and an opaque alpha added where there is none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After those transforms a row must be exactly four bytes a pixel, which the code below relies
    // on.
    if (png_get_rowbytes(png, info) != std::size_t{w} * 4) png_error(png, "unexpected row layout");
    scaler.Start(static_cast<int>(w), static_cast<int>(h), Side, Side);
    rgb.resize(std::size_t{w} * 3);
    if (!interlaced) {
        rgba.resize(std::size_t{w} * 4);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, rgba.data(), nullptr);
            RgbaOverWhite(rgba.data(), rgb.data(), static_cast<int>(w));
            scaler.AddRow(rgb.data());
        }
    } else {
        // Every pass writes into the same full-size rows, and the rows are composited and scaled
        // only once all passes are done.
        rgba.resize(std::size_t{w} * h * 4);
        rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = rgba.data() + std::size_t{y} * w * 4;
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, rows[y], nullptr);
        for (png_uint_32 y = 0; y < h; ++y) {
            RgbaOverWhite(rows[y], rgb.data(), static_cast<int>(w));
            scaler.AddRow(rgb.data());
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    result = scaler.Done();
    return result;
}

namespace {
std::string HeifWhy(const heif_error& e) {
    std::string text = std::string("HEIF: ") + (e.message ? e.message : "error");
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}
}  // namespace

std::optional<Picture> DecodeHeif(ByteSource& source, std::string& why) {
    HeifStream stream(source);
    // The media data boxes must be known before libheif's first read, so that their bytes are
    // given as zeros while the structure is read.
    stream.ScanTopLevel();
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = HeifPosition;
    reader.read = HeifRead;
    reader.seek = HeifSeek;
    reader.wait_for_file_size = HeifWait;
    HeifPtr<heif_context> context(heif_context_alloc());
    if (!context) {
        why = "HEIF: out of memory";
        return std::nullopt;
    }
    heif_context_set_maximum_image_size_limit(context.get(), MaxDimension);
    // Reads the structure only; the media data reads during it come back as zeros.
    heif_error e = heif_context_read_from_reader(context.get(), &reader, &stream, nullptr);
    // From here on the picture's data, found through the item locations, is fetched for real.
    stream.StructureRead();
    const std::string readFailed = "HEIF: the file could not be read";
    // A failed read is checked before libheif's own result: whatever was built from zeros is not
    // the file's.
    if (stream.Failed()) {
        why = readFailed;
        return std::nullopt;
    }
    if (e.code != heif_error_Ok) {
        why = HeifWhy(e);
        return std::nullopt;
    }
    heif_image_handle* raw = nullptr;
    e = heif_context_get_primary_image_handle(context.get(), &raw);
    HeifPtr<heif_image_handle> primary(raw);
    if (e.code != heif_error_Ok || !primary) {
        why = HeifWhy(e);
        return std::nullopt;
    }
    HeifPtr<heif_image_handle> chosen;
    // The first thumbnail item is preferred, as decoding it fetches far less; if it cannot be had,
    // the primary picture is decoded instead.
    if (heif_image_handle_get_number_of_thumbnails(primary.get()) > 0) {
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), &id, 1) == 1) {
            raw = nullptr;
            if (heif_image_handle_get_thumbnail(primary.get(), id, &raw).code == heif_error_Ok) chosen.reset(raw);
        }
    }
    const char* what = chosen ? "HEIF thumbnail" : "HEIF picture";
    if (!chosen) chosen = std::move(primary);
    // The thumbnail item states its size as freely as the picture does.
    const int statedW = heif_image_handle_get_width(chosen.get()), statedH = heif_image_handle_get_height(chosen.get());
    // The stated size is checked before decoding, and a negative one is shown as 0 in the reason.
    if (statedW < 0 || statedH < 0 || TooLarge(static_cast<std::uint64_t>(statedW), static_cast<std::uint64_t>(statedH))) {
        why = std::string(what) + " of " +
              SizeText(static_cast<std::uint64_t>(std::max(statedW, 0)), static_cast<std::uint64_t>(std::max(statedH, 0))) +
              " pixels is not decoded";
        return std::nullopt;
    }
    heif_image* decoded = nullptr;
    e = heif_decode_image(chosen.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    HeifPtr<heif_image> image(decoded);
    // Checked again after decoding, since fetches made during it may have failed and been given as
    // zeros.
    if (stream.Failed()) {
        why = readFailed;
        return std::nullopt;
    }
    if (e.code != heif_error_Ok || !image) {
        why = HeifWhy(e);
        return std::nullopt;
    }
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // Each row needs at least three bytes a pixel before the next row starts.
    if (!plane || w <= 0 || h <= 0 || stride < w * 3) {
        why = "HEIF: no picture decoded";
        return std::nullopt;
    }
    RowScaler scaler;
    scaler.Start(w, h, Side, Side);
    // Rows lie stride bytes apart, which may be more than three bytes a pixel.
    for (int y = 0; y < h; ++y) scaler.AddRow(plane + static_cast<std::size_t>(y) * stride);
    return scaler.Done();
}

// A picture Side wide and 56 high: dark strips 8 rows tall at top and bottom with light holes
// (rows 2 to 5 of each 8, columns 3 to 7 of each 10), a blue-grey middle, and a light triangle
// from column 30 that narrows from 9 rows either side of the middle down to the middle row alone
// at column 47.
Picture FilmPicture() {
    Picture p;
    p.Width = Side;
    p.Height = 56;
    p.Rgb.resize(static_cast<std::size_t>(p.Width) * p.Height * 3);
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) {
            std::uint8_t* px = p.Rgb.data() + (static_cast<std::size_t>(y) * p.Width + x) * 3;
            const bool strip = y < 8 || y >= p.Height - 8;
            const bool hole = strip && (y % 8 >= 2 && y % 8 < 6) && (x % 10 >= 3 && x % 10 < 8);
            // A play mark in the middle of the frame.
            const int dx = x - 30, dy = y - p.Height / 2;
            const bool mark = !strip && dx >= 0 && dx < 18 && 2 * std::abs(dy) <= 18 - dx;
            const std::uint8_t v = hole ? 230 : strip ? 25 : mark ? 240 : 0;
            px[0] = strip || hole || mark ? v : 60;
            px[1] = strip || hole || mark ? v : 70;
            px[2] = strip || hole || mark ? v : 90;
        }
    return p;
}

Picture Oriented(const Picture& picture, int orientation) {
    // Only the values 2 to 8 change anything; 5 to 8 swap width and height.
    if (orientation < 2 || orientation > 8) return picture;
    const int w = picture.Width, h = picture.Height;
    Picture out;
    const bool swap = orientation >= 5;
    out.Width = swap ? h : w;
    out.Height = swap ? w : h;
    out.Rgb.resize(picture.Rgb.size());
    // Each output pixel is looked up in the source. Example, orientation 6 on a 4x3 picture: the
    // result is 3x4, and its top-left pixel comes from source (0, 2), the bottom-left, which is a
    // quarter turn clockwise.
    for (int dy = 0; dy < out.Height; ++dy)
        for (int dx = 0; dx < out.Width; ++dx) {
            int sx = dx, sy = dy;
            switch (orientation) {
            case 2: sx = w - 1 - dx; break;
            case 3: sx = w - 1 - dx; sy = h - 1 - dy; break;
            case 4: sy = h - 1 - dy; break;
            case 5: sx = dy; sy = dx; break;
            case 6: sx = dy; sy = h - 1 - dx; break;
            case 7: sx = w - 1 - dy; sy = h - 1 - dx; break;
            case 8: sx = w - 1 - dy; sy = dx; break;
            }
            std::memcpy(out.Rgb.data() + (static_cast<std::size_t>(dy) * out.Width + dx) * 3,
                        picture.Rgb.data() + (static_cast<std::size_t>(sy) * w + sx) * 3, 3);
        }
    return out;
}

Picture FitInto(const Picture& picture, int width, int height) {
    // A picture that fits is returned as it is; a larger one is averaged down through RowScaler,
    // keeping its shape.
    if (picture.Width <= width && picture.Height <= height) return picture;
    RowScaler scaler;
    scaler.Start(picture.Width, picture.Height, width, height);
    for (int y = 0; y < picture.Height; ++y) scaler.AddRow(picture.Rgb.data() + static_cast<std::size_t>(y) * picture.Width * 3);
    return scaler.Done();
}

std::string EncodeJpeg(const Picture& picture, int quality) {
    // A picture whose pixel bytes do not match its size gives an empty string, as does a library
    // error below.
    if (picture.Width <= 0 || picture.Height <= 0 ||
        picture.Rgb.size() != static_cast<std::size_t>(picture.Width) * picture.Height * 3)
        return {};
    jpeg_compress_struct cinfo;
    JpegError err;
    // jpeg_mem_dest allocates and grows this buffer; it is freed here on both the error path and
    // the normal one.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::string out;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.emit_message = QuietJpeg;
    jpeg_create_compress(&cinfo);
    // Nonzero when OnJpegError has jumped back; the partial output is dropped.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.Width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.Height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation tables within baseline JPEG.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast only meets libjpeg's row type; the rows are read, not written.
        JSAMPROW row[1] = {const_cast<JSAMPLE*>(picture.Rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * picture.Width * 3)};
        jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

}  // namespace thumbs
