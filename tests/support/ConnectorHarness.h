// Pieces for driving the real connector: a folder of simulated devices, a
// window standing in for the main window, and the connector process itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WindowMessages.h"

namespace pxtest {

using namespace std::chrono_literals;

// Bytes that differ at every position, so a shifted or cut copy shows.
std::string Pattern(std::size_t size, unsigned seed);

// Whether this test program drives the connector through the USB backend
// and the protocol simulator (PIXFERRY_TEST_BACKEND=usb) instead of the
// folder backend. The device folders are the same either way.
bool UsbBackendUnderTest();

// For benchmark programs, which have no test home: a new folder under
// PXBENCH_DIR (default: the system temp folder) with a runtime folder of its
// own as XDG_RUNTIME_DIR. Empty when it cannot be made.
std::string MakeBenchFolder();

// The names in a folder (not recursive); empty when it is missing.
std::set<std::string> FolderNames(const std::string& folder);

struct DeviceLayout {
    std::optional<std::string> afcInfo = std::string("DeviceName=Test iPad\nModel=iPad1,1\n");
    std::optional<std::string> pairing;  // no file: paired
    std::string faults;                  // written as the "faults" file when not empty
    bool logReads = false;  // empty "read-log" and "request-log" files: the device logs its reads and requests there
    std::map<std::string, std::string> files;  // device path -> content
};

// A device with the three kinds of data the initial transfer pulls.
DeviceLayout SampleIPad(unsigned seed = 1);

class DeviceRoot {
public:
    DeviceRoot();
    const std::string& Path() const { return path_; }
    // Builds the device under a dot-name, then renames it into place.
    void Plug(const std::string& id, const DeviceLayout& layout);
    // Moves the device folder aside (a detach), and back (an attach).
    void Unplug(const std::string& id);
    void Replug(const std::string& id);
    // The reads a device with logReads made, one "<path> <bytes>" a line.
    std::string ReadLog(const std::string& id) const;
    // The requests naming a path it made, one "info|open|list <path>" a line.
    std::string RequestLog(const std::string& id) const;
    // Empties both logs.
    void ClearReadLog(const std::string& id) const;
    // Where an unplugged device's folder waits.
    std::string Parked(const std::string& id) const { return path_ + "/." + id + ".out"; }

private:
    std::string path_;
    int built_ = 0;
};

// The USB cable pxdevicesim models between host and device: bandwidth per
// direction (10^6 bytes a second) and one-way latency.
struct SimulatedLink {
    double megabytesPerSecond = 0;
    double latencyMs = 0;
};

// pxdevicesim's options for a link and a limit of open files per device, over all its
// file-service connections (0: its default).
std::vector<std::string> SimulatorOptions(std::optional<SimulatedLink> link, int maxOpenFiles = 0);

// pxdevicesim serving a devices root on a Unix socket; stopped when it goes.
// Started without link options, it takes PIXFERRY_SIM_LINK when that is set
// ("usb2", "usb3"): so a whole test run or a benchmark can meet the cable.
class DeviceSimulator {
public:
    DeviceSimulator() = default;
    ~DeviceSimulator() { Stop(); }
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;
    // Starts it and waits until it accepts connections; its diagnostics go to
    // logPath. options come before the folder and the socket ("--no-paired-events").
    bool Start(const std::string& devicesRoot, const std::string& socketPath, const std::string& logPath,
               const std::vector<std::string>& options = {});
    void Stop();
    bool Running() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

// A window of class "TFormMain" titled "velmorapixferry", served by a thread
// of its own; it records every text it receives. Progress texts ("7 k/n")
// are kept apart from the replies.
class FakeMainWindow {
public:
    FakeMainWindow();
    ~FakeMainWindow();
    std::vector<std::string> Replies() const;
    std::vector<std::string> ProgressTexts() const;
    std::size_t Count() const;
    // Waits until at least n texts arrived.
    bool WaitForReplies(std::size_t n, std::chrono::milliseconds timeout = 20s) const;
    // Every reply arrived with cbData 2 (one character and its NUL), every
    // progress text with its length and its NUL.
    bool RepliesWellFormed() const;
    // Waits until at least n progress texts say that all is done ("7 n/n").
    bool WaitForLastProgress(std::size_t n = 1, std::chrono::milliseconds timeout = 60s) const;
    // Called with each text on the window's thread before its sender is
    // answered: what it does is done before the connector goes on.
    void OnText(std::function<void(const std::string&)> hook);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> replies_;
    std::vector<std::string> progress_;
    std::size_t lastProgress_ = 0;
    std::function<void(const std::string&)> hook_;
    bool wellFormed_ = true;
    wm::HWND handle_;
    bool ready_ = false;
    std::thread thread_;
};

// The connector, copied into a program folder of its own (working files under
// its state/ folder) and started with
// the given devices root: read directly by the folder backend, or served by
// pxdevicesim on a socket in the program folder for the USB backend.
class ConnectorProcess {
public:
    // UsbBackendOwnSimulator: the caller runs pxdevicesim and passes
    // USBMUXD_SOCKET_ADDRESS in extraEnv.
    enum class Via { TestDefault, FolderBackend, UsbBackend, UsbBackendOwnSimulator };
    explicit ConnectorProcess(const std::string& devicesRoot, const std::vector<std::string>& extraEnv = {},
                              Via via = Via::TestDefault);
    ~ConnectorProcess();
    ConnectorProcess(const ConnectorProcess&) = delete;
    ConnectorProcess& operator=(const ConnectorProcess&) = delete;

    // The connector's working folder (its SelfPath), with camera/ made.
    const std::string& WorkFolder() const { return work_; }
    int Pid() const { return pid_; }
    // Its window, once it is there.
    wm::HWND Window(std::chrono::milliseconds timeout = 10s);
    // Sends a text as the main program's message thread does; false when the
    // send did not come back in time.
    bool Send(const std::string& text, std::chrono::milliseconds timeout = 20s);
    // Sends a command and waits until `main` has its answer: the connector
    // answers once the copy has ended, after the send has come back.
    bool Carry(const std::string& text, const FakeMainWindow& main, std::chrono::milliseconds timeout = 20s);
    bool SendDestroy(std::chrono::milliseconds timeout = 10s);
    bool Running();
    // The exit status once it has ended, nothing on timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);
    // Asks it to end, kills it when it does not; its exit status.
    std::optional<int> Stop();
    std::string Log() const;
    // What pxdevicesim wrote: one line per lockdown request. Empty over the folder backend.
    std::string SimulatorLog() const;

private:
    bool SendWithTimeout(std::function<bool(const wm::HWND&)> send, std::chrono::milliseconds timeout);

    std::string folder_, work_, log_;
    int pid_ = -1;
    DeviceSimulator simulator_;
    std::optional<int> status_;
    wm::HWND window_;
};

}  // namespace pxtest
