/*
 * Builds the bytes of a simulated device photo library and writes them out as a device folder. The
 * photo database is a tree of little-endian records that `Record` assembles: each record reserves
 * a fixed header, children are appended after it, and `Done` patches the total length last, so
 * children must be complete before their parent is finished. `StoreThumb`, `FullSizeEntry` and
 * `AddImage` fill a `Library`: thumbnails go into one shared store blob, and full-size pictures
 * become separate files. `PhotoDatabase` turns images and albums into the database bytes,
 * `LibraryDevice` gathers all files into a `DeviceFolder`, and `WriteDeviceFolder` puts that
 * folder on disk.
 */
#include "SampleLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include <unistd.h>

#include "Imaging.h"

namespace sampleipad {

namespace {

// Little-endian record bytes with fields patched in once lengths are known.
class Record {
public:
    // The tag is cut to four bytes and the header is zero-filled to `headerLength`; offset 4 holds
    // the header length, and offset 8 is left for `Done` or for a caller such as `ListHeader`.
    Record(std::string_view tag, std::size_t headerLength) {
        Bytes_.append(tag.substr(0, 4));
        Bytes_.resize(headerLength, '\0');
        Put32(4, static_cast<std::int32_t>(headerLength));
    }
    // Writes over bytes that must already exist; callers only patch offsets inside the fixed
    // header.
    void Put32(std::size_t at, std::int32_t v) {
        for (int k = 0; k < 4; ++k) Bytes_[at + k] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xFF);
    }
    void Put16(std::size_t at, std::uint16_t v) {
        Bytes_[at] = static_cast<char>(v & 0xFF);
        Bytes_[at + 1] = static_cast<char>(v >> 8);
    }
    void Append(std::string_view child) { Bytes_.append(child); }
    // Sets the total length at offset 8 and gives the bytes.
    std::string Done() {
        Put32(8, static_cast<std::int32_t>(Bytes_.size()));
        return std::move(Bytes_);
    }
    // Leaves offset 8 as the caller set it, unlike `Done`.
    std::string Raw() { return std::move(Bytes_); }

private:
    std::string Bytes_;
};

void Append32(std::string& out, std::int32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xFF);
}

// The lead byte sets how many continuation bytes follow, and the mask keeps its payload bits. For
// example, "É" (C3 89) gives extra 1 and c = 0x03, then (0x03 << 6) | 0x09 = 0xC9. A sequence cut
// short at the end of the input uses only the bytes present. Bytes 0x80–0xBF in lead position pass
// through as single units.
std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    for (std::size_t i = 0; i < in.size();) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        char32_t c = b0;
        int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
        if (extra) c = b0 & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < in.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        i += 1 + extra;
        // Code points above the BMP become a surrogate pair: high 0xD800 plus the top 10 bits, low
        // 0xDC00 plus the low 10 bits.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// A data object holding a string: album names in UTF-8, file names in UTF-16LE.
std::string StringObject(std::uint16_t type, std::string_view utf8, bool utf16) {
    Record r("dstr", 24);
    r.Put16(12, type);
    std::string body;
    if (utf16) {
        for (char16_t u : Utf8ToUtf16(utf8)) {
            body += static_cast<char>(u & 0xFF);
            body += static_cast<char>(u >> 8);
        }
    } else {
        body.assign(utf8);
    }
    // The tail holds the body length in bytes, the encoding, a zero word and the body, padded to a
    // multiple of four. For example, the 21-character thumb store name becomes a 42-byte UTF-16
    // body, 54 tail bytes padded to 56, and an 80-byte record.
    std::string tail;
    Append32(tail, static_cast<std::int32_t>(body.size()));
    Append32(tail, utf16 ? 2 : 1);  // encoding
    Append32(tail, 0);
    tail += body;
    tail.resize((tail.size() + 3) / 4 * 4, '\0');
    r.Append(tail);
    return r.Done();
}

