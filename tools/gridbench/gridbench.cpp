// Builds the grid of large albums in an offscreen window and reports the time
// until the first screenful is painted, until every cell is in, the memory per
// cell and the cost of scrolling through the grid afterwards, beside the worst
// step of plain work of the same length and number, and the time of the
// menu's selections over the whole album, and how the marks of a backup folder
// holding half the album are worked out. For the steps over 16 ms of either
// it says where their time went. Asserts nothing.
//   gridbench [photos ...]   (default: 1000 5000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "CommandText.h"
#include "FileUtil.h"
#include "FrmMain.h"
#include "PhotoCopy.h"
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

// Milliseconds the host has kept each processor from this machine ("steal"
// in /proc/stat), by processor number; empty when it cannot be read.
std::vector<double> StolenMs() {
    std::vector<double> stolen;
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return stolen;
    const double msPerTick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned cpu = 0;
        unsigned long long v[8] = {};
        if (std::sscanf(line, "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &v[6], &v[7]) != 9)
            continue;  // the total line, or another field layout
        if (stolen.size() <= cpu) stolen.resize(cpu + 1, 0.0);
        stolen[cpu] = static_cast<double>(v[7]) * msPerTick;
    }
    std::fclose(f);
    return stolen;
}

// The local timer interrupts each processor has taken ("LOC" in
// /proc/interrupts), by processor number; empty when they cannot be read. A
// processor that runs takes the kernel's tick rate of them a second; one
// that the host has stopped takes none.
std::vector<unsigned long long> TimerInterrupts() {
    std::vector<unsigned long long> counts;
    FILE* f = std::fopen("/proc/interrupts", "r");
    if (!f) return counts;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ') ++p;
        if (std::strncmp(p, "LOC:", 4) != 0) continue;
        p += 4;
        for (;;) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(p, &end, 10);
            if (end == p) break;
            counts.push_back(n);
            p = end;
        }
        break;
    }
    std::fclose(f);
    return counts;
}

// This thread's time on a processor and waiting in line for one, in ms,
// as the scheduler counts them; zeros when it does not.
struct SchedTimes {
    double Running = 0, Waiting = 0;
};
SchedTimes ThreadSchedTimes() {
    unsigned long long running = 0, waiting = 0;
    SchedTimes t;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%llu %llu", &running, &waiting) == 2)
            t = {static_cast<double>(running) / 1e6, static_cast<double>(waiting) / 1e6};
        std::fclose(f);
    }
    return t;
}

// Times steps, and for those over 16 ms notes where their time went: on a
// processor, waiting for one, or neither (asleep, or the whole machine
// stopped), whether the host took a processor they ran on away ("steal"),
// and how many timer interrupts that processor took meanwhile: far fewer than
// its tick rate says for the time on a processor means the host stopped it.
class StepTimes {
public:
    template <class Work>
    void Time(Work work) {
        const std::vector<double> stolenBefore = StolenMs();
        const std::vector<unsigned long long> ticksBefore = TimerInterrupts();
        const int cpuBefore = ::sched_getcpu();
        const SchedTimes before = ThreadSchedTimes();
        rusage usageBefore{};
        ::getrusage(RUSAGE_THREAD, &usageBefore);
        const auto t = std::chrono::steady_clock::now();
        work();
        const double ms = Ms(std::chrono::steady_clock::now() - t);
        rusage usageAfter{};
        ::getrusage(RUSAGE_THREAD, &usageAfter);
        const SchedTimes after = ThreadSchedTimes();
        const int cpuAfter = ::sched_getcpu();
        const std::vector<unsigned long long> ticksAfter = TimerInterrupts();
        const std::vector<double> stolenAfter = StolenMs();
        times_.push_back(ms);
        if (ms <= 16.0) return;
        auto stolenOn = [&](int cpu) {
            const auto i = static_cast<std::size_t>(cpu);
            return cpu >= 0 && i < stolenBefore.size() && i < stolenAfter.size() && stolenAfter[i] > stolenBefore[i];
        };
        ++slow_;
        if (stolenOn(cpuBefore) || stolenOn(cpuAfter)) ++stolen_;
        auto ticksOn = [&](int cpu) {
            const auto i = static_cast<std::size_t>(cpu);
            return cpu >= 0 && i < ticksBefore.size() && i < ticksAfter.size() ? ticksAfter[i] - ticksBefore[i] : 0ULL;
        };
        ticks_ += ticksOn(cpuBefore) + (cpuAfter != cpuBefore ? ticksOn(cpuAfter) : 0ULL);
        sleeps_ += usageAfter.ru_nvcsw - usageBefore.ru_nvcsw;
        diskReads_ += usageAfter.ru_inblock - usageBefore.ru_inblock;
        faults_ += usageAfter.ru_minflt - usageBefore.ru_minflt + usageAfter.ru_majflt - usageBefore.ru_majflt;
        const double running = after.Running - before.Running, waiting = after.Waiting - before.Waiting;
        running_ += running;
        waiting_ += waiting;
        elsewhere_ += std::max(0.0, ms - running - waiting);
    }
    int Steps() const { return static_cast<int>(times_.size()); }
    double Average() const {
        double total = 0;
        for (double ms : times_) total += ms;
        return times_.empty() ? 0.0 : total / static_cast<double>(times_.size());
    }
    // One step in a hundred may take longer than this.
    double P99() const { return Nth(times_.size() * 99 / 100); }
    double Worst() const { return times_.empty() ? 0.0 : Nth(times_.size() - 1); }
    // How many steps took over 16 ms, where their time went, and during how many the host took a processor.
    std::string Slow() const {
        if (slow_ == 0) return "none over 16 ms";
        char text[240];
        std::snprintf(text, sizeof text,
                      "%d over 16 ms: %.0f ms on a processor, %.0f waiting for one, %.0f neither; %llu timer interrupts; "
                      "host steal during %d; %ld sleeps, %ld page faults, %ld disk reads",
                      slow_, running_, waiting_, elsewhere_, ticks_, stolen_, sleeps_, faults_, diskReads_);
        return text;
    }

private:
    double Nth(std::size_t n) const {
        if (n >= times_.size()) return 0.0;
        std::vector<double> sorted = times_;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n), sorted.end());
        return sorted[n];
    }
    std::vector<double> times_;
    int slow_ = 0, stolen_ = 0;
    long sleeps_ = 0, faults_ = 0, diskReads_ = 0;
    unsigned long long ticks_ = 0;
    double running_ = 0, waiting_ = 0, elsewhere_ = 0;
};

