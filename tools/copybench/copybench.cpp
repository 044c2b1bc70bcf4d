// Copy runs through the window and the real connector on simulated iPads:
// 1,000 photos at "120*160" as JPEG, 200 full-size photos of about 2 MB
// beside `cp` of the same bytes, taking turns with it, and 12 Saved Photos of
// 12 megapixels in HEIC copied with "HEIC photos as JPEG". Offscreen; leaves nothing behind.
//   copybench [thumbnail photos] [full-size photos] [KiB of each full-size photo] [turns] [HEIC photos]
// Run from a build without sanitizers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <unistd.h>

#include "BesideCp.h"
#include "WindowBench.h"
#include "FrmMain.h"
#include "FrmReport.h"
#include "SampleLibrary.h"
#include "TodayCamera.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using pxbench::ReportWatch;
using pxbench::WaitFor;

std::string Plug(const std::string& devices, const std::string& name, sampleipad::Library library) {
    return sampleipad::WriteDeviceFolder(devices + "/" + name, sampleipad::LibraryDevice(std::move(library)), true);
}


// Copies everything selected and gives the seconds from the click to the
// report, which the toolkit's drawing of the dialog does not count in.
double Run(TFormMain& form, ReportWatch& watch, const std::string& out) {
    fs::create_directories(out);
    form.BackupPath = out;
    form.SelectAllClick();
    watch.ShownAt.reset();
    const auto start = Clock::now();
    form.CopyOutPhotoClick();
    WaitFor([&] { return !form.CopyInProgress(); }, 600);
    return Seconds(watch.ShownAt.value_or(Clock::now()) - start);
}

}  // namespace

int main(int argc, char** argv) {
    const int thumbs = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int fulls = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::size_t fullKiB = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 2048;
    // The device, the working file, the backup folder and cp's copy all share one file system.
    const std::string root = pxbench::MakeBenchRoot("copybench");
    if (root.empty()) return 1;
    ::setenv("PIXFERRY_SIMULATED_DEVICES", (root + "/devices").c_str(), 1);
    QApplication app(argc, argv);

    TFormMain form;
    TFormReport report(form);
    ReportWatch watch(report);
    // The grid, by its object name: the window keeps its controls to itself.
    const auto* box = form.findChild<TSunScrollBox*>(QStringLiteral("ImagesBox"));
    if (!box) {
        std::fprintf(stderr, "copybench: the window has no ImagesBox\n");
        return 1;
    }
    form.show();

    // 1. Thumbnails at 120*160, as JPEG.
    form.BackupResolution = 2;
    form.BackupFormat = 2;
    Plug(root + "/devices", "thumbs", sampleipad::SyntheticLibrary(thumbs, 1));
    if (!WaitFor([&] { return !form.AlbumLoading() && static_cast<int>(form.Grid->Count()) == thumbs; }, 300)) return 1;
    const double thumbSeconds = Run(form, watch, root + "/out-thumbs");
    const auto written = std::distance(fs::directory_iterator(root + "/out-thumbs"), fs::directory_iterator());
    std::printf("thumbnails: %ld of %d photos at 120*160 JPEG in %.2f s: %.0f photos/s\n", static_cast<long>(written),
                thumbs, thumbSeconds, thumbs / thumbSeconds);
    fs::rename(root + "/devices/thumbs", root + "/devices/.thumbs-gone");
    WaitFor([&] { return !form.DeviceReady; }, 30);

    // 2. Full-size files of about 2 MB, each its own bytes.
    Plug(root + "/devices", "full", sampleipad::FullSizeLibrary(fulls, fullKiB << 10));
    if (!WaitFor([&] { return !form.AlbumLoading() && static_cast<int>(form.Grid->Count()) == fulls; }, 300)) return 1;
    form.BackupResolution = 1;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
    if (!pxbench::BesideCp("the run", fulls, rounds, root, root + "/devices/full/files/Photos/Full Resolution/Bench/",
                           [&](const std::string& out) { return Run(form, watch, out); }))
        return 1;
    fs::rename(root + "/devices/full", root + "/devices/.full-gone");
    WaitFor([&] { return !form.DeviceReady; }, 30);

    // 3. Saved Photos of 12 megapixels in HEIC, copied as JPEG: the conversions are the work.
    const int heics = argc > 5 ? std::max(0, std::atoi(argv[5])) : 12;
    if (heics > 0) {
        sampleipad::DeviceFolder device = sampleipad::LibraryDevice(sampleipad::Library{});
        for (int k = 0; k < heics; ++k)
            device.Files.emplace_back("/DCIM/100APPLE/IMG_" + std::to_string(1000 + k) + ".HEIC",
                                      sampleipad::TwelveMegapixelHeic(k));
        if (const std::string error = sampleipad::WriteDeviceFolder(root + "/devices/heic", device, true); !error.empty()) {
            std::fprintf(stderr, "copybench: %s\n", error.c_str());
            return 1;
        }
        auto* camera = form.findChild<QAbstractButton*>(QStringLiteral("Buttoncamera"));
        if (!camera || !WaitFor([&] { return form.DeviceReady; }, 120)) return 1;
        camera->click();
        if (!WaitFor([&] { return !form.AlbumLoading() && static_cast<int>(form.Grid->Count()) == heics; }, 300)) return 1;
        form.HeicAsJpeg = true;
        std::vector<double> seconds;
        for (int r = 0; r < rounds; ++r) {
            const std::string out = root + "/out-heic-" + std::to_string(r);
            seconds.push_back(Run(form, watch, out));
            const auto jpegs = std::distance(fs::directory_iterator(out), fs::directory_iterator());
            if (jpegs != heics) {
                std::fprintf(stderr, "copybench: %ld files of %d HEIC photos\n", static_cast<long>(jpegs), heics);
                return 1;
            }
            fs::remove_all(out);
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        std::printf("HEIC as JPEG: %d Saved Photos of 4032x3024, median of %d runs %.2f s: %.2f photos/s\n", heics,
                    rounds, median, heics / median);
    }
    form.close();
    fs::remove_all(root);
    return 0;
}