// The header is 76 bytes with the size at both 24 and 40. Full-size entries (987) write 1 at
// offset 16, and other codes write 3003 plus the code: code 1 gives 3004 and code 3 gives 3006.
std::string NameRecord(const Entry& e, bool fullSizeMarker) {
    Record r("inam", 76);
    r.Put32(12, 1);  // one child: the file name
    r.Put32(16, e.ResolutionCode == 987 ? 1 : 3003 + e.ResolutionCode);
    r.Put32(20, e.Offset);
    r.Put32(24, e.Size);
    r.Put16(28, e.VertPad);
    r.Put16(30, e.HorzPad);
    r.Put16(32, e.Height);
    r.Put16(34, e.Width);
    r.Put32(40, e.Size);
    r.Put16(44, fullSizeMarker ? 1 : 0);
    r.Append(StringObject(3, e.StoredName, true));
    return r.Done();
}

std::string Container(std::uint16_t type, const std::string& nameRecord) {
    Record r("ctnr", 24);
    r.Put16(12, type);
    r.Append(nameRecord);
    return r.Done();
}

// Uses `Raw` because `Done` would overwrite the count at offset 8 with a length.
std::string ListHeader(std::string_view tag, std::int32_t count) {
    Record r(tag, 92);
    r.Put32(8, count);  // a list header's third field is its count, not a total length
    return r.Raw();
}

std::string Section(std::int32_t type, const std::string& list) {
    Record r("dsec", 96);
    r.Put32(12, type);
    r.Append(list);
    return r.Done();
}

// Creates missing parent directories and throws on a failed write, which `WriteDeviceFolder` turns
// into its error text.
void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

// A full-size file whose byte count appears here is padded by `FullSizeEntry`. The list includes
// the three slot block sizes from the header.
bool IsThumbSize(std::size_t size) {
    static constexpr std::size_t Sizes[] = {691200, 153600, 80000, 77440, 46464, 39200, 22880, 20000, 6272,
                                            4100,   3528,   3108,  2520,  6160,  12640, 38400, 614400};
    return std::find(std::begin(Sizes), std::end(Sizes), size) != std::end(Sizes);
}

}  // namespace

// Keeps the top five bits of each channel, and bit 15 is always 0. For example, r=255, g=128, b=0
// gives (16 << 5) | (31 << 10) = 0x7E00.
std::uint16_t StoredWord(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint16_t>((b >> 3) | (g >> 3) << 5 | (r >> 3) << 10);
}

// Each pad is half the spare space rounded down, and the output is the box minus twice each pad.
// It can therefore be one pixel larger than the scaled size. For example, 160x120 into 76x76
// scales by 0.475 to 76x57, vertPad = 9, and the output is 76x58.
Picture Fit(const Picture& picture, int width, int height, std::uint16_t& vertPad, std::uint16_t& horzPad) {
    const double scale = std::min(static_cast<double>(width) / picture.Width, static_cast<double>(height) / picture.Height);
    const int w = std::clamp(static_cast<int>(std::lround(picture.Width * scale)), 1, width);
    const int h = std::clamp(static_cast<int>(std::lround(picture.Height * scale)), 1, height);
    horzPad = static_cast<std::uint16_t>((width - w) / 2);
    vertPad = static_cast<std::uint16_t>((height - h) / 2);
    Picture out;
    out.Width = width - 2 * horzPad;
    out.Height = height - 2 * vertPad;
    out.Rgb.resize(static_cast<std::size_t>(out.Width) * out.Height * 3);
    // Box filter: each output pixel averages the source pixels it covers.
    for (int y = 0; y < out.Height; ++y) {
        const int y0 = y * picture.Height / out.Height;
        // `std::max` guarantees at least one source row, and the same holds for columns, so `n` is
        // never zero even when the picture is enlarged.
        const int y1 = std::max(y0 + 1, (y + 1) * picture.Height / out.Height);
        for (int x = 0; x < out.Width; ++x) {
            const int x0 = x * picture.Width / out.Width;
            const int x1 = std::max(x0 + 1, (x + 1) * picture.Width / out.Width);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += picture.At(sx, sy)[c];
            const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 3; ++c) out.At(x, y)[c] = static_cast<std::uint8_t>(sum[c] / n);
        }
    }
    return out;
}

