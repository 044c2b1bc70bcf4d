// heicbench: 12-megapixel HEIC photos (4032x3024, with EXIF and a colour
// profile, made by the sample builder through libheif's encoder) made into
// JPEGs at quality 92, photos a second: ours (read, convert, write), then
// heif-convert on the same files, one process a photo as a person runs it.
//
//   heicbench [PHOTOS [ROUNDS]]     (default 4 photos, 2 rounds)
//
// With --export, a real copy of HEIC photos as JPEG instead: the photos on
// a simulated iPad, `pixferry-export copy --saved-photos --heic-as-jpeg`
// run by each program named (default: the one beside this program), taking
// turns, in photos a second; the outputs of every program must be the same.
//
//   heicbench --export [--link usb2|usb3] [PHOTOS [ROUNDS [PROGRAM...]]]   (default 12 photos, 3 rounds)
//
// With --link the iPad is reached through the USB backend and pxdevicesim
// (beside this program) with its model of that cable, instead of the folder.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Imaging.h"
#include "SampleLibrary.h"
#include "TodayCamera.h"

// Children started with posix_spawn get this process's environment, so the variables set here with
// setenv (the simulated devices folder, the USB socket address) reach every program the benchmark
// runs.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Truncates any earlier file; true only when opening and writing both succeeded.
bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Runs a program to its end; true when it exited with 0.
bool Run(const std::vector<std::string>& args) {
    // The pointers come from `args`, which outlives the spawn, so the child gets the strings
    // intact. posix_spawnp searches PATH, so a bare name such as heif-convert is found.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wall seconds from `since` to now, on the steady clock, so clock changes do not skew a run.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Every file under a folder: path inside it -> bytes.
std::map<std::string, std::string> Tree(const std::string& folder) {
    // Keyed by the path relative to `folder`, so two output folders with different roots compare
    // equal when they hold the same names with the same bytes.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadAll(e.path().string());
    return files;
}

// pxdevicesim serving `devices` on a socket in `dir` over `link`, for as long as this lives.
class Simulator {
public:
    // Starts pxdevicesim from this program's folder and waits for its socket: up to 500 polls of
    // 10 ms, about 5 s. Only when the socket appears does it point the USB backend at it and drop
    // the simulated devices folder, so the exporter reaches the iPad through the socket instead of
    // the folder.
    Simulator(const std::string& dir, const std::string& devices, const std::string& link) {
        const std::string bin = fs::canonical("/proc/self/exe").parent_path().string() + "/pxdevicesim";
        const std::string socket = dir + "/usbmuxd.sock";
        std::vector<std::string> args = {bin, "--link", link, devices, socket};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn needs the full path; a pid of 0 marks a failed start, so the destructor has
        // nothing to stop.
        if (posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        for (int i = 0; pid_ && i < 500 && !fs::exists(socket); ++i) ::usleep(10'000);
        // When the socket never appears, the environment is left as it was and Running() reports
        // false.
        if (pid_ && fs::exists(socket)) {
            ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);
            ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
        }
    }
    // Stops the simulator with SIGTERM and reaps it, retrying the wait when a signal interrupts
    // it.
    ~Simulator() {
        if (!pid_) return;
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Not copyable: two copies would signal and wait for the same child.
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    // Running only after the constructor both started the process and set the socket address.
    bool Running() const { return pid_ != 0 && std::getenv("USBMUXD_SOCKET_ADDRESS") != nullptr; }

private:
    pid_t pid_ = 0;
};

// Returns 0 when every program succeeded and all outputs matched, 1 on the first failure, after
// printing why.
int ExportBench(int photos, int rounds, std::vector<std::string> programs, const std::string& link) {
    char pattern[] = "/tmp/heicbench-export-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("heicbench: mkdtemp");
        return 1;
    }
    const std::string dir = pattern, devices = dir + "/devices";
    std::fprintf(stderr, "heicbench: making a simulated iPad with %d photos of 4032x3024 in %s\n", photos, dir.c_str());
    // The library is empty; the photos exist only as files under /DCIM/100APPLE, the path that
    // --saved-photos copies from.
    sampleipad::DeviceFolder device =
        sampleipad::LibraryDevice(sampleipad::Library{}, {{"DeviceName", "Bench iPad"}, {"Model", "iPad8,1"}});
    device.Pairing = "paired";
    std::uint64_t bytes = 0;
    for (int k = 0; k < photos; ++k) {
        // Each index gives its own photo, named IMG_1000.HEIC, IMG_1001.HEIC and on; an empty
        // result means it could not be made.
        std::string heif = sampleipad::TwelveMegapixelHeic(k);
        if (heif.empty()) {
            std::fprintf(stderr, "heicbench: cannot make photo %d\n", k);
            return 1;
        }
        bytes += heif.size();
        device.Files.emplace_back("/DCIM/100APPLE/IMG_" + std::to_string(1000 + k) + ".HEIC", std::move(heif));
    }
    std::error_code ec;
    fs::create_directories(devices, ec);
    // Written under a dot name and then renamed, so the device shows under devices as "bench" only
    // once WriteDeviceFolder has finished.
    if (const std::string error = sampleipad::WriteDeviceFolder(devices + "/.bench", device, false); !error.empty()) {
        std::fprintf(stderr, "heicbench: %s\n", error.c_str());
        return 1;
    }
    fs::rename(devices + "/.bench", devices + "/bench", ec);
    ::setenv("PIXFERRY_SIMULATED_DEVICES", devices.c_str(), 1);
    // Held in an optional so pxdevicesim runs through all rounds and is stopped on every return
    // from this function, early failures included.
    std::optional<Simulator> simulator;
    if (!link.empty()) {
        simulator.emplace(dir, devices, link);
        if (!simulator->Running()) {
            std::fprintf(stderr, "heicbench: pxdevicesim did not start\n");
            return 1;
        }
    }
    std::printf("%d HEIC photos of 4032x3024 (%.1f MB each on average) on a simulated iPad%s, as JPEG, %d rounds\n",
                photos, static_cast<double>(bytes) / photos / 1e6,
                link.empty() ? "" : (" over pxdevicesim's " + link + " cable").c_str(), rounds);

    std::vector<std::vector<double>> seconds(programs.size());
    std::map<std::string, std::string> first;
    // Rounds outside, programs inside: the programs take turns, so a slow spell of the machine
    // falls on each alike.
    for (int r = 0; r < rounds; ++r)
        for (std::size_t p = 0; p < programs.size(); ++p) {
            // A fresh folder per program and round, e.g. out-1-2, removed once checked, so no run
            // writes over files an earlier run left.
            const std::string out = dir + "/out-" + std::to_string(p) + "-" + std::to_string(r);
            const auto start = Clock::now();
            if (!Run({programs[p], "copy", "--saved-photos", "--heic-as-jpeg", "-q", out})) {
                std::fprintf(stderr, "heicbench: %s failed\n", programs[p].c_str());
                return 1;
            }
            seconds[p].push_back(Seconds(start));
            std::map<std::string, std::string> made = Tree(out);
            // One output file per photo; any other count fails the run.
            if (static_cast<int>(made.size()) != photos) {
                std::fprintf(stderr, "heicbench: %s made %zu files of %d photos\n", programs[p].c_str(), made.size(), photos);
                return 1;
            }
            // The first run's files become the reference; every later run, including the same
            // program's later rounds, must match them byte for byte.
            if (first.empty()) first = std::move(made);
            else if (made != first) {
                std::fprintf(stderr, "heicbench: %s made other files than %s\n", programs[p].c_str(), programs[0].c_str());
                return 1;
            }
            fs::remove_all(out, ec);
        }
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::vector<double> s = seconds[p];
        std::sort(s.begin(), s.end());
        // The middle time after sorting: with 3 rounds s[1]; with 4 it takes the upper middle,
        // s[2]. Photos a second is photos over that median.
        const double median = s[s.size() / 2];
        std::printf("%-60s %6.2f photos/s  (median of %d: %.2f s; best %.2f s)\n", programs[p].c_str(), photos / median,
                    rounds, median, s.front());
    }
    // Reached only when every run matched, so this count equals the photo count.
    std::printf("outputs alike: %zu files, the same bytes from every program\n", first.size());
    fs::remove_all(dir, ec);
    return 0;
}

}  // namespace

