/*
 * File helpers for the tests: numbered new folders under TempRoot(), whole-file binary writes and
 * reads, an existence check that never throws, and a reader for the values of one section of the
 * access log.
 */
#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileUtil.h"

namespace pxtest {

std::string MakeTempFolder(const std::string& stem) {
    static int counter = 0;
    // The static counter keeps folders of one stem apart: the first two calls with "row" give
    // "row-1" and "row-2".
    std::string path = TempRoot() + "/" + stem + "-" + std::to_string(++counter);
    std::filesystem::create_directories(path);
    return path;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::vector<std::string> AccessLogValues(const std::string& folder) {
    std::vector<std::string> values;
    // folder is joined with no separator, so it must end in '/'. A missing log reads as empty text
    // and gives no values.
    std::istringstream log(ReadFile(folder + "Bpcesp.cnt"));
    bool inSection = false;
    for (std::string line; std::getline(log, line);) {
        // Any line starting with '[' opens a section. Only lines under "[Access Log]" that hold
        // '=' add their text after the first '='.
        if (line.starts_with("[")) {
            inSection = line == "[Access Log]";
        } else if (const std::size_t eq = line.find('='); inSection && eq != std::string::npos) {
            values.push_back(line.substr(eq + 1));
        }
    }
    return values;
}

bool ProcessEnded(int pid) { return !px::ProcessRunning(pid); }

}  // namespace pxtest
