/*
 * Sets up integration tests that drive the connector program end to end. DeviceRoot builds
 * simulated device folders under a devices root, and unplugs or replugs them by renaming.
 * FakeMainWindow runs its own window thread that records every WM_COPYDATA text. ConnectorProcess
 * copies the connector into a private folder and spawns it with that devices root: either read
 * directly, or served by a spawned pxdevicesim over a Unix socket. Tests then send texts to the
 * connector's window and wait for what arrives at the FakeMainWindow.
 */
#include "ConnectorHarness.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CommandText.h"
#include "TestSupport.h"

// The process environment, copied when building the connector's environment and passed unchanged
// to pxdevicesim.
extern char** environ;

namespace pxtest {

namespace fs = std::filesystem;

namespace {
// A private message id above WM_USER; the window procedure answers it with PostQuitMessage, which
// ends the pump loop so the destructor's join can return.
constexpr wm::UINT WM_STOP_PUMP = wm::WM_USER + 50;
}

bool UsbBackendUnderTest() {
    const char* b = std::getenv("PIXFERRY_TEST_BACKEND");
    // Only the exact value "usb" selects the USB backend; an unset or different value means the
    // folder backend.
    return b && std::string_view(b) == "usb";
}

std::string MakeBenchFolder() {
    const char* dir = std::getenv("PXBENCH_DIR");
    // An unset or empty PXBENCH_DIR both fall back to the temp folder; mkdtemp needs the trailing
    // "XXXXXX" in the template.
    std::string templ = (fs::path(dir && *dir ? dir : fs::temp_directory_path().string()) / "pxbench-XXXXXX").string();
    // mkdtemp rewrites the X's in templ's own buffer, so templ holds the real folder name
    // afterwards; on failure the caller gets an empty string.
    if (!::mkdtemp(templ.data())) return {};
    std::error_code ec;
    fs::create_directories(templ + "/run", ec);
    // Errors from create_directories and permissions land in ec and are ignored. The setenv below
    // overwrites XDG_RUNTIME_DIR for this process and for every child spawned later from environ.
    fs::permissions(templ + "/run", fs::perms::owner_all, ec);
    ::setenv("XDG_RUNTIME_DIR", (templ + "/run").c_str(), 1);
    return templ;
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    // The seed is mixed into the start state so different seeds give different byte streams. Each
    // loop pass runs one shift-xor step on the 32-bit state.
    std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low 8 bits of the state after that step.
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // With the error_code overload, a missing folder yields an end iterator instead of throwing,
    // so the set stays empty.
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

DeviceLayout SampleIPad(unsigned seed) {
    DeviceLayout layout;
    // Each file gets its own seed (seed, seed+1, … seed+4), so no two files share content and a
    // mixed-up copy shows.
    layout.files["/Photos/Photo Database"] = Pattern(2 * 1048576 + 12345, seed);
    layout.files["/Photos/Thumbs/F3004_1.ithmb"] = Pattern(300000, seed + 1);
    layout.files["/DCIM/100APPLE/IMG_0001.JPG"] = Pattern(5000, seed + 2);
    layout.files["/DCIM/100APPLE/IMG_0001.THM"] = Pattern(800, seed + 3);
    layout.files["/DCIM/100APPLE/.MISC/IMG_0002.THM"] = Pattern(700, seed + 4);
    return layout;
}

DeviceRoot::DeviceRoot() : path_(MakeTempFolder("devices")) {}

void DeviceRoot::Plug(const std::string& id, const DeviceLayout& layout) {
    // built_ makes every build folder name distinct, so two Plug calls never share one. Its
    // leading dot keeps it apart from device ids.
    const std::string building = path_ + "/.building-" + std::to_string(++built_);
    fs::create_directories(building + "/files");
    if (layout.afcInfo) WriteFile(building + "/afc-info", *layout.afcInfo);
    if (layout.pairing) WriteFile(building + "/pairing", *layout.pairing);
    if (!layout.faults.empty()) WriteFile(building + "/faults", layout.faults);
    if (layout.logReads) {
        WriteFile(building + "/read-log", "");
        WriteFile(building + "/request-log", "");
    }
    for (const auto& [path, content] : layout.files) WriteFile(building + "/files" + path, content);
    // The finished folder appears under its id in one rename, so a reader of the devices root
    // never sees a half-built device.
    fs::rename(building, path_ + "/" + id);
}

std::string DeviceRoot::ReadLog(const std::string& id) const { return ReadFile(path_ + "/" + id + "/read-log"); }
std::string DeviceRoot::RequestLog(const std::string& id) const { return ReadFile(path_ + "/" + id + "/request-log"); }
void DeviceRoot::ClearReadLog(const std::string& id) const {
    // read-log must exist (layout.logReads), or resize_file throws; request-log is truncated only
    // when present.
    std::filesystem::resize_file(path_ + "/" + id + "/read-log", 0);
    if (fs::exists(path_ + "/" + id + "/request-log")) std::filesystem::resize_file(path_ + "/" + id + "/request-log", 0);
}

// Parked names start with a dot and end in ".out", so the device vanishes from its id; Replug
// renames it back with its files unchanged.
void DeviceRoot::Unplug(const std::string& id) { fs::rename(path_ + "/" + id, Parked(id)); }
void DeviceRoot::Replug(const std::string& id) { fs::rename(Parked(id), path_ + "/" + id); }

FakeMainWindow::FakeMainWindow() {
    thread_ = std::thread([this] {
        // The window must be created on the thread that pumps its messages, so creation and the
        // GetMessageA loop both run here.
        auto window = wm::Window::Create(px::MainWindowClass, px::MainWindowTitle, [this](const wm::Message& m) {
            if (m.message == WM_STOP_PUMP) wm::PostQuitMessage(0);
            if (m.message == wm::WM_COPYDATA && m.copyData) {
                const std::string text(wm::CopyDataText(*m.copyData));
                // The hook is copied out under the lock and called without it, so a hook may call
                // Replies or Count without deadlocking on the non-recursive mutex_.
                std::function<void(const std::string&)> hook;
                {
                    std::lock_guard lock(mutex_);
                    hook = hook_;
                }
                if (hook) hook(text);
                std::lock_guard lock(mutex_);
                // Texts that ProgressOf parses go to progress_, all others to replies_. A progress
                // text whose done equals total also bumps lastProgress_, the counter
                // WaitForLastProgress checks.
                const auto progress = px::ProgressOf(text);
                (progress ? progress_ : replies_).push_back(text);
                if (progress && progress->done == progress->total) ++lastProgress_;
                // cbData must be the text length plus its NUL for progress, and exactly 2 for a
                // reply. One mismatch keeps wellFormed_ false for good.
                if (m.copyData->cbData != (progress ? text.size() + 1 : 2)) wellFormed_ = false;
                changed_.notify_all();
            }
            return wm::LRESULT{0};
        });
        {
            std::lock_guard lock(mutex_);
            if (window) handle_ = window->Handle();
            // ready_ is set even when creation failed, so the constructor's wait below cannot
            // hang; handle_ then stays empty.
            ready_ = true;
            changed_.notify_all();
        }
        if (!window) return;
        wm::MSG msg;
        while (wm::GetMessageA(msg)) wm::DispatchMessageA(msg);
    });
    std::unique_lock lock(mutex_);
    // The constructor returns only after handle_ is known, so callers can use the window at once.
    changed_.wait(lock, [this] { return ready_; });
    if (!handle_) ADD_FAILURE() << "the stand-in main window could not be made";
}

FakeMainWindow::~FakeMainWindow() {
    // If the window was never made, the thread has already returned and join still succeeds; the
    // post's result is discarded.
    static_cast<void>(wm::PostMessageA(handle_, WM_STOP_PUMP, 0, 0));
    thread_.join();
}

std::vector<std::string> FakeMainWindow::Replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
}

std::vector<std::string> FakeMainWindow::ProgressTexts() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::size_t FakeMainWindow::Count() const {
    std::lock_guard lock(mutex_);
    return replies_.size();
}

bool FakeMainWindow::WaitForReplies(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value at wake-up or timeout, so true means
    // at least n replies arrived.
    return changed_.wait_for(lock, timeout, [&] { return replies_.size() >= n; });
}

bool FakeMainWindow::WaitForLastProgress(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lastProgress_ >= n; });
}

