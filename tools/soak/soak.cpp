// Soak of the window, the real connector and a simulated iPad (scripts/soak).
// Copy runs of random selections, sizes and formats; at random moments the
// iPad is pulled and put back, Stop is pressed, reads fail or go slowly, and
// the window is closed and made anew. After every round: the connector is
// there (or, after a close, gone with every process of it), every output is
// equal to what an undisturbed run makes, no temporary file is left, and the
// resident memory is noted. Ends with "N passed, N failed".
//   soak --devices DIR --work DIR --minutes M [--seed S]
// DIR/ipad must hold the iPad (built by sampleipad); HOME and the XDG folders
// are the caller's to set.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "CommandText.h"
#include "FileUtil.h"
#include "FrmMain.h"
#include "FrmReport.h"
#include "WindowMessages.h"
#include "controls/TXP_RadioBox.h"

namespace fs = std::filesystem;

namespace {

struct Format {
    const char* resolution;
    const char* format;
};
constexpr Format Formats[] = {{"RadioHigh", "RadioJpeg"}, {"RadioHigh", "RadioBMP"},   {"RadioMid", "RadioJpeg"},
                              {"RadioMid", "RadioBMP"},   {"RadioLow", "RadioJpeg"},   {"RadioLow", "RadioBMP"},
                              {"RadioLowest", "RadioJpeg"}, {"RadioLowest", "RadioBMP"}};

enum class Disturbance { None, Stop, Unplug, Close };
const char* Name(Disturbance d) {
    switch (d) {
    case Disturbance::None: return "none";
    case Disturbance::Stop: return "stop";
    case Disturbance::Unplug: return "unplug";
    case Disturbance::Close: return "close";
    }
    return "?";
}

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// Processes running one of this build's connector files.
std::vector<pid_t> ConnectorProcesses(const std::string& programFolder) {
    std::vector<pid_t> pids;
    std::set<std::string> files;
    for (const char* sub : {"dlla/velmorapx", "dllb/velmorapx"}) {
        std::error_code ec;
        const auto file = fs::canonical(programFolder + sub, ec);
        if (!ec) files.insert(file.string());
    }
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && files.count(exe.string())) pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

class Soak {
public:
    Soak(std::string devices, std::string work, unsigned seed)
        : devices_(std::move(devices)), work_(std::move(work)), rng_(seed) {
        device_ = devices_ + "/ipad";
        unplugged_ = devices_ + "/.ipad";
        programFolder_ = QCoreApplication::applicationDirPath().toStdString() + "/";
        // The files the read-error fault can hit: the full-size pictures.
        const std::string full = device_ + "/files/Photos/Full Resolution";
        if (fs::exists(full))
            for (const auto& e : fs::recursive_directory_iterator(full))
                if (e.is_regular_file())
                    fullSize_.push_back("/Photos/" + fs::relative(e.path(), device_ + "/files/Photos").string());
        std::error_code ec;
        storeSize_ = static_cast<std::size_t>(fs::file_size(device_ + "/files/Photos/Thumbs/F3004_1.ithmb", ec));
        if (ec) storeSize_ = 0;
    }

    // One round; false when a check failed (what failed is printed).
    bool Round(int round) {
        failures_.clear();
        const std::string faultsNow = EnsureOpenAndPlugged(/*clean=*/false);
        const Format& format = Formats[Pick(std::size(Formats))];
        const std::vector<std::string> keys = SelectRandom(1 + Pick(std::min<std::size_t>(300, cells_)));
        const std::string out = work_ + "/backup/round-" + std::to_string(round) + "/";
        fs::create_directories(out);

        Disturbance disturbance = Disturbance::None;
        const int draw = static_cast<int>(Pick(100));
        if (draw < 20) disturbance = Disturbance::Stop;
        else if (draw < 40) disturbance = Disturbance::Unplug;
        else if (draw < 52) disturbance = Disturbance::Close;
        const int delayMs = static_cast<int>(Pick(800));
        bool hit = false;  // the disturbance came while the run was going

        if (!keys.empty()) {
            StartCopy(format, out);
            if (disturbance != Disturbance::None) QTest::qWait(delayMs);
            hit = form_->CopyInProgress();
            switch (disturbance) {
            case Disturbance::None: break;
            case Disturbance::Stop: form_->StopCopyPhotoClick(); break;
            case Disturbance::Unplug: Unplug(); break;
            case Disturbance::Close: Close(); break;
            }
            if (form_ && !QTest::qWaitFor([&] { return !form_->CopyInProgress(); }, 120000)) Fail("the copy run never ended");
        }

        if (form_) {
            // The window's own connector, and only one.
            if (!QTest::qWaitFor([] { return wm::FindWindows(px::ConnectorClass, px::ConnectorTitle).size() == 1; }, 10000))
                Fail("not exactly one connector while the window is open");
        } else if (!QTest::qWaitFor([&] { return ConnectorProcesses(programFolder_).empty(); }, 10000) ||
                   !wm::FindWindows(px::ConnectorClass, px::ConnectorTitle).empty()) {
            Fail("a connector outlived the window");
        }

        // An undisturbed run without faults copies every photo it was given.
        std::set<std::string> made;
        for (const auto& e : fs::directory_iterator(out)) made.insert(e.path().filename().string());
        if (disturbance == Disturbance::None && faultsNow.empty() && made.size() != keys.size())
            Fail("a clean run made " + std::to_string(made.size()) + " of " + std::to_string(keys.size()) + " files");
        CheckOutputs(format, out, made);
        CheckNoTemporaryFiles();

        const long rss = ResidentKiB(::getpid());
        const auto connectors = ConnectorProcesses(programFolder_);
        const long connectorRss = connectors.empty() ? 0 : ResidentKiB(connectors.front());
        rss_.push_back(rss);
        ++tally_[std::string(Name(disturbance)) + (disturbance != Disturbance::None && hit ? " in a run" : "")];
        if (!faultsNow.empty()) ++tally_[faultsNow];
        filesChecked_ += made.size();
        std::printf("round %d: %s %s, %zu photos%s, %s after %d ms%s, %zu files; rss %ld KiB, connector %ld KiB: %s\n", round,
                    format.resolution + 5, format.format + 5, keys.size(),
                    faultsNow.empty() ? "" : (" (" + faultsNow + ")").c_str(), Name(disturbance), delayMs,
                    disturbance != Disturbance::None && hit ? " (in the run)" : "", made.size(), rss,
                    connectorRss, failures_.empty() ? "ok" : "FAILED");
        for (const std::string& f : failures_) std::printf("  %s\n", f.c_str());
        std::fflush(stdout);
        return failures_.empty();
    }

