// The Saved Photos grid while the connector still makes thumbnails after the
// data is ready: the real connector and the sample iPad for the plug and the
// copy; the test writes the camera folder and the replies of the thumbnails
// as the connector does.
#include <filesystem>
#include <map>

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "CommandText.h"
#include "FileUtil.h"
#include "FrmMain.h"
#include "GuiSupport.h"
#include "SampleDevice.h"
#include "SampleLibrary.h"
#include "controls/TsPanel.h"

namespace {

namespace fs = std::filesystem;
using Keys = std::vector<std::string>;

const QColor kPlaceholder(242, 242, 246);

// A window with the sample iPad plugged in through the real connector and its first album shown.
struct ComingWindow {
    ConnectorSweep sweep;  // first made, last gone
    std::string devices = pxtest::MakeTempFolder("devices");
    std::unique_ptr<TFormMain> form;
    std::vector<std::string> messages;

    ComingWindow() {
        ::setenv("PIXFERRY_SIMULATED_DEVICES", devices.c_str(), 1);
        form = std::make_unique<TFormMain>();
        form->ShowMessage = [this](const std::string& text) { messages.push_back(text); };
        form->show();
        EXPECT_FALSE(pxtest::PlugSampleIpad(devices, "ipad").empty());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !GridCells(*form).empty() && !form->AlbumLoading(); }, 30000));
    }
    ~ComingWindow() {
        form->close();
        form.reset();
        ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
    }

    std::string Camera() const { return form->CameraFolder; }
    std::vector<GridCellView> Cells() const { return GridCells(*form); }
    Keys CellKeys() const {
        Keys keys;
        for (const GridCellView& c : Cells()) keys.push_back(c.objectName().toStdString().substr(5));
        return keys;
    }
    std::string Status() const { return Control<TsPanel>(*form, "Notifier").text().toStdString(); }
    TSunScrollBox& Box() const { return Control<TSunScrollBox>(*form, "ImagesBox"); }
    void Click(const char* control) { QTest::mouseClick(form->findChild<QWidget*>(control), Qt::LeftButton); }
    void Reply(std::string_view text) { form->WMCopyData(text); }

    // How each cell looks: 'p' a picture, '-' a placeholder, 'e' an empty picture (the grid's colour).
    // A placeholder's picture is not asked for: it would be decoded from a file not there yet.
    std::string Looks() const {
        const QColor grid = Box().palette().color(QPalette::Window);
        std::string looks;
        for (const GridCellView& c : Cells()) {
            const QColor centre = c.grab().toImage().pixelColor(30, 30);
            looks += centre == kPlaceholder ? '-' : !c.Picture().isNull() ? 'p' : centre == grid ? 'e' : '?';
        }
        return looks;
    }
    // The ".onscreen" text the cells in the grid's visible area call for.
    std::string OnScreenWanted() const {
        const QWidget* viewport = Box().viewport();
        const QRect visible(0, Box().verticalScrollBar()->value(), viewport->width(), viewport->height());
        std::string first, last;
        for (const GridCellView& c : Cells())
            if (c.geometry().intersects(visible)) {
                const std::string key = c.objectName().toStdString().substr(5);
                if (first.empty()) first = key;
                last = key;
            }
        return first + ".THM\n" + last + ".THM\n";
    }
    std::string OnScreen() const { return pxtest::ReadFile(Camera() + ".onscreen"); }
    bool WaitOnScreen() {
        return QTest::qWaitFor([&] { return OnScreen() == OnScreenWanted(); }, 3000);
    }
    void Grab(const std::string& name) {
        const std::string dir = pxtest::BinDir() + "../tests/gui-output/";
        fs::create_directories(dir);
        EXPECT_TRUE(form->grab().save(QString::fromStdString(dir + name)));
    }
};

std::string Solid(int r, int g, int b) {
    sampleipad::Picture p{160, 120, {}};
    for (int i = 0; i < p.Width * p.Height; ++i) p.Rgb.insert(p.Rgb.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    return sampleipad::JpegBytes(p, 95);
}

}  // namespace

