#include "Connector.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "CommandText.h"
#include "CoreFoundation.h"
#include "Fetches.h"
#include "FileUtil.h"
#include "UserFolders.h"
#include "Utf8.h"

const char* const szClassName = px::ConnectorClass.data();
wm::HWND selfhwnd;
wm::HWND MainFormHandle;
std::string SelfPath;
am_device* iPhone = nullptr;
afc_connection* GhAFC = nullptr;
am_device* GhAFCDevice = nullptr;
bool MainWindowLost = false;
bool ShutdownRequested = false;

namespace {

// Whether the file service's information list names an iPad.
bool IsIPad(afc_connection* hAFC) {
    const auto info = ReadDeviceInfo(hAFC);
    return info && NamesAnIPad(*info);
}

}  // namespace

std::string DeviceFolderName(std::string_view id) {
    std::string name(id.substr(0, 64));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    if (name.empty()) return "unknown";
    if (name.front() == '.') name.front() = '_';
    return name;
}

void SendReply(std::string_view reply) {
    const std::string text(reply);
    wm::COPYDATASTRUCT DataToSend;
    DataToSend.dwData = 0;
    DataToSend.cbData = static_cast<std::uint32_t>(text.size() + 1);
    DataToSend.lpData = text.c_str();
    // Block: a command that arrives meanwhile waits for the current handling to end.
    if (!wm::SendMessageA(MainFormHandle, wm::WM_COPYDATA, selfhwnd.Value(), DataToSend, wm::SendFlags::Block))
        std::fprintf(stderr, "velmorapx: the main window did not take the reply \"%s\"\n", text.c_str());
}

std::string Printable255(std::string_view text) {
    std::string out;
    out.reserve(std::min<std::size_t>(text.size(), 256));
    std::size_t i = 0;
    while (i < text.size() && out.size() < 255) {
        // A NUL would end the line early for whoever reads it.
        const std::size_t len = text[i] == '\0' ? 0 : px::Utf8SequenceLength(text, i);
        if (len) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += '?';
            ++i;
        }
    }
    return std::string(px::Utf8PrefixBytes(out, 255));
}

