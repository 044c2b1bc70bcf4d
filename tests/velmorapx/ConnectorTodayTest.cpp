// The real connector with a today's iPad: camera folders with HEIC, JPEG,
// PNG and movies and no thumbnail files. "1" comes with the cached thumbnails
// in place and ".coming" naming the rest; each of those is then made from its
// photo, read with as few bytes and requests as will do, and kept in a cache
// for the next connection. The photos copy unchanged.
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "TestSupport.h"
#include "ThumbCache.h"
#include "Imaging.h"
#include "TodayCamera.h"

namespace pxtest {
namespace {

namespace fs = std::filesystem;
using Replies = std::vector<std::string>;

// Made once: the HEVC encoder takes its time.
const std::vector<sampleipad::CameraFile>& TodayFiles() {
    static const std::vector<sampleipad::CameraFile> files = sampleipad::TodayCameraFiles();
    return files;
}

DeviceLayout TodayIPad() {
    DeviceLayout layout = SampleIPad();
    for (auto it = layout.files.begin(); it != layout.files.end();)
        it = it->first.starts_with("/DCIM/") ? layout.files.erase(it) : std::next(it);
    for (const auto& f : TodayFiles()) layout.files[f.Path] = f.Bytes;
    layout.logReads = true;
    return layout;
}

const sampleipad::CameraFile& TodayFile(const std::string& path) {
    for (const auto& f : TodayFiles())
        if (f.Path == path) return f;
    throw std::runtime_error("no such sample file: " + path);
}

// Local thumbnail name -> the device file it shows.
const std::map<std::string, std::string> ExpectedCells{
    {"100APPLEIMG_0001.THM", "/DCIM/100APPLE/IMG_0001.HEIC"}, {"100APPLEIMG_0002.THM", "/DCIM/100APPLE/IMG_0002.HEIC"},
    {"100APPLEIMG_0003.THM", "/DCIM/100APPLE/IMG_0003.JPG"},  {"100APPLEIMG_0004.THM", "/DCIM/100APPLE/IMG_0004.JPG"},
    {"100APPLEIMG_0005.THM", "/DCIM/100APPLE/IMG_0005.PNG"},  {"100APPLEIMG_0006.THM", "/DCIM/100APPLE/IMG_0006.MOV"},
    {"100APPLEIMG_0007.THM", "/DCIM/100APPLE/IMG_0007.HEIC"}, {"100APPLEIMG_E0001.THM", "/DCIM/100APPLE/IMG_E0001.HEIC"},
    {"101APPLEIMG_0101.THM", "/DCIM/101APPLE/IMG_0101.HEIC"}, {"101APPLEIMG_0102.THM", "/DCIM/101APPLE/IMG_0102.MP4"},
};

imaging::Bytes AsBytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The thumbnail shows the photo: shape kept, the larger side 75, and each
// quadrant in its colour (which also shows it is not turned or mirrored).
void ExpectShows(const std::string& thumbnail, const sampleipad::CameraFile& file, int width, int height) {
    SCOPED_TRACE(file.Path);
    std::string why;
    const auto picture = imaging::DecodeJpeg(AsBytes(thumbnail), why);
    ASSERT_TRUE(picture) << why;
    if (file.Seed == 0) {
        EXPECT_EQ(thumbnail, imaging::EncodeJpeg(imaging::FilmPicture()));
        return;
    }
    const int w = picture->Width, h = picture->Height;
    EXPECT_EQ(std::max(w, h), imaging::Side);
    EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(width) / height, 0.05);
    for (int q = 0; q < 4; ++q) {
        const int x0 = q % 2 ? w / 2 + 3 : 3, x1 = q % 2 ? w - 3 : w / 2 - 3;
        const int y0 = q / 2 ? h / 2 + 3 : 3, y1 = q / 2 ? h - 3 : h / 2 - 3;
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++n)
                for (int c = 0; c < 3; ++c) sum[c] += picture->Rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c];
        std::uint8_t expected[3];
        sampleipad::QuadrantColour(file.Seed, q, expected);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c] / n, expected[c], 20) << "quadrant " << q << " channel " << c;
    }
}

