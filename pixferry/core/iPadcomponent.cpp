/*
 * Reads the local copy of the device's photo database into image and album lists, and finds each
 * image's stored pictures. A load reads the whole file, Parse walks it with the bounds-checked
 * Reader into a separate Library, and Commit swaps that Library into the public fields, so callers
 * see either the previous lists or the new ones (partial if the parse stopped early). An image
 * lookup goes from its id through ImageIndex_ to the decimal position text in ImagePositions, then
 * to the record in Database. WalkContainers visits that record's children; ReadThumbnail decodes a
 * picture from the thumbnail store, and GetImageSource reports where a picture lies on the device.
 * A load must come first: before it the lists are empty and every lookup finds nothing.
 */
#include "iPadcomponent.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LogClass.h"
#include "UniqueFd.h"
#include "Utf8.h"

namespace {

// Bounds-checked little-endian reads. Positions are 64-bit so that a start
// plus a hostile 32-bit length cannot wrap.
class Reader {
public:
    Reader(std::string_view data, std::int64_t begin, std::int64_t end) : Data_(data), Begin_(begin), End_(end) {}
    explicit Reader(std::string_view data) : Reader(data, 0, static_cast<std::int64_t>(data.size())) {}

    // A range check that cannot overflow: count is compared with the room left instead of adding
    // it to pos. Example: End 100, pos 98, count 4 gives 4 > 2, so the read is refused.
    bool Contains(std::int64_t pos, std::int64_t count) const {
        return pos >= Begin_ && count >= 0 && pos <= End_ && count <= End_ - pos;
    }
    bool I32(std::int64_t pos, std::int32_t& value) const {
        if (!Contains(pos, 4)) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(Data_.data() + pos);
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                          static_cast<std::uint32_t>(p[2]) << 16 |
                                          static_cast<std::uint32_t>(p[3]) << 24);
        return true;
    }
    bool U16(std::int64_t pos, std::uint16_t& value) const {
        if (!Contains(pos, 2)) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(Data_.data() + pos);
        value = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        return true;
    }
    // The view points into the caller's data, so it is valid only while that string lives.
    bool Bytes(std::int64_t pos, std::int64_t count, std::string_view& out) const {
        if (!Contains(pos, count)) return false;
        out = Data_.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(count));
        return true;
    }
    // A record [pos, pos + length) that lies inside this range and is long
    // enough to hold the fields read from it.
    bool Record(std::int64_t pos, std::int32_t length, std::int32_t minLength, Reader& out) const {
        // The returned Reader shares this data but is narrowed to the record, so later reads
        // through it cannot leave the record even if its inner lengths claim more.
        if (length < minLength || !Contains(pos, length)) return false;
        out = Reader(Data_, pos, pos + length);
        return true;
    }
    std::int64_t End() const { return End_; }

private:
    std::string_view Data_;
    std::int64_t Begin_;
    std::int64_t End_;
};

