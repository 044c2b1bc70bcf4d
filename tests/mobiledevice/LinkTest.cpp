// The device library over the USB backend and pxdevicesim with a cable
// between them: every request pays its round trip and every byte the
// bandwidth, and the device refuses more open files than it has slots for.
// Times are checked only from below: a slow machine is never wrong.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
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
        EXPECT_TRUE(s.simulator.Start(s.root.Path(), folder + "/usbmuxd.sock", folder + "/simulator.log",
                                      SimulatorOptions(Link, FileSlots)));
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

}  // namespace
}  // namespace pxtest
