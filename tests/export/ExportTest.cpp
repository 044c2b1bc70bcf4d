// The command-line export through the real program on simulated iPads: what
// it lists, the files it makes beside those the window's copy run makes for
// the same photos, and how it fails.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CommandText.h"
#include "ConnectorHarness.h"
#include "CopyRun.h"
#include "ExportNames.h"
#include "FileUtil.h"
#include "HeicJpegCheck.h"
#include "Imaging.h"
#include "PhotoCopy.h"
#include "SampleLibrary.h"
#include "SampleManifest.h"
#include "TestSupport.h"
#include "TodayCamera.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
    // Stays -1 unless the child exits normally, so a run killed by a signal, or a failed fork or
    // wait, never matches the statuses 0, 1 and 2 that the tests expect.
    int Status = -1;
    std::string Out, Err;
};

// Runs pixferry-export with the simulated devices of `devices`, in an empty
// working folder of its own; with `usbmuxd`, through the USB backend and the
// multiplexer at that socket instead.
Outcome Export(const std::string& devices, const std::vector<std::string>& args, const std::string& cwd = "",
               const std::string& usbmuxd = "") {
    // A fresh temporary folder by default, so the program starts in an empty working folder that
    // the test can inspect afterwards.
    const std::string folder = cwd.empty() ? pxtest::MakeTempFolder("cwd") : cwd;
    // The captured output files sit inside the working folder under dot names and are deleted
    // after reading, so a caller that checks the folder afterwards sees only what the program
    // itself left.
    const std::string out = folder + "/.stdout", err = folder + "/.stderr";
    const std::string program = pxtest::BinDir() + "pixferry-export";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    // Only the child changes its environment, so the test process and the other runs keep their
    // own variables.
    if (pid == 0) {
        // With no socket, the devices come from the simulated folder; with one, the
        // simulated-devices variable is removed so that the program can reach the devices only
        // through the multiplexer at that UNIX socket.
        if (usbmuxd.empty()) {
            ::setenv("PIXFERRY_SIMULATED_DEVICES", devices.c_str(), 1);
        } else {
            ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
            ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + usbmuxd).c_str(), 1);
        }
        // Both files are truncated on open, so a reused working folder never carries output from
        // an earlier run.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard output and standard error go to the files before the change of folder. Any
        // failed step exits with 127, which no test expects, so a broken setup fails the status
        // check instead of passing unnoticed.
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        // execv needs a null-terminated array of char pointers; they point into the child's own
        // copy of argv, which lives until the exec.
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(program.c_str(), raw.data());
        ::_exit(127);
    }
    Outcome r;
    int status = 0;
    // Waits for this child alone; the status is read only for a normal exit.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.Status = WEXITSTATUS(status);
    // Both streams are read whatever the status, so a failing run still shows its messages in the
    // assertion output.
    r.Out = pxtest::ReadFile(out);
    r.Err = pxtest::ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Every file under a folder: path relative to it -> bytes.
std::map<std::string, std::string> Tree(const std::string& folder) {
    // Maps each relative path, with '/' between folders as in "Dated/2015/05/10.JPG", to the
    // file's bytes.
    std::map<std::string, std::string> files;
    // A folder that does not exist gives an empty map, which is how the refusal tests check that
    // nothing was written.
    if (!fs::exists(folder)) return files;
    // Only regular files are listed, so an empty album folder leaves no trace here and has to be
    // checked on its own.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = pxtest::ReadFile(e.path().string());
    return files;
}

// Each call gives a new empty root, so a test sees only the devices it plugs in itself.
std::string DevicesRoot() { return pxtest::MakeTempFolder("devices"); }

// A device folder with the library's database, thumbnail store and files,
// and the simulated device's faults file when `faults` is not empty.
void Plug(const std::string& devices, const std::string& id, sampleipad::Library library,
          std::vector<std::pair<std::string, std::string>> extra = {}, const std::string& pairing = "paired",
          const std::string& faults = "") {
    // Every plugged device reports model "iPad2,1", which is the model the listing tests expect
    // after the id.
    sampleipad::DeviceFolder device =
        sampleipad::LibraryDevice(std::move(library), {{"DeviceName", "Test iPad"}, {"Model", "iPad2,1"}});
    device.Pairing = pairing;
    for (auto& file : extra) device.Files.push_back(std::move(file));
    // The folder is written under a dot name and renamed to its id only when complete, faults file
    // included, so it shows up under its id in one step, already whole; the waiting list test
    // relies on this.
    const std::string building = devices + "/." + id;
    ASSERT_EQ(sampleipad::WriteDeviceFolder(building, device, false), "");
    if (!faults.empty()) pxtest::WriteFile(building + "/faults", faults);
    fs::rename(building, devices + "/" + id);
}

// Images 10 to 14 with all three thumbnails; 10 to 13 with a full-size file
// (11's is a PNG), 14 without one. Another `variant` holds other pictures
// under the same ids and names, all but 10, which is the same in each.
sampleipad::Library SmallLibrary(std::uint32_t variant = 0) {
    sampleipad::Library library;
    // k runs from 0 to 4 for images 10 to 14, each 150 pixels high and 200 + 10k wide, so image 14
    // is 240 by 150.
    for (std::int32_t k = 0; k < 5; ++k) {
        // Image 10 (k = 0) always uses seed 3. The others add 100 per variant; image 12 uses seed
        // 5 in variant 0 and 105 in variant 1. Two variants therefore share only image 10.
        const auto seed = static_cast<std::uint32_t>(k + 3) + (k > 0 ? 100 * variant : 0);
        const auto picture = sampleipad::PatternPicture(200 + 10 * k, 150, seed);
        // Only the name marks 11 as a PNG; its full-size bytes are made by the same JPEG encoder
        // as the rest.
        const std::string ext = k == 1 ? ".PNG" : ".JPG";
        // Full-size files exist for k below 4 and get k extra 'x' bytes after the JPEG, so F3 is
        // its JPEG plus "xxx". An empty string means image 14 has no full-size file.
        const std::string full = k < 4 ? sampleipad::JpegBytes(picture, 80) + std::string(static_cast<std::size_t>(k), 'x') : "";
        sampleipad::AddImage(library, 10 + k, picture, ":Full Resolution:2026:F" + std::to_string(k) + ext, full);
    }
    // "Some" lists 13, 10 and 14 in that order, so the window comparisons below pass their keys in
    // the album's order.
    library.Albums = {{"Photo Library", {10, 11, 12, 13, 14}}, {"Some", {13, 10, 14}}};
    return library;
}

// A copy of a device file that keeps its time, as the connector makes it.
void CopyAsTheConnector(const std::string& from, const std::string& to) {
    pxtest::WriteFile(to, pxtest::ReadFile(from));
    // The time is set after writing, since writing would otherwise leave the copy stamped with the
    // moment of the copy.
    fs::last_write_time(to, fs::last_write_time(from));
}

// What the window's copy run makes in `out` for these photos: the real run,
// with a connector played by reading the device folder's files.
std::map<std::string, std::string> WindowFiles(const std::string& deviceFolder, const std::vector<std::string>& keys,
                                               bool library, int resolution, int format, bool byDate = false) {
    TiPad reader;
    const std::string connectorFolder = pxtest::MakeTempFolder("window-connector") + "/";
    // The reader loads its photo database from "adbp.ant" in its local folder, so the device's
    // database is copied there under that name with its time kept.
    CopyAsTheConnector(deviceFolder + "/files/Photos/Photo Database", connectorFolder + "adbp.ant");
    reader.SetLocalFolder(connectorFolder);
    reader.LoadPhotoDatabase();
    Settings settings;
    // Working and output folders are new for each call, so the returned tree holds only this run's
    // files.
    settings.WorkingFolder = pxtest::MakeTempFolder("window-work") + "/";
    settings.BackupPath = pxtest::MakeTempFolder("window-out") + "/";
    settings.BackupResolution = resolution;
    settings.BackupFormat = format;
    settings.FoldersByDate = byDate;
    TCopyRun run(reader, settings);
    // Any handle value works, as long as Sent and Reply receive the same one.
    constexpr wm::WPARAM connector = 77;
    // The keys are photo ids for an album run (library true) or camera stems such as
    // "100APPLEIMG_0001" for a saved-photos run.
    TCopyRun::Step step = run.Start(keys, library);
    // Each command carried out as it is sent; the replies in their order.
    std::size_t out = 0;  // sent and not answered
    // Each pass carries out every command of the current step at once, then answers one
    // outstanding command. The reply may bring new sends, and the loop stops once every sent
    // command has been answered.
    for (;;) {
        for (const TCopyRun::Command& send : step.Sends) {
            run.Sent(send.Ticket, connector);
            ++out;
            // Joining and then cutting sends the command through the same text format that the
            // connector parses, so the device path, offset, size and local path are read back as
            // the connector would read them.
            const auto joined = px::JoinCommand(send.Kind, send.Text, send.LocalPath);
            const px::ConnectorCommand cut = px::CutCommand(joined.value_or(""));
            const std::string device = deviceFolder + "/files" + cut.devicePath;
            // A byte range writes exactly those bytes of the device file to the local path; if the
            // device file is missing, nothing is written and the run sees no file.
            if (cut.kind == px::ConnectorCommand::Kind::ByteRange && pxtest::FileExists(device))
                pxtest::WriteFile(cut.localPath, pxtest::ReadFile(device).substr(cut.offset, cut.size));
            if (cut.kind == px::ConnectorCommand::Kind::CameraPhoto)
                for (const std::string_view e : px::CameraPhotoExtensions) {
                    const std::string ext(e), movie(px::LiveMovieExtension);
                    if (!pxtest::FileExists(device + ext)) continue;
                    CopyAsTheConnector(device + ext, cut.localPath + ext);
                    if (!px::IsMovieExtension(ext) && pxtest::FileExists(device + movie))
                        CopyAsTheConnector(device + movie, cut.localPath + movie);
                    break;
                }
        }
        // Stops only when nothing is outstanding; otherwise the next reply can still produce more
        // commands.
        if (out == 0) break;
        --out;
        step = run.Reply(connector);
    }
    // The comparison uses only what the run left in its backup folder.
    return Tree(settings.BackupPath);
}

