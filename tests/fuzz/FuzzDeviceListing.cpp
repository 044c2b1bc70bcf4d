// Fuzz target: the input is a device as the device library hands it to the
// connector: folder listings with any names, file information with any
// values, and files whose reads come short or fail. The connector's camera
// walk and its two kinds of copy run over it into a local folder.
//
// Input, one line each ('\t' between fields):
//   D<folder>\t<name>\t<name>...      a listing
//   I<path>\t<key>=<value>...          file information
//   F<path>\t<max read>\t<error at>\t<content to the end of the line>
//   G<path>                            a whole-file copy of it
//   R<path>\t<offset>\t<size>          a byte-range copy of it
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Backend.h"
#include "Connector.h"
#include "Faults.h"
#include "FileUtil.h"
#include "FuzzSupport.h"

namespace {

struct FileData {
    std::string content;
    std::uint64_t maxRead = 0;          // 0: no limit
    std::uint64_t errorAt = UINT64_MAX;  // a read starting here or later fails
};

struct Made {
    std::map<std::string, std::vector<std::string>> listings;
    std::map<std::string, md::KeyValues> infos;
    std::map<std::string, FileData> files;
    std::vector<std::string> wholeCopies;
    struct Range {
        std::string path;
        std::uint32_t offset = 0, size = 0;
    };
    std::vector<Range> rangeCopies;
};

Made current;

std::string Key(std::string_view path) { return md::NormalizeDevicePath(path).value_or(std::string(path)); }
// The file a connector's call reaches: the calls take C strings, so a path
// ends at its first NUL.
std::string Reached(std::string_view path) { return Key(path.substr(0, path.find('\0'))); }

class FuzzFile : public md::File {
public:
    explicit FuzzFile(FileData data) : data_(std::move(data)) {}
    int Read(void* buffer, unsigned int& len) override {
        if (pos_ >= data_.errorAt) {
            len = 0;
            return AFCERR_READ_ERROR;
        }
        std::uint64_t n = std::min<std::uint64_t>(len, pos_ < data_.content.size() ? data_.content.size() - pos_ : 0);
        if (data_.maxRead) n = std::min(n, data_.maxRead);
        if (data_.errorAt != UINT64_MAX) n = std::min(n, data_.errorAt - pos_);
        if (n) std::memcpy(buffer, data_.content.data() + pos_, n);
        pos_ += n;
        len = static_cast<unsigned int>(n);
        return 0;
    }
    int Seek(std::int64_t offset, std::uint64_t whence) override {
        if (whence != 0 || offset < 0) return AFCERR_NOT_SUPPORTED;
        pos_ = static_cast<std::uint64_t>(offset);
        return 0;
    }

private:
    FileData data_;
    std::uint64_t pos_ = 0;
};

class FuzzDevice : public md::Device {
public:
    bool Present() const override { return true; }
    std::string Id() const override { return "fuzz"; }
    int Connect() override { return 0; }
    bool IsPaired() override { return true; }
    int ValidatePairing() override { return 0; }
    int StartSession() override { return 0; }
    bool HasService(std::string_view) override { return true; }
    std::optional<md::KeyValues> DeviceInfo() override { return md::KeyValues{{"Model", "iPad1,1"}}; }
    std::optional<md::KeyValues> FileInfo(std::string_view path) override {
        auto it = current.infos.find(Key(path));
        if (it == current.infos.end()) return std::nullopt;
        return it->second;
    }
    std::shared_ptr<md::File> OpenFile(std::string_view path, int& error) override {
        auto it = current.files.find(Key(path));
        if (it == current.files.end()) {
            error = AFCERR_NOT_FOUND;
            return nullptr;
        }
        error = 0;
        return std::make_shared<FuzzFile>(it->second);
    }
    std::optional<std::vector<std::string>> ListDirectory(std::string_view path) override {
        auto it = current.listings.find(Key(path));
        if (it == current.listings.end()) return std::nullopt;
        return it->second;
    }
};

class FuzzBackend : public md::Backend {
public:
    void Start(md::Notify notify) override { notify(std::make_shared<FuzzDevice>(), ADNCI_MSG_CONNECTED); }
};

am_device* attached = nullptr;

afc_connection* OpenConnection() {
    afc_connection* service = nullptr;
    afc_connection* opened = nullptr;
    static const CFObject name{"CFString", "com.apple.afc"};
    if (AMDeviceStartService(attached, &name, &service, nullptr) || AFCConnectionOpen(service, 0, &opened))
        fuzz::Fail("no file service");
    return opened;
}

afc_connection* Connection() {
    static afc_connection* conn = [] {
        if (!md::UseBackend(std::make_unique<FuzzBackend>())) fuzz::Fail("backend already chosen");
        am_device_notification* note = nullptr;
        if (AMDeviceNotificationSubscribe([](am_device_notification_callback_info* info) { attached = info->dev; }, 0, 0,
                                          0, &note) != 0 ||
            !attached)
            fuzz::Fail("no device");
        if (AMDeviceConnect(attached) || AMDeviceStartSession(attached)) fuzz::Fail("no session");
        return OpenConnection();
    }();
    return conn;
}

// The thumbnail workers' own connections, opened once: two of them, so that
// they work side by side.
const std::vector<afc_connection*>& WorkerConnections() {
    static const std::vector<afc_connection*> connections{OpenConnection(), OpenConnection()};
    return connections;
}

std::vector<std::string_view> Split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(at);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

std::uint64_t Number(std::string_view text) {
    std::uint64_t v = 0;
    for (char c : text.substr(0, 12))
        if (c >= '0' && c <= '9') v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

Made Parse(std::string_view input) {
    Made made;
    for (std::string_view line : Split(input, '\n')) {
        if (line.empty()) continue;
        const char kind = line[0];
        std::vector<std::string_view> f = Split(line.substr(1), '\t');
        const std::string path = Key(f[0]);
        switch (kind) {
        case 'D':
            for (std::size_t i = 1; i < f.size(); ++i) made.listings[path].emplace_back(f[i]);
            break;
        case 'I':
            for (std::size_t i = 1; i < f.size(); ++i) {
                const std::size_t eq = f[i].find('=');
                made.infos[path].emplace_back(std::string(f[i].substr(0, eq)),
                                              eq == std::string_view::npos ? "" : std::string(f[i].substr(eq + 1)));
            }
            break;
        case 'F': {
            FileData& file = made.files[path];
            if (f.size() > 1) file.maxRead = Number(f[1]);
            if (f.size() > 2 && !f[2].empty()) file.errorAt = Number(f[2]);
            if (f.size() > 3) file.content = std::string(line.substr(line.find('\t', line.find('\t', line.find('\t') + 1) + 1) + 1));
            break;
        }
        case 'G':
            if (made.wholeCopies.size() < 8) made.wholeCopies.push_back(path);
            break;
        case 'R':
            // The size of one read is the main program's word; kept small here.
            if (made.rangeCopies.size() < 8 && f.size() > 2)
                made.rangeCopies.push_back({path, static_cast<std::uint32_t>(Number(f[1]) & 0x7FFFFFFF),
                                            static_cast<std::uint32_t>(std::min<std::uint64_t>(Number(f[2]), 1 << 20))});
            break;
        default:
            break;
        }
    }
    return made;
}

// The contents a whole copy may rightly produce: files that can be read to
// their end without an error.
std::set<std::string> WholeContents() {
    std::set<std::string> out;
    for (const auto& [path, file] : current.files)
        if (file.errorAt > file.content.size() && !file.content.empty()) out.insert(file.content);
    return out;
}

std::string Read(const std::string& path) { return px::ReadFileBounded(path, 64u << 20).value_or("<unreadable>"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    afc_connection* conn = Connection();
    current = Parse(FuzzBytes(data, size));
    const std::string root = fuzz::Scratch() + "run/";
    const std::string out = root + "camera/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(out);
    const std::set<std::string> whole = WholeContents();

    FileWritesInDCIM(conn, out);
    // The thumbnails still to come, made as the workers make them after "1".
    StartCameraThumbnails(WorkerConnections());
    FUZZ_CHECK(FinishCameraThumbnails(std::chrono::seconds(60)));
    // Every file the walk made lies in the camera folder itself and is one
    // whole device file, or a thumbnail it made (a JPEG under a thumbnail's
    // name) for a photo without one, or ".coming" naming those; nothing else
    // is left there, and nothing beside it.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        FUZZ_CHECK(entry.path().filename() == "camera");
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
        const std::string bytes = Read(entry.path());
        if (entry.path().filename() == ".coming") {
            for (std::string_view name : Split(bytes, '\n'))
                FUZZ_CHECK(name.empty() || (name.ends_with(".THM") && name.find('/') == std::string_view::npos));
            FUZZ_CHECK(bytes.ends_with('\n'));
            continue;
        }
        FUZZ_CHECK(whole.count(bytes) == 1 || (entry.path().extension() == ".THM" && bytes.starts_with("\xFF\xD8\xFF")));
    }

    for (const std::string& path : current.wholeCopies) {
        const std::string local = root + "whole";
        const CopyOutcome outcome = FileWriteToDisk(conn, path, local);
        const bool there = std::filesystem::exists(local);
        FUZZ_CHECK(there == (outcome == CopyOutcome::Copied));
        if (there) {
            const FileData& file = current.files.at(Reached(path));
            FUZZ_CHECK(Read(local) == file.content && file.errorAt > file.content.size());
            std::filesystem::remove(local);
        }
    }

    for (const auto& range : current.rangeCopies) {
        const std::string local = root + "range";
        if (FileWriteToDiskPhoto(conn, range.path, local, range.offset, range.size)) {
            const FileData& file = current.files.at(Reached(range.path));
            FUZZ_CHECK(range.offset < file.content.size());
            FUZZ_CHECK(Read(local) == file.content.substr(range.offset, range.size));
        }
        std::filesystem::remove(local);
    }

    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        FUZZ_CHECK(entry.path().extension() != ".part");
    return 0;
}