// Bytes read per device path, from the device's read log.
std::map<std::string, std::uint64_t> BytesRead(const std::string& log) {
    std::map<std::string, std::uint64_t> read;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        read[line.substr(0, space)] += std::stoull(line.substr(space + 1));
    }
    return read;
}

// The camera files the device was asked about with `kinds` ("info", "open"),
// from its request log: each such request is a round trip on a real iPad.
std::multiset<std::string> PhotoRequests(const std::string& log, std::set<std::string> kinds = {"info", "open"}) {
    std::multiset<std::string> asked;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string request = line.substr(0, space), path = line.substr(space + 1);
        if (kinds.count(request) && path.starts_with("/DCIM/")) asked.insert(path);
    }
    return asked;
}
std::set<std::string> PhotosAskedAbout(const std::string& log, std::set<std::string> kinds = {"info", "open"}) {
    const auto asked = PhotoRequests(log, std::move(kinds));
    return {asked.begin(), asked.end()};
}

// The thumbnails of a camera folder by name; the window's and the
// connector's own files (".coming", ".onscreen") apart.
std::map<std::string, std::string> CameraFolder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& name : FolderNames(folder))
        if (!name.starts_with(".")) files[name] = ReadFile(folder + "/" + name);
    return files;
}

// ".coming" as the names it lists; nothing when there is none.
std::optional<std::vector<std::string>> Coming(const std::string& camera) {
    if (!FileExists(camera + "/.coming")) return std::nullopt;
    std::vector<std::string> names;
    std::istringstream lines(ReadFile(camera + "/.coming"));
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

class ConnectorToday : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_FALSE(TodayFiles().empty()); }
    // Plugs the iPad, notes what the camera folder and the request log held
    // when "1" came, and waits for the last thumbnail.
    void Connect(std::size_t repliesBefore = 0, const std::function<void()>& plug = {}) {
        if (!connector_) {
            connector_ = std::make_unique<ConnectorProcess>(root_.Path());
            ASSERT_TRUE(connector_->Window());
        }
        main_.OnText([this](const std::string& text) {
            if (text != "1") return;
            atReady_ = CameraFolder(Camera());
            comingAtReady_ = Coming(Camera());
            requestsAtReady_ = root_.RequestLog("today");
        });
        const std::size_t lastsBefore = main_.ProgressTexts().empty() ? 0 : lasts_;
        plug ? plug() : root_.Plug("today", device_);
        ASSERT_TRUE(main_.WaitForReplies(repliesBefore + 2, 60s));
        const Replies replies = main_.Replies();
        ASSERT_EQ(Replies(replies.end() - 2, replies.end()), (Replies{"4", "1"}));
        ASSERT_TRUE(main_.WaitForLastProgress(lastsBefore + 1, 60s));
        lasts_ = lastsBefore + 1;
    }
    std::string Camera() const { return connector_->WorkFolder() + "camera"; }
    // A later connection of the same iPad, with the camera folder's files of
    // the last one gone as the window would leave it.
    void Reconnect(const std::function<void()>& whileAway = {}) {
        root_.ClearReadLog("today");
        root_.Unplug("today");
        ASSERT_TRUE(main_.WaitForReplies(3));
        if (whileAway) whileAway();
        ASSERT_NO_FATAL_FAILURE(Connect(3, [this] { root_.Replug("today"); }));
    }

    std::map<std::string, std::string> atReady_;
    std::optional<std::vector<std::string>> comingAtReady_;
    std::string requestsAtReady_;
    std::size_t lasts_ = 0;

    DeviceRoot root_;
    FakeMainWindow main_;
    const DeviceLayout device_ = TodayIPad();
    std::unique_ptr<ConnectorProcess> connector_;
};

