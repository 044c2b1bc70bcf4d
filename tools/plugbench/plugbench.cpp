// Plug to photos on screen and copies, as a user with a today's iPad meets
// them: the window and the real connector on the USB backend, reaching a
// simulated iPad through pxdevicesim and its model of the cable.
//  1. A camera roll of `photos` HEIC files with a thumbnail item, 1,000 to a
//     camera folder, shown as Saved Photos: on the first connection and on a
//     later one (thumbnails kept).
//  2. A full-size copy of `copies` Photo Library photos of `MiB` each.
// Prints each measure, and where the time went: the cable's requests and
// bytes (pxdevicesim's count) and the connector's own account of its
// thumbnails.
//   plugbench [photos] [usb2|usb3|none] [copies] [MiB]
// Run from a build without sanitizers. Offscreen; leaves nothing behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include "FrmMain.h"
#include "FrmReport.h"
#include "SampleLibrary.h"
#include "TodayCamera.h"
#include "WindowBench.h"
#include "controls/TSunScrollBox.h"
#include "controls/TXP_ButtonSmall.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using pxbench::WaitFor;

sampleipad::DeviceFolder TodayIpad(int photos) {
    sampleipad::DeviceFolder device = sampleipad::LibraryDevice(sampleipad::SyntheticLibrary(20, 1));
    // One picture's bytes under every name: the connector reads each file anyway.
    const std::string heic = sampleipad::HeifBytes(sampleipad::QuadrantPicture(1024, 768, 7), 320);
    for (int i = 0; i < photos; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/DCIM/%03dAPPLE/IMG_%04d.HEIC", 100 + i / 1000, i % 10000);
        device.Files.emplace_back(path, heic);
    }
    return device;
}

template <class Widget>
Widget* Control(TFormMain& form, const char* name) {
    return form.findChild<Widget*>(QString::fromLatin1(name));
}

bool HasPicture(const std::string& cameraFolder, const std::string& key) {
    return fs::exists(cameraFolder + key + ".JPG") || fs::exists(cameraFolder + key + ".THM");
}

struct Connection {
    double ready = -1;   // plug to the connector's data ready ("1")
    double grid = -1;    // plug to the Saved Photos grid with every cell
    double screen = -1;  // plug to every cell on screen with its thumbnail
    double all = -1;     // plug to every cell with its thumbnail
};

// The device folder, made beforehand under a dot-name, appears: the plug.
Connection Plug(TFormMain& form, const std::string& devices, const std::string& staged, std::size_t photos) {
    Connection c;
    auto* box = Control<TSunScrollBox>(form, "ImagesBox");
    const auto start = Clock::now();
    fs::rename(staged, devices + "/ipad");
    std::size_t checked = 0;  // cells before this one have their thumbnail
    Clock::time_point lastScan;
    WaitFor([&] { return c.all >= 0; }, 3600, [&] {
        if (!form.DeviceReady) return;
        const double now = Seconds(Clock::now() - start);
        if (c.ready < 0) c.ready = now;
        if (!form.Grid || form.Grid->Count() != photos) return;
        if (c.grid < 0) c.grid = now;
        if (c.screen < 0) {
            const int top = box->verticalScrollBar()->value();
            const auto [first, last] = form.Grid->CellsBetween(top, top + box->viewport()->height());
            bool shown = true;
            for (std::size_t i = first; i <= last && i < photos && shown; ++i)
                shown = HasPicture(form.CameraFolder, (*form.Grid)[i].Key);
            if (shown) c.screen = now;
        }
        // The whole folder at most every 50 ms: looking must not slow what is looked at.
        if (Clock::now() - lastScan < std::chrono::milliseconds(50)) return;
        lastScan = Clock::now();
        while (checked < photos && HasPicture(form.CameraFolder, (*form.Grid)[checked].Key)) ++checked;
        if (checked == photos) c.all = Seconds(Clock::now() - start);
    });
    return c;
}

void Unplug(TFormMain& form, const std::string& devices, const std::string& staged) {
    fs::rename(devices + "/ipad", staged);
    WaitFor([&] { return !form.DeviceReady; }, 60);
}

void Print(const char* which, const Connection& c, std::size_t photos) {
    std::printf("%-17s data ready %5.2f s | grid %6.2f s | screenful of thumbnails %6.2f s | all %zu thumbnails %7.2f s (%.0f a second)\n",
                which, c.ready, c.grid, c.screen, photos, c.all, c.all > 0 ? photos / c.all : 0.0);
}

