// pixferry-export: lists what an iPad holds and copies albums or the camera's
// photos into a folder, without a window. It reads the device through the
// device library itself and makes every file with the window's own photo
// making, so both give the same files. Nothing is written but the outputs:
// the photo database is read into memory.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BackupMarks.h"
#include "CommandText.h"
#include "ExportNames.h"
#include "FileService.h"
#include "FileUtil.h"
#include "HeicCopy.h"
#include "Imaging.h"
#include "OrderedWork.h"
#include "PhotoCopy.h"
#include "PhotoDate.h"
#include "iPadcomponent.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* Usage =
    "usage: pixferry-export list [--json] [--wait SECONDS]\n"
    "                            [--new [--all-albums] [--size SIZE] [--format FORMAT] DIR]\n"
    "       pixferry-export copy [--device ID] [--wait SECONDS]\n"
    "                            (--album NAME | --all-albums | --saved-photos)\n"
    "                            [--size full|120x160|76x76|55x55] [--format jpeg|bmp]\n"
    "                            [--new] [--by-date] [--heic-as-jpeg] [--skip-existing] [-q] DIR\n"
    "\n"
    "Lists the iPads connected by USB, or copies photos from one into DIR.\n"
    "\n"
    "  list               each paired iPad (id and model), its albums with their\n"
    "                     photo counts, and the number of Saved Photos\n"
    "  --json             the list as one JSON document\n"
    "  --wait SECONDS     wait up to SECONDS for a paired iPad to appear\n"
    "  --device ID        the iPad to copy from (needed when several are connected)\n"
    "  --album NAME       copy the album of that name\n"
    "  --all-albums       copy every album, each into a folder of DIR named after it\n"
    "  --saved-photos     copy the photos taken or saved on the iPad itself\n"
    "  --size SIZE        full (default: the original files), 120x160, 76x76 or 55x55\n"
    "  --format FORMAT    jpeg (default) or bmp, for the sizes other than full\n"
    "  --new              copy only the photos whose outputs are not in DIR yet nor\n"
    "                     in its month folders DIR/YYYY/MM/, as the window leaves\n"
    "                     them unmarked: a file copied as it is counts as there\n"
    "                     by its name and size, a picture made at a smaller size\n"
    "                     by its name and a whole picture of that size, a Saved\n"
    "                     Photo by its name with any camera extension;\n"
    "                     the photos left out are counted as skipped. With list,\n"
    "                     a column before each name says how many of its photos\n"
    "                     are new in DIR for that size and format (each album in\n"
    "                     DIR itself, or with --all-albums in its folder of DIR),\n"
    "                     and the JSON names them\n"
    "  --by-date          each photo into DIR/YYYY/MM/ (an album's folder/YYYY/MM/\n"
    "                     with --all-albums) by the date it was taken: its EXIF\n"
    "                     date, else a Saved Photo's file time on the iPad, else\n"
    "                     the photo database's time; a live photo's movie goes\n"
    "                     with its picture\n"
    "  --heic-as-jpeg     Saved Photos in HEIF (.HEIC) as JPEG files (.JPG): upright,\n"
    "                     quality 92, with their EXIF and colour profile, dated\n"
    "                     when taken; a live photo's movie goes beside the JPEG;\n"
    "                     one that cannot be converted is copied as it is\n"
    "  --skip-existing    accepted for older scripts; it changes nothing, since an\n"
    "                     output already there with the same bytes is always left\n"
    "  -q, --quiet        no progress on standard error\n"
    "  -h, --help         this text\n"
    "\n"
    "Nothing in DIR is ever replaced. An output whose name holds exactly the same\n"
    "bytes is left as it is and counted as skipped; a name that holds other bytes\n"
    "keeps them, and the new output takes the next free name: \"IMG_0001 (2).JPG\".\n"
    "\n"
    "Exit status: 0 everything copied or already there; 1 some photos failed, or\n"
    "the photo database, a camera folder or an album's folder could not be read\n"
    "or made (each is named on standard error); 2 usage error, no iPad, several\n"
    "iPads without --device, an iPad that is not paired, or a folder DIR that\n"
    "cannot be written.\n";

constexpr const char* Program = "pixferry-export";

std::atomic<bool> Interrupted{false};

void OnSignal(int) { Interrupted = true; }

// An error that ends the program: one line. A usage or setup error has exit
// status 2; an iPad whose photos cannot be read has 1, as failed photos do.
struct Fatal {
    std::string Message;
    int Status = 2;
};
constexpr int ReadFailure = 1;

[[noreturn]] void Fail(std::string message, int status = 2) { throw Fatal{std::move(message), status}; }

// --- the command line

struct Options {
    std::string Command;  // "list" or "copy"
    bool Json = false;
    double WaitSeconds = 0;
    std::string Device;
    enum class Source { None, Album, AllAlbums, SavedPhotos } From = Source::None;
    std::string Album;
    int Resolution = 1;  // as the window stores it: 1 full, 2 120*160, 3 76*76, 4 55*55
    int Format = 2;      // 1 BMP, 2 JPEG
    bool HeicAsJpeg = false;
    bool Quiet = false;
    bool New = false;
    bool ByDate = false;
    std::string Folder;
};