TEST_F(ConnectorToday, EveryPhotoAndVideoGetsAThumbnailOfItsContent) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    // "1" came before any was made, with all of them named as coming, in byte order.
    EXPECT_TRUE(atReady_.empty());
    std::vector<std::string> cells;
    for (const auto& [name, path] : ExpectedCells) cells.push_back(name);
    EXPECT_EQ(comingAtReady_, cells);
    const auto camera = CameraFolder(Camera());
    std::set<std::string> names;
    for (const auto& [name, bytes] : camera) names.insert(name);
    EXPECT_EQ(names, std::set<std::string>(cells.begin(), cells.end()));
    std::set<std::string> everything = names;
    everything.insert(".coming");
    EXPECT_EQ(FolderNames(Camera()), everything) << "no temporary file left";
    const std::map<std::string, std::pair<int, int>> sizes{
        {"/DCIM/100APPLE/IMG_0002.HEIC", {1200, 900}}, {"/DCIM/100APPLE/IMG_0004.JPG", {1200, 900}},
        {"/DCIM/100APPLE/IMG_0005.PNG", {1024, 768}},  {"/DCIM/101APPLE/IMG_0101.HEIC", {1200, 1600}}};
    for (const auto& [name, path] : ExpectedCells) {
        if (!camera.count(name)) continue;
        const auto size = sizes.count(path) ? sizes.at(path) : std::pair{1600, 1200};
        ExpectShows(camera.at(name), TodayFile(path), size.first, size.second);
    }
    // The window heard how far it was, ending at all of them.
    const Replies progress = main_.ProgressTexts();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "7 10/10");
    EXPECT_TRUE(main_.RepliesWellFormed());
}

// Each arrives unchanged under the device's name; a live photo copies its
// picture, as its thumbnail shows it, and its movie beside it.
TEST_F(ConnectorToday, EachPhotoCopiesByteIdentical) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string out = MakeTempFolder("backup");
    std::set<std::string> copied;
    for (const auto& [name, path] : ExpectedCells) {
        const std::string key = name.substr(0, name.size() - 4);
        const std::string folder = key.substr(0, key.find("IMG"));
        const std::string base = "/DCIM/" + folder + "/" + key.substr(folder.size());
        ASSERT_TRUE(connector_->Carry(base + "&^###$$" + out + "/" + key, main_));
        const std::string local = key + path.substr(path.rfind('.'));
        EXPECT_EQ(ReadFile(out + "/" + local), TodayFile(path).Bytes) << local;
        copied.insert(local);
        // A live photo's movie comes with its picture.
        for (const auto& file : TodayFiles())
            if (file.Path == base + ".MOV" && path != file.Path) {
                EXPECT_EQ(ReadFile(out + "/" + key + ".MOV"), file.Bytes) << key;
                copied.insert(key + ".MOV");
            }
    }
    EXPECT_EQ(FolderNames(out), copied);
    EXPECT_TRUE(copied.count("100APPLEIMG_0007.MOV"));
}

// A HEIC with a thumbnail item is read only as far as its structure and the
// thumbnail; nothing of the others is read more than it must be.
TEST_F(ConnectorToday, ReadsFetchOnlyWhatTheThumbnailNeeds) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string readLog = root_.ReadLog("today");
    const auto read = BytesRead(readLog);
    const auto requests = PhotoRequests(root_.RequestLog("today"));
    for (const auto& file : TodayFiles()) {
        SCOPED_TRACE(file.Path);
        const std::uint64_t got = read.count(file.Path) ? read.at(file.Path) : 0;
        if (file.Kind == "heic-thumb") {
            EXPECT_GT(got, 0u);
            EXPECT_LE(got, 96u * 1024);
            EXPECT_LT(got, file.Bytes.size() / 4);
            // Its information, one open and one or two reads: each a round trip on a real iPad.
            EXPECT_EQ(requests.count(file.Path), 2u);
            std::size_t reads = 0;
            for (std::size_t at = readLog.find(file.Path + " "); at != std::string::npos;
                 at = readLog.find(file.Path + " ", at + 1))
                ++reads;
            EXPECT_LE(reads, 2u);
        } else if (file.Kind == "heic") {
            EXPECT_LE(got, file.Bytes.size() + 32 * 1024);  // the picture itself, once, and its structure
        } else if (file.Kind == "jpeg-exif") {
            EXPECT_EQ(got, imaging::JpegHeadBytes);
        } else if (file.Kind == "movie" || file.Kind == "side") {
            EXPECT_EQ(got, 0u);
        }
    }
}

