// Pieces the fuzz targets share: a scratch folder for the process and a check
// that stops the run with a message (libFuzzer keeps the input that did it).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace fuzz {

// A folder of its own for this process, removed at exit; ends in '/'.
inline const std::string& Scratch() {
    struct Folder {
        std::string path;
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder{[] {
        std::string templ = (std::filesystem::temp_directory_path() / "pixferry-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        return templ + "/";
    }()};
    return folder.path;
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) \
    do {                 \
        if (!(cond)) ::fuzz::Fail(#cond); \
    } while (0)

inline std::string_view FuzzBytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
