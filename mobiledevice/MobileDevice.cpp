// The calls: handle tables over the chosen backend. Tables are guarded by one
// mutex, never held across a request to a device: requests run outside it,
// so that a slow device holds up neither the notification thread nor the
// other connections' requests.
#include "MobileDevice.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "Backend.h"

// One per attachment, made by OnBackendEvent at each ADNCI_MSG_CONNECTED, so a device that is
// plugged in again gets a new handle and connection id. The flags connected and session are set
// only after the backend call succeeds, and DeviceAt checks them before it lets later calls
// through. The identifier is made at the first AMDeviceCopyDeviceIdentifier and kept with the
// handle.
struct am_device {
    std::shared_ptr<md::Device> device;
    unsigned int connectionId = 0;
    bool connected = false;
    bool session = false;
    std::unique_ptr<CFObject> identifier;
};

struct am_device_notification {};

// A snapshot of the names taken at AFCDirectoryOpen. next is the index of the name that
// AFCDirectoryRead hands out next. The connection's dirs map owns the listing, so closing the
// connection ends it.
struct afc_directory {
    std::vector<std::string> names;
    std::size_t next = 0;
};

// The pairs are copied at open and never changed afterwards, so the texts that AFCKeyValueRead
// hands out stay in place until the close. next counts the pairs already read.
struct afc_dictionary {
    md::KeyValues pairs;
    std::size_t next = 0;
};

struct afc_connection {
    std::shared_ptr<md::Device> device;
    // Released when the device goes; the handle stays, and its calls fail.
    std::shared_ptr<md::FileService> service;
    bool opened = false;  // a service connection until AFCConnectionOpen
    // A file's entry stays, empty, once its device has gone: it still closes.
    std::map<afc_file_ref, std::shared_ptr<md::File>> files;
    // The key is the very pointer given to the caller, so a lookup also checks that the listing
    // belongs to this connection.
    std::map<const afc_directory*, std::unique_ptr<afc_directory>> dirs;
    // Starts at 1 and only grows, so a reference is never reused within a connection, and 0, which
    // a failed open writes, never names a file.
    afc_file_ref nextRef = 1;
};