Options ParseArguments(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
    if (args.empty()) Fail("no command given: list or copy (see --help)");
    o.Command = args[0];
    if (o.Command != "list" && o.Command != "copy") Fail("unknown command \"" + o.Command + "\": list or copy (see --help)");
    const bool copy = o.Command == "copy";
    std::vector<std::string> positional;
    bool pictureGiven = false;  // --size or --format
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i], value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            inlineValue = true;
        }
        auto take = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= args.size()) Fail(arg + " needs a value (see --help)");
            return args[++i];
        };
        auto copyOnly = [&] {
            if (!copy) Fail(arg + " belongs to copy, not to list (see --help)");
        };
        auto source = [&](Options::Source s) {
            // list --new takes --all-albums for where the albums' copies are.
            if (!(s == Options::Source::AllAlbums && !copy)) copyOnly();
            if (o.From != Options::Source::None) Fail("give one of --album, --all-albums and --saved-photos");
            o.From = s;
        };
        if (arg == "--json" && !copy) {
            o.Json = true;
        } else if (arg == "--wait") {
            const std::string text = take();
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 86400)
                Fail("--wait takes a number of seconds, not \"" + text + "\"");
            o.WaitSeconds = seconds;
        } else if (arg == "--device") {
            copyOnly();
            o.Device = take();
        } else if (arg == "--album") {
            source(Options::Source::Album);
            o.Album = take();
        } else if (arg == "--all-albums") {
            source(Options::Source::AllAlbums);
        } else if (arg == "--saved-photos") {
            source(Options::Source::SavedPhotos);
        } else if (arg == "--size") {
            pictureGiven = true;
            static const std::map<std::string, int> sizes = {{"full", 1}, {"120x160", 2}, {"76x76", 3}, {"55x55", 4}};
            const std::string text = take();
            const auto it = sizes.find(text);
            if (it == sizes.end()) Fail("--size takes full, 120x160, 76x76 or 55x55, not \"" + text + "\"");
            o.Resolution = it->second;
        } else if (arg == "--format") {
            pictureGiven = true;
            const std::string text = take();
            if (text == "jpeg") o.Format = 2;
            else if (text == "bmp") o.Format = 1;
            else Fail("--format takes jpeg or bmp, not \"" + text + "\"");
        } else if (arg == "--by-date") {
            copyOnly();
            o.ByDate = true;
        } else if (arg == "--new") {
            o.New = true;
        } else if (arg == "--heic-as-jpeg") {
            copyOnly();
            o.HeicAsJpeg = true;
        } else if (arg == "--skip-existing") {
            // What it asked for is what every copy does now.
            copyOnly();
        } else if ((arg == "-q" || arg == "--quiet") && copy) {
            o.Quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            Fail("unknown option " + arg + " for " + o.Command + " (see --help)");
        } else {
            positional.push_back(arg);
        }
    }
    if (!copy) {
        if (!o.New && (o.From != Options::Source::None || pictureGiven || !positional.empty()))
            Fail(positional.empty() ? "--all-albums, --size and --format belong to copy, or to list --new"
                                    : "list takes a folder only with --new");
        if (o.New && positional.size() != 1)
            Fail(positional.empty() ? "list --new needs the folder to look in" : "list --new takes one folder");
        if (o.New) o.Folder = positional[0];
        return o;
    }
    if (o.From == Options::Source::None) Fail("copy needs one of --album NAME, --all-albums and --saved-photos");
    if (positional.size() != 1) Fail(positional.empty() ? "copy needs a folder to copy into" : "copy takes one folder");
    o.Folder = positional[0];
    if (o.Folder.empty()) Fail("the folder name is empty");
    return o;
}

// --- devices

// Attachments as the library reports them; only the notification thread adds.
struct Attached {
    std::mutex Mutex;
    std::vector<am_device*> Devices;
    Clock::time_point LastEvent = Clock::now();
};
Attached& Attachments() {
    static Attached a;
    return a;
}

void OnDeviceNotification(am_device_notification_callback_info* info) {
    if (!info) return;
    Attached& a = Attachments();
    std::lock_guard lock(a.Mutex);
    a.LastEvent = Clock::now();
    if (info->msg == ADNCI_MSG_CONNECTED) a.Devices.push_back(info->dev);
    else if (info->msg == ADNCI_MSG_DISCONNECTED) std::erase(a.Devices, info->dev);
}

struct Device {
    am_device* Handle = nullptr;
    std::string Id;
    bool Paired = false;
    std::string Why;  // the check that failed, when not paired
    bool IPad = false;
    std::string Model;
    afc_connection* Files = nullptr;
};

// What went wrong last in a device call, for the one line that names a failure.
std::mutex LastDeviceErrorMutex;
std::string LastDeviceError;

std::string TakeLastDeviceError() {
    std::lock_guard lock(LastDeviceErrorMutex);
    return std::exchange(LastDeviceError, {});
}

// Checks a device once it is there: paired, and an iPad.
void Examine(Device& d) {
    if (d.Paired) return;
    if (const auto failed = CheckSession(d.Handle)) {
        d.Why = std::string(failed->call);
        return;
    }
    d.Paired = true;
    d.Files = OpenFileService(d.Handle);
    const auto info = d.Files ? ReadDeviceInfo(d.Files) : std::nullopt;
    if (!info) return;
    d.IPad = NamesAnIPad(*info);
    for (const auto& [key, value] : *info)
        if (key == "Model") d.Model = value;
}

