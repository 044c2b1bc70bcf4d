// Copy runs through the window, the real connector and the sample iPad.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "CommandText.h"
#include "FileUtil.h"
#include "FrmMain.h"
#include "FrmReport.h"
#include "GuiSupport.h"
#include "Imaging.h"
#include "LogClass.h"
#include "SampleDevice.h"

namespace {

namespace fs = std::filesystem;
using Keys = std::vector<std::string>;

std::string Text(const QString& s) { return s.toStdString(); }

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A window with the sample iPad plugged in and its first album shown. The
// person's answers (message boxes, the folder picker, the report dialog) are
// the test's.
struct DeviceWindow {
    std::string devices = pxtest::MakeTempFolder("devices");
    std::string backup = pxtest::MakeTempFolder("backup") + "/";
    std::unique_ptr<TFormMain> form;
    std::unique_ptr<TFormReport> report;
    std::unique_ptr<pxtest::SampleManifest> manifest;
    std::vector<std::string> messages, pickerAsked, reports, statuses;
    std::deque<std::optional<std::string>> pickerAnswers;
    std::function<void()> onReport;  // instead of closing the report dialog
    QTimer watcher;

    explicit DeviceWindow(const std::string& faults = {}, const QStringList& builderArgs = {},
                          const std::function<void(const std::string& folder)>& prepare = {}) {
        ::setenv("PIXFERRY_SIMULATED_DEVICES", devices.c_str(), 1);
        form = std::make_unique<TFormMain>();
        report = std::make_unique<TFormReport>(*form);
        form->BackupPath = backup;
        form->ShowMessage = [this](const std::string& text) { messages.push_back(text); };
        form->BrowseForFolder = [this](const std::string& initial) -> std::optional<std::string> {
            pickerAsked.push_back(initial);
            if (pickerAnswers.empty()) return std::nullopt;
            auto answer = pickerAnswers.front();
            pickerAnswers.pop_front();
            return answer;
        };
        // Notes every status text and closes the report dialog when it shows.
        const TsPanel* notifier = &Control<TsPanel>(*form, "Notifier");
        QObject::connect(&watcher, &QTimer::timeout, [this, notifier] {
            const std::string s = Text(notifier->text());
            if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
            if (report->isVisible()) {
                reports.push_back(report->TargetFolder);
                if (onReport)
                    onReport();
                else
                    report->close();
            }
        });
        watcher.start(2);
        form->show();
        const std::string text = pxtest::PlugSampleIpad(devices, "ipad", faults, builderArgs, prepare);
        EXPECT_FALSE(text.empty());
        manifest = std::make_unique<pxtest::SampleManifest>(pxtest::ParseSampleManifest(text));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !GridCells(*form).empty() && !form->AlbumLoading(); }, 30000));
    }
    ~DeviceWindow() {
        watcher.stop();
        form->close();
        ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
    }

    Keys Album() const { return manifest->Members(0); }
    std::string DeviceFile(const std::string& path) const { return pxtest::ReadFile(devices + "/ipad/files" + path); }
    void Select(std::initializer_list<std::size_t> cells) {
        for (std::size_t i : cells) form->SelectCell(i);
    }
    bool Idle() const { return !form->CopyInProgress(); }
    bool WaitIdle() { return QTest::qWaitFor([&] { return Idle(); }, 60000); }
    bool WaitStatus(const std::string& text) {
        return QTest::qWaitFor([&] { return Status() == text; }, 20000);
    }
    std::string Status() const { return Text(Control<TsPanel>(*form, "Notifier").text()); }
    void Copy() {
        statuses.clear();
        QTest::mouseClick(&Control<TDaxButton>(*form, "ButtonCopy"), Qt::LeftButton);
    }
    // Whether a status text of the last run ended so ("Copying 2 of 6 files").
    bool Saw(const std::string& ending) const {
        for (const std::string& s : statuses)
            if (s.starts_with("Copying ") && s.ends_with(ending)) return true;
        return false;
    }
    // What a run that has ended leaves of its own: no working file, no hidden
    // name (a camera photo's arrival or a part) in the backup folder.
    void ExpectNothingLeft() const {
        for (std::size_t slot = 0; slot < TCopyRun::MaxInFlight; ++slot)
            EXPECT_FALSE(fs::exists(form->CopyRun->WorkingFile(slot))) << form->CopyRun->WorkingFile(slot);
        for (const std::string& n : Names(form->BackupPath)) EXPECT_NE(n.front(), '.') << n;
    }
    // The controls of the idle state.
    void ExpectIdle() {
        EXPECT_FALSE(form->CopyInProgress());
        EXPECT_EQ(Text(Control<TDaxButton>(*form, "ButtonCopy").text()), "Copy");
        EXPECT_TRUE(Control<QAction>(*form, "CopyOutPhoto").isEnabled());
        EXPECT_FALSE(Control<QAction>(*form, "StopCopyPhoto").isEnabled());
        EXPECT_TRUE(Control<QAction>(*form, "MenuItem1").isEnabled());
        EXPECT_FALSE(Control<QAction>(*form, "MenuItem2").isEnabled());
    }
};

// The picture a thumbnail output must hold: the stored block through the
// pixel rule, paddings cut off. Blue, green, red per pixel, as a QImage's colours.
QImage ExpectedPicture(const std::string& store, const pxtest::SampleManifest::Source& p, int width, int height,
                       int stride) {
    QImage image(width - 2 * p.horz, height - 2 * p.vert, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const std::size_t at = static_cast<std::size_t>(p.offset) + (y + p.vert) * stride + 2 * (x + p.horz);
            std::uint8_t bgr[3];
            TiPad::ConvertPixel(static_cast<std::uint16_t>(static_cast<std::uint8_t>(store[at]) |
                                                           static_cast<std::uint8_t>(store[at + 1]) << 8),
                                bgr);
            image.setPixelColor(x, y, QColor(bgr[2], bgr[1], bgr[0]));
        }
    return image;
}

// Mean difference of the colour channels of two pictures of one size.
double MeanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace

TEST(CopyRun, EveryResolutionAndFormatAndTheSavedPhotos) {
    DeviceWindow w;
    const Keys album = w.Album();
    struct Case {
        const char* resolution;
        const char* format;
        int code;
        const char* ext;
    } cases[] = {
        {"RadioMid", "RadioJpeg", 3, ".jpg"},    {"RadioMid", "RadioBMP", 3, ".bmp"},
        {"RadioLow", "RadioJpeg", 2, ".jpg"},    {"RadioLow", "RadioBMP", 2, ".bmp"},
        {"RadioLowest", "RadioJpeg", 1, ".jpg"}, {"RadioLowest", "RadioBMP", 1, ".bmp"},
        {"RadioHigh", "RadioJpeg", 987, ".jpg"},
    };
    struct Format {
        int width, height, stride;
    };
    const std::map<int, Format> formats = {{1, {55, 55, 112}}, {2, {76, 76, 160}}, {3, {160, 120, 320}}};
    bool sawHorizontalPadding = false, sawFallback = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + c.ext);
        const std::string out = pxtest::MakeTempFolder("out") + "/";
        w.form->BackupPath = out;
        QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, c.resolution), Qt::LeftButton);
        QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, c.format), Qt::LeftButton);
        w.form->SelectAllClick();
        w.Copy();
        ASSERT_TRUE(w.WaitIdle());
        EXPECT_EQ(w.Status(), "Copy Finished");
        EXPECT_EQ(w.reports.back(), out);
        EXPECT_TRUE(w.Saw(" of " + std::to_string(album.size()) + " files"));
        w.ExpectIdle();

        std::set<std::string> want;
        for (const std::string& id : album) {
            SCOPED_TRACE(id);
            int code = c.code;
            if (code == 987) {
                if (const auto* full = w.manifest->Find(id, 987)) {
                    // The device's own file, byte for byte, under its own extension.
                    const std::string ext = full->path.substr(full->path.rfind('.'));
                    want.insert(id + ext);
                    EXPECT_EQ(pxtest::ReadFile(out + id + ext), w.DeviceFile(full->path).substr(full->offset, full->size));
                    continue;
                }
                code = 3;  // no full-size picture: the largest thumbnail
                sawFallback = true;
            }
            const auto* stored = w.manifest->Find(id, code);
            ASSERT_TRUE(stored);
            const Format f = formats.at(code);
            const QImage expected = ExpectedPicture(w.DeviceFile(stored->path), *stored, f.width, f.height, f.stride);
            sawHorizontalPadding |= code == 3 && stored->horz == 20;
            want.insert(id + c.ext);
            const std::string file = out + id + c.ext;
            QImage written;
            if (std::string(c.ext) == ".bmp") {
                ASSERT_TRUE(written.load(QString::fromStdString(file), "BMP"));
                EXPECT_EQ(written.convertToFormat(QImage::Format_RGB888), expected);
            } else {
                TBitmap24 decoded;
                ASSERT_TRUE(imaging::DecodeJpegCorner(pxtest::ReadFile(file), 1000, 1000, decoded));
                written = QImage(decoded.Pixels.data(), decoded.Width, decoded.Height, decoded.Width * 3,
                                 QImage::Format_BGR888)
                              .copy();
                ASSERT_EQ(written.size(), expected.size());
                // Exactly the encoding of the expected pixels; decoded, close to them.
                TBitmap24 pixels;
                pixels.Resize(expected.width(), expected.height());
                const QImage bgr = expected.convertToFormat(QImage::Format_BGR888);
                for (int y = 0; y < bgr.height(); ++y)
                    std::memcpy(pixels.ScanLine(y), bgr.constScanLine(y), static_cast<std::size_t>(bgr.width()) * 3);
                EXPECT_EQ(pxtest::ReadFile(file), imaging::EncodeJpeg(pixels).value_or(""));
                EXPECT_LE(MeanDifference(written, expected), 12.0);
                EXPECT_EQ(pxtest::ReadFile(file).substr(0, 4), "\xFF\xD8\xFF\xE0");
            }
        }
        EXPECT_EQ(Names(out), want);
        w.form->ClearSelectClick();
    }
    EXPECT_TRUE(sawHorizontalPadding);
    EXPECT_TRUE(sawFallback);
    EXPECT_NE(pxtest::ReadFile(pxtest::WorkingFolder() + std::string(AccessLogFile)).find("has no full-size picture"),
              std::string::npos);

    // The Saved Photos: the device's files, straight into the folder without a trailing "/".
    const std::string out = pxtest::MakeTempFolder("camera-out");
    w.form->BackupPath = out;
    QTest::mouseClick(&Control<TXP_ButtonSmall>(*w.form, "Buttoncamera"), Qt::LeftButton);
    ASSERT_FALSE(GridCells(*w.form).empty());
    w.form->SelectAllClick();
    const Keys selected = w.form->PhotoReader->SelectedPhotos;
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "Copy Finished");
    EXPECT_TRUE(w.Saw(" of " + std::to_string(selected.size()) + " files."));
    std::set<std::string> want;
    for (const std::string& key : selected) {
        SCOPED_TRACE(key);
        const std::size_t img = key.find("IMG");
        ASSERT_NE(img, std::string::npos);
        const std::string base = w.devices + "/ipad/files/DCIM/" + key.substr(0, img) + "/" + key.substr(img);
        for (const char* ext : {".JPG", ".PNG", ".WTH", ".MOV"})
            if (pxtest::FileExists(base + ext)) {
                want.insert(key + ext);
                EXPECT_EQ(pxtest::ReadFile(out + "/" + key + ext), pxtest::ReadFile(base + ext));
                break;
            }
    }
    EXPECT_EQ(Names(out), want);
}

TEST(CopyRun, ChecksBeforeARun) {
    DeviceWindow w("slow-read 250 /Photos/Full Resolution/2026/P0001.JPG\n");
    w.Copy();  // nothing selected
    EXPECT_EQ(w.messages, Keys{"You Had Not Select Any Photo to Copy, Please Click Photos to Select."});
    w.ExpectIdle();

    w.Select({0});
    w.form->DeviceReady = false;
    w.Copy();
    EXPECT_EQ(w.messages.back(), "iPad connection lost");
    w.form->DeviceReady = true;
    w.ExpectIdle();

    // The backup folder is gone: the picker opens at it; a cancel starts nothing.
    const std::string gone = w.backup + "gone/";
    w.form->BackupPath = gone;
    w.Copy();
    EXPECT_EQ(w.pickerAsked, Keys{gone});
    w.ExpectIdle();
    EXPECT_EQ(w.form->BackupPath, gone);

    // A folder chosen: the path changes and the run goes.
    const std::string chosen = pxtest::MakeTempFolder("chosen");
    w.pickerAnswers.push_back(chosen);
    w.messages.clear();
    w.Copy();
    EXPECT_EQ(w.form->BackupPath, chosen);
    EXPECT_EQ(Text(Control<TSunSafeEdit>(*w.form, "Path").text()), chosen);
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(w.reports, Keys{chosen});
    EXPECT_EQ(w.statuses.front(), "Copying 1 of 1 files");
    EXPECT_EQ(Names(chosen), std::set<std::string>{w.Album()[0] + ".JPG"});

    // Browse... alone: cancel keeps the folder, a choice replaces it.
    TXP_ButtonSmall& browse = Control<TXP_ButtonSmall>(*w.form, "ButtonOpen");
    browse.click();
    EXPECT_EQ(w.form->BackupPath, chosen);
    w.pickerAnswers.push_back(w.backup);
    browse.click();
    EXPECT_EQ(w.form->BackupPath, w.backup);
}

