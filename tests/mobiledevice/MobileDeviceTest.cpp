// The device library over simulated devices, called in this process: the
// folder backend, or (PIXFERRY_TEST_BACKEND=usb) the USB backend over pxdevicesim.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "CoreFoundation.h"
#include "FileUtil.h"
#include "MobileDevice.h"
#include "TestSupport.h"

namespace pxtest {
namespace {

namespace fs = std::filesystem;

struct Event {
    am_device* dev;
    unsigned int msg;
    std::thread::id thread;
};

std::mutex eventsMutex;
std::condition_variable eventsChanged;
std::vector<Event> events;

void OnNotification(am_device_notification_callback_info* info) {
    std::lock_guard lock(eventsMutex);
    events.push_back({info->dev, info->msg, std::this_thread::get_id()});
    eventsChanged.notify_all();
}

std::size_t EventCount() {
    std::lock_guard lock(eventsMutex);
    return events.size();
}

// The n-th event (from 0), once it has come.
std::optional<Event> WaitForEvent(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(eventsMutex);
    if (!eventsChanged.wait_for(lock, timeout, [&] { return events.size() > n; })) return std::nullopt;
    return events[n];
}

// One devices root and one subscription for the whole process: the library
// picks its backend once. Over USB the same root is served by pxdevicesim.
DeviceRoot& Root() {
    static DeviceRoot* root = [] {
        static DeviceRoot r;
        if (UsbBackendUnderTest()) {
            static DeviceSimulator simulator;
            const std::string folder = MakeTempFolder("usbmux");
            EXPECT_TRUE(simulator.Start(r.Path(), folder + "/usbmuxd.sock", folder + "/simulator.log"));
            ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
            ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + folder + "/usbmuxd.sock").c_str(), 1);
        } else {
            ::setenv("PIXFERRY_SIMULATED_DEVICES", r.Path().c_str(), 1);
        }
        am_device_notification* notification = nullptr;
        EXPECT_EQ(AMDeviceNotificationSubscribe(OnNotification, 0, 0, 0, &notification), 0);
        return &r;
    }();
    return *root;
}

am_device* Plug(const std::string& id, const DeviceLayout& layout) {
    const std::size_t n = EventCount();
    Root().Plug(id, layout);
    auto e = WaitForEvent(n);
    if (!e || e->msg != ADNCI_MSG_CONNECTED) return nullptr;
    return e->dev;
}

afc_connection* OpenFileService(am_device* dev) {
    afc_connection* afc = nullptr;
    if (AMDeviceConnect(dev) != 0 || AMDeviceStartSession(dev) != 0) return nullptr;
    if (AMDeviceStartService(dev, AFCServiceName(), &afc, nullptr) != 0) return nullptr;
    if (AFCConnectionOpen(afc, 0, &afc) != 0) return nullptr;
    return afc;
}

