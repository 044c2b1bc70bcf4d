// The program refuses to start, and says why, when the folder of its window
// sockets is not safely its own user's. The fallback under /tmp is shown to
// the program in a mount namespace of its own, on a private /tmp, so that no
// one else's folder is touched and nothing is left behind.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

enum class Fallback { NotUsed, AFile, ALink, AnotherUsersFolder };

struct Started {
    int Status = -1;  // the exit status; -1 for none in time; 77 no private /tmp could be had
    std::string Err;
};

// Runs the program with `runtime` as XDG_RUNTIME_DIR (empty: unset) and,
// unless NotUsed, /tmp/velmora-<uid> made as `fallback` on a private /tmp.
Started Start(const std::string& runtime, Fallback fallback) {
    const std::string err = pxtest::MakeTempFolder("start") + "/stderr";
    const std::string program = pxtest::BinDir() + "pixferry";
    const std::string folder = "/tmp/velmora-" + std::to_string(::getuid());
    std::vector<std::string> environment;
    for (char** v = environ; *v; ++v)
        if (!std::string_view(*v).starts_with("XDG_RUNTIME_DIR=")) environment.emplace_back(*v);
    if (!runtime.empty()) environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    std::vector<char*> envp;
    for (std::string& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here on: the parent has threads.
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (e < 0 || ::dup2(e, 2) < 0) ::_exit(126);
        if (fallback != Fallback::NotUsed) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
                ::_exit(77);
            bool made = false;
            switch (fallback) {
            case Fallback::AFile: made = ::close(::open(folder.c_str(), O_WRONLY | O_CREAT, 0600)) == 0; break;
            case Fallback::ALink: made = ::mkdir("/tmp/elsewhere", 0700) == 0 && ::symlink("/tmp/elsewhere", folder.c_str()) == 0; break;
            case Fallback::AnotherUsersFolder:
                made = ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), ::getuid() + 1, ::getgid()) == 0;
                break;
            case Fallback::NotUsed: break;
            }
            if (!made) ::_exit(77);
        }
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    Started r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) r.Status = WEXITSTATUS(status);
    r.Err = pxtest::ReadFile(err);
    return r;
}

}  // namespace

TEST(Start, ASocketFolderThatIsNotOursEndsTheStartWithItsReason) {
    const std::string uid = std::to_string(::getuid());
    const std::string runtime = pxtest::MakeTempFolder("runtime");
    pxtest::WriteFile(runtime + "/velmora", "a file where the folder would be");
    const struct {
        const char* what;
        std::string runtime;
        Fallback fallback;
        std::string reason;
    } cases[] = {
        {"the runtime folder's velmora is a file", runtime, Fallback::NotUsed, runtime + "/velmora is not a folder"},
        {"no runtime folder, and /tmp's is a file", "", Fallback::AFile, "/tmp/velmora-" + uid + " is not a folder"},
        {"no runtime folder, and /tmp's leads elsewhere", "", Fallback::ALink,
         "/tmp/velmora-" + uid + " is not a folder"},
        {"no runtime folder, and /tmp's is another user's", "", Fallback::AnotherUsersFolder,
         "/tmp/velmora-" + uid + " belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Started r = Start(c.runtime, c.fallback);
        if (r.Status == 77) {
            // No private /tmp here (it takes the right to mount), or no other user to give a folder to.
            std::printf("not run: %s\n", c.what);
            continue;
        }
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "pixferry: no folder for the window's sockets: " + c.reason +
                             " (set XDG_RUNTIME_DIR to a folder of your own)\n");
    }
}