// Ids become their decimal keys: {13, 10, 14} gives "13", "10", "14".
std::vector<std::string> Keys(std::initializer_list<int> ids) {
    std::vector<std::string> keys;
    for (int id : ids) keys.push_back(std::to_string(id));
    return keys;
}

// What a folder holding `before` holds once the outputs `added` have come:
// an output already there with the same bytes adds nothing, one whose name
// holds other bytes goes under the "(2)" name.
std::map<std::string, std::string> Merged(std::map<std::string, std::string> before,
                                          const std::map<std::string, std::string>& added) {
    // Starts from every file already in the folder, which nothing here removes or changes.
    std::map<std::string, std::string> after = before;
    for (const auto& [name, bytes] : added) {
        // Looks the name up in the folder as it was before, not as it is growing, so each added
        // name meets at most that one earlier file.
        const auto it = before.find(name);
        // Before {"10.JPG": A} with added {"10.JPG": B, "13.JPG": C} gives 10.JPG A, 13.JPG C and
        // B under NumberedName("10.JPG", 2); added {"10.JPG": A} changes nothing.
        if (it == before.end()) after[name] = bytes;
        else if (it->second != bytes) after[px::NumberedName(name, 2)] = bytes;
    }
    return after;
}

// Counts(2, 1) is "2 copied, 1 skipped, 0 failed\n". The closing newline keeps it from matching a
// longer line such as one that adds "2 not copied".
std::string Counts(std::size_t copied, std::size_t skipped, std::size_t failed = 0) {
    return std::to_string(copied) + " copied, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
           " failed\n";
}

}  // namespace