std::vector<std::string> List(afc_connection* afc, const char* path) {
    std::vector<std::string> names;
    afc_directory* dir = nullptr;
    if (AFCDirectoryOpen(afc, path, &dir) != 0) return {"(cannot open)"};
    const char* name = nullptr;
    while (AFCDirectoryRead(afc, dir, &name) == 0 && name) names.emplace_back(name);
    static_cast<void>(AFCDirectoryClose(afc, dir));
    return names;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs ReadList(afc_dictionary* dict) {
    Pairs out;
    const char* key = nullptr;
    const char* value = nullptr;
    while (AFCKeyValueRead(dict, &key, &value) == 0 && key && value) out.emplace_back(key, value);
    static_cast<void>(AFCKeyValueClose(dict));
    return out;
}

struct ReadResult {
    std::string bytes;
    bool failed = false;
    unsigned int largestRead = 0;
};

// Reads a device file to its end or to its first error.
ReadResult ReadAll(afc_connection* afc, const char* path, unsigned int step) {
    ReadResult r;
    afc_file_ref ref = 0;
    if (AFCFileRefOpen(afc, path, AFC_FILE_READ, &ref) != 0) {
        r.failed = true;
        return r;
    }
    std::string buffer(step, '\0');
    for (;;) {
        unsigned int len = step;
        if (AFCFileRefRead(afc, ref, buffer.data(), &len) != 0) {
            r.failed = true;
            break;
        }
        if (len == 0) break;
        r.largestRead = std::max(r.largestRead, len);
        r.bytes.append(buffer, 0, len);
    }
    static_cast<void>(AFCFileRefClose(afc, ref));
    return r;
}

// The attach must arrive on a thread other than the test's, so callbacks come from a watcher the
// library runs. After it, an unfinished dot-named folder is built, and the 500 ms wait shows it
// brings no event. Then come a detach, a replug that yields a fresh handle, and a same-name folder
// swap seen as a detach then an attach.
TEST(MobileDevice, NotificationsFollowTheDeviceFolders) {
    DeviceRoot& root = Root();
    const std::size_t start = EventCount();
    root.Plug("watched", SampleIPad());
    auto attach = WaitForEvent(start);
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->msg, ADNCI_MSG_CONNECTED);
    EXPECT_NE(attach->thread, std::this_thread::get_id());

    // A folder under a dot-name is a device still being built.
    fs::create_directories(root.Path() + "/.being-built/files");
    // The folder is complete, with its files and afc-info, yet its leading dot alone keeps it from
    // being reported; it is renamed to "watched" later to become the replacement device.
    WriteFile(root.Path() + "/.being-built/afc-info", "Model=iPad1,1\n");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(EventCount(), start + 1);

    root.Unplug("watched");
    auto detach = WaitForEvent(start + 1);
    ASSERT_TRUE(detach);
    EXPECT_EQ(detach->msg, ADNCI_MSG_DISCONNECTED);
    EXPECT_EQ(detach->dev, attach->dev);
    // The old handle stays readable for comparison but is dead: connecting through it fails once
    // its detach has been delivered.
    EXPECT_NE(AMDeviceConnect(attach->dev), 0) << "a detached device cannot be connected";

    root.Replug("watched");
    auto again = WaitForEvent(start + 2);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->msg, ADNCI_MSG_CONNECTED);
    EXPECT_NE(again->dev, attach->dev) << "each attachment is a device of its own";

    // Swapped for another folder of the same name between two looks.
    fs::rename(root.Path() + "/watched", root.Path() + "/.old");
    fs::rename(root.Path() + "/.being-built", root.Path() + "/watched");
    auto gone = WaitForEvent(start + 3);
    auto next = WaitForEvent(start + 4);
    ASSERT_TRUE(gone && next);
    EXPECT_EQ(gone->msg, ADNCI_MSG_DISCONNECTED);
    EXPECT_EQ(gone->dev, again->dev);
    EXPECT_EQ(next->msg, ADNCI_MSG_CONNECTED);
    root.Unplug("watched");
    // The swapped-in folder is unplugged so later tests start from an empty root; waiting for
    // event start+5 keeps its detach from being counted by the next test.
    ASSERT_TRUE(WaitForEvent(start + 5));
}

TEST(MobileDevice, PairingWordsTable) {
    struct Row {
        std::optional<std::string> word;
        bool connects, paired, validates, session;
    };
    // Each row gives the pairing file's content (nullopt means no file) and what each step should
    // do. No file and "paired\n", trailing newline included, both count as paired. "invalid" is
    // paired but fails validation, "no-session" validates but cannot start a session, and
    // "no-connect" fails from the first step.
    const std::vector<Row> rows{
        {std::nullopt, true, true, true, true},
        {"paired\n", true, true, true, true},
        {"unpaired", true, false, false, false},
        {"invalid", true, true, false, false},
        {"no-session", true, true, true, false},
        {"no-connect", false, false, false, false},
        {"perhaps", true, false, false, false},  // a word we do not know vouches for nothing
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word.value_or("(no file)"));
        DeviceLayout layout = SampleIPad();
        layout.pairing = row.word;
        // A fresh id per row keeps one row's device from being confused with the next row's, since
        // each unplug's detach is only awaited at the end of its row.
        const std::string id = "pairing-" + std::to_string(++n);
        am_device* dev = Plug(id, layout);
        ASSERT_TRUE(dev);
        EXPECT_EQ(AMDeviceConnect(dev) == 0, row.connects);
        EXPECT_EQ(AMDeviceIsPaired(dev) != 0, row.paired);
        EXPECT_EQ(AMDeviceValidatePairing(dev) == 0, row.validates);
        EXPECT_EQ(AMDeviceStartSession(dev) == 0, row.session);
        // A non-null sentinel: checking afc against null afterwards proves that a failing
        // StartService writes null rather than leaving the caller's value.
        afc_connection* afc = reinterpret_cast<afc_connection*>(&n);
        EXPECT_EQ(AMDeviceStartService(dev, AFCServiceName(), &afc, nullptr) == 0, row.session);
        EXPECT_EQ(afc != nullptr, row.session);
        if (row.session) {
            afc_connection* other = nullptr;
            // Only the file service is offered; asking for any other service name must fail and
            // leave the out-pointer null.
            EXPECT_NE(AMDeviceStartService(dev, CFStringMakeConstant("com.example.other"), &other, nullptr), 0);
            EXPECT_EQ(other, nullptr);
        }
        const std::size_t before = EventCount();
        Root().Unplug(id);
        ASSERT_TRUE(WaitForEvent(before));
    }
}