namespace {

// Holds a backend given by md::UseBackend before the library exists. taken is set when Library is
// built, and after that UseBackend refuses.
struct Chosen {
    std::mutex mutex;
    std::unique_ptr<md::Backend> backend;
    bool taken = false;
};

// A function-local static, so it is built on first use and its initialisation is thread-safe under
// C++11 rules.
Chosen& ChosenBackend() {
    static Chosen chosen;
    return chosen;
}

// Built at the first call into the library through Lib(). It takes the backend from UseBackend if
// one was given. Otherwise it uses the simulated backend rooted at the environment variable when
// that is set and non-empty, and USB otherwise. An empty value counts as unset.
struct Library {
    Library() {
        auto& chosen = ChosenBackend();
        std::lock_guard lock(chosen.mutex);
        chosen.taken = true;
        if (chosen.backend) {
            backend = std::move(chosen.backend);
            return;
        }
        const char* root = std::getenv("PIXFERRY_SIMULATED_DEVICES");
        backend = root && *root ? md::MakeSimulatedBackend(root) : md::MakeUsbBackend();
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<am_device>> devices;  // every attachment, kept for the process
    // Every handle ever given out, and never erased. Known can therefore check a pointer without
    // dereferencing it, and a detached device's handle stays known.
    std::set<const am_device*> known;
    // The backend device mapped to its current handle. Disconnect erases the entry, so later
    // events for that device are dropped, and AMDeviceStartService uses it to tell whether the
    // device is still attached.
    std::map<const md::Device*, am_device*> current;
    std::map<const afc_connection*, std::unique_ptr<afc_connection>> connections;
    std::map<const afc_dictionary*, std::unique_ptr<afc_dictionary>> dictionaries;
    // Keyed by connection id and filled on the first request for each id.
    std::map<unsigned int, std::unique_ptr<CFObject>> restoreObjects;
    am_device_notification_callback callback = nullptr;
    // The single object whose address every subscriber receives.
    am_device_notification notification;
    bool started = false;
    // Starts at 1, because AMDeviceGetConnectionID returns 0 for a handle it does not know.
    unsigned int nextConnectionId = 1;
    std::unique_ptr<md::Backend> backend;  // last: its thread stops before the tables go
};

Library& Lib() {
    static Library lib;
    return lib;
}

// Runs on the backend's thread. Any message other than CONNECTED is matched through current, so an
// event for a device that is not attached is dropped and the callback is not run. Disconnect
// empties the service and every file of each connection on that device but keeps their entries, so
// later requests fail with MDERR_NO_DEVICE while the handles can still be closed.
void OnBackendEvent(const std::shared_ptr<md::Device>& device, unsigned int msg) {
    auto& lib = Lib();
    am_device* dev = nullptr;
    am_device_notification_callback callback;
    // What the device's connections held, let go outside the lock: ending a
    // connection may talk to the device.
    std::vector<std::shared_ptr<void>> released;
    {
        std::lock_guard lock(lib.mutex);
        if (msg == ADNCI_MSG_CONNECTED) {
            auto made = std::make_unique<am_device>();
            made->device = device;
            made->connectionId = lib.nextConnectionId++;
            dev = made.get();
            lib.known.insert(dev);
            lib.current[device.get()] = dev;
            lib.devices.push_back(std::move(made));
        } else {
            auto it = lib.current.find(device.get());
            if (it == lib.current.end()) return;
            dev = it->second;
            if (msg == ADNCI_MSG_DISCONNECTED) {
                lib.current.erase(it);
                for (auto& [handle, conn] : lib.connections) {
                    if (conn->device != device) continue;
                    released.push_back(std::move(conn->service));
                    for (auto& [ref, file] : conn->files) released.push_back(std::move(file));
                }
            }
        }
        // Copied under the lock and called without it. std::mutex is not recursive, so a callback
        // that calls back into the library would deadlock if the lock were still held.
        callback = lib.callback;
    }
    // Drops the tables' references here, outside the lock and before the subscriber hears of the
    // disconnect.
    released.clear();
    if (callback) {
        am_device_notification_callback_info info{dev, msg};
        callback(&info);
    }
}

// The device behind a handle, or nothing for a handle we never gave out.
am_device* Known(Library& lib, am_device* dev) { return lib.known.count(dev) ? dev : nullptr; }

// The backend device behind a handle that has reached `stage` (none: any), or the error.
int DeviceAt(am_device* dev, bool am_device::*stage, std::shared_ptr<md::Device>& device) {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    if (!Known(lib, dev)) return MDERR_NO_DEVICE;
    // For example, AMDeviceStartService passes &am_device::session, so a device that is connected
    // but has no session yet gets MDERR_NOT_CONNECTED. An unknown handle is checked first and gets
    // MDERR_NO_DEVICE.
    if (stage && !(dev->*stage)) return MDERR_NOT_CONNECTED;
    // The copy keeps the device object for the request, which runs after the lock is released.
    device = dev->device;
    return 0;
}

// The caller holds lib.mutex. A handle from AMDeviceStartService that AFCConnectionOpen has not
// yet marked counts as unknown to the file calls.
afc_connection* OpenConnection(Library& lib, afc_connection* conn) {
    auto it = lib.connections.find(conn);
    return it != lib.connections.end() && it->second->opened ? it->second.get() : nullptr;
}

// No answer from the backend gives AFCERR_NOT_FOUND, and *out keeps the null its callers put there
// first. A dictionary is tied to no connection, so it outlives both AFCConnectionClose and a
// detach.
int PutList(std::optional<md::KeyValues> pairs, afc_dictionary** out) {
    if (!pairs) return AFCERR_NOT_FOUND;
    auto& lib = Lib();
    auto dict = std::make_unique<afc_dictionary>();
    dict->pairs = std::move(*pairs);
    std::lock_guard lock(lib.mutex);
    *out = dict.get();
    lib.dictionaries[dict.get()] = std::move(dict);
    return 0;
}

// The file service behind an opened connection, or the error: a handle we
// never gave out, or a connection whose device has gone.
int ServiceOf(afc_connection* conn, std::shared_ptr<md::FileService>& service) {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    auto* c = OpenConnection(lib, conn);
    if (!c) return AFCERR_BAD_HANDLE;
    // The copy lets the request run outside the lock: a detach in the meantime empties only the
    // table's pointer, not this one.
    service = c->service;
    return service ? 0 : MDERR_NO_DEVICE;
}

// Answers through the device's own file calls.
class OwnFileService : public md::FileService {
public:
    // Each connection gets its own object, but every call is forwarded to the same device.
    explicit OwnFileService(std::shared_ptr<md::Device> device) : device_(std::move(device)) {}
    std::optional<md::KeyValues> DeviceInfo() override { return device_->DeviceInfo(); }
    std::optional<md::KeyValues> FileInfo(std::string_view path) override { return device_->FileInfo(path); }
    std::shared_ptr<md::File> OpenFile(std::string_view path, int& error) override {
        return device_->OpenFile(path, error);
    }
    std::optional<std::vector<std::string>> ListDirectory(std::string_view path) override {
        return device_->ListDirectory(path);
    }

private:
    const std::shared_ptr<md::Device> device_;
};

}  // namespace

// The default for a device that brings no file service of its own.
std::shared_ptr<md::FileService> md::Device::StartFileService() {
    return std::make_shared<OwnFileService>(shared_from_this());
}

// Works only before the first library call builds Library. On refusal the given backend is
// destroyed when this function returns.
bool md::UseBackend(std::unique_ptr<Backend> backend) {
    auto& chosen = ChosenBackend();
    std::lock_guard lock(chosen.mutex);
    if (chosen.taken) return false;
    chosen.backend = std::move(backend);
    return true;
}

// Any other code, including a backend's own, gives "unknown error". The texts are string literals,
// so they never need freeing.
const char* MDErrorText(int code) {
    switch (code) {
    case 0: return "success";
    case MDERR_GENERAL: return "failed";
    case MDERR_INVALID_ARGUMENT: return "invalid argument";
    case MDERR_NO_DEVICE: return "no such device, or it has gone";
    case MDERR_NOT_CONNECTED: return "not connected";
    case MDERR_CONNECT_REFUSED: return "connection refused";
    case MDERR_INVALID_PAIRING: return "pairing not valid";
    case MDERR_SESSION_REFUSED: return "session refused";
    case MDERR_NO_SUCH_SERVICE: return "no such service";
    case AFCERR_NOT_FOUND: return "not found";
    case AFCERR_BAD_HANDLE: return "bad handle";
    case AFCERR_READ_ERROR: return "read error";
    case AFCERR_NOT_SUPPORTED: return "not supported";
    case AFCERR_NO_FILE_SLOTS: return "no file slots";
    default: return "unknown error";
    }
}

// The three unsigned arguments are ignored. lib.callback is never cleared, so only the first
// subscription in a process succeeds.
int AMDeviceNotificationSubscribe(am_device_notification_callback callback, unsigned int, unsigned int, unsigned int,
                                  am_device_notification** notification) {
    if (!callback) return MDERR_INVALID_ARGUMENT;
    auto& lib = Lib();
    {
        std::lock_guard lock(lib.mutex);
        if (lib.callback) return MDERR_GENERAL;  // one subscriber per process
        lib.callback = callback;
        if (notification) *notification = &lib.notification;
        if (lib.started) return 0;
        lib.started = true;
    }
    // Called outside the lock: the backend's thread may report at once, and OnBackendEvent takes
    // lib.mutex.
    lib.backend->Start(OnBackendEvent);
    return 0;
}

int AMRestoreRegisterForDeviceNotifications(am_restore_device_notification_callback,
                                            am_restore_device_notification_callback,
                                            am_restore_device_notification_callback,
                                            am_restore_device_notification_callback, unsigned int, void*) {
    // No backend knows devices in restore, recovery or DFU mode.
    return 0;
}

// The connect request runs without the lock. A failure leaves connected as it was, so an earlier
// success still counts.
int AMDeviceConnect(am_device* dev) {
    std::shared_ptr<md::Device> device;
    if (int rc = DeviceAt(dev, nullptr, device)) return rc;
    const int rc = device->Connect();
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    if (rc == 0) dev->connected = true;
    return rc;
}

unsigned int AMDeviceGetConnectionID(am_device* dev) {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    return Known(lib, dev) ? dev->connectionId : 0;
}

CFStringRef AMDeviceCopyDeviceIdentifier(am_device* dev) {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    if (!Known(lib, dev)) return nullptr;
    // Made once per handle. A reattached device has a new handle and so gets a separate object
    // with the same text.
    if (!dev->identifier) dev->identifier = std::make_unique<CFObject>(CFObject{"CFString", dev->device->Id()});
    return dev->identifier.get();
}

CFTypeRef AMRestoreModeDeviceCreate(unsigned int, unsigned int connectionId, unsigned int) {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    // Any id, even one never given out, gets an object, and the same id returns the same object.
    // For example, id 3 gives "<AMRestoreModeDevice connection 3: not in restore mode>".
    auto& object = lib.restoreObjects[connectionId];
    if (!object) {
        object = std::make_unique<CFObject>();
        object->typeName = "AMRestoreModeDevice";
        object->text = "<AMRestoreModeDevice connection " + std::to_string(connectionId) + ": not in restore mode>";
    }
    return object.get();
}

int AMDeviceIsPaired(am_device* dev) {
    std::shared_ptr<md::Device> device;
    // Every error, whether an unknown handle or no connect yet, is reported as 0, not paired.
    if (DeviceAt(dev, &am_device::connected, device) != 0) return 0;
    return device->IsPaired() ? 1 : 0;
}

int AMDeviceValidatePairing(am_device* dev) {
    std::shared_ptr<md::Device> device;
    if (int rc = DeviceAt(dev, &am_device::connected, device)) return rc;
    return device->ValidatePairing();
}

int AMDeviceStartSession(am_device* dev) {
    std::shared_ptr<md::Device> device;
    if (int rc = DeviceAt(dev, &am_device::connected, device)) return rc;
    const int rc = device->StartSession();
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    if (rc == 0) dev->session = true;
    return rc;
}

int AMDeviceStartService(am_device* dev, CFStringRef serviceName, afc_connection** service, unsigned int*) {
    // *service is nulled first, so every later failure leaves it null. The last argument is
    // ignored.
    if (!service) return MDERR_INVALID_ARGUMENT;
    *service = nullptr;
    std::shared_ptr<md::Device> device;
    if (int rc = DeviceAt(dev, &am_device::session, device)) return rc;
    auto& lib = Lib();
    // The name must be a CFObject of type "CFString" that names a service the device reports
    // having.
    if (!serviceName || serviceName->typeName != "CFString" || !device->HasService(serviceName->text))
        return MDERR_NO_SUCH_SERVICE;
    auto conn = std::make_unique<afc_connection>();
    conn->device = device;
    conn->service = device->StartFileService();
    if (!conn->service) return MDERR_NO_SUCH_SERVICE;
    // The lock is declared after conn, so on the early return below the lock is released first and
    // conn's service then ends outside it.
    std::lock_guard lock(lib.mutex);
    // Gone while the service started: its end released the others already.
    if (!lib.current.count(device.get())) return MDERR_NO_DEVICE;
    *service = conn.get();
    lib.connections[conn.get()] = std::move(conn);
    return 0;
}

int AFCConnectionClose(afc_connection* connection) {
    auto& lib = Lib();
    // Declared before the lock, so it is destroyed after the lock is released: the service, files
    // and listings end outside it. An unopened handle can be closed as well.
    std::unique_ptr<afc_connection> closing;  // ended outside the lock
    std::lock_guard lock(lib.mutex);
    auto it = lib.connections.find(connection);
    if (it == lib.connections.end()) return AFCERR_BAD_HANDLE;
    closing = std::move(it->second);
    lib.connections.erase(it);
    return 0;
}

// ioTimeout is ignored. Calling it again returns the same handle. A connection whose device has
// gone can still be opened, and its requests then fail in ServiceOf.
int AFCConnectionOpen(afc_connection* service, unsigned int, afc_connection** connection) {
    if (!connection) return MDERR_INVALID_ARGUMENT;
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    auto it = lib.connections.find(service);
    if (it == lib.connections.end()) {
        *connection = nullptr;
        return AFCERR_BAD_HANDLE;
    }
    it->second->opened = true;
    *connection = it->second.get();
    return 0;
}

int AFCDeviceInfoOpen(afc_connection* connection, afc_dictionary** info) {
    if (!info) return MDERR_INVALID_ARGUMENT;
    *info = nullptr;
    std::shared_ptr<md::FileService> service;
    if (int rc = ServiceOf(connection, service)) return rc;
    return PutList(service->DeviceInfo(), info);
}

int AFCFileInfoOpen(afc_connection* connection, const char* path, afc_dictionary** info) {
    if (!info) return MDERR_INVALID_ARGUMENT;
    *info = nullptr;
    if (!path) return MDERR_INVALID_ARGUMENT;
    std::shared_ptr<md::FileService> service;
    if (int rc = ServiceOf(connection, service)) return rc;
    return PutList(service->FileInfo(path), info);
}

// At the end both outputs are null and the result is still 0, at every later read too. For
// example, with two pairs the third read gives null and null.
int AFCKeyValueRead(afc_dictionary* dict, const char** key, const char** value) {
    if (key) *key = nullptr;
    if (value) *value = nullptr;
    if (!key || !value) return MDERR_INVALID_ARGUMENT;
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    auto it = lib.dictionaries.find(dict);
    if (it == lib.dictionaries.end()) return AFCERR_BAD_HANDLE;
    auto& d = *it->second;
    if (d.next < d.pairs.size()) {
        *key = d.pairs[d.next].first.c_str();
        *value = d.pairs[d.next].second.c_str();
        ++d.next;
    }
    return 0;
}

int AFCKeyValueClose(afc_dictionary* dict) {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    // Closing the same handle a second time gives AFCERR_BAD_HANDLE.
    return lib.dictionaries.erase(dict) ? 0 : AFCERR_BAD_HANDLE;
}

int AFCFileRefOpen(afc_connection* connection, const char* path, std::uint64_t mode, afc_file_ref* ref) {
    if (!ref) return MDERR_INVALID_ARGUMENT;
    *ref = 0;
    if (!path) return MDERR_INVALID_ARGUMENT;
    // Only the exact value AFC_FILE_READ is accepted.
    if (mode != AFC_FILE_READ) return AFCERR_NOT_SUPPORTED;  // the device is read-only to us
    std::shared_ptr<md::FileService> service;
    if (int rc = ServiceOf(connection, service)) return rc;
    int error = 0;
    auto file = service->OpenFile(path, error);
    // A failure without a code from the service is reported as AFCERR_NOT_FOUND.
    if (!file) return error ? error : AFCERR_NOT_FOUND;
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);  // last: the file of a closed connection closes outside it
    // Checked again because the connection may have been closed, or the device may have gone,
    // while the file was being opened.
    auto* c = OpenConnection(lib, connection);
    if (!c) return AFCERR_BAD_HANDLE;
    if (!c->service) return MDERR_NO_DEVICE;  // the device went meanwhile
    *ref = c->nextRef++;
    c->files[*ref] = std::move(file);
    return 0;
}