TEST(CopyRun, StopsSwitchesAndUnplugging) {
    // Every fetch from the thumbnail store takes a while, so a run can be caught in the middle.
    const std::string slow = "slow-read 250 /Photos/Thumbs/F3004_1.ithmb\n";
    struct Case {
        const char* what;
        int stopAt;        // photo awaited when Stop is pressed (0: none); the next one is in flight too
        int stops;
        int bmpFrom;       // photo awaited when BMP is chosen (0: never); the run keeps its JPEG
        const char* status;
        int made;          // photos written
        int reports;
    } cases[] = {
        {"stop during photo 2 of 5: photos 2 and 3 in flight are made", 2, 1, 0, "Copy Terminated", 3, 1},
        {"two stops", 2, 2, 0, "Copy Terminated", 3, 1},
        {"stop during the last photo", 5, 1, 0, "Copy Finished", 5, 1},
        {"JPEG to BMP during photo 2 counts from the next run", 0, 0, 2, "Copy Finished", 5, 1},
        {"unplugged during photo 2", 0, 0, 0, "iPad Connection Lost.", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool unplugged = std::string(c.status) != "Copy Finished" && !c.stopAt;
        DeviceWindow w(slow);
        QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioLowest"), Qt::LeftButton);
        QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioJpeg"), Qt::LeftButton);
        w.Select({0, 1, 2, 3, 4});
        const Keys selected = w.form->PhotoReader->SelectedPhotos;
        w.Copy();
        for (int photo = 1; photo <= 5; ++photo) {
            if (!w.WaitStatus("Copying " + std::to_string(photo) + " of 5 files")) break;
            if (photo == c.stopAt)
                for (int i = 0; i < c.stops; ++i) Control<QAction>(*w.form, "StopCopyPhoto").trigger();
            if (photo == c.bmpFrom) QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioBMP"), Qt::LeftButton);
            if (unplugged && photo == 2) {
                fs::rename(w.devices + "/ipad", w.devices + "/.gone");
                break;
            }
            if (c.stopAt && photo == c.stopAt) break;
        }
        ASSERT_TRUE(w.WaitIdle());
        QTest::qWait(50);
        EXPECT_EQ(w.Status(), c.status);
        EXPECT_EQ(static_cast<int>(w.reports.size()), c.reports);
        w.ExpectIdle();
        const std::set<std::string> names = Names(w.backup);
        if (c.made >= 0) {
            std::set<std::string> want;
            for (int i = 0; i < c.made; ++i) want.insert(selected[i] + ".jpg");
            EXPECT_EQ(names, want);
        }
        for (const std::string& n : names) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
        for (const std::string& n : names) EXPECT_EQ(n.find(".jpg."), std::string::npos) << n;
        w.ExpectNothingLeft();
    }
}

TEST(CopyRun, UnpluggedWithTwoCameraPhotosInFlightLeavesNothingOfThem) {
    // The first two camera photos come in small, slow pieces: both are in
    // flight when the iPad is pulled out.
    std::string faults;
    for (const char* photo : {"/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0002.PNG"})
        faults += std::string("slow-read 300 ") + photo + "\nmax-read 2048 " + photo + "\n";
    DeviceWindow w(faults);
    QTest::mouseClick(&Control<TXP_ButtonSmall>(*w.form, "Buttoncamera"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !GridCells(*w.form).empty() && !w.form->AlbumLoading(); }, 20000));
    w.form->SelectAllClick();
    const std::size_t count = w.form->PhotoReader->SelectedPhotos.size();
    ASSERT_GT(count, 2u);
    w.Copy();
    ASSERT_TRUE(w.WaitStatus("Copying 1 of " + std::to_string(count) + " files."));
    EXPECT_EQ(w.form->CopyRun->InFlight(), 2u);
    // Their hidden arrivals are under way in the backup folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Names(w.backup).empty(); }, 10000));
    fs::rename(w.devices + "/ipad", w.devices + "/.gone");
    ASSERT_TRUE(w.WaitIdle());
    QTest::qWait(300);  // the late answers
    EXPECT_EQ(w.Status(), "iPad Connection Lost.");
    EXPECT_TRUE(w.reports.empty());
    EXPECT_EQ(Names(w.backup), std::set<std::string>{});
    w.ExpectNothingLeft();
}

TEST(CopyRun, AStoppedRunThatLostItsDeviceLeavesTheNextRunWhole) {
    // The photo's transfer goes silent and the user stops; the iPad is pulled
    // out before the transfer answers, so the late answer comes after the loss.
    const std::string full = "/Photos/Full Resolution/2026/P0001.JPG";
    DeviceWindow w("slow-read 11000 " + full + "\nunplug 0 " + full + "\n");
    const auto* source = w.manifest->Find(w.Album().at(0), 987);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->path, full);
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioHigh"), Qt::LeftButton);
    w.Select({0});
    w.Copy();
    ASSERT_TRUE(w.WaitStatus("Copying 1 of 1 files"));
    Control<QAction>(*w.form, "StopCopyPhoto").trigger();
    // The read, eleven seconds on, pulls the device out; until then the run waits for its photo.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->DeviceReady; }, 30000));
    ASSERT_TRUE(w.WaitIdle());
    QTest::qWait(200);  // the late answer
    EXPECT_EQ(w.Status(), "iPad Connection Lost.");
    EXPECT_TRUE(w.reports.empty());
    for (const std::string& s : w.statuses) EXPECT_NE(s, "Copy Terminated");
    EXPECT_TRUE(Names(w.backup).empty());

    // Plugged in again: the next run's answer is its own, and the run finishes.
    const std::string unplugged = w.devices + "/.ipad.unplugged";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(unplugged); }, 10000));
    fs::remove(unplugged + "/faults");
    fs::rename(unplugged, w.devices + "/ipad");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.form->DeviceReady && !GridCells(*w.form).empty() && !w.form->AlbumLoading(); }, 30000));
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioLowest"), Qt::LeftButton);
    w.Select({1});
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "Copy Finished");
    EXPECT_EQ(w.reports.size(), 1u);
    EXPECT_EQ(Names(w.backup), std::set<std::string>{w.Album().at(1) + ".jpg"});
}