// The worst of `steps` steps of fixed work of about `ms` each, that touch
// neither the grid nor the memory: what the machine alone does to a step.
// On a virtual machine the host may take the processor away for tens of
// milliseconds, and the guest's thread clock counts that time too.
StepTimes MachineSteps(int steps, double ms) {
    volatile double sink = 0;
    auto unit = [&](long n) {
        for (long i = 0; i < n; ++i) sink = sink + static_cast<double>(i) * 0.5;
    };
    long n = 1000;
    for (auto t = std::chrono::steady_clock::now(); Ms(std::chrono::steady_clock::now() - t) < 1.0; n *= 2) unit(n);
    const long perStep = std::max(1L, static_cast<long>(static_cast<double>(n) / 2 * ms));
    StepTimes times;
    for (int i = 0; i < steps; ++i) times.Time([&] { unit(perStep); });
    return times;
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
        StepTimes scroll;
        double worstCpu = 0;
        for (int v = 0; v <= bar->maximum(); v += 71) {
            scroll.Time([&] {
                const double cpu = ThreadCpuMs();
                bar->setValue(v);
                box->viewport()->repaint();
                worstCpu = std::max(worstCpu, ThreadCpuMs() - cpu);
            });
        }
        const StepTimes machine = MachineSteps(scroll.Steps(), scroll.Average());
        std::printf("%8zu %13.1f %10.0f %12.1f %14.2f %14.2f %14.2f %18.2f %17.2f\n", cells, Ms(firstScreen), Ms(built),
                    cells ? (after - before) / 1024.0 / static_cast<double>(cells) : 0.0, scroll.Average(), scroll.P99(),
                    scroll.Worst(), worstCpu, machine.Worst());
        std::printf("%8s scroll steps: %s\n%8s plain work: %s\n", "", scroll.Slow().c_str(), "", machine.Slow().c_str());
        // The menu's selections over the whole album, each painted at once.
        auto timed = [&](void (TFormMain::*select)()) {
            const auto t = std::chrono::steady_clock::now();
            (form.*select)();
            box->viewport()->repaint();
            return Ms(std::chrono::steady_clock::now() - t);
        };
        const double all = timed(&TFormMain::SelectAllClick), invertAll = timed(&TFormMain::InvertSelectClick),
                     invertNone = timed(&TFormMain::InvertSelectClick), clear = timed(&TFormMain::ClearSelectClick);
        std::printf("%8s selections: select all %.1f ms, invert all %.1f ms, invert none %.1f ms, clear all %.1f ms\n", "",
                    all, invertAll, invertNone, clear);

        // The marks of a backup folder that holds every other photo as a 55*55 JPEG
        // picture: until every cell's is known, the worst turn of the event loop
        // meanwhile, and Select New once they are known.
        const std::string backup = root + "/backup" + std::to_string(photos) + "/";
        fs::create_directories(backup);
        for (std::size_t i = 0; i < cells; i += 2) {
            const std::string& key = (*form.Grid)[i].Key;
            const auto source = photocopy::FindPhotoSource(*form.PhotoReader, std::stoi(key), key, TiPad::Code55);
            const std::string stored = library.ThumbStore.substr(static_cast<std::size_t>(source.Offset),
                                                                 static_cast<std::size_t>(source.Photo.Size));
            static_cast<void>(photocopy::MakeOutputPhotoFrom(stored, backup, source.Photo, 2));
        }
        form.BackupPath = backup;
        form.BackupResolution = 4;
        form.BackupFormat = 2;
        StepTimes marking;
        const auto marksStart = std::chrono::steady_clock::now();
        form.RefreshMarks();
        while (form.MarksPending()) marking.Time([] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5); });
        const auto marked = std::chrono::steady_clock::now() - marksStart;
        std::size_t marks = 0;
        for (std::size_t i = 0; i < cells; ++i) marks += (*form.Grid)[i].Marked;
        const double selectNew = timed(&TFormMain::SelectNewClick);
        std::printf("%8s marks: %zu of %zu cells in %.0f ms, event loop steps avg %.2f ms, max %.2f ms; select new %.1f ms\n",
                    "", marks, cells, Ms(marked), marking.Average(), marking.Worst(), selectNew);
        form.close();
    }
    fs::remove_all(root);
    return 0;
}
