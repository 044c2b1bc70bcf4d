#include "Connector.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "CommandText.h"
#include "CoreFoundation.h"
#include "FileUtil.h"
#include "Utf8.h"

const char* const szClassName = px::ConnectorClass.data();
wm::HWND selfhwnd;
wm::HWND MainFormHandle;
std::string SelfPath;
am_device* iPhone = nullptr;
afc_connection* GhAFC = nullptr;
bool MainWindowLost = false;

namespace {

// Whether the file service's information list names an iPad.
bool IsIPad(afc_connection* hAFC) {
    afc_dictionary* info = nullptr;
    if (!DeviceCallOk(AFCDeviceInfoOpen(hAFC, &info), "AFCDeviceInfoOpen")) return false;
    bool ipad = false;
    ForEachKeyValue(info, [&](const char* key, const char* value) {
        if (std::strstr(key, "Model") && std::strstr(value, "iPad")) ipad = true;
        return false;
    });
    DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose");
    return ipad;
}

}  // namespace

std::string SelfPathFrom(std::string_view programPath) {
    std::string path(programPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    // Only the file name is searched: a folder called "velmorapx..." higher up
    // must not move the working files out of the program's own folder.
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t at = path.find("velmorapx", nameStart);
    return at == std::string::npos ? path : path.substr(0, at);
}

void SendReply(std::string_view code) {
    char text[2] = {code.empty() ? '\0' : code.front(), '\0'};
    wm::COPYDATASTRUCT DataToSend;
    DataToSend.dwData = 0;
    DataToSend.cbData = 2;
    DataToSend.lpData = text;
    // Block: a command that arrives meanwhile waits for the current handling to end.
    if (!wm::SendMessageA(MainFormHandle, wm::WM_COPYDATA, selfhwnd.Value(), DataToSend, wm::SendFlags::Block))
        std::fprintf(stderr, "velmorapx: the main window did not take the reply \"%s\"\n", text);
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

bool connect() {
    if (!DeviceCallOk(AMDeviceConnect(iPhone), "AMDeviceConnect")) {
        describe255(AMRestoreModeDeviceCreate(0, AMDeviceGetConnectionID(iPhone), 0));
        return false;
    }
    if (AMDeviceIsPaired(iPhone) == 0) {
        std::fprintf(stderr, "velmorapx: the device is not paired with this computer\n");
        return false;
    }
    return DeviceCallOk(AMDeviceValidatePairing(iPhone), "AMDeviceValidatePairing") &&
           DeviceCallOk(AMDeviceStartSession(iPhone), "AMDeviceStartSession");
}

void device_notification_callback(am_device_notification_callback_info* info) {
    if (!info) return;
    if (!wm::PostMessageA(selfhwnd, WM_DEVICE_NOTIFICATION, reinterpret_cast<std::uintptr_t>(info->dev),
                          static_cast<wm::LPARAM>(info->msg)))
        std::fprintf(stderr, "velmorapx: a device notification (%u) was lost\n", info->msg);
}

void handle_device_notification(am_device* device, unsigned int msg) {
    iPhone = device;
    if (msg == ADNCI_MSG_CONNECTED) {
        if (!connect()) return;
        if (!DeviceCallOk(AMDeviceStartService(iPhone, AFCServiceName(), &GhAFC, nullptr), "AMDeviceStartService",
                          "com.apple.afc") ||
            !DeviceCallOk(AFCConnectionOpen(GhAFC, 0, &GhAFC), "AFCConnectionOpen"))
            return;
        if (!IsIPad(GhAFC)) return;
        SendReply(px::ReplyDeviceAccepted);
        // What could not be pulled shows as a missing working file; the log says why.
        for (const auto& [device, local] : {std::pair{"/Photos/Photo Database", "adbp.ant"},
                                            std::pair{"/Photos/Thumbs/F3004_1.ithmb", "adap.ant"}}) {
            const CopyOutcome outcome = FileWriteToDisk(GhAFC, device, SelfPath + local);
            if (outcome != CopyOutcome::Copied) std::fprintf(stderr, "velmorapx: %s: %s\n", device, CopyOutcomeText(outcome));
        }
        FileWritesInDCIM(GhAFC, SelfPath + "camera/");
        SendReply(px::ReplyDataReady);
    } else if (msg == ADNCI_MSG_DISCONNECTED) {
        SendReply(px::ReplyDeviceGone);
    }
}

// Devices in restore, recovery or DFU mode are not ours to handle.
void dfu_connect_callback(am_recovery_device*) {}
void recovery_connect_callback(am_recovery_device*) {}
void dfu_disconnect_callback(am_recovery_device*) {}
void recovery_disconnect_callback(am_recovery_device*) {}

wm::LRESULT WindowProcedure(const wm::Message& message) {
    switch (message.message) {
    case wm::WM_COPYDATA:
        if (message.copyData) dealwith_mainform_msg(wm::CopyDataText(*message.copyData));
        return 0;
    case wm::WM_DESTROY:
        std::fprintf(stderr, "velmorapx: ending: %s\n",
                     message.lParam == MainWindowGone ? "the main window is gone" : "shutdown requested");
        if (message.lParam == MainWindowGone) MainWindowLost = true;
        wm::PostQuitMessage(0);
        return 0;
    case WM_DEVICE_NOTIFICATION:
        handle_device_notification(reinterpret_cast<am_device*>(static_cast<std::uintptr_t>(message.wParam)),
                                   static_cast<unsigned int>(message.lParam));
        return 0;
    default:
        return 0;
    }
}

int WinMain() {
    auto window = wm::Window::Create(px::ConnectorClass, px::ConnectorTitle, WindowProcedure);
    if (!window) return 0;
    selfhwnd = window->Handle();
    MainFormHandle = wm::FindWindowA(px::MainWindowClass, px::MainWindowTitle);

    std::error_code ec;
    SelfPath = SelfPathFrom(std::filesystem::read_symlink("/proc/self/exe", ec).string());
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
        watch = std::jthread([](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any wake;
            std::unique_lock lock(m);
            while (!wake.wait_for(lock, stop, MainWindowWatch, [] { return false; }) && !stop.stop_requested()) {
                if (px::ProcessRunning(MainFormHandle.OwnerPid()) && wm::IsWindow(MainFormHandle)) continue;
                if (!wm::PostMessageA(selfhwnd, wm::WM_DESTROY, 0, MainWindowGone))
                    std::fprintf(stderr, "velmorapx: cannot post the shutdown request\n");
                return;
            }
        });

    wm::MSG msg;
    while (wm::GetMessageA(msg)) wm::DispatchMessageA(msg);
    return static_cast<int>(msg.wParam);
}