namespace {

// Another iPad whose photos have the first one's names and other bytes: the
// sample iPad with a byte of every picture file changed and its thumbnail
// store's pixels turned over.
void PlugOtherIpad(const std::string& devices, const std::string& name, const QStringList& builderArgs = {}) {
    const std::string staging = pxtest::MakeTempFolder("other-ipad");
    ASSERT_FALSE(pxtest::PlugSampleIpad(staging, name, {}, builderArgs).empty());
    for (const auto& e : fs::recursive_directory_iterator(staging + "/" + name + "/files")) {
        if (!e.is_regular_file() || e.path().filename() == "Photo Database") continue;
        std::string bytes = pxtest::ReadFile(e.path().string());
        if (e.path().extension() == ".ithmb")
            for (char& c : bytes) c = static_cast<char>(c ^ 0x5A);
        else if (bytes.size() > 2)
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        pxtest::WriteFile(e.path().string(), bytes);
    }
    fs::rename(staging + "/" + name, devices + "/" + name);
}

std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = pxtest::ReadFile(e.path());
    return files;
}

// Every photo of the iPad in session into the backup folder: the album at
// full size, as 120*160 BMP, and the Saved Photos. Each run must end finished.
void CopyEverything(DeviceWindow& w) {
    const struct {
        const char* resolution;
        const char* format;
    } runs[] = {{"RadioHigh", "RadioJpeg"}, {"RadioMid", "RadioBMP"}};
    QTest::mouseClick(&Control<TXP_ButtonSmall>(*w.form, "Buttonlibrary"), Qt::LeftButton);
    for (const auto& run : runs) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !GridCells(*w.form).empty() && !w.form->AlbumLoading(); }, 20000));
        QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, run.resolution), Qt::LeftButton);
        QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, run.format), Qt::LeftButton);
        w.form->SelectAllClick();
        w.Copy();
        ASSERT_TRUE(w.WaitIdle());
        EXPECT_EQ(w.Status(), "Copy Finished") << run.resolution;
        w.form->ClearSelectClick();
    }
    QTest::mouseClick(&Control<TXP_ButtonSmall>(*w.form, "Buttoncamera"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !GridCells(*w.form).empty() && !w.form->AlbumLoading(); }, 20000));
    w.form->SelectAllClick();
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "Copy Finished");
    w.form->ClearSelectClick();
}

}  // namespace

TEST(CopyRun, TwoIPadsWithTheSameNamesKeepEveryPhoto) {
    DeviceWindow w;
    CopyEverything(w);
    const auto first = Contents(w.backup);
    ASSERT_GT(first.size(), 10u);
    // The device's own bytes, for the full-size and camera photos.
    for (const std::string& id : w.Album())
        if (const auto* full = w.manifest->Find(id, 987)) {
            const std::string name = id + full->path.substr(full->path.rfind('.'));
            EXPECT_EQ(first.at(name), w.DeviceFile(full->path).substr(full->offset, full->size)) << name;
        }
    EXPECT_EQ(first.at("100APPLEIMG_0001.JPG"), w.DeviceFile("/DCIM/100APPLE/IMG_0001.JPG"));

    // The same iPad again adds nothing.
    CopyEverything(w);
    EXPECT_EQ(Contents(w.backup), first);

    // Another iPad: unplugged, the other one plugged in, and everything copied again.
    fs::rename(w.devices + "/ipad", w.devices + "/.ipad-gone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->DeviceReady; }, 10000));
    PlugOtherIpad(w.devices, "ipad-b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.form->DeviceReady; }, 30000));
    CopyEverything(w);
    CopyEverything(w);  // twice: the second adds nothing
    const auto both = Contents(w.backup);
    for (const auto& [name, bytes] : first) {
        SCOPED_TRACE(name);
        EXPECT_EQ(both.at(name), bytes);  // the first iPad's, as it was
        const std::string second = px::NumberedName(name, 2);
        ASSERT_TRUE(both.count(second));
        EXPECT_NE(both.at(second), bytes);
    }
    EXPECT_EQ(both.size(), 2 * first.size());
    const std::string other = w.devices + "/ipad-b/files";
    EXPECT_EQ(both.at("100APPLEIMG_0001 (2).JPG"), pxtest::ReadFile(other + "/DCIM/100APPLE/IMG_0001.JPG"));
    for (const std::string& id : w.Album())
        if (const auto* full = w.manifest->Find(id, 987)) {
            const std::string ext = full->path.substr(full->path.rfind('.'));
            EXPECT_EQ(both.at(id + " (2)" + ext), pxtest::ReadFile(other + full->path).substr(full->offset, full->size));
        }
}

TEST(CopyRun, PhotosTheIPadCannotGiveAreCountedAndNamed) {
    // A camera photo and a full-size photo whose originals are in the cloud,
    // and a camera name without "IMG", whose command names no device file.
    // The builder makes the same iPad every time: its manifest names the files first.
    const pxtest::SampleManifest sample =
        pxtest::ParseSampleManifest(pxtest::PlugSampleIpad(pxtest::MakeTempFolder("probe"), "ipad"));
    std::string fullPath, fullId;
    for (const std::string& id : sample.Members(0))
        if (const auto* full = sample.Find(id, 987)) {
            fullPath = full->path;
            fullId = id;
            break;
        }
    ASSERT_FALSE(fullPath.empty());

    DeviceWindow w("cloud-only /DCIM/100APPLE/IMG_0002.PNG\ncloud-only " + fullPath + "\n");
    const std::string log = pxtest::WorkingFolder() + std::string(AccessLogFile);
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioHigh"), Qt::LeftButton);
    w.form->SelectAllClick();
    const std::size_t photos = w.form->PhotoReader->SelectedPhotos.size();
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "1 of " + std::to_string(photos) + " photos not copied");
    EXPECT_EQ(Text(w.report->Label1->text()),
              "1 of " + std::to_string(photos) + " photos could not be copied. Open directory?");
    EXPECT_EQ(Names(w.backup).size(), photos - 1);
    EXPECT_FALSE(fs::exists(w.backup + fullId + fullPath.substr(fullPath.rfind('.'))));
    EXPECT_NE(pxtest::ReadFile(log).find("GenerateOnePhoto:photo " + fullId + ": fetched 0 bytes"), std::string::npos);

    pxtest::WriteFile(w.form->CameraFolder + "100APPLEPIC_0009.JPG",
                      pxtest::ReadFile(w.form->CameraFolder + "100APPLEIMG_0001.JPG"));
    QTest::mouseClick(&Control<TXP_ButtonSmall>(*w.form, "Buttoncamera"), Qt::LeftButton);
    const std::string out = pxtest::MakeTempFolder("camera-out") + "/";
    w.form->BackupPath = out;
    w.form->SelectAllClick();
    const std::size_t count = w.form->PhotoReader->SelectedPhotos.size();
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "2 of " + std::to_string(count) + " photos not copied");
    // The others are there; of the two, nothing, not even a part.
    const std::set<std::string> names = Names(out);
    EXPECT_EQ(names.size(), count - 2);
    for (const std::string& n : names) {
        EXPECT_EQ(n.find("PIC"), std::string::npos);
        EXPECT_EQ(n.find("IMG_0002"), std::string::npos);
        EXPECT_NE(n.front(), '.');
    }
    const std::string text = pxtest::ReadFile(log);
    for (const char* key : {"photo 100APPLEIMG_0002 was not copied", "photo 100APPLEPIC_0009 was not copied"})
        EXPECT_NE(text.find(key), std::string::npos) << key;

    // A run with nothing lost looks as it always did.
    w.form->ClearSelectClick();
    w.form->SelectCell(0);
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "Copy Finished");
    EXPECT_EQ(Text(w.report->Label1->text()), "Copy finished, open directory?");
}

