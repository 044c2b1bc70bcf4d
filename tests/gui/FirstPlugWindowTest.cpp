// A new iPad's first day through the window and the real connector: Trust
// tapped while it stays plugged in (over the USB backend, with pxdevicesim
// standing where usbmuxd stands), and device files that end early.
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "FileUtil.h"
#include "FrmMain.h"
#include "GuiSupport.h"
#include "HeicJpegCheck.h"
#include "Imaging.h"
#include "SampleDevice.h"
#include "controls/TsPanel.h"

namespace {

namespace fs = std::filesystem;

// The window starts its connector with the window's own standard error; for
// the moment the window starts it, that is a file the test reads back.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) : saved_(::dup(2)) {
        px::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        EXPECT_TRUE(saved_ && file && ::dup2(file.Get(), 2) == 2);
    }
    ~StderrToFile() {
        if (saved_) ::dup2(saved_.Get(), 2);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    px::UniqueFd saved_;
};

// A window whose connector reads devices from `devices`: through the folder
// backend, or (with a simulator) through the USB backend and pxdevicesim.
struct Window {
    ConnectorSweep sweep;  // first made, last gone: after the window and the simulator
    std::string devices = pxtest::MakeTempFolder("devices");
    std::string stage = pxtest::MakeTempFolder("stage");
    std::string connectorLog = pxtest::MakeTempFolder("log") + "/connector.log";
    std::string simulatorLog;
    pxtest::DeviceSimulator simulator;
    std::unique_ptr<TFormMain> form;

    // simulatorOptions: nothing for the folder backend.
    explicit Window(std::optional<std::vector<std::string>> simulatorOptions) {
        if (simulatorOptions) {
            const std::string folder = pxtest::MakeTempFolder("usbmux");
            simulatorLog = folder + "/simulator.log";
            EXPECT_TRUE(simulator.Start(devices, folder + "/usbmuxd.sock", simulatorLog, *simulatorOptions));
            ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
            ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + folder + "/usbmuxd.sock").c_str(), 1);
        } else {
            ::setenv("PIXFERRY_SIMULATED_DEVICES", devices.c_str(), 1);
        }
        {
            StderrToFile capture(connectorLog);
            form = std::make_unique<TFormMain>();
        }
        form->show();
    }
    ~Window() {
        form->close();
        form.reset();
        ::unsetenv("USBMUXD_SOCKET_ADDRESS");
        ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
    }

    // Builds the sample iPad aside, lets `prepare` change its folder, then plugs it in whole.
    pxtest::SampleManifest Plug(const std::function<void(const std::string& folder, const pxtest::SampleManifest&)>& prepare) {
        const std::string text = pxtest::PlugSampleIpad(stage, "ipad");
        EXPECT_FALSE(text.empty());
        pxtest::SampleManifest manifest = pxtest::ParseSampleManifest(text);
        prepare(stage + "/ipad", manifest);
        fs::rename(stage + "/ipad", devices + "/ipad");
        return manifest;
    }
    std::string Status() const { return form->findChild<TsPanel*>("Notifier")->text().toStdString(); }
    std::string Log() const { return pxtest::ReadFile(connectorLog); }
    bool LogHolds(const std::string& part) const { return Log().find(part) != std::string::npos; }
    bool GridShown() const { return !GridCells(*form).empty() && !form->AlbumLoading(); }
    void Click(const char* control) {
        auto* widget = form->findChild<QWidget*>(control);
        ASSERT_TRUE(widget) << control;
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // Copies every cell of the grid into `out`.
    void CopyAll(const std::string& out) {
        form->BackupPath = out;
        form->SelectAllClick();
        Click("ButtonCopy");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->CopyInProgress(); }, 60000));
    }
};

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The iPad comes unpaired and the user answers "Trust This Computer?" while
// it stays plugged in: the window shows nothing until then, and its photos
// within 3 seconds after.
void TrustWhilePluggedIn(bool multiplexerSaysPaired) {
    Window w(multiplexerSaysPaired ? std::vector<std::string>{} : std::vector<std::string>{"--no-paired-events"});
    const std::string waiting = w.Status();
    EXPECT_EQ(waiting, "Waiting For iPad");
    const auto manifest =
        w.Plug([](const std::string& folder, const pxtest::SampleManifest&) { pxtest::WriteFile(folder + "/pairing", "unpaired\n"); });

    ASSERT_TRUE(QTest::qWaitFor([&] { return w.LogHolds("waits for trust: AMDeviceIsPaired failed"); }, 20000)) << w.Log();
    QTest::qWait(2500);  // several tries go by
    EXPECT_FALSE(w.form->DeviceReady);
    EXPECT_TRUE(GridCells(*w.form).empty());
    EXPECT_EQ(w.Status(), waiting);

    QElapsedTimer sinceTrust;
    sinceTrust.start();
    ASSERT_EQ(px::WriteFileAtomically(w.devices + "/ipad/pairing", "paired\n"), "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.GridShown(); }, 3000)) << "after " << sinceTrust.elapsed() << " ms";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.GridShown(); }, 20000));
    EXPECT_TRUE(w.form->DeviceReady);
    EXPECT_EQ(GridCells(*w.form).size(), manifest.Members(0).size());

    if (multiplexerSaysPaired) {
        // A retry may come first by a hair; the message reaches the connector all the same.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.LogHolds("reported itself paired"); }, 3000)) << w.Log();
    } else {
        EXPECT_TRUE(w.LogHolds("is trusted now (seen at a retry)")) << w.Log();
        EXPECT_FALSE(w.LogHolds("reported itself paired")) << w.Log();
    }
}

}  // namespace

