// Full-size copies timed beside `cp` of the same bytes, for the benchmarks.
// This machine is a virtual one: memory its host has taken back costs far
// more to write into than the copy itself, and the host takes back what lies
// free for a few seconds. So the run and cp take turns, each right after the
// files of its own last turn were deleted, after one turn of each that is not
// counted, and the medians are given.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pxbench {

// The middle value; sorts its copy.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `run` copies the photos into the folder it is given and returns its
// seconds (negative: failed); cp copies every "*.JPG" of `source`. Prints a
// line per turn and the medians, naming the run `what`. False when a turn failed.
inline bool BesideCp(const std::string& what, int photos, int rounds, const std::string& root, const std::string& source,
                     const std::function<double(const std::string& out)>& run) {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    auto cp = [&](const std::string& target) {
        fs::create_directories(target);
        const auto start = Clock::now();
        const std::string command = "cp \"" + source + "\"*.JPG \"" + target + "\"";
        const int status = std::system(command.c_str());
        return status == 0 ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
    };
    std::vector<double> runRates, cpRates, ratios;
    for (int round = 0; round <= rounds; ++round) {
        double runSeconds = 0, cpSeconds = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Alternating which goes first, so that neither always meets
            // what the other left behind.
            if ((turn == 0) == (round % 2 == 0)) {
                fs::remove_all(root + "/out-full");
                runSeconds = run(root + "/out-full");
            } else {
                fs::remove_all(root + "/out-cp");
                cpSeconds = cp(root + "/out-cp");
            }
        }
        if (runSeconds <= 0 || cpSeconds <= 0) return false;
        std::uintmax_t total = 0;
        for (const auto& e : fs::directory_iterator(root + "/out-full")) total += e.file_size();
        const double mb = static_cast<double>(total) / (1 << 20);
        if (round == 0) continue;
        runRates.push_back(mb / runSeconds);
        cpRates.push_back(mb / cpSeconds);
        ratios.push_back(runRates.back() / cpRates.back());
        std::printf("full size, turn %d: %d photos, %.0f MiB: %s %.2f s, %.0f MiB/s; cp %.2f s, %.0f MiB/s; ratio %.2f\n",
                    round, photos, mb, what.c_str(), runSeconds, runRates.back(), cpSeconds, cpRates.back(),
                    ratios.back());
    }
    std::printf("full size, median of %d turns: %s %.0f MiB/s, cp %.0f MiB/s, ratio %.2f\n", rounds, what.c_str(),
                Median(runRates), Median(cpRates), Median(ratios));
    return true;
}

}  // namespace pxbench