// The block starts all zero, and that zero is the black padding. Each slot's `Bytes` equals Rows ×
// Stride: 55×112 = 6160, 79×160 = 12640 and 120×320 = 38400.
std::string StoredBlock(const Picture& fitted, const Slot& slot, std::uint16_t vertPad, std::uint16_t horzPad) {
    std::string block(static_cast<std::size_t>(slot.Bytes), '\0');
    auto put = [&](int x, int y, std::uint16_t word) {
        const std::size_t at = static_cast<std::size_t>(y) * slot.Stride + static_cast<std::size_t>(x) * 2;
        block[at] = static_cast<char>(word & 0xFF);
        block[at + 1] = static_cast<char>(word >> 8);
    };
    const int rowPixels = slot.Stride / 2;
    for (int y = 0; y < slot.Rows; ++y) {
        for (int x = 0; x < rowPixels; ++x) {
            // Stored pixels beyond the shown area get `UnusedWord`. Slot55 rows hold 56 pixels,
            // leaving one such column. Slot76 rows hold 80 pixels for 76 shown and store 79 rows
            // for 76 shown.
            if (x >= slot.Width || y >= slot.Height) {
                put(x, y, UnusedWord);
                continue;
            }
            // The fitted picture sits at the pad offset inside the shown area; anything outside it
            // is left black by the `continue`.
            const int fx = x - horzPad, fy = y - vertPad;
            if (fx < 0 || fy < 0 || fx >= fitted.Width || fy >= fitted.Height) continue;  // padding stays black
            const std::uint8_t* p = fitted.At(fx, fy);
            put(x, y, StoredWord(p[0], p[1], p[2]));
        }
    }
    return block;
}

// Repacks the pixels into the imaging library's picture type before encoding.
std::string JpegBytes(const Picture& picture, int quality) {
    return imaging::EncodeJpeg(imaging::Picture{picture.Width, picture.Height, picture.Rgb}, quality);
}

// Sections are always written in the order images, albums and the one-entry file list, and the
// header counts three of them.
std::string PhotoDatabase(const std::vector<Image>& images, const std::vector<Album>& albums) {
    std::string imageList = ListHeader("ilst", static_cast<std::int32_t>(images.size()));
    for (const Image& image : images) {
        Record r("imgr", 152);
        std::int32_t children = 0;
        // The decoy is written before the real entries and counts as a child. It claims full size
        // (marker 1, code 987) but points at the thumb store with Slot55's size at offset 0.
        if (image.SkippedContainer) {
            Entry decoy;
            decoy.ResolutionCode = 987;
            decoy.StoredName = std::string(ThumbStoreName);
            decoy.Size = Slot55.Bytes;
            r.Append(Container(5, NameRecord(decoy, true)));
            ++children;
        }
        for (const Entry& e : image.Entries) {
            // Each real entry gets its own container of type 2, and only entries with code 987
            // carry the full-size marker.
            r.Append(Container(2, NameRecord(e, e.ResolutionCode == 987)));
            ++children;
        }
        r.Put32(12, children);
        r.Put32(16, image.Id);
        r.Put32(20, image.Id * 7919 + 1);  // unique id, low half
        std::string bytes = r.Done();
        imageList += bytes;
    }

    std::string albumList = ListHeader("alst", static_cast<std::int32_t>(albums.size()));
    for (std::size_t i = 0; i < albums.size(); ++i) {
        Record r("albr", 148);
        r.Put32(12, 1);  // data objects: the name
        r.Put32(16, static_cast<std::int32_t>(albums[i].Members.size()));
        r.Put32(20, static_cast<std::int32_t>(100 + i));  // album id
        // Album ids start at 100 in list order; album 0 gets type 1 and every later album gets
        // type 2.
        r.Put16(30, i == 0 ? 1 : 2);                       // the first album is the whole library
        r.Append(StringObject(1, albums[i].Name, false));
        std::int32_t order = 0;
        // Members keep their list order, numbered from 0 within the album.
        for (std::int32_t id : albums[i].Members) {
            Record m("ambr", 40);
            m.Put32(12, order++);
            m.Put32(16, id);
            r.Append(m.Done());
        }
        albumList += r.Done();
    }

    std::string fileList = ListHeader("flst", 1);
    {
        // The single file entry repeats the 3004 that `NameRecord` writes for code 1, together
        // with Slot55's block size.
        Record f("fent", 124);
        f.Put32(16, 3004);
        f.Put32(20, Slot55.Bytes);
        fileList += f.Done();
    }

    Record header("dbhd", 132);
    header.Put32(16, 1);
    header.Put32(20, 3);  // sections
    header.Append(Section(1, imageList));
    header.Append(Section(2, albumList));
    header.Append(Section(3, fileList));
    return header.Done();
}