TEST(SavedPhotosWindow, ThumbnailsThatComeAfterTheGrid) {
    ComingWindow w;
    const std::string camera = w.Camera();
    // The plug's Saved Photos, all there at once: nothing is coming, so nothing names the cells on screen.
    w.Click("Buttoncamera");
    ASSERT_EQ(w.CellKeys(), (Keys{"100APPLEIMG_0001", "100APPLEIMG_0002", "100APPLEIMG_0003", "100APPLEIMG_0004",
                                  "101APPLEIMG_0005"}));
    EXPECT_EQ(w.Looks(), "ppppp");
    EXPECT_EQ(w.Status(), "Photos in iPad Saved Photos.");
    QTest::qWait(200);
    EXPECT_FALSE(pxtest::FileExists(camera + ".onscreen"));

    // The camera folder as the connector leaves it at "1" when thumbnails are still to be made:
    // 0002 and 0003 are coming, and eighty more past the device's own to fill a few screens.
    std::map<std::string, std::string> thumbs;
    for (const auto& e : fs::directory_iterator(camera)) {
        thumbs[e.path().stem().string()] = pxtest::ReadFile(e.path().string());
        fs::remove(e.path());
    }
    ASSERT_EQ(thumbs.size(), 5u);
    std::string coming = "100APPLEIMG_0002.THM\n100APPLEIMG_0003.THM\n";
    Keys want = {"100APPLEIMG_0001", "100APPLEIMG_0002", "100APPLEIMG_0003", "100APPLEIMG_0004"};
    for (int i = 1000; i < 1080; ++i) {
        want.push_back("100APPLEIMG_" + std::to_string(i));
        coming += want.back() + ".THM\n";
    }
    want.push_back("101APPLEIMG_0005");
    for (const char* key : {"100APPLEIMG_0001", "100APPLEIMG_0004", "101APPLEIMG_0005"})
        pxtest::WriteFile(camera + key + ".THM", thumbs[key]);
    pxtest::WriteFile(camera + ".coming", coming);
    w.Reply(px::ReplyDataReady);

    // Every cell right after "1"; those still coming are placeholders, and the status line waits for the count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Cells().size() == want.size(); }, 5000));
    EXPECT_EQ(w.CellKeys(), want);
    const std::string later(80, '-');
    EXPECT_EQ(w.Looks(), "p--p" + later + "p");
    EXPECT_EQ(w.Status(), "iPad connected, reading data...");
    EXPECT_TRUE(w.WaitOnScreen()) << w.OnScreen();
    EXPECT_TRUE(w.OnScreen().starts_with("100APPLEIMG_0001.THM\n100APPLEIMG_10")) << w.OnScreen();
    w.Grab("saved-photos-coming.png");

    // A progress reply: the thumbnail that arrived is taken and its cell painted, and a newer
    // thumbnail of a cell that had one replaces the picture kept for it.
    ASSERT_FALSE(w.Cells()[0].Picture().isNull());  // decoded and kept
    ASSERT_EQ(px::WriteFileAtomically(camera + "100APPLEIMG_0002.THM", thumbs["100APPLEIMG_0002"]), "");
    ASSERT_EQ(px::WriteFileAtomically(camera + "100APPLEIMG_0001.THM", Solid(220, 30, 30)), "");
    w.Reply(px::ProgressReply(1, 82));
    EXPECT_EQ(w.Looks(), "pp-p" + later + "p");
    EXPECT_EQ(w.Status(), "iPad connected, reading data... 1/82");
    EXPECT_TRUE(pxtest::FileExists(camera + "100APPLEIMG_0002.JPG"));
    EXPECT_FALSE(pxtest::FileExists(camera + "100APPLEIMG_0002.THM"));
    const QColor after = w.Cells()[0].Picture().toImage().pixelColor(30, 30);
    EXPECT_NEAR(after.red(), 220, 8);
    EXPECT_NEAR(after.green(), 30, 8);

    // Scrolled in quick steps: the file follows to where the grid stopped.
    QScrollBar* bar = w.Box().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 300);
    for (int to : {100, 300, bar->maximum()}) bar->setValue(to);
    EXPECT_TRUE(w.WaitOnScreen()) << w.OnScreen();
    EXPECT_TRUE(w.OnScreen().ends_with("101APPLEIMG_0005.THM\n")) << w.OnScreen();

    // Away to the library and back while they come: built anew from the folder and the list;
    // one that arrived meanwhile shows, and the count stays in the status line.
    w.Click("Buttonlibrary");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->AlbumLoading(); }, 10000));
    ASSERT_EQ(px::WriteFileAtomically(camera + "100APPLEIMG_1000.THM", thumbs["100APPLEIMG_0004"]), "");
    w.Reply(px::ProgressReply(2, 82));
    w.Click("Buttoncamera");
    EXPECT_EQ(w.CellKeys(), want);
    EXPECT_EQ(w.Looks(), "pp-pp" + later.substr(1) + "p");
    EXPECT_EQ(w.Status(), "iPad connected, reading data... 2/82");
    EXPECT_TRUE(w.WaitOnScreen()) << w.OnScreen();

    // A cell still coming is selected with the mouse and copied: its key is all the copy needs.
    const GridCellView cell = w.Cells()[2];
    const QPoint inside = cell.mapTo(w.Box().viewport(), QPoint(30, 30));
    QTest::mousePress(w.Box().viewport(), Qt::LeftButton, {}, inside);
    QTest::mouseRelease(w.Box().viewport(), Qt::LeftButton, {}, inside);
    EXPECT_TRUE(cell.Selected());
    EXPECT_EQ(w.form->PhotoReader->SelectedPhotos, (Keys{"100APPLEIMG_0003"}));
    EXPECT_EQ(cell.grab().toImage().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(cell.grab().toImage().pixelColor(30, 30), kPlaceholder);
    w.Grab("saved-photos-coming-selected.png");
    const std::string out = pxtest::MakeTempFolder("saved") + "/";
    w.form->BackupPath = out;
    w.Click("ButtonCopy");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->CopyInProgress(); }, 30000));
    EXPECT_EQ(w.Status(), "Copy Finished");
    EXPECT_EQ(pxtest::ReadFile(out + "100APPLEIMG_0003.MOV"),
              pxtest::ReadFile(w.devices + "/ipad/files/DCIM/100APPLE/IMG_0003.MOV"));
    EXPECT_TRUE(w.messages.empty());

    // The last count: the cells that got no thumbnail are empty pictures, the status line is the view's
    // again, and scrolling no longer names cells.
    w.Reply(px::ProgressReply(82, 82));
    EXPECT_EQ(w.Looks(), "ppepp" + std::string(79, 'e') + "p");
    EXPECT_EQ(w.Status(), "Photos in iPad Saved Photos.");
    const std::string lastOnScreen = w.OnScreen();
    bar->setValue(bar->maximum());
    QTest::qWait(300);
    EXPECT_EQ(w.OnScreen(), lastOnScreen);
    w.Grab("saved-photos-done.png");

    // Unplugged: the grid goes as it always did.
    w.Reply(px::ReplyDeviceGone);
    EXPECT_TRUE(w.Cells().empty());
    EXPECT_EQ(w.Status(), "iPad Connection Lost.");
}