// The devices attached now, examined. Waits first until the library has
// reported what is attached, then up to `wait` for `ready` to hold.
template <class Ready>
std::vector<Device> FindDevices(std::chrono::duration<double> wait, Ready ready) {
    am_device_notification* notification = nullptr;
    if (!DeviceCallOk(AMDeviceNotificationSubscribe(OnDeviceNotification, 0, 0, 0, &notification),
                      "AMDeviceNotificationSubscribe"))
        Fail("cannot watch for iPads: " + TakeLastDeviceError());
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(wait);
    // The attached devices come at once on the library's own thread: quiet
    // for a moment means all have come.
    for (;;) {
        Clock::time_point last;
        {
            std::lock_guard lock(Attachments().Mutex);
            last = Attachments().LastEvent;
        }
        const auto now = Clock::now();
        if ((now - start > 400ms && now - last > 250ms) || now - start > 3s) break;
        std::this_thread::sleep_for(50ms);
    }
    std::map<am_device*, Device> seen;
    for (;;) {
        std::vector<am_device*> handles;
        {
            std::lock_guard lock(Attachments().Mutex);
            handles = Attachments().Devices;
        }
        std::vector<Device> devices;
        for (am_device* h : handles) {
            auto [it, added] = seen.try_emplace(h);
            Device& d = it->second;
            if (added) {
                d.Handle = h;
                if (const CFStringRef id = AMDeviceCopyDeviceIdentifier(h)) d.Id = id->text;
            }
            Examine(d);
            devices.push_back(d);
        }
        TakeLastDeviceError();
        if (ready(devices) || Clock::now() >= deadline || Interrupted) return devices;
        std::this_thread::sleep_for(200ms);
    }
}

// --- what an iPad holds

struct Holdings {
    TiPad Reader;
    // Camera photos: the window's key (folder + name without extension) -> device path.
    std::vector<std::pair<std::string, std::string>> Camera;
    // The keys of the live photos among them: a picture with a movie of its name.
    std::set<std::string> Movies;
    // The photo database's time (st_mtime), read for --by-date.
    std::optional<std::int64_t> DatabaseTimeNs;
};

constexpr const char* DatabasePath = "/Photos/Photo Database";

// Whether nothing is at `path` on an iPad that still answers (a gone iPad
// has no file at all, which says nothing about the file).
bool NothingThere(afc_connection* files, const std::string& path) {
    const bool nothing = !FileType(files, path) && ReadDeviceInfo(files);
    TakeLastDeviceError();
    return nothing;
}

// Reads the photo database into `reader`. An iPad without one has no
// albums, which is an error only when albums are asked for; a database that
// cannot be read is an error, never an empty library. Returns the error.
std::string ReadLibrary(afc_connection* files, TiPad& reader, bool albumsAsked, const std::string& ipad) {
    const std::string cannot = "cannot read the photo database of " + ipad + ": ";
    TakeLastDeviceError();
    const std::uint64_t size = get_file_size(files, DatabasePath);
    if (size == 0) {
        const std::string why = TakeLastDeviceError();
        if (NothingThere(files, DatabasePath))
            return albumsAsked ? ipad + " has no photo database (" + DatabasePath + ")" : "";
        if (!why.empty()) return cannot + why;
    }
    if (size > TiPad::MaxDatabaseBytes)
        return cannot + "it is larger than " + std::to_string(TiPad::MaxDatabaseBytes >> 20) + " MiB";
    if (size > 0) {
        const auto bytes = ReadRange(files, DatabasePath, 0, static_cast<std::uint32_t>(size));
        const std::string why = TakeLastDeviceError();
        if (!bytes || bytes->Size != size)
            return cannot + (why.empty() ? "it ended after " + std::to_string(bytes ? bytes->Size : 0) + " bytes" : why);
        reader.LoadPhotoDatabaseFrom(std::string(bytes->View()));
    }
    // The reader keeps what it could read of a damaged database; without
    // these two lists it read nothing.
    if (!reader.Sections[0].Found || !reader.Sections[1].Found) return cannot + "it holds no image or album list";
    return {};
}