// Replaces each ':' with '/' under "/Photos", so ":Thumbs:F3004_1.ithmb" becomes
// "/Photos/Thumbs/F3004_1.ithmb".
std::string DevicePath(std::string_view storedName) {
    std::string path = "/Photos";
    for (char c : storedName) path += c == ':' ? '/' : c;
    return path;
}

std::string Manifest(const std::vector<Image>& images, const std::vector<Album>& albums) {
    std::string out;
    for (std::size_t i = 0; i < albums.size(); ++i) {
        out += "album " + std::to_string(i) + " " + albums[i].Name + "\n";
        for (std::int32_t id : albums[i].Members) out += "member " + std::to_string(i) + " " + std::to_string(id) + "\n";
    }
    for (const Image& image : images) {
        out += "image " + std::to_string(image.Id) + "\n";
        // Lists the first entry per code in a fixed order. The decoy is not in `Entries` and never
        // appears here; a missing code gives a `nosource` line, as for full size on every 97th
        // synthetic image.
        for (std::int32_t code : {1, 2, 3, 987}) {
            const auto e = std::find_if(image.Entries.begin(), image.Entries.end(),
                                        [&](const Entry& x) { return x.ResolutionCode == code; });
            if (e == image.Entries.end()) {
                out += "nosource " + std::to_string(image.Id) + " " + std::to_string(code) + "\n";
                continue;
            }
            out += "source " + std::to_string(image.Id) + " " + std::to_string(code) + " " + std::to_string(e->Offset) +
                   " " + std::to_string(e->Size) + " " + std::to_string(e->VertPad) + " " +
                   std::to_string(e->HorzPad) + " " + DevicePath(e->StoredName) + "\n";
        }
    }
    return out;
}

namespace {

// The offset is the store's size before this block is appended, so blocks lie back to back in call
// order. `Width` and `Height` are the fitted size, not the slot size.
Entry StoreThumb(Library& library, const Picture& picture, const Slot& slot) {
    Entry e;
    e.ResolutionCode = slot.ResolutionCode;
    e.StoredName = std::string(ThumbStoreName);
    const Picture fitted = Fit(picture, slot.Width, slot.Height, e.VertPad, e.HorzPad);
    e.Width = static_cast<std::uint16_t>(fitted.Width);
    e.Height = static_cast<std::uint16_t>(fitted.Height);
    e.Offset = static_cast<std::int32_t>(library.ThumbStore.size());
    e.Size = slot.Bytes;
    library.ThumbStore += StoredBlock(fitted, slot, e.VertPad, e.HorzPad);
    return e;
}

// `Offset` stays 0 because the picture is a file of its own; `bytes` is taken by value and moved
// into `library.Files`.
Entry FullSizeEntry(Library& library, const std::string& fullName, std::string bytes, int width, int height) {
    // A size that names a stored picture format would make the file look like a thumbnail.
    if (IsThumbSize(bytes.size())) bytes += '\0';
    Entry e;
    e.ResolutionCode = 987;
    e.StoredName = fullName;
    e.Size = static_cast<std::int32_t>(bytes.size());
    e.Width = static_cast<std::uint16_t>(width);
    e.Height = static_cast<std::uint16_t>(height);
    library.Files.emplace_back(DevicePath(fullName), std::move(bytes));
    return e;
}

}  // namespace