namespace {

// The open file behind a reference, or the error.
int FileOf(afc_connection* connection, afc_file_ref ref, std::shared_ptr<md::File>& file) {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    auto* c = OpenConnection(lib, connection);
    if (!c) return AFCERR_BAD_HANDLE;
    auto it = c->files.find(ref);
    if (it == c->files.end()) return AFCERR_BAD_HANDLE;
    file = it->second;
    // An entry that is present but empty means the device went, which is a different error from an
    // unknown reference. The copy keeps the file for the request even if it is closed or detached
    // meanwhile.
    return file ? 0 : MDERR_NO_DEVICE;
}

}  // namespace

int AFCFileRefSeek(afc_connection* connection, afc_file_ref ref, std::int64_t offset, std::uint64_t whence) {
    std::shared_ptr<md::File> file;
    if (int rc = FileOf(connection, ref, file)) return rc;
    // whence is passed through unchecked, so the backend decides what it means.
    return file->Seek(offset, whence);
}

int AFCFileRefRead(afc_connection* connection, afc_file_ref ref, void* buffer, unsigned int* len) {
    if (!len) return MDERR_INVALID_ARGUMENT;
    // A null buffer is allowed only for a zero-length read. For example, a null buffer with *len
    // 4096 gives MDERR_INVALID_ARGUMENT and *len 0.
    if (!buffer && *len) {
        *len = 0;
        return MDERR_INVALID_ARGUMENT;
    }
    std::shared_ptr<md::File> file;
    if (int rc = FileOf(connection, ref, file)) {
        *len = 0;
        return rc;
    }
    return file->Read(buffer, *len);
}