TEST(FirstPlug, TrustTappedWhilePluggedInShowsThePhotos) { TrustWhilePluggedIn(true); }

TEST(FirstPlug, TrustSeenByTheRetryAloneShowsThePhotos) { TrustWhilePluggedIn(false); }

// One full-size photo and one camera photo whose reads end early: neither
// appears under its final name, the rest of each run copies, and the
// connector's log names both.
TEST(FirstPlug, FilesThatEndEarlyNeverAppearUnderTheirNames) {
    Window w(std::nullopt);
    const std::string camera = "/DCIM/100APPLE/IMG_0001.JPG";
    std::string cutId;
    pxtest::SampleManifest::Source cut{};
    const auto manifest = w.Plug([&](const std::string& folder, const pxtest::SampleManifest& m) {
        for (const std::string& id : m.Members(0))
            if (const auto* full = m.Find(id, 987)) {
                cutId = id;
                cut = *full;
                break;
            }
        ASSERT_FALSE(cutId.empty());
        pxtest::WriteFile(folder + "/faults", "eof-at " + std::to_string(cut.offset + cut.size / 2) + " " + cut.path +
                                                  "\neof-at 1000 " + camera + "\n");
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.GridShown(); }, 30000));
    const std::string device = w.devices + "/ipad/files";

    // The Photo Library at full resolution.
    const std::string library = pxtest::MakeTempFolder("library") + "/";
    w.Click("RadioHigh");
    w.CopyAll(library);
    const auto albumMembers = manifest.Members(0);
    std::size_t fullSize = 0;
    for (const std::string& id : albumMembers) {
        SCOPED_TRACE(id);
        const auto* full = manifest.Find(id, 987);
        if (!full) continue;  // a thumbnail stands in; other tests look at those
        ++fullSize;
        const std::string name = id + full->path.substr(full->path.rfind('.'));
        if (id == cutId)
            EXPECT_FALSE(pxtest::FileExists(library + name));
        else
            EXPECT_EQ(pxtest::ReadFile(library + name), pxtest::ReadFile(device + full->path).substr(full->offset, full->size));
    }
    EXPECT_GE(fullSize, 2u) << "the cut photo and at least one whole one";
    const auto libraryNames = Names(library);
    EXPECT_EQ(libraryNames.size(), albumMembers.size() - 1);
    for (const std::string& name : libraryNames) {
        EXPECT_FALSE(name.starts_with(cutId + ".")) << name;
        EXPECT_FALSE(name.starts_with(".")) << name;
    }

    // The Saved Photos.
    const std::string saved = pxtest::MakeTempFolder("saved") + "/";
    w.Click("Buttoncamera");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.GridShown(); }, 20000));
    w.form->SelectAllClick();
    const std::vector<std::string> keys = w.form->PhotoReader->SelectedPhotos;
    w.form->ClearSelectClick();
    w.CopyAll(saved);
    std::set<std::string> want;
    for (const std::string& key : keys) {
        if (key == "100APPLEIMG_0001") continue;
        const std::size_t img = key.find("IMG");
        ASSERT_NE(img, std::string::npos);
        const std::string base = device + "/DCIM/" + key.substr(0, img) + "/" + key.substr(img);
        for (const char* ext : {".JPG", ".PNG", ".WTH", ".MOV"})
            if (pxtest::FileExists(base + ext)) {
                want.insert(key + ext);
                EXPECT_EQ(pxtest::ReadFile(saved + key + ext), pxtest::ReadFile(base + ext));
                break;
            }
    }
    EXPECT_GE(want.size(), 2u);
    EXPECT_EQ(Names(saved), want);

    const std::string cutSize = std::to_string(cut.size);
    EXPECT_TRUE(w.LogHolds(cut.path + ": " + cutSize + " bytes asked from byte " + std::to_string(cut.offset) + ", " +
                           std::to_string(cut.size / 2) + " arrived"))
        << w.Log();
    EXPECT_TRUE(w.LogHolds(camera + ": the device states " +
                           std::to_string(pxtest::ReadFile(device + camera).size()) + " bytes, 1000 arrived"))
        << w.Log();
}

