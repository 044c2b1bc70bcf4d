/*
 * Finds the month a photo was taken, from its EXIF DateTimeOriginal or else from its modification
 * time, and makes the year/month folder it goes into. ExifMonth reads only through a ReadAt
 * callback, so the same parsing serves bytes in memory (ExifMonthOfBytes) and a file read at
 * offsets (ExifMonthOfFile). A JPEG head is walked segment by segment to an Exif APP1 block. A
 * HEIF head is walked box by box to meta, whose iinf names the Exif item and whose iloc gives its
 * extents; those are fetched with further bounded reads. Both paths end in the picture library's
 * EXIF reader and MonthOfExifText.
 */
#include "PhotoDate.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Imaging.h"
#include "UniqueFd.h"

namespace photodate {

namespace {

// What is read of a file at most: its beginning, where a JPEG's EXIF block
// and a HEIF's item table stand, and then a HEIF's EXIF item wherever it lies.
constexpr std::size_t HeadBytes = 256u << 10;
// The HEIF Exif item is read up to this many bytes in total across all its extents; the rest is
// cut off.
constexpr std::size_t ExifItemBytes = 128u << 10;

// Reads `bytes` bytes big-endian from `at` without bounds checks, so every caller checks the range
// first.
std::uint32_t Be(std::string_view b, std::uint64_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<std::uint8_t>(b[static_cast<std::size_t>(at) + i]);
    return v;
}

// The TIFF structure is walked by the picture library's bounded EXIF reader.
std::optional<Month> MonthOfTiff(std::string_view bytes) {
    const auto text = imaging::ExifDateTimeOriginal(imaging::AsBytes(bytes));
    return text ? MonthOfExifText(*text) : std::nullopt;
}

// The walk starts at 2, past the start marker that ExifMonth already matched.
std::optional<Month> JpegMonth(std::string_view head) {
    std::size_t p = 2;
    while (p + 4 <= head.size()) {
        // Any byte other than 0xFF where a marker is due ends the walk.
        if (static_cast<std::uint8_t>(head[p]) != 0xFF) return std::nullopt;
        const auto marker = static_cast<std::uint8_t>(head[p + 1]);
        if (marker == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        // These markers carry no length field, so only their two marker bytes are skipped.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // the picture itself: no EXIF block came first
        // The length counts its own two bytes: 16 means 14 bytes of content, with the next marker
        // at p + 18.
        const std::size_t length = Be(head, p + 2, 2);
        if (length < 2) return std::nullopt;
        // The segment is clipped to what the head holds, so an APP1 block running past HeadBytes
        // is passed on cut short.
        const std::string_view segment = head.substr(p + 4, std::min(length - 2, head.size() - (p + 4)));
        // An Exif block without a usable date does not end the walk; a later block may still give
        // a month.
        if (marker == 0xE1 && segment.starts_with(std::string_view("Exif\0\0", 6)))
            if (const auto month = MonthOfTiff(segment.substr(6))) return month;
        p += 2 + length;
    }
    return std::nullopt;
}

// ISO base media boxes: type and the range of their content.
struct Box {
    std::string_view Type;
    // Body is where the content starts after the header, and End is one past it; both are offsets
    // into the buffer.
    std::uint64_t Body = 0, End = 0;
};

// The boxes in [begin, end) of `bytes`, in order; a box that runs past the range ends the list.
template <class Visit>
void ForEachBox(std::string_view bytes, std::uint64_t begin, std::uint64_t end, Visit visit) {
    std::uint64_t p = begin;
    // If end lies beyond the buffer, the walk lists nothing.
    while (p + 8 <= end && end <= bytes.size()) {
        std::uint64_t size = Be(bytes, p, 4), header = 8;
        // Size 1 means a 64-bit size follows the type, making a 16-byte header; size 0 means the
        // box runs to the end of the range.
        if (size == 1) {
            if (p + 16 > end) return;
            size = std::uint64_t{Be(bytes, p + 8, 4)} << 32 | Be(bytes, p + 12, 4);
            header = 16;
        } else if (size == 0) {
            size = end - p;
        }
        // A size below its own header or past the range stops the walk, so p always moves forward.
        if (size < header || size > end - p) return;
        // The walk stops after this box when visit returns true.
        if (visit(Box{bytes.substr(static_cast<std::size_t>(p) + 4, 4), p + header, p + size})) return;
        p += size;
    }
}

// Where a HEIF file keeps its EXIF item: offset and length of each extent.
struct Extent {
    std::uint64_t Offset = 0, Length = 0;
};

// iinf is a full box: a version byte and three flag bytes, then an entry count of 2 bytes for
// version 0 or 4 bytes otherwise, followed by the infe boxes.
std::optional<std::uint32_t> ExifItemId(std::string_view b, const Box& iinf) {
    if (iinf.Body + 4 > iinf.End) return std::nullopt;
    const bool wide = b[static_cast<std::size_t>(iinf.Body)] != 0;
    const std::uint64_t entries = iinf.Body + 4 + (wide ? 4 : 2);
    std::optional<std::uint32_t> found;
    ForEachBox(b, entries, iinf.End, [&](const Box& infe) {
        if (infe.Type != "infe" || infe.Body + 4 > infe.End) return false;
        const auto version = static_cast<std::uint8_t>(b[static_cast<std::size_t>(infe.Body)]);
        // Only infe versions 2 and up carry an item type, so older entries are skipped.
        if (version < 2) return false;
        const int idBytes = version == 2 ? 2 : 4;
        // The type follows the item id (2 bytes in version 2, 4 after that) and a 2-byte
        // protection index.
        const std::uint64_t type = infe.Body + 4 + idBytes + 2;
        if (type + 4 > infe.End) return false;
        if (b.substr(static_cast<std::size_t>(type), 4) != "Exif") return false;
        // The first Exif entry gives the id and ends the walk.
        found = Be(b, infe.Body + 4, idBytes);
        return true;
    });
    return found;
}

std::vector<Extent> ItemExtents(std::string_view b, const Box& iloc, std::uint32_t item) {
    std::uint64_t p = iloc.Body;
    // take reads the next field of the given width and advances p. Width 0 reads as 0 without
    // moving, width 8 is read as two 32-bit halves, and running past iloc's end fails the parse.
    const auto take = [&](int bytes, std::uint64_t& value) {
        if (bytes == 0) {
            value = 0;
            return true;
        }
        if (p + static_cast<std::uint64_t>(bytes) > iloc.End) return false;
        value = bytes == 8 ? std::uint64_t{Be(b, p, 4)} << 32 | Be(b, p + 4, 4) : Be(b, p, bytes);
        p += static_cast<std::uint64_t>(bytes);
        return true;
    };
    std::uint64_t version = 0, flags = 0, sizes = 0, sizes2 = 0, count = 0;
    if (!take(1, version) || !take(3, flags) || version > 2 || !take(1, sizes) || !take(1, sizes2) ||
        !take(version < 2 ? 2 : 4, count))
        return {};
    // Each size byte holds two field widths, high nibble and low nibble; the index width exists
    // only from version 1 on.
    const int offsetSize = static_cast<int>(sizes >> 4), lengthSize = static_cast<int>(sizes & 15);
    const int baseSize = static_cast<int>(sizes2 >> 4), indexSize = version ? static_cast<int>(sizes2 & 15) : 0;
    // Only widths 0, 4 and 8 are accepted; anything else rejects the table before any item is
    // read.
    for (const int s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8) return {};
    // Items are parsed in order, so a truncated entry before the wanted item yields no extents.
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t id = 0, method = 0, reference = 0, base = 0, extents = 0;
        if (!take(version < 2 ? 2 : 4, id) || (version && !take(2, method)) || !take(2, reference) ||
            !take(baseSize, base) || !take(2, extents))
            return {};
        std::vector<Extent> found;
        for (std::uint64_t e = 0; e < extents; ++e) {
            std::uint64_t index = 0, offset = 0, length = 0;
            if (!take(indexSize, index) || !take(offsetSize, offset) || !take(lengthSize, length)) return {};
            // An extent's file offset is the item's base offset plus the extent's own offset.
            found.push_back({base + offset, length});
        }
        // Only an item that lies in this file, at file offsets.
        if (id == item) return (method & 15) == 0 && reference == 0 ? found : std::vector<Extent>{};
    }
    return {};
}

std::optional<Month> HeifMonth(std::string_view head, const ReadAt& readAt) {
    std::optional<Box> meta;
    // Only the first top-level meta box within the head is used.
    ForEachBox(head, 0, head.size(), [&](const Box& box) {
        if (box.Type == "meta") meta = box;
        return meta.has_value();
    });
    // meta is a full box, so its children start 4 bytes into the body.
    if (!meta || meta->Body + 4 > meta->End) return std::nullopt;
    std::optional<Box> iinf, iloc;
    // Every child is visited; if iinf or iloc appears twice, the last one seen is used.
    ForEachBox(head, meta->Body + 4, meta->End, [&](const Box& box) {
        if (box.Type == "iinf") iinf = box;
        if (box.Type == "iloc") iloc = box;
        return false;
    });
    const auto item = iinf ? ExifItemId(head, *iinf) : std::nullopt;
    if (!item || !iloc) return std::nullopt;
    std::string data;
    // Extents are appended in order until ExifItemBytes is reached. A short readAt result shortens
    // data without failing.
    for (const Extent& e : ItemExtents(head, *iloc, *item)) {
        const std::size_t room = ExifItemBytes - data.size();
        // A length of 0 runs to the end of the file: as far as the bound.
        const std::size_t want = e.Length == 0 || e.Length > room ? room : static_cast<std::size_t>(e.Length);
        if (want == 0) break;
        data += readAt(e.Offset, want);
    }
    // The item: the offset of the TIFF header after these four bytes ("Exif\0\0" usually stands between).
    if (data.size() < 4) return std::nullopt;
    // The bytes 00 00 00 06 followed by "Exif\0\0" put the TIFF header at 4 + 6 = 10.
    const std::uint64_t tiff = std::uint64_t{4} + Be(data, 0, 4);
    if (tiff > data.size()) return std::nullopt;
    return MonthOfTiff(std::string_view(data).substr(static_cast<std::size_t>(tiff)));
}

}  // namespace

std::string MonthFolder(const Month& month) {
    char text[16];
    // The year is zero-padded to four digits and the month to two, each with a trailing slash:
    // year 7, month 3 gives "0007/03/".
    std::snprintf(text, sizeof text, "%04d/%02d/", month.Year, month.Number);
    return text;
}

std::optional<Month> MonthOfExifText(std::string_view text) {
    // Only the first seven characters are read: "0042:07..." gives year 42, month 7. A zero year
    // or a month outside 1 to 12 gives nothing.
    if (text.size() < 7 || text[4] != ':') return std::nullopt;
    int year = 0, number = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        if (i == 4) continue;
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        (i < 4 ? year : number) = (i < 4 ? year : number) * 10 + (text[i] - '0');
    }
    if (year < 1 || number < 1 || number > 12) return std::nullopt;
    return Month{year, number};
}