void FakeMainWindow::OnText(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

bool FakeMainWindow::RepliesWellFormed() const {
    std::lock_guard lock(mutex_);
    return wellFormed_;
}

ConnectorProcess::ConnectorProcess(const std::string& devicesRoot, const std::vector<std::string>& extraEnv, Via via) {
    // TestDefault defers to PIXFERRY_TEST_BACKEND; UsbBackendOwnSimulator is not counted as usb
    // here, so no simulator is started.
    const bool usb = via == Via::UsbBackend || (via == Via::TestDefault && UsbBackendUnderTest());
    folder_ = MakeTempFolder("program");
    work_ = folder_ + "/state/velmora/dllb/";
    fs::create_directories(work_ + "camera");
    fs::create_directories(folder_ + "/dllb");
    const std::string program = folder_ + "/dllb/velmorapx";
    // Each process runs its own copy in its own folder, so its program folder and state/ working
    // files stay apart from other instances.
    fs::copy_file(BinDir() + "dllb/velmorapx", program, fs::copy_options::overwrite_existing);
    log_ = folder_ + "/connector.log";

    std::vector<std::string> env;
    // Inherited values of these three variables are dropped so only the ones set below reach the
    // connector.
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("PIXFERRY_SIMULATED_DEVICES=") && !v.starts_with("USBMUXD_SOCKET_ADDRESS=") &&
            !v.starts_with("XDG_STATE_HOME="))
            env.emplace_back(*e);
    }
    env.push_back("XDG_STATE_HOME=" + folder_ + "/state");
    if (via == Via::UsbBackendOwnSimulator) {
        // USBMUXD_SOCKET_ADDRESS comes with extraEnv.
    } else if (usb) {
        const std::string socketPath = folder_ + "/usbmuxd.sock";
        // If the simulator fails to start, the connector is never spawned and pid_ stays -1;
        // Running and Stop then do nothing.
        if (!simulator_.Start(devicesRoot, socketPath, folder_ + "/simulator.log")) return;
        env.push_back("USBMUXD_SOCKET_ADDRESS=UNIX:" + socketPath);
    } else {
        env.push_back("PIXFERRY_SIMULATED_DEVICES=" + devicesRoot);
    }
    for (const auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    // envp points into env's strings, so env must outlive posix_spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = "velmorapx";
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr is opened on the log first, then duplicated onto stdout, so both streams land in one
    // log.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        ADD_FAILURE() << "cannot start the connector: " << std::strerror(rc);
        return;
    }
    pid_ = pid;
}