// Builds the sample iPad with the sampleipad tool, then derives the expected plain and JSON
// listings from the manifest that the tool writes.
TEST(ExportList, TheSampleIpadAsTextAndAsJson) {
    const std::string devices = DevicesRoot();
    const std::string manifestFile = pxtest::MakeTempFolder("manifest") + "/manifest";
    // The tool writes the device folder straight under the devices root as "sample-ipad"; a
    // nonzero exit stops the test.
    ASSERT_EQ(std::system(("\"" + pxtest::BinDir() + "sampleipad\" --out \"" + devices + "/sample-ipad\" --manifest \"" +
                           manifestFile + "\" >/dev/null")
                              .c_str()),
              0);
    const pxtest::SampleManifest manifest = pxtest::ParseSampleManifest(pxtest::ReadFile(manifestFile));
    // Requires at least three albums so the listing checks several album lines and the commas
    // between JSON entries.
    ASSERT_GE(manifest.albums.size(), 3u);

    // The sample reports model "iPad1,1", unlike the "iPad2,1" of the folders made by Plug.
    std::string text = "sample-ipad\tiPad1,1\n", json = "{\"devices\":[{\"id\":\"sample-ipad\",\"model\":\"iPad1,1\",\"albums\":[";
    for (std::size_t a = 0; a < manifest.albums.size(); ++a) {
        const std::size_t n = manifest.Members(a).size();
        // One line per album: a tab, the number of its members, a tab and the album name.
        text += "\t" + std::to_string(n) + "\t" + manifest.albums[a] + "\n";
        // Album names go through JsonString, so any quote or control character in a manifest name
        // is expected escaped.
        json += std::string(a ? "," : "") + "{\"name\":" + pxexport::JsonString(manifest.albums[a]) +
                ",\"photos\":" + std::to_string(n) + "}";
    }
    // The camera photos of the sample: one per photo file, whatever its thumbnail.
    const std::size_t camera = 5;
    // The saved-photos line always comes last, after every album.
    text += "\t" + std::to_string(camera) + "\tSaved Photos\n";
    json += "],\"savedPhotos\":" + std::to_string(camera) + "}]}\n";

    // Standard output must be exactly the listing, with nothing before or after it.
    const Outcome listed = Export(devices, {"list"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_EQ(listed.Out, text);
    // The JSON form is one object per run ending in a newline; standard error must stay empty.
    const Outcome asJson = Export(devices, {"list", "--json"});
    EXPECT_EQ(asJson.Status, 0) << asJson.Err;
    EXPECT_EQ(asJson.Out, json);
    EXPECT_EQ(asJson.Err, "");
}

TEST(ExportList, WaitsForAnIpadThatComesLater) {
    const std::string devices = DevicesRoot();
    // The device appears about 1.5 seconds after the program starts, well within the 20 seconds
    // allowed by --wait, so the listing shows it only if the program keeps looking.
    std::thread plug([&] {
        std::this_thread::sleep_for(1500ms);
        Plug(devices, "late", SmallLibrary());
    });
    // Export blocks in waitpid while the thread plugs the device; the join comes after, so the
    // thread has finished before any check.
    const Outcome r = Export(devices, {"list", "--wait", "20"});
    plug.join();
    EXPECT_EQ(r.Status, 0) << r.Err;
    // SmallLibrary has no camera files, so Saved Photos lists 0.
    EXPECT_EQ(r.Out, "late\tiPad2,1\n\t5\tPhoto Library\n\t3\tSome\n\t0\tSaved Photos\n");
}

// Copies album "Some" at every size and format and requires the same files, byte for byte, as the
// window's run with the matching resolution and format numbers.
TEST(ExportCopy, EverySizeAndFormatGivesTheWindowsFiles) {
    const std::string devices = DevicesRoot();
    Plug(devices, "ipad", SmallLibrary());
    struct Case {
        const char* size;
        const char* format;
        int resolution, backupFormat;
        std::set<std::string> names;
    };
    // Thumbnail outputs are named by id with a lowercase extension from the chosen format.
    const std::set<std::string> jpg = {"10.jpg", "13.jpg", "14.jpg"}, bmp = {"10.bmp", "13.bmp", "14.bmp"};
    // Each row pairs a size name with the window's resolution number (full 1, 120x160 2, 76x76 3,
    // 55x55 4) and a format name with its format number (bmp 1, jpeg 2).
    const Case cases[] = {
        // 14 has no full-size file: its largest thumbnail stands in, as in the window.
        {"full", "jpeg", 1, 2, {"10.JPG", "13.JPG", "14.jpg"}},
        {"full", "bmp", 1, 1, {"10.JPG", "13.JPG", "14.bmp"}},
        {"120x160", "jpeg", 2, 2, jpg},
        {"120x160", "bmp", 2, 1, bmp},
        {"76x76", "jpeg", 3, 2, jpg},
        {"76x76", "bmp", 3, 1, bmp},
        {"55x55", "jpeg", 4, 2, jpg},
        {"55x55", "bmp", 4, 1, bmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.format);
        const std::string out = pxtest::MakeTempFolder("out");
        // Each case writes into a new folder, so its outputs never meet an earlier case's.
        const Outcome r = Export(devices, {"copy", "--album", "Some", "--size", c.size, "--format", c.format, out});
        EXPECT_EQ(r.Status, 0) << r.Err;
        const auto made = Tree(out);
        std::set<std::string> names;
        for (const auto& [name, bytes] : made) names.insert(name);
        // Names are checked on their own first, so a wrong name is reported apart from a
        // difference in bytes.
        EXPECT_EQ(names, c.names);
        // Same keys in album order with library set, as the window copies an album.
        EXPECT_EQ(made, WindowFiles(devices + "/ipad", Keys({13, 10, 14}), true, c.resolution, c.backupFormat));
    }
}

// Album names become folder names: "/" turns into "_", the second album that maps to an existing
// folder name takes " (2)", ".." becomes "_", and an empty album still gets its folder.
TEST(ExportCopy, AllAlbumsGoIntoFoldersNamedAfterThem) {
    const std::string devices = DevicesRoot();
    sampleipad::Library library = SmallLibrary();
    // The first two names differ only in "/" against "_", so both map to one folder name; the
    // second comes second and takes the numbered folder.
    library.Albums = {{"Trips/2026 Ørsted 夏", {10, 11}}, {"Trips_2026 Ørsted 夏", {12}}, {"..", {13}}, {"Empty", {}}};
    Plug(devices, "ipad", library);
    const std::string out = pxtest::MakeTempFolder("out");
    const Outcome r = Export(devices, {"copy", "--all-albums", "--size", "55x55", out});
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::set<std::string> names;
    for (const auto& [name, bytes] : Tree(out)) names.insert(name);
    // Outputs are named by photo id inside each album's folder, as with a single album.
    const std::set<std::string> expected = {"Trips_2026 Ørsted 夏/10.jpg", "Trips_2026 Ørsted 夏/11.jpg",
                                            "Trips_2026 Ørsted 夏 (2)/12.jpg", "_/13.jpg"};
    EXPECT_EQ(names, expected);
    // Tree lists files only, so the empty album's folder is checked directly.
    EXPECT_TRUE(fs::is_directory(out + "/Empty"));
    // Not a terminal: one line per album.
    EXPECT_NE(r.Err.find("Trips/2026 Ørsted 夏: 2 copied, 0 skipped, 0 failed\n"), std::string::npos) << r.Err;
}

// Only files in the camera folders under /DCIM are copied. Each output name is the camera folder
// followed by the file name, with no separator.
TEST(ExportCopy, SavedPhotosAreTheCameraFiles) {
    const std::string devices = DevicesRoot();
    // IMG_0001 is a live photo, a JPEG and a movie (both are taken),
    // IMG_0002 only a movie; the .MISC folder holds thumbnails only.
    Plug(devices, "ipad", SmallLibrary(),
         {{"/DCIM/100APPLE/IMG_0001.JPG", "jpeg bytes"},
          {"/DCIM/100APPLE/IMG_0001.MOV", "movie bytes"},
          {"/DCIM/100APPLE/IMG_0001.THM", "thumb"},
          {"/DCIM/100APPLE/IMG_0002.MOV", "second movie"},
          {"/DCIM/101APPLE/IMG_0100.PNG", "png bytes"},
          {"/DCIM/.MISC/IMG_0009.JPG", "not a camera photo"}});
    const std::string out = pxtest::MakeTempFolder("out");
    const Outcome r = Export(devices, {"copy", "--saved-photos", out});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The .THM thumbnail and everything under .MISC are absent, and the live photo brings both its
    // files.
    const std::map<std::string, std::string> expected = {{"100APPLEIMG_0001.JPG", "jpeg bytes"},
                                                         {"100APPLEIMG_0001.MOV", "movie bytes"},
                                                         {"100APPLEIMG_0002.MOV", "second movie"},
                                                         {"101APPLEIMG_0100.PNG", "png bytes"}};
    EXPECT_EQ(Tree(out), expected);
    // Window keys for camera photos are these stems without extension, with library off.
    EXPECT_EQ(Tree(out), WindowFiles(devices + "/ipad", {"100APPLEIMG_0001", "100APPLEIMG_0002", "101APPLEIMG_0100"},
                                     false, 1, 2));
}

// --heic-as-jpeg: every HEIC of a today's iPad as an upright, dated JPEG with
// its EXIF and profile; the rest as without it; a HEIC that cannot be
// decoded copied as it is, with a line that says so.
TEST(ExportCopy, HeicAsJpegMakesJpegsOfTheHeicPhotos) {
    // Compares a run with --heic-as-jpeg against a plain run of the same device: non-HEIF files
    // must be the same, and each HEIF must be replaced by a JPEG.
    const std::string devices = DevicesRoot();
    std::vector<std::pair<std::string, std::string>> files;
    for (const sampleipad::CameraFile& f : sampleipad::TodayCameraFiles()) files.emplace_back(f.Path, f.Bytes);
    // The first 3000 bytes of the first camera file under a new HEIC name give a HEIC that the
    // test expects to fail decoding.
    files.emplace_back("/DCIM/102APPLE/IMG_0200.HEIC", files.front().second.substr(0, 3000));
    Plug(devices, "ipad", SmallLibrary(), files);
    const std::string asTheyAre = pxtest::MakeTempFolder("as-they-are") + "/";
    // A plain copy without conversion is the reference that every name and unconverted file is
    // taken from.
    ASSERT_EQ(Export(devices, {"copy", "--saved-photos", "-q", asTheyAre}).Status, 0);
    const std::string out = pxtest::MakeTempFolder("out") + "/";
    // -q is given, yet the test still expects a line for the HEIC that could not be converted.
    const Outcome r = Export(devices, {"copy", "--saved-photos", "--heic-as-jpeg", "-q", out});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Only the start of the line is fixed; the decoder's own words follow "HEIF: ".
    EXPECT_NE(r.Err.find("photo 102APPLEIMG_0200 (/DCIM/102APPLE/IMG_0200.HEIC): it could not be made a JPEG (HEIF: "),
              std::string::npos)
        << r.Err;
    std::map<std::string, std::string> expected;
    std::size_t converted = 0;
    // Walks the plain copy: non-HEIF files and the broken HEIC are expected unchanged under their
    // own names.
    for (const auto& [name, bytes] : Tree(asTheyAre)) {
        const std::string stem = name.substr(0, name.rfind('.'));
        if (!imaging::IsHeifName(name) || stem == "102APPLEIMG_0200") {
            expected[name] = bytes;
            continue;
        }
        // The converted JPEG's bytes are taken from the run itself, since ExpectJpegOfHeif checks
        // it against its HEIF instead of against fixed bytes.
        expected[stem + ".JPG"] = pxtest::ReadFile(out + stem + ".JPG");
        pxtest::ExpectJpegOfHeif(out + stem + ".JPG", bytes);
        ++converted;
    }
    // Five of the today's iPad files must be converted.
    EXPECT_EQ(converted, 5u);
    // The whole tree must match, so no HEIC may remain beside its JPEG and no other file may
    // appear.
    EXPECT_EQ(Tree(out), expected);

    // With --by-date the JPEG goes into the month of its date taken, the live photo's movie beside it.
    const std::string dated = pxtest::MakeTempFolder("dated") + "/";
    // Same device and options plus --by-date, into another folder, so the two runs can be compared
    // file by file.
    ASSERT_EQ(Export(devices, {"copy", "--saved-photos", "--heic-as-jpeg", "--by-date", "-q", dated}).Status, 0);
    EXPECT_EQ(pxtest::ReadFile(dated + "2021/07/100APPLEIMG_0007.JPG"), pxtest::ReadFile(out + "100APPLEIMG_0007.JPG"));
    EXPECT_EQ(pxtest::ReadFile(dated + "2021/07/100APPLEIMG_0007.MOV"), pxtest::ReadFile(out + "100APPLEIMG_0007.MOV"));
    // Makes sure the movie comparison above is not between two empty reads.
    EXPECT_FALSE(pxtest::ReadFile(out + "100APPLEIMG_0007.MOV").empty());
}

// Two trees of files alike, told by name (their bytes are pictures).
void ExpectSameFiles(const std::map<std::string, std::string>& made, const std::map<std::string, std::string>& expected) {
    // Names are compared as sets first, so a missing or extra file is reported by name.
    std::set<std::string> madeNames, expectedNames;
    for (const auto& [name, bytes] : made) madeNames.insert(name);
    for (const auto& [name, bytes] : expected) expectedNames.insert(name);
    EXPECT_EQ(madeNames, expectedNames);
    for (const auto& [name, bytes] : expected) {
        const auto it = made.find(name);
        if (it != made.end()) {
            // EXPECT_TRUE on the comparison prints only the name on a mismatch, not the picture
            // bytes.
            EXPECT_TRUE(it->second == bytes) << name;
        }
    }
}

// Several HEICs are made JPEGs side by side: the files, the "(2)" beside an
// earlier file, the live photo's movie and the lines come out as placing
// them one after another gives; an unplug midway leaves the photos that came
// placed and nothing hidden.
TEST(ExportCopy, HeicsMadeJpegsSideBySideComeOutAsOneAfterAnother) {
    // The first is the largest and fails only once placed (its movie is not
    // on the iPad); the HEIC that is no picture right after it says so at once.
    const std::vector<std::pair<std::string, std::string>> camera = {
        {"IMG_0011.HEIC", sampleipad::HeifBytes(sampleipad::QuadrantPicture(960, 720, 11), 0, 60, "2021:07:04 10:00:00")},
        {"IMG_0011.MOV", "movie 11"},
        {"IMG_0012.HEIC", "no HEIF picture"},
        {"IMG_0013.HEIC", sampleipad::HeifBytes(sampleipad::QuadrantPicture(96, 72, 13), 0, 60, "2022:01:02 03:04:05")},
        {"IMG_0013.MOV", "movie 13"},
        {"IMG_0014.HEIC", sampleipad::HeifBytes(sampleipad::QuadrantPicture(320, 240, 14), 0, 60, "2021:07:05 08:00:00")},
        {"IMG_0015.JPG", "camera photo 15" + std::string(400, '.')},
        {"IMG_0016.HEIC", sampleipad::HeifBytes(sampleipad::QuadrantPicture(480, 360, 16), 0, 60, "2023:03:03 03:03:03")},
        {"IMG_0017.HEIC", sampleipad::HeifBytes(sampleipad::QuadrantPicture(640, 480, 17), 0, 60, "2021:07:06 08:00:00")},
    };
    // Every camera file goes under /DCIM/100APPLE on the device, so each output name starts with
    // "100APPLE".
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [name, bytes] : camera) files.emplace_back("/DCIM/100APPLE/" + name, bytes);
    // Written first as 100APPLEIMG_0014.JPG in both folders, so the converted JPEG of IMG_0014
    // must go under the "(2)" name.
    const std::string earlier = "an earlier iPad's photo";

    // One after another, in the order of the photos, as a single thread places them.
    const std::string oneByOne = pxtest::MakeTempFolder("one-by-one") + "/";
    // The reference places each photo with photocopy's own functions, one at a time, in the list's
    // order.
    pxtest::WriteFile(oneByOne + "100APPLEIMG_0014.JPG", earlier);
    std::vector<std::string> lines;
    // Movies are not photos of their own here; each goes in with its picture.
    for (const auto& [name, bytes] : camera) {
        const std::string stem = name.substr(0, name.rfind('.')), ext = name.substr(name.rfind('.'));
        if (ext == ".MOV") continue;
        // local is where the photo belongs, for example one-by-one/100APPLEIMG_0013; arrival is
        // the stem that CameraArrivalStem gives for it, where the picture first lands.
        const std::string local = oneByOne + "100APPLE" + stem, arrival = photocopy::CameraArrivalStem(local);
        pxtest::WriteFile(arrival + ext, bytes);
        // Only IMG_0013's movie arrives. IMG_0011's does not, just as the cloud-only fault keeps
        // it from the export below.
        if (stem == "IMG_0013") pxtest::WriteFile(arrival + ".MOV", "movie 13");
        std::string notes;
        // Any notes from placing are collected and become the line that the export is expected to
        // print for that photo.
        const px::Kept kept = photocopy::PlaceCameraArrival(arrival, local, false, true, &notes);
        const std::string photo = "pixferry-export: photo 100APPLE" + stem + " (/DCIM/100APPLE/" + name + "): ";
        // The expected line is prefixed with the program name, the output stem and the device
        // path, as the export prints it.
        if (!notes.empty()) lines.push_back(photo + notes);
        // Every photo, IMG_0011 included, must be placed in the reference, so its picture is in
        // the expected tree.
        ASSERT_EQ(static_cast<bool>(kept), true) << kept.Error;
        // The export fails IMG_0011 over its missing movie; only the line's start, up to the
        // reason, is expected, at this point in the order.
        if (stem == "IMG_0011")
            lines.push_back("pixferry-export: photo 100APPLEIMG_0011 (/DCIM/100APPLE/IMG_0011.MOV): ");
    }
    // The expected tree, including the earlier file written before the loop.
    const std::map<std::string, std::string> expected = Tree(oneByOne);
    ASSERT_TRUE(expected.count("100APPLEIMG_0014 (2).JPG"));
    ASSERT_TRUE(expected.count("100APPLEIMG_0013.MOV"));

    const std::string devices = DevicesRoot();
    // The fault makes IMG_0011's movie unavailable, so the export fails that one photo after
    // placing its picture.
    Plug(devices, "ipad", SmallLibrary(), files, "paired", "cloud-only /DCIM/100APPLE/IMG_0011.MOV\n");
    const std::string out = pxtest::MakeTempFolder("out") + "/";
    pxtest::WriteFile(out + "100APPLEIMG_0014.JPG", earlier);
    // No -q, so the count line appears on standard error.
    const Outcome r = Export(devices, {"copy", "--saved-photos", "--heic-as-jpeg", out});
    EXPECT_EQ(r.Status, 1) << r.Err;
    // Status 1 comes from the one failed photo, yet every file must match the reference.
    ExpectSameFiles(Tree(out), expected);
    // Each line where the one after another places it.
    std::size_t at = 0;
    // Each search starts after the previous match, so the lines must appear in the reference order
    // and not just anywhere.
    for (const std::string& line : lines) {
        const std::size_t found = r.Err.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\nin\n" << r.Err;
        if (found != std::string::npos) at = found + line.size();
    }
    // Seven photos (IMG_0011 to IMG_0017, movies not counted): six copied, IMG_0011 failed.
    EXPECT_NE(r.Err.find(Counts(6, 0, 1)), std::string::npos) << r.Err;

    // Pulled out in the middle of the fifth: the four before it are made and placed, nothing hidden is left.
    const std::string unplugged = DevicesRoot();
    // The unplug fault is tied to IMG_0015, the fifth photo in order.
    Plug(unplugged, "ipad", SmallLibrary(), files, "paired", "unplug 100 /DCIM/100APPLE/IMG_0015.JPG\n");
    const std::string cut = pxtest::MakeTempFolder("cut") + "/";
    const Outcome u = Export(unplugged, {"copy", "--saved-photos", "--heic-as-jpeg", "-q", cut});
    // A disconnect ends the run with status 1 and says so on standard error.
    EXPECT_EQ(u.Status, 1) << u.Err;
    EXPECT_NE(u.Err.find("the iPad was disconnected"), std::string::npos) << u.Err;
    // Kept from the reference: every name that sorts before 100APPLEIMG_0015, that is, the photos
    // placed before the unplug.
    std::map<std::string, std::string> placed;
    // The "(2)" name sorts before IMG_0015 as well, so it is excluded by hand: this folder has no
    // earlier file.
    for (const auto& [name, bytes] : expected)
        if (name < "100APPLEIMG_0015" && name != "100APPLEIMG_0014 (2).JPG") placed[name] = bytes;
    // With no earlier file here, IMG_0014's JPEG takes the plain name with the converted bytes.
    placed["100APPLEIMG_0014.JPG"] = expected.at("100APPLEIMG_0014 (2).JPG");
    placed["100APPLEIMG_0011.MOV"] = "movie 11";  // this iPad has it
    ExpectSameFiles(Tree(cut), placed);
}

// One device after another into a single folder: a live photo's picture and movie count as one
// photo and share one numbered name, and a failed movie leaves the picture in place.
TEST(ExportCopy, ALivePhotoKeepsItsMovieAndCountsAsOnePhoto) {
    const std::string devices = DevicesRoot();
    // Each device has a live photo, IMG_0007, and a movie of its own, IMG_0008; the bytes name the
    // device so the outputs can be told apart.
    const auto live = [](const std::string& who) {
        return std::vector<std::pair<std::string, std::string>>{{"/DCIM/100APPLE/IMG_0007.HEIC", who + ": picture"},
                                                                {"/DCIM/100APPLE/IMG_0007.MOV", who + ": its movie"},
                                                                {"/DCIM/100APPLE/IMG_0008.MOV", who + ": a movie alone"}};
    };
    Plug(devices, "ipad-a", SmallLibrary(0), live("A"));
    Plug(devices, "ipad-b", SmallLibrary(1), live("B"));
    // On ipad-c the live photo's movie cannot be read.
    Plug(devices, "ipad-c", SmallLibrary(2), live("C"), "paired", "cloud-only /DCIM/100APPLE/IMG_0007.MOV\n");
    const std::string out = pxtest::MakeTempFolder("out");
    // All copies go into the same out folder, so each run meets the files of the runs before it.
    const auto copy = [&](const std::string& id) { return Export(devices, {"copy", "--device", id, "--saved-photos", out}); };

    Outcome r = copy("ipad-a");
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Two photos: the live photo counts once for its two files, plus the lone movie.
    EXPECT_NE(r.Err.find(Counts(2, 0)), std::string::npos) << r.Err;
    const std::map<std::string, std::string> a = {{"100APPLEIMG_0007.HEIC", "A: picture"},
                                                  {"100APPLEIMG_0007.MOV", "A: its movie"},
                                                  {"100APPLEIMG_0008.MOV", "A: a movie alone"}};
    EXPECT_EQ(Tree(out), a);
    // Same files as the window's run for those two camera stems.
    EXPECT_EQ(Tree(out), WindowFiles(devices + "/ipad-a", {"100APPLEIMG_0007", "100APPLEIMG_0008"}, false, 1, 2));

    r = copy("ipad-a");  // again: nothing added
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find(Counts(0, 2)), std::string::npos) << r.Err;
    EXPECT_EQ(Tree(out), a);

    // Picture and movie take the same number, so the pair stays matched under "(2)".
    r = copy("ipad-b");  // the same names, other bytes: picture and movie under "(2)"
    EXPECT_EQ(r.Status, 0) << r.Err;
    auto both = a;
    both["100APPLEIMG_0007 (2).HEIC"] = "B: picture";
    both["100APPLEIMG_0007 (2).MOV"] = "B: its movie";
    both["100APPLEIMG_0008 (2).MOV"] = "B: a movie alone";
    EXPECT_EQ(Tree(out), both);

    // A movie the iPad cannot give: the photo fails and says so; its picture stays, nothing hidden is left.
    r = copy("ipad-c");
    // One failed photo gives status 1.
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("photo 100APPLEIMG_0007 (/DCIM/100APPLE/IMG_0007.MOV): "), std::string::npos) << r.Err;
    // "(2)" is already taken by ipad-b's picture, so ipad-c's goes under "(3)", and the message
    // gives its full path.
    EXPECT_NE(r.Err.find("the picture is in place as " + out + "/100APPLEIMG_0007 (3).HEIC"), std::string::npos) << r.Err;
    // The lone movie is copied; the live photo whose movie failed counts as failed, not copied.
    EXPECT_NE(r.Err.find(Counts(1, 0, 1)), std::string::npos) << r.Err;
    both["100APPLEIMG_0007 (3).HEIC"] = "C: picture";
    both["100APPLEIMG_0008 (3).MOV"] = "C: a movie alone";
    EXPECT_EQ(Tree(out), both);
    // No file or folder starting with a dot may remain in the output folder.
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// --by-date sorts outputs into year/month folders: a file's EXIF date when it carries one, else
// the device file's time, as the cases show.
TEST(ExportCopy, ByDateGivesTheWindowsMonthFolders) {
    // The camera files' times on the iPad are in July 2017 and the photo
    // database's in May 2015; two camera photos and image 20's full-size
    // file carry EXIF dates. IMG_0001 is a live photo.
    const std::string devices = DevicesRoot();
    sampleipad::Library library = SmallLibrary();
    const auto picture = sampleipad::QuadrantPicture(64, 48, 7);
    // Image 20's full-size file carries a 2012 EXIF date, unlike the plain JPEGs of SmallLibrary.
    sampleipad::AddImage(library, 20, picture, ":Full Resolution:2026:F20.JPG",
                         sampleipad::JpegWithExif(picture, false, 1, 0, "2012:10:09 01:02:03"));
    // "Dated" lists 10, 14 and 20; "Other" lists 11.
    library.Albums = {{"Dated", {10, 14, 20}}, {"Other", {11}}};
    Plug(devices, "ipad", library,
         {{"/DCIM/100APPLE/IMG_0001.JPG", sampleipad::JpegWithExif(picture, true, 1, 0, "2019:04:21 08:30:00")},
          {"/DCIM/100APPLE/IMG_0001.MOV", "its movie"},
          {"/DCIM/100APPLE/IMG_0002.PNG", "png bytes"},
          {"/DCIM/101APPLE/IMG_0003.HEIC", sampleipad::HeifBytes(picture, 0, 60, "2021:07:04 10:00:00")}});
    // Sets both access and modification times of a file in the device folder to the given second,
    // and fails the test if that cannot be done.
    const auto stamp = [&](const std::string& path, time_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (devices + "/ipad/files" + path).c_str(), times, 0), 0) << path;
    };
    // Every camera file gets the same time, so only IMG_0002.PNG, with no EXIF date, shows it in
    // its folder.
    for (const char* path : {"/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0001.MOV", "/DCIM/100APPLE/IMG_0002.PNG",
                             "/DCIM/101APPLE/IMG_0003.HEIC"})
        stamp(path, 1500000000);
    // The photo database's time is what dates every album output that has no EXIF date.
    stamp("/Photos/Photo Database", 1431648000);

    // Each case has the extra arguments, the expected relative names, and, where given, the window
    // run to compare with byte for byte.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::set<std::string> names;
        std::function<std::map<std::string, std::string>(const std::string& device)> window;
    } cases[] = {
        {"an album at full size", {"--album", "Dated"}, {"2015/05/10.JPG", "2015/05/14.jpg", "2012/10/20.JPG"},
         [](const std::string& d) { return WindowFiles(d, Keys({10, 14, 20}), true, 1, 2, true); }},
        {"an album as 76x76 BMP pictures", {"--album", "Dated", "--size", "76x76", "--format", "bmp"},
         {"2015/05/10.bmp", "2015/05/14.bmp", "2015/05/20.bmp"},
         [](const std::string& d) { return WindowFiles(d, Keys({10, 14, 20}), true, 3, 1, true); }},
        {"every album", {"--all-albums"}, {"Dated/2015/05/10.JPG", "Dated/2015/05/14.jpg", "Dated/2012/10/20.JPG",
                                           "Other/2015/05/11.PNG"}, nullptr},
        {"saved photos", {"--saved-photos"},
         {"2019/04/100APPLEIMG_0001.JPG", "2019/04/100APPLEIMG_0001.MOV", "2017/07/100APPLEIMG_0002.PNG",
          "2021/07/101APPLEIMG_0003.HEIC"},
         [](const std::string& d) {
             return WindowFiles(d, {"100APPLEIMG_0001", "100APPLEIMG_0002", "101APPLEIMG_0003"}, false, 1, 2, true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = pxtest::MakeTempFolder("out");
        // --by-date comes right after copy, ahead of each case's own options.
        std::vector<std::string> args = {"copy", "--by-date"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(out);
        const Outcome r = Export(devices, args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        const auto made = Tree(out);
        std::set<std::string> names;
        for (const auto& [name, bytes] : made) names.insert(name);
        EXPECT_EQ(names, c.names);
        // The every-album case has no window function, so only its names are checked.
        if (c.window) {
            EXPECT_EQ(made, c.window(devices + "/ipad"));
        }
    }
}

// Two devices share names and differ in bytes, except one file per case, so both copy into one
// folder and every photo ends up there exactly once.
TEST(ExportCopy, TwoIpadsIntoOneFolderKeepEveryPhotoOnce) {
    // Two iPads whose photos have the same names: IMG_0002.MOV and image 10
    // are the same bytes on both, the others differ (IMG_0100.PNG in its
    // bytes only, not in its size).
    const std::string devices = DevicesRoot();
    Plug(devices, "ipad-a", SmallLibrary(0),
         {{"/DCIM/100APPLE/IMG_0001.JPG", "A: first photo"},
          {"/DCIM/100APPLE/IMG_0002.MOV", "the same movie on both"},
          {"/DCIM/101APPLE/IMG_0100.PNG", "A: png"}});
    Plug(devices, "ipad-b", SmallLibrary(1),
         {{"/DCIM/100APPLE/IMG_0001.JPG", "B: first photo, longer"},
          {"/DCIM/100APPLE/IMG_0002.MOV", "the same movie on both"},
          {"/DCIM/101APPLE/IMG_0100.PNG", "B: png"}});
    // Camera stems for the window runs of the saved-photos case.
    const std::vector<std::string> camera = {"100APPLEIMG_0001", "100APPLEIMG_0002", "101APPLEIMG_0100"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<std::map<std::string, std::string>(const std::string& device)> alone;
    };
    const Case cases[] = {
        {"saved photos", {"--saved-photos"},
         [&](const std::string& d) { return WindowFiles(d, camera, false, 1, 2); }},
        {"an album at full size", {"--album", "Some"},
         [](const std::string& d) { return WindowFiles(d, Keys({13, 10, 14}), true, 1, 2); }},
        {"an album as 120x160 JPEG pictures", {"--album", "Some", "--size", "120x160"},
         [](const std::string& d) { return WindowFiles(d, Keys({13, 10, 14}), true, 2, 2); }},
        {"an album as 55x55 BMP pictures", {"--album", "Some", "--size", "55x55", "--format", "bmp"},
         [](const std::string& d) { return WindowFiles(d, Keys({13, 10, 14}), true, 4, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What each device gives alone, as the window would; each must hold three files.
        const auto a = c.alone(devices + "/ipad-a"), b = c.alone(devices + "/ipad-b");
        ASSERT_EQ(a.size(), 3u);
        // Five in all: the photo that is the same on both adds nothing, and the other two of B
        // take "(2)" names.
        const auto both = Merged(a, b);
        ASSERT_EQ(both.size(), 5u);  // one of the three is the same on both
        const std::string out = pxtest::MakeTempFolder("out");
        auto copy = [&](const char* device) {
            std::vector<std::string> args = {"copy", "--device", device};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(out);
            return Export(devices, args);
        };
        // Step by step: A into an empty folder, then B, then each again.
        const struct {
            const char* device;
            const std::map<std::string, std::string>& tree;
            std::string counts;
        } steps[] = {
            {"ipad-a", a, Counts(3, 0)},
            {"ipad-b", both, Counts(2, 1)},
            {"ipad-a", both, Counts(0, 3)},
            {"ipad-b", both, Counts(0, 3)},
        };
        // A first: 3 copied. B: 2 copied and its identical photo skipped. Then each again: 0
        // copied, 3 skipped, as every output, B's numbered ones included, is found with the same
        // bytes.
        for (const auto& step : steps) {
            SCOPED_TRACE(step.device);
            const Outcome r = copy(step.device);
            EXPECT_EQ(r.Status, 0) << r.Err;
            EXPECT_EQ(Tree(out), step.tree);
            EXPECT_NE(r.Err.find(step.counts), std::string::npos) << r.Err;
        }
    }
}

// Each case copies once, changes or keeps the output, copies again, and needs the folder to be the
// earlier files merged with what the second run makes alone.
TEST(ExportCopy, AnOutputWithOtherBytesIsKeptAndTheNewOneTakesAFreeName) {
    // --skip-existing is accepted and changes nothing: an output whose name
    // holds other bytes, whatever their size or kind, is never written over.
    const std::string devices = DevicesRoot();
    Plug(devices, "ipad", SmallLibrary(), {{"/DCIM/100APPLE/IMG_0001.JPG", "camera bytes"}});
    struct Case {
        const char* what;
        std::vector<std::string> first;
        std::function<void(const std::string& out)> change;
        std::vector<std::string> second;
        std::string counts;
    };
    // Changes the first byte and keeps the length, so only the bytes tell the file from the photo.
    auto flipFirstByte = [](const std::string& path) {
        std::string bytes = pxtest::ReadFile(path);
        bytes[0] = static_cast<char>(bytes[0] ^ 1);
        pxtest::WriteFile(path, bytes);
    };
    // "Some" gives three outputs: changing one leaves 1 copied, 2 skipped; the camera case has one
    // photo; a new size gives three new pictures under the same names, all under "(2)".
    const Case cases[] = {
        {"a full-size output cut short", {"--album", "Some"},
         [](const std::string& out) {
             pxtest::WriteFile(out + "/13.JPG", pxtest::ReadFile(out + "/13.JPG").substr(0, 100));
         },
         {"--album", "Some", "--skip-existing"}, Counts(1, 2)},
        {"a full-size output of the same size", {"--album", "Some"},
         [&](const std::string& out) { flipFirstByte(out + "/10.JPG"); }, {"--album", "Some", "--skip-existing"},
         Counts(1, 2)},
        {"a camera photo of the same size", {"--saved-photos"},
         [&](const std::string& out) { flipFirstByte(out + "/100APPLEIMG_0001.JPG"); },
         {"--saved-photos", "--skip-existing"}, Counts(1, 0)},
        {"pictures of another size", {"--album", "Some", "--size", "55x55"}, [](const std::string&) {},
         {"--album", "Some", "--size", "120x160", "--skip-existing"}, Counts(3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&](std::vector<std::string> args, const std::string& out) {
            args.insert(args.begin(), "copy");
            args.push_back(out);
            return Export(devices, args);
        };
        // The second run's outputs alone, in an empty folder, give the bytes that the merge should
        // add.
        const std::string alone = pxtest::MakeTempFolder("alone");
        ASSERT_EQ(run(c.second, alone).Status, 0);
        const std::string out = pxtest::MakeTempFolder("out");
        // The first run fills the folder before the change.
        ASSERT_EQ(run(c.first, out).Status, 0);
        // Some cases change nothing; the folder then holds what the first run made.
        c.change(out);
        const auto before = Tree(out);
        const Outcome r = run(c.second, out);
        EXPECT_EQ(r.Status, 0) << r.Err;
        // Merged keeps every earlier file and puts each differing output under its "(2)" name, so
        // nothing may be written over.
        EXPECT_EQ(Tree(out), Merged(before, Tree(alone)));
        EXPECT_NE(r.Err.find(c.counts), std::string::npos) << r.Err;
    }
}

namespace {

// When each file under a folder was last written: a file left alone keeps its time.
std::map<std::string, fs::file_time_type> Times(const std::string& folder) {
    // Modification time per relative path, regular files only, as in Tree.
    std::map<std::string, fs::file_time_type> times;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) times[fs::relative(e.path(), folder).string()] = e.last_write_time();
    return times;
}

}  // namespace

// After copying "Some", list --new counts what each album lacks in the folder, and copy --new adds
// just that without touching any earlier file.
TEST(ExportCopy, NewCopiesExactlyWhatTheFolderLacksAndListSaysWhich) {
    const std::string devices = DevicesRoot();
    Plug(devices, "ipad", SmallLibrary(), {{"/DCIM/100APPLE/IMG_0001.JPG", "camera bytes"}});
    struct Case {
        const char* size;
        const char* format;
        int resolution, backupFormat;
    } cases[] = {{"full", "jpeg", 1, 2}, {"120x160", "bmp", 2, 1}, {"55x55", "jpeg", 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.format);
        // --new needs the same size and format as the earlier copy to know which names to look
        // for.
        const std::vector<std::string> picture = {"--size", c.size, "--format", c.format};
        auto with = [&](std::vector<std::string> args, const std::string& folder) {
            args.insert(args.end(), picture.begin(), picture.end());
            args.push_back(folder);
            return args;
        };
        // "Some" (13, 10, 14) first; then the whole library (10 to 14) with --new.
        const std::string out = pxtest::MakeTempFolder("out");
        // Copies 13, 10 and 14 into the top of out.
        ASSERT_EQ(Export(devices, with({"copy", "--album", "Some"}, out)).Status, 0);
        // With --new each album line holds the photo count, then how many are new: Photo Library
        // lacks 11 and 12, Some lacks none, and the camera photo was never copied.
        const Outcome listed = Export(devices, with({"list", "--new"}, out));
        EXPECT_EQ(listed.Status, 0) << listed.Err;
        EXPECT_EQ(listed.Out, "ipad\tiPad2,1\n\t5\t2\tPhoto Library\n\t3\t0\tSome\n\t1\t1\tSaved Photos\n");
        const Outcome json = Export(devices, with({"list", "--json", "--new"}, out));
        // The JSON form lists the new photos' keys under newPhotos.
        EXPECT_NE(json.Out.find("{\"name\":\"Photo Library\",\"photos\":5,\"newPhotos\":[\"11\",\"12\"]}"),
                  std::string::npos)
            << json.Out;

        // Contents and times from before the --new copy, to show that the files already there are
        // left alone.
        const auto before = Tree(out);
        const auto times = Times(out);
        const Outcome r = Export(devices, with({"copy", "--album", "Photo Library", "--new"}, out));
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Err.find("Photo Library: 2 copied, 3 skipped, 0 failed\n"), std::string::npos) << r.Err;
        // Only 11 and 12 are added, with the window's bytes for this size and format.
        EXPECT_EQ(Tree(out), Merged(before, WindowFiles(devices + "/ipad", Keys({11, 12}), true, c.resolution,
                                                        c.backupFormat)));
        // Each earlier file keeps its modification time, so none was written again.
        for (const auto& [name, time] : times) EXPECT_EQ(fs::last_write_time(out + "/" + name), time) << name;
        // Nothing is new any more.
        const Outcome again = Export(devices, with({"copy", "--album", "Photo Library", "--new"}, out));
        EXPECT_NE(again.Err.find(Counts(0, 5)), std::string::npos) << again.Err;
        EXPECT_EQ(Export(devices, with({"list", "--new"}, out)).Out,
                  "ipad\tiPad2,1\n\t5\t0\tPhoto Library\n\t3\t0\tSome\n\t1\t1\tSaved Photos\n");
    }

    // --all-albums: each album is looked for in its own folder, as copy --all-albums lays them out.
    const std::string out = pxtest::MakeTempFolder("all");
    // With --all-albums each album goes into its own folder inside out.
    ASSERT_EQ(Export(devices, {"copy", "--all-albums", "--size", "76x76", out}).Status, 0);
    // list --new --all-albums looks in each album's folder and finds nothing new.
    EXPECT_EQ(Export(devices, {"list", "--new", "--all-albums", "--size", "76x76", out}).Out,
              "ipad\tiPad2,1\n\t5\t0\tPhoto Library\n\t3\t0\tSome\n\t1\t1\tSaved Photos\n");
    // Without --all-albums it looks at the top of out, where there are no outputs, so every photo
    // counts as new.
    EXPECT_EQ(Export(devices, {"list", "--new", "--size", "76x76", out}).Out,
              "ipad\tiPad2,1\n\t5\t5\tPhoto Library\n\t3\t3\tSome\n\t1\t1\tSaved Photos\n");

    // --by-date: the outputs are in month folders, and --new looks there.
    const std::string dated = pxtest::MakeTempFolder("dated");
    // Albums and saved photos go into one root, each laid out by date.
    ASSERT_EQ(Export(devices, {"copy", "--all-albums", "--by-date", "--size", "76x76", dated}).Status, 0);
    ASSERT_EQ(Export(devices, {"copy", "--saved-photos", "--by-date", dated}).Status, 0);
    // Every top-level entry is a folder: album folders and the camera photo's year folder.
    for (const auto& e : fs::directory_iterator(dated)) EXPECT_TRUE(e.is_directory()) << e.path();
    // Each album is looked for in its own dated folders and the camera photo in the root's month
    // folders, so nothing is new.
    const Outcome listed = Export(devices, {"list", "--new", "--all-albums", "--size", "76x76", dated});
    EXPECT_EQ(listed.Out, "ipad\tiPad2,1\n\t5\t0\tPhoto Library\n\t3\t0\tSome\n\t1\t0\tSaved Photos\n")
        << listed.Err;
    // A single album with --by-date into its album folder finds its three outputs in their month
    // folders.
    const Outcome again = Export(devices, {"copy", "--album", "Some", "--new", "--by-date", "--size", "76x76",
                                           dated + "/Some"});
    EXPECT_NE(again.Err.find(Counts(0, 3)), std::string::npos) << again.Err;
}

// A changed output counts as new for --new only in some cases, as the cases' isNew shows. A copy
// without --new compares bytes every time.
TEST(ExportCopy, NewGoesByTheQuickSignWhileACopyComparesTheBytes) {
    // An output changed after the copy: --new leaves it when its sign still
    // holds and copies it when not; the copy then keeps the changed file and
    // puts the photo under the next free name, as any copy does.
    const std::string devices = DevicesRoot();
    Plug(devices, "ipad", SmallLibrary(),
         {{"/DCIM/100APPLE/IMG_0001.JPG", "camera bytes"}, {"/DCIM/100APPLE/IMG_0002.MOV", "movie"}});
    // Keeps the length, changing only the last byte.
    auto flipLastByte = [](const std::string& path) {
        std::string bytes = pxtest::ReadFile(path);
        bytes.back() = static_cast<char>(bytes.back() ^ 1);
        pxtest::WriteFile(path, bytes);
    };
    // Keeps the first half of the file, so it is shorter than the photo.
    auto cut = [](const std::string& path) {
        const std::string bytes = pxtest::ReadFile(path);
        pxtest::WriteFile(path, bytes.substr(0, bytes.size() / 2));
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string file;
        std::function<void(const std::string& path)> change;
        bool isNew;
    };
    // Same size with other bytes and a camera file renamed to another camera extension are not
    // new; shorter or emptied files are.
    const Case cases[] = {
        {"a full-size file of the same size, other bytes", {"--album", "Some"}, "13.JPG", flipLastByte, false},
        {"a full-size file cut short", {"--album", "Some"}, "13.JPG", cut, true},
        {"a 55x55 JPEG cut short", {"--album", "Some", "--size", "55x55"}, "14.jpg", cut, true},
        {"a 120x160 BMP cut short", {"--album", "Some", "--size", "120x160", "--format", "bmp"}, "14.bmp", cut, true},
        {"a 120x160 BMP of the same size, other pixels", {"--album", "Some", "--size", "120x160", "--format", "bmp"},
         "14.bmp", flipLastByte, false},
        {"an empty camera photo", {"--saved-photos"}, "100APPLEIMG_0001.JPG", [](const std::string& p) { pxtest::WriteFile(p, ""); },
         true},
        {"a camera photo under another camera extension", {"--saved-photos"}, "100APPLEIMG_0002.MOV",
         [](const std::string& p) {
             // Drops ".MOV" and renames the file to ".PNG", keeping its bytes.
             fs::rename(p, p.substr(0, p.size() - 4) + ".PNG");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto copy = [&](std::vector<std::string> extra, const std::string& out) {
            std::vector<std::string> args = {"copy"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(out);
            return Export(devices, args);
        };
        // The outputs of the same copy into an empty folder: the reference bytes.
        const std::string alone = pxtest::MakeTempFolder("alone");
        ASSERT_EQ(copy({}, alone).Status, 0);
        const std::string out = pxtest::MakeTempFolder("out");
        ASSERT_EQ(copy({}, out).Status, 0);
        // Changes one output in place after the first copy.
        c.change(out + "/" + c.file);
        const auto before = Tree(out);
        const Outcome r = copy({"--new"}, out);
        EXPECT_EQ(r.Status, 0) << r.Err;
        std::map<std::string, std::string> expected = before;
        // A new photo cannot take its changed name, so it goes under the "(2)" name with the
        // reference bytes.
        if (c.isNew) expected[px::NumberedName(c.file, 2)] = Tree(alone).at(c.file);
        EXPECT_EQ(Tree(out), expected);
        // Skipped counts every photo but the one added: "Some" at full size with 13.JPG cut gives
        // 1 copied, 2 skipped; the renamed movie gives 0 copied, 2 skipped.
        EXPECT_NE(r.Err.find(Counts(c.isNew ? 1 : 0, c.isNew ? before.size() - 1 : before.size())), std::string::npos)
            << r.Err;
        // Without --new the bytes decide.
        const Outcome all = copy({}, out);
        EXPECT_EQ(all.Status, 0) << all.Err;
        // A copy without --new also adds, under "(2)", any photo whose output now holds other
        // bytes, here the flipped files; the renamed movie returns under its own name.
        EXPECT_EQ(Tree(out), Merged(before, Tree(alone)));
    }
}

// Each case sets a fault or removes a part of the device. A failure in what the command needs ends
// it with one line and its status; what the command does not use must not matter.
TEST(ExportCopy, ALibraryThatCannotBeReadFailsAndSaysSo) {
    // A library that cannot be read is not an empty one. An iPad without a
    // photo database (or without camera folders) still has its camera photos
    // (or its albums): only what the command needs must be readable.
    const std::string database = "/Photos/Photo Database";
    // Returns a change that deletes that path, file or folder, under the device's files folder.
    auto remove = [](const std::string& path) { return [path](const std::string& files) { fs::remove_all(files + path); }; };
    struct Case {
        const char* what;
        std::string faults;
        std::function<void(const std::string& files)> change;
        std::vector<std::string> args;  // DIR follows a copy
        int status;
        std::string line;  // how standard error begins; empty: nothing on it
        std::size_t outputs;
    };
    // The third field shows what the run should output: "copy" cases get -q and the folder; a line
    // given is the start of standard error; outputs is how many files land in the folder.
    const Case cases[] = {
        {"a database whose read fails", "read-error 0 " + database, {}, {"copy", "--album", "Some"}, 1,
         "cannot read the photo database of the iPad: ", 0},
        {"a database whose read fails midway", "read-error 1000 " + database, {}, {"copy", "--all-albums"}, 1,
         "cannot read the photo database of the iPad: ", 0},
        {"a database that holds no library", "",
         [&](const std::string& files) { pxtest::WriteFile(files + database, std::string(4096, 'x')); },
         {"copy", "--all-albums"}, 1, "cannot read the photo database of the iPad: it holds no image or album list", 0},
        {"no database, albums asked for", "", remove(database), {"copy", "--all-albums"}, 1,
         "the iPad has no photo database (" + database + ")", 0},
        {"no database, camera photos asked for", "", remove(database), {"copy", "--saved-photos"}, 0, "", 2},
        {"a database whose read fails, camera photos asked for", "read-error 0 " + database, {},
         {"copy", "--saved-photos"}, 0, "", 2},
        {"a camera root that cannot be listed", "list-error /DCIM", {}, {"copy", "--saved-photos"}, 1,
         "cannot list the camera folder /DCIM of the iPad: ", 0},
        {"a camera folder that cannot be listed", "list-error /DCIM/101APPLE", {}, {"copy", "--saved-photos"}, 1,
         "cannot list the camera folder /DCIM/101APPLE of the iPad: ", 1},
        {"no camera folders", "", remove("/DCIM"), {"copy", "--saved-photos"}, 0, "", 0},
        {"no camera folders, albums asked for", "", remove("/DCIM"), {"copy", "--album", "Some"}, 0, "", 3},
        {"listed: a database whose read fails", "read-error 0 " + database, {}, {"list"}, 1,
         "cannot read the photo database of the iPad ipad: ", 0},
        {"listed: a camera root that cannot be listed", "list-error /DCIM", {}, {"list"}, 1,
         "cannot list the camera folder /DCIM of the iPad ipad: ", 0},
        {"listed: no database", "", remove(database), {"list"}, 0, "", 0},
    };
    // Each case gets its own devices root, so a removal or fault reaches no other case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string devices = DevicesRoot();
        Plug(devices, "ipad", SmallLibrary(),
             {{"/DCIM/100APPLE/IMG_0001.JPG", "first"}, {"/DCIM/101APPLE/IMG_0100.PNG", "second"}}, "paired",
             c.faults);
        // Cases with no change leave the device as Plug made it.
        if (c.change) c.change(devices + "/ipad/files");
        const std::string out = pxtest::MakeTempFolder("out");
        std::vector<std::string> args = c.args;
        // -q keeps the count line off standard error, so only a failure line can appear there.
        if (args[0] == "copy") args.insert(args.end(), {"-q", out});
        const Outcome r = Export(devices, args);
        EXPECT_EQ(r.Status, c.status) << r.Err;
        if (c.line.empty()) {
            EXPECT_EQ(r.Err, "");
        } else {
            // rfind with position 0 only matches at the start, so standard error must begin with
            // the program name and the line.
            EXPECT_EQ(r.Err.rfind("pixferry-export: " + c.line, 0), 0u) << r.Err;
            // Exactly one newline: the failure is the only line.
            EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        }
        // An unlistable 101APPLE still lets 100APPLE's photo through, and no database still gives
        // both camera photos.
        EXPECT_EQ(Tree(out).size(), c.outputs);
    }
}

TEST(ExportCopy, AllAlbumsCopyEveryAlbumWhoseFolderCanBeMade) {
    const std::string devices = DevicesRoot();
    sampleipad::Library library = SmallLibrary();
    // Two names that give one folder name of 255 bytes: the second one's
    // number fits when the name is cut, and the cut keeps the "é" whole.
    const std::string a250(250, 'a');
    // a250 + "é/é" gives the folder a250 + "é_é": 250 + 2 + 1 + 2 = 255 bytes. The second name
    // gives the same folder, so it needs " (2)": a250 + " (2)" is 254 bytes, and keeping the
    // 2-byte "é" would make 256, so it is dropped whole.
    library.Albums = {{a250 + "é/é", {10}}, {a250 + "é_é", {11}}, {"Blocked", {12, 13}}, {"Fine", {14}}};
    Plug(devices, "ipad", library);
    const std::string out = pxtest::MakeTempFolder("out");
    // A plain file where Blocked's folder would go makes that folder impossible to create.
    pxtest::WriteFile(out + "/Blocked", "a file where the album's folder would go");
    const Outcome r = Export(devices, {"copy", "--all-albums", "--size", "55x55", out});
    EXPECT_EQ(r.Status, 1) << r.Err;
    std::set<std::string> names;
    for (const auto& [name, bytes] : Tree(out)) names.insert(name);
    // The blocking file stays, and the albums after Blocked are still copied.
    const std::set<std::string> expected = {a250 + "é_é/10.jpg", a250 + " (2)/11.jpg", "Blocked", "Fine/14.jpg"};
    EXPECT_EQ(names, expected);
    // The failure is named once for the album, with the folder path and the system's reason after
    // it.
    EXPECT_NE(r.Err.find("pixferry-export: album \"Blocked\": cannot make the folder " + out + "/Blocked: "),
              std::string::npos)
        << r.Err;
    // No line per photo for Blocked's two photos.
    EXPECT_EQ(r.Err.find("photo 12"), std::string::npos) << r.Err;
    // 10, 11 and 14 are copied; 12 and 13 count as failed, so status 1.
    EXPECT_NE(r.Err.find(Counts(3, 0, 2)), std::string::npos) << r.Err;
}

TEST(ExportCopy, AMissingFullSizeFileFailsThatPhotoOnly) {
    const std::string devices = DevicesRoot();
    sampleipad::Library library = SmallLibrary();
    // The database names 12's full-size file; the device does not have it.
    std::erase_if(library.Files, [](const auto& f) { return f.first.find("/F2.JPG") != std::string::npos; });
    // Image 12's full-size file, F2, was removed from the library's files before plugging, while
    // its database entry still names it.
    Plug(devices, "ipad", library);
    const std::string out = pxtest::MakeTempFolder("out");
    const Outcome r = Export(devices, {"copy", "--album", "Photo Library", "-q", out});
    // One failed photo: status 1, the others are copied.
    EXPECT_EQ(r.Status, 1);
    std::set<std::string> names;
    for (const auto& [name, bytes] : Tree(out)) names.insert(name);
    // 14 still comes from its thumbnail; only 12 is missing.
    EXPECT_EQ(names, (std::set<std::string>{"10.JPG", "11.PNG", "13.JPG", "14.jpg"}));
    // With -q, standard error is exactly one line, including the AFC call and error that the
    // simulated device reports.
    EXPECT_EQ(r.Err,
              "pixferry-export: photo 12 (Photo Library): cannot read /Photos/Full Resolution/2026/F2.JPG on the iPad: "
              "AFCFileRefOpen /Photos/Full Resolution/2026/F2.JPG: not found (20)\n");
}

TEST(ExportCopy, AnIpadPulledOutMidwayEndsTheRunWithStatusOne) {
    const std::string devices = DevicesRoot();
    // The unplug fault is tied to F2, image 12's full-size file.
    Plug(devices, "ipad", SmallLibrary(), {}, "paired", "unplug 100 /Photos/Full Resolution/2026/F2.JPG\n");
    const std::string out = pxtest::MakeTempFolder("out");
    const Outcome r = Export(devices, {"copy", "--album", "Photo Library", out});
    EXPECT_EQ(r.Status, 1);
    // Photos 10 and 11 came before; 12 failed half read and is not left behind; 13 and 14 are counted once.
    std::set<std::string> names;
    // directory_iterator lists dot names too, so a half-written hidden file would show up here.
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"10.JPG", "11.PNG"}));
    EXPECT_NE(r.Err.find("pixferry-export: photo 12 (Photo Library): cannot read"), std::string::npos) << r.Err;
    // The two photos after the disconnect are reported once in total, not as two failures.
    EXPECT_NE(r.Err.find("pixferry-export: the iPad was disconnected: 2 photos not copied\n"), std::string::npos)
        << r.Err;
    // The count line gains the not-copied count after the failures.
    EXPECT_NE(r.Err.find("2 copied, 0 skipped, 1 failed, 2 not copied\n"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("photo 13"), std::string::npos) << r.Err;
}

// A simulated multiplexer, a connector with its fake window and the export all run at once; the
// export copies through the socket and the connector must still serve its window afterwards.
TEST(ExportCopy, OverUsbBesideTheWindowsConnector) {
    // One multiplexer serves the connector of a running window and the export at once.
    const std::string devices = DevicesRoot();
    // The socket, the simulator log and the rest of the USB setup live in one temporary folder.
    const std::string folder = pxtest::MakeTempFolder("usb");
    const std::string socket = folder + "/usbmuxd.sock";
    pxtest::DeviceSimulator usbmuxd;
    ASSERT_TRUE(usbmuxd.Start(devices, socket, folder + "/simulator.log"));
    pxtest::FakeMainWindow window;
    // The connector gets the socket address in its environment and uses the USB backend.
    pxtest::ConnectorProcess connector(devices, {"USBMUXD_SOCKET_ADDRESS=UNIX:" + socket},
                                       pxtest::ConnectorProcess::Via::UsbBackendOwnSimulator);
    ASSERT_TRUE(connector.Window());
    // Plugged after the connector is running, so the connector also sees the device arrive.
    Plug(devices, "ipad", SmallLibrary());
    ASSERT_TRUE(window.WaitForReplies(2));  // "4", "1": the connector has read the iPad

    const std::string out = pxtest::MakeTempFolder("out");
    // The socket argument sends the export through the multiplexer instead of the simulated
    // folder.
    const Outcome r = Export(devices, {"copy", "--album", "Some", "--size", "76x76", "-q", out}, "", socket);
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Resolution 3 and format 2 match --size 76x76 with the default JPEG format.
    EXPECT_EQ(Tree(out), WindowFiles(devices + "/ipad", Keys({13, 10, 14}), true, 3, 2));
    const Outcome listed = Export(devices, {"list"}, "", socket);
    EXPECT_EQ(listed.Out, "ipad\tiPad2,1\n\t5\tPhoto Library\n\t3\tSome\n\t0\tSaved Photos\n") << listed.Err;

    // The connector still serves its window.
    const std::string working = pxtest::MakeTempFolder("working") + "/adbb.ant";
    // The thumbnail store's path on the device.
    const std::string store = sampleipad::DevicePath(sampleipad::ThumbStoreName);
    // A byte range of the store's first 100 bytes, carried by the connector after both exports.
    ASSERT_TRUE(connector.Carry(*px::JoinCommand(px::KindByteRange, px::ByteRangeCommand(store, 0, 100), working), window));
    // The connector's reply to the window; the bytes written must be the store's first 100.
    EXPECT_EQ(window.Replies().back(), "2");
    EXPECT_EQ(pxtest::ReadFile(working), pxtest::ReadFile(devices + "/ipad/files" + store).substr(0, 100));
}

// Every usage error, missing or unpaired device, and unwritable folder ends with status 2, one
// line and no outputs; --device chooses between two devices.
TEST(ExportCopy, RefusesWithStatusTwoAndOneLine) {
    const std::string none = DevicesRoot();
    const std::string two = DevicesRoot();
    Plug(two, "first", SmallLibrary());
    Plug(two, "second", SmallLibrary());
    const std::string unpaired = DevicesRoot();
    Plug(unpaired, "locked", SmallLibrary(), {}, "unpaired");
    const std::string one = DevicesRoot();
    Plug(one, "ipad", SmallLibrary());
    // A plain file, used below as a parent where a folder cannot be made.
    const std::string file = pxtest::MakeTempFolder("file") + "/plain";
    pxtest::WriteFile(file, "x");
    // Root writes into any folder whose mode forbids it; no one writes into /proc/self.
    std::string readOnly = "/proc/self";
    // For a user other than root, a folder without write permission for its owner serves as the
    // unwritable target.
    if (::geteuid() != 0) {
        readOnly = pxtest::MakeTempFolder("read-only");
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::string out = pxtest::MakeTempFolder("out");
    struct Case {
        std::string devices;
        std::vector<std::string> args;
        std::string line;
    };
    // Each case gives its device root, its arguments and the start of the one expected line.
    const Case cases[] = {
        {one, {}, "no command given: list or copy (see --help)"},
        {one, {"copy", out}, "copy needs one of --album NAME, --all-albums and --saved-photos"},
        {one, {"copy", "--all-albums", "--saved-photos", out}, "give one of --album, --all-albums and --saved-photos"},
        {one, {"copy", "--all-albums"}, "copy needs a folder to copy into"},
        {one, {"copy", "--all-albums", "--size", "big", out}, "--size takes full, 120x160, 76x76 or 55x55, not \"big\""},
        {one, {"copy", "--all-albums", "--colour", out}, "unknown option --colour for copy (see --help)"},
        {one, {"list", "--wait", "soon"}, "--wait takes a number of seconds, not \"soon\""},
        {one, {"copy", "--album", "Nowhere", out}, "the iPad has no album named \"Nowhere\""},
        {none, {"copy", "--all-albums", out}, "no iPad is connected"},
        {none, {"list"}, "no iPad is connected"},
        {two, {"copy", "--all-albums", out}, "more than one iPad is connected (first, second): choose one with --device"},
        {two, {"copy", "--device", "third", "--all-albums", out}, "no iPad third is connected"},
        {unpaired, {"copy", "--all-albums", out},
         "the iPad locked is not paired (AMDeviceIsPaired failed): unlock it and tap Trust"},
        {unpaired, {"list"}, "device locked is not paired (AMDeviceIsPaired failed): unlock it and tap Trust"},
        {one, {"copy", "--all-albums", file + "/sub"}, "cannot make the folder " + file + "/sub: Not a directory"},
        {one, {"copy", "--album", "Some", readOnly}, "cannot write into the folder " + readOnly + ": "},
        {one, {"list", "--size", "55x55"}, "--all-albums, --size and --format belong to copy, or to list --new"},
        {one, {"list", out}, "list takes a folder only with --new"},
        {one, {"list", "--new"}, "list --new needs the folder to look in"},
    };
    // The joined arguments label each case in failure messages.
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Outcome r = Export(c.devices, c.args);
        // Status 2 for every refusal, unlike the 1 of a run that fails partway.
        EXPECT_EQ(r.Status, 2);
        // Each line must start standard error, after the program name.
        EXPECT_EQ(r.Err.rfind("pixferry-export: " + c.line, 0), 0u) << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        // No case may write into out, including those that name it as the destination.
        EXPECT_TRUE(Tree(out).empty());
    }
    // With --device the one that is asked for is taken.
    const std::string chosen = pxtest::MakeTempFolder("chosen");
    // Both devices hold the same library, so "Some" gives three outputs from "second" as well.
    EXPECT_EQ(Export(two, {"copy", "--device", "second", "--album", "Some", "-q", chosen}).Status, 0);
    EXPECT_EQ(Tree(chosen).size(), 3u);
}

TEST(ExportCopy, WritesNothingButItsOutputs) {
    const std::string devices = DevicesRoot();
    Plug(devices, "ipad", SmallLibrary());
    // Every name under the user's folders (other tests leave theirs there too).
    auto names = [] {
        std::set<std::string> all;
        // Every path under the home, config and runtime folders, taken before and after the run.
        for (const char* home : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            for (const auto& e : fs::recursive_directory_iterator(std::getenv(home))) all.insert(e.path().string());
        return all;
    };
    // Paths other tests left are in both snapshots, so only this run's additions would differ.
    const auto before = names();
    const auto device = Tree(devices);
    // The run gets a chosen working folder so it can be checked empty afterwards; Export removes
    // its own captured output files from it.
    const std::string cwd = pxtest::MakeTempFolder("cwd");
    const std::string out = pxtest::MakeTempFolder("out");
    const Outcome r = Export(devices, {"copy", "--all-albums", "--size", "120x160", out}, cwd);
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Nothing left in the working folder by the program.
    EXPECT_TRUE(Tree(cwd).empty());
    // The device folder is unchanged, bytes included: the export only reads.
    EXPECT_EQ(Tree(devices), device);
    // No path added or removed under the user's folders.
    EXPECT_EQ(names(), before);
    // No hidden name inside the album folders after the run.
    for (const auto& [name, bytes] : Tree(out)) EXPECT_EQ(name.find("/."), std::string::npos) << name;
}

TEST(ExportNames, FolderNamesAndJson) {
    struct NameCase {
        std::string album, folder;
    };
    // Each album name is paired with the folder name it must give.
    const NameCase names[] = {
        {"Holidays", "Holidays"},
        {"a/b/c", "a_b_c"},
        {"Café 夏", "Café 夏"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"...", "..."},
        {std::string("tab\there\nnl", 11), "tab_here_nl"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
        {std::string(300, 'a'), std::string(255, 'a')},
        {std::string(254, 'a') + "\xC3\xA9", std::string(254, 'a')},
    };
    // Control characters become "_", an invalid byte becomes U+FFFD (bytes EF BF BD), "." and ".."
    // become "_" while "..." stays, and the cut at 255 bytes drops a multi-byte character whole:
    // 254 'a' plus 2-byte "é" gives 254 'a'.
    for (const NameCase& c : names) EXPECT_EQ(pxexport::FolderNameFor(c.album), c.folder) << c.album;

    EXPECT_EQ(pxexport::JsonString("a\"b\\c\n\x01 Ø"), "\"a\\\"b\\\\c\\n\\u0001 Ø\"");
}