TEST(CopyRun, AHomeWithAnAmpersandCopiesThePhotoLibrary) {
    // The working file's path travels in the byte-range command, after its marker.
    const std::string home = pxtest::MakeTempFolder("R&D");
    const std::string oldHome = std::getenv("HOME"), oldState = std::getenv("XDG_STATE_HOME");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    {
        DeviceWindow w;
        EXPECT_TRUE(w.form->WorkingFolder.starts_with(home + "/"));
        QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioMid"), Qt::LeftButton);
        QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioJpeg"), Qt::LeftButton);
        w.Select({0, 1});
        w.Copy();
        EXPECT_TRUE(w.WaitIdle());
        EXPECT_EQ(w.Status(), "Copy Finished");
        EXPECT_EQ(Names(w.backup), (std::set<std::string>{w.Album().at(0) + ".jpg", w.Album().at(1) + ".jpg"}));
    }
    ::setenv("HOME", oldHome.c_str(), 1);
    ::setenv("XDG_STATE_HOME", oldState.c_str(), 1);
}

TEST(CopyRun, ClosingTheWindowWhileTheReportIsShownEndsEverything) {
    // The connector waits for the answer to its reply until the report is
    // closed; a close of the whole program then must not wait on it for ever.
    DeviceWindow w;
    const auto connectors = wm::FindWindows(px::ConnectorClass, px::ConnectorTitle);
    ASSERT_EQ(connectors.size(), 1u);
    const int pid = connectors[0].OwnerPid();
    std::chrono::steady_clock::duration closing{};
    w.onReport = [&] {
        w.onReport = nullptr;
        const auto start = std::chrono::steady_clock::now();
        w.form->close();
        closing = std::chrono::steady_clock::now() - start;
        w.report->close();
    };
    w.Select({0});
    w.Copy();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.reports.empty(); }, 20000));
    EXPECT_LT(closing, std::chrono::seconds(2));
    // Once the answer is given, the connector has its close request and ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pxtest::ProcessEnded(pid); }, 10000));
}

namespace {

// The program itself in a process of its own, so that it can be killed as a
// crash would end it. It shares this test's runtime and device folders.
struct ProgramProcess {
    QProcess process;
    explicit ProgramProcess(const std::string& devices) {
        ::setenv("PIXFERRY_SIMULATED_DEVICES", devices.c_str(), 1);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromStdString(pxtest::BinDir() + "pixferry"), {});
        EXPECT_TRUE(process.waitForStarted(10000));
    }
    ~ProgramProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void Kill() {
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
};

std::vector<wm::HWND> Connectors() { return wm::FindWindows(px::ConnectorClass, px::ConnectorTitle); }

// The program started, an iPad plugged in, and its data pulled by the connector.
std::vector<wm::HWND> StartWithIpad(const std::string& devices, const std::string& faults = {}) {
    EXPECT_TRUE(QTest::qWaitFor([] { return Connectors().size() == 1; }, 10000));
    EXPECT_FALSE(pxtest::PlugSampleIpad(devices, "ipad", faults).empty());
    // The camera thumbnails come last in the initial transfer.
    const std::string camera = pxtest::WorkingFolder() + "dllb/camera/";
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(camera) && !fs::is_empty(camera); }, 20000));
    return Connectors();
}

bool AllEnded(const std::vector<wm::HWND>& connectors, int ms) {
    return QTest::qWaitFor(
        [&] {
            for (const wm::HWND& c : connectors)
                if (!pxtest::ProcessEnded(c.OwnerPid())) return false;
            return Connectors().empty();
        },
        ms);
}

// Three Photo Library photos at full size: the device's own bytes.
void CopyThreeFullSizePhotos(DeviceWindow& w) {
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioHigh"), Qt::LeftButton);
    std::vector<std::size_t> cells;
    std::set<std::string> want;
    const Keys album = w.Album();
    for (std::size_t i = 0; i < album.size() && cells.size() < 3; ++i)
        if (const auto* full = w.manifest->Find(album[i], 987)) {
            cells.push_back(i);
            want.insert(album[i] + full->path.substr(full->path.rfind('.')));
        }
    ASSERT_EQ(cells.size(), 3u);
    for (std::size_t i : cells) w.form->SelectCell(i);
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "Copy Finished");
    EXPECT_EQ(w.reports.size(), 1u);
    EXPECT_EQ(Names(w.backup), want);
    for (std::size_t i : cells) {
        const auto* full = w.manifest->Find(album[i], 987);
        EXPECT_EQ(pxtest::ReadFile(w.backup + album[i] + full->path.substr(full->path.rfind('.'))),
                  w.DeviceFile(full->path).substr(full->offset, full->size));
    }
}

}  // namespace

TEST(CrashRecovery, AKilledWindowLeavesNoConnectorAndTheNextStartCopies) {
    // Killed, then started again once the orphan has noticed; and started again at once, while it lives.
    for (const bool orphanStillAlive : {false, true}) {
        SCOPED_TRACE(orphanStillAlive ? "started at once" : "started after the orphan ended");
        std::vector<wm::HWND> orphans;
        {
            const std::string devices = pxtest::MakeTempFolder("crash-devices");
            ProgramProcess program(devices);
            orphans = StartWithIpad(devices);
            ASSERT_EQ(orphans.size(), 1u);
            program.Kill();
        }
        if (!orphanStillAlive) {
            EXPECT_TRUE(AllEnded(orphans, 3000)) << "the connector outlived its window";
        }
        DeviceWindow w;
        EXPECT_TRUE(pxtest::ProcessEnded(orphans[0].OwnerPid()));
        EXPECT_EQ(Connectors().size(), 1u);
        CopyThreeFullSizePhotos(w);
    }
}

