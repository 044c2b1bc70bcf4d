// USB devices through usbmuxd and libimobiledevice. Device events come on
// libusbmuxd's own thread; everything else runs on the caller's thread.
//
// The pairing checks use only what the host already holds: a device whose
// pair record usbmuxd does not have is not paired, and we never pair. usbmuxd
// asks the device itself and tells us when it is paired.
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <openssl/crypto.h>
#include <plist/plist.h>
#include <usbmuxd.h>

#include "Backend.h"
#include "MobileDevice.h"

namespace md {

namespace {

constexpr const char* Label = "velmorapx";
constexpr const char* FileServiceName = "com.apple.afc";

KeyValues PairsOf(char** list) {
    KeyValues out;
    if (!list) return out;
    for (char** p = list; p[0] && p[1]; p += 2) out.emplace_back(p[0], p[1]);
    return out;
}

// The HostID of the host's pair record for udid, or empty when there is none.
std::string PairedHostId(const std::string& udid) {
    char* data = nullptr;
    std::uint32_t size = 0;
    if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) != 0 || !data) return {};
    plist_t record = nullptr;
    if (plist_is_binary(data, size))
        plist_from_bin(data, size, &record);
    else
        plist_from_xml(data, size, &record);
    std::free(data);
    std::string hostId;
    plist_t node = record ? plist_dict_get_item(record, "HostID") : nullptr;
    if (node && plist_get_node_type(node) == PLIST_STRING) {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        if (s) hostId = s;
        std::free(s);
    }
    if (record) plist_free(record);
    return hostId;
}

class UsbDevice;

// One file-service client: a connection of its own through usbmuxd.
// libimobiledevice lets one request at a time through a client; requests on
// different clients overlap.
class UsbFileService : public FileService, public std::enable_shared_from_this<UsbFileService> {
public:
    UsbFileService(std::shared_ptr<UsbDevice> device, afc_client_t afc) : device_(std::move(device)), afc_(afc) {}
    ~UsbFileService() override { afc_client_free(afc_); }
    UsbFileService(const UsbFileService&) = delete;
    UsbFileService& operator=(const UsbFileService&) = delete;

    bool Present() const;
    afc_client_t Client() const { return afc_; }

    std::optional<KeyValues> DeviceInfo() override {
        char** list = nullptr;
        if (!Present() || afc_get_device_info(afc_, &list) != AFC_E_SUCCESS) {
            if (list) afc_dictionary_free(list);
            return std::nullopt;
        }
        KeyValues out = PairsOf(list);
        afc_dictionary_free(list);
        return out;
    }

    std::optional<KeyValues> FileInfo(std::string_view path) override {
        char** list = nullptr;
        const std::string p(path);
        if (!Present() || afc_get_file_info(afc_, p.c_str(), &list) != AFC_E_SUCCESS || !list) {
            if (list) afc_dictionary_free(list);
            return std::nullopt;
        }
        KeyValues out = PairsOf(list);
        afc_dictionary_free(list);
        return out;
    }

    std::shared_ptr<File> OpenFile(std::string_view path, int& error) override;

    std::optional<std::vector<std::string>> ListDirectory(std::string_view path) override {
        char** list = nullptr;
        const std::string p(path);
        if (!Present() || afc_read_directory(afc_, p.c_str(), &list) != AFC_E_SUCCESS) {
            if (list) afc_dictionary_free(list);
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (char** n = list; n && *n; ++n) names.emplace_back(*n);
        if (list) afc_dictionary_free(list);
        return names;
    }

private:
    const std::shared_ptr<UsbDevice> device_;  // its idevice outlives the client
    const afc_client_t afc_;
};

class UsbFile : public File {
public:
    UsbFile(std::shared_ptr<UsbFileService> service, std::uint64_t handle)
        : service_(std::move(service)), handle_(handle) {}
    ~UsbFile() override {
        if (service_->Present()) afc_file_close(service_->Client(), handle_);
    }
    UsbFile(const UsbFile&) = delete;
    UsbFile& operator=(const UsbFile&) = delete;

    int Read(void* buffer, unsigned int& len) override {
        const unsigned int asked = len;
        len = 0;
        if (!service_->Present()) return AFCERR_READ_ERROR;
        std::uint32_t got = 0;
        if (afc_file_read(service_->Client(), handle_, static_cast<char*>(buffer), asked, &got) != AFC_E_SUCCESS)
            return AFCERR_READ_ERROR;
        len = got;
        return 0;
    }

