// The device library over the USB backend and pxdevicesim with a cable
// between them: every request pays its round trip and every byte the
// bandwidth, the round trips of different connections overlap, and the
// device refuses more open files than it has slots for, over all its
// connections. Times are checked from below, and from above only against
// what taking turns would cost, with room for a slow machine.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "FileService.h"
#include "FileUtil.h"
#include "MobileDevice.h"
#include "TestSupport.h"

namespace pxtest {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr SimulatedLink Link{20, 4};  // slow enough that its cost stands out of the noise
constexpr double Latency = Link.latencyMs / 1000;
constexpr double BytesPerSecond = Link.megabytesPerSecond * 1e6;
constexpr int FileSlots = 4;

std::mutex attachMutex;
std::condition_variable attached;
am_device* device = nullptr;

void OnNotification(am_device_notification_callback_info* info) {
    std::lock_guard lock(attachMutex);
    if (info->msg == ADNCI_MSG_CONNECTED) device = info->dev;
    attached.notify_all();
}

// One simulator with the cable, one device, one file-service connection for
// the process: the library picks its backend once.
struct CabledDevice {
    DeviceRoot root;
    DeviceSimulator simulator;
    afc_connection* afc = nullptr;
    std::string log;  // pxdevicesim's
    std::string big;  // the file the copy reads
    std::vector<std::string> small;
};

constexpr std::size_t Chunks = 6;
constexpr std::size_t BigSize = Chunks * WholeFileChunk;
constexpr int SmallFiles = 16;
constexpr std::size_t SmallSize = 100;

CabledDevice& Device() {
    static CabledDevice* setup = [] {
        static CabledDevice s;
        const std::string folder = MakeTempFolder("usbmux");
        s.log = folder + "/simulator.log";
        EXPECT_TRUE(s.simulator.Start(s.root.Path(), folder + "/usbmuxd.sock", s.log, SimulatorOptions(Link, FileSlots)));
        ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
        ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + folder + "/usbmuxd.sock").c_str(), 1);
        DeviceLayout layout;
        s.big = "/DCIM/100APPLE/IMG_0001.JPG";
        layout.files[s.big] = Pattern(BigSize, 5);
        for (int i = 0; i < SmallFiles; ++i) {
            s.small.push_back("/DCIM/100APPLE/IMG_" + std::to_string(1000 + i) + ".THM");
            layout.files[s.small.back()] = Pattern(SmallSize, static_cast<unsigned>(i));
        }
        s.root.Plug("ipad", layout);
        am_device_notification* notification = nullptr;
        EXPECT_EQ(AMDeviceNotificationSubscribe(OnNotification, 0, 0, 0, &notification), 0);
        std::unique_lock lock(attachMutex);
        EXPECT_TRUE(attached.wait_for(lock, 10s, [] { return device != nullptr; }));
        if (device && !CheckSession(device)) s.afc = OpenFileService(device);
        return &s;
    }();
    return *setup;
}