// A today's iPad: its camera folders hold HEIC, JPEG, PNG and movies and no
// thumbnail files. The status line counts the thumbnails being made, every
// photo and movie gets a cell, and each copies unchanged, the live photo with its movie.
TEST(FirstPlug, TodaysIpadShowsAndCopiesItsSavedPhotos) {
    Window w(std::nullopt);
    std::set<std::string> statuses;
    const std::string text = pxtest::PlugSampleIpad(w.stage, "ipad", {}, {"--today"});
    ASSERT_FALSE(text.empty());
    fs::rename(w.stage + "/ipad", w.devices + "/ipad");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            statuses.insert(w.Status());
            return w.GridShown();
        },
        60000));
    bool counted = false;
    for (const std::string& s : statuses) counted = counted || s.starts_with("iPad connected, reading data... ");
    EXPECT_TRUE(counted) << "the progress of the thumbnails was never shown";
    EXPECT_TRUE(statuses.count("iPad connected, reading data... 10/10"));

    w.Click("Buttoncamera");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.GridShown(); }, 20000));
    std::set<std::string> cells;
    for (const GridCellView& cell : GridCells(*w.form)) cells.insert(cell.objectName().toStdString());
    EXPECT_EQ(cells, (std::set<std::string>{"Image100APPLEIMG_0001", "Image100APPLEIMG_0002", "Image100APPLEIMG_0003",
                                            "Image100APPLEIMG_0004", "Image100APPLEIMG_0005", "Image100APPLEIMG_0006",
                                            "Image100APPLEIMG_0007", "Image100APPLEIMG_E0001", "Image101APPLEIMG_0101",
                                            "Image101APPLEIMG_0102"}));

    const std::string saved = pxtest::MakeTempFolder("saved") + "/";
    w.CopyAll(saved);
    const std::string device = w.devices + "/ipad/files/DCIM/";
    const std::set<std::string> want{"100APPLEIMG_0001.HEIC", "100APPLEIMG_0002.HEIC", "100APPLEIMG_0003.JPG",
                                     "100APPLEIMG_0004.JPG",  "100APPLEIMG_0005.PNG",  "100APPLEIMG_0006.MOV",
                                     "100APPLEIMG_0007.HEIC", "100APPLEIMG_0007.MOV", "100APPLEIMG_E0001.HEIC",
                                     "101APPLEIMG_0101.HEIC", "101APPLEIMG_0102.MP4"};
    EXPECT_EQ(Names(saved), want);
    for (const std::string& name : want)
        EXPECT_EQ(pxtest::ReadFile(saved + name), pxtest::ReadFile(device + name.substr(0, 8) + "/" + name.substr(8))) << name;

    // "HEIC photos as JPEG", ticked in the File menu (the grid's menu shows the tick
    // too): each HEIC becomes a JPEG of its picture, the rest stay the device's files.
    w.form->findChild<QAction*>("HeicAsJpeg1")->trigger();
    EXPECT_TRUE(w.form->findChild<QAction*>("MenuItem7")->isChecked());
    EXPECT_TRUE(w.form->HeicAsJpeg);
    const std::string converted = pxtest::MakeTempFolder("converted") + "/";
    w.CopyAll(converted);
    EXPECT_EQ(w.Status(), "Copy Finished");
    std::set<std::string> wantConverted;
    for (const std::string& name : want) {
        const std::string source = device + name.substr(0, 8) + "/" + name.substr(8);
        if (!imaging::IsHeifName(name)) {
            wantConverted.insert(name);
            EXPECT_EQ(pxtest::ReadFile(converted + name), pxtest::ReadFile(source)) << name;
            continue;
        }
        const std::string jpeg = name.substr(0, name.rfind('.')) + ".JPG";
        wantConverted.insert(jpeg);
        pxtest::ExpectJpegOfHeif(converted + jpeg, pxtest::ReadFile(source));
    }
    EXPECT_EQ(Names(converted), wantConverted);
}