    int Seek(std::int64_t offset, std::uint64_t whence) override {
        if (!service_->Present()) return AFCERR_READ_ERROR;
        if (whence > 2) return MDERR_INVALID_ARGUMENT;
        return afc_file_seek(service_->Client(), handle_, offset, static_cast<int>(whence)) == AFC_E_SUCCESS
                   ? 0
                   : MDERR_INVALID_ARGUMENT;
    }

private:
    const std::shared_ptr<UsbFileService> service_;  // read through the client it was opened on
    const std::uint64_t handle_;
};

std::shared_ptr<File> UsbFileService::OpenFile(std::string_view path, int& error) {
    std::uint64_t handle = 0;
    const std::string p(path);
    const afc_error_t rc = Present() ? afc_file_open(afc_, p.c_str(), AFC_FOPEN_RDONLY, &handle) : AFC_E_UNKNOWN_ERROR;
    if (rc != AFC_E_SUCCESS || handle == 0) {
        // Too many open files is the device's limit, not a missing file.
        error = rc == AFC_E_NO_RESOURCES ? AFCERR_NO_FILE_SLOTS : AFCERR_NOT_FOUND;
        return nullptr;
    }
    error = 0;
    return std::make_shared<UsbFile>(shared_from_this(), handle);
}

class UsbDevice : public Device {
public:
    explicit UsbDevice(std::string udid) : udid_(std::move(udid)) {}
    ~UsbDevice() override {
        if (lockdown_) lockdownd_client_free(lockdown_);
        if (device_) idevice_free(device_);
    }

    bool Present() const override { return present_.load(); }
    std::string Id() const override { return udid_; }
    void Gone() { present_.store(false); }

    // Gone: its lockdown connection is closed now, not with the device's
    // last handle, which the call layer keeps for the life of the process.
    void HangUp() {
        std::lock_guard lock(mutex_);
        if (lockdown_) lockdownd_client_free(lockdown_);
        lockdown_ = nullptr;
        session_ = false;
    }

    int Connect() override {
        std::lock_guard lock(mutex_);
        if (!Present()) return MDERR_NO_DEVICE;
        if (lockdown_ && session_) return 0;
        // A connection whose checks failed is not tried again: the device may
        // have closed it while the user looked at the Trust question.
        if (lockdown_) {
            lockdownd_client_free(lockdown_);
            lockdown_ = nullptr;
        }
        if (!device_ && idevice_new_with_options(&device_, udid_.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
            device_ = nullptr;
            return MDERR_NO_DEVICE;
        }
        if (lockdownd_client_new(device_, &lockdown_, Label) != LOCKDOWN_E_SUCCESS) {
            lockdown_ = nullptr;
            return MDERR_CONNECT_REFUSED;
        }
        char* type = nullptr;
        const bool lockdown = lockdownd_query_type(lockdown_, &type) == LOCKDOWN_E_SUCCESS;
        std::free(type);
        if (!lockdown) {
            lockdownd_client_free(lockdown_);
            lockdown_ = nullptr;
            return MDERR_CONNECT_REFUSED;
        }
        return 0;
    }

    bool IsPaired() override {
        std::lock_guard lock(mutex_);
        if (!Present()) return false;
        hostId_ = PairedHostId(udid_);
        return !hostId_.empty();
    }

    int ValidatePairing() override {
        std::lock_guard lock(mutex_);
        if (!Present()) return MDERR_NO_DEVICE;
        if (!lockdown_) return MDERR_NOT_CONNECTED;
        if (hostId_.empty()) hostId_ = PairedHostId(udid_);
        if (hostId_.empty()) return MDERR_INVALID_PAIRING;
        // From system 7 on devices no longer answer ValidatePair; there the
        // session start is what checks our HostID against the device's.
        if (SystemMajorVersion() >= 7) return 0;
        return lockdownd_validate_pair(lockdown_, nullptr) == LOCKDOWN_E_SUCCESS ? 0 : MDERR_INVALID_PAIRING;
    }

    int StartSession() override {
        std::lock_guard lock(mutex_);
        if (!Present()) return MDERR_NO_DEVICE;
        if (!lockdown_) return MDERR_NOT_CONNECTED;
        if (hostId_.empty()) hostId_ = PairedHostId(udid_);
        if (hostId_.empty()) return MDERR_INVALID_PAIRING;
        int ssl = 0;
        if (lockdownd_start_session(lockdown_, hostId_.c_str(), nullptr, &ssl) != LOCKDOWN_E_SUCCESS)
            return MDERR_SESSION_REFUSED;
        session_ = true;
        return 0;
    }

    // The file service is the only one we speak.
    bool HasService(std::string_view name) override {
        std::lock_guard lock(mutex_);
        return Present() && lockdown_ && session_ && name == FileServiceName;
    }

    // Each start asks lockdown for the service again and connects a client
    // of its own to the port it names.
    std::shared_ptr<FileService> StartFileService() override {
        idevice_t device = nullptr;
        lockdownd_service_descriptor_t service = nullptr;
        {
            // One lockdown connection: its requests take their turn.
            std::lock_guard lock(mutex_);
            if (!Present() || !lockdown_ || !session_) return nullptr;
            if (lockdownd_start_service(lockdown_, FileServiceName, &service) != LOCKDOWN_E_SUCCESS || !service) {
                if (service) lockdownd_service_descriptor_free(service);
                return nullptr;
            }
            device = device_;
        }
        afc_client_t afc = nullptr;
        const bool ok = afc_client_new(device, service, &afc) == AFC_E_SUCCESS && afc;
        lockdownd_service_descriptor_free(service);
        if (!ok) return nullptr;
        return std::make_shared<UsbFileService>(std::static_pointer_cast<UsbDevice>(shared_from_this()), afc);
    }

private:
    // 0 when the device does not say.
    int SystemMajorVersion() {
        plist_t value = nullptr;
        int major = 0;
        if (lockdownd_get_value(lockdown_, nullptr, "ProductVersion", &value) == LOCKDOWN_E_SUCCESS && value &&
            plist_get_node_type(value) == PLIST_STRING) {
            char* s = nullptr;
            plist_get_string_val(value, &s);
            if (s) major = std::atoi(s);
            std::free(s);
        }
        if (value) plist_free(value);
        return major;
    }

    const std::string udid_;
    std::atomic<bool> present_{true};
    std::mutex mutex_;
    idevice_t device_ = nullptr;
    lockdownd_client_t lockdown_ = nullptr;
    bool session_ = false;
    std::string hostId_;
};

bool UsbFileService::Present() const { return device_->Present(); }

class UsbBackend : public Backend {
public:
    ~UsbBackend() override {
        if (waiter_.joinable()) {
            waiter_.request_stop();
            waiter_.join();
        }
        if (subscribed_) idevice_event_unsubscribe();
    }