// A device pulled away is not paired for the moment before the watcher sees
// it go: its pairing file has gone with its folder, and no file means paired
// only in a folder that is still there.
TEST(MobileDevice, ADevicePulledAwayIsNotPairedBeforeItIsSeenToGo) {
    // Run once with no pairing file, which counts as paired, and once with "unpaired".
    for (const std::optional<std::string>& word : {std::optional<std::string>(), std::optional<std::string>("unpaired")}) {
        SCOPED_TRACE(word.value_or("(no file)"));
        DeviceLayout layout = SampleIPad();
        layout.pairing = word;
        const std::string id = word ? "pulled-unpaired" : "pulled";
        am_device* dev = Plug(id, layout);
        ASSERT_TRUE(dev);
        ASSERT_EQ(AMDeviceConnect(dev), 0);
        EXPECT_EQ(AMDeviceIsPaired(dev) != 0, !word);
        const std::size_t before = EventCount();
        Root().Unplug(id);
        // Checked right after the folder is removed and before the detach is awaited, so pairing
        // is judged from the folder as it is now rather than from an earlier attached state.
        EXPECT_EQ(AMDeviceIsPaired(dev), 0);
        ASSERT_TRUE(WaitForEvent(before));
    }
}

// The user tapping Trust while the device stays attached: it is paired from
// then on, and reported so when it gained a pair record, as usbmuxd reports it.
TEST(MobileDevice, PairingChangeWhileAttachedTable) {
    struct Row {
        const char* before;
        bool reported;
    };
    // Each row's word is what the pairing file held before the user trusts the device. Going by
    // the rows, a PAIRED event comes only where a pair record appeared, from "unpaired" or
    // "no-connect", not where one was already there.
    const std::vector<Row> rows{
        {"unpaired", true},
        {"no-connect", true},
        {"no-session", false},  // the record was there already: nothing to report
        {"invalid", false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.before);
        DeviceLayout layout = SampleIPad();
        layout.pairing = row.before;
        const std::string id = "trust-" + std::to_string(++n);
        am_device* dev = Plug(id, layout);
        ASSERT_TRUE(dev);
        // Any step of the open failing makes OpenFileService return null, so this holds for all
        // four starting words.
        EXPECT_FALSE(OpenFileService(dev)) << "not trusted yet";

        const std::size_t before = EventCount();
        // An empty string from WriteFileAtomically means success, and the atomic replace means the
        // watcher never sees a half-written pairing file.
        ASSERT_EQ(px::WriteFileAtomically(Root().Path() + "/" + id + "/pairing", "paired\n"), "");
        if (row.reported) {
            auto e = WaitForEvent(before);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->msg, ADNCI_MSG_PAIRED);
            EXPECT_EQ(e->dev, dev);
        } else {
            // Where nothing is reported, a fixed wait stands in for "no event": 600 ms with the
            // count unchanged.
            std::this_thread::sleep_for(600ms);
            EXPECT_EQ(EventCount(), before);
        }
        // The same attachment, tried again, now opens.
        afc_connection* afc = OpenFileService(dev);
        ASSERT_TRUE(afc);
        EXPECT_NE(AMDeviceIsPaired(dev), 0);
        // Reading a real file through the reopened connection proves the trust took effect, not
        // just that the open returned a handle.
        EXPECT_EQ(ReadAll(afc, "/DCIM/100APPLE/IMG_0001.THM", 4096).bytes, layout.files.at("/DCIM/100APPLE/IMG_0001.THM"));

        const std::size_t leaving = EventCount();
        Root().Unplug(id);
        auto e = WaitForEvent(leaving);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->msg, ADNCI_MSG_DISCONNECTED);
    }
}