// A today's iPad of a few hundred photos over a cable (USB 2 with a long
// round trip): the Saved Photos grid is there, every cell, while thumbnails
// are still being made; the last cell, whose thumbnail comes last, is copied
// before it has one, and comes out as the device holds it; no more files are
// open at once than the device allows.
TEST(FirstPlug, OverACableTheGridComesFirstAndACellCopiesBeforeItsThumbnail) {
    constexpr int FileLimit = 8;
    Window w(pxtest::SimulatorOptions(pxtest::SimulatedLink{35, 5}, FileLimit));
    w.Click("Buttoncamera");
    const std::string text = pxtest::PlugSampleIpad(w.stage, "ipad", {}, {"--today"});
    ASSERT_FALSE(text.empty());
    // Many more photos without thumbnails: copies of one HEIC under names that sort last.
    const std::string dcim = w.stage + "/ipad/files/DCIM/";
    constexpr int Extra = 200;
    fs::create_directories(dcim + "102APPLE");
    for (int i = 0; i < Extra; ++i)
        fs::copy_file(dcim + "100APPLE/IMG_0001.HEIC", dcim + "102APPLE/IMG_" + std::to_string(2000 + i) + ".HEIC");
    fs::rename(w.stage + "/ipad", w.devices + "/ipad");

    ASSERT_TRUE(QTest::qWaitFor([&] { return w.GridShown() && GridCells(*w.form).size() == 10 + Extra; }, 60000)) << w.Log();
    const std::string last = "102APPLEIMG_" + std::to_string(2000 + Extra - 1);
    const auto hasThumbnail = [&](const std::string& key) {
        return fs::exists(w.form->CameraFolder + key + ".JPG") || fs::exists(w.form->CameraFolder + key + ".THM");
    };
    EXPECT_TRUE(fs::exists(w.form->CameraFolder + ".coming"));
    EXPECT_FALSE(hasThumbnail(last)) << "the grid waited for the thumbnails";
    EXPECT_TRUE(w.Status().starts_with("iPad connected, reading data...")) << w.Status();

    const std::string saved = pxtest::MakeTempFolder("saved") + "/";
    w.form->BackupPath = saved;
    w.form->SelectCell(GridCells(*w.form).size() - 1);
    w.Click("ButtonCopy");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->CopyInProgress(); }, 60000));
    EXPECT_FALSE(hasThumbnail(last)) << "the thumbnail came before the copy: the cable is too fast for this test";
    EXPECT_EQ(Names(saved), std::set<std::string>{last + ".HEIC"});
    const std::string device = w.devices + "/ipad/files/DCIM/";
    EXPECT_EQ(pxtest::ReadFile(saved + last + ".HEIC"),
              pxtest::ReadFile(device + "102APPLE/IMG_" + std::to_string(2000 + Extra - 1) + ".HEIC"));

    // Every thumbnail comes in the end, the device never having been asked
    // for more open files than it holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasThumbnail(last); }, 120000)) << w.Log();
    const std::string simulator = pxtest::ReadFile(w.simulatorLog);
    EXPECT_NE(simulator.find("open files peak ipad 2\n"), std::string::npos) << "no two files were open at once";
    EXPECT_EQ(simulator.find("open files refused"), std::string::npos) << simulator;
}
