// The connector: a windowless program that owns the device session and
// carries out the main program's commands.
#pragma once

#include <chrono>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FileService.h"
#include "MobileDevice.h"
#include "WindowMessages.h"

extern const char* const szClassName;
extern wm::HWND selfhwnd;
extern wm::HWND MainFormHandle;
extern std::string SelfPath;
// The device being looked at, and the file-service connection every copy
// uses. Only the window thread touches them.
extern am_device* iPhone;
extern afc_connection* GhAFC;
// The device in session: the iPad GhAFC belongs to; null when there is none.
extern am_device* GhAFCDevice;

// Device notifications reach the window thread as this posted message:
// wParam the device handle, lParam the notification code.
inline constexpr wm::UINT WM_DEVICE_NOTIFICATION = wm::WM_USER + 1;
// lParam of the shutdown request the connector posts itself when the main
// window it serves has gone.
inline constexpr wm::LPARAM MainWindowGone = 0x474F4E45;
// How often the connector looks whether that window is still there.
inline constexpr std::chrono::milliseconds MainWindowWatch{500};
// Set when the main window has gone: nobody will use what is still being
// copied, so copies in flight are abandoned. (A close lets them finish.)
extern bool MainWindowLost;
// Set when a shutdown request has been taken: work nobody asked for (the
// thumbnails of the initial transfer) stops.
extern bool ShutdownRequested;

// ADNCI_MSG_PAIRED comes as a message of its own (wParam the device handle):
// a failed command waits only for WM_DEVICE_NOTIFICATION, and must never run
// a whole arrival inside itself.
inline constexpr wm::UINT WM_DEVICE_PAIRED = wm::WM_USER + 2;
// Posted by the trust clock while a device waits for trust.
inline constexpr wm::UINT WM_TRUST_RETRY = wm::WM_USER + 3;
// Posted when the device in session has gone while others wait for it.
inline constexpr wm::UINT WM_SESSION_ENDED = wm::WM_USER + 4;
// How often a device that waits for trust is tried again. The window shows
// the photos a second after "1": with a second here, Trust to photos stays
// within 3 seconds even without the multiplexer's word.
inline constexpr std::chrono::milliseconds TrustRetryPeriod{1000};
// How long a failed command waits for the notice of a device that has gone.
inline constexpr std::chrono::milliseconds DeviceGoneWait{1000};


// A device identifier made safe as one folder name: letters, digits, '-',
// '_' and '.', not beginning with '.', at most 64 characters.
std::string DeviceFolderName(std::string_view id);
// At most one progress reply in this time while thumbnails are made.
inline constexpr std::chrono::milliseconds ProgressPeriod{200};

wm::LRESULT WindowProcedure(const wm::Message& message);
// Dispatches msg, except the connector's own messages (device notices, the
// trust retry) when they come sent from another process: only this process
// posts them.
void DispatchOwnMessage(wm::MSG& msg);

// Sends a reply text to the main window and waits until it is taken.
void SendReply(std::string_view text);

// Registers the window, finds the main window, subscribes to device
// notifications and runs the message loop until a WM_DESTROY arrives.
// Returns the exit code.
int WinMain();

// --- Device session ---

// Called by the device library on its own thread; hands the notification
// to the window thread.
void device_notification_callback(am_device_notification_callback_info* info);
// On the window thread: attach (connect, iPad test, initial transfer),
// paired (the same again for a device that waits for trust) or detach.
void handle_device_notification(am_device* device, unsigned int msg);
// On the window thread: the arrival steps again for every device that waits for trust.
void RetryWaitingDevices();
// On the window thread: the arrival steps for the devices that came while
// another was in session, in their order, until one is in session.
void TakeDevicesWaitingForSession();