// "/DCIM/<folder>/<name>.<ext>": one file per base name, the extensions in
// the order the window's copy tries them. A camera folder that is there but
// cannot be listed adds a line to `errors`; one that is not there holds no photos.
// With `movies`, the keys of the pictures that have a movie of their name.
std::vector<std::pair<std::string, std::string>> CameraPhotos(afc_connection* files, const std::string& ipad,
                                                                std::vector<std::string>& errors,
                                                                std::set<std::string>* movies = nullptr) {
    const auto& Extensions = px::CameraPhotoExtensions;
    auto list = [&](const std::string& folder) {
        TakeLastDeviceError();
        auto names = TryListFolder(files, folder);
        const std::string why = TakeLastDeviceError();
        if (!names) {
            const auto type = FileType(files, folder);
            if (type ? *type == "S_IFDIR" : !NothingThere(files, folder))
                errors.push_back("cannot list the camera folder " + folder + " of " + ipad + (why.empty() ? "" : ": " + why));
            TakeLastDeviceError();
        }
        return names.value_or(std::vector<std::string>());
    };
    std::vector<std::pair<std::string, std::string>> photos;
    for (const std::string& folder : list("/DCIM")) {
        // Thumbnail and housekeeping folders, as the window's camera walk passes them over.
        if (px::PassedOverCameraFolder(folder)) continue;
        std::map<std::string, std::size_t> best;  // base name -> index into Extensions
        std::set<std::string> withMovie;
        for (const std::string& name : list("/DCIM/" + folder)) {
            for (std::size_t k = 0; k < std::size(Extensions); ++k) {
                const std::string_view ext = Extensions[k];
                if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
                const std::string base = name.substr(0, name.size() - ext.size());
                const auto it = best.find(base);
                if (it == best.end() || k < it->second) best[base] = k;
                if (ext == px::LiveMovieExtension) withMovie.insert(base);
            }
        }
        for (const auto& [base, k] : best) {
            photos.emplace_back(folder + base, "/DCIM/" + folder + "/" + base + std::string(Extensions[k]));
            if (movies && !px::IsMovieExtension(Extensions[k]) && withMovie.count(base)) movies->insert(folder + base);
        }
    }
    return photos;
}

std::size_t MemberCount(const TiPad& reader, std::size_t album) {
    const auto& members = reader.AlbumMembers[album];
    return members.empty() ? 0 : members.size() - 1;
}

std::vector<std::string> Members(const TiPad& reader, std::size_t album) {
    const auto& m = reader.AlbumMembers[album];
    return m.empty() ? std::vector<std::string>() : std::vector<std::string>(m.begin() + 1, m.end());
}

// Each album's folder name under DIR, as --all-albums lays them out: two
// albums whose names give the same folder keep apart, the number within the
// length of a name.
std::vector<std::string> AlbumFolders(const TiPad& reader) {
    std::vector<std::string> folders;
    std::set<std::string> used;
    for (const std::string& album : reader.AlbumNames) {
        const std::string base = pxexport::FolderNameFor(album);
        std::string name = base;
        for (int n = 2; used.count(name); ++n) name = px::NameWithNumber(base, n);
        used.insert(name);
        folders.push_back(name);
    }
    return folders;
}

// The photos whose outputs are not in `folder` yet, nor in its month folders:
// those the window leaves unmarked for the same size and format.
std::vector<std::string> NewPhotos(TiPad& reader, const std::vector<std::string>& keys, bool library,
                                   const std::string& folder, const Options& o) {
    std::vector<std::string> fresh;
    const backupmark::FolderIndex index(folder);
    for (const std::string& key : keys) {
        const auto sign = backupmark::SignOf(reader, key, library, o.Resolution, o.Format);
        if (!sign || !backupmark::IsBackedUp(index, *sign)) fresh.push_back(key);
    }
    return fresh;
}

std::string JsonList(const std::vector<std::string>& texts) {
    std::string json = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) json += (i ? "," : "") + pxexport::JsonString(texts[i]);
    return json + "]";
}

// --- list

int List(const Options& o) {
    auto devices = FindDevices(std::chrono::duration<double>(o.WaitSeconds), [](const std::vector<Device>& ds) {
        return std::any_of(ds.begin(), ds.end(), [](const Device& d) { return d.Paired && d.IPad; });
    });
    std::string json = "{\"devices\":[";
    int listed = 0;
    bool unread = false;
    for (const Device& d : devices) {
        if (!d.Paired) {
            std::fprintf(stderr, "%s: device %s is not paired (%s failed): unlock it and tap Trust\n", Program,
                         pxexport::Printable(d.Id).c_str(), d.Why.c_str());
            continue;
        }
        if (!d.IPad || !d.Files) continue;
        // An iPad that cannot be read whole is named, not listed as holding less.
        Holdings h;
        const std::string ipad = "the iPad " + pxexport::Printable(d.Id);
        std::vector<std::string> errors;
        if (std::string error = ReadLibrary(d.Files, h.Reader, false, ipad); !error.empty())
            errors.push_back(std::move(error));
        else
            h.Camera = CameraPhotos(d.Files, ipad, errors);
        if (!errors.empty()) {
            for (const std::string& error : errors) std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
            unread = true;
            continue;
        }
        TiPad& r = h.Reader;
        // With --new, which photos of each album, and of the Saved Photos, DIR lacks.
        std::vector<std::vector<std::string>> fresh;
        std::vector<std::string> freshCamera;
        if (o.New) {
            const std::string root = px::WithOneTrailingSlash(o.Folder);
            const std::vector<std::string> folders = AlbumFolders(r);
            for (std::size_t a = 0; a < r.AlbumNames.size(); ++a) {
                const bool own = o.From == Options::Source::AllAlbums;
                fresh.push_back(NewPhotos(r, Members(r, a), true, own ? root + folders[a] + "/" : root, o));
            }
            std::vector<std::string> keys;
            for (const auto& [key, path] : h.Camera) keys.push_back(key);
            freshCamera = NewPhotos(r, keys, false, root, o);
        }
        if (o.Json) {
            json += std::string(listed ? "," : "") + "{\"id\":" + pxexport::JsonString(d.Id) +
                    ",\"model\":" + pxexport::JsonString(d.Model) + ",\"albums\":[";
            for (std::size_t a = 0; a < r.AlbumNames.size(); ++a)
                json += std::string(a ? "," : "") + "{\"name\":" + pxexport::JsonString(r.AlbumNames[a]) +
                        ",\"photos\":" + std::to_string(MemberCount(r, a)) +
                        (o.New ? ",\"newPhotos\":" + JsonList(fresh[a]) : "") + "}";
            json += "],\"savedPhotos\":" + std::to_string(h.Camera.size()) +
                    (o.New ? ",\"newSavedPhotos\":" + JsonList(freshCamera) : "") + "}";
        } else {
            // With --new the count of new photos stands between the count and the name.
            auto counts = [&](std::size_t all, const std::vector<std::string>* news) {
                return "\t" + std::to_string(all) + (news ? "\t" + std::to_string(news->size()) : "");
            };
            std::printf("%s\t%s\n", pxexport::Printable(d.Id).c_str(), pxexport::Printable(d.Model).c_str());
            for (std::size_t a = 0; a < r.AlbumNames.size(); ++a)
                std::printf("%s\t%s\n", counts(MemberCount(r, a), o.New ? &fresh[a] : nullptr).c_str(),
                            pxexport::Printable(r.AlbumNames[a]).c_str());
            std::printf("%s\tSaved Photos\n", counts(h.Camera.size(), o.New ? &freshCamera : nullptr).c_str());
        }
        ++listed;
    }
    if (o.Json) std::printf("%s]}\n", json.c_str());
    if (unread) return ReadFailure;
    if (listed == 0) {
        if (std::none_of(devices.begin(), devices.end(), [](const Device& d) { return !d.Paired; }))
            std::fprintf(stderr, "%s: no iPad is connected\n", Program);
        return 2;
    }
    return 0;
}