template <class Work>
double Timed(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Requests in turn, each waiting for its answer: at least a round trip each,
// and every byte through the pipe.
double AtLeast(int roundTrips, std::size_t bytes) {
    return roundTrips * 2 * Latency + static_cast<double>(bytes) / BytesPerSecond;
}

// Clock granularity only: the model itself is never beaten.
constexpr double Margin = 0.95;

TEST(UsbLink, WholeFileCopyPaysEveryChunkAndEveryRoundTrip) {
    CabledDevice& s = Device();
    ASSERT_NE(s.afc, nullptr);
    const std::string out = MakeTempFolder("copy") + "/IMG_0001.JPG";
    CopyOutcome outcome{};
    const double took = Timed([&] { outcome = CopyWholeFile(s.afc, s.big, out, {}); });
    ASSERT_EQ(outcome, CopyOutcome::Copied);
    // The cable delivers every byte in order, whatever pieces it carried them in.
    EXPECT_EQ(px::ReadFileBounded(out, BigSize + 1).value_or(""), Pattern(BigSize, 5));
    // The size, the open, a read per chunk and the one that finds the end,
    // the close, and the size once more.
    const int roundTrips = 2 + static_cast<int>(Chunks) + 1 + 1 + 1;
    const double model = AtLeast(roundTrips, BigSize);
    EXPECT_GE(took, Margin * model) << "model " << model << " s";
}

TEST(UsbLink, ManySmallRequestsPayARoundTripEach) {
    CabledDevice& s = Device();
    ASSERT_NE(s.afc, nullptr);
    const double took = Timed([&] {
        for (int i = 0; i < SmallFiles; ++i) {
            const std::string& path = s.small[static_cast<std::size_t>(i)];
            EXPECT_EQ(get_file_size(s.afc, path), SmallSize);
            afc_file_ref ref = 0;
            ASSERT_EQ(AFCFileRefOpen(s.afc, path.c_str(), AFC_FILE_READ, &ref), 0);
            std::string bytes(SmallSize, '\0');
            unsigned int len = static_cast<unsigned int>(bytes.size());
            EXPECT_EQ(AFCFileRefRead(s.afc, ref, bytes.data(), &len), 0);
            EXPECT_EQ(bytes, Pattern(SmallSize, static_cast<unsigned>(i)));
            EXPECT_EQ(AFCFileRefClose(s.afc, ref), 0);
        }
    });
    // Information, open, read, close: four round trips a file, whose latency
    // dwarfs their bytes.
    const double model = AtLeast(4 * SmallFiles, SmallFiles * SmallSize);
    EXPECT_GE(took, Margin * model) << "model " << model << " s";
}

TEST(UsbLink, OpenFilesBeyondTheSlotsAreRefusedUntilOneCloses) {
    CabledDevice& s = Device();
    ASSERT_NE(s.afc, nullptr);
    std::vector<afc_file_ref> open;
    for (int i = 0; i < FileSlots; ++i) {
        afc_file_ref ref = 0;
        ASSERT_EQ(AFCFileRefOpen(s.afc, s.small[static_cast<std::size_t>(i)].c_str(), AFC_FILE_READ, &ref), 0) << i;
        open.push_back(ref);
    }
    afc_file_ref extra = 0;
    EXPECT_EQ(AFCFileRefOpen(s.afc, s.big.c_str(), AFC_FILE_READ, &extra), AFCERR_NO_FILE_SLOTS);
    // The same file again takes a slot of its own.
    EXPECT_EQ(AFCFileRefOpen(s.afc, s.small[0].c_str(), AFC_FILE_READ, &extra), AFCERR_NO_FILE_SLOTS);
    // The files already open go on working.
    char byte = 0;
    unsigned int len = 1;
    EXPECT_EQ(AFCFileRefRead(s.afc, open.back(), &byte, &len), 0);
    EXPECT_EQ(len, 1u);

    ASSERT_EQ(AFCFileRefClose(s.afc, open.front()), 0);
    open.erase(open.begin());
    ASSERT_EQ(AFCFileRefOpen(s.afc, s.big.c_str(), AFC_FILE_READ, &extra), 0);
    open.push_back(extra);
    EXPECT_EQ(AFCFileRefOpen(s.afc, s.small[0].c_str(), AFC_FILE_READ, &extra), AFCERR_NO_FILE_SLOTS);

    for (afc_file_ref ref : open) EXPECT_EQ(AFCFileRefClose(s.afc, ref), 0);
    // Every slot is free again.
    for (int i = 0; i < FileSlots; ++i) {
        afc_file_ref ref = 0;
        ASSERT_EQ(AFCFileRefOpen(s.afc, s.small[static_cast<std::size_t>(i)].c_str(), AFC_FILE_READ, &ref), 0) << i;
        EXPECT_EQ(AFCFileRefClose(s.afc, ref), 0);
    }
}

// A file-service connection of its own, closed when it goes.
class Connection {
public:
    Connection() : afc_(OpenFileService(device)) {}
    ~Connection() {
        if (afc_) {
            EXPECT_EQ(AFCConnectionClose(afc_), 0);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    afc_connection* Get() const { return afc_; }

private:
    afc_connection* afc_;
};

// Each connection has a client of its own: their round trips are under way
// at once, as in a pipe, where one client would let one through at a time.
TEST(UsbLink, RoundTripsOfDifferentConnectionsOverlap) {
    CabledDevice& s = Device();
    ASSERT_NE(s.afc, nullptr);
    constexpr int Threads = 4, Calls = 25;
    std::vector<std::unique_ptr<Connection>> connections;
    for (int t = 0; t < Threads; ++t) {
        connections.push_back(std::make_unique<Connection>());
        ASSERT_NE(connections.back()->Get(), nullptr) << t;
    }
    std::atomic<int> right{0};
    const double took = Timed([&] {
        std::latch start(Threads);
        std::vector<std::jthread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < Calls; ++i)
                    if (get_file_size(connections[static_cast<std::size_t>(t)]->Get(),
                                      s.small[static_cast<std::size_t>((t + i) % SmallFiles)]) == SmallSize)
                        ++right;
            });
    });
    EXPECT_EQ(right.load(), Threads * Calls);
    // Each connection still waits for its own answers, one after another.
    const double oneConnection = AtLeast(Calls, 0);
    EXPECT_GE(took, Margin * oneConnection) << "model " << oneConnection << " s";
    // Taking turns would cost Threads times that; half of it leaves room for a slow machine.
    const double inTurn = Threads * oneConnection;
    EXPECT_LT(took, inTurn / 2) << "in turn " << inTurn << " s";
}