    // usbmuxd is often started only when the first device is plugged in, and
    // may leave and come back; libusbmuxd waits for it again only at its
    // default socket. So once a second: subscribe when usbmuxd answers, and
    // subscribe anew when it lists a device we were not told about twice in
    // a row (the events stopped).
    void Start(Notify notify) override {
        // The session's TLS writes to the device's socket with write(): a
        // device pulled out while a close_notify or a request goes to it would
        // end this process with SIGPIPE. The write's error is enough.
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
        notify_ = std::move(notify);
        waiter_ = std::jthread([this](std::stop_token stop) {
            int unannounced = 0;
            while (!stop.stop_requested()) {
                usbmuxd_device_info_t* list = nullptr;
                const int n = usbmuxd_get_device_list(&list);
                if (n >= 0) {
                    bool missing = false;
                    {
                        std::lock_guard lock(mutex_);
                        for (int i = 0; i < n; ++i)
                            if (list[i].conn_type == CONNECTION_TYPE_USB && !current_.count(list[i].udid)) missing = true;
                    }
                    usbmuxd_device_list_free(&list);
                    unannounced = missing ? unannounced + 1 : 0;
                    if (subscribed_ && unannounced >= 2) {
                        idevice_event_unsubscribe();
                        subscribed_ = false;
                    }
                    if (!subscribed_) {
                        subscribed_ = idevice_event_subscribe(&UsbBackend::OnEvent, this) == IDEVICE_E_SUCCESS;
                        unannounced = 0;
                    }
                }
                for (int i = 0; i < 10 && !stop.stop_requested(); ++i) {
                    HangUpLeaving();
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    }

private:
    static void OnEvent(const idevice_event_t* event, void* self) {
        if (event && event->udid && event->conn_type == CONNECTION_USBMUXD)
            static_cast<UsbBackend*>(self)->Handle(event->event, event->udid);
    }

    void Handle(idevice_event_type type, const std::string& udid) {
        std::shared_ptr<UsbDevice> device;
        unsigned int msg = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = current_.find(udid);
            if (type == IDEVICE_DEVICE_ADD && it == current_.end()) {
                device = std::make_shared<UsbDevice>(udid);
                current_[udid] = device;
                msg = ADNCI_MSG_CONNECTED;
            } else if (type == IDEVICE_DEVICE_REMOVE && it != current_.end()) {
                device = it->second;
                current_.erase(it);
                device->Gone();
                leaving_.push_back(device);
                msg = ADNCI_MSG_DISCONNECTED;
            } else if (type == IDEVICE_DEVICE_PAIRED && it != current_.end()) {
                // usbmuxd paired it: the user tapped Trust.
                device = it->second;
                msg = ADNCI_MSG_PAIRED;
            }
        }
        if (device) notify_(device, msg);
    }

    // On this thread, not libusbmuxd's, so that a device slow to let go
    // holds up no event. Closing the session's TLS leaves an error queue
    // with the thread, which OpenSSL, ended at exit before the thread is,
    // would never free: it goes now.
    void HangUpLeaving() {
        std::vector<std::shared_ptr<UsbDevice>> leaving;
        {
            std::lock_guard lock(mutex_);
            leaving.swap(leaving_);
        }
        for (const auto& device : leaving) device->HangUp();
        if (!leaving.empty()) OPENSSL_thread_stop();
    }

    Notify notify_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<UsbDevice>> current_;
    std::vector<std::shared_ptr<UsbDevice>> leaving_;  // gone, their lockdown still open
    std::atomic<bool> subscribed_{false};
    std::jthread waiter_;  // last: stopped before the rest goes
};

}  // namespace

std::unique_ptr<Backend> MakeUsbBackend() { return std::make_unique<UsbBackend>(); }

}  // namespace md