// --- copy

// Progress on standard error: a bar on a terminal, a line per album otherwise.
class Progress {
public:
    Progress(bool quiet, std::size_t total) : Quiet(quiet), Bar(!quiet && ::isatty(STDERR_FILENO)), Total(total) {}

    void Photo(std::uint64_t bytes) {
        ++Done;
        Bytes += bytes;
        if (!Bar) return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - Start).count();
        const double rate = elapsed > 0 ? static_cast<double>(Bytes) / elapsed : 0;
        const double left = Done > 0 ? elapsed / static_cast<double>(Done) * static_cast<double>(Total - Done) : 0;
        const std::size_t width = 24, filled = Total ? width * Done / Total : width;
        const auto leftSeconds = static_cast<long>(left + 0.5);
        std::fprintf(stderr, "\r\033[K[%s%s] photo %zu of %zu  %.1f MiB  %.1f MiB/s  %ld:%02ld left",
                     std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(), Done, Total,
                     static_cast<double>(Bytes) / (1 << 20), rate / (1 << 20), leftSeconds / 60, leftSeconds % 60);
        Drawn = true;
    }
    // A line that must stand on its own (a failure).
    void Say(const std::string& line) {
        Clear();
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    void AlbumDone(const std::string& album, std::size_t copied, std::size_t skipped, std::size_t failed) {
        if (Quiet || Bar) return;
        std::fprintf(stderr, "%s: %zu copied, %zu skipped, %zu failed\n", pxexport::Printable(album).c_str(), copied,
                     skipped, failed);
    }
    void Clear() {
        if (Drawn) std::fputs("\r\033[K", stderr);
        Drawn = false;
    }

private:
    bool Quiet, Bar;
    std::size_t Total, Done = 0;
    std::uint64_t Bytes = 0;
    bool Drawn = false;
    Clock::time_point Start = Clock::now();
};

struct Job {
    std::string Title;                // the album's name, or "Saved Photos"
    std::string Folder;               // ending in '/'
    std::vector<std::string> Photos;  // image ids, or camera keys
    bool Camera = false;
    std::string Unmade;               // why its folder could not be made: none of its photos is copied
    std::size_t Old = 0;              // photos left out by --new: their outputs are there
};

struct Tally {
    std::size_t Copied = 0, Skipped = 0, Failed = 0;
};

// Makes the folder and checks that a file can be made in it: what went wrong, empty on success.
std::string PrepareFolder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "cannot make the folder " + folder + (ec ? ": " + ec.message() : "");
    px::TemporaryFile probe(px::WithOneTrailingSlash(folder) + "probe");
    if (!probe) return "cannot write into the folder " + folder + ": " + std::strerror(errno);
    return {};
}

// Counts an output that was placed, or found there already.
void Count(const px::Kept& kept, Tally& t) {
    if (kept.How == px::Kept::Outcome::AlreadyThere) ++t.Skipped;
    else ++t.Copied;
}