std::vector<std::string> SimulatorOptions(std::optional<SimulatedLink> link, int maxOpenFiles) {
    std::vector<std::string> options;
    if (link) {
        // std::to_string on a double prints six decimals: {40, 1.5} with maxOpenFiles 8 gives
        // "--bandwidth" "40.000000" "--latency" "1.500000" "--max-open-files" "8".
        options.insert(options.end(), {"--bandwidth", std::to_string(link->megabytesPerSecond), "--latency",
                                       std::to_string(link->latencyMs)});
    }
    if (maxOpenFiles > 0) options.insert(options.end(), {"--max-open-files", std::to_string(maxOpenFiles)});
    return options;
}

bool DeviceSimulator::Start(const std::string& devicesRoot, const std::string& socketPath,
                            const std::string& simLog, const std::vector<std::string>& options) {
    const std::string program = BinDir() + "pxdevicesim";
    std::vector<std::string> args{"pxdevicesim"};
    args.insert(args.end(), options.begin(), options.end());
    const char* link = std::getenv("PIXFERRY_SIM_LINK");
    const bool linkGiven = std::any_of(options.begin(), options.end(), [](const std::string& o) {
        return o == "--link" || o == "--bandwidth" || o == "--latency";
    });
    // PIXFERRY_SIM_LINK is added only when the caller gave none of --link, --bandwidth or
    // --latency, so explicit options win.
    if (link && *link && !linkGiven) args.insert(args.end(), {"--link", link});
    // The devices root and then the socket path go last, after all options.
    args.push_back(devicesRoot);
    args.push_back(socketPath);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, simLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start the device simulator: " << std::strerror(rc);
        return false;
    }
    // pid_ is set before the readiness checks, so Stop (also run by the destructor) ends the child
    // even if Start returns false below.
    pid_ = pid;
    // Ready once it accepts a connection.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so the path must be strictly shorter than the
    // array.
    if (socketPath.size() >= sizeof addr.sun_path) {
        ADD_FAILURE() << "socket path too long: " << socketPath;
        return false;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Polls every 10 ms for up to 10 s, using a fresh socket per attempt and closing it whether or
    // not connect worked.
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool up = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the device simulator did not come up";
    return false;
}

