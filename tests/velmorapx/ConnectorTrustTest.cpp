// An iPad plugged in before it trusts this computer: the connector waits
// without a word to the window, and reads it once it is trusted, without a
// replug, whether the multiplexer says so or the connector finds out by
// trying again.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "FileUtil.h"
#include "TestSupport.h"

namespace pxtest {
namespace {

using Replies = std::vector<std::string>;

bool ExitedCleanly(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Waits until the log holds `part` `count` times.
bool WaitForLog(const ConnectorProcess& c, const std::string& part, std::chrono::milliseconds timeout = 10s,
                std::size_t count = 1) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Occurrences(c.Log(), part) < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(ConnectorTrust, TrustedWhileAttachedTable) {
    struct Row {
        const char* name;
        const char* pairing;      // at the plug
        const char* failedCheck;  // nullptr: read at once
        bool pairedMessage;       // the multiplexer reports the change (pxdevicesim without --no-paired-events)
    };
    const std::vector<Row> rows{
        {"paired from the start: read at once", "paired", nullptr, true},
        {"never paired, then Trust", "unpaired", "AMDeviceIsPaired", true},
        {"connection refused, then paired", "no-connect", "AMDeviceConnect", true},
        // The pair record was there before: nothing reports the change, a retry finds it.
        {"session refused, then granted", "no-session", "AMDeviceStartSession", false},
        {"never paired, then Trust, under a multiplexer that never says Paired", "unpaired", "AMDeviceIsPaired", false},
    };
    unsigned n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool silentMultiplexer = std::string_view(row.pairing) == "unpaired" && !row.pairedMessage;
        if (silentMultiplexer && !UsbBackendUnderTest()) continue;  // the folder backend always reports it
        DeviceRoot root;
        FakeMainWindow main;
        const std::string folder = MakeTempFolder("usbmux");
        DeviceSimulator simulator;
        std::optional<ConnectorProcess> connector;
        if (silentMultiplexer) {
            ASSERT_TRUE(simulator.Start(root.Path(), folder + "/usbmuxd.sock", folder + "/simulator.log",
                                        {"--no-paired-events"}));
            connector.emplace(root.Path(), std::vector<std::string>{"USBMUXD_SOCKET_ADDRESS=UNIX:" + folder + "/usbmuxd.sock"},
                              ConnectorProcess::Via::UsbBackendOwnSimulator);
        } else {
            connector.emplace(root.Path());
        }
        ConnectorProcess& c = *connector;
        ASSERT_TRUE(c.Window());
        DeviceLayout ipad = SampleIPad(++n);
        ipad.pairing = row.pairing;
        root.Plug("ipad", ipad);

        if (row.failedCheck) {
            const std::string waiting = std::string("waits for trust: ") + row.failedCheck + " failed";
            ASSERT_TRUE(WaitForLog(c, waiting));
            // Several tries go by: the window hears nothing, and the log does not grow with them.
            std::this_thread::sleep_for(2500ms);
            EXPECT_EQ(main.Count(), 0u);
            EXPECT_EQ(Occurrences(c.Log(), "waits for trust"), 1u) << c.Log();

            const auto tapped = std::chrono::steady_clock::now();
            ASSERT_EQ(px::WriteFileAtomically(root.Path() + "/ipad/pairing", "paired\n"), "");
            ASSERT_TRUE(main.WaitForReplies(2));
            EXPECT_LT(std::chrono::steady_clock::now() - tapped, 3s);
            ASSERT_TRUE(WaitForLog(c, "is trusted now ("));
            // A retry may beat the multiplexer's message by a hair; the message must still come.
            if (row.pairedMessage) {
                EXPECT_TRUE(WaitForLog(c, "reported itself paired", 3s)) << c.Log();
            } else {
                EXPECT_NE(c.Log().find("is trusted now (seen at a retry)"), std::string::npos) << c.Log();
                EXPECT_EQ(c.Log().find("reported itself paired"), std::string::npos) << c.Log();
            }
        } else {
            ASSERT_TRUE(main.WaitForReplies(2));
            EXPECT_EQ(c.Log().find("waits for trust"), std::string::npos) << c.Log();
            EXPECT_EQ(c.Log().find("trusted now"), std::string::npos) << c.Log();
        }
        EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
        EXPECT_EQ(ReadFile(c.WorkFolder() + "adbp.ant"), ipad.files.at("/Photos/Photo Database"));
        EXPECT_EQ(ReadFile(c.WorkFolder() + "adap.ant"), ipad.files.at("/Photos/Thumbs/F3004_1.ithmb"));
        EXPECT_EQ(FolderNames(c.WorkFolder() + "camera"),
                  (std::set<std::string>{"100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM"}));

        root.Unplug("ipad");
        ASSERT_TRUE(main.WaitForReplies(3));
        EXPECT_EQ(main.Replies(), (Replies{"4", "1", "3"}));
        EXPECT_TRUE(ExitedCleanly(c.Stop()));
    }
}

// The lockdown session runs over TLS keyed by usbmuxd's pair record, as a
// device asks for it; a device that refuses the host's certificate fails the
// session check and waits like an untrusted one, without a word to the window.
TEST(ConnectorTrust, SessionTlsTable) {
    if (!UsbBackendUnderTest()) GTEST_SKIP() << "a USB matter";
    struct Row {
        const char* name;
        std::vector<std::string> options;  // pxdevicesim's
        const char* simulatorSays;         // nullptr: no TLS line at all
        bool read;
    };
    const std::vector<Row> rows{
        {"TLS session, as a device asks", {}, "session TLS established ipad\n", true},
        {"plain session", {"--no-session-ssl"}, nullptr, true},
        {"host certificate the device does not trust", {"--foreign-host-keys"}, "session TLS refused ipad\n", false},
    };
    unsigned n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceRoot root;
        FakeMainWindow main;
        const std::string folder = MakeTempFolder("usbmux");
        DeviceSimulator simulator;
        ASSERT_TRUE(simulator.Start(root.Path(), folder + "/usbmuxd.sock", folder + "/simulator.log", row.options));
        ConnectorProcess c(root.Path(), {"USBMUXD_SOCKET_ADDRESS=UNIX:" + folder + "/usbmuxd.sock"},
                           ConnectorProcess::Via::UsbBackendOwnSimulator);
        ASSERT_TRUE(c.Window());
        const DeviceLayout ipad = SampleIPad(++n);
        root.Plug("ipad", ipad);
        if (row.read) {
            ASSERT_TRUE(main.WaitForReplies(2));
            EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
            EXPECT_EQ(ReadFile(c.WorkFolder() + "adbp.ant"), ipad.files.at("/Photos/Photo Database"));
        } else {
            ASSERT_TRUE(WaitForLog(c, "waits for trust: AMDeviceStartSession failed")) << c.Log();
            std::this_thread::sleep_for(1500ms);  // a retry meets the same refusal
            EXPECT_EQ(main.Count(), 0u);
        }
        // Ended while the iPad is attached, the connector stops its session.
        EXPECT_TRUE(ExitedCleanly(c.Stop()));
        const std::string said = ReadFile(folder + "/simulator.log");
        if (row.simulatorSays) {
            EXPECT_NE(said.find(row.simulatorSays), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("session TLS"), std::string::npos) << said;
        }
        // What follows the handshake reached the device through it: the file
        // service was started inside the session and the session stopped,
        // and a refused session never got that far.
        EXPECT_EQ(said.find("lockdown ipad StartService\n") != std::string::npos, row.read) << said;
        EXPECT_EQ(said.find("lockdown ipad StopSession\n") != std::string::npos, row.read) << said;
    }
}

// A device that leaves while it waits is forgotten: plugged in again it
// waits anew, and its Trust then reads the new attachment alone.
TEST(ConnectorTrust, UnpluggedWhileWaiting) {
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    DeviceLayout ipad = SampleIPad(7);
    ipad.pairing = "unpaired";
    root.Plug("ipad", ipad);
    ASSERT_TRUE(WaitForLog(c, "waits for trust"));
    root.Unplug("ipad");
    std::this_thread::sleep_for(1500ms);  // a retry comes and goes
    EXPECT_EQ(main.Replies(), Replies{}) << "the window never heard of it";

    root.Replug("ipad");
    ASSERT_TRUE(WaitForLog(c, "waits for trust", 10s, 2));
    ASSERT_EQ(px::WriteFileAtomically(root.Path() + "/ipad/pairing", "paired\n"), "");
    ASSERT_TRUE(main.WaitForReplies(2));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
    // One line per attachment: the one that left is never tried again.
    EXPECT_EQ(Occurrences(c.Log(), "waits for trust"), 2u) << c.Log();
    EXPECT_EQ(Occurrences(c.Log(), "is trusted now"), 1u) << c.Log();
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

}  // namespace
}  // namespace pxtest