void AddImage(Library& library, std::int32_t id, const Picture& picture, const std::string& fullName,
              const std::string& fullSize) {
    Image image;
    image.Id = id;
    // Stores the three thumbnails in the order 55, 76, 160, so their offsets rise in that order.
    for (const Slot* slot : {&Slot55, &Slot76, &Slot160}) image.Entries.push_back(StoreThumb(library, picture, *slot));
    if (!fullSize.empty()) image.Entries.push_back(FullSizeEntry(library, fullName, fullSize, picture.Width, picture.Height));
    library.Images.push_back(std::move(image));
}

Picture PatternPicture(int width, int height, std::uint32_t seed) {
    Picture p;
    p.Width = width;
    p.Height = height;
    p.Rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // One hash of the seed sets the base colours and the circle's horizontal centre, which falls
    // between 0.3 and 0.7 of the width. Pixels inside the circle get inverted base colours, and
    // those outside get gradients that wrap at 256.
    std::uint32_t h = seed * 2654435761u + 12345u;
    const int r0 = static_cast<int>(h & 0xFF), g0 = static_cast<int>((h >> 8) & 0xFF), b0 = static_cast<int>((h >> 16) & 0xFF);
    const double cx = width * (0.3 + 0.4 * ((h >> 24) & 0xF) / 15.0), cy = height * 0.5;
    const double radius = std::min(width, height) * 0.3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = p.At(x, y);
            const bool inside = std::hypot(x - cx, y - cy) < radius;
            px[0] = static_cast<std::uint8_t>(inside ? 255 - r0 : (r0 + x * 128 / width) & 0xFF);
            px[1] = static_cast<std::uint8_t>(inside ? 255 - g0 : (g0 + y * 128 / height) & 0xFF);
            px[2] = static_cast<std::uint8_t>(inside ? 255 - b0 : b0);
        }
    }
    return p;
}

Library SyntheticLibrary(int images, int albums) {
    Library library;
    constexpr int Classes = 64;
    // The larger pictures are shared by images of one class, so that a large
    // library stays small on disk; every 55x55 picture is the image's own.
    std::map<int, std::pair<Entry, Entry>> shared;
    std::map<int, Entry> fullSize;
    // Images of one class (k % 64) share the same 76 and 160 entries with equal offsets, and the
    // same full-size file. Only the 55x55 block is stored once per image, so the store grows by
    // one block per image plus two per new class.
    for (int k = 0; k < images; ++k) {
        Image image;
        image.Id = 200 + k;
        const int cls = k % Classes;
        image.Entries.push_back(StoreThumb(library, PatternPicture(55, 55, static_cast<std::uint32_t>(image.Id)), Slot55));
        if (!shared.count(cls)) {
            const Picture big = PatternPicture(160, 120, 100000u + static_cast<std::uint32_t>(cls));
            shared[cls] = {StoreThumb(library, big, Slot76), StoreThumb(library, big, Slot160)};
        }
        image.Entries.push_back(shared[cls].first);
        image.Entries.push_back(shared[cls].second);
        // Every 97th image (k = 96, 193, …) has no full-size entry.
        if (k % 97 != 96) {
            if (!fullSize.count(cls)) {
                char name[64];
                std::snprintf(name, sizeof name, ":Full Resolution:Synthetic:S%02d.JPG", cls);
                const Picture full = PatternPicture(320, 240, 100000u + static_cast<std::uint32_t>(cls));
                fullSize[cls] = FullSizeEntry(library, name, JpegBytes(full, 85), full.Width, full.Height);
            }
            image.Entries.push_back(fullSize[cls]);
        }
        library.Images.push_back(std::move(image));
    }
    Album all{"Photo Library", {}};
    for (const Image& image : library.Images) all.Members.push_back(image.Id);
    library.Albums.push_back(std::move(all));
    // Album j takes images j−1, j−1+(albums−1), and so on, splitting the library round-robin over
    // the later albums. With albums = 3, album 1 gets the even positions and album 2 the odd ones.
    // With albums ≤ 1 the loop is skipped, so the step is never zero.
    for (int j = 1; j < albums; ++j) {
        Album a;
        a.Name = (j % 5 == 0 ? "Été " : "Album ") + std::to_string(j);
        for (int k = j - 1; k < images; k += albums - 1) a.Members.push_back(library.Images[static_cast<std::size_t>(k)].Id);
        library.Albums.push_back(std::move(a));
    }
    return library;
}

