// The initial transfer of a today's iPad whose camera folders hold 2,000
// photos without thumbnail files, through the real connector: at the first
// connection (every thumbnail made) and at the next (all from the cache,
// then each checked against the device).
// Run from a build without sanitizers:
//   build-rel/tests/thumb_bench [photos] [heic]
// PXBENCH_DIR picks the folder to work in (default: the system temp folder).
// PIXFERRY_TEST_BACKEND=usb reads the device through the protocol simulator,
// PIXFERRY_SIM_LINK=usb2 puts a USB 2 cable under it.
// The photos are a few files of real size linked under many names, mixed as
// on a today's iPad: 80% HEIC with a thumbnail item, 2% HEIC without one,
// 10% JPEG with an EXIF thumbnail, 5% PNG screenshots, 3% movies; with
// "heic", every photo a HEIC with a thumbnail item, as a camera writes them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <functional>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "TestSupport.h"
#include "TodayCamera.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Kind {
    const char* name;
    const char* extension;
    int percent;
    std::string bytes;
};

std::uint64_t CameraBytesRead(const std::string& log) {
    std::uint64_t total = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("/DCIM/")) total += std::stoull(line.substr(line.rfind(' ') + 1));
    return total;
}

// Requests that asked about a camera file (its information or an open): each a round trip on a real iPad.
std::size_t CameraRequests(const std::string& log) {
    std::size_t n = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("info /DCIM/") || line.starts_with("open /DCIM/")) ++n;
    return n;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string base;

}  // namespace

// The harness makes its folders here instead of under a test home.
const std::string& pxtest::TempRoot() { return base; }

int main(int argc, char** argv) {
    const int photos = argc > 1 ? std::atoi(argv[1]) : 2000;
    const bool heicOnly = argc > 2 && std::string(argv[2]) == "heic";
    if (photos <= 0 || photos > 100000 || (argc > 2 && !heicOnly)) {
        std::fprintf(stderr, "usage: thumb_bench [photos] [heic]\n");
        return 2;
    }
    base = pxtest::MakeBenchFolder();
    if (base.empty()) return 2;

    std::fprintf(stderr, "thumb_bench: making the sample files\n");
    using namespace sampleipad;
    std::vector<Kind> kinds{
        {"HEIC with thumbnail", ".HEIC", 80, HeifBytes(QuadrantPicture(4032, 3024, 1), 320, 50)},
        {"HEIC without thumbnail", ".HEIC", 2, HeifBytes(QuadrantPicture(4032, 3024, 2), 0, 50)},
        {"JPEG with EXIF thumbnail", ".JPG", 10, JpegWithExif(QuadrantPicture(4032, 3024, 3), true)},
        {"PNG screenshot", ".PNG", 5, PngBytes(QuadrantPicture(2732, 2048, 4))},
        {"movie", ".MOV", 3, MovieBytes()},
    };
    if (heicOnly) {
        kinds.resize(1);
        kinds[0].percent = 100;
    }
    for (const Kind& k : kinds) {
        if (k.bytes.empty()) {
            std::fprintf(stderr, "thumb_bench: cannot make the %s sample\n", k.name);
            return 1;
        }
        std::printf("sample %-26s %9zu bytes\n", k.name, k.bytes.size());
    }

    pxtest::DeviceRoot root;
    const std::string building = pxtest::MakeTempFolder("bench-device");
    fs::create_directories(building + "/files/Photos/Thumbs");
    pxtest::WriteFile(building + "/afc-info", "Model=iPad13,4\n");
    pxtest::WriteFile(building + "/read-log", "");
    pxtest::WriteFile(building + "/request-log", "");
    const std::string originals = pxtest::MakeTempFolder("bench-originals");
    for (std::size_t i = 0; i < kinds.size(); ++i) pxtest::WriteFile(originals + "/" + std::to_string(i), kinds[i].bytes);
    std::map<std::string, int> count;
    for (int n = 0; n < photos; ++n) {
        // Spread the kinds evenly through the folders by their shares.
        int slot = n % 100, k = 0;
        while (slot >= kinds[k].percent) slot -= kinds[k++].percent;
        char folder[32], name[32];
        std::snprintf(folder, sizeof folder, "/files/DCIM/%03dAPPLE", 100 + n / 1000);
        std::snprintf(name, sizeof name, "/IMG_%04d%s", n % 10000, kinds[k].extension);
        fs::create_directories(building + folder);
        fs::create_hard_link(originals + "/" + std::to_string(k), building + folder + name);
        ++count[kinds[k].name];
    }
    for (const auto& [name, n] : count) std::printf("photos %-26s %6d\n", name.c_str(), n);

    pxtest::FakeMainWindow main;
    pxtest::ConnectorProcess connector(root.Path());
    if (!connector.Window()) {
        std::fprintf(stderr, "thumb_bench: the connector did not start\n");
        return 1;
    }
    // "1" shows the grid with what is there by then; the last progress text
    // says every thumbnail is made (or checked, on a later connection).
    const auto transfer = [&](const char* what, std::size_t repliesBefore, std::size_t lastsBefore,
                              const std::function<void()>& plug) {
        const auto start = Clock::now();
        plug();
        if (!main.WaitForReplies(repliesBefore + 2, std::chrono::hours(1))) {
            std::fprintf(stderr, "thumb_bench: no \"1\" came\n");
            std::exit(1);
        }
        const double ready = Seconds(Clock::now() - start);
        const auto atReady = pxtest::FolderNames(connector.WorkFolder() + "camera").size();
        if (!main.WaitForLastProgress(lastsBefore + 1, std::chrono::hours(1))) {
            std::fprintf(stderr, "thumb_bench: the last progress text did not come\n");
            std::exit(1);
        }
        const double s = Seconds(Clock::now() - start);
        const auto made = pxtest::FolderNames(connector.WorkFolder() + "camera").size();
        std::printf("%-18s \"1\" %6.2f s with %zu files; all %8.2f s  %7.1f photos/s  %zu files  %.1f MB read of the "
                    "photos (%.1f KB a photo)  %zu requests about photos\n",
                    what, ready, atReady, s, photos / s, made, CameraBytesRead(root.ReadLog("ipad")) / 1e6,
                    CameraBytesRead(root.ReadLog("ipad")) / 1e3 / photos, CameraRequests(root.RequestLog("ipad")));
    };
    transfer("first connection", 0, 0, [&] { fs::rename(building, root.Path() + "/ipad"); });

    root.ClearReadLog("ipad");
    root.Unplug("ipad");
    main.WaitForReplies(3);
    for (const auto& name : pxtest::FolderNames(connector.WorkFolder() + "camera"))
        fs::remove(connector.WorkFolder() + "camera/" + name);
    transfer("cached", 3, 1, [&] { root.Replug("ipad"); });
    std::printf("progress texts     %zu\n", main.ProgressTexts().size());
    const std::string log = connector.Log();
    const std::size_t summary = log.rfind("thumbnails:");
    if (summary != std::string::npos) std::printf("connector          %s", log.substr(summary).c_str());
    connector.Stop();
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