void describe255(CFTypeRef object) {
    const std::string line = Printable255(CFCopyDescriptionText(object)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<FailedCheck> connect() { return CheckSession(iPhone); }

void ReportFailedCheck(const FailedCheck& failed) {
    if (failed.call == "AMDeviceIsPaired") return;  // a plain no: no error code to tell
    DeviceCallOk(failed.code, failed.call);
    if (failed.call == "AMDeviceConnect") describe255(AMRestoreModeDeviceCreate(0, AMDeviceGetConnectionID(iPhone), 0));
}

namespace {

// Devices that are attached but failed a check of connect(), with the check
// that failed last. Only the window thread touches it; the trust clock looks
// only at whether any device waits.
std::map<am_device*, std::string_view> WaitingForTrust;
std::atomic<bool> AnyWaiting{false};
std::atomic<bool> RetryPosted{false};
// Devices that arrived while another iPad was in session, in their order:
// they are looked at once it has gone.
std::vector<am_device*> WaitingForSession;

void StopWaiting(std::map<am_device*, std::string_view>::iterator it) {
    WaitingForTrust.erase(it);
    AnyWaiting = !WaitingForTrust.empty();
}

// The connector owns the camera folder: what an earlier device left there
// would show as this one's photos.
void EmptyCameraFolder(const std::string& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removeError;
        if (it->symlink_status(removeError).type() != std::filesystem::file_type::directory &&
            !std::filesystem::remove(it->path(), removeError))
            std::fprintf(stderr, "velmorapx: cannot remove %s: %s\n", it->path().c_str(), removeError.message().c_str());
    }
}

// The arrival steps: the checks, the file service, the iPad test, "4", the
// initial transfer, "1". A device that fails a check waits for trust; it is
// logged when it starts waiting and when the check it fails changes, not at
// every try. Only a device that passes every step becomes the session's: one
// that fails leaves the session as it was, and one that comes while an iPad
// is in session waits until that one has gone.
void Arrive(am_device* device, const char* occasion) {
    if (GhAFCDevice) {
        if (device == GhAFCDevice) return;
        if (std::find(WaitingForSession.begin(), WaitingForSession.end(), device) == WaitingForSession.end()) {
            std::fprintf(stderr, "velmorapx: device %u waits until the device in session has gone\n",
                         AMDeviceGetConnectionID(device));
            WaitingForSession.push_back(device);
        }
        if (auto waiting = WaitingForTrust.find(device); waiting != WaitingForTrust.end()) StopWaiting(waiting);
        return;
    }
    iPhone = device;
    const unsigned int id = AMDeviceGetConnectionID(device);
    auto waiting = WaitingForTrust.find(device);
    if (const auto failed = connect()) {
        if (waiting != WaitingForTrust.end() && waiting->second == failed->call) return;
        ReportFailedCheck(*failed);
        std::fprintf(stderr, "velmorapx: device %u waits for trust: %.*s failed\n", id,
                     static_cast<int>(failed->call.size()), failed->call.data());
        WaitingForTrust[device] = failed->call;
        AnyWaiting = true;
        return;
    }
    if (waiting != WaitingForTrust.end()) {
        std::fprintf(stderr, "velmorapx: device %u is trusted now (%s): reading it\n", id, occasion);
        StopWaiting(waiting);
    }
    afc_connection* const service = OpenFileService(iPhone);
    if (!service) return;
    if (!IsIPad(service)) {
        std::fprintf(stderr, "velmorapx: device %u is not an iPad: passed over\n", id);
        return;
    }
    GhAFCDevice = iPhone;
    GhAFC = service;
    SendReply(px::ReplyDeviceAccepted);
    // What could not be pulled shows as a missing working file; the log says why.
    // They keep the device's times: the database's dates Photo Library photos in folders by date.
    for (const auto& [path, local] : {std::pair{"/Photos/Photo Database", "adbp.ant"},
                                      std::pair{"/Photos/Thumbs/F3004_1.ithmb", "adap.ant"}}) {
        FileWriteToDiskLogged(GhAFC, path, SelfPath + local, true);
    }
    CameraThumbnailing making;
    if (const CFStringRef id = AMDeviceCopyDeviceIdentifier(iPhone))
        making.cacheFolder = SelfPath + "thumbcache/" + DeviceFolderName(id->text) + "/";
    EmptyCameraFolder(SelfPath + "camera/");
    FileWritesInDCIM(GhAFC, SelfPath + "camera/", making);
    SendReply(px::ReplyDataReady);
    // The grid is shown now; the thumbnails still missing arrive one by one.
    StartCameraThumbnails(iPhone);
}

// The session's device has gone: "3", and the devices that waited for it are
// looked at in their turn. That comes as a message of its own: this may run
// inside a command, which must never hold a whole arrival.
void EndSession() {
    StopCameraThumbnails();
    EndSessionFetches();
    GhAFC = nullptr;
    GhAFCDevice = nullptr;
    SendReply(px::ReplyDeviceGone);
    if (!WaitingForSession.empty() && !wm::PostMessageA(selfhwnd, WM_SESSION_ENDED, 0, 0))
        std::fprintf(stderr, "velmorapx: cannot post the end of the session\n");
}

}  // namespace

void device_notification_callback(am_device_notification_callback_info* info) {
    if (!info) return;
    const bool posted =
        info->msg == ADNCI_MSG_PAIRED
            ? wm::PostMessageA(selfhwnd, WM_DEVICE_PAIRED, reinterpret_cast<std::uintptr_t>(info->dev), 0)
            : wm::PostMessageA(selfhwnd, WM_DEVICE_NOTIFICATION, reinterpret_cast<std::uintptr_t>(info->dev),
                               static_cast<wm::LPARAM>(info->msg));
    if (!posted) std::fprintf(stderr, "velmorapx: a device notification (%u) was lost\n", info->msg);
}

void handle_device_notification(am_device* device, unsigned int msg) {
    if (msg == ADNCI_MSG_CONNECTED) {
        Arrive(device, "attached");
    } else if (msg == ADNCI_MSG_PAIRED) {
        // A device read already (a retry may come first), or one that failed
        // later than the checks, stays as it is.
        if (WaitingForTrust.count(device))
            Arrive(device, "it reported itself paired");
        else
            std::fprintf(stderr, "velmorapx: device %u reported itself paired; it was not waiting for trust\n",
                         AMDeviceGetConnectionID(device));
    } else if (msg == ADNCI_MSG_DISCONNECTED) {
        if (auto waiting = WaitingForTrust.find(device); waiting != WaitingForTrust.end()) StopWaiting(waiting);
        std::erase(WaitingForSession, device);
        // Only the session's own device ends it; the window never heard of the others.
        if (device == GhAFCDevice) EndSession();
    }
}

void TakeDevicesWaitingForSession() {
    // One after another, as if just plugged in, until one of them is in session.
    while (!GhAFCDevice && !WaitingForSession.empty()) {
        am_device* const device = WaitingForSession.front();
        WaitingForSession.erase(WaitingForSession.begin());
        Arrive(device, "the device before it has gone");
    }
}

void RetryWaitingDevices() {
    RetryPosted = false;
    std::vector<am_device*> devices;
    for (const auto& [device, check] : WaitingForTrust) devices.push_back(device);
    for (am_device* device : devices)
        if (WaitingForTrust.count(device)) Arrive(device, "seen at a retry");
}

// Devices in restore, recovery or DFU mode are not ours to handle.
void dfu_connect_callback(am_recovery_device*) {}
void recovery_connect_callback(am_recovery_device*) {}
void dfu_disconnect_callback(am_recovery_device*) {}
void recovery_disconnect_callback(am_recovery_device*) {}

void DispatchOwnMessage(wm::MSG& msg) {
    const bool postedOnly = msg.message == WM_DEVICE_NOTIFICATION || msg.message == WM_DEVICE_PAIRED ||
                            msg.message == WM_TRUST_RETRY || msg.message == WM_SESSION_ENDED ||
                            msg.message == WM_THUMBNAIL_PROGRESS || msg.message == WM_FETCH_DONE;
    if (postedOnly && msg.reply) {
        std::fprintf(stderr, "velmorapx: message 0x%x sent by another process: ignored\n", msg.message);
        msg = wm::MSG();  // its sender fails now, not when the next message comes
        return;
    }
    wm::DispatchMessageA(msg);
}

wm::LRESULT WindowProcedure(const wm::Message& message) {
    switch (message.message) {
    case wm::WM_COPYDATA:
        if (message.copyData) dealwith_mainform_msg(wm::CopyDataText(*message.copyData));
        return 0;
    case wm::WM_DESTROY:
        std::fprintf(stderr, "velmorapx: ending: %s\n",
                     message.lParam == MainWindowGone ? "the main window is gone" : "shutdown requested");
        if (message.lParam == MainWindowGone) MainWindowLost = true;
        ShutdownRequested = true;
        StopCameraThumbnails();
        wm::PostQuitMessage(0);
        return 0;
    case WM_DEVICE_NOTIFICATION:
        handle_device_notification(reinterpret_cast<am_device*>(static_cast<std::uintptr_t>(message.wParam)),
                                   static_cast<unsigned int>(message.lParam));
        return 0;
    case WM_DEVICE_PAIRED:
        handle_device_notification(reinterpret_cast<am_device*>(static_cast<std::uintptr_t>(message.wParam)),
                                   ADNCI_MSG_PAIRED);
        return 0;
    case WM_TRUST_RETRY:
        RetryWaitingDevices();
        return 0;
    case WM_SESSION_ENDED:
        TakeDevicesWaitingForSession();
        return 0;
    case WM_THUMBNAIL_PROGRESS:
        ReportThumbnailProgress(message.wParam);
        return 0;
    case WM_FETCH_DONE:
        AnswerFetches();
        return 0;
    default:
        return 0;
    }
}

namespace {

// Calls tick every period on a thread of its own, until tick returns false
// or the thread is asked to stop.
template <class Tick>
std::jthread Every(std::chrono::milliseconds period, Tick tick) {
    return std::jthread([period, tick](std::stop_token stop) mutable {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, period, [&stop] { return stop.stop_requested(); }))
            if (!tick()) return;
    });
}

}  // namespace

