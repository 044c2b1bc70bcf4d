// pixferry-export on simulated iPads: 200 full-size photos of about 2 MB
// beside `cp` of the same bytes, taking turns with it, and 1,000 photos at
// "120x160" as JPEG in photos a second. Runs the real program beside this one
// in the program folder; leaves nothing behind.
//   exportbench [full-size photos] [KiB of each full-size photo] [thumbnail photos] [turns]
// Run from a build without sanitizers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "BesideCp.h"
#include "SampleLibrary.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Plug(const std::string& devices, const std::string& name, sampleipad::Library library) {
    return sampleipad::WriteDeviceFolder(devices + "/" + name, sampleipad::LibraryDevice(std::move(library)), false);
}

// Runs a program to its end; its seconds, or a negative number when it failed.
double Timed(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> raw;
        for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const int fulls = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::size_t fullKiB = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 2048;
    const int thumbs = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string exporter = (bin / "pixferry-export").string();
    // Beside the program folder, so the device, the output and cp's copy
    // share one file system (PXBENCH_DIR picks another).
    const char* dir = std::getenv("PXBENCH_DIR");
    std::string pattern = (dir ? std::string(dir) : bin.parent_path().string()) + "/exportbench.XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const std::string root = pattern;
    ::setenv("PIXFERRY_SIMULATED_DEVICES", (root + "/devices").c_str(), 1);
    fs::create_directories(root + "/devices");

    // Full-size files of about 2 MB, each its own bytes.
    if (const std::string error = Plug(root + "/devices", "full", sampleipad::FullSizeLibrary(fulls, fullKiB << 10)); !error.empty()) {
        std::fprintf(stderr, "exportbench: %s\n", error.c_str());
        return 1;
    }

    const std::string source = root + "/devices/full/files/Photos/Full Resolution/Bench/";
    if (!pxbench::BesideCp("the export", fulls, rounds, root, source, [&](const std::string& out) {
            return Timed({exporter, "copy", "--album", "Photo Library", "-q", out});
        })) {
        std::fprintf(stderr, "exportbench: a run failed\n");
        return 1;
    }
    // What every run spends before the first photo: finding the iPad (the
    // library is given a moment to report every attached device) and reading its database.
    std::vector<double> starts;
    for (int k = 0; k < 5; ++k) starts.push_back(Timed({"sh", "-c", "exec \"$0\" list >/dev/null", exporter}));
    std::printf("start of a run (list), median of 5: %.2f s\n", pxbench::Median(starts));

    // Thumbnails at 120x160, as JPEG; the program's start (finding the iPad,
    // reading its database) is in the time.
    if (const std::string error = Plug(root + "/devices", "thumbs", sampleipad::SyntheticLibrary(thumbs, 1));
        !error.empty()) {
        std::fprintf(stderr, "exportbench: %s\n", error.c_str());
        return 1;
    }
    fs::rename(root + "/devices/full", root + "/devices/.full-gone");
    const double thumbSeconds =
        Timed({exporter, "copy", "--all-albums", "--size", "120x160", "--format", "jpeg", "-q", root + "/out-thumbs"});
    std::size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(root + "/out-thumbs")) written += e.is_regular_file();
    if (thumbSeconds <= 0) return 1;
    std::printf("thumbnails: %zu of %d photos at 120x160 JPEG in %.2f s: %.0f photos/s\n", written, thumbs, thumbSeconds,
                static_cast<double>(written) / thumbSeconds);
    fs::remove_all(root);
    return 0;
}