TEST(CrashRecovery, AWindowKilledDuringACopyLeavesNoPartialFile) {
    // A camera photo read in small, slow pieces, so the window dies in the middle of it.
    const std::string photo = "/DCIM/100APPLE/IMG_0001.JPG";
    const std::string backup = pxtest::MakeTempFolder("crash-backup") + "/";
    std::vector<wm::HWND> connectors;
    {
        const std::string devices = pxtest::MakeTempFolder("crash-devices");
        ProgramProcess program(devices);
        connectors = StartWithIpad(devices, "slow-read 300 " + photo + "\nmax-read 2048 " + photo + "\n");
        ASSERT_EQ(connectors.size(), 1u);
        QProcess sender;
        sender.start(QString::fromStdString(pxtest::BinDir() + "pxsend"),
                     {QString::fromUtf8(px::ConnectorClass.data()), QString::fromUtf8(px::ConnectorTitle.data()),
                      QString::fromStdString("/DCIM/100APPLE/IMG_0001" + std::string(px::CameraMarker) + backup +
                                             "100APPLEIMG_0001")});
        ASSERT_TRUE(sender.waitForStarted(5000));
        // The copy is under way: its temporary file is there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Names(backup).empty(); }, 10000));
        program.Kill();
        EXPECT_TRUE(AllEnded(connectors, 3000)) << "the connector outlived its window";
        EXPECT_TRUE(QTest::qWaitFor([&] { return sender.state() == QProcess::NotRunning; }, 5000));
    }
    EXPECT_TRUE(Names(backup).empty()) << *Names(backup).begin();

    // What a killed connector would leave is gone after the next start.
    const std::string stale = backup + ".100APPLEIMG_0001.JPG." + std::to_string(connectors[0].OwnerPid()) + "-1.part";
    pxtest::WriteFile(stale, "part of a photo");
    ::setenv("PIXFERRY_SIMULATED_DEVICES", pxtest::MakeTempFolder("no-devices").c_str(), 1);
    {
        TFormMain form;
        form.BackupPath = backup;
        form.close();
    }
    TFormMain next;  // starts with the backup folder the last one saved
    EXPECT_TRUE(Names(backup).empty());
    next.close();
    ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
}

TEST(CrashRecovery, ASecondStartRaisesTheFirstWindowAndEnds) {
    DeviceWindow w;
    ASSERT_EQ(Connectors().size(), 1u);
    QProcess second;
    const auto start = std::chrono::steady_clock::now();
    second.start(QString::fromStdString(pxtest::BinDir() + "pixferry"), {});
    ASSERT_TRUE(second.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(wm::FindWindows(px::MainWindowClass, px::MainWindowTitle).size(), 1u);
    EXPECT_EQ(Connectors().size(), 1u);
    CopyThreeFullSizePhotos(w);
}

namespace {

Keys MarkedKeys(const QWidget& form) {
    Keys keys;
    for (const GridCellView& cell : GridCells(form))
        if (cell.Marked()) keys.push_back(cell.objectName().mid(5).toStdString());
    return keys;
}

// Every file under a folder, by its path there; hidden names too, so that none is left unseen.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = pxtest::ReadFile(e.path().string());
    return files;
}

// The first half of the album through the window, as 120*160 JPEG pictures.
void CopyHalfAsSmallJpegs(DeviceWindow& w, std::size_t half) {
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioMid"), Qt::LeftButton);
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioJpeg"), Qt::LeftButton);
    for (std::size_t i = 0; i < half; ++i) w.form->SelectCell(i);
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    ASSERT_EQ(w.Status(), "Copy Finished");
}

// The export's copy --new of the first album as 120*160 JPEG pictures (and
// `more`) into the backup folder adds exactly `expected` (paths in the
// folder) and leaves the files that were there, their bytes and their times.
void ExportNewAddsExactly(DeviceWindow& w, const QStringList& more, const std::set<std::string>& expected) {
    const auto before = Tree(w.backup);
    std::map<std::string, fs::file_time_type> times;
    for (const auto& [name, bytes] : before) times[name] = fs::last_write_time(w.backup + name);
    QProcess exporter;
    exporter.setProcessChannelMode(QProcess::ForwardedChannels);
    exporter.start(QString::fromStdString(pxtest::BinDir() + "pixferry-export"),
                   QStringList{"copy", "--album", QString::fromStdString(w.manifest->albums.at(0)), "--new"} + more +
                       QStringList{"--size", "120x160", "--format", "jpeg", "-q", QString::fromStdString(w.backup)});
    ASSERT_TRUE(exporter.waitForFinished(60000));
    EXPECT_EQ(exporter.exitCode(), 0);
    const auto after = Tree(w.backup);
    std::set<std::string> added;
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) added.insert(name);
    EXPECT_EQ(added, expected);
    for (const auto& [name, bytes] : before) {
        EXPECT_EQ(after.at(name), bytes) << name;
        EXPECT_EQ(fs::last_write_time(w.backup + name), times.at(name)) << name;
    }
}

}  // namespace