// Long videos: sizes and positions past 32 bits, and an early end past them.
TEST(MobileDevice, SizesPast32Bits) {
    // 5 GiB is 5368709120 bytes, the st_size expected below. The mark is 4294971392, 4096 bytes
    // past 2^32, so both the file size and the read position need more than 32 bits.
    constexpr std::uint64_t size = 5ull << 30;
    constexpr std::uint64_t mark = (4ull << 30) + 4096;
    const std::string text = "past four gibibytes";
    DeviceLayout layout;
    // The early end is set 10 bytes past the mark, so a 100-byte read starting at the mark returns
    // exactly the first 10 bytes of the text, "past four ".
    layout.faults = "eof-at " + std::to_string(mark + 10) + " /big.MOV\n";
    am_device* dev = Plug("big", layout);
    ASSERT_TRUE(dev);
    // Sparse: the disk holds only the marked block.
    const std::string big = Root().Path() + "/big/files/big.MOV";
    // Created empty and then extended, so the 5 GiB file is sparse and only the block written by
    // pwrite takes disk space.
    WriteFile(big, "");
    fs::resize_file(big, size);
    {
        px::UniqueFd fd(::open(big.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        // pwrite at a 64-bit offset places the text beyond 4 GiB without filling the gap; the cast
        // to off_t needs a 64-bit off_t to keep the value.
        ASSERT_EQ(::pwrite(fd.Get(), text.data(), text.size(), static_cast<off_t>(mark)),
                  static_cast<ssize_t>(text.size()));
    }
    afc_connection* afc = OpenFileService(dev);
    ASSERT_TRUE(afc);

    afc_dictionary* dict = nullptr;
    ASSERT_EQ(AFCFileInfoOpen(afc, "/big.MOV", &dict), 0);
    EXPECT_EQ(ReadList(dict).at(0), (std::pair<std::string, std::string>{"st_size", "5368709120"}));

    afc_file_ref ref = 0;
    ASSERT_EQ(AFCFileRefOpen(afc, "/big.MOV", AFC_FILE_READ, &ref), 0);
    // The seek takes a signed 64-bit offset; the last argument 0 is the same as in the other seeks
    // in this file.
    ASSERT_EQ(AFCFileRefSeek(afc, ref, static_cast<std::int64_t>(mark), 0), 0);
    std::string buffer(100, '\0');
    unsigned int len = 100;
    EXPECT_EQ(AFCFileRefRead(afc, ref, buffer.data(), &len), 0);
    EXPECT_EQ(buffer.substr(0, len), text.substr(0, 10)) << "the read ends at eof-at, past 32 bits";
    len = 100;
    EXPECT_EQ(AFCFileRefRead(afc, ref, buffer.data(), &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(AFCFileRefClose(afc, ref), 0);

    const std::size_t before = EventCount();
    Root().Unplug("big");
    ASSERT_TRUE(WaitForEvent(before));
}

TEST(MobileDevice, FileServiceTable) {
    DeviceLayout layout;
    // The unparsable "broken line" is left out of the device info, which keeps the other three
    // pairs in file order.
    layout.afcInfo = "DeviceName=Test\nModel=iPad1,1\nbroken line\nProductVersion=3.2\n";
    const std::string data = Pattern(70000, 5);
    layout.files = {{"/Photos/Photo Database", data},
                  {"/DCIM/100APPLE/b.THM", "b"},
                  {"/DCIM/100APPLE/A.JPG", "A"},
                  {"/DCIM/100APPLE/a.jpg", "a"},
                  {"/DCIM/100APPLE/\xc3\xa9.THM", "e"},
                  {"/DCIM/100APPLE/Z/x", "x"}};
    am_device* dev = Plug("files", layout);
    ASSERT_TRUE(dev);
    const std::string files = Root().Path() + "/files/files";
    // Three links placed inside files/: "outlink" points to its parent, outside files/; "abslink"
    // is an absolute path outside files/; "inlink" stays inside. The path checks below depend on
    // each of these.
    fs::create_symlink("..", files + "/outlink");
    fs::create_symlink("/etc/hostname", files + "/abslink");
    fs::create_symlink("DCIM/100APPLE", files + "/inlink");
    afc_connection* afc = OpenFileService(dev);
    ASSERT_TRUE(afc);

    afc_dictionary* dict = nullptr;
    ASSERT_EQ(AFCDeviceInfoOpen(afc, &dict), 0);
    EXPECT_EQ(ReadList(dict), (Pairs{{"DeviceName", "Test"}, {"Model", "iPad1,1"}, {"ProductVersion", "3.2"}}));

    // Entries come in byte order, with "." and ".." first, so upper-case names sort before
    // lower-case ones and the name that starts with a high byte comes last.
    EXPECT_EQ(List(afc, "/DCIM/100APPLE"),
              (std::vector<std::string>{".", "..", "A.JPG", "Z", "a.jpg", "b.THM", "\xc3\xa9.THM"}));
    EXPECT_EQ(List(afc, "/inlink/"), List(afc, "/DCIM/100APPLE/"));
    EXPECT_EQ(List(afc, "/"), (std::vector<std::string>{".", "..", "DCIM", "Photos", "abslink", "inlink", "outlink"}));

    ASSERT_EQ(AFCFileInfoOpen(afc, "/Photos/Photo Database", &dict), 0);
    struct stat st {};
    ASSERT_EQ(::stat((files + "/Photos/Photo Database").c_str(), &st), 0);
    // st_mtime is reported as whole nanoseconds since the epoch, seconds times 10^9 plus the
    // nanosecond part, written in decimal.
    const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    EXPECT_EQ(ReadList(dict),
              (Pairs{{"st_size", "70000"}, {"st_ifmt", "S_IFREG"}, {"st_mtime", std::to_string(mtime)}}));
    ASSERT_EQ(AFCFileInfoOpen(afc, "/DCIM", &dict), 0);
    EXPECT_EQ(ReadList(dict).at(1), (std::pair<std::string, std::string>{"st_ifmt", "S_IFDIR"}));

    // Whole reads, a seek, and the end of the file.
    EXPECT_EQ(ReadAll(afc, "/Photos/Photo Database", 65536).bytes, data);
    afc_file_ref ref = 0;
    ASSERT_EQ(AFCFileRefOpen(afc, "/Photos/Photo Database", AFC_FILE_READ, &ref), 0);
    // 70000 bytes in all: a seek to 69990 leaves 10 bytes, so the first 100-byte read returns 10
    // and the next returns 0 for the end of file.
    EXPECT_EQ(AFCFileRefSeek(afc, ref, 69990, 0), 0);
    std::string buffer(100, '\0');
    unsigned int len = 100;
    EXPECT_EQ(AFCFileRefRead(afc, ref, buffer.data(), &len), 0);
    EXPECT_EQ(buffer.substr(0, len), data.substr(69990));
    len = 100;
    EXPECT_EQ(AFCFileRefRead(afc, ref, buffer.data(), &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(AFCFileRefClose(afc, ref), 0);
    EXPECT_NE(AFCFileRefClose(afc, ref), 0) << "closed twice";
    len = 100;
    // After a close the handle is invalid: reading through it fails and sets len to 0 instead of
    // leaving the 100 it was given.
    EXPECT_NE(AFCFileRefRead(afc, ref, buffer.data(), &len), 0) << "read after close";
    EXPECT_EQ(len, 0u);

    // Paths that do not name a readable file inside files/.
    for (const char* path : {"/../afc-info", "/DCIM/../../pairing", "/outlink/afc-info", "/abslink", "/missing",
                             "/DCIM", "../files/Photos/Photo Database/.."}) {
        SCOPED_TRACE(path);
        EXPECT_NE(AFCFileRefOpen(afc, path, AFC_FILE_READ, &ref), 0);
    }
    EXPECT_EQ(List(afc, "/outlink"), std::vector<std::string>{"(cannot open)"});
    EXPECT_EQ(List(afc, "/.."), std::vector<std::string>{"(cannot open)"});
    // Paths that look odd but stay inside.
    EXPECT_EQ(ReadAll(afc, "Photos//./Photo Database", 65536).bytes, data);
    // ".." is resolved against the device root, so "/DCIM/.." is "/" and the rest of the path runs
    // through the inside link.
    EXPECT_EQ(ReadAll(afc, "/DCIM/../inlink/b.THM", 10).bytes, "b");
    // The device is read-only to us.
    EXPECT_EQ(AFCFileRefOpen(afc, "/DCIM/100APPLE/b.THM", 3, &ref), AFCERR_NOT_SUPPORTED);

    // Handles the library never gave out.
    int bogus = 0;
    // Pointers the library never returned must be rejected, not dereferenced as library objects.
    EXPECT_NE(AMDeviceConnect(reinterpret_cast<am_device*>(&bogus)), 0);
    EXPECT_NE(AFCDirectoryOpen(reinterpret_cast<afc_connection*>(&bogus), "/", nullptr), 0);
    const char* key = "x";
    const char* value = "y";
    EXPECT_NE(AFCKeyValueRead(reinterpret_cast<afc_dictionary*>(&bogus), &key, &value), 0);
    // When the read fails, both out-pointers are reset to null, even though they held values
    // before the call.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(value, nullptr);

    const std::size_t before = EventCount();
    Root().Unplug("files");
    ASSERT_TRUE(WaitForEvent(before));
    // The connection outlives the detach but refuses new work once the device is gone.
    EXPECT_NE(AFCFileRefOpen(afc, "/Photos/Photo Database", AFC_FILE_READ, &ref), 0) << "the device is gone";
}

TEST(MobileDevice, FaultsTable) {
    struct Row {
        const char* faults;
        unsigned int step;         // bytes asked per read
        std::size_t delivered;     // bytes read before the end or the error
        bool failed;
        unsigned int largestRead;  // 0: not checked
    };
    const std::size_t size = 5000;
    // Each row runs against a 5000-byte file /f. A fault naming another path changes nothing.
    // "max-read" caps every read and "*" matches every path. The malformed script is ignored line
    // by line, so reads stay at the full 300. "unplug" at 2000 with 1024-byte steps delivers
    // 1024+976 bytes and then fails. "eof-at" ends early without an error, even when a later
    // read-error is set.
    const std::vector<Row> rows{
        {"read-error 1000 /f", 300, 1000, true, 0},
        {"read-error 0 /f", 300, 0, true, 0},
        {"cloud-only /f", 300, 0, true, 0},
        {"cloud-only /other", 300, size, false, 0},
        {"read-error 1000 /other", 300, size, false, 0},
        {"max-read 100 /f", 300, size, false, 100},
        {"max-read 100 *", 300, size, false, 100},
        {"# a comment\nread-error x /f\nbogus 1 /f\nread-error 5\n", 300, size, false, 300},
        {"unplug 2000 /f", 1024, 2000, true, 0},
        {"eof-at 1000 /f", 300, 1000, false, 0},
        {"eof-at 1000 /f\nread-error 2000 /f", 300, 1000, false, 0},  // the early end comes first
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.faults);
        DeviceLayout layout;
        layout.files = {{"/f", Pattern(size, 3)}};
        layout.faults = row.faults;
        const std::string id = "faults-" + std::to_string(++n);
        am_device* dev = Plug(id, layout);
        ASSERT_TRUE(dev);
        afc_connection* afc = OpenFileService(dev);
        ASSERT_TRUE(afc);
        const std::size_t before = EventCount();
        const ReadResult r = ReadAll(afc, "/f", row.step);
        // delivered counts the bytes returned before the end or the error, so the expected bytes
        // are that many from the start of the file.
        EXPECT_EQ(r.bytes, layout.files["/f"].substr(0, row.delivered));
        EXPECT_EQ(r.failed, row.failed);
        if (row.largestRead) {
            EXPECT_EQ(r.largestRead, row.largestRead);
        }
        if (std::string_view(row.faults).starts_with("unplug")) {
            // Pulled out: the folder moves aside and the detach follows.
            auto e = WaitForEvent(before);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->msg, ADNCI_MSG_DISCONNECTED);
            EXPECT_EQ(e->dev, dev);
            // An unplug fault moves the folder aside to the name "." + id + ".unplugged", which
            // hides it from the watcher without deleting it; the file still being there shows this
            // is a move.
            EXPECT_TRUE(FileExists(Root().Path() + "/." + id + ".unplugged/files/f"));
            // After the unplug, even a fresh open on the same connection fails.
            EXPECT_TRUE(ReadAll(afc, "/f", 100).failed);
        } else {
            Root().Unplug(id);
            ASSERT_TRUE(WaitForEvent(before));
        }
    }
}

TEST(MobileDevice, SlowReadsAndExtraDirectoryEntries) {
    DeviceLayout layout;
    layout.files = {{"/DCIM/100APPLE/IMG_0001.THM", Pattern(300, 1)}, {"/DCIM/101APPLE/IMG_0002.THM", "x"}};
    // The slow-read applies to one file. The two dir-entry lines add names to a listing, one
    // written with a trailing slash and one without, and the names are neither checked nor
    // resolved as paths. The list-error makes one directory fail to list.
    layout.faults = "slow-read 100 /DCIM/100APPLE/IMG_0001.THM\n"
                  "dir-entry ../../Up /DCIM/100APPLE/\n"
                  "dir-entry a/b /DCIM/100APPLE\n"
                  "list-error /DCIM/101APPLE/\n";
    am_device* dev = Plug("slow", layout);
    ASSERT_TRUE(dev);
    afc_connection* afc = OpenFileService(dev);
    ASSERT_TRUE(afc);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadAll(afc, "/DCIM/100APPLE/IMG_0001.THM", 100).bytes, layout.files.begin()->second);
    // 300 bytes read 100 at a time take three reads plus one that returns 0 for the end, each
    // slowed, so at least 400 ms must pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);  // three reads and the end
    // The added names appear as given, "../../Up" and "a/b" included, and are sorted among the
    // real entries.
    EXPECT_EQ(List(afc, "/DCIM/100APPLE"),
              (std::vector<std::string>{".", "..", "../../Up", "IMG_0001.THM", "a/b"}));
    // A folder that cannot be listed is still there as a folder; its files still read.
    EXPECT_EQ(List(afc, "/DCIM/101APPLE"), std::vector<std::string>{"(cannot open)"});
    afc_dictionary* info = nullptr;
    ASSERT_EQ(AFCFileInfoOpen(afc, "/DCIM/101APPLE", &info), 0);
    EXPECT_EQ(ReadList(info).at(1), (std::pair<std::string, std::string>{"st_ifmt", "S_IFDIR"}));
    EXPECT_EQ(ReadAll(afc, "/DCIM/101APPLE/IMG_0002.THM", 100).bytes, "x");
    const std::size_t before = EventCount();
    Root().Unplug("slow");
    ASSERT_TRUE(WaitForEvent(before));
}

// The sockets this process holds.
std::size_t OpenSockets() {
    // Counts entries of /proc/self/fd whose link target starts with "socket:". This works on Linux
    // only; an unreadable entry gives an empty path and is not counted.
    std::size_t n = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable).string().starts_with("socket:")) ++n;
    }
    return n;
}