// Extension of the last path component, from its last '.', the dot included.
std::string ExtensionOf(std::string_view path) {
    // Only '/' separates components. Example: "/a.b/c" gives "", because the last component "c"
    // has no dot; "/x/IMG.JPG" gives ".JPG".
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// A regular file opened for reading, with its size; no descriptor when it is
// missing or something else (O_NONBLOCK: a FIFO in the working folder cannot hang the open).
struct RegularFile {
    // If fstat fails or the path is not a regular file, the descriptor is closed again, so callers
    // need only test Fd. Size is read only after fstat succeeded.
    explicit RegularFile(const std::string& path) : Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        struct stat st;
        if (Fd && (::fstat(Fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) Fd.Reset();
        if (Fd) Size = st.st_size;
    }
    px::UniqueFd Fd;
    std::int64_t Size = 0;
};

struct ThumbFormat {
    std::int32_t Size, Width, Height, Index;
};

// Looked up by byte size alone in GetThumbFormat; the first entry with a matching size wins.
constexpr ThumbFormat Formats[] = {
    {691200, 720, 480, 1}, {153600, 320, 240, 2}, {80000, 200, 200, 3}, {77440, 220, 176, 4},
    {46464, 176, 132, 5},  {39200, 140, 140, 6},  {22880, 130, 88, 7},  {20000, 100, 100, 8},
    {6272, 56, 56, 9},     {4100, 50, 41, 10},    {3528, 42, 42, 11},   {3108, 42, 37, 12},
    {2520, 42, 30, 13},    {6160, 55, 55, 14},    {12640, 76, 76, 15},  {38400, 160, 120, 16},
    {614400, 640, 480, 17},
};

// Children of an image record whose 16-bit type equals this are passed over by WalkContainers and
// never shown to its visitor.
constexpr std::int32_t ContainerSkipped = 5;
// The index sought for CodeFullSize (987 + 13); GetImageSource then picks an entry by its marker
// instead of by its format.
constexpr std::int64_t FullSizeIndex = 1000;
// The image name record's fields end at byte 46 (the full-size marker).
constexpr std::int64_t NameRecordFields = 46;

}  // namespace

void TiPad::SetLocalFolder(std::string folder) { LocalFolder_ = std::move(folder); }

void TiPad::SetLogFolder(std::string folder) { LogFolder_ = std::move(folder); }

// Swallows any std::exception from building or writing the message, so it can be called from the
// catch blocks and from noexcept code.
void TiPad::Log(std::string_view reason) const noexcept {
    if (LogFolder_.empty()) return;
    try {
        TLogClass::WriteLog(LogFolder_, std::string("LoadPhotoDatabase:").append(reason));
    } catch (const std::exception&) {
        // Out of memory even for the message: nothing more can be done.
    }
}

// Leaves Database alone; the caller that empties the lists clears it separately.
void TiPad::ClearLists() {
    AlbumNames.clear();
    AlbumMembers.clear();
    ImageIds.clear();
    ImagePositions.clear();
    ImageIndex_.clear();
    Sections = {};
}

// Every step is a swap or a copy of plain values, so nothing here can throw or leave the fields
// half replaced. The old database text ends up in the parameter and is freed on return.
void TiPad::Commit(std::string database, Library& lib) noexcept {
    Database.swap(database);
    Sections = lib.Sections;
    ImageIds.swap(lib.ImageIds);
    ImagePositions.swap(lib.ImagePositions);
    AlbumMembers.swap(lib.AlbumMembers);
    AlbumNames.swap(lib.AlbumNames);
    ImageIndex_.swap(lib.ImageIndex);
}

void TiPad::LoadPhotoDatabase() {
    std::string content;
    try {
        const std::string path = LocalFolder_ + "adbp.ant";
        std::error_code ec;
        // Existence is tested with an error_code, so a folder that cannot be searched counts as
        // missing and leaves the previous load as it was.
        if (!std::filesystem::exists(path, ec)) return;
        bool read = false;
        RegularFile file(path);
        // A negative or oversized size, or no descriptor, leaves read false and goes to the
        // emptying branch below.
        if (file.Fd && file.Size >= 0 && static_cast<std::uint64_t>(file.Size) <= MaxDatabaseBytes) {
            content.resize(static_cast<std::size_t>(file.Size));
            read = px::ReadExactlyAt(file.Fd.Get(), content.data(), content.size(), 0);
        }
        if (!read) {
            // The lists are emptied as by a load that failed at once.
            ClearLists();
            Database.clear();
            Log("cannot read " + path);
            return;
        }
    } catch (const std::bad_alloc& e) {
        // A large file on a machine short of memory: the previous load stays.
        Log(e.what());
        return;
    }
    // Called outside the try: allocation failures in the parse are handled by
    // LoadPhotoDatabaseFrom itself.
    LoadPhotoDatabaseFrom(std::move(content));
}

void TiPad::LoadPhotoDatabaseFrom(std::string content) {
    std::string problem;
    try {
        Library lib;
        // Commit runs whatever Parse reports, so a parse that stopped early still replaces the
        // lists with the records it read. If Parse or anything before Commit runs out of memory,
        // Commit is skipped and the previous load stays.
        problem = Parse(content, lib);
        Commit(std::move(content), lib);
    } catch (const std::bad_alloc& e) {
        problem = e.what();
    }
    if (!problem.empty()) Log(problem);
}

std::string TiPad::Parse(std::string_view data, Library& lib) {
    const Reader file(data);
    const auto at = [](std::int64_t pos) { return " at " + std::to_string(pos); };

    // Sections, one after another, each kept under its type. Only the image
    // and album lists are used: a third section that does not fit is noted and
    // passed over.
    std::int32_t firstSection = 0;
    // The offset of the first section is the little-endian word at byte 4. Anything below 12 would
    // overlap the file's own header.
    if (!file.I32(4, firstSection) || firstSection < 12) return "no file header";
    std::string note;
    std::int64_t p = firstSection;
    // At most three sections. Each begins with a header (header length at +4, total length at +8,
    // type at +12) and the next starts at the previous start plus its total length. The same type
    // seen twice overwrites the earlier entry.
    for (int k = 0; k < 3; ++k) {
        std::int32_t headerLength = 0, totalLength = 0, type = 0;
        Reader section(data);
        if (!file.I32(p + 4, headerLength) || !file.I32(p + 8, totalLength) || !file.I32(p + 12, type)) {
            note = "no section header" + at(p);
            break;
        }
        if (type < 1 || type > 3) {
            note = "section of type " + std::to_string(type) + at(p);
            break;
        }
        const bool whole = file.Record(p, totalLength, 16, section);
        // A type-3 section that does not fit is still recorded, with Found false. Types 1 and 2
        // are recorded only when whole.
        if (whole || type == 3) lib.Sections[type - 1] = {totalLength, headerLength, static_cast<std::int32_t>(p), whole};
        if (!whole) {
            note = "section of type " + std::to_string(type) + at(p) + " does not fit in the file";
            break;
        }
        p += totalLength;
    }
    // The parse needs both the image list (index 0) and the album list (index 1). Without them it
    // returns the note that explains the stop, if there is one.
    if (!lib.Sections[0].Found || !lib.Sections[1].Found) return note.empty() ? "no image or album list" : note;
    // From here on a fault ends the parse; the note goes with it into the log.
    const auto stop = [&](const std::string& what) { return note.empty() ? what : note + "; " + what; };

    // The list header of a section: the first record's start and the record count.
    auto listOf = [&](const TSectionEntry& s, Reader& section, std::int64_t& first, std::int32_t& count) {
        // The section range is checked again here because Sections can hold entries from the loop
        // that only a whole record satisfied.
        if (!file.Record(s.Start, s.TotalLength, 16, section)) return false;
        const std::int64_t b = static_cast<std::int64_t>(s.Start) + s.HeaderLength;
        std::int32_t headerLength = 0;
        if (!section.I32(b + 4, headerLength) || !section.I32(b + 8, count)) return false;
        // The list header lies at section start + section header length. Its own length (at +4)
        // gives the first record, and its count (at +8) is the number of records that follow.
        if (s.HeaderLength < 16 || headerLength < 12 || count < 0 || !section.Contains(b, headerLength)) return false;
        first = b + headerLength;
        return true;
    };

    // Albums.
    Reader albums(data);
    std::int64_t a = 0;
    std::int32_t albumCount = 0;
    if (!listOf(lib.Sections[1], albums, a, albumCount)) return stop("album list" + at(lib.Sections[1].Start));
    for (std::int32_t i = 0; i < albumCount; ++i) {
        const auto bad = [&] { return stop("album " + std::to_string(i) + at(a)); };
        std::int32_t headerLength = 0, totalLength = 0, memberCount = 0;
        Reader album(data);
        // An album record has its header length at +4, total length at +8 and member count at +16,
        // so it must be at least 20 bytes long.
        if (!albums.I32(a + 4, headerLength) || !albums.I32(a + 8, totalLength) || !albums.I32(a + 16, memberCount))
            return bad();
        if (!albums.Record(a, totalLength, 20, album) || headerLength < 20 || memberCount < 0) return bad();

        const std::int64_t q = a + headerLength;
        std::int32_t h = 0, t = 0, length = 0;
        Reader name(data);
        // The name record starts after the album header. Its own header length is at +4 and its
        // total at +8; the text length sits at name start + h, and the text follows 12 bytes
        // later.
        if (!album.I32(q + 4, h) || !album.I32(q + 8, t) || !album.Record(q, t, 12, name)) return bad();
        std::string_view text;
        if (h < 12 || !name.I32(q + h, length) || !name.Bytes(q + h + 12, length, text)) return bad();
        lib.AlbumNames.push_back(px::CleanUtf8(text));
        // Element 0 of each member list is the album's position i as text, so member ids begin at
        // element 1.
        lib.AlbumMembers.push_back({std::to_string(i)});

        // Members follow the name record. Each has its length at +8 and the image id at +16 and
        // must lie inside the album record. A member shorter than 20 bytes ends the parse rather
        // than loop without advancing.
        std::int64_t r = q + t;
        for (std::int32_t m = 0; m < memberCount; ++m) {
            std::int32_t memberLength = 0, imageId = 0;
            if (!album.I32(r + 8, memberLength) || !album.I32(r + 16, imageId)) return bad();
            if (memberLength < 20 || !album.Contains(r, memberLength)) return bad();
            lib.AlbumMembers.back().push_back(std::to_string(imageId));
            r += memberLength;
        }
        a += totalLength;
    }

    // Images.
    Reader images(data);
    std::int32_t imageCount = 0;
    // p is reused here: listOf sets it to the first image record.
    if (!listOf(lib.Sections[0], images, p, imageCount)) return stop("image list" + at(lib.Sections[0].Start));
    for (std::int32_t n = 0; n < imageCount; ++n) {
        std::int32_t totalLength = 0, imageId = 0;
        if (!images.I32(p + 8, totalLength) || !images.I32(p + 16, imageId) || totalLength < 20 ||
            !images.Contains(p, totalLength))
            return stop("image " + std::to_string(n) + at(p));
        lib.ImageIds.push_back(std::to_string(imageId));
        // The record's byte offset is kept as decimal text. FindImageRecord parses it back and
        // rejects any text that is not a whole non-negative number.
        lib.ImagePositions.push_back(std::to_string(p));
        lib.ImageIndex.emplace(lib.ImageIds.back(), lib.ImageIds.size() - 1);  // the first record of an id wins
        p += totalLength;
    }
    return note;
}

void TiPad::GetThumbFormat(std::int32_t size, std::int32_t& height, std::int32_t& width,
                           std::int32_t& formatIndex) {
    for (const ThumbFormat& f : Formats) {
        if (f.Size == size) {
            height = f.Height;
            width = f.Width;
            formatIndex = f.Index;
            return;
        }
    }
    // Unknown sizes give all zeros. The callers compare the index with code + 13, which is at
    // least 14 for the declared codes, so such an entry is never taken.
    height = width = formatIndex = 0;
}

int TiPad::StoredRowStride(std::int32_t formatIndex) {
    switch (formatIndex) {
    case 14: return 112;
    case 15: return 160;
    case 16: return 320;
    default: return 0;
    }
}

void TiPad::ConvertRow(const std::uint8_t* words, int count, std::uint8_t* bgr) {
    // Each word is assembled from its low byte and then its high byte, so the result does not
    // depend on the machine's byte order.
    for (int x = 0; x < count; ++x, words += 2, bgr += 3)
        ConvertPixel(static_cast<std::uint16_t>(words[0] | words[1] << 8), bgr);
}

bool TiPad::FindImageRecord(std::int32_t imageId, Span& record) const {
    if (ImagePositions.empty()) return false;
    const std::string key = std::to_string(imageId);
    // An id that is not in the lists has no record (never the first image's).
    std::size_t index = ImageIds.size();
    const auto hit = ImageIndex_.find(key);
    // The index entry is used only if it still points at the same id text. Otherwise a linear scan
    // finds the first matching id, the same one the index would have named.
    if (hit != ImageIndex_.end() && hit->second < ImageIds.size() && ImageIds[hit->second] == key) {
        index = hit->second;
    } else {
        // The lists are public; if they were changed behind the index, search them as they are.
        for (std::size_t k = 0; k < ImageIds.size(); ++k) {
            if (ImageIds[k] == key) {
                index = k;
                break;
            }
        }
    }
    if (index >= ImagePositions.size()) return false;

    const std::string& text = ImagePositions[index];
    std::int64_t pos = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pos);
    if (ec != std::errc() || end != text.data() + text.size() || pos < 0) return false;
    std::int32_t totalLength = 0;
    const Reader db(Database);
    Reader rec(Database);
    // The total length is read at record start + 8 from the whole database, and the record must
    // hold at least the 20 bytes that image records are parsed with.
    if (!db.I32(pos + 8, totalLength) || !db.Record(pos, totalLength, 20, rec)) return false;
    record = {static_cast<std::size_t>(pos), static_cast<std::size_t>(pos) + static_cast<std::size_t>(totalLength)};
    return true;
}