std::string WriteDeviceFolder(const std::string& out, const DeviceFolder& device, bool attach) {
    namespace fs = std::filesystem;
    const fs::path target = fs::absolute(fs::path(out).lexically_normal());
    // A trailing slash gives an empty filename, so name and parent are taken one level up instead.
    const fs::path name = target.filename().empty() ? target.parent_path().filename() : target.filename();
    const fs::path parent = target.filename().empty() ? target.parent_path().parent_path() : target.parent_path();
    std::error_code ec;
    if (fs::exists(parent / name, ec)) return (parent / name).string() + " exists already";
    // Without `attach` the folder is built in place, so a watcher can see it while it fills. With
    // `attach` a pid-suffixed dot-name is renamed into place at the end.
    const fs::path build = attach ? parent / ("." + name.string() + ".building-" + std::to_string(::getpid())) : parent / name;
    try {
        fs::create_directories(build / "files");
        std::string info;
        for (const auto& [key, value] : device.Info) info += key + "=" + value + "\n";
        WriteFile(build / "afc-info", info);
        if (!device.Pairing.empty()) WriteFile(build / "pairing", device.Pairing + "\n");
        for (const auto& [path, bytes] : device.Files) {
            // Only absolute paths without "/../" are accepted. The leading '/' is dropped so each
            // path lands under "files".
            if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos) throw std::runtime_error("bad device path " + path);
            WriteFile(build / "files" / path.substr(1), bytes);
        }
        if (attach) fs::rename(build, parent / name);
    } catch (const std::exception& e) {
        // Any failure removes what was built; without `attach` that is the target folder itself.
        fs::remove_all(build, ec);
        return e.what();
    }
    return {};
}

Library FullSizeLibrary(int photos, std::size_t bytes) {
    Library library;
    // A fixed seed makes every run produce the same bytes. One buffer is refilled per photo, so
    // each photo's contents differ, and `AddImage` copies it.
    std::mt19937 random(7);
    std::string content(bytes, '\0');
    for (int k = 0; k < photos; ++k) {
        for (char& c : content) c = static_cast<char>(random());
        char name[64];
        std::snprintf(name, sizeof name, ":Full Resolution:Bench:F%03d.JPG", k);
        AddImage(library, 1000 + k, PatternPicture(64, 48, static_cast<std::uint32_t>(k)), name, content);
    }
    library.Albums.push_back({"Photo Library", {}});
    for (const auto& image : library.Images) library.Albums[0].Members.push_back(image.Id);
    return library;
}

// File order is the database, then the thumb store, then the full-size files; the store and the
// files are moved out of `library`.
DeviceFolder LibraryDevice(Library library, std::vector<std::pair<std::string, std::string>> info) {
    DeviceFolder device;
    device.Info = std::move(info);
    device.Pairing = "paired";
    device.Files.emplace_back("/Photos/Photo Database", PhotoDatabase(library.Images, library.Albums));
    device.Files.emplace_back(DevicePath(ThumbStoreName), std::move(library.ThumbStore));
    for (auto& file : library.Files) device.Files.push_back(std::move(file));
    return device;
}

}  // namespace sampleipad