// Each connection of a device that goes lets go of it then: its requests
// fail, a file open on it still closes, its handle stays until it is closed,
// and over USB every socket to the device is closed with the device's end.
TEST(MobileDevice, ConnectionsOfADeviceThatGoes) {
    DeviceLayout layout;
    layout.files = {{"/a", "A"}, {"/b", "B"}};
    am_device* dev = Plug("leaving", layout);
    ASSERT_TRUE(dev);
    // Before any connection to the device; the fewest seen, since the
    // backend's look at usbmuxd opens a socket for a moment.
    std::size_t sockets = OpenSockets();
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(50ms);
        sockets = std::min(sockets, OpenSockets());
    }
    afc_connection* a = OpenFileService(dev);
    afc_connection* b = nullptr;
    ASSERT_TRUE(a);
    // The second connection reuses the session that OpenFileService opened for the first.
    ASSERT_EQ(AMDeviceStartService(dev, AFCServiceName(), &b, nullptr), 0);
    ASSERT_EQ(AFCConnectionOpen(b, 0, &b), 0);
    EXPECT_NE(a, b);
    // Over USB: lockdown and a file-service client for each connection.
    if (UsbBackendUnderTest()) {
        // Going by the comment above, one lockdown socket and one per file-service client gives at
        // least three beyond the baseline.
        EXPECT_GE(OpenSockets(), sockets + 3);
    }

    afc_file_ref ref = 0;
    ASSERT_EQ(AFCFileRefOpen(a, "/a", AFC_FILE_READ, &ref), 0);
    EXPECT_EQ(List(b, "/"), (std::vector<std::string>{".", "..", "a", "b"}));
    EXPECT_EQ(ReadAll(b, "/b", 10).bytes, "B");

    const std::size_t before = EventCount();
    Root().Unplug("leaving");
    ASSERT_TRUE(WaitForEvent(before));
    // Once the device is gone, both connections answer every new request with MDERR_NO_DEVICE and
    // fail to list.
    for (afc_connection* c : {a, b}) {
        afc_dictionary* info = nullptr;
        EXPECT_EQ(AFCFileInfoOpen(c, "/a", &info), MDERR_NO_DEVICE);
        EXPECT_EQ(AFCDeviceInfoOpen(c, &info), MDERR_NO_DEVICE);
        afc_file_ref other = 0;
        EXPECT_EQ(AFCFileRefOpen(c, "/b", AFC_FILE_READ, &other), MDERR_NO_DEVICE);
        EXPECT_EQ(List(c, "/"), std::vector<std::string>{"(cannot open)"});
    }
    char byte = 0;
    unsigned int len = 1;
    EXPECT_EQ(AFCFileRefRead(a, ref, &byte, &len), MDERR_NO_DEVICE);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(AFCFileRefSeek(a, ref, 0, 0), MDERR_NO_DEVICE);
    // A file that was open when the device left still closes successfully once; the second close
    // finds the handle released.
    EXPECT_EQ(AFCFileRefClose(a, ref), 0) << "open when the device went, it still closes";
    EXPECT_EQ(AFCFileRefClose(a, ref), AFCERR_BAD_HANDLE);

    // Closed without waiting for the caller's close.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits up to 5 s, without the caller closing anything, for the socket count to drop back to
    // the baseline, which shows the backend closes sockets for the device by itself.
    while (OpenSockets() > sockets && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(OpenSockets(), sockets);

    EXPECT_EQ(AFCConnectionClose(a), 0);
    // A connection handle is valid until its first close; any use after that returns
    // AFCERR_BAD_HANDLE.
    EXPECT_EQ(AFCConnectionClose(a), AFCERR_BAD_HANDLE);
    afc_dictionary* info = nullptr;
    EXPECT_EQ(AFCFileInfoOpen(a, "/a", &info), AFCERR_BAD_HANDLE);
    EXPECT_EQ(AFCConnectionClose(b), 0);
}

TEST(MobileDevice, RestoreModeObjectDescribesTheConnection) {
    CFTypeRef object = AMRestoreModeDeviceCreate(0, 42, 0);
    EXPECT_EQ(CFCopyDescriptionText(object), "<AMRestoreModeDevice connection 42: not in restore mode>");
    // A second create for connection 42 returns the same object, so objects are kept per
    // connection.
    EXPECT_EQ(AMRestoreModeDeviceCreate(0, 42, 0), object);
    EXPECT_EQ(CFCopyDescriptionText(nullptr), "(null)");
    EXPECT_EQ(CFStringMakeConstant("com.apple.afc"), AFCServiceName());
}

}  // namespace
}  // namespace pxtest