// The highest numbers of open files pxdevicesim reported for a device, in order.
std::vector<int> OpenFilePeaks(const std::string& log, const std::string& udid) {
    std::vector<int> peaks;
    std::istringstream lines(px::ReadFileBounded(log, 1 << 20).value_or(""));
    const std::string prefix = "open files peak " + udid + " ";
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix)) peaks.push_back(std::atoi(line.c_str() + prefix.size()));
    return peaks;
}

// The slots are the device's: files open on one connection leave fewer to
// the others, and a close, or a connection's end, gives them back.
TEST(UsbLink, FileSlotsAreTheDevicesOverAllItsConnections) {
    CabledDevice& s = Device();
    ASSERT_NE(s.afc, nullptr);
    auto a = std::make_unique<Connection>();
    Connection b;
    ASSERT_TRUE(a->Get() && b.Get());
    auto open = [&](afc_connection* c, std::size_t file, afc_file_ref* ref = nullptr) {
        afc_file_ref opened = 0;
        const int rc = AFCFileRefOpen(c, s.small[file].c_str(), AFC_FILE_READ, &opened);
        if (ref) *ref = opened;
        return rc;
    };
    static_assert(FileSlots == 4);
    afc_file_ref onB = 0;
    ASSERT_EQ(open(a->Get(), 0), 0);
    ASSERT_EQ(open(a->Get(), 1), 0);
    ASSERT_EQ(open(b.Get(), 2, &onB), 0);
    ASSERT_EQ(open(b.Get(), 3), 0);
    for (afc_connection* c : {a->Get(), b.Get(), s.afc}) EXPECT_EQ(open(c, 4), AFCERR_NO_FILE_SLOTS);

    ASSERT_EQ(AFCFileRefClose(b.Get(), onB), 0);
    EXPECT_EQ(open(a->Get(), 4), 0) << "B's close freed a slot for A";
    EXPECT_EQ(open(b.Get(), 5), AFCERR_NO_FILE_SLOTS);

    // A ends with three files open: they are the device's again.
    a.reset();
    for (std::size_t file : {5, 6, 7}) EXPECT_EQ(open(b.Get(), file), 0) << file;
    EXPECT_EQ(open(b.Get(), 8), AFCERR_NO_FILE_SLOTS);

    // Each new highest count is logged once, and none passed the limit.
    EXPECT_EQ(OpenFilePeaks(s.log, "ipad"), (std::vector<int>{1, 2, 3, 4}));
}

// A file open on one connection is read through that connection's client
// while another lists folders and reads a file of its own: the device numbers
// open files per connection, so a read sent through the wrong client would
// get another file's bytes.
TEST(UsbLink, FilesReadOnOneConnectionWhileAnotherLists) {
    CabledDevice& s = Device();
    ASSERT_NE(s.afc, nullptr);
    Connection reading, listing;
    ASSERT_TRUE(reading.Get() && listing.Get());
    std::vector<std::string> folder{".", "..", "IMG_0001.JPG"};
    for (const std::string& path : s.small) folder.push_back(path.substr(path.rfind('/') + 1));

    std::atomic<bool> done{false};
    std::string big;
    int lists = 0, wrongLists = 0, wrongSmall = 0;
    std::latch start(2);
    {
        std::jthread reader([&] {
            start.arrive_and_wait();
            const auto bytes = ReadRange(reading.Get(), s.big, 0, static_cast<std::uint32_t>(BigSize));
            if (bytes) big = std::string(bytes->View());
            done = true;
        });
        std::jthread lister([&] {
            start.arrive_and_wait();
            // Bounded: the reader ends long before.
            for (std::size_t i = 0; !done && i < 1000; ++i) {
                ++lists;
                if (ListFolder(listing.Get(), "/DCIM/100APPLE") != std::vector(folder.begin() + 2, folder.end()))
                    ++wrongLists;
                const std::size_t n = i % SmallFiles;
                const auto small = ReadRange(listing.Get(), s.small[n], 0, SmallSize);
                if (!small || small->View() != Pattern(SmallSize, static_cast<unsigned>(n))) ++wrongSmall;
            }
        });
    }
    EXPECT_TRUE(big == Pattern(BigSize, 5)) << big.size() << " bytes";
    EXPECT_GT(lists, 1) << "the listings went on while the file was read";
    EXPECT_EQ(wrongLists, 0);
    EXPECT_EQ(wrongSmall, 0);
}

}  // namespace
}  // namespace pxtest
