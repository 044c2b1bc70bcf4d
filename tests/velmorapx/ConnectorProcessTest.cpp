/*
 * Spawns the built connector as a child process and checks its life cycle from outside: its window
 * appears and survives junk messages, WM_DESTROY ends it with status 0, it reports a main window
 * present at start, it exits soon after that window goes, and a killed one is no longer found.
 * Each test waits for the window with WaitForConnector, acts through wm messages and reads the
 * child's redirected stderr.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CommandText.h"
#include "Connector.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

// Declared so posix_spawn can pass this test process's own environment on to the connector.
extern char** environ;

namespace {

// The real connector, copied into a program folder of its own.
struct ConnectorProcess {
    // Runs a copy from folder/dlla/ and keeps stderr in folder, so each test reads only its own
    // child's output.
    explicit ConnectorProcess(const std::string& folder) : errFile(folder + "/stderr") {
        program = folder + "/dlla/velmorapx";
        std::filesystem::create_directories(folder + "/dlla");
        std::filesystem::copy_file(pxtest::BinDir() + "dllb/velmorapx", program,
                                   std::filesystem::copy_options::overwrite_existing);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 of the child goes to the file, emptied by O_TRUNC so earlier runs leave
        // nothing in it.
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {program.data(), nullptr};
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    // After Wait has reaped the child pid is -1, so a reaped pid is not signalled again.
    ~ConnectorProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The exit status once the process has ended, or -1 after the timeout.
    int Wait(std::chrono::milliseconds timeout = 5s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // Death by signal maps to 128 plus the signal number: SIGKILL (9) gives 137, as the
            // last test expects.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    std::string program, errFile;
    pid_t pid = -1;
};

wm::HWND WaitForConnector() {
    // About 5 s of 10 ms polls; an empty handle means no connector window appeared.
    for (int i = 0; i < 500; ++i) {
        if (auto w = wm::FindWindowA(px::ConnectorClass, px::ConnectorTitle)) return w;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

}  // namespace

TEST(ConnectorProcess, RegistersItsWindowAndEndsOnDestroy) {
    const std::string folder = pxtest::MakeTempFolder("prog");
    ConnectorProcess connector(folder);
    const wm::HWND window = WaitForConnector();
    ASSERT_TRUE(window);
    // Ties the found window to this child, not to some other connector left running.
    EXPECT_EQ(window.OwnerPid(), connector.pid);
    EXPECT_TRUE(wm::IsWindow(window));
    // Commands and other messages are taken without harm; the window stays.
    EXPECT_TRUE(wm::SendCopyDataText(window, 0, "garbage"));
    EXPECT_TRUE(wm::SendCopyDataText(window, 0, "/f&^%()*&%%x@^%**@!**1!@#$%^&/o"));
    EXPECT_TRUE(wm::SendMessageA(window, wm::WM_USER, 0, 0));
    EXPECT_TRUE(wm::IsWindow(window));

    EXPECT_EQ(wm::SendMessageA(window, wm::WM_DESTROY, 1, 1), 0);
    EXPECT_EQ(connector.Wait(), 0);
    EXPECT_FALSE(wm::FindWindowA(px::ConnectorClass, px::ConnectorTitle));
    const std::string err = pxtest::ReadFile(connector.errFile);
    // No main window exists in this test, so startup reports it missing; the folder named is the
    // copy's own dlla/.
    EXPECT_NE(err.find("working folder " + pxtest::WorkingFolder() + "dlla/, main window not found"), std::string::npos) << err;
}

TEST(ConnectorProcess, FindsTheMainWindowOnceAtStart) {
    auto main = wm::Window::Create(px::MainWindowClass, px::MainWindowTitle, [](const wm::Message&) -> wm::LRESULT { return 0; });
    ASSERT_TRUE(main);
    ConnectorProcess connector(pxtest::MakeTempFolder("prog"));
    const wm::HWND window = WaitForConnector();
    ASSERT_TRUE(window);
    bool found = false;
    // The sleep sits in the loop's increment, so none follows a hit.
    for (int i = 0; i < 500 && !found; ++i, std::this_thread::sleep_for(10ms))
        found = pxtest::ReadFile(connector.errFile).find("main window found") != std::string::npos;
    EXPECT_TRUE(found);
    static_cast<void>(wm::SendMessageA(window, wm::WM_DESTROY, 1, 1));
    EXPECT_EQ(connector.Wait(), 0);
}

TEST(ConnectorProcess, EndsSoonAfterItsMainWindowGoes) {
    auto main = wm::Window::Create(px::MainWindowClass, px::MainWindowTitle, [](const wm::Message&) -> wm::LRESULT { return 0; });
    ASSERT_TRUE(main);
    ConnectorProcess connector(pxtest::MakeTempFolder("prog"));
    ASSERT_TRUE(WaitForConnector());
    // Two watch periods let a check run while the main window still exists.
    std::this_thread::sleep_for(2 * MainWindowWatch);
    EXPECT_FALSE(pxtest::ProcessEnded(connector.pid)) << "it ended while its window was there";
    main.reset();
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_EQ(connector.Wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 2s);
    EXPECT_NE(pxtest::ReadFile(connector.errFile).find("ending: the main window is gone"), std::string::npos);
}

TEST(ConnectorProcess, AKilledConnectorIsNeverFound) {
    ConnectorProcess connector(pxtest::MakeTempFolder("prog"));
    const wm::HWND window = WaitForConnector();
    ASSERT_TRUE(window);
    ::kill(connector.pid, SIGKILL);
    EXPECT_EQ(connector.Wait(), 128 + SIGKILL);
    // SIGKILL leaves the endpoint file behind; the lookup that follows fails and the file is gone
    // afterwards.
    ASSERT_TRUE(pxtest::FileExists(wm::EndpointFolder() + window.Name()));
    EXPECT_FALSE(wm::FindWindowA(px::ConnectorClass, px::ConnectorTitle));
    EXPECT_FALSE(pxtest::FileExists(wm::EndpointFolder() + window.Name()));
    EXPECT_FALSE(wm::SendMessageA(window, wm::WM_DESTROY, 1, 1));
}