TEST(CopyRun, SelectNewTakesWhatTheBackupFolderLacksAndTheExportCopiesTheSame) {
    DeviceWindow w;
    const Keys album = w.Album();
    ASSERT_GE(album.size(), 6u);
    const std::size_t half = album.size() / 2;
    const Keys first(album.begin(), album.begin() + static_cast<std::ptrdiff_t>(half));
    const Keys second(album.begin() + static_cast<std::ptrdiff_t>(half), album.end());
    auto selectNew = [&] {
        Control<QAction>(*w.form, "SelectNew").trigger();
        return w.form->PhotoReader->SelectedPhotos;
    };

    // Half the album through the window, as 120*160 JPEG pictures: the run's end marks that half.
    ASSERT_NO_FATAL_FAILURE(CopyHalfAsSmallJpegs(w, half));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->MarksPending(); }, 20000));
    EXPECT_EQ(MarkedKeys(*w.form), first);
    // Exactly the other half, whatever was selected before: a marked cell leaves the selection.
    w.form->ClearSelectClick();
    w.form->SelectCell(0);
    EXPECT_EQ(selectNew(), second);
    // The grid as a person sees it: ticks on the copied half, red frames on the new one.
    w.form->SelectCell(1);
    const std::string dir = pxtest::BinDir() + "../tests/gui-output/";
    fs::create_directories(dir);
    EXPECT_TRUE(Control<TSunScrollBox>(*w.form, "ImagesBox").grab().save(QString::fromStdString(dir + "grid-marks.png")));
    w.form->UnselectCell(1);

    // The export's --new into the same folder copies that half, the same files the window
    // would make, and leaves the others as they are.
    std::set<std::string> expected;
    for (const std::string& id : second) expected.insert(id + ".jpg");
    ASSERT_NO_FATAL_FAILURE(ExportNewAddsExactly(w, {}, expected));
    // The window sees the folder change: every cell is marked, and nothing is new.
    EXPECT_TRUE(QTest::qWaitFor([&] { return MarkedKeys(*w.form) == album; }, 10000));
    EXPECT_TRUE(selectNew().empty());

    // A picture cut short is not there: it is new again. A change inside a file
    // leaves the folder's time alone; showing the album again looks anew.
    const std::string cut = w.backup + album[0] + ".jpg";
    pxtest::WriteFile(cut, pxtest::ReadFile(cut).substr(0, 600));
    w.form->AlbumsListBoxClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->AlbumLoading(); }, 20000));
    EXPECT_EQ(selectNew(), Keys{album[0]});

    // At full size a file of the same name and size counts as there, whatever its
    // bytes; a real copy still compares them and takes the next free name.
    std::size_t full = album.size();
    for (std::size_t i = 0; i < album.size() && full == album.size(); ++i)
        if (w.manifest->Find(album[i], 987)) full = i;
    ASSERT_LT(full, album.size());
    const auto* source = w.manifest->Find(album[full], 987);
    const std::string ext = source->path.substr(source->path.rfind('.'));
    const std::string device = w.DeviceFile(source->path).substr(source->offset, source->size);
    std::string other = device;
    other.back() = static_cast<char>(other.back() ^ 0x5A);
    pxtest::WriteFile(w.backup + album[full] + ext, other);
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioHigh"), Qt::LeftButton);
    // A photo without a full-size file is copied as its largest picture, which is there
    // already, unless it is the one cut short.
    Keys marked, fresh;
    for (const std::string& id : album)
        ((w.manifest->Find(id, 987) ? id == album[full] : id != album[0]) ? marked : fresh).push_back(id);
    ASSERT_LT(marked.size(), album.size() - 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return MarkedKeys(*w.form) == marked; }, 10000));
    EXPECT_EQ(selectNew(), fresh);
    w.form->ClearSelectClick();
    w.form->SelectCell(full);
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "Copy Finished");
    EXPECT_EQ(pxtest::ReadFile(w.backup + album[full] + ext), other);
    EXPECT_EQ(pxtest::ReadFile(w.backup + album[full] + " (2)" + ext), device);
}

namespace {

// Every Saved Photo of the iPad in session into the backup folder; the run's last status.
std::string CopySavedPhotos(DeviceWindow& w) {
    QTest::mouseClick(&Control<TXP_ButtonSmall>(*w.form, "Buttoncamera"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !GridCells(*w.form).empty() && !w.form->AlbumLoading(); }, 20000));
    w.form->SelectAllClick();
    w.Copy();
    EXPECT_TRUE(w.WaitIdle());
    w.form->ClearSelectClick();
    return w.Status();
}

const std::string LivePicture = "/DCIM/100APPLE/IMG_0007.HEIC", LiveMovie = "/DCIM/100APPLE/IMG_0007.MOV";

}  // namespace

TEST(CopyRun, ALivePhotoCopiesItsMovieBesideItsPicture) {
    DeviceWindow w({}, {"--today"});
    ASSERT_EQ(CopySavedPhotos(w), "Copy Finished");
    const auto first = Tree(w.backup);
    EXPECT_EQ(first.at("100APPLEIMG_0007.HEIC"), w.DeviceFile(LivePicture));
    EXPECT_EQ(first.at("100APPLEIMG_0007.MOV"), w.DeviceFile(LiveMovie));
    // A photo that is only a movie is copied as before, and nothing hidden is left.
    EXPECT_EQ(first.at("100APPLEIMG_0006.MOV"), w.DeviceFile("/DCIM/100APPLE/IMG_0006.MOV"));
    EXPECT_EQ(first.size(), 11u);
    for (const auto& [name, bytes] : first) EXPECT_NE(name.front(), '.') << name;

    // Again: nothing is added.
    ASSERT_EQ(CopySavedPhotos(w), "Copy Finished");
    EXPECT_EQ(Tree(w.backup), first);

    // Another iPad with the same names and other bytes: its picture and its movie both under "(2)".
    fs::rename(w.devices + "/ipad", w.devices + "/.ipad-gone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->DeviceReady; }, 10000));
    PlugOtherIpad(w.devices, "ipad-b", {"--today"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.form->DeviceReady && !w.form->AlbumLoading(); }, 30000));
    ASSERT_EQ(CopySavedPhotos(w), "Copy Finished");
    const auto both = Tree(w.backup);
    const std::string other = w.devices + "/ipad-b/files";
    EXPECT_EQ(both.at("100APPLEIMG_0007 (2).HEIC"), pxtest::ReadFile(other + LivePicture));
    EXPECT_EQ(both.at("100APPLEIMG_0007 (2).MOV"), pxtest::ReadFile(other + LiveMovie));
    EXPECT_NE(both.at("100APPLEIMG_0007 (2).MOV"), first.at("100APPLEIMG_0007.MOV"));
    for (const auto& [name, bytes] : first) EXPECT_EQ(both.at(name), bytes) << name;
    EXPECT_EQ(both.size(), 2 * first.size());
}

TEST(CopyRun, ALiveMovieThatCannotBeReadCountsItsPhotoAsNotCopied) {
    DeviceWindow w("cloud-only " + LiveMovie + "\n", {"--today"});
    const std::string status = CopySavedPhotos(w);
    EXPECT_EQ(status, "1 of 10 photos not copied");
    EXPECT_EQ(Text(w.report->Label1->text()), "1 of 10 photos could not be copied. Open directory?");
    const auto made = Tree(w.backup);
    // The picture is in place; no movie, nor any part or mark of one.
    EXPECT_EQ(made.at("100APPLEIMG_0007.HEIC"), w.DeviceFile(LivePicture));
    EXPECT_EQ(made.size(), 10u);
    for (const auto& [name, bytes] : made) EXPECT_EQ(name.find("IMG_0007.MOV"), std::string::npos) << name;
    for (const auto& [name, bytes] : made) EXPECT_NE(name.front(), '.') << name;
    EXPECT_NE(pxtest::ReadFile(pxtest::WorkingFolder() + std::string(AccessLogFile))
                  .find("photo 100APPLEIMG_0007 was not copied: its movie could not be copied from the iPad"),
              std::string::npos);
}