// With --export and --link the two words after --export set the link and the numbers start at
// argv[4]; e.g. "--export --link usb3 20 5 a b" gives 20 photos, 5 rounds and programs a and b.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--export") {
        std::string link;
        int first = 2;
        if (argc > 3 && std::string(argv[2]) == "--link") {
            link = argv[3];
            first = 4;
        }
        const int photos = argc > first ? std::max(1, std::atoi(argv[first])) : 12;
        const int rounds = argc > first + 1 ? std::max(1, std::atoi(argv[first + 1])) : 3;
        // std::min keeps the start of the range from passing argv + argc when fewer arguments are
        // given.
        std::vector<std::string> programs(argv + std::min(argc, first + 2), argv + argc);
        if (programs.empty()) programs.push_back((fs::canonical("/proc/self/exe").parent_path() / "pixferry-export").string());
        return ExportBench(photos, rounds, std::move(programs), link);
    }
    const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    char pattern[] = "/tmp/heicbench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("heicbench: mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    std::vector<std::string> inputs;
    std::uint64_t bytes = 0;
    std::fprintf(stderr, "heicbench: making %d photos of 4032x3024 in %s\n", photos, dir.c_str());
    for (int k = 0; k < photos; ++k) {
        const std::string heif = sampleipad::TwelveMegapixelHeic(k);
        const std::string path = dir + "/IMG_" + std::to_string(1000 + k) + ".HEIC";
        if (heif.empty() || !WriteAll(path, heif)) {
            std::fprintf(stderr, "heicbench: cannot make %s\n", path.c_str());
            return 1;
        }
        bytes += heif.size();
        inputs.push_back(path);
    }
    std::printf("%d HEIC photos of 4032x3024, %.1f MB each on average, JPEG quality 92, %d rounds\n", photos,
                static_cast<double>(bytes) / photos / 1e6, rounds);

    // One clock around all rounds, so the rate includes reading each file, converting and writing.
    const auto ours = Clock::now();
    std::uint64_t out = 0;
    for (int r = 0; r < rounds; ++r)
        for (const std::string& in : inputs) {
            const std::string heif = ReadAll(in);
            std::string why;
            // `why` is filled when the conversion fails and is printed with the path.
            const auto jpeg = imaging::HeifToJpeg(imaging::AsBytes(heif), 92, why);
            // Each round overwrites the same .ours.jpg, so the folder holds one output per photo.
            if (!jpeg || !WriteAll(in + ".ours.jpg", jpeg->Jpeg)) {
                std::fprintf(stderr, "heicbench: %s: %s\n", in.c_str(), why.c_str());
                return 1;
            }
            out += jpeg->Jpeg.size();
        }
    const double oursSeconds = Seconds(ours);
    // Conversions in all, e.g. 4 photos × 2 rounds = 8; both rates divide by it.
    const double n = static_cast<double>(photos) * rounds;
    std::printf("pximaging     %6.2f photos/s  (%.0f ms a photo, JPEG %.1f MB)\n", n / oursSeconds, oursSeconds / n * 1000,
                static_cast<double>(out) / n / 1e6);

    const auto theirs = Clock::now();
    // One heif-convert process per photo per round, so each photo's time includes that process's
    // start.
    for (int r = 0; r < rounds; ++r)
        for (const std::string& in : inputs)
            if (!Run({"heif-convert", "--quiet", "-q", "92", in, in + ".convert.jpg"})) {
                std::fprintf(stderr, "heicbench: heif-convert failed on %s (package libheif-examples)\n", in.c_str());
                return 1;
            }
    const double theirSeconds = Seconds(theirs);
    // The JPEG size printed here is the first photo's output only, while the size on the line
    // above is the average over every conversion.
    std::printf("heif-convert  %6.2f photos/s  (%.0f ms a photo, JPEG %.1f MB)\n", n / theirSeconds,
                theirSeconds / n * 1000, static_cast<double>(fs::file_size(inputs[0] + ".convert.jpg")) / 1e6);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