// A later connection shows every thumbnail it kept at "1", without a question
// to the device about any photo (a round trip each on a real iPad); after
// "1" each is checked by its information alone. A cache entry cut short is
// made again.
TEST_F(ConnectorToday, SecondConnectionShowsTheCachedThumbnailsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const auto first = CameraFolder(Camera());
    ASSERT_EQ(first.size(), ExpectedCells.size());
    const std::string cache = connector_->WorkFolder() + "thumbcache/today/";
    ASSERT_EQ(FolderNames(cache).size(), ExpectedCells.size()) << "one entry per photo and movie";
    const std::string damagedPhoto = "/DCIM/100APPLE/IMG_0003.JPG";
    const std::string damaged = cache + ThumbCache::Name(damagedPhoto);
    fs::resize_file(damaged, fs::file_size(damaged) / 2);

    ASSERT_NO_FATAL_FAILURE(Reconnect());
    EXPECT_EQ(main_.Replies(), (Replies{"4", "1", "3", "4", "1"}));
    auto shownAtOnce = first;
    shownAtOnce.erase("100APPLEIMG_0003.THM");
    EXPECT_EQ(atReady_, shownAtOnce);
    EXPECT_EQ(comingAtReady_, std::vector<std::string>{"100APPLEIMG_0003.THM"});
    EXPECT_EQ(PhotosAskedAbout(requestsAtReady_), std::set<std::string>{});

    EXPECT_EQ(CameraFolder(Camera()), first);
    std::set<std::string> photosRead;
    for (const auto& [path, bytes] : BytesRead(root_.ReadLog("today")))
        if (path.starts_with("/DCIM/")) photosRead.insert(path);
    EXPECT_EQ(photosRead, std::set<std::string>{damagedPhoto}) << "only the photo whose entry was damaged";
    const std::string requests = root_.RequestLog("today");
    EXPECT_EQ(PhotosAskedAbout(requests, {"open"}), std::set<std::string>{damagedPhoto});
    std::set<std::string> everyPhoto;
    for (const auto& [name, path] : ExpectedCells) everyPhoto.insert(path);
    EXPECT_EQ(PhotosAskedAbout(requests, {"info"}), everyPhoto);
    EXPECT_EQ(main_.ProgressTexts().back(), "7 10/10") << "the one made and the nine checked";
    EXPECT_NE(connector_->Log().find("thumbnails: 10 photos, 9 from the cache"), std::string::npos) << connector_->Log();
}

// A photo taken between two connections is the only one read; thumbnails an
// earlier version kept are dropped, never shown.
TEST_F(ConnectorToday, LaterConnectionReadsOnlyNewPhotos) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const auto first = CameraFolder(Camera());
    const std::string added = "/DCIM/101APPLE/IMG_0103.JPG";
    const sampleipad::CameraFile photo{
        added, sampleipad::JpegBytes(sampleipad::QuadrantPicture(400, 300, 61), 85), 61, "jpeg"};
    // An earlier version's entry: keyed by size and time, a plain JPEG.
    const std::string cache = connector_->WorkFolder() + "thumbcache/today/";
    const std::string old = cache + "00112233445566ff.jpg";
    ASSERT_NO_FATAL_FAILURE(Reconnect([&] {
        WriteFile(root_.Parked("today") + "/files" + added, photo.Bytes);
        WriteFile(old, first.at("100APPLEIMG_0001.THM"));
    }));
    EXPECT_EQ(main_.Replies(), (Replies{"4", "1", "3", "4", "1"}));
    EXPECT_EQ(atReady_, first);
    EXPECT_EQ(comingAtReady_, std::vector<std::string>{"101APPLEIMG_0103.THM"});

    const auto camera = CameraFolder(Camera());
    ASSERT_EQ(camera.size(), first.size() + 1);
    ExpectShows(camera.at("101APPLEIMG_0103.THM"), photo, 400, 300);
    for (const auto& [name, bytes] : first) EXPECT_EQ(camera.at(name), bytes) << name;
    EXPECT_EQ(PhotosAskedAbout(root_.RequestLog("today"), {"open"}), std::set<std::string>{added});
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(cache + ThumbCache::Name(added)));
}