// Connects to iPhone and checks its pairing and session (CheckSession).
[[nodiscard]] std::optional<FailedCheck> connect();
// Logs a failed check as DeviceCallOk does.
void ReportFailedCheck(const FailedCheck& failed);
// Writes an object's printable text, at most 255 bytes, to standard error.
void describe255(CFTypeRef object);
// Valid UTF-8 with '?' for each byte that is not, cut to at most 255 bytes
// at a whole character.
std::string Printable255(std::string_view text);

void dfu_connect_callback(am_recovery_device* device);
void recovery_connect_callback(am_recovery_device* device);
void dfu_disconnect_callback(am_recovery_device* device);
void recovery_disconnect_callback(am_recovery_device* device);

// --- Device file operations ---

// Whole-file copy (CopyWholeFile), given up when the main window has gone.
// With `kept`, an output that never replaces a file; with `deviceTime`, the
// local file takes the device file's time (see CopyWholeFile).
[[nodiscard]] CopyOutcome FileWriteToDisk(afc_connection* hAFC, const std::string& inputpath,
                                          const std::string& outputpath, px::Kept* kept = nullptr,
                                          bool deviceTime = false);
// A whole-file copy the caller can do without: what went wrong is only logged.
void FileWriteToDiskLogged(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                           bool deviceTime = false);
// Byte-range copy of imagesize bytes at offset into the local file, which
// then holds what arrived. Nothing is written when the device file cannot
// be opened. True when the whole range arrived.
[[nodiscard]] bool FileWriteToDiskPhoto(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                          std::uint32_t offset, std::uint32_t imagesize);
// Lets a shutdown request sent during a long copy be answered between
// chunks, wherever it stands in the queue; everything else stays queued for
// the message loop.
void LetShutdownThrough();

// How the camera walk makes the thumbnails that the device does not have.
struct CameraThumbnailing {
    std::string cacheFolder;  // this device's thumbnail cache, ending in '/'; empty: none
};
// Copies the camera thumbnails under /DCIM/ into outputpath (ending in '/'),
// and gets one ready for every photo or video that has none of its own (see
// MakeMissingThumbnails).
void FileWritesInDCIM(afc_connection* hAFC, const std::string& outputpath, const CameraThumbnailing& making = {});

// A file of a camera folder: the folder's name, the file's name, its device path.
struct CameraFile {
    std::string folder;
    std::string name;
    std::string path;
};
// For each photo or video among `files` whose local name (folder + base name
// + ".THM") is not in `thumbnailFiles`: its cached thumbnail goes into
// outputpath at once, under that name. The names of the others, in byte
// order, go into outputpath's ".coming"; StartCameraThumbnails makes them.
void MakeMissingThumbnails(afc_connection* hAFC, const std::string& outputpath, const std::vector<CameraFile>& files,
                           const std::set<std::string>& thumbnailFiles, const CameraThumbnailing& making);

// After "1": worker threads, each on a file-service connection of `device`
// opened here, make the thumbnails ".coming" named (the cells on screen
// first, as ".onscreen" says) and then check the cached ones against the
// device, making anew those of photos that changed. Each is written whole
// under its local name. Nothing when nothing waits.
void StartCameraThumbnails(am_device* device);
// The same on connections the caller has opened, one worker each.
void StartCameraThumbnails(const std::vector<afc_connection*>& connections);
// Stops the workers between two photos, joins them and closes the connections
// it opened; what was written is whole. At session end and shutdown.
void StopCameraThumbnails();
// For a program without a message loop: waits, at most `timeout`, until
// every photo is made or checked, then joins the workers. False when they
// had to be stopped first.
bool FinishCameraThumbnails(std::chrono::milliseconds timeout);
// The workers post this to the window thread after each photo: wParam names
// their run.
inline constexpr wm::UINT WM_THUMBNAIL_PROGRESS = wm::WM_USER + 16;
// On the window thread: the progress reply, when one is due (see ProgressPeriod),
// and always the last one.
void ReportThumbnailProgress(wm::WPARAM run);
// Carries out one command text; answers "2" to every recognised one.
void dealwith_mainform_msg(std::string_view msg);
