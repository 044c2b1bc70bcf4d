// EXIF: the thumbnail and orientation of a JPEG (through libexif), and a
// walker of our own over a TIFF block for the date taken and for setting the
// orientation upright in place.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>

#include "Internal.h"

namespace imaging {

namespace {

struct ExifUnref {
    void operator()(ExifData* d) const { exif_data_unref(d); }
    void operator()(ExifLog* l) const { exif_log_unref(l); }
};

void CollectExifMessage(ExifLog*, ExifLogCode, const char*, const char* format, va_list args, void* data) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    auto* messages = static_cast<std::string*>(data);
    // What it says of the thumbnail is what matters here.
    if (std::strstr(text, "humbnail")) *messages = text;
}

std::unique_ptr<ExifData, ExifUnref> LoadExif(Bytes head, std::string& messages) {
    std::unique_ptr<ExifData, ExifUnref> data(exif_data_new());
    std::unique_ptr<ExifLog, ExifUnref> log(exif_log_new());
    if (!data || !log) return nullptr;
    exif_log_set_func(log.get(), CollectExifMessage, &messages);
    exif_data_log(data.get(), log.get());
    exif_data_load_data(data.get(), head.data(), static_cast<unsigned int>(std::min<std::size_t>(head.size(), UINT32_MAX)));
    return data;
}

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
    while (at + 4 <= head.size() && head[at] == 0xFF) {
        const std::size_t length = Get(head, at + 2, 2, false);
        if (length < 2) return std::nullopt;
        if (head[at + 1] == 0xE1 && at + 10 <= head.size() && std::memcmp(&head[at + 4], "Exif\0\0", 6) == 0) {
            const std::size_t end = std::min(head.size(), at + 2 + length);
            if (end < at + 10) return std::nullopt;
            tiff = head.subspan(at + 10, end - (at + 10));
            break;
        }
        at += 2 + length;
    }
    if (tiff.size() < 8) return std::nullopt;
    const bool little = tiff[0] == 'I';
    if (!(little ? tiff[1] == 'I' : tiff[0] == 'M' && tiff[1] == 'M')) return std::nullopt;
    const auto ifdEntries = [&](std::uint32_t ifd) -> std::optional<std::uint32_t> {
        if (ifd < 8 || ifd > tiff.size() || tiff.size() - ifd < 2) return std::nullopt;
        const std::uint32_t count = Get(tiff, ifd, 2, little);
        if ((tiff.size() - ifd - 2) / 12 < count) return std::nullopt;
        return count;
    };
    const std::uint32_t ifd0 = Get(tiff, 4, 4, little);
    const auto count0 = ifdEntries(ifd0);
    if (!count0 || tiff.size() - ifd0 - 2 - 12 * std::size_t{*count0} < 4) return std::nullopt;
    const std::uint32_t ifd1 = Get(tiff, ifd0 + 2 + 12 * std::size_t{*count0}, 4, little);
    const auto count1 = ifdEntries(ifd1);
    if (!count1) return std::nullopt;
    ThumbnailClaim claim;
    claim.block = tiff.size();
    bool offset = false, length = false;
    for (std::uint32_t i = 0; i < *count1; ++i) {
        const std::size_t e = ifd1 + 2 + 12 * std::size_t{i};
        const std::uint32_t tag = Get(tiff, e, 2, little);
        if (tag == 0x0201) claim.offset = Get(tiff, e + 8, 4, little), offset = true;
        if (tag == 0x0202) claim.length = Get(tiff, e + 8, 4, little), length = true;
    }
    if (!offset || !length) return std::nullopt;
    return claim;
}

int OrientationOf(ExifData* data) {
    ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
    if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || e->size < 2 || !e->data) return 1;
    const int v = exif_get_short(e->data, exif_data_get_byte_order(data));
    return v >= 1 && v <= 8 ? v : 1;
}


// A TIFF block walked with every offset checked against its end: an entry
// or a value that lies outside is not there.
class Tiff {
public:
    explicit Tiff(Bytes block) : b_(block) {
        if (b_.size() < 8) return;
        if (b_[0] == 'I' && b_[1] == 'I') little_ = true;
        else if (!(b_[0] == 'M' && b_[1] == 'M')) return;
        valid_ = U16(2) == 42;
    }
    bool Valid() const { return valid_; }
    bool Little() const { return little_; }

    std::uint32_t U16(std::size_t at) const { return at <= b_.size() && b_.size() - at >= 2 ? Get(b_, at, 2, little_) : 0; }
    std::uint32_t U32(std::size_t at) const { return at <= b_.size() && b_.size() - at >= 4 ? Get(b_, at, 4, little_) : 0; }

    // The first IFD's offset.
    std::uint32_t First() const { return U32(4); }