class Copier {
public:
    Copier(const Options& o, afc_connection* files, Holdings& h, std::size_t total)
        : Opt(o), Files(files), Held(h), Shown(o.Quiet, total) {
        // HEIC photos are made JPEGs side by side while the next ones are
        // fetched; within the room (a few photos fetched and not yet placed)
        // the fetches go on, past it they wait for a conversion.
        if (o.HeicAsJpeg) {
            const std::size_t threads = TOrderedWork::ConversionThreads();
            Conversions = std::make_unique<TOrderedWork>(threads, TOrderedWork::ConversionRoom(threads));
        }
    }

    Tally Run(const Job& job) {
        Tally t;
        t.Skipped = job.Old;
        if (!job.Unmade.empty()) {
            Shown.Say(std::string(Program) + ": album \"" + pxexport::Printable(job.Title) + "\": " + job.Unmade);
            t.Failed = job.Photos.size();
            for (std::size_t k = 0; k < job.Photos.size(); ++k) Shown.Photo(0);
            Shown.AlbumDone(job.Title, t.Copied, t.Skipped, t.Failed);
            return t;
        }
        const bool sideBySide = job.Camera && Conversions;
        for (const std::string& photo : job.Photos) {
            if (Interrupted || Lost) break;
            if (sideBySide) {
                CopyCameraSideBySide(job, photo);
                ReportPlaced(t, false);
                continue;
            }
            std::uint64_t bytes = 0;
            const std::string error = job.Camera ? CopyCamera(job, photo, bytes, t) : CopyLibrary(job, photo, bytes, t);
            if (!error.empty()) {
                ++t.Failed;
                Shown.Say(std::string(Program) + ": " + error);
                // A device that has gone fails every photo left: say so once.
                if (!ReadDeviceInfo(Files)) Lost = true;
                TakeLastDeviceError();
            }
            Shown.Photo(bytes);
        }
        // Interrupted or not, the photos fetched are made and placed.
        if (sideBySide) ReportPlaced(t, true);
        Shown.AlbumDone(job.Title, t.Copied, t.Skipped, t.Failed);
        return t;
    }

    bool DeviceLost() const { return Lost; }
    Progress& Shown_() { return Shown; }

private:
    std::string CopyLibrary(const Job& job, const std::string& entry, std::uint64_t& bytes, Tally& t) {
        const std::optional<std::int32_t> id = TiPad::ParseImageId(entry);
        if (!id) return "photo " + entry + " (" + job.Title + "): it is no image id";
        const photocopy::PhotoSource source =
            photocopy::FindPhotoSource(Held.Reader, *id, entry, photocopy::ResolutionCode(Opt.Resolution));
        if (source.DevicePath.empty()) return source.Note + " (" + job.Title + ")";
        if (source.Photo.Size <= 0) return "photo " + entry + " (" + job.Title + "): its stored size is " +
                                           std::to_string(source.Photo.Size);
        TakeLastDeviceError();
        const auto fetched = ReadRange(Files, source.DevicePath, static_cast<std::uint32_t>(source.Offset),
                                       static_cast<std::uint32_t>(source.Photo.Size));
        if (!fetched || fetched->Size != static_cast<std::size_t>(source.Photo.Size)) {
            const std::string why = TakeLastDeviceError();
            return "photo " + entry + " (" + job.Title + "): cannot read " + source.DevicePath + " on the iPad" +
                   (why.empty() ? "" : ": " + why);
        }
        std::optional<photodate::Month> month;
        if (Opt.ByDate) {
            if (source.Photo.FullSize) month = photodate::ExifMonthOfBytes(fetched->View());
            if (!month && Held.DatabaseTimeNs) month = photodate::MonthOfTime(*Held.DatabaseTimeNs / 1000000000);
        }
        std::string error;
        const std::optional<std::string> folder = photocopy::OutputFolder(job.Folder, month, error);
        if (!folder) return "photo " + entry + " (" + job.Title + "): " + error;
        const px::Kept kept = photocopy::MakeOutputPhotoFrom(fetched->View(), *folder, source.Photo, Opt.Format);
        if (!kept) return kept.Error + " (" + job.Title + ")";
        bytes = fetched->Size;
        Count(kept, t);
        return {};
    }

    // A camera photo copied beside its output, ready to be placed.
    struct Fetched {
        std::string Key, Device, Stem, Local;
        std::string Error;       // it could not be fetched: nothing is to be placed
        std::string MovieError;  // its live photo's movie could not be fetched
        std::uint64_t Size = 0;
    };
    // What placing it came to, for the lines and the tally.
    struct Placed {
        std::string Note;
        std::string Error;
        px::Kept::Outcome How = px::Kept::Outcome::Placed;
        std::uint64_t Bytes = 0;
    };