int AFCFileRefClose(afc_connection* connection, afc_file_ref ref) {
    auto& lib = Lib();
    // Declared before the lock, so the close happens after the lock is released. Closing the same
    // reference a second time gives AFCERR_BAD_HANDLE.
    std::shared_ptr<md::File> closing;  // closed on the device outside the lock
    std::lock_guard lock(lib.mutex);
    auto* c = OpenConnection(lib, connection);
    if (!c) return AFCERR_BAD_HANDLE;
    auto it = c->files.find(ref);
    if (it == c->files.end()) return AFCERR_BAD_HANDLE;
    closing = std::move(it->second);
    c->files.erase(it);
    return 0;
}

int AFCDirectoryOpen(afc_connection* connection, const char* path, afc_directory** dir) {
    if (!dir) return MDERR_INVALID_ARGUMENT;
    *dir = nullptr;
    if (!path) return MDERR_INVALID_ARGUMENT;
    std::shared_ptr<md::FileService> service;
    if (int rc = ServiceOf(connection, service)) return rc;
    // The names are fetched outside the lock as a snapshot, so later changes on the device are not
    // seen. No device check follows, so a listing fetched just before a detach is still handed
    // out.
    auto names = service->ListDirectory(path);
    if (!names) return AFCERR_NOT_FOUND;
    auto made = std::make_unique<afc_directory>();
    made->names = std::move(*names);
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    auto* c = OpenConnection(lib, connection);
    if (!c) return AFCERR_BAD_HANDLE;
    *dir = made.get();
    c->dirs[made.get()] = std::move(made);
    return 0;
}

int AFCDirectoryRead(afc_connection* connection, afc_directory* dir, const char** name) {
    if (!name) return MDERR_INVALID_ARGUMENT;
    *name = nullptr;
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    auto* c = OpenConnection(lib, connection);
    if (!c) return AFCERR_BAD_HANDLE;
    auto it = c->dirs.find(dir);
    if (it == c->dirs.end()) return AFCERR_BAD_HANDLE;
    auto& d = *it->second;
    // At the end *name is null and the result is 0.
    if (d.next < d.names.size()) *name = d.names[d.next++].c_str();
    return 0;
}

int AFCDirectoryClose(afc_connection* connection, afc_directory* dir) {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    auto* c = OpenConnection(lib, connection);
    // The listing must belong to this opened connection; one opened on another connection gives
    // AFCERR_BAD_HANDLE.
    return c && c->dirs.erase(dir) ? 0 : AFCERR_BAD_HANDLE;
}