int WinMain() {
    auto window = wm::Window::Create(px::ConnectorClass, px::ConnectorTitle, WindowProcedure);
    if (!window) return 0;
    selfhwnd = window->Handle();
    MainFormHandle = wm::FindWindowA(px::MainWindowClass, px::MainWindowTitle);

    std::error_code ec;
    // The program folder may be read-only and shared; the files go to the user's own.
    const std::string userFolder = px::UserWorkingFolder();
    SelfPath = px::ConnectorWorkingFolder(userFolder,
                                          std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string());
    if (!px::MakePrivateFolder(userFolder) || !px::MakePrivateFolder(SelfPath + "camera/"))
        std::fprintf(stderr, "velmorapx: cannot make the working folder %s\n", SelfPath.c_str());
    std::fprintf(stderr, "velmorapx: working folder %s, main window %s\n", SelfPath.c_str(),
                 MainFormHandle ? "found" : "not found");

    am_device_notification* notification = nullptr;
    DeviceCallOk(AMDeviceNotificationSubscribe(device_notification_callback, 0, 0, 0, &notification),
                 "AMDeviceNotificationSubscribe");
    DeviceCallOk(AMRestoreRegisterForDeviceNotifications(dfu_connect_callback, recovery_connect_callback,
                                                         dfu_disconnect_callback, recovery_disconnect_callback, 0, nullptr),
                 "AMRestoreRegisterForDeviceNotifications");

    // A connector never outlives the window it serves: when that window's
    // process ends or its endpoint goes, the connector ends as if asked to.
    std::jthread watch;
    if (MainFormHandle)
        watch = Every(MainWindowWatch, [] {
            if (px::ProcessRunning(MainFormHandle.OwnerPid()) && wm::IsWindow(MainFormHandle)) return true;
            if (!wm::PostMessageA(selfhwnd, wm::WM_DESTROY, 0, MainWindowGone))
                std::fprintf(stderr, "velmorapx: cannot post the shutdown request\n");
            return false;
        });
    // Not every multiplexer reports a device paired: while one waits, it is
    // tried again. At most one retry is queued, however long a transfer takes.
    const std::jthread trustClock = Every(TrustRetryPeriod, [] {
        if (AnyWaiting && !RetryPosted.exchange(true) && !wm::PostMessageA(selfhwnd, WM_TRUST_RETRY, 0, 0))
            RetryPosted = false;
        return true;
    });

    wm::MSG msg;
    while (wm::GetMessageA(msg)) DispatchOwnMessage(msg);
    EndFetches();
    return static_cast<int>(msg.wParam);
}