template <class Visit>
void TiPad::WalkContainers(std::int32_t imageId, Visit visit) const {
    // The image record's children in order, type-5 containers passed over.
    // The visitor gets each other container with its start and header length
    // and returns true to end the walk.
    Span span;
    if (!FindImageRecord(imageId, span)) return;
    const Reader rec(Database, static_cast<std::int64_t>(span.Begin), static_cast<std::int64_t>(span.End));
    const auto start = static_cast<std::int64_t>(span.Begin);
    std::int32_t headerLength = 0, childCount = 0;
    // The child count is at +12 and the children start after the record header, which must be at
    // least 20 bytes.
    if (!rec.I32(start + 4, headerLength) || !rec.I32(start + 12, childCount) || headerLength < 20) return;

    std::int64_t s = start + headerLength;
    for (std::int32_t c = 0; c < childCount; ++c) {
        std::int32_t ch = 0, ct = 0;
        std::uint16_t type = 0;
        Reader container(Database);
        if (!rec.I32(s + 4, ch) || !rec.I32(s + 8, ct) || !rec.U16(s + 12, type)) return;
        // A child whose length does not fit inside the image record ends the walk. This also stops
        // a zero or negative length from looping in place.
        if (!rec.Record(s, ct, 14, container)) return;
        if (type != ContainerSkipped && visit(container, s, ch)) return;
        s += ct;
    }
}