void DeviceSimulator::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    // Any waitpid result other than 0 (reaped, or an error) ends the loop. After 5 s the child
    // gets SIGKILL and a blocking wait.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

ConnectorProcess::~ConnectorProcess() {
    Stop();
    // Running must be read before Stop, which resets pid_ to -1.
    const bool simulated = simulator_.Running();
    simulator_.Stop();
    // Logs are printed only when the current test has already failed.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "--- connector log ---\n%s---\n", Log().c_str());
        if (simulated)
            std::fprintf(stderr, "--- simulator log ---\n%s---\n", ReadFile(folder_ + "/simulator.log").c_str());
    }
}

wm::HWND ConnectorProcess::Window(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!window_ && pid_ > 0 && std::chrono::steady_clock::now() < end) {
        // Only a window owned by this child's pid counts, so other connector instances' windows
        // are skipped; once found, window_ is cached and never searched again.
        for (const auto& w : wm::FindWindows(px::ConnectorClass, px::ConnectorTitle))
            if (w.OwnerPid() == pid_) window_ = w;
        if (!window_) std::this_thread::sleep_for(10ms);
    }
    return window_;
}

bool ConnectorProcess::SendWithTimeout(std::function<bool(const wm::HWND&)> send, std::chrono::milliseconds timeout) {
    const wm::HWND target = Window();
    if (!target) return false;
    // The send runs on its own thread so a receiver that never answers cannot block the test past
    // the timeout.
    auto done = std::async(std::launch::async, send, target);
    if (done.wait_for(timeout) == std::future_status::ready) return done.get();
    // A send that hangs is a failure; ending the receiver lets it return.
    ADD_FAILURE() << "a send to the connector did not come back in time";
    // Killing the connector makes the blocked send return, so the wait below ends; the future must
    // finish before this returns.
    if (Running()) ::kill(pid_, SIGKILL);
    done.wait();
    return false;
}

bool ConnectorProcess::Send(const std::string& text, std::chrono::milliseconds timeout) {
    return SendWithTimeout([text](const wm::HWND& w) { return wm::SendCopyDataText(w, 0, text).has_value(); },
                           timeout);
}

bool ConnectorProcess::Carry(const std::string& text, const FakeMainWindow& main, std::chrono::milliseconds timeout) {
    // The count is taken before sending, so the reply waited for is one that arrives after this
    // send, even after the send itself returned.
    const std::size_t before = main.Count();
    return Send(text, timeout) && main.WaitForReplies(before + 1, timeout);
}

bool ConnectorProcess::SendDestroy(std::chrono::milliseconds timeout) {
    return SendWithTimeout([](const wm::HWND& w) { return wm::SendMessageA(w, wm::WM_DESTROY, 1, 1).has_value(); },
                           timeout);
}

bool ConnectorProcess::Running() {
    // Once status_ is stored the child has been reaped and is never waited on again.
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> ConnectorProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    // status_ is set only when the child has been reaped, so a timeout yields nullopt.
    return status_;
}

std::optional<int> ConnectorProcess::Stop() {
    if (pid_ <= 0) return std::nullopt;
    // WM_DESTROY is sent only if the window shows up within 1 s. If the child has not exited 10 s
    // later, it is killed and nullopt returned, though status_ still records the status.
    if (Running() && Window(1s)) SendDestroy(10s);
    if (!WaitForExit(10s)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
        return std::nullopt;
    }
    return status_;
}

std::string ConnectorProcess::Log() const { return ReadFile(log_); }

std::string ConnectorProcess::SimulatorLog() const { return ReadFile(folder_ + "/simulator.log"); }

}  // namespace pxtest