TEST(CopyRun, FoldersByDateGoByTheDateTaken) {
    // The camera files' times on the iPad are in July 2017, the photo
    // database's in May 2015; IMG_0003.JPG says April 2019 in its EXIF block,
    // the live photo IMG_0007.HEIC July 2021, the other HEICs May and December 2024.
    const auto prepare = [](const std::string& folder) {
        const auto stamp = [](const std::string& path, time_t seconds) {
            const timespec times[2] = {{seconds, 0}, {seconds, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        };
        for (const auto& e : fs::recursive_directory_iterator(folder + "/files/DCIM"))
            if (e.is_regular_file()) stamp(e.path().string(), 1500000000);
        stamp(folder + "/files/Photos/Photo Database", 1431648000);
    };
    DeviceWindow w({}, {"--today"}, prepare);
    Control<QAction>(*w.form, "FoldersByDate1").trigger();
    ASSERT_TRUE(w.form->FoldersByDate);

    // Photo Library photos: no EXIF date in the full-size files nor in the made pictures, so the database's.
    const Keys album = w.Album();
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioHigh"), Qt::LeftButton);
    w.Select({0, 1, 2});
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "Copy Finished");
    w.form->ClearSelectClick();
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioMid"), Qt::LeftButton);
    QTest::mouseClick(&Control<TXP_RadioBox>(*w.form, "RadioBMP"), Qt::LeftButton);
    w.Select({0});
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    w.form->ClearSelectClick();
    std::set<std::string> want;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto* full = w.manifest->Find(album[i], 987);
        want.insert("2015/05/" + album[i] + (full ? full->path.substr(full->path.rfind('.')) : std::string(".jpg")));
    }
    want.insert("2015/05/" + album[0] + ".bmp");

    // Saved Photos: the EXIF date, else the file's time on the iPad; the movie goes with its picture.
    ASSERT_EQ(CopySavedPhotos(w), "Copy Finished");
    for (const char* name : {"100APPLEIMG_0004.JPG", "100APPLEIMG_0005.PNG", "100APPLEIMG_0006.MOV", "101APPLEIMG_0102.MP4"})
        want.insert(std::string("2017/07/") + name);
    for (const char* name : {"100APPLEIMG_0001.HEIC", "100APPLEIMG_0002.HEIC", "100APPLEIMG_E0001.HEIC"})
        want.insert(std::string("2024/05/") + name);
    want.insert("2024/12/101APPLEIMG_0101.HEIC");
    want.insert("2019/04/100APPLEIMG_0003.JPG");
    want.insert("2021/07/100APPLEIMG_0007.HEIC");
    want.insert("2021/07/100APPLEIMG_0007.MOV");
    const auto made = Tree(w.backup);
    std::set<std::string> names;
    for (const auto& [name, bytes] : made) names.insert(name);
    EXPECT_EQ(names, want);
    EXPECT_EQ(made.at("2021/07/100APPLEIMG_0007.MOV"), w.DeviceFile(LiveMovie));
    EXPECT_EQ(made.at("2019/04/100APPLEIMG_0003.JPG"), w.DeviceFile("/DCIM/100APPLE/IMG_0003.JPG"));

    // Turned off: straight into the backup folder again, as before.
    Control<QAction>(*w.form, "FoldersByDate2").trigger();
    ASSERT_FALSE(w.form->FoldersByDate);
    w.Select({0});
    w.Copy();
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(w.Status(), "Copy Finished");
    EXPECT_TRUE(fs::exists(w.backup + "100APPLEIMG_0001.HEIC"));
}

TEST(CopyRun, SelectNewWithFoldersByDateLooksInTheMonthFoldersAndTheExportAgrees) {
    // The photo database's time on the iPad is in May 2015: the month of every picture made at 120*160.
    const auto prepare = [](const std::string& folder) {
        const timespec times[2] = {{1431648000, 0}, {1431648000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/files/Photos/Photo Database").c_str(), times, 0), 0);
    };
    DeviceWindow w({}, {}, prepare);
    Control<QAction>(*w.form, "FoldersByDate1").trigger();
    ASSERT_TRUE(w.form->FoldersByDate);
    const Keys album = w.Album();
    ASSERT_GE(album.size(), 6u);
    const std::size_t half = album.size() / 2;
    const Keys first(album.begin(), album.begin() + static_cast<std::ptrdiff_t>(half));
    const Keys second(album.begin() + static_cast<std::ptrdiff_t>(half), album.end());
    auto selectNew = [&] {
        Control<QAction>(*w.form, "SelectNew").trigger();
        return w.form->PhotoReader->SelectedPhotos;
    };

    ASSERT_NO_FATAL_FAILURE(CopyHalfAsSmallJpegs(w, half));
    std::set<std::string> copied;
    for (const std::string& id : first) copied.insert("2015/05/" + id + ".jpg");
    const auto before = Tree(w.backup);
    std::set<std::string> names;
    for (const auto& [name, bytes] : before) names.insert(name);
    ASSERT_EQ(names, copied);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->MarksPending(); }, 20000));
    EXPECT_EQ(MarkedKeys(*w.form), first);
    w.form->ClearSelectClick();
    EXPECT_EQ(selectNew(), second);
    w.form->ClearSelectClick();

    // The export with --new --by-date copies that half into the month, and leaves the others alone.
    std::set<std::string> expected;
    for (const std::string& id : second) expected.insert("2015/05/" + id + ".jpg");
    ASSERT_NO_FATAL_FAILURE(ExportNewAddsExactly(w, {"--by-date"}, expected));
    // The files came into a month folder, not the backup folder itself: the window sees them all the same.
    EXPECT_TRUE(QTest::qWaitFor([&] { return MarkedKeys(*w.form) == album; }, 10000));
    EXPECT_TRUE(selectNew().empty());
    w.form->ClearSelectClick();

    // A file taken out of the month folder leaves the backup folder's own time alone; its cell is new again.
    fs::remove(w.backup + "2015/05/" + album[0] + ".jpg");
    const Keys rest(album.begin() + 1, album.end());
    EXPECT_TRUE(QTest::qWaitFor([&] { return MarkedKeys(*w.form) == rest; }, 10000));
    EXPECT_EQ(selectNew(), Keys{album[0]});
    w.form->ClearSelectClick();

    // With the setting off, the month folders still count.
    Control<QAction>(*w.form, "FoldersByDate2").trigger();
    ASSERT_FALSE(w.form->FoldersByDate);
    w.form->AlbumsListBoxClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->AlbumLoading(); }, 20000));
    EXPECT_EQ(selectNew(), Keys{album[0]});
}
