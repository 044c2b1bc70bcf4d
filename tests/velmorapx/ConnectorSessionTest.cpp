// The real connector process with simulated devices: what it reports to the
// main window, and the working files it leaves.
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "TestSupport.h"

namespace pxtest {
namespace {

using Replies = std::vector<std::string>;

// True only when a status came back, the process exited normally and its code was 0; a death by
// signal or no status at all counts as failure.
bool ExitedCleanly(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Compares the four working files byte for byte with their device sources; the second thumbnail
// comes from the .MISC subfolder yet lands flat in camera/, named by its top folder plus file
// name, so /DCIM/100APPLE/.MISC/IMG_0002.THM becomes 100APPLEIMG_0002.THM.
void ExpectWorkingFilesOf(const ConnectorProcess& c, const DeviceLayout& layout) {
    const std::string& w = c.WorkFolder();
    EXPECT_EQ(ReadFile(w + "adbp.ant"), layout.files.at("/Photos/Photo Database"));
    EXPECT_EQ(ReadFile(w + "adap.ant"), layout.files.at("/Photos/Thumbs/F3004_1.ithmb"));
    EXPECT_EQ(ReadFile(w + "camera/100APPLEIMG_0001.THM"), layout.files.at("/DCIM/100APPLE/IMG_0001.THM"));
    EXPECT_EQ(ReadFile(w + "camera/100APPLEIMG_0002.THM"), layout.files.at("/DCIM/100APPLE/.MISC/IMG_0002.THM"));
}

TEST(ConnectorSession, IPadGivesFourWorkingFilesThenOne) {
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    const DeviceLayout ipad = SampleIPad();
    root.Plug("ipad", ipad);

    // Waiting for both replies first means the working files are checked only after the transfer
    // has finished.
    ASSERT_TRUE(main.WaitForReplies(2));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
    EXPECT_TRUE(main.RepliesWellFormed());
    ExpectWorkingFilesOf(c, ipad);
    // Nothing else: no temporary files left behind, no camera photos pulled.
    EXPECT_EQ(FolderNames(c.WorkFolder()), (std::set<std::string>{"adbp.ant", "adap.ant", "camera"}));
    EXPECT_EQ(FolderNames(c.WorkFolder() + "camera"),
              (std::set<std::string>{"100APPLEIMG_0001.THM", "100APPLEIMG_0002.THM"}));

    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

TEST(ConnectorSession, IPadAlreadyThereAtStartIsRead) {
    DeviceRoot root;
    FakeMainWindow main;
    const DeviceLayout ipad = SampleIPad(5);
    // The device is plugged before the connector starts, so no plug event announces it while the
    // connector runs; it must still be read.
    root.Plug("ipad", ipad);
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(main.WaitForReplies(2));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
    ExpectWorkingFilesOf(c, ipad);
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

// With no main window its replies reach nobody, but nothing waits for them.
TEST(ConnectorSession, WithoutMainWindowCommandsAreStillCarriedOut) {
    DeviceRoot root;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    const DeviceLayout ipad = SampleIPad(6);
    root.Plug("ipad", ipad);
    // With no main window there are no replies to wait on, so both camera thumbnails appearing,
    // polled for up to 20 s, are taken as the sign that the first transfer ended.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (FolderNames(c.WorkFolder() + "camera").size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    const std::string out = MakeTempFolder("out");
    ASSERT_TRUE(c.Send("/Photos/Thumbs/F3004_1.ithmb&^%()*&%%0@^%**@!**64!@#$%^&" + out + "/adbb.ant", 5s));
    // No answer tells when the copy has ended.
    const std::string want = ipad.files.at("/Photos/Thumbs/F3004_1.ithmb").substr(0, 64);
    const auto copied = std::chrono::steady_clock::now() + 10s;
    // The file must both exist and hold all 64 bytes, since a read during the copy could see it
    // partly written.
    while (!(FileExists(out + "/adbb.ant") && ReadFile(out + "/adbb.ant") == want) && std::chrono::steady_clock::now() < copied)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ReadFile(out + "/adbb.ant"), want);
    ExpectWorkingFilesOf(c, ipad);
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

// Which devices are taken: each row is plugged in, given time to be
// handled, and pulled out again; only the detach of one taken reports "3".
TEST(ConnectorSession, DeviceAcceptanceTable) {
    // An empty optional leaves that device file out of the layout, as the rows "no pairing file"
    // and "no device information" show.
    struct Row {
        const char* name;
        std::optional<std::string> afcInfo;
        std::optional<std::string> pairing;
        Replies expected;
    };
    const Replies accepted{"4", "1", "3"}, silent{};
    const std::vector<Row> rows{
        {"iPad, pairing file says paired", "Model=iPad1,1\n", "paired\n", accepted},
        {"iPad, no pairing file", "DeviceName=x\nModel=iPad1,1\n", std::nullopt, accepted},
        {"iPad under a longer key", "ModelNumber=iPad2,1\n", std::nullopt, accepted},
        {"iPhone", "DeviceName=Phone\nModel=iPhone3,1\n", std::nullopt, silent},
        {"lower-case ipad", "Model=ipad\n", std::nullopt, silent},
        {"iPad only in another key", "DeviceName=iPad\nModel=iPhone3,1\n", std::nullopt, silent},
        {"no device information", std::nullopt, std::nullopt, silent},
        {"never paired", "Model=iPad1,1\n", "unpaired", silent},
        {"pairing does not validate", "Model=iPad1,1\n", "invalid", silent},
        {"session refused", "Model=iPad1,1\n", "no-session", silent},
        {"connection refused", "Model=iPad1,1\n", "no-connect", silent},
        // Newer systems: over USB, pairing is checked at the session start.
        {"iPad on system 9", "Model=iPad2,1\nProductVersion=9.3.5\n", std::nullopt, accepted},
        {"iPad on system 9, pairing does not validate", "Model=iPad2,1\nProductVersion=9.3.5\n", "invalid", silent},
    };
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The layout seed lags the id by one: the eighth row, "never paired", gets seed 7 and id
        // device-8, the id checked at the end.
        DeviceLayout layout = SampleIPad(static_cast<unsigned>(n));
        layout.afcInfo = row.afcInfo;
        layout.pairing = row.pairing;
        const std::string id = "device-" + std::to_string(++n);
        const std::size_t before = main.Count();
        root.Plug(id, layout);
        // An accepted row waits for its first two replies before the unplug, so the detach comes
        // after a finished transfer; other rows get 600 ms to be looked at and turned down.
        if (row.expected.size() > 1)
            ASSERT_TRUE(main.WaitForReplies(before + 2));
        else
            std::this_thread::sleep_for(600ms);  // several looks at the folder
        root.Unplug(id);
        // For a silent row WaitForReplies(before) returns at once, so this pause is what gives a
        // stray reply time to show up before the comparison.
        if (row.expected.empty()) std::this_thread::sleep_for(600ms);  // a "3" would have come by now
        ASSERT_TRUE(main.WaitForReplies(before + row.expected.size()));
        const Replies all = main.Replies();
        // Only replies since this row's plug are compared, so each row is judged on its own.
        EXPECT_EQ(Replies(all.begin() + static_cast<long>(before), all.end()), row.expected);
    }
    // Checked once over the whole run, after every row has added its replies.
    EXPECT_TRUE(main.RepliesWellFormed());
    // A refused connection is described on the diagnostic output.
    EXPECT_NE(c.Log().find("<AMRestoreModeDevice connection"), std::string::npos);
    if (UsbBackendUnderTest()) {
        // Sessions were asked for, but no device was ever asked to pair.
        const std::string requests = c.SimulatorLog();
        EXPECT_NE(requests.find("lockdown device-1 StartSession\n"), std::string::npos) << requests;
        EXPECT_NE(requests.find("session TLS established device-1\n"), std::string::npos) << requests;
        EXPECT_EQ(requests.find(" Pair\n"), std::string::npos) << requests;
        // device-8 is the "never paired" row, so no session request may ever be made for it.
        EXPECT_EQ(requests.find("lockdown device-8 StartSession\n"), std::string::npos) << "never paired";
    }
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

// usbmuxd often starts only when the first device is plugged in.
TEST(ConnectorSession, UsbmuxdStartingAfterTheConnector) {
    if (!UsbBackendUnderTest()) GTEST_SKIP() << "a USB matter";
    DeviceRoot root;
    FakeMainWindow main;
    const std::string folder = MakeTempFolder("usbmux");
    const std::string socketPath = folder + "/usbmuxd.sock";
    // The connector is pointed at a socket nothing listens on yet; the test starts the simulator
    // itself below.
    ConnectorProcess c(root.Path(), {"USBMUXD_SOCKET_ADDRESS=UNIX:" + socketPath},
                       ConnectorProcess::Via::UsbBackendOwnSimulator);
    ASSERT_TRUE(c.Window());
    const DeviceLayout ipad = SampleIPad(8);
    root.Plug("ipad", ipad);
    std::this_thread::sleep_for(1500ms);
    // 1.5 s with no daemon and a plugged iPad must pass without a single reply.
    EXPECT_EQ(main.Count(), 0u);

    DeviceSimulator simulator;
    ASSERT_TRUE(simulator.Start(root.Path(), socketPath, folder + "/simulator.log"));
    // Once the simulator listens, the connector has to reach it and read the iPad with no replug.
    ASSERT_TRUE(main.WaitForReplies(2));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
    ExpectWorkingFilesOf(c, ipad);
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

// usbmuxd going away takes its devices with it; once back, they return.
TEST(ConnectorSession, UsbmuxdRestarting) {
    if (!UsbBackendUnderTest()) GTEST_SKIP() << "a USB matter";
    DeviceRoot root;
    FakeMainWindow main;
    const std::string folder = MakeTempFolder("usbmux");
    const std::string socketPath = folder + "/usbmuxd.sock";
    DeviceSimulator simulator;
    ASSERT_TRUE(simulator.Start(root.Path(), socketPath, folder + "/simulator.log"));
    ConnectorProcess c(root.Path(), {"USBMUXD_SOCKET_ADDRESS=UNIX:" + socketPath},
                       ConnectorProcess::Via::UsbBackendOwnSimulator);
    ASSERT_TRUE(c.Window());
    root.Plug("ipad", SampleIPad(9));
    ASSERT_TRUE(main.WaitForReplies(2));

    simulator.Stop();
    // Stopping the simulator must report the iPad's detach as the third reply; the restart,
    // logging to a fresh file, must bring it back as replies four and five.
    ASSERT_TRUE(main.WaitForReplies(3));
    ASSERT_TRUE(simulator.Start(root.Path(), socketPath, folder + "/simulator2.log"));
    ASSERT_TRUE(main.WaitForReplies(5));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1", "3", "4", "1"}));
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

TEST(ConnectorSession, SameIPadAgainRewritesTheWorkingFiles) {
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    const DeviceLayout first = SampleIPad(1);
    root.Plug("ipad", first);
    ASSERT_TRUE(main.WaitForReplies(2));
    ExpectWorkingFilesOf(c, first);

    root.Unplug("ipad");
    ASSERT_TRUE(main.WaitForReplies(3));
    // Its content changes while it is away.
    const DeviceLayout second = SampleIPad(7);
    // While unplugged the device's files sit under Parked("ipad"); they are overwritten with the
    // seed-7 files before the same id is replugged, so matching working files prove a fresh read.
    for (const auto& [path, content] : second.files) WriteFile(root.Parked("ipad") + "/files" + path, content);
    root.Replug("ipad");
    ASSERT_TRUE(main.WaitForReplies(5));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1", "3", "4", "1"}));
    ExpectWorkingFilesOf(c, second);
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

TEST(ConnectorSession, IPadAfterIPhoneServesCommandsFromTheIPad) {
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    DeviceLayout phone = SampleIPad(3);
    phone.afcInfo = "Model=iPhone3,1\n";
    root.Plug("phone", phone);
    // 600 ms lets the connector look at the phone and pass it over before the iPad arrives, so
    // every reply checked below comes from the iPad.
    std::this_thread::sleep_for(600ms);
    const DeviceLayout ipad = SampleIPad(4);
    root.Plug("ipad", ipad);
    ASSERT_TRUE(main.WaitForReplies(2));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));

    const std::string out = MakeTempFolder("out");
    ASSERT_TRUE(c.Carry("/Photos/Thumbs/F3004_1.ithmb&^%()*&%%1000@^%**@!**5000!@#$%^&" + out + "/adbb.ant", main));
    ASSERT_TRUE(c.Carry("/DCIM/100APPLE/IMG_0001&^###$$" + out + "/100APPLEIMG_0001", main));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1", "2", "2"}));
    // The range copy must hold the 5000 bytes from offset 1000, and the camera photo is saved
    // under the given base name with the device file's .JPG extension added.
    EXPECT_EQ(ReadFile(out + "/adbb.ant"), ipad.files.at("/Photos/Thumbs/F3004_1.ithmb").substr(1000, 5000));
    EXPECT_EQ(ReadFile(out + "/100APPLEIMG_0001.JPG"), ipad.files.at("/DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

// Both commands, answered "2" each, copy from `ipad`.
void ExpectCommandsServedBy(ConnectorProcess& c, const FakeMainWindow& main, const DeviceLayout& ipad) {
    const std::string out = MakeTempFolder("out");
    // Counting from the current reply total lets this run at any point in a session.
    const std::size_t before = main.Count();
    ASSERT_TRUE(c.Carry("/Photos/Thumbs/F3004_1.ithmb&^%()*&%%1000@^%**@!**5000!@#$%^&" + out + "/adbb.ant", main));
    ASSERT_TRUE(c.Carry("/DCIM/100APPLE/IMG_0001&^###$$" + out + "/100APPLEIMG_0001", main));
    const Replies all = main.Replies();
    EXPECT_EQ(Replies(all.begin() + static_cast<long>(before), all.end()), (Replies{"2", "2"}));
    EXPECT_EQ(ReadFile(out + "/adbb.ant"), ipad.files.at("/Photos/Thumbs/F3004_1.ithmb").substr(1000, 5000));
    EXPECT_EQ(ReadFile(out + "/100APPLEIMG_0001.JPG"), ipad.files.at("/DCIM/100APPLE/IMG_0001.JPG"));
}

// A device plugged in and pulled out while an iPad is in session changes
// nothing: the window hears nothing of it, and every copy still reads the iPad.
TEST(ConnectorSession, AnotherDeviceLeavesTheSessionAsItIs) {
    struct Row {
        const char* name;
        std::optional<std::string> afcInfo;
        std::optional<std::string> pairing;
    };
    const std::vector<Row> rows{
        {"a phone plugged in to charge", "Model=iPhone3,1\n", std::nullopt},
        {"an iPad that does not trust this computer", "Model=iPad1,1\n", "unpaired"},
        {"a device without device information", std::nullopt, std::nullopt},
        {"a second iPad", "Model=iPad2,1\n", std::nullopt},
    };
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    const DeviceLayout ipad = SampleIPad(4);
    root.Plug("ipad", ipad);
    // The in-session iPad is fully read before any other device appears.
    ASSERT_TRUE(main.WaitForReplies(2));
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Seeds 10 upward differ from the in-session iPad's seed 4, so a copy made from the wrong
        // device would show in the contents.
        DeviceLayout other = SampleIPad(10 + static_cast<unsigned>(n));
        other.afcInfo = row.afcInfo;
        other.pairing = row.pairing;
        const std::string id = "other-" + std::to_string(++n);
        const std::size_t before = main.Count();
        root.Plug(id, other);
        std::this_thread::sleep_for(600ms);  // several looks at the folder
        // Plugging the other device in must add no reply at all.
        EXPECT_EQ(main.Count(), before);
        ExpectCommandsServedBy(c, main, ipad);
        root.Unplug(id);
        std::this_thread::sleep_for(600ms);
        // After the unplug, the only new replies are the two "2"s of the commands; no "3" comes
        // for a device never taken.
        EXPECT_EQ(main.Count(), before + 2) << "only the two commands' answers";
        ExpectCommandsServedBy(c, main, ipad);
    }
    root.Unplug("ipad");
    // Only the in-session iPad's own unplug brings the closing "3".
    ASSERT_TRUE(main.WaitForReplies(main.Count() + 1));
    EXPECT_EQ(main.Replies().back(), "3");
    EXPECT_TRUE(main.RepliesWellFormed());
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

// A second iPad waits while the first is in session, and is read once the
// first has gone, without a replug.
TEST(ConnectorSession, SecondIPadIsReadWhenTheFirstHasGone) {
    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    const DeviceLayout first = SampleIPad(21), second = SampleIPad(22);
    root.Plug("first", first);
    ASSERT_TRUE(main.WaitForReplies(2));
    root.Plug("second", second);
    // The pause shows the second iPad is not read while the first is in session.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(main.Replies(), (Replies{"4", "1"}));
    ExpectWorkingFilesOf(c, first);

    root.Unplug("first");
    // After the first unplug its "3" is followed by the second's "4", "1" with no replug, so five
    // replies in all.
    ASSERT_TRUE(main.WaitForReplies(5));
    EXPECT_EQ(main.Replies(), (Replies{"4", "1", "3", "4", "1"}));
    ExpectWorkingFilesOf(c, second);
    // Commands after the switch must read from the second iPad, not the first.
    ExpectCommandsServedBy(c, main, second);

    root.Unplug("second");
    // Five replies, the two "2"s from ExpectCommandsServedBy and the final "3" make eight.
    ASSERT_TRUE(main.WaitForReplies(8));
    EXPECT_EQ(main.Replies().back(), "3");
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

// The walk of /DCIM/: which device files become which camera files.
TEST(ConnectorSession, CameraWalkTable) {
    struct Row {
        const char* devicePath;
        const char* localName;  // nullptr: not copied
    };
    const std::vector<Row> rows{
        {"/DCIM/100APPLE/IMG_0001.THM", "100APPLEIMG_0001.THM"},
        {"/DCIM/100APPLE/IMG_0001.JPG", nullptr},
        {"/DCIM/100APPLE/.MISC/IMG_0002.THM", "100APPLEIMG_0002.THM"},
        {"/DCIM/100APPLE/.MISC/Info.plist", nullptr},
        {"/DCIM/101APPLE/XMISC/IMG_0020.THM", "101APPLEIMG_0020.THM"},
        {"/DCIM/100APPLE/THM0001.THM", nullptr},       // "THM" at the very start
        {"/DCIM/.MISC/IMG_0030.THM", nullptr},          // folder with "MISC" inside
        {"/DCIM/102TEST.X/IMG_0040.THM", nullptr},      // folder with an extension
        {"/DCIM/IMG_0050.THM", nullptr},                // right under /DCIM/: "." would walk it
        {"/IMG_0080.THM", nullptr},                     // at the top: ".." would walk it
        {"/Up/IMG_0060.THM", nullptr},                  // beside /DCIM/: "../Up" would walk it
        {"/DCIM/100APPLE/IMG_0070.THM.JPG", "100APPLEIMG_0070.THM.JPG"},  // "THM" anywhere after the start
    };
    // Rows whose path is already in the sample layout replace that file's content.
    DeviceLayout layout = SampleIPad();
    layout.files.erase("/DCIM/100APPLE/.MISC/IMG_0002.THM");
    // Each file's content names its device path, so every camera file can be traced back to its
    // source.
    for (const auto& row : rows) layout.files[row.devicePath] = std::string("bytes of ") + row.devicePath;
    // A device that lists names no file system would hold.
    layout.faults = "dir-entry ../Up /DCIM\n"
                  "dir-entry ../../Up/IMG_0060.THM /DCIM/100APPLE\n";

    DeviceRoot root;
    FakeMainWindow main;
    ConnectorProcess c(root.Path());
    ASSERT_TRUE(c.Window());
    root.Plug("ipad", layout);
    ASSERT_TRUE(main.WaitForReplies(2));

    // Only rows with a local name are expected; the name is the top folder under /DCIM/ followed
    // by the file name, so /DCIM/101APPLE/XMISC/IMG_0020.THM becomes 101APPLEIMG_0020.THM with
    // XMISC dropped.
    std::set<std::string> expected;
    for (const auto& row : rows) {
        if (!row.localName) continue;
        expected.insert(row.localName);
        EXPECT_EQ(ReadFile(c.WorkFolder() + "camera/" + row.localName), std::string("bytes of ") + row.devicePath)
            << row.devicePath;
    }
    // The exact set proves every nullptr row was left out.
    EXPECT_EQ(FolderNames(c.WorkFolder() + "camera"), expected);
    // Nothing landed beside camera/ either.
    EXPECT_EQ(FolderNames(c.WorkFolder()), (std::set<std::string>{"adbp.ant", "adap.ant", "camera"}));
    EXPECT_TRUE(ExitedCleanly(c.Stop()));
}

}  // namespace
}  // namespace pxtest
