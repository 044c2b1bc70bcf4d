// main() of every test program: a private temporary home for the process.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {
std::string root;
}

const std::string& pxtest::TempRoot() { return root; }

// Gives the test process its own root made by mkdtemp, and points HOME and the XDG runtime, config
// and state variables inside it before any test runs. Exit code 2 means the root could not be
// made.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string templ = (std::filesystem::temp_directory_path() / "pxtest-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return 2;
    root = templ;
    for (const char* sub : {"/run", "/config", "/home/Documents"}) std::filesystem::create_directories(root + sub);
    // owner_all replaces the run folder's permissions, leaving it open to its owner alone.
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    ::unsetenv("PIXFERRY_SITE_ADDRESS");
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    // With PXTEST_KEEP set, the root stays for inspection. Errors while removing it go into ec and
    // do not change the exit code.
    if (!std::getenv("PXTEST_KEEP")) std::filesystem::remove_all(root, ec);
    return rc;
}
