// HEIF: the connector's thumbnails over ranged reads, and whole photos made into JPEGs.
#include <cctype>
#include <cstring>
#include <map>
#include <utility>
#include <memory>

#include <libheif/heif.h>

#include "Internal.h"

namespace imaging {

namespace {

using detail::RowScaler;
using detail::SizeText;
using detail::TooLarge;

// The bytes libheif reads. While it reads the file's structure it also reads
// the whole media data box, which it does not need for that; those bytes are
// given as zeros instead of being fetched. Later reads (the picture's own
// data, found through the item locations) are fetched for real. Small reads
// go through a cache of blocks, fetched a run at a time, so that the many
// box headers cost a few fetches.
class HeifStream {
public:
    explicit HeifStream(ByteSource& source) : source_(source), size_(source.Size()) {}

    // Finds the media data boxes at the top level.
    void ScanTopLevel() {
        std::uint64_t off = 0;
        // Walks the top-level boxes of the ISO base media layout: a 32-bit big-endian size, then a
        // four-letter type. A size of 1 means a 64-bit size follows the type, and 0 means the box
        // runs to the end of the file. At most 4096 boxes are looked at.
        for (int i = 0; i < 4096 && size_ - off >= 8 && off < size_; ++i) {
            std::uint8_t h[16];
            // A fetch that fails marks the stream failed. A box size that makes no sense only ends
            // the scan, keeping the media data boxes found so far.
            if (!Fetch(off, h, 8)) {
                failed_ = true;
                return;
            }
            std::uint64_t boxSize = Be32(h);
            std::uint64_t header = 8;
            if (boxSize == 1) {
                if (size_ - off < 16) return;
                if (!Fetch(off + 8, h + 8, 8)) {
                    failed_ = true;
                    return;
                }
                boxSize = (static_cast<std::uint64_t>(Be32(h + 8)) << 32) | Be32(h + 12);
                header = 16;
            } else if (boxSize == 0) {
                // A box whose size is 0 takes the rest: at off 500 in a 2000-byte file it is 1500
                // bytes long.
                boxSize = size_ - off;
            }
            // A box shorter than its own header, or one running past the file, ends the scan. This
            // also keeps off from passing size_, so size_ - off in the loop test never wraps.
            if (boxSize < header || boxSize > size_ - off) return;
            // The range kept is the box's content after its 8- or 16-byte header, so the header
            // itself is still fetched for real.
            if (std::memcmp(h + 4, "mdat", 4) == 0) mediaData_.push_back({off + header, off + boxSize});
            off += boxSize;
        }
    }

    // Called once libheif has read the structure. From then on media data is fetched like any
    // other bytes, since the picture's own data lies there.
    void StructureRead() { structure_ = false; }
    std::int64_t Position() const { return static_cast<std::int64_t>(pos_); }
    bool Seek(std::int64_t to) {
        if (to < 0 || static_cast<std::uint64_t>(to) > size_) return false;
        pos_ = static_cast<std::uint64_t>(to);
        return true;
    }
    // Answers libheif's wait for the file to grow. The whole file is there from the start, so a
    // target up to the size is reached and anything beyond is past the end.
    bool Has(std::int64_t target) const { return target >= 0 && static_cast<std::uint64_t>(target) <= size_; }