    // Where the entry `tag` of the IFD at `ifd` starts, when the IFD lies wholly inside.
    std::optional<std::size_t> Entry(std::uint32_t ifd, std::uint16_t tag) const {
        if (ifd < 8 || ifd > b_.size() || b_.size() - ifd < 2) return std::nullopt;
        const std::uint32_t count = U16(ifd);
        if ((b_.size() - ifd - 2) / 12 < count) return std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t e = ifd + 2 + 12 * std::size_t{i};
            if (U16(e) == tag) return e;
        }
        return std::nullopt;
    }

    // The bytes of an entry's value: inside the entry when they fit in four, else where its offset says.
    std::optional<Bytes> Value(std::size_t entry) const {
        static constexpr std::uint8_t Sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        const std::uint32_t type = U16(entry + 2);
        const std::uint64_t count = U32(entry + 4);
        if (type == 0 || type >= std::size(Sizes)) return std::nullopt;
        const std::uint64_t size = count * Sizes[type];
        if (size <= 4) return b_.subspan(entry + 8, static_cast<std::size_t>(size));
        const std::uint32_t at = U32(entry + 8);
        if (at > b_.size() || b_.size() - at < size) return std::nullopt;
        return b_.subspan(at, static_cast<std::size_t>(size));
    }

private:
    Bytes b_;
    bool little_ = false;
    bool valid_ = false;
};

constexpr std::uint16_t OrientationTag = 0x0112;
constexpr std::uint16_t ExifIfdTag = 0x8769;
constexpr std::uint16_t DateTimeOriginalTag = 0x9003;
constexpr std::uint32_t TypeShort = 3, TypeLong = 4;

// Digits only, in the widths EXIF writes them.
std::optional<int> Number(Bytes text, std::size_t at, std::size_t digits) {
    int v = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const std::uint8_t c = text[at + k];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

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
    return data ? OrientationOf(data.get()) : 1;
}

std::optional<std::time_t> DateTaken::LocalTime() const {
    std::tm tm{};
    tm.tm_year = Year - 1900;
    tm.tm_mon = Month - 1;
    tm.tm_mday = Day;
    tm.tm_hour = Hour;
    tm.tm_min = Minute;
    tm.tm_sec = Second;
    tm.tm_isdst = -1;  // whatever the zone's rule was on that day
    const std::time_t t = std::mktime(&tm);
    // A day the calendar does not have (the 31st of April) moves; it is no date.
    if (t == static_cast<std::time_t>(-1) || tm.tm_year != Year - 1900 || tm.tm_mon != Month - 1 || tm.tm_mday != Day)
        return std::nullopt;
    return t;
}

std::optional<std::string_view> ExifDateTimeOriginal(Bytes tiff) {
    const Tiff t(tiff);
    if (!t.Valid()) return std::nullopt;
    const auto pointer = t.Entry(t.First(), ExifIfdTag);
    if (!pointer) return std::nullopt;
    const auto entry = t.Entry(t.U32(*pointer + 8), DateTimeOriginalTag);
    if (!entry || t.U16(*entry + 2) != 2 || t.U32(*entry + 4) > 64) return std::nullopt;
    const auto value = t.Value(*entry);
    if (!value) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(value->data()), value->size());
}

std::optional<DateTaken> ExifDateTaken(Bytes tiff) {
    const auto text = ExifDateTimeOriginal(tiff);
    // "YYYY:MM:DD HH:MM:SS" and its NUL; unknown parts are written as blanks.
    if (!text || text->size() < 19) return std::nullopt;
    const Bytes v = AsBytes(*text);
    if (v[4] != ':' || v[7] != ':' || v[10] != ' ' || v[13] != ':' || v[16] != ':') return std::nullopt;
    const auto year = Number(v, 0, 4), month = Number(v, 5, 2), day = Number(v, 8, 2), hour = Number(v, 11, 2),
               minute = Number(v, 14, 2), second = Number(v, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*year < 1900 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    return DateTaken{*year, *month, *day, *hour, *minute, *second};
}

int TiffOrientation(Bytes tiff) {
    const Tiff t(tiff);
    if (!t.Valid()) return 1;
    const auto entry = t.Entry(t.First(), OrientationTag);
    if (!entry || t.U32(*entry + 4) < 1) return 1;
    const std::uint32_t type = t.U16(*entry + 2);
    const std::uint32_t v = type == TypeShort ? t.U16(*entry + 8) : type == TypeLong ? t.U32(*entry + 8) : 1;
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
}

bool SetTiffOrientationUpright(std::span<std::uint8_t> tiff) {
    const Tiff t(tiff);
    if (!t.Valid()) return false;
    const std::uint32_t first = t.First();
    if (first < 8 || first > tiff.size() || tiff.size() - first < 2) return false;
    const auto entry = t.Entry(first, OrientationTag);
    if (!entry) {
        // No entry means upright; an IFD that does not fit is no TIFF to keep.
        return (tiff.size() - first - 2) / 12 >= t.U16(first);
    }
    const std::uint32_t type = t.U16(*entry + 2);
    if ((type != TypeShort && type != TypeLong) || t.U32(*entry + 4) != 1) return false;
    // One value of either type lies inside the entry itself.
    const std::size_t at = *entry + 8;
    const int width = type == TypeShort ? 2 : 4;
    for (int k = 0; k < width; ++k) tiff[at + k] = 0;
    tiff[at + (t.Little() ? 0 : width - 1)] = 1;
    return true;
}

}  // namespace imaging