    // Memory must level off: the last third of the rounds stays within the
    // first third's peak and a margin for caches that fill once.
    bool MemoryLevelled() const {
        if (rss_.size() < 6) return true;
        const std::size_t third = rss_.size() / 3;
        const long early = *std::max_element(rss_.begin(), rss_.begin() + static_cast<long>(third));
        const long late = *std::min_element(rss_.end() - static_cast<long>(third), rss_.end());
        std::printf("resident memory: early peak %ld KiB, late low %ld KiB\n", early, late);
        return late <= early + early / 5 + 20 * 1024;
    }

    void Finish() {
        Close();
        std::string what;
        for (const auto& [name, count] : tally_) what += (what.empty() ? "" : ", ") + std::to_string(count) + " " + name;
        std::printf("rounds: %s; %zu output files compared with undisturbed runs; %d windows made\n", what.c_str(),
                    filesChecked_, windows_);
    }

private:
    std::size_t Pick(std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_) : 0; }
    void Fail(const std::string& what) { failures_.push_back(what); }

    // Faults are read when the iPad attaches: one is injected by pulling the
    // iPad and putting it back with them.
    std::string RandomFaults() {
        const int draw = static_cast<int>(Pick(100));
        std::string faults;
        if (draw < 15) {
            // Reads that fail in full-size pictures and, half the time, in
            // the thumbnail store past a random byte.
            for (int i = 0; i < 40 && !fullSize_.empty(); ++i)
                faults += "read-error " + std::to_string(Pick(30000)) + " " + fullSize_[Pick(fullSize_.size())] + "\n";
            if (Pick(2) && storeSize_)
                faults += "read-error " + std::to_string(Pick(storeSize_)) + " /Photos/Thumbs/F3004_1.ithmb\n";
        } else if (draw < 30) {
            faults = "slow-read " + std::to_string(1 + Pick(15)) + " *\n";
        }
        return faults;
    }

    // Returns the kind of fault the iPad carries this round, if any.
    std::string EnsureOpenAndPlugged(bool clean) {
        const std::string faults = clean ? std::string() : RandomFaults();
        if (!faults.empty() || !faults_.empty()) Unplug();
        if (!plugged_) Plug(faults);
        if (!form_) Open();
        if (!QTest::qWaitFor([&] { return Cells().size() > 1 && !form_->AlbumLoading(); }, 120000))
            Fail("the photos never showed");
        cells_ = Cells().size();
        return faults_;
    }

    void Open() {
        form_ = std::make_unique<TFormMain>();
        report_ = std::make_unique<TFormReport>(*form_);
        form_->ShowMessage = [](const std::string&) {};
        form_->BrowseForFolder = [](const std::string&) { return std::nullopt; };
        QObject::connect(&watcher_, &QTimer::timeout, [this] {
            if (report_ && report_->isVisible()) report_->close();
        });
        watcher_.start(5);
        form_->show();
        ++windows_;
    }

    void Close() {
        if (!form_) return;
        watcher_.stop();
        QObject::disconnect(&watcher_, nullptr, nullptr, nullptr);
        form_->close();
        report_.reset();
        form_.reset();
        QCoreApplication::processEvents();
    }

    void Plug(const std::string& faults) {
        const std::string faultFile = unplugged_ + "/faults";
        if (faults.empty())
            fs::remove(faultFile);
        else
            std::ofstream(faultFile) << faults;
        faults_ = faults.substr(0, faults.find(' '));
        fs::rename(unplugged_, device_);
        plugged_ = true;
    }

