/*
 * Loads and stores the settings that persist between runs as values of one registry key, and
 * derives the site address and the default backup folder. LoadSettings and SaveSettings each build
 * a TRegistry on the given file and run ReadSettings or WriteSettings, logging any exception
 * rather than passing it on. Reading opens the key with creation allowed; writing needs the key to
 * exist already.
 */
#include "Settings.h"

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "LogClass.h"
#include "Registry.h"
#include "UserFolders.h"

std::string UserRegistryPath() { return px::XdgBaseFolder("XDG_CONFIG_HOME", ".config") + "/velmora/registry.reg"; }

std::string SiteAddressFor(std::string_view languageCode) {
    if (const char* site = std::getenv("PIXFERRY_SITE_ADDRESS"); site && *site) return site;
    std::string label = languageCode == "en" ? std::string("www") : std::string(languageCode);
    return "http://" + label + "." + std::string(MakerDomain) + "/";
}

std::string DefaultBackupPath(std::string_view documentsFolder) {
    if (documentsFolder.empty()) return {};
    std::string path(documentsFolder);
    // Adds the slash only when it is missing, so a Documents path with or without a trailing slash
    // gives the same result.
    if (path.back() != '/') path += '/';
    return path + "Velmora/" + std::string(ProductName) + "/";
}

namespace {

// An empty path throws, which LoadSettings logs; any other failure to create the folder is
// ignored.
void CreateFolder(const std::string& path) {
    if (path.empty()) throw std::runtime_error("Unable to create directory");
    std::error_code ec;  // a folder that cannot be made is left to the copy, which asks for one
    std::filesystem::create_directories(path, ec);
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

void ReadSettings(TRegistry& reg, Settings& s, std::string_view documentsFolder) {
    // A key that cannot be opened reads as empty: every value takes its default.
    if (!reg.OpenKey(SettingsKey, true)) std::fprintf(stderr, "pixferry: the settings key cannot be opened\n");

    // A missing or empty language reads as en. SiteAddress is set only for other languages, so for
    // en it keeps its earlier value.
    s.LanguageCode = reg.ValueExists("LA") ? reg.ReadString("LA") : std::string();
    if (s.LanguageCode.empty()) s.LanguageCode = "en";
    if (s.LanguageCode != "en") s.SiteAddress = SiteAddressFor(s.LanguageCode);

    const std::string fallback = DefaultBackupPath(documentsFolder);
    if (reg.ValueExists("SP")) {
        s.BackupPath = reg.ReadString("SP");
        // A stored folder that no longer exists is replaced by the default when Documents is
        // known; otherwise the stored path itself is created.
        if (!FolderExists(s.BackupPath)) {
            if (!fallback.empty()) s.BackupPath = fallback;
            CreateFolder(s.BackupPath);
        }
    } else {
        if (!fallback.empty()) s.BackupPath = fallback;
        CreateFolder(s.BackupPath);
    }

    // RS defaults to 1 and FF to 2. FD is on for any non-zero dword, while HJ is on only for
    // exactly 1.
    s.BackupResolution = reg.ValueExists("RS") ? reg.ReadInteger("RS") : 1;
    s.BackupFormat = reg.ValueExists("FF") ? reg.ReadInteger("FF") : 2;
    s.FoldersByDate = reg.ValueExists("FD") && reg.ReadInteger("FD") != 0;
    s.HeicAsJpeg = reg.ValueExists(HeicAsJpegValue) && reg.ReadInteger(HeicAsJpegValue) == 1;
    reg.CloseKey();
}

void WriteSettings(TRegistry& reg, const Settings& s) {
    // The key is not created here, so a file without the settings key throws before anything is
    // written.
    if (!reg.OpenKey(SettingsKey, false)) throw ERegistryException("Failed to open key " + std::string(SettingsKey));
    reg.WriteString("LA", s.LanguageCode);
    reg.WriteString("SP", s.BackupPath);
    reg.WriteInteger("RS", s.BackupResolution);
    reg.WriteInteger("FF", s.BackupFormat);
    reg.WriteInteger("FD", s.FoldersByDate ? 1 : 0);
    // A file of someone who never turned it on stays as it was.
    if (s.HeicAsJpeg || reg.ValueExists(HeicAsJpegValue)) reg.WriteInteger(HeicAsJpegValue, s.HeicAsJpeg ? 1 : 0);
    reg.CloseKey();
}

void LoadSettings(Settings& s, const std::string& registryPath, std::string_view documentsFolder) {
    try {
        TRegistry reg(registryPath);
        ReadSettings(reg, s, documentsFolder);
    } catch (const std::exception& e) {
        TLogClass::WriteLog(s.WorkingFolder, std::string("ReadRegistry:") + e.what());
    }
}

void SaveSettings(const Settings& s, const std::string& registryPath) {
    try {
        TRegistry reg(registryPath);
        WriteSettings(reg, s);
    } catch (const std::exception& e) {
        TLogClass::WriteLog(s.WorkingFolder, std::string("WriteRegistry:") + e.what());
    }
}
