/*
 * Runs the main window against the real connector process and checks what a user sees and what is
 * stored. The main test starts the window, counts connector windows, and sends replies from a
 * separate process. Those replies move the status line and clear the albums. Closing the window
 * must end every connector, delete thumbnail files and write the settings to the user registry
 * file. Other tests write that file before a window is built and check that the values reach the
 * controls and survive a close. The rest cover language files, a connector that ended and one that
 * stops answering.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include "CommandText.h"
#include "FrmMain.h"
#include "GuiSupport.h"
#include "Settings.h"
#include "TestSupport.h"

namespace {

// Each connector process owns one window with this class and title, so the tests count connectors
// by counting these windows.
std::vector<wm::HWND> Connectors() { return wm::FindWindows(px::ConnectorClass, px::ConnectorTitle); }

// qWaitFor keeps handling Qt events while it polls, so the window still receives messages during
// the wait; it returns false once `ms` runs out.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) { return QTest::qWaitFor(done, ms); }

// Sends a reply to the main window from another process, as the connector does,
// while this thread goes on serving the window.
bool SendFromAnotherProcess(const std::string& text) {
    // pxsend gets the main window's class, its title and the reply text as three arguments. The
    // send counts as done only if the program starts within 5 seconds and then exits normally with
    // code 0.
    QProcess p;
    p.start(QString::fromStdString(pxtest::BinDir() + "pxsend"),
            {QString::fromUtf8(px::MainWindowClass.data()), QString::fromUtf8(px::MainWindowTitle.data()),
             QString::fromStdString(text)});
    if (!p.waitForStarted(5000)) return false;
    WaitFor([&] { return p.state() == QProcess::NotRunning; });
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Replaces the whole file with a header, a blank line, the settings key section and `values`. Any
// value written by an earlier test or close is therefore gone. `values` must be complete lines
// such as "RS"=dword:00000003 followed by a newline.
void WriteRegistry(const std::string& values) {
    pxtest::WriteFile(UserRegistryPath(), "Windows Registry Editor Version 5.00\n\n[" + std::string(SettingsKey) + "]\n" + values);
}

std::string Text(const QString& s) { return s.toStdString(); }

}  // namespace

TEST(FormMain, EndToEndWithTheRealConnector) {
    ConnectorSweep sweep;
    // Standard error is pointed at the file only while the window is being built. That is when the
    // connector starts and inherits it. Afterwards the saved descriptor is put back and both
    // copies are closed.
    const std::string stderrFile = pxtest::TempRoot() + "/connector.err";
    // The connector inherits this process's standard error when it is started.
    int saved = ::dup(2);
    int file = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    auto form = std::make_unique<TFormMain>();
    ::dup2(saved, 2);
    ::close(file);
    ::close(saved);
    form->show();
    const TsPanel& notifier = Control<TsPanel>(*form, "Notifier");
    TSunListBox& albums = Control<TSunListBox>(*form, "AlbumsListBox");

    EXPECT_EQ(form->ProgramFolder, pxtest::BinDir());
    EXPECT_EQ(form->ConnectorFolder, "dllb/");
    EXPECT_EQ(form->WorkingFolder, pxtest::WorkingFolder());
    EXPECT_EQ(form->CameraFolder, pxtest::WorkingFolder() + "dllb/camera/");
    EXPECT_TRUE(std::filesystem::is_directory(form->CameraFolder));
    EXPECT_EQ(std::filesystem::status(form->WorkingFolder).permissions(), std::filesystem::perms::owner_all);
    // Building the window starts exactly one connector; a second one would break the counts below.
    ASSERT_TRUE(WaitFor([] { return Connectors().size() == 1; }));
    EXPECT_TRUE(WaitFor([&] {
        return pxtest::ReadFile(stderrFile).find("velmorapx: working folder " + pxtest::WorkingFolder() +
                                                 "dllb/, main window found") != std::string::npos;
    }));
    EXPECT_EQ(Text(notifier.text()), "Waiting For iPad");

    // Reply "4" means a device is attached and being read.
    ASSERT_TRUE(SendFromAnotherProcess("4"));
    EXPECT_EQ(Text(notifier.text()), "iPad connected, reading data...");

    albums.addItems({"Album 1", "Album 2"});
    form->DeviceReady = true;
    // Reply "3" means the connection is lost: the album list empties and DeviceReady falls back to
    // false.
    ASSERT_TRUE(SendFromAnotherProcess("3"));
    EXPECT_EQ(Text(notifier.text()), "iPad Connection Lost.");
    EXPECT_EQ(albums.count(), 0);
    EXPECT_FALSE(form->DeviceReady);

    albums.addItem("Album 3");
    // Only the exact texts "3" and "4" act. An unknown number, "44", an empty text or "3" with a
    // trailing space leave both the status and the single album as they are.
    for (const char* other : {"5", "44", "", "3 "}) {
        SCOPED_TRACE(other);
        ASSERT_TRUE(SendFromAnotherProcess(other));
        EXPECT_EQ(Text(notifier.text()), "iPad Connection Lost.");
        EXPECT_EQ(albums.count(), 1);
    }

    // A second connector, as a stale one from an earlier start would be.
    qint64 second = 0;
    // The detached process lives on its own, so both connectors' pids are taken before the close
    // to check that each one ends.
    ASSERT_TRUE(QProcess::startDetached(QString::fromStdString(pxtest::BinDir() + "dllb/velmorapx"), {}, {}, &second));
    ASSERT_TRUE(WaitFor([] { return Connectors().size() == 2; }));
    std::vector<int> pids;
    for (const auto& c : Connectors()) pids.push_back(c.OwnerPid());

    // Files named like device thumbnails (key plus .THM or .JPG) are deleted by the close; other
    // names in the camera folder stay.
    const std::pair<const char*, bool> files[] = {
        {"100APPLEIMG_0001.THM", false}, {"100APPLEIMG_0001.JPG", false}, {"keep.jpg", true}, {"keep.txt", true}};
    for (auto [name, stays] : files) pxtest::WriteFile(form->CameraFolder + name, "x");
    // Changed just before the close so that the stored RS value can only come from the close
    // writing it.
    form->BackupResolution = 3;
    form->close();

    for (int pid : pids) {
        SCOPED_TRACE(pid);
        EXPECT_TRUE(WaitFor([pid] { return pxtest::ProcessEnded(pid); }));
    }
    EXPECT_TRUE(Connectors().empty());
    for (auto [name, stays] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(pxtest::FileExists(form->CameraFolder + name), stays);
        std::filesystem::remove(form->CameraFolder + name);
    }
    const std::string reg = pxtest::ReadFile(UserRegistryPath());
    EXPECT_NE(reg.find("\"LA\"=\"en\"\n"), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"SP\"=\"" + pxtest::TempRoot() + "/home/Documents/Velmora/Velmora Pixferry/\"\n"),
              std::string::npos) << reg;
    EXPECT_NE(reg.find("\"RS\"=dword:00000003\n"), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"FF\"=dword:00000002\n"), std::string::npos) << reg;

    // Replies that arrive after the close are ignored.
    form->WMCopyData("4");
    form->WMCopyData("1");
    EXPECT_EQ(Text(notifier.text()), "iPad Connection Lost.");
}

TEST(FormMain, SettingsAndTextsReachTheControls) {
    ConnectorSweep sweep;
    struct Case {
        std::string values;
        const char* resolution;
        const char* format;
        // Values the window does not know fall back to a default. RS 7 gives RadioHigh, while FF 9
        // or a missing FF gives RadioJpeg. A missing FD leaves folders by date off.
        bool byDate;
    } cases[] = {
        {"\"RS\"=dword:00000003\n\"FF\"=dword:00000001\n", "RadioLow", "RadioBMP", false},
        {"\"RS\"=dword:00000002\n\"LA\"=\"de\"\n\"FD\"=dword:00000001\n", "RadioMid", "RadioJpeg", true},
        {"\"RS\"=dword:00000007\n\"FF\"=dword:00000009\n", "RadioHigh", "RadioJpeg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        WriteRegistry(c.values);
        TFormMain form;
        form.show();
        EXPECT_TRUE(Control<TXP_RadioBox>(form, c.resolution).isChecked());
        EXPECT_TRUE(Control<TXP_RadioBox>(form, c.format).isChecked());
        for (const char* item : {"FoldersByDate1", "FoldersByDate2"}) {
            EXPECT_TRUE(Control<QAction>(form, item).isCheckable());
            EXPECT_EQ(Control<QAction>(form, item).isChecked(), c.byDate) << item;
        }
        // The test site replaces every language's.
        EXPECT_EQ(Text(Control<QLabel>(form, "Label3").text()), kRefusedSite);
        EXPECT_EQ(Text(Control<QLabel>(form, "Label2").text()), "Velmora Pixferry");
        EXPECT_EQ(Text(Control<TSunSafeEdit>(form, "Path").text()), form.BackupPath);
        // The image sits 13 pixels to the left of the copy button whatever language is loaded.
        EXPECT_EQ(Control<TSunImage>(form, "Image19").x(), Control<TDaxButton>(form, "ButtonCopy").x() - 13);
        EXPECT_EQ(Text(Control<TXP_GroupBox>(form, "GroupAlbum").title()), "Select Albums");
        EXPECT_EQ(Text(Control<TXP_GroupBox>(form, "GroupCopyPath").title()), "backup path");
        EXPECT_EQ(Text(Control<TXP_GroupBox>(form, "GroupBoxRes").title()), "backup resolution");
        EXPECT_EQ(Text(Control<TXP_GroupBox>(form, "GroupBoxFF").title()), "backup format");
        form.close();
    }
}

// "HEIC photos as JPEG": the stored setting ticks both menus' items; either
// item turns it over for both, and the close stores it.
TEST(FormMain, HeicAsJpegIsTickedInBothMenusAndStored) {
    ConnectorSweep sweep;
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        WriteRegistry(stored ? "\"HJ\"=dword:00000001\n" : "");
        TFormMain form;
        form.show();
        QAction& file = Control<QAction>(form, "HeicAsJpeg1");
        QAction& grid = Control<QAction>(form, "MenuItem7");
        EXPECT_TRUE(file.isCheckable() && grid.isCheckable());
        EXPECT_EQ(file.isChecked(), stored);
        EXPECT_EQ(grid.isChecked(), stored);
        // Triggering the grid menu's item flips the setting and also the File menu's tick. The
        // close then stores the flipped value, for example HJ 1 when the stored value was 0.
        grid.trigger();
        EXPECT_EQ(form.HeicAsJpeg, !stored);
        EXPECT_EQ(file.isChecked(), !stored);
        form.close();
        EXPECT_NE(pxtest::ReadFile(UserRegistryPath()).find(stored ? "\"HJ\"=dword:00000000\n" : "\"HJ\"=dword:00000001\n"),
                  std::string::npos);
    }
}

TEST(FormMain, FoldersByDateFromEitherMenuIsTickedInBothAndKept) {
    ConnectorSweep sweep;
    // Cleared once only. The first pass starts with FD unset and ticks the grid item. The second
    // pass starts from the FD 1 that the first close stored, so the File item starts ticked and
    // the trigger unticks it.
    WriteRegistry("");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        {
            TFormMain form;
            form.show();
            QAction& file = Control<QAction>(form, "FoldersByDate1");
            QAction& grid = Control<QAction>(form, "FoldersByDate2");
            EXPECT_EQ(file.isChecked(), !on);
            (on ? grid : file).trigger();
            EXPECT_EQ(form.FoldersByDate, on);
            EXPECT_EQ(file.isChecked(), on);
            EXPECT_EQ(grid.isChecked(), on);
            form.close();
        }
        EXPECT_NE(pxtest::ReadFile(UserRegistryPath()).find(on ? "\"FD\"=dword:00000001\n" : "\"FD\"=dword:00000000\n"),
                  std::string::npos);
    }
}

TEST(FormMain, LanguageFileReplacesTheTexts) {
    ConnectorSweep sweep;
    WriteRegistry("\"LA\"=\"zz\"\n");
    const std::string lng = pxtest::BinDir() + "zz.lng";
    // Lines are separated by CRLF. The first line becomes PanelSelect, the second ButtonCopy and
    // the fourth the waiting status. Texts the file does not reach keep their English, as
    // GroupAlbum shows.
    pxtest::WriteFile(lng, "Datei\r\nKopieren\r\n\r\nWarten\r\n");
    {
        TFormMain form;
        // Removed right after the form is built, so the texts checked below must have been read
        // during construction.
        std::filesystem::remove(lng);
        const TsPanel& notifier = Control<TsPanel>(form, "Notifier");
        EXPECT_EQ(Text(Control<QLabel>(form, "PanelSelect").text()), "Datei");
        EXPECT_EQ(Text(Control<TDaxButton>(form, "ButtonCopy").text()), "Kopieren");
        EXPECT_EQ(Text(notifier.text()), "Warten");
        EXPECT_EQ(Text(Control<TXP_GroupBox>(form, "GroupAlbum").title()), "Select Albums");
        // The status line holds at most 46 characters of a longer text. 47 's' characters come out
        // as 46 followed by "...".
        form.ShowStatus(std::string(47, 's'));
        EXPECT_EQ(Text(notifier.text()), std::string(46, 's') + "...");
        form.close();
    }
}

TEST(FormMain, ConnectorWindowReplacesAConnectorThatEnded) {
    ConnectorSweep sweep;
    TFormMain form;
    ASSERT_TRUE(WaitFor([] { return Connectors().size() == 1; }));
    // The handle stays the same while that connector lives. WM_DESTROY makes the connector end, so
    // the handle goes stale.
    const wm::HWND first = form.ConnectorWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(form.ConnectorWindow(), first);  // kept while it lives
    static_cast<void>(wm::SendMessageA(first, wm::WM_DESTROY, 1, 1));
    ASSERT_TRUE(WaitFor([&] { return pxtest::ProcessEnded(first.OwnerPid()); }));

    // None running: the window starts one, and only one, whose window comes a moment later.
    wm::HWND second;
    // Each call after the end finds no connector. The first call starts one, and later calls
    // return null until its window exists, so the test polls rather than calling once.
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(second = form.ConnectorWindow()); }));
    EXPECT_EQ(Connectors().size(), 1u);
    EXPECT_NE(second, first);
    EXPECT_TRUE(wm::IsWindow(second));
    form.close();
    EXPECT_TRUE(WaitFor([&] { return pxtest::ProcessEnded(second.OwnerPid()); }));
}

// A connector that never answers (stopped here; in life stuck in a long
// decode or a device call) holds the close a few seconds at most, and is ended.
TEST(FormMain, CloseEndsAConnectorThatDoesNotAnswer) {
    ConnectorSweep sweep;
    auto form = std::make_unique<TFormMain>();
    ASSERT_TRUE(WaitFor([] { return Connectors().size() == 1; }));
    const int pid = Connectors().front().OwnerPid();
    // SIGSTOP freezes the connector so it cannot answer the close at all.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // Were the close to wait for it, the connector goes on after a while, so
    // that the test ends (and fails) rather than hangs.
    std::promise<void> closed;
    // Resumes the connector after 20 seconds unless the close has finished first. This ensures a
    // close that waits without limit still returns and the test fails.
    std::thread rescue([pid, done = closed.get_future()] {
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) ::kill(pid, SIGCONT);
    });
    const auto start = std::chrono::steady_clock::now();
    form->close();
    const auto took = std::chrono::steady_clock::now() - start;
    closed.set_value();
    rescue.join();
    EXPECT_LT(took, std::chrono::seconds(5)) << "a few seconds: the wait for an answer, then the kill";
    EXPECT_TRUE(WaitFor([pid] { return pxtest::ProcessEnded(pid); }));
    // Bpcesp.cnt in the working folder is where the window records that it had to kill the
    // connector.
    EXPECT_NE(pxtest::ReadFile(form->WorkingFolder + "Bpcesp.cnt").find("did not answer the close and was killed"),
              std::string::npos);
}