    Fetched FetchCamera(const Job& job, const std::string& key) {
        Fetched f;
        f.Key = key;
        const auto it = std::find_if(Held.Camera.begin(), Held.Camera.end(), [&](const auto& p) { return p.first == key; });
        if (it == Held.Camera.end()) {
            f.Error = "photo " + key + ": not on the iPad";
            return f;
        }
        f.Device = it->second;
        const std::string& device = f.Device;
        const auto interrupted = [] { return Interrupted.load(); };
        const auto failed = [&](const std::string& file, CopyOutcome outcome) {
            const std::string why = TakeLastDeviceError();
            return "photo " + key + " (" + file + "): " +
                   (outcome == CopyOutcome::Abandoned ? std::string("interrupted") : CopyOutcomeText(outcome)) +
                   (why.empty() ? "" : ": " + why);
        };
        // As the window's copy: under a hidden name beside the output, with
        // the device file's time, a live photo's movie beside it; then both
        // are placed (in the month folder with --by-date).
        f.Local = job.Folder + key;
        f.Stem = photocopy::CameraArrivalStem(f.Local);
        TakeLastDeviceError();
        f.Size = get_file_size(Files, device);
        const CopyOutcome outcome = CopyWholeFile(Files, device, f.Stem + device.substr(device.rfind('.')), interrupted,
                                                  nullptr, true);
        if (outcome != CopyOutcome::Copied) {
            f.Error = failed(device, outcome);
            return f;
        }
        if (Held.Movies.count(key)) {
            const std::string movie = device.substr(0, device.rfind('.')) + std::string(px::LiveMovieExtension);
            const std::uint64_t movieSize = get_file_size(Files, movie);
            const CopyOutcome copied = CopyWholeFile(Files, movie, f.Stem + std::string(px::LiveMovieExtension),
                                                     interrupted, nullptr, true);
            if (copied == CopyOutcome::Copied) f.Size += movieSize;
            else f.MovieError = failed(movie, copied);
        }
        return f;
    }

    Placed PlaceCamera(const Fetched& f, const photocopy::ArrivalJpeg& arrival) const {
        Placed p;
        std::string notes;
        const px::Kept kept = photocopy::PlaceConvertedArrival(arrival, f.Stem, f.Local, Opt.ByDate, &notes);
        if (!notes.empty()) p.Note = "photo " + f.Key + " (" + f.Device + "): " + notes;
        if (!kept) p.Error = "photo " + f.Key + " (" + f.Device + "): " + kept.Error;
        else if (!f.MovieError.empty()) p.Error = f.MovieError + "; the picture is in place as " + kept.Path;
        else {
            p.How = kept.How;
            p.Bytes = f.Size;
        }
        return p;
    }

    std::string CopyCamera(const Job& job, const std::string& key, std::uint64_t& bytes, Tally& t) {
        const Fetched f = FetchCamera(job, key);
        if (!f.Error.empty()) return f.Error;
        const Placed p = PlaceCamera(f, photocopy::ConvertCameraArrival(f.Stem, Opt.HeicAsJpeg));
        if (!p.Note.empty()) Shown.Say(std::string(Program) + ": " + p.Note);
        if (!p.Error.empty()) return p.Error;
        bytes = p.Bytes;
        Count({p.How, {}, {}}, t);
        return {};
    }

    // Fetched here, made a JPEG on a conversion thread, placed after the
    // photos before it; a photo that could not be fetched is told in its
    // turn too, so the lines keep the order of the photos.
    void CopyCameraSideBySide(const Job& job, const std::string& key) {
        Fetched f = FetchCamera(job, key);
        if (!f.Error.empty()) {
            // A device that has gone fails every photo left: say so once.
            if (!ReadDeviceInfo(Files)) Lost = true;
            TakeLastDeviceError();
        }
        Conversions->Give([this, f = std::move(f)]() -> TOrderedWork::Finish {
            photocopy::ArrivalJpeg arrival;
            if (f.Error.empty()) arrival = photocopy::ConvertCameraArrival(f.Stem, true);
            return [this, f, arrival = std::move(arrival)] {
                Placed p = f.Error.empty() ? PlaceCamera(f, arrival) : Placed{{}, f.Error};
                std::lock_guard lock(PlacedMutex);
                Done.push_back(std::move(p));
            };
        });
    }

    // Tells what the conversion threads placed so far, in the order of the
    // photos; with `all` once every photo given is placed.
    void ReportPlaced(Tally& t, bool all) {
        if (all) Conversions->WaitIdle();
        std::deque<Placed> done;
        {
            std::lock_guard lock(PlacedMutex);
            done.swap(Done);
        }
        for (const Placed& p : done) {
            if (!p.Note.empty()) Shown.Say(std::string(Program) + ": " + p.Note);
            if (!p.Error.empty()) {
                ++t.Failed;
                Shown.Say(std::string(Program) + ": " + p.Error);
            } else {
                Count({p.How, {}, {}}, t);
            }
            Shown.Photo(p.Bytes);
        }
    }

    const Options& Opt;
    afc_connection* Files;
    Holdings& Held;
    Progress Shown;
    bool Lost = false;
    std::mutex PlacedMutex;
    std::deque<Placed> Done;
    // Last: it places what it was given while the rest is still there.
    std::unique_ptr<TOrderedWork> Conversions;
};

Device ChooseDevice(const Options& o, const std::vector<Device>& devices) {
    std::vector<const Device*> candidates;
    for (const Device& d : devices)
        if (!d.Paired || d.IPad) candidates.push_back(&d);
    if (!o.Device.empty()) {
        const auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.Id == o.Device; });
        if (it == devices.end()) Fail("no iPad " + pxexport::Printable(o.Device) + " is connected");
        candidates = {&*it};
    }
    if (candidates.empty()) Fail("no iPad is connected");
    if (candidates.size() > 1) {
        std::string ids;
        for (const Device* d : candidates) ids += (ids.empty() ? "" : ", ") + pxexport::Printable(d->Id);
        Fail("more than one iPad is connected (" + ids + "): choose one with --device");
    }
    const Device& d = *candidates.front();
    if (!d.Paired)
        Fail("the iPad " + pxexport::Printable(d.Id) + " is not paired (" + d.Why + " failed): unlock it and tap Trust");
    if (!d.IPad) Fail("the device " + pxexport::Printable(d.Id) + " is no iPad");
    if (!d.Files) Fail("cannot open the file service of the iPad " + pxexport::Printable(d.Id));
    return d;
}

