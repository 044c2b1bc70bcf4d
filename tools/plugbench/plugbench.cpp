// Plug to photos on screen, as a user with a today's iPad meets it: the
// window and the real connector on the USB backend, reaching a simulated
// iPad through pxdevicesim and its model of the cable. The camera roll is
// `photos` HEIC files with a thumbnail item, 1,000 to a camera folder.
// Measured on the first connection and again on a later one (thumbnails kept).
//   plugbench [photos] [usb2|usb3|none]
// Run from a build without sanitizers. Offscreen; leaves nothing behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QProcess>
#include <QTimer>

#include "FrmMain.h"
#include "FrmReport.h"
#include "SampleLibrary.h"
#include "TodayCamera.h"
#include "WindowBench.h"
#include "controls/TsPanel.h"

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

struct Connection {
    double grid = -1;        // plug to the first album's grid on screen
    double firstThumb = -1;  // plug to the first camera thumbnail made
    double ready = -1;       // plug to the data ready (every camera thumbnail made)
};

// The device folder, made beforehand under a dot-name, appears: the plug.
Connection Plug(TFormMain& form, const std::string& devices, const std::string& staged) {
    Connection c;
    // The status line, by its object name: the window keeps its controls to itself.
    const auto* notifier = form.findChild<TsPanel*>(QStringLiteral("Notifier"));
    const auto start = Clock::now();
    fs::rename(staged, devices + "/ipad");
    WaitFor([&] { return form.DeviceReady && !form.AlbumLoading() && form.Grid->Count() > 0; }, 3600, [&] {
        const double now = Seconds(Clock::now() - start);
        // "iPad connected, reading data... k/N" while the connector makes thumbnails.
        const std::string status = notifier->text().toStdString();
        if (c.firstThumb < 0 && status.find("... ") != std::string::npos && status.find("... 0/") == std::string::npos)
            c.firstThumb = now;
        if (c.ready < 0 && form.DeviceReady) c.ready = now;
        if (c.grid < 0 && form.Grid->Count() > 0) c.grid = now;
    });
    return c;
}

void Unplug(TFormMain& form, const std::string& devices, const std::string& staged) {
    fs::rename(devices + "/ipad", staged);
    WaitFor([&] { return !form.DeviceReady; }, 60);
}

void Print(const char* which, const Connection& c, int photos) {
    std::printf("%-18s plug to grid %7.2f s; first camera thumbnail %7.2f s; all %d thumbnails %7.2f s (%.0f a second)\n",
                which, c.grid, c.firstThumb, photos, c.ready, c.ready > 0 ? photos / c.ready : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const std::string link = argc > 2 ? argv[2] : "usb2";
    const std::string bin = fs::canonical("/proc/self/exe").parent_path().string() + "/";
    const std::string root = pxbench::MakeBenchRoot("plugbench");
    if (root.empty()) return 1;
    ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
    const std::string devices = root + "/devices", socket = root + "/usbmuxd.sock";

    QStringList args;
    if (link != "none") args << "--link" << QString::fromStdString(link);
    args << QString::fromStdString(devices) << QString::fromStdString(socket);
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QString::fromStdString(bin + "pxdevicesim"), args);
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(socket)) {
        std::fprintf(stderr, "plugbench: pxdevicesim did not start\n");
        return 1;
    }
    ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);

    const std::string staged = devices + "/.ipad";
    if (const std::string error = sampleipad::WriteDeviceFolder(staged, TodayIpad(photos), false); !error.empty()) {
        std::fprintf(stderr, "plugbench: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        TFormMain form;
        TFormReport report(form);
        form.show();
        std::printf("plugbench: %d HEIC camera photos, link %s\n", photos, link.c_str());
        const Connection first = Plug(form, devices, staged);
        Print("first connection:", first, photos);
        Unplug(form, devices, staged);
        const Connection later = Plug(form, devices, staged);
        Print("later connection:", later, photos);
        status = first.ready > 0 && later.ready > 0 ? 0 : 1;
        form.close();
    }
    simulator.terminate();
    simulator.waitForFinished(5000);
    fs::remove_all(root);
    return status;
}