// A photo changed under the same name between two connections (an edit
// saved over it): the grid comes with its old thumbnail, its check then
// finds other bytes, and the new thumbnail takes the old one's name and
// cache entry.
TEST_F(ConnectorToday, ChangedPhotoGetsItsNewThumbnailAfterTheGrid) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const auto first = CameraFolder(Camera());
    const std::string changed = "/DCIM/100APPLE/IMG_0004.JPG";
    const sampleipad::CameraFile edited{
        changed, sampleipad::JpegBytes(sampleipad::QuadrantPicture(400, 300, 71), 85), 71, "jpeg"};
    ASSERT_NE(edited.Bytes.size(), TodayFile(changed).Bytes.size());
    ASSERT_NO_FATAL_FAILURE(Reconnect([&] { WriteFile(root_.Parked("today") + "/files" + changed, edited.Bytes); }));
    EXPECT_EQ(atReady_, first) << "the old thumbnail at first";
    EXPECT_FALSE(comingAtReady_) << "nothing was missing";

    const auto camera = CameraFolder(Camera());
    ASSERT_EQ(camera.size(), first.size());
    ExpectShows(camera.at("100APPLEIMG_0004.THM"), edited, 400, 300);
    for (const auto& [name, bytes] : first) {
        if (name != "100APPLEIMG_0004.THM") {
            EXPECT_EQ(camera.at(name), bytes) << name;
        }
    }
    EXPECT_EQ(PhotosAskedAbout(root_.RequestLog("today"), {"open"}), std::set<std::string>{changed});
    const auto entry = ThumbCache(connector_->WorkFolder() + "thumbcache/today/").Take(changed);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, edited.Bytes.size());
    EXPECT_EQ(entry->jpeg, camera.at("100APPLEIMG_0004.THM"));
    EXPECT_EQ(main_.ProgressTexts().back(), "7 10/10");
    EXPECT_NE(connector_->Log().find("1 made anew"), std::string::npos) << connector_->Log();
}

// Files a hostile or damaged device could hold: no thumbnail and a line in the
// log, never a crash or a hang; the rest of the folder is still shown.
TEST(ConnectorTodayHostile, DamagedFilesGetNoThumbnailAndALogLine) {
    struct Row {
        const char* path;
        std::string bytes;
        bool thumbnail;
        const char* logged;
    };
    const std::string heic = TodayFile("/DCIM/100APPLE/IMG_0001.HEIC").Bytes;
    const sampleipad::Picture picture = sampleipad::QuadrantPicture(400, 300, 5);
    const std::vector<Row> rows{
        {"/DCIM/100APPLE/IMG_0101.HEIC", heic.substr(0, heic.size() / 2), false, "IMG_0101.HEIC: no thumbnail: HEIF"},
        {"/DCIM/100APPLE/IMG_0102.HEIC", heic.substr(0, 300), false, "IMG_0102.HEIC: no thumbnail: HEIF"},
        // Only the EXIF block, whose thumbnail claims more than the file holds.
        {"/DCIM/100APPLE/IMG_0103.JPG", sampleipad::JpegWithExif(picture, true, 1, 1u << 30).substr(0, 4000), false,
         "IMG_0103.JPG: EXIF thumbnail: claims 1073741824 bytes"},
        // The same claim in a whole photo: the photo itself is shown.
        {"/DCIM/100APPLE/IMG_0104.JPG", sampleipad::JpegWithExif(picture, true, 1, 1u << 30), true,
         "IMG_0104.JPG: EXIF thumbnail: claims 1073741824 bytes"},
        {"/DCIM/100APPLE/IMG_0105.PNG", sampleipad::PngBombBytes(30000, 30000), false,
         "IMG_0105.PNG: no thumbnail: PNG of 30000x30000 pixels is not decoded"},
        {"/DCIM/100APPLE/IMG_0106.PNG", sampleipad::PngBombBytes(7000, 7000), false,
         "IMG_0106.PNG: no thumbnail: PNG"},
        {"/DCIM/100APPLE/IMG_0107.JPG", std::string("\xFF\xD8\xFF\xE0\x00\x10", 6), false, "IMG_0107.JPG: no thumbnail: JPEG"},
        {"/DCIM/100APPLE/IMG_0108.HEIC", "", false, "IMG_0108.HEIC: no thumbnail: the file is empty"},
        {"/DCIM/100APPLE/IMG_0109.PNG", sampleipad::PngBytes(picture), true, nullptr},
    };
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    DeviceLayout layout = SampleIPad();
    for (const auto& row : rows) layout.files[row.path] = row.bytes;
    root.Plug("hostile", layout);
    ASSERT_TRUE(main.WaitForReplies(2, 60s));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
    // Each counts as done, made or not.
    ASSERT_TRUE(main.WaitForLastProgress());
    EXPECT_EQ(main.ProgressTexts().back(), "7 9/9");
    const std::string log = c.Log();
    const auto names = FolderNames(c.WorkFolder() + "camera");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string p = row.path;
        const std::string local = p.substr(6, 8) + p.substr(15, p.rfind('.') - 15) + ".THM";
        EXPECT_EQ(names.count(local), row.thumbnail ? 1u : 0u) << local;
        if (row.logged) {
            EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        }
    }
    EXPECT_TRUE(c.Running());
    EXPECT_EQ(c.Stop(), std::optional<int>(0));
}