std::optional<Month> MonthOfTime(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    // A value that does not fit time_t gives nothing.
    if (static_cast<std::int64_t>(t) != seconds) return std::nullopt;
    std::tm local{};
    if (!::localtime_r(&t, &local)) return std::nullopt;
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    // Years outside 1 to 9999 are refused, which keeps MonthFolder's year at four digits; the
    // month is taken in the local time zone.
    if (year < 1 || year > 9999) return std::nullopt;
    return Month{static_cast<int>(year), local.tm_mon + 1};
}

std::optional<Month> ExifMonth(const ReadAt& readAt) {
    const std::string head = readAt(0, HeadBytes);
    const std::string_view h(head);
    // The format is judged by the head alone: the JPEG start marker, or "ftyp" at offset 4 as in
    // ISO base media files.
    if (h.starts_with("\xFF\xD8")) return JpegMonth(h);
    if (h.size() >= 8 && h.substr(4, 4) == "ftyp") return HeifMonth(h, readAt);
    return std::nullopt;
}

std::optional<Month> ExifMonthOfBytes(std::string_view bytes) {
    return ExifMonth([bytes](std::uint64_t offset, std::size_t length) {
        // A read past the end gives an empty string, and substr clips a read that runs over.
        if (offset >= bytes.size()) return std::string();
        return std::string(bytes.substr(static_cast<std::size_t>(offset), length));
    });
}

