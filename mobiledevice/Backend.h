// What the call layer needs of a backend: a source of attach and detach
// events, and for each attachment its session checks and its file service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MobileDevice.h"

namespace md {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

class File {
public:
    virtual ~File() = default;
    // 0 and the count in len (0 at end of file), or an error code.
    virtual int Read(void* buffer, unsigned int& len) = 0;
    virtual int Seek(std::int64_t offset, std::uint64_t whence) = 0;
};

// One connection to a device's file service. Its requests go over this
// connection alone: those of two connections overlap, those of one wait for
// each other. Calls may come from any thread. Files opened here are read
// through it and keep it alive; it ends when the last of them and its last
// holder let go.
class FileService {
public:
    virtual ~FileService() = default;
    virtual std::optional<KeyValues> DeviceInfo() = 0;
    virtual std::optional<KeyValues> FileInfo(std::string_view path) = 0;
    // Nothing and error set (AFCERR_NOT_FOUND, AFCERR_NO_FILE_SLOTS, ...) when it cannot be opened.
    virtual std::shared_ptr<File> OpenFile(std::string_view path, int& error) = 0;
    virtual std::optional<std::vector<std::string>> ListDirectory(std::string_view path) = 0;
};

// One attachment of a device. Calls may come from any thread. Always held
// by a std::shared_ptr (the backend hands it out so).
class Device : public std::enable_shared_from_this<Device> {
public:
    virtual ~Device() = default;
    virtual bool Present() const = 0;
    // The device's name on its bus: the folder name, or the USB serial number.
    virtual std::string Id() const = 0;
    virtual int Connect() = 0;
    virtual bool IsPaired() = 0;
    virtual int ValidatePairing() = 0;
    virtual int StartSession() = 0;
    virtual bool HasService(std::string_view name) = 0;

    // A new connection to the file service; nothing when it cannot be
    // started. By default every connection answers through the device's own
    // file calls below, for a device whose files need no connection (a
    // folder); a backend that speaks the protocol gives each one its own.
    virtual std::shared_ptr<FileService> StartFileService();

    // The device's own file calls, when it answers them without a connection.
    virtual std::optional<KeyValues> DeviceInfo() { return std::nullopt; }
    virtual std::optional<KeyValues> FileInfo(std::string_view) { return std::nullopt; }
    virtual std::shared_ptr<File> OpenFile(std::string_view, int& error) {
        error = AFCERR_NOT_FOUND;
        return nullptr;
    }
    virtual std::optional<std::vector<std::string>> ListDirectory(std::string_view) { return std::nullopt; }
};

// msg: ADNCI_MSG_CONNECTED, ADNCI_MSG_DISCONNECTED or ADNCI_MSG_PAIRED.
using Notify = std::function<void(const std::shared_ptr<Device>&, unsigned int msg)>;

class Backend {
public:
    virtual ~Backend() = default;
    // Starts watching; notify runs on the backend's own thread. The
    // destructor stops the thread before it returns.
    virtual void Start(Notify notify) = 0;
};

std::unique_ptr<Backend> MakeSimulatedBackend(std::string root);
std::unique_ptr<Backend> MakeUsbBackend();

// Puts the caller's backend in place of the one the environment names, for a
// device made up in memory (the fuzz targets). Only before the first call into
// the library; false once it has started.
bool UseBackend(std::unique_ptr<Backend> backend);

}  // namespace md