// Two iPads, one after the other, with the same camera names: the camera
// folder holds the second one's pictures only, made ones written over the
// first's and none of the first's left where the second has nothing to show.
TEST(ConnectorCameraFolder, HoldsOnlyTheIPadInSession) {
    const auto jpeg = [](std::uint32_t seed) {
        return sampleipad::CameraFile{"", sampleipad::JpegBytes(sampleipad::QuadrantPicture(400, 300, seed), 85), seed,
                                      "jpeg"};
    };
    const auto camera = [](const std::map<std::string, std::string>& files) {
        DeviceLayout layout = SampleIPad();
        std::erase_if(layout.files, [](const auto& file) { return file.first.starts_with("/DCIM/"); });
        for (const auto& [path, bytes] : files) layout.files[path] = bytes;
        return layout;
    };
    const sampleipad::CameraFile firstPhoto = jpeg(41), secondPhoto = jpeg(51);
    const DeviceLayout first = camera({{"/DCIM/100APPLE/IMG_0001.JPG", firstPhoto.Bytes},
                                       {"/DCIM/100APPLE/IMG_0002.JPG", jpeg(42).Bytes},
                                       {"/DCIM/100APPLE/IMG_0003.JPG", jpeg(43).Bytes},
                                       {"/DCIM/100APPLE/IMG_0004.THM", jpeg(44).Bytes}});
    const DeviceLayout second = camera({{"/DCIM/100APPLE/IMG_0001.JPG", secondPhoto.Bytes},
                                        // Damaged: no thumbnail can be made of it.
                                        {"/DCIM/100APPLE/IMG_0002.JPG", std::string("\xFF\xD8\xFF\xE0\x00\x10", 6)}});
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    const std::string folder = c.WorkFolder() + "camera/";
    root.Plug("first", first);
    ASSERT_TRUE(main.WaitForReplies(2, 60s));
    ASSERT_TRUE(main.WaitForLastProgress(1));
    EXPECT_EQ(FolderNames(folder), (std::set<std::string>{".coming", "100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM",
                                                          "100APPLEIMG_0003.THM", "100APPLEIMG_0004.THM"}));
    ExpectShows(ReadFile(folder + "100APPLEIMG_0001.THM"), firstPhoto, 400, 300);

    root.Unplug("first");
    ASSERT_TRUE(main.WaitForReplies(3));
    root.Plug("second", second);
    ASSERT_TRUE(main.WaitForReplies(5, 60s));
    ASSERT_TRUE(main.WaitForLastProgress(2));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1", "3", "4", "1"}));
    EXPECT_EQ(FolderNames(folder), (std::set<std::string>{".coming", "100APPLEIMG_0001.THM"}));
    EXPECT_EQ(Coming(folder), (std::vector<std::string>{"100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM"}));
    ExpectShows(ReadFile(folder + "100APPLEIMG_0001.THM"), secondPhoto, 400, 300);
    EXPECT_EQ(c.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace pxtest