int Copy(const Options& o) {
    const auto devices = FindDevices(std::chrono::duration<double>(o.WaitSeconds), [&](const std::vector<Device>& ds) {
        return std::any_of(ds.begin(), ds.end(), [&](const Device& d) {
            return d.Paired && d.IPad && (o.Device.empty() || d.Id == o.Device);
        });
    });
    const Device device = ChooseDevice(o, devices);
    // Only what the copy needs is read: the camera photos need no database.
    Holdings held;
    std::vector<std::string> unlisted;
    if (o.From == Options::Source::SavedPhotos) {
        held.Camera = CameraPhotos(device.Files, "the iPad", unlisted, &held.Movies);
    } else if (std::string error = ReadLibrary(device.Files, held.Reader, true, "the iPad"); !error.empty()) {
        Fail(std::move(error), ReadFailure);
    } else if (o.ByDate) {
        held.DatabaseTimeNs = FileTimeNs(device.Files, DatabasePath);
        TakeLastDeviceError();
    }

    const std::string root = px::WithOneTrailingSlash(o.Folder);
    std::vector<Job> jobs;
    const TiPad& r = held.Reader;
    switch (o.From) {
    case Options::Source::Album: {
        const auto it = std::find(r.AlbumNames.begin(), r.AlbumNames.end(), o.Album);
        if (it == r.AlbumNames.end()) Fail("the iPad has no album named \"" + pxexport::Printable(o.Album) + "\"");
        const auto a = static_cast<std::size_t>(it - r.AlbumNames.begin());
        jobs.push_back({o.Album, root, Members(r, a), false, {}});
        break;
    }
    case Options::Source::AllAlbums: {
        const std::vector<std::string> folders = AlbumFolders(r);
        for (std::size_t a = 0; a < r.AlbumNames.size(); ++a)
            jobs.push_back({r.AlbumNames[a], root + folders[a] + "/", Members(r, a), false, {}});
        break;
    }
    case Options::Source::SavedPhotos: {
        Job job{"Saved Photos", root, {}, true, {}};
        for (const auto& [key, path] : held.Camera) job.Photos.push_back(key);
        jobs.push_back(std::move(job));
        break;
    }
    case Options::Source::None: break;
    }
    if (std::string error = PrepareFolder(root); !error.empty()) Fail(std::move(error));
    // An album whose folder cannot be made fails alone.
    for (Job& job : jobs)
        if (job.Folder != root) job.Unmade = PrepareFolder(job.Folder);
    for (const std::string& error : unlisted) std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
    if (o.New)
        for (Job& job : jobs) {
            if (!job.Unmade.empty()) continue;
            std::vector<std::string> fresh = NewPhotos(held.Reader, job.Photos, !job.Camera, job.Folder, o);
            job.Old = job.Photos.size() - fresh.size();
            job.Photos = std::move(fresh);
        }

    std::size_t total = 0;
    for (const Job& job : jobs) total += job.Photos.size();
    Copier copier(o, device.Files, held, total);
    Tally all;
    std::size_t old = 0;  // of the albums run: counted as skipped, not among the photos to copy
    for (const Job& job : jobs) {
        old += job.Old;
        const Tally t = copier.Run(job);
        all.Copied += t.Copied;
        all.Skipped += t.Skipped;
        all.Failed += t.Failed;
        if (copier.DeviceLost() || Interrupted) break;
    }
    copier.Shown_().Clear();
    const std::size_t notDone = total + old - all.Copied - all.Skipped - all.Failed;
    if (copier.DeviceLost())
        std::fprintf(stderr, "%s: the iPad was disconnected: %zu photos not copied\n", Program, notDone);
    else if (Interrupted)
        std::fprintf(stderr, "%s: interrupted: %zu photos not copied\n", Program, notDone);
    if (!o.Quiet)
        std::fprintf(stderr, "%zu copied, %zu skipped, %zu failed%s\n", all.Copied, all.Skipped, all.Failed,
                     notDone ? (", " + std::to_string(notDone) + " not copied").c_str() : "");
    if (Interrupted) return 130;
    return all.Failed + notDone > 0 || !unlisted.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Device calls that fail are told in the line that names the photo or the error.
    SetDeviceLog([](const std::string& line) {
        std::lock_guard lock(LastDeviceErrorMutex);
        LastDeviceError = line;
    });
    try {
        const Options o = ParseArguments(argc, argv);
        return o.Command == "list" ? List(o) : Copy(o);
    } catch (const Fatal& fatal) {
        std::fprintf(stderr, "%s: %s\n", Program, fatal.Message.c_str());
        return fatal.Status;
    }
}
