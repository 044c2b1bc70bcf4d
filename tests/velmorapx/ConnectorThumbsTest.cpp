// The camera thumbnails a today's iPad lacks, made after "1" while the window
// shows the grid: what is named as coming and what arrives, in which order,
// with a device that refuses more open files than it holds, and what a detach
// or a shutdown in the middle leaves behind.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "CommandText.h"
#include "ConnectorHarness.h"
#include "TestSupport.h"
#include "Imaging.h"
#include "TodayCamera.h"

namespace pxtest {
namespace {

namespace fs = std::filesystem;
using Replies = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

bool ExitedCleanly(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// One small HEIC with a thumbnail item, made once: the encoder takes its time.
const std::string& Heic() {
    static const std::string bytes = sampleipad::HeifBytes(sampleipad::QuadrantPicture(640, 480, 5), 160);
    return bytes;
}

std::string Local(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "100APPLEIMG_%04d.THM", n);
    return name;
}
std::string DevicePath(int n, const char* extension = ".HEIC") {
    char path[48];
    std::snprintf(path, sizeof path, "/DCIM/100APPLE/IMG_%04d%s", n, extension);
    return path;
}

// An iPad with `photos` HEIC photos and no thumbnail files (and the rest of
// the sample iPad's camera folder), its reads slowed by `slowReadMs`.
DeviceLayout TodayIPad(int photos, int slowReadMs = 0) {
    DeviceLayout layout = SampleIPad();
    for (int n = 0; n < photos; ++n) layout.files[DevicePath(100 + n)] = Heic();
    if (slowReadMs) layout.faults = "slow-read " + std::to_string(slowReadMs) + " *\n";
    layout.logReads = true;
    return layout;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The HEIC photos in the order the workers asked the device about them.
std::vector<std::string> PhotosInOrder(const std::string& requestLog) {
    std::vector<std::string> photos;
    for (const auto& line : Lines(requestLog))
        if (line.starts_with("info /DCIM/") && line.ends_with(".HEIC")) photos.push_back(line.substr(5));
    return photos;
}

std::set<std::string> Thumbnails(const std::string& camera) {
    std::set<std::string> names;
    for (const auto& name : FolderNames(camera))
        if (name.ends_with(".THM")) names.insert(name);
    return names;
}

// Nothing half written: no temporary file, and every thumbnail made (the
// ones ".coming" names) a whole JPEG.
void ExpectNoHalfFile(const std::string& camera) {
    const auto coming = Lines(ReadFile(camera + "/.coming"));
    for (const auto& name : FolderNames(camera)) {
        EXPECT_FALSE(name.ends_with(".part")) << name;
        if (std::find(coming.begin(), coming.end(), name) == coming.end()) continue;
        const std::string bytes = ReadFile(camera + "/" + name);
        std::string why;
        EXPECT_TRUE(imaging::DecodeJpeg({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, why))
            << name << ": " << why;
    }
}

void PutOnScreen(const std::string& camera, int first, int last) {
    WriteFile(camera + "/.onscreen.new", Local(first) + "\n" + Local(last) + "\n");
    fs::rename(camera + "/.onscreen.new", camera + "/.onscreen");
}

// pxdevicesim of the test's own, with `options`, for a connector on the USB backend.
struct OwnSimulator {
    OwnSimulator(const DeviceRoot& root, const std::vector<std::string>& options)
        : started(simulator.Start(root.Path(), socketPath, folder + "/simulator.log", options)) {}
    std::string SocketEnv() const { return "USBMUXD_SOCKET_ADDRESS=UNIX:" + socketPath; }

    const std::string folder = MakeTempFolder("usbmux");
    const std::string socketPath = folder + "/usbmuxd.sock";
    DeviceSimulator simulator;
    const bool started;
};

// An iPad of the kind that keeps a thumbnail file beside each photo: "1"
// comes with all of them copied, nothing is named as coming and no progress
// follows, as before.
TEST(ConnectorThumbs, OlderIPadHasNothingComing) {
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    const std::string camera = c.WorkFolder() + "camera";
    std::set<std::string> atReady;
    main.OnText([&](const std::string& text) {
        if (text == "1") atReady = FolderNames(camera);
    });
    root.Plug("ipad", SampleIPad());
    ASSERT_TRUE(main.WaitForReplies(2));
    const std::set<std::string> both{"100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM"};
    EXPECT_EQ(atReady, both);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
    EXPECT_EQ(main.ProgressTexts(), Replies{});
    EXPECT_EQ(FolderNames(camera), both);
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

// Over a cable whose round trips cost: "1" comes before any thumbnail is
// made, with ".coming" naming exactly the photos that have neither a file
// of their own nor an entry in the cache; then each of them arrives, or a
// line in the log says why not, and the last progress text counts them all.
TEST(ConnectorThumbs, GridFirstThenTheComingThumbnailsOverASlowCable) {
    if (!UsbBackendUnderTest()) GTEST_SKIP() << "pxdevicesim's cable";
    DeviceRoot root;
    FakeMainWindow main;
    OwnSimulator sim(root, SimulatorOptions(SimulatedLink{20, 10}));
    ASSERT_TRUE(sim.started);
    ConnectorProcess c(root.Path(), {sim.SocketEnv()}, ConnectorProcess::Via::UsbBackendOwnSimulator);
    ASSERT_TRUE(c.Window());
    const std::string camera = c.WorkFolder() + "camera";
    DeviceLayout ipad = TodayIPad(8);
    // Damaged: it is named as coming, counted as done, and gets no file.
    ipad.files[DevicePath(200, ".JPG")] = std::string("\xFF\xD8\xFF\xE0\x00\x10", 6);
    std::set<std::string> atReady;
    std::string comingAtReady;
    Clock::time_point readyAt;
    main.OnText([&](const std::string& text) {
        if (text != "1") return;
        readyAt = Clock::now();
        atReady = FolderNames(camera);
        comingAtReady = ReadFile(camera + "/.coming");
    });
    root.Plug("ipad", ipad);
    ASSERT_TRUE(main.WaitForReplies(2, 60s));
    ASSERT_TRUE(main.WaitForLastProgress(1, 60s));
    const auto lastAt = Clock::now();

    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
    EXPECT_EQ(atReady, (std::set<std::string>{".coming", "100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM"}));
    std::string expectedComing;
    for (int n = 0; n < 8; ++n) expectedComing += Local(100 + n) + "\n";
    expectedComing += Local(200) + "\n";
    EXPECT_EQ(comingAtReady, expectedComing);
    // Nine photos of six round trips each at 20 ms do not fit in the time the reply took to arrive.
    EXPECT_GT(lastAt - readyAt, 150ms);
    const Replies progress = main.ProgressTexts();
    EXPECT_EQ(progress.back(), "7 9/9");
    for (std::size_t i = 1; i < progress.size(); ++i) {
        const auto before = px::ProgressOf(progress[i - 1]), now = px::ProgressOf(progress[i]);
        ASSERT_TRUE(before && now);
        EXPECT_LE(before->done, now->done);
        EXPECT_EQ(now->total, 9u);
    }

    std::set<std::string> expected{"100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM"};
    for (int n = 0; n < 8; ++n) expected.insert(Local(100 + n));
    EXPECT_EQ(Thumbnails(camera), expected);
    EXPECT_NE(c.Log().find(DevicePath(200, ".JPG") + ": no thumbnail: "), std::string::npos) << c.Log();
    ExpectNoHalfFile(camera);
    EXPECT_TRUE(c.Running());
}

// The window names the cells on screen: those come first, at the start and
// again when it scrolls while the workers are at it.
TEST(ConnectorThumbs, TheCellsOnScreenComeFirst) {
    constexpr int Photos = 60;
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    const std::string camera = c.WorkFolder() + "camera";
    std::atomic<std::size_t> scrolledAt{0};
    main.OnText([&](const std::string& text) {
        // Before "1" is answered: the file is there before any photo is taken.
        if (text == "1") PutOnScreen(camera, 140, 147);
        const auto progress = px::ProgressOf(text);
        if (progress && progress->done >= 12 && !scrolledAt) {
            scrolledAt = PhotosInOrder(root.RequestLog("ipad")).size();
            PutOnScreen(camera, 150, 155);
        }
    });
    root.Plug("ipad", TodayIPad(Photos, 60));
    ASSERT_TRUE(main.WaitForReplies(2, 60s));
    ASSERT_TRUE(main.WaitForLastProgress(1, 120s));
    EXPECT_EQ(main.ProgressTexts().back(), "7 60/60");
    EXPECT_EQ(Thumbnails(camera).size(), Photos + 2u);

    const auto order = PhotosInOrder(root.RequestLog("ipad"));
    ASSERT_EQ(order.size(), static_cast<std::size_t>(Photos));
    // Six workers take photos side by side: a named one may be asked about a
    // few places later than it was taken. In byte order the first range
    // would come 40 places later, the second 50.
    constexpr std::size_t Slack = 6;
    const auto position = [&](int n) {
        return static_cast<std::size_t>(std::find(order.begin(), order.end(), DevicePath(n)) - order.begin());
    };
    for (int n = 140; n <= 147; ++n) EXPECT_LT(position(n), 8 + Slack) << n;
    ASSERT_GT(scrolledAt.load(), 0u) << "the progress came too late to scroll";
    ASSERT_LT(scrolledAt.load(), 40u) << "the progress came too late to scroll";
    for (int n = 150; n <= 155; ++n) EXPECT_LT(position(n), scrolledAt + 6 + Slack) << n;
}

// A device that refuses an open past its limit of open files: the workers,
// more than it allows, wait for a slot instead of giving the photo up.
TEST(ConnectorThumbs, ADeviceOutOfFileSlotsIsAskedAgain) {
    if (!UsbBackendUnderTest()) GTEST_SKIP() << "pxdevicesim's file slots";
    DeviceRoot root;
    FakeMainWindow main;
    OwnSimulator sim(root, SimulatorOptions(SimulatedLink{20, 2}, 2));
    ASSERT_TRUE(sim.started);
    ConnectorProcess c(root.Path(), {sim.SocketEnv()}, ConnectorProcess::Via::UsbBackendOwnSimulator);
    ASSERT_TRUE(c.Window());
    root.Plug("ipad", TodayIPad(24));
    ASSERT_TRUE(main.WaitForReplies(2, 60s));
    ASSERT_TRUE(main.WaitForLastProgress(1, 120s));
    EXPECT_EQ(main.ProgressTexts().back(), "7 24/24");
    EXPECT_EQ(Thumbnails(c.WorkFolder() + "camera").size(), 26u);
    const std::string log = c.Log();
    EXPECT_EQ(log.find("no thumbnail"), std::string::npos) << log;
    EXPECT_NE(log.find("24 made, 0 without a thumbnail"), std::string::npos) << log;
}

// The iPad pulled out, or the connector told to end, while thumbnails are
// being made: it answers promptly, leaves no half-written file, and (after a
// detach) reads the next iPad.
TEST(ConnectorThumbs, DetachOrShutdownWhileMakingStopsPromptly) {
    for (const bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "detach" : "shutdown");
        DeviceRoot root;
        FakeMainWindow main;
        ConnectorProcess c(root.Path());
        ASSERT_TRUE(c.Window());
        const std::string camera = c.WorkFolder() + "camera";
        root.Plug("ipad", TodayIPad(40, 300));
        ASSERT_TRUE(main.WaitForReplies(2, 60s));
        // Some made, most still to come.
        const auto deadline = Clock::now() + 30s;
        while (main.ProgressTexts().empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(main.ProgressTexts().empty());
        const auto stopAt = Clock::now();
        if (detach) {
            root.Unplug("ipad");
            ASSERT_TRUE(main.WaitForReplies(3, 10s));
            // The device's notice comes within a look at the devices; then a read at most.
            EXPECT_LT(Clock::now() - stopAt, 3s);
            const std::size_t progressAtEnd = main.ProgressTexts().size();
            EXPECT_LT(Thumbnails(camera).size(), 42u) << "stopped before the end";
            ExpectNoHalfFile(camera);
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(main.ProgressTexts().size(), progressAtEnd) << "nothing after \"3\"";
            EXPECT_EQ(main.Replies(), (Replies{"4", "1", "3"}));

            root.Plug("next", SampleIPad(2));
            ASSERT_TRUE(main.WaitForReplies(5, 30s));
            EXPECT_EQ(main.Replies(), (Replies{"4", "1", "3", "4", "1"}));
            EXPECT_EQ(FolderNames(camera), (std::set<std::string>{"100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM"}));
            EXPECT_TRUE(ExitedCleanly(c.Stop()));
        } else {
            ASSERT_TRUE(c.SendDestroy(5s));
            EXPECT_TRUE(ExitedCleanly(c.WaitForExit(5s)));
            EXPECT_LT(Clock::now() - stopAt, 3s);
            EXPECT_LT(Thumbnails(camera).size(), 42u) << "stopped before the end";
            ExpectNoHalfFile(camera);
        }
    }
}

}  // namespace
}  // namespace pxtest