std::optional<std::int32_t> TiPad::ParseImageId(std::string_view text) {
    // from_chars takes a leading '-' but no '+' or blanks; the whole text must be the number.
    std::int32_t id = 0;
    // Example: "12" gives 12 and "-7" gives -7. "+7", " 7" and "7x" give nothing, and so does
    // "3000000000", which from_chars reports as out of range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

void TiPad::ReadThumbnail(std::int32_t imageId, std::int32_t resolutionCode, TBitmap24& bitmap) {
    // The bitmap is cleared first, so every early return of the visitor below leaves it empty.
    bitmap.Clear();
    const std::int64_t sought = static_cast<std::int64_t>(resolutionCode) + 13;
    WalkContainers(imageId, [&](const Reader& container, std::int64_t s, std::int32_t ch) {
        std::int32_t offset = 0, size = 0, width = 0, height = 0, index = 0;
        // The picture's offset in the thumbnail store and its byte size are read at +20 and +24
        // past the child's header. A child too short for them ends the walk.
        if (!container.I32(s + ch + 20, offset) || !container.I32(s + ch + 24, size)) return true;
        GetThumbFormat(size, height, width, index);
        // Example: Code55 (1) seeks index 14. A size of 6160 maps to 55x55 with stride 112, so the
        // 55 rows start 112 bytes apart and each row converts 55 words (110 bytes).
        if (index == sought) {
            const int stride = StoredRowStride(index);
            if (stride == 0 || offset < 0) return true;
            RegularFile store(LocalFolder_ + "adap.ant");
            // ThumbBuffer_ is a member resized per picture, so its capacity carries over between
            // calls. The whole stored size is read even though each row uses only width words.
            ThumbBuffer_.resize(static_cast<std::size_t>(size));
            if (!store.Fd || !px::ReadExactlyAt(store.Fd.Get(), ThumbBuffer_.data(), ThumbBuffer_.size(),
                                                static_cast<std::uint64_t>(offset)))
                return true;
            bitmap.Resize(width, height);
            for (int y = 0; y < height; ++y)
                ConvertRow(ThumbBuffer_.data() + static_cast<std::size_t>(y) * stride, width, bitmap.ScanLine(y));
            return true;
        }
        return false;
    });
}

void TiPad::GetImageSource(std::int32_t imageId, std::int32_t resolutionCode, std::string& devicePath,
                           std::int32_t& offset, std::int32_t& size, std::uint16_t& vertPadding,
                           std::uint16_t& horzPadding) {
    FullResolutionFound = false;
    const std::int64_t sought = static_cast<std::int64_t>(resolutionCode) + 13;
    WalkContainers(imageId, [&](const Reader& container, std::int64_t s, std::int32_t ch) {
        const std::int64_t n = s + ch;
        std::int32_t nh = 0, entryOffset = 0, entrySize = 0, width = 0, height = 0, index = 0;
        std::uint16_t vert = 0, horz = 0, marker = 0;
        if (!container.Contains(n, NameRecordFields) || !container.I32(n + 4, nh) ||
            !container.I32(n + 20, entryOffset) || !container.I32(n + 24, entrySize) ||
            !container.U16(n + 28, vert) || !container.U16(n + 30, horz) || !container.U16(n + 44, marker))
            return true;
        vertPadding = vert;
        horzPadding = horz;
        GetThumbFormat(entrySize, height, width, index);
        // Full size takes the first entry whose 16-bit marker at +44 is 1. Any other code takes
        // the first entry whose size maps to the index sought.
        const bool taken = sought == FullSizeIndex ? marker == 1 : index == sought;
        if (taken) {
            // A byte range that cannot exist is no source.
            if (entryOffset < 0 || entrySize <= 0) return true;
            const std::int64_t q = n + nh;
            std::int32_t h = 0, length = 0;
            std::string_view name;
            if (!container.I32(q + 4, h) || h < 12 || !container.I32(q + h, length) ||
                !container.Bytes(q + h + 12, length, name))
                return true;
            // An odd trailing byte is dropped before decoding the UTF-16LE name. Example:
            // ":DCIM:IMG_1.JPG" becomes "/Photos/DCIM/IMG_1.JPG".
            std::string path = px::Utf16LeToUtf8(name.substr(0, name.size() / 2 * 2));
            for (char& ch8 : path)
                if (ch8 == ':') ch8 = '/';
            path.insert(0, "/Photos");
            if (sought == FullSizeIndex) {
                FullResolutionFound = true;
                // The extension comes from the device path as built above, so FullResolutionExt
                // keeps the name's case and its dot.
                FullResolutionExt = ExtensionOf(path);
            }
            devicePath = std::move(path);
            offset = entryOffset;
            size = entrySize;
            return true;
        }
        return false;
    });
}
