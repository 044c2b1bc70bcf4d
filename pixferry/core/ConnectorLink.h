// The main program's side of the connector's placement: which connector
// folder to use, where the program lives, which working files to clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "WindowMessages.h"

// The folder of the program file, ending in one '/'.
std::string ProgramFolderOf(std::string_view programPath);

// Where the mobile-device library lies under the common files folder.
std::string MobileDeviceLibraryPath(std::string_view commonFilesDir, bool commonFilesDirExists);

// The most significant file-version word of a version resource found in the
// bytes (its VS_FIXEDFILEINFO), or nothing.
std::optional<std::uint32_t> FileVersionMSFromBytes(std::string_view bytes);
[[nodiscard]] std::optional<std::uint32_t> ReadFileVersionMS(const std::string& path);

// "dlla/" for a library whose major file version is below 238; "dllb/" for
// 238 or higher, no version and no library.
std::string ConnectorFolderFor(std::optional<std::uint32_t> fileVersionMS);

// The whole choice, from the machine registry file at the given path.
std::string ChooseConnectorFolder(const std::string& machineRegistryPath);

// Camera working files that the main program removes at close: extension
// exactly ".JPG" or ".THM", and the lists of thumbnails coming and cells on screen.
bool IsCameraWorkingFile(std::string_view name);
void CleanCameraFolder(const std::string& cameraFolder);

inline constexpr std::string_view ConnectorProgram = "velmorapx";

// How long a connector asked to end has to answer before it is killed.
inline constexpr std::chrono::milliseconds ConnectorEndWait{3000};

// Asks a connector to end: WM_DESTROY, sent from a thread of its own, so that
// one that never answers (stuck in a device call or a long decode, or
// stopped) holds the caller only until `deadline`; then its process is killed.
// With `untilGone`, an answer is not enough: its process must have ended by
// then too. True when it had to be killed.
bool EndConnector(const wm::HWND& connector, std::chrono::steady_clock::time_point deadline, bool untilGone);