TEST(SavedPhotosWindow, MarksGoByTheCameraNameAndSelectNewTakesTheRest) {
    // The window knows neither a Saved Photo's extension nor its size: a file
    // of its key with any camera extension and some bytes counts as there.
    ComingWindow w;
    const std::string backup = pxtest::MakeTempFolder("saved-backup") + "/";
    w.form->BackupPath = backup;
    w.Click("Buttoncamera");
    const Keys keys = w.CellKeys();
    ASSERT_GE(keys.size(), 4u);
    pxtest::WriteFile(backup + keys[0] + ".HEIC", "some bytes");
    pxtest::WriteFile(backup + keys[1] + ".JPG", "");
    pxtest::WriteFile(backup + keys[2] + ".jpg", "lower case");
    pxtest::WriteFile(backup + keys[3] + ".MOV", "a movie");
    auto marked = [&] {
        Keys found;
        for (const GridCellView& c : w.Cells())
            if (c.Marked()) found.push_back(c.objectName().toStdString().substr(5));
        return found;
    };
    // The files came after the grid: the window sees its folder change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return marked() == Keys{keys[0], keys[3]}; }, 10000));
    Control<QAction>(*w.form, "MenuItem6").trigger();
    Keys fresh = keys;
    std::erase(fresh, keys[0]);
    std::erase(fresh, keys[3]);
    EXPECT_EQ(w.form->PhotoReader->SelectedPhotos, fresh);
}