    bool Read(void* out, std::size_t n) {
        // A read running past the end is refused whole, with the position unmoved. Any read within
        // the file succeeds, though perhaps with zeros.
        if (pos_ > size_ || n > size_ - pos_) return false;
        auto* dst = static_cast<std::uint8_t*>(out);
        std::uint64_t at = pos_;
        const std::uint64_t end = pos_ + n;
        // The read is cut into pieces at media data boundaries, each piece either fetched or
        // zeroed. With a media data range of [100, 1000) and a 100-byte read at 50, the piece
        // 50..100 is fetched and 100..150 is zeroed, but only during the structure read.
        while (at < end) {
            std::uint64_t stop = end;
            bool zeros = false;
            if (structure_) {
                // stop falls to the end of the range the piece lies in, or to the start of the
                // next range ahead of it, whichever is nearer.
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
            // Once failed_ is set, no more fetches are made and every later byte is zero, so a
            // failure is never followed by a mix of real and zeroed data.
            if (zeros || failed_) std::memset(dst + (at - pos_), 0, len);
            at = stop;
        }
        // The position moves to the end even when bytes were zeroed, since libheif is told the
        // read succeeded.
        pos_ = end;
        return true;
    }
    // Whether a read of the source failed: nothing made of these bytes is the file's.
    bool Failed() const { return failed_; }

private:
    // Cache blocks are 16 KiB: block i holds the file's bytes from i * 16384, and the last one is
    // shorter where the file ends.
    static constexpr std::size_t Block = 16 * 1024;
    struct Range {
        std::uint64_t begin, end;
    };

    static std::uint32_t Be32(const std::uint8_t* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }

    // Reads of 32 KiB or more go straight to the source and are not cached. Smaller ones first
    // bring in any missing blocks they touch, then copy from the cached blocks across block edges.
    // A block that is absent, or too short for the offset, fails the fetch.
    bool Fetch(std::uint64_t at, std::uint8_t* out, std::size_t n) {
        if (n >= 2 * Block) return source_.ReadAt(at, out, n);
        // Example: 10 bytes at 16380 touch blocks 0 and 1, so both are fetched with one read if
        // not yet here. A read at or past the end fetches nothing and fails in the copy loop
        // below.
        if (n > 0 && at < size_ && !FetchBlocks(at / Block, (std::min<std::uint64_t>(at + n, size_) - 1) / Block))
            return false;
        while (n > 0) {
            const std::uint64_t index = at / Block;
            auto it = blocks_.find(index);
            if (it == blocks_.end()) return false;
            const auto from = static_cast<std::size_t>(at - index * Block);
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
        // Only the ends are trimmed. A block already cached between first and last is read again
        // and kept as it was, because try_emplace does not replace it.
        if (first > last) return true;
        const std::uint64_t start = first * Block;
        // The run stops at the file's end, so its last block can be shorter than Block; Fetch
        // checks for that.
        const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>((last + 1) * Block, size_) - start);
        std::vector<std::uint8_t> run(bytes);
        // If the read of the run fails, the fetch fails and none of its blocks are cached.
        if (!source_.ReadAt(start, run.data(), run.size())) return false;
        for (std::size_t from = 0; from < run.size(); from += Block) {
            const std::size_t take = std::min(Block, run.size() - from);
            blocks_.try_emplace(start / Block + from / Block, run.begin() + static_cast<std::ptrdiff_t>(from),
                                run.begin() + static_cast<std::ptrdiff_t>(from + take));
        }
        return true;
    }

    // Borrowed: the source must outlive the stream.
    ByteSource& source_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    // True until StructureRead; media data bytes are given as zeros only while it holds.
    bool structure_ = true;
    // Sticky: set by a failed fetch and never cleared. DecodeHeif checks it after each libheif
    // step that reads.
    bool failed_ = false;
    // The content ranges [begin, end) of the top-level media data boxes, in file order.
    std::vector<Range> mediaData_;
    // The block cache, keyed by block index. It grows with each small read and is freed with the
    // stream.
    std::map<std::uint64_t, std::vector<std::uint8_t>> blocks_;
};

// The functions libheif calls with the stream as its user data. Read and seek return 0 for success
// and 1 for failure.
std::int64_t HeifPosition(void* s) { return static_cast<HeifStream*>(s)->Position(); }
int HeifRead(void* data, size_t size, void* s) { return static_cast<HeifStream*>(s)->Read(data, size) ? 0 : 1; }
int HeifSeek(std::int64_t position, void* s) { return static_cast<HeifStream*>(s)->Seek(position) ? 0 : 1; }
heif_reader_grow_status HeifWait(std::int64_t target, void* s) {
    return static_cast<HeifStream*>(s)->Has(target) ? heif_reader_grow_status_size_reached
                                                     : heif_reader_grow_status_size_beyond_eof;
}

// One deleter for the three libheif handle types, picked by overload, so HeifPtr can own any of
// them.
struct HeifFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifFree>;


// A null message becomes "error". Trailing blanks are dropped so the text can be joined into
// longer ones.
std::string HeifWhy(const heif_error& e) {
    std::string text = std::string("HEIF: ") + (e.message ? e.message : "error");
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace

// Decodes the HEIF's first thumbnail, or the primary picture where that cannot be had, reading
// through the ranged stream. It then scales the result with RowScaler, giving side for both
// bounds. Each failure returns nothing and leaves its reason in why.
std::optional<Picture> DecodeHeif(ByteSource& source, std::string& why, int side) {
    if (side <= 0) {
        why = "HEIF: no size to fit";
        return std::nullopt;
    }
    HeifStream stream(source);
    // The scan must come before libheif's first read, or the media data would be fetched during
    // the structure read.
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
    heif_error e = heif_context_read_from_reader(context.get(), &reader, &stream, nullptr);
    // The structure is read, so further reads fetch the media data for real.
    stream.StructureRead();
    const std::string readFailed = "HEIF: the file could not be read";
    // A failed read is reported ahead of libheif's own error, since any error here may come from
    // the zeros given in place of the file.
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
    // Only the first listed thumbnail is tried; if it cannot be had, the primary picture is used.
    if (heif_image_handle_get_number_of_thumbnails(primary.get()) > 0) {
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), &id, 1) == 1) {
            raw = nullptr;
            if (heif_image_handle_get_thumbnail(primary.get(), id, &raw).code == heif_error_Ok) chosen.reset(raw);
        }
    }
    // what is chosen while chosen still tells whether a thumbnail was found, before primary is
    // moved into it.
    const char* what = chosen ? "HEIF thumbnail" : "HEIF picture";
    if (!chosen) chosen = std::move(primary);
    // The thumbnail item states its size as freely as the picture does.
    const int statedW = heif_image_handle_get_width(chosen.get()), statedH = heif_image_handle_get_height(chosen.get());
    // The stated size is checked before any pixel data is decoded. Negative sizes show as 0 in the
    // reason.
    if (statedW < 0 || statedH < 0 || TooLarge(static_cast<std::uint64_t>(statedW), static_cast<std::uint64_t>(statedH))) {
        why = std::string(what) + " of " +
              SizeText(static_cast<std::uint64_t>(std::max(statedW, 0)), static_cast<std::uint64_t>(std::max(statedH, 0))) +
              " pixels is not decoded";
        return std::nullopt;
    }
    heif_image* decoded = nullptr;
    e = heif_decode_image(chosen.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    HeifPtr<heif_image> image(decoded);
    // Decoding fetches the picture's data for the first time, so a failed fetch is checked again
    // here, ahead of libheif's result.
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
    // Each row must hold at least three bytes per pixel. The stride may be larger, with padding at
    // the row ends.
    if (!plane || w <= 0 || h <= 0 || stride < w * 3) {
        why = "HEIF: no picture decoded";
        return std::nullopt;
    }
    RowScaler scaler;
    scaler.Start(w, h, side, side);
    // Rows are handed over top first, stride bytes apart, so row padding never reaches the scaler.
    for (int y = 0; y < h; ++y) scaler.AddRow(plane + static_cast<std::size_t>(y) * stride);
    return scaler.Done();
}

namespace {

// What a whole photo may bring along: its EXIF block must fit one JPEG
// segment anyway, and colour profiles are a few kilobytes.
constexpr std::size_t MaxExifItem = 1u << 20;
constexpr std::size_t MaxIccProfile = 4u << 20;
// An APP1 segment holds the "Exif\0\0" mark and the TIFF block in 65533 bytes.
constexpr std::size_t MaxExifBlock = 65533 - 6;

// Rgb points into Image's plane and is valid only while Image is held. Width, Height and Stride
// describe that plane.
struct DecodedPhoto {
    HeifPtr<heif_context> Context;
    HeifPtr<heif_image_handle> Primary;
    HeifPtr<heif_image> Image;
    int Width = 0, Height = 0, Stride = 0;
    const std::uint8_t* Rgb = nullptr;
};

struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// The primary picture as it is to be shown: libheif applies the file's
// rotation and mirroring unless told to ignore them.
std::optional<DecodedPhoto> DecodePrimary(Bytes file, std::string& why) {
    // A larger file is refused before libheif sees it.
    if (file.size() > MaxWholeFile) {
        why = "HEIF: the file is larger than " + std::to_string(MaxWholeFile) + " bytes";
        return std::nullopt;
    }
    DecodedPhoto photo;
    photo.Context.reset(heif_context_alloc());
    if (!photo.Context) {
        why = "HEIF: out of memory";
        return std::nullopt;
    }
    heif_context_set_maximum_image_size_limit(photo.Context.get(), MaxDimension);
    // libheif reads the bytes without a copy, so they must outlive the photo's Context. Both
    // callers keep file for as long as they hold the photo.
    heif_error e = heif_context_read_from_memory_without_copy(photo.Context.get(), file.data(), file.size(), nullptr);
    if (e.code != heif_error_Ok) {
        why = HeifWhy(e);
        return std::nullopt;
    }
    heif_image_handle* raw = nullptr;
    e = heif_context_get_primary_image_handle(photo.Context.get(), &raw);
    photo.Primary.reset(raw);
    if (e.code != heif_error_Ok || !photo.Primary) {
        why = HeifWhy(e);
        return std::nullopt;
    }
    const int statedW = heif_image_handle_get_width(photo.Primary.get());
    const int statedH = heif_image_handle_get_height(photo.Primary.get());
    if (statedW < 0 || statedH < 0 || TooLarge(static_cast<std::uint64_t>(statedW), static_cast<std::uint64_t>(statedH))) {
        why = "HEIF picture of " +
              SizeText(static_cast<std::uint64_t>(std::max(statedW, 0)), static_cast<std::uint64_t>(std::max(statedH, 0))) +
              " pixels is not decoded";
        return std::nullopt;
    }
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) {
        why = "HEIF: out of memory";
        return std::nullopt;
    }
    // 0 keeps the rotation and mirroring applied, so the pixels come out upright, which HeifToJpeg
    // relies on when it sets the EXIF orientation upright. Deeper samples are brought to 8 bits.
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    e = heif_decode_image(photo.Primary.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
    photo.Image.reset(decoded);
    if (e.code != heif_error_Ok || !photo.Image) {
        why = HeifWhy(e);
        return std::nullopt;
    }
    photo.Width = heif_image_get_width(photo.Image.get(), heif_channel_interleaved);
    photo.Height = heif_image_get_height(photo.Image.get(), heif_channel_interleaved);
    photo.Rgb = heif_image_get_plane_readonly(photo.Image.get(), heif_channel_interleaved, &photo.Stride);
    // Only 8-bit samples are accepted, since the copy and the encoder take one byte per channel.
    if (!photo.Rgb || photo.Width <= 0 || photo.Height <= 0 || photo.Stride < photo.Width * 3 ||
        heif_image_get_bits_per_pixel_range(photo.Image.get(), heif_channel_interleaved) != 8) {
        why = "HEIF: no picture decoded";
        return std::nullopt;
    }
    return photo;
}

// The TIFF block of the primary picture's first EXIF item. The item starts
// with the big-endian offset of the block after those four bytes.
std::optional<std::vector<std::uint8_t>> ExifBlock(const heif_image_handle* primary, std::string& note) {
    heif_item_id id = 0;
    // Only the first EXIF item is read.
    if (heif_image_handle_get_list_of_metadata_block_IDs(primary, "Exif", &id, 1) != 1) return std::nullopt;
    const std::size_t size = heif_image_handle_get_metadata_size(primary, id);
    if (size > MaxExifItem) {
        note = "EXIF of " + std::to_string(size) + " bytes left out";
        return std::nullopt;
    }
    std::vector<std::uint8_t> item(size);
    // An item under four bytes has no room for the offset.
    if (size < 4 || heif_image_handle_get_metadata(primary, id, item.data()).code != heif_error_Ok) {
        note = "EXIF unreadable, left out";
        return std::nullopt;
    }
    // Example: an item of 100 bytes starting 00 00 00 06 loses 4 + 6 = 10 bytes, leaving a 90-byte
    // block. An offset above size - 4 would point past the item and is refused; size is at least 4
    // here, so the subtraction does not wrap.
    const std::uint64_t offset = (std::uint64_t{item[0]} << 24) | (item[1] << 16) | (item[2] << 8) | item[3];
    if (offset > size - 4) {
        note = "EXIF unreadable, left out";
        return std::nullopt;
    }
    item.erase(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(4 + offset));
    return item;
}

std::string IccProfile(const heif_image_handle* primary, std::string& note) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(primary);
    // An nclx description alone names the colours of sRGB for the photos of a
    // camera; a JPEG without a profile is read as sRGB, so none is written.
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(primary);
    // A profile type with no bytes is noted, as is one over the limit.
    if (size == 0 || size > MaxIccProfile) {
        note = "colour profile of " + std::to_string(size) + " bytes left out";
        return {};
    }
    std::string profile(size, '\0');
    if (heif_image_handle_get_raw_color_profile(primary, profile.data()).code != heif_error_Ok) {
        note = "colour profile unreadable, left out";
        return {};
    }
    return profile;
}

// Joins notes with "; ". An empty note adds nothing, so callers may pass one unconditionally.
void AddNote(std::string& notes, const std::string& note) {
    if (note.empty()) return;
    if (!notes.empty()) notes += "; ";
    notes += note;
}

}  // namespace

// Decodes the whole primary picture, upright and at full size, into a packed Picture.
std::optional<Picture> DecodeHeifPrimary(Bytes file, std::string& why) {
    const auto photo = DecodePrimary(file, why);
    if (!photo) return std::nullopt;
    Picture p;
    p.Width = photo->Width;
    p.Height = photo->Height;
    p.Rgb.resize(static_cast<std::size_t>(p.Width) * p.Height * 3);
    // Each row copies Width * 3 bytes and skips the stride's padding, so the rows of p.Rgb lie
    // back to back.
    for (int y = 0; y < p.Height; ++y)
        std::memcpy(p.Rgb.data() + static_cast<std::size_t>(y) * p.Width * 3,
                    photo->Rgb + static_cast<std::size_t>(y) * photo->Stride, static_cast<std::size_t>(p.Width) * 3);
    return p;
}

// Decodes the primary picture upright and encodes it as a JPEG at quality, carrying over the EXIF
// block and raw ICC profile when they can be had. What was left out is told in Notes; only a
// failed decode or encode returns nothing.
std::optional<HeifAsJpeg> HeifToJpeg(Bytes file, int quality, std::string& why) {
    const auto photo = DecodePrimary(file, why);
    if (!photo) return std::nullopt;
    HeifAsJpeg out;
    std::string note;
    std::optional<std::vector<std::uint8_t>> exif = ExifBlock(photo->Primary.get(), note);
    // note is emptied here because IccProfile writes it only on its own failures; left as it was,
    // an EXIF note would be added a second time.
    AddNote(out.Notes, std::exchange(note, {}));
    if (exif) {
        // The date is read before the checks below can drop the block, so Taken can be set even
        // when the EXIF is left out.
        out.Taken = ExifDateTaken(*exif);
        // The pixels are upright now; an orientation left as it was would turn them again.
        if (!SetTiffOrientationUpright(*exif)) {
            AddNote(out.Notes, "EXIF whose orientation cannot be set upright left out");
            exif.reset();
        } else if (exif->size() > MaxExifBlock) {
            AddNote(out.Notes, "EXIF of " + std::to_string(exif->size()) + " bytes does not fit a JPEG, left out");
            exif.reset();
        }
    }
    const std::string icc = IccProfile(photo->Primary.get(), note);
    AddNote(out.Notes, note);
    JpegOptions options;
    options.Quality = quality;
    // The view points into exif, which lives until this function returns, past the encoding.
    if (exif) options.Exif = std::string_view(reinterpret_cast<const char*>(exif->data()), exif->size());
    options.IccProfile = icc;
    // The decoded plane is handed over with its stride, so no packed copy is made.
    auto jpeg = EncodeJpeg(photo->Rgb, photo->Width, photo->Height, static_cast<std::size_t>(photo->Stride), PixelOrder::Rgb,
                           options);
    if (!jpeg) {
        why = "the JPEG encoder failed";
        return std::nullopt;
    }
    out.Jpeg = std::move(*jpeg);
    // Exif and IccProfile tell what the JPEG carries, not what the file had.
    out.Exif = exif.has_value();
    out.IccProfile = !icc.empty();
    return out;
}

bool IsHeifName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // Only four-letter extensions pass: for "IMG.HEIC" the dot is at 3 of 8, and 8 - 3 = 5. The
    // match ignores case.
    if (dot == std::string_view::npos || name.size() - dot != 5) return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "heic" || ext == "heif";
}

}  // namespace imaging
