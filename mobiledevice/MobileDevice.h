// The mobile-device library: device notifications, the device session and
// the file service, under the names the connector calls them by.
//
// Every call returns an integer code, 0 for success. Handles are opaque and
// owned by the library; a handle the library does not know gives an error,
// never a crash. The backend is chosen at the first call: a folder of
// simulated devices when PIXFERRY_SIMULATED_DEVICES is set, otherwise USB.
#pragma once

#include <cstdint>
#include <string>

// Objects that cross the library's interface: the service name the caller
// passes in and the objects the library hands out to be described.
struct CFObject {
    std::string typeName;  // "CFString" for a string
    std::string text;      // the string, or the object's printable text
};
using CFTypeRef = const CFObject*;
using CFStringRef = const CFObject*;

struct am_device;
struct am_device_notification;
struct am_recovery_device;
struct afc_connection;
struct afc_dictionary;
struct afc_directory;
using afc_file_ref = std::uint64_t;

inline constexpr unsigned int ADNCI_MSG_CONNECTED = 1;
inline constexpr unsigned int ADNCI_MSG_DISCONNECTED = 2;
// A device that is attached has become paired with this computer (the user
// tapped Trust). It comes with the handle of the device's ADNCI_MSG_CONNECTED,
// only while that attachment lasts, and only when the multiplexer says so;
// some never do, so a caller waiting for it also asks again.
inline constexpr unsigned int ADNCI_MSG_PAIRED = 4;

struct am_device_notification_callback_info {
    am_device* dev;
    unsigned int msg;
};

using am_device_notification_callback = void (*)(am_device_notification_callback_info* info);
using am_restore_device_notification_callback = void (*)(am_recovery_device* device);

// Result codes besides 0.
inline constexpr int MDERR_GENERAL = 1;
inline constexpr int MDERR_INVALID_ARGUMENT = 2;
inline constexpr int MDERR_NO_DEVICE = 3;           // unknown handle, or the device is gone
inline constexpr int MDERR_NOT_CONNECTED = 4;       // a session call before AMDeviceConnect
inline constexpr int MDERR_CONNECT_REFUSED = 5;
inline constexpr int MDERR_INVALID_PAIRING = 6;
inline constexpr int MDERR_SESSION_REFUSED = 7;
inline constexpr int MDERR_NO_SUCH_SERVICE = 8;
inline constexpr int AFCERR_NOT_FOUND = 20;         // missing, or outside the file service's tree
inline constexpr int AFCERR_BAD_HANDLE = 21;
inline constexpr int AFCERR_READ_ERROR = 22;
inline constexpr int AFCERR_NOT_SUPPORTED = 23;     // e.g. a mode other than reading
inline constexpr int AFCERR_NO_FILE_SLOTS = 24;     // the device holds as many open files as it can

// What a result code means, for a person reading a log.
const char* MDErrorText(int code);

inline constexpr std::uint64_t AFC_FILE_READ = 2;

// Device notifications. The callback runs on the library's own thread,
// first for every device already attached, then for each change.
[[nodiscard]] int AMDeviceNotificationSubscribe(am_device_notification_callback callback, unsigned int unused0,
                                  unsigned int unused1, unsigned int unused2,
                                  am_device_notification** notification);
[[nodiscard]] int AMRestoreRegisterForDeviceNotifications(am_restore_device_notification_callback dfuConnect,
                                            am_restore_device_notification_callback recoveryConnect,
                                            am_restore_device_notification_callback dfuDisconnect,
                                            am_restore_device_notification_callback recoveryDisconnect,
                                            unsigned int unused0, void* context);

// Session.
[[nodiscard]] int AMDeviceConnect(am_device* device);
unsigned int AMDeviceGetConnectionID(am_device* device);
// The device's unique identifier (its serial number on USB, the folder name of
// a simulated one), the same at every attachment. The library keeps the object
// for the life of the process; null for a handle it does not know.
CFStringRef AMDeviceCopyDeviceIdentifier(am_device* device);
// An object describing the device as the restore side sees it; the library
// keeps it for the life of the process.
CFTypeRef AMRestoreModeDeviceCreate(unsigned int unused0, unsigned int connectionId, unsigned int unused1);
[[nodiscard]] int AMDeviceIsPaired(am_device* device);  // non-zero: paired
[[nodiscard]] int AMDeviceValidatePairing(am_device* device);
[[nodiscard]] int AMDeviceStartSession(am_device* device);
[[nodiscard]] int AMDeviceStartService(am_device* device, CFStringRef serviceName, afc_connection** service,
                         unsigned int* unused);

// File service. Paths are absolute with '/' separators. Each
// AMDeviceStartService is a connection of its own to the device: the
// requests of different connections, made from different threads, are under
// way at the same time; those of one connection take their turn. When the
// device goes, its connections let go of what they held on it and every
// request on them fails (MDERR_NO_DEVICE); their handles stay valid until closed.
[[nodiscard]] int AFCConnectionOpen(afc_connection* service, unsigned int ioTimeout, afc_connection** connection);
// Ends the connection and its open files and listings; its handle is unknown from then on.
[[nodiscard]] int AFCConnectionClose(afc_connection* connection);
[[nodiscard]] int AFCDeviceInfoOpen(afc_connection* connection, afc_dictionary** info);
[[nodiscard]] int AFCFileInfoOpen(afc_connection* connection, const char* path, afc_dictionary** info);
// The next pair; key and value become null after the last one. The texts
// stay valid until the list is closed.
[[nodiscard]] int AFCKeyValueRead(afc_dictionary* dict, const char** key, const char** value);
[[nodiscard]] int AFCKeyValueClose(afc_dictionary* dict);
[[nodiscard]] int AFCFileRefOpen(afc_connection* connection, const char* path, std::uint64_t mode, afc_file_ref* ref);
[[nodiscard]] int AFCFileRefSeek(afc_connection* connection, afc_file_ref ref, std::int64_t offset, std::uint64_t whence);
// len: in, the buffer size; out, the count delivered (0 at end of file).
[[nodiscard]] int AFCFileRefRead(afc_connection* connection, afc_file_ref ref, void* buffer, unsigned int* len);
[[nodiscard]] int AFCFileRefClose(afc_connection* connection, afc_file_ref ref);
[[nodiscard]] int AFCDirectoryOpen(afc_connection* connection, const char* path, afc_directory** dir);
// The next name, "." and ".." first; null after the last one. The text stays
// valid until the next read or the close.
[[nodiscard]] int AFCDirectoryRead(afc_connection* connection, afc_directory* dir, const char** name);
[[nodiscard]] int AFCDirectoryClose(afc_connection* connection, afc_directory* dir);
