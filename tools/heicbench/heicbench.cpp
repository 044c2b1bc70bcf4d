// heicbench: 12-megapixel HEIC photos (4032x3024, with EXIF and a colour
// profile, made by the sample builder through libheif's encoder) made into
// JPEGs at quality 92, photos a second: ours (read, convert, write), then
// heif-convert on the same files, one process a photo as a person runs it.
//
//   heicbench [PHOTOS [ROUNDS]]     (default 4 photos, 2 rounds)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Imaging.h"
#include "TodayCamera.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Runs a program to its end; true when it exited with 0.
bool Run(const std::vector<std::string>& args) {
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

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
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
        // Every other one held sideways, as a camera writes a portrait photo.
        const int orientation = k % 2 ? 6 : 1;
        sampleipad::HeifExtras extras;
        extras.Orientation = orientation;
        extras.Exif = sampleipad::CameraExif({.Orientation = orientation, .DateTaken = "2024:05:17 14:23:05"});
        extras.IccProfile = sampleipad::SampleIccProfile("Bench RGB");
        const int w = orientation == 6 ? 3024 : 4032, h = orientation == 6 ? 4032 : 3024;
        const std::string heif = sampleipad::HeifBytes(sampleipad::QuadrantPicture(w, h, 100 + k), 320, 60, extras);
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

    const auto ours = Clock::now();
    std::uint64_t out = 0;
    for (int r = 0; r < rounds; ++r)
        for (const std::string& in : inputs) {
            const std::string heif = ReadAll(in);
            std::string why;
            const auto jpeg = imaging::HeifToJpeg(imaging::AsBytes(heif), 92, why);
            if (!jpeg || !WriteAll(in + ".ours.jpg", jpeg->Jpeg)) {
                std::fprintf(stderr, "heicbench: %s: %s\n", in.c_str(), why.c_str());
                return 1;
            }
            out += jpeg->Jpeg.size();
        }
    const double oursSeconds = Seconds(ours);
    const double n = static_cast<double>(photos) * rounds;
    std::printf("pximaging     %6.2f photos/s  (%.0f ms a photo, JPEG %.1f MB)\n", n / oursSeconds, oursSeconds / n * 1000,
                static_cast<double>(out) / n / 1e6);

    const auto theirs = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const std::string& in : inputs)
            if (!Run({"heif-convert", "--quiet", "-q", "92", in, in + ".convert.jpg"})) {
                std::fprintf(stderr, "heicbench: heif-convert failed on %s (package libheif-examples)\n", in.c_str());
                return 1;
            }
    const double theirSeconds = Seconds(theirs);
    std::printf("heif-convert  %6.2f photos/s  (%.0f ms a photo, JPEG %.1f MB)\n", n / theirSeconds,
                theirSeconds / n * 1000, static_cast<double>(fs::file_size(inputs[0] + ".convert.jpg")) / 1e6);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
