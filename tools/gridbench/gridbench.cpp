// Builds the grid of large albums in an offscreen window and reports the time
// until the first screenful is painted, until every cell is in, the memory per
// cell and the cost of scrolling through the grid afterwards, beside the worst
// step of plain work of the same length and number. Asserts nothing.
//   gridbench [photos ...]   (default: 1000 5000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <unistd.h>

#include "CommandText.h"
#include "FileUtil.h"
#include "FrmMain.h"
#include "SampleLibrary.h"

namespace {

long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's processor time: on a shared machine a step's wall time also
// holds the waits for a processor, which say nothing about the grid.
double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The worst of `steps` steps of fixed work of about `ms` each, that touch
// neither the grid nor the memory: what the machine alone does to a step.
// On a virtual machine the host may take the processor away for tens of
// milliseconds, and the guest's thread clock counts that time too.
double MachineWorstMs(int steps, double ms) {
    volatile double sink = 0;
    auto unit = [&](long n) {
        for (long i = 0; i < n; ++i) sink = sink + static_cast<double>(i) * 0.5;
    };
    long n = 1000;
    for (auto t = std::chrono::steady_clock::now(); Ms(std::chrono::steady_clock::now() - t) < 1.0; n *= 2) unit(n);
    const long perStep = std::max(1L, static_cast<long>(static_cast<double>(n) / 2 * ms));
    double worst = 0;
    for (int i = 0; i < steps; ++i) {
        const auto t = std::chrono::steady_clock::now();
        unit(perStep);
        worst = std::max(worst, Ms(std::chrono::steady_clock::now() - t));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Its own settings and window folders: the benchmark leaves nothing behind.
    char pattern[] = "/tmp/gridbench.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return 1;
    const std::string root = made;
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    fs::create_directories(root + "/run");
    fs::permissions(root + "/run", fs::perms::owner_all);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 5000};

    std::printf("%8s %13s %10s %12s %14s %14s %14s %18s %17s\n", "photos", "1st screen ms", "build ms", "KB per cell",
                "scroll avg ms", "scroll p99 ms", "scroll max ms", "scroll max cpu ms", "machine max ms");
    for (int photos : sizes) {
        const std::string data = root + "/album" + std::to_string(photos) + "/";
        const sampleipad::Library library = sampleipad::SyntheticLibrary(photos, 1);
        for (const auto& [name, bytes] : {std::pair{"adbp.ant", sampleipad::PhotoDatabase(library.Images, library.Albums)},
                                          std::pair{"adap.ant", library.ThumbStore}})
            if (const std::string error = px::WriteFileAtomically(data + name, bytes); !error.empty()) {
                std::fprintf(stderr, "gridbench: %s\n", error.c_str());
                return 1;
            }

        TFormMain form;
        // The grid, by its object name: the window keeps its controls to itself.
        auto* box = form.findChild<TSunScrollBox*>(QStringLiteral("ImagesBox"));
        if (!box) {
            std::fprintf(stderr, "gridbench: the window has no ImagesBox\n");
            return 1;
        }
        form.show();
        QCoreApplication::processEvents();
        form.PhotoReader->SetLocalFolder(data);
        form.CameraFolder = root + "/camera/";
        form.WMCopyData(std::string(px::ReplyDataReady));  // loads the database
        const long before = ResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        form.TimerLoadDataTimer();
        // The first screenful: cells down to the visible area's bottom, painted.
        const int visible = box->viewport()->height();
        auto covered = [&] {
            return !form.AlbumLoading() || (form.Grid->Count() > 0 && (*form.Grid)[form.Grid->Count() - 1].Top >= visible);
        };
        while (!covered()) QCoreApplication::processEvents();
        box->viewport()->repaint();
        const auto firstScreen = std::chrono::steady_clock::now() - start;
        // Cells come a slice at a time; the build ends when the last one is in.
        while (form.AlbumLoading()) QCoreApplication::processEvents();
        const auto built = std::chrono::steady_clock::now() - start;
        const long after = ResidentBytes();
        const std::size_t cells = form.Grid->Count();

        // Through the whole grid a row at a time, each step painted at once.
        QScrollBar* bar = box->verticalScrollBar();
        double total = 0, worst = 0, worstCpu = 0;
        int steps = 0;
        std::vector<double> times;
        for (int v = 0; v <= bar->maximum(); v += 71, ++steps) {
            const auto t = std::chrono::steady_clock::now();
            const double cpu = ThreadCpuMs();
            bar->setValue(v);
            box->viewport()->repaint();
            const double ms = Ms(std::chrono::steady_clock::now() - t);
            total += ms;
            times.push_back(ms);
            worst = std::max(worst, ms);
            worstCpu = std::max(worstCpu, ThreadCpuMs() - cpu);
        }
        // One step in a hundred may take longer than this.
        std::sort(times.begin(), times.end());
        const double p99 = times.empty() ? 0.0 : times[times.size() * 99 / 100];
        const double average = steps ? total / steps : 0.0;
        std::printf("%8zu %13.1f %10.0f %12.1f %14.2f %14.2f %14.2f %18.2f %17.2f\n", cells, Ms(firstScreen), Ms(built),
                    cells ? (after - before) / 1024.0 / static_cast<double>(cells) : 0.0, average, p99, worst, worstCpu,
                    MachineWorstMs(steps, average));
        form.close();
    }
    fs::remove_all(root);
    return 0;
}