    void Unplug() {
        if (!plugged_) return;
        fs::rename(device_, unplugged_);
        plugged_ = false;
        // The window learns of it; a new plug is a new attach.
        if (!QTest::qWaitFor([&] { return !form_ || Cells().empty(); }, 10000)) Fail("the photos stayed after the unplug");
    }

    // The keys of the grid's cells, in their order.
    std::vector<std::string> Cells() const {
        std::vector<std::string> keys;
        if (!form_ || !form_->Grid) return keys;
        for (std::size_t i = 0; i < form_->Grid->Count(); ++i) keys.push_back((*form_->Grid)[i].Key);
        return keys;
    }

    // Selects `count` cells at random; their keys.
    std::vector<std::string> SelectRandom(std::size_t count) {
        const auto cells = Cells();
        std::vector<std::size_t> order(cells.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng_);
        order.resize(std::min(count, order.size()));
        return SelectCells(order);
    }

    std::vector<std::string> SelectCells(const std::vector<std::size_t>& indexes) {
        const auto cells = Cells();
        form_->ClearSelectClick();
        std::vector<std::string> keys;
        for (std::size_t i : indexes) {
            if (i >= cells.size()) continue;
            form_->SelectCell(i);
            keys.push_back(cells[i]);
        }
        return keys;
    }

    void StartCopy(const Format& format, const std::string& out) {
        QTest::mouseClick(form_->findChild<TXP_RadioBox*>(format.resolution), Qt::LeftButton);
        QTest::mouseClick(form_->findChild<TXP_RadioBox*>(format.format), Qt::LeftButton);
        form_->BackupPath = out;
        form_->ButtonCopyClick();
    }

    // Each output equals the file an undisturbed run of the same format makes;
    // those are made on demand, with the iPad plugged in without faults.
    void CheckOutputs(const Format& format, const std::string& out, const std::set<std::string>& made) {
        if (made.empty()) return;
        const std::string ref = work_ + "/reference/" + format.resolution + "-" + format.format + "/";
        fs::create_directories(ref);
        std::set<std::string> wanted;
        for (const std::string& name : made)
            if (!fs::exists(ref + name)) wanted.insert(name.substr(0, name.rfind('.')));
        if (!wanted.empty()) {
            EnsureOpenAndPlugged(/*clean=*/true);
            const auto cells = Cells();
            std::vector<std::size_t> indexes;
            for (std::size_t i = 0; i < cells.size(); ++i)
                if (wanted.count(cells[i])) indexes.push_back(i);
            if (!SelectCells(indexes).empty()) {
                StartCopy(format, ref);
                if (!QTest::qWaitFor([&] { return !form_->CopyInProgress(); }, 120000))
                    Fail("the reference run never ended");
            }
        }
        for (const std::string& name : made) {
            const auto got = px::ReadFileBounded(out + name, 256u << 20);
            const auto want = px::ReadFileBounded(ref + name, 256u << 20);
            if (!want)
                Fail(name + ": no reference (name of no selected photo?)");
            else if (got != want)
                Fail(name + ": differs from an undisturbed run (" + std::to_string(got ? got->size() : 0) + " bytes, " +
                     std::to_string(want->size()) + " expected)");
        }
    }

    // In the outputs, the iPad, the program folder and the working folder.
    void CheckNoTemporaryFiles() {
        const char* state = std::getenv("XDG_STATE_HOME");
        for (const std::string& root : {work_, devices_, programFolder_, std::string(state ? state : "")}) {
            if (root.empty()) continue;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->path().extension() == ".part") Fail("temporary file left: " + it->path().string());
        }
    }

    std::string devices_, work_, device_, unplugged_, programFolder_;
    std::mt19937 rng_;
    std::vector<std::string> fullSize_;
    std::size_t storeSize_ = 0;
    std::unique_ptr<TFormMain> form_;
    std::unique_ptr<TFormReport> report_;
    QTimer watcher_;
    bool plugged_ = true;
    std::string faults_;
    std::size_t cells_ = 0;
    std::vector<std::string> failures_;
    std::vector<long> rss_;
    std::map<std::string, int> tally_;
    std::size_t filesChecked_ = 0;
    int windows_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string devices, work;
    double minutes = 5;
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--devices") devices = argv[i + 1];
        else if (arg == "--work") work = argv[i + 1];
        else if (arg == "--minutes") minutes = std::atof(argv[i + 1]);
        else if (arg == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (devices.empty() || work.empty() || !fs::exists(devices + "/ipad")) {
        std::fprintf(stderr, "usage: soak --devices DIR --work DIR --minutes M [--seed S] (DIR/ipad: the iPad)\n");
        return 2;
    }
    ::setenv("PIXFERRY_SIMULATED_DEVICES", devices.c_str(), 1);
    QApplication app(argc, argv);
    std::printf("soak: seed %u, %.1f minutes\n", seed, minutes);

    Soak soak(devices, work, seed);
    int passed = 0, failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::ratio<60>>(minutes);
    for (int round = 1; std::chrono::steady_clock::now() < end; ++round) (soak.Round(round) ? passed : failed)++;
    soak.Finish();
    if (!soak.MemoryLevelled()) {
        std::printf("resident memory grew round over round\n");
        ++failed;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
