/*
 * Finds the program's folder and the mobile-device library, picks a connector folder from that
 * library's file version, removes camera working files, and ends a connector process within a
 * deadline. The version is read straight from the bytes of the file's version resource.
 */
#include "ConnectorLink.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include <signal.h>

#include "CommandText.h"
#include "FileUtil.h"
#include "Registry.h"
#include "Settings.h"

// Keeps everything through the last slash, "/opt/px/" for "/opt/px/run", or "." when there is no
// slash, and hands that to WithOneTrailingSlash.
std::string ProgramFolderOf(std::string_view programPath) {
    std::string path(programPath);
    const std::size_t slash = path.rfind('/');
    return px::WithOneTrailingSlash(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
}

std::string MobileDeviceLibraryPath(std::string_view commonFilesDir, bool commonFilesDirExists) {
    std::string path(commonFilesDir);
    // Backslashes become slashes; when the folder does not exist the library is looked for
    // directly under the given path.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (commonFilesDirExists) path += "/Apple/Mobile Device Support/bin";
    return path + "/iTunesMobileDevice.dll";
}

std::optional<std::uint32_t> FileVersionMSFromBytes(std::string_view bytes) {
    // VS_VERSIONINFO: wLength, wValueLength, wType, then the UTF-16 key
    // "VS_VERSION_INFO" and its NUL, padding to 32 bits, then VS_FIXEDFILEINFO
    // (signature 0xFEEF04BD, struct version, file version MS, LS, ...).
    static const std::string key = [] {
        std::string k;
        for (char c : std::string_view("VS_VERSION_INFO")) {
            k += c;
            k += '\0';
        }
        return k + std::string(2, '\0');
    }();
    constexpr std::uint32_t signature = 0xFEEF04BD;
    // Every occurrence of the key is tried, since an early one may not be followed by the
    // signature; for each, the fixed part is sought right after it and after two bytes of padding.
    for (std::size_t at = bytes.find(key); at != std::string_view::npos; at = bytes.find(key, at + 1)) {
        for (std::size_t pad : {0u, 2u}) {
            std::size_t fixed = at + key.size() + pad;
            // Twelve bytes are needed: the signature, the struct version and the file version MS.
            if (fixed + 12 > bytes.size()) break;
            std::uint32_t sig, ms;
            std::memcpy(&sig, bytes.data() + fixed, 4);
            if (sig != signature) continue;
            // The file version MS is the third 32-bit field, at offset 8.
            std::memcpy(&ms, bytes.data() + fixed + 8, 4);
            return ms;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ReadFileVersionMS(const std::string& path) {
    // Reads at most 256 MiB of the file.
    auto bytes = px::ReadFileBounded(path, 256u << 20);
    if (!bytes) return std::nullopt;
    return FileVersionMSFromBytes(*bytes);
}

std::string ConnectorFolderFor(std::optional<std::uint32_t> fileVersionMS) {
    // The top 16 bits of the MS word are compared: 0x00EE0001 >> 16 is 238, which gives "dllb/";
    // an unreadable file also gives "dllb/".
    if (fileVersionMS && (*fileVersionMS >> 16) < 238) return "dlla/";
    return "dllb/";
}

std::string ChooseConnectorFolder(const std::string& machineRegistryPath) {
    std::string commonFiles;
    // A registry error leaves CommonFilesDir unknown rather than failing the choice.
    try {
        TRegistry reg(machineRegistryPath);
        if (reg.OpenKey(MachineKey, false) && reg.ValueExists("CommonFilesDir"))
            commonFiles = reg.ReadString("CommonFilesDir");
    } catch (const ERegistryException&) {
        commonFiles.clear();
    }
    std::error_code ec;
    const bool exists = !commonFiles.empty() && std::filesystem::is_directory(commonFiles, ec);
    return ConnectorFolderFor(ReadFileVersionMS(MobileDeviceLibraryPath(commonFiles, exists)));
}

bool IsCameraWorkingFile(std::string_view name) {
    // The extension check is case-sensitive: "IMG.JPG" matches, "img.jpg" does not.
    if (name == px::ComingFile || name == px::OnScreenFile) return true;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot);
    return ext == ".JPG" || ext == ".THM";
}

void CleanCameraFolder(const std::string& cameraFolder) {
    std::error_code ec;
    // Any error ends the walk quietly; the folder check keeps a folder named like a working file.
    for (std::filesystem::directory_iterator it(cameraFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (IsCameraWorkingFile(name) && !it->is_directory(ec)) std::filesystem::remove(it->path(), ec);
    }
}

// Sends WM_DESTROY from a helper thread because the send can block, polling every 20 ms until the
// process is gone, or, unless `untilGone`, until the send returns, or until the deadline. Still
// waiting at the deadline, it sends SIGKILL; it returns true only when that kill was sent.
bool EndConnector(const wm::HWND& connector, std::chrono::steady_clock::time_point deadline, bool untilGone) {
    const int pid = connector.OwnerPid();
    std::atomic<bool> answered{false};
    std::thread ask([connector, &answered] {
        static_cast<void>(wm::SendMessageA(connector, wm::WM_DESTROY, 1, 1));
        answered = true;
    });
    const auto waiting = [&] { return px::ProcessRunning(pid) && (untilGone || !answered); };
    while (waiting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // It is ours (same user, same folder of endpoints); once it is gone the send returns.
    const bool killed = waiting() && ::kill(pid, SIGKILL) == 0;
    // Joined in every case: the thread refers to `answered`, which lives in this frame.
    ask.join();
    return killed;
}