// What the logs say about the last plug: pxdevicesim's count of the cable's
// requests and bytes, and the connector's thumbnail summary.
void PrintLogTail(const std::string& log, std::streamoff& from) {
    std::ifstream in(log);
    in.seekg(from);
    std::string line;
    while (std::getline(in, line))
        if (line.find("link ") != std::string::npos || line.find("thumbnails:") != std::string::npos ||
            line.find("open files peak") != std::string::npos)
            std::printf("    %s\n", line.c_str());
    in.clear();
    in.seekg(0, std::ios::end);
    from = in.tellg();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t photos = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 1000;
    const std::string link = argc > 2 ? argv[2] : "usb2";
    const int copies = argc > 3 ? std::max(1, std::atoi(argv[3])) : 24;
    const std::size_t copyMiB = argc > 4 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[4]))) : 32;
    const double linkMBps = link == "usb2" ? 35 : link == "usb3" ? 300 : 0;
    const std::string bin = fs::canonical("/proc/self/exe").parent_path().string() + "/";
    const std::string root = pxbench::MakeBenchRoot("plugbench");
    if (root.empty()) return 1;
    ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
    const std::string devices = root + "/devices", socket = root + "/usbmuxd.sock";

    // Both programs' diagnostics into one log: the connector inherits this stderr.
    const std::string log = root + "/log";
    const int saved = ::dup(2);
    if (const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
        ::dup2(fd, 2);
        ::close(fd);
    }

    QStringList args;
    if (link != "none") args << "--link" << QString::fromStdString(link);
    args << QString::fromStdString(devices) << QString::fromStdString(socket);
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QString::fromStdString(bin + "pxdevicesim"), args);
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(socket)) {
        std::fprintf(stdout, "plugbench: pxdevicesim did not start\n");
        return 1;
    }
    ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);

    const std::string staged = devices + "/.ipad", full = devices + "/.full";
    for (const auto& [where, device] : {std::pair{staged, TodayIpad(static_cast<int>(photos))},
                                        std::pair{full, sampleipad::LibraryDevice(sampleipad::FullSizeLibrary(
                                                            copies, copyMiB << 20))}})
        if (const std::string error = sampleipad::WriteDeviceFolder(where, device, false); !error.empty()) {
            std::fprintf(stdout, "plugbench: %s\n", error.c_str());
            return 1;
        }
    int status = 0;
    std::streamoff logRead = 0;
    {
        QApplication app(argc, argv);
        TFormMain form;
        TFormReport report(form);
        pxbench::ReportWatch watch(report);
        form.show();
        std::printf("plugbench: %zu HEIC camera photos, link %s\n", photos, link.c_str());
        Control<TXP_ButtonSmall>(form, "Buttoncamera")->click();
        const Connection first = Plug(form, devices, staged, photos);
        Print("first connection:", first, photos);
        Unplug(form, devices, staged);
        PrintLogTail(log, logRead);
        const Connection later = Plug(form, devices, staged, photos);
        Print("later connection:", later, photos);
        Unplug(form, devices, staged);
        PrintLogTail(log, logRead);

        // Full size, as the device stores them, from the Photo Library.
        Control<TXP_ButtonSmall>(form, "Buttonlibrary")->click();
        fs::rename(full, devices + "/ipad");
        const bool shown = WaitFor(
            [&] { return form.DeviceReady && !form.AlbumLoading() && form.Grid->Count() == static_cast<std::size_t>(copies); },
            120);
        double copySeconds = -1;
        if (shown) {
            form.BackupResolution = 1;
            form.BackupPath = root + "/out";
            fs::create_directories(form.BackupPath);
            form.SelectAllClick();
            const auto start = Clock::now();
            form.CopyOutPhotoClick();
            WaitFor([&] { return !form.CopyInProgress(); }, 3600);
            // The report opens when the last photo is in place.
            copySeconds = Seconds(watch.ShownAt.value_or(Clock::now()) - start);
        }
        const double mb = static_cast<double>(copies) * static_cast<double>(copyMiB << 20) / 1e6;
        std::printf("full-size copy:   %d photos of %zu MiB in %.2f s: %.1f MB/s", copies, copyMiB, copySeconds,
                    copySeconds > 0 ? mb / copySeconds : 0.0);
        if (linkMBps > 0 && copySeconds > 0) std::printf(", %.2f of the link's %.0f MB/s", mb / copySeconds / linkMBps, linkMBps);
        std::printf("\n");
        fs::rename(devices + "/ipad", full);
        WaitFor([&] { return !form.DeviceReady; }, 60);
        PrintLogTail(log, logRead);
        status = first.all > 0 && later.all > 0 && copySeconds > 0 ? 0 : 1;
        form.close();
    }
    simulator.terminate();
    simulator.waitForFinished(5000);
    ::dup2(saved, 2);
    if (std::getenv("PLUGBENCH_KEEP_LOG")) fs::copy_file(log, std::getenv("PLUGBENCH_KEEP_LOG"), fs::copy_options::overwrite_existing);
    fs::remove_all(root);
    return status;
}