std::optional<Month> ExifMonthOfFile(const std::string& path) {
    // O_NONBLOCK: a FIFO put where a photo is expected cannot hang the open.
    px::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // Anything but a regular file gives no month, and nothing is read.
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return ExifMonth([&](std::uint64_t offset, std::size_t length) {
        if (offset >= size) return std::string();
        // Reads are clipped to the size fstat reported; a failed or short read gives an empty
        // string, which the parsers treat as missing data.
        std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)), '\0');
        if (!px::ReadExactlyAt(fd.Get(), out.data(), out.size(), offset)) return std::string();
        return out;
    });
}

std::optional<Month> FileMonth(const std::string& path) {
    struct stat st;
    // Uses the modification time and follows symlinks; a missing file gives nothing.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return MonthOfTime(st.st_mtim.tv_sec);
}

std::optional<std::string> MakeMonthFolder(const std::string& backupFolder, const Month& month, std::string& error) {
    std::string folder = backupFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += MonthFolder(month);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Success means a directory stands there afterwards, so a folder that already existed counts,
    // and a file of that name fails.
    if (!std::filesystem::is_directory(folder, ec)) {
        error = "cannot make the folder " + folder + (ec ? ": " + ec.message() : std::string());
        return std::nullopt;
    }
    return folder;
}

}  // namespace photodate
