// Start, the link to the connector, and close.
#include "FrmMain.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <QCloseEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QPainterPath>
#include <QProcess>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include "CommandText.h"
#include "ConnectorLink.h"
#include "FileUtil.h"
#include "InterfaceTexts.h"
#include "LogClass.h"
#include "UserFolders.h"

TFormMain::TFormMain() {
    // The connector finds this window by class and caption, so the endpoint
    // exists before FormCreate starts the connector.
    Endpoint = wm::Window::Create(px::MainWindowClass, px::MainWindowTitle,
                                  [this](const wm::Message& m) { return WindowProcedure(m); });
    if (Endpoint) {
        EndpointNotifier = new QSocketNotifier(Endpoint->ListenFd(), QSocketNotifier::Read, this);
        connect(EndpointNotifier, &QSocketNotifier::activated, this, [this] { Endpoint->DispatchPending(); });
    }
    setWindowTitle(QString::fromUtf8(px::MainWindowTitle.data(), px::MainWindowTitle.size()));
    CreateControls();
    BindCopyRun();
    // The wheel scrolls the grid wherever the pointer is on the window.
    qApp->installEventFilter(this);
    SiteAddress = SiteAddressFor("en");
    ReadRegistry();
    FormCreate();
}

TFormMain::~TFormMain() {
    if (!Closed) SetInterfaceTextSource(nullptr);
}

const wm::HWND& TFormMain::Handle() const {
    static const wm::HWND none;
    return Endpoint ? Endpoint->Handle() : none;
}

void TFormMain::FormCreate() {
    PhotoReader = std::make_unique<TiPad>();
    CopyRun = std::make_unique<TCopyRun>(*PhotoReader, *this);
    // From the run's output thread: the photos it held back go on from the window's thread.
    CopyRun->SetOutputRoomNotice([this] {
        QMetaObject::invokeMethod(this, [this] { if (CopyRun) Apply(CopyRun->Resume()); }, Qt::QueuedConnection);
    });
    Grid = std::make_unique<TThumbGrid>(PhotoReader->SelectedPhotos, ImagesBox->width());
    Grid->OnSelectedChanged = [this](std::size_t i) { GridSurface->update(GridSurface->Place(i)); };
    GridSurface = new TGridSurface;
    GridSurface->setObjectName(QStringLiteral("GridSurface"));
    ImagesBox->setWidget(GridSurface);
    GridSurface->resize(ImagesBox->viewport()->width(), 0);
    GridSurface->SetGrid(Grid.get());
    LanguageTexts = std::make_unique<std::vector<std::string>>();
    SetInterfaceTextSource(LanguageTexts.get());
    try {
        LoadLanguageTexts();
    } catch (const std::exception& e) {
        // An unreadable language file leaves the defaults; the program still starts.
        TLogClass::WriteLog(WorkingFolder, std::string("LoadLanguageTexts:") + e.what());
    }
    ApplyInterfaceTexts();
    AnchorX = AnchorY = EndX = EndY = AnchorScrollPos = 0;
    AnchorSet = false;
    LibraryMode = true;
    PhotoReader->SetLocalFolder(WorkingFolder);

    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, width(), height()), 12.5, 12.5);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    CreateUpdatePanelButtons();

    ConnectorFolder = ChooseConnectorFolder(std::string(MachineRegistryPath));
    ConnectorWorkingFolder = px::ConnectorWorkingFolder(WorkingFolder, ConnectorFolder);
    CameraFolder = ConnectorWorkingFolder + "camera/";
    static_cast<void>(px::MakePrivateFolder(CameraFolder));
    std::error_code ec;
    std::filesystem::remove(ConnectorWorkingFolder + "adbp.ant", ec);
    ClearWhatACrashLeft();
    StartConnector();
    PhotoReader->SetLocalFolder(ConnectorWorkingFolder);

    TimerLoadData = new QTimer(this);
    TimerLoadData->setObjectName(QStringLiteral("TimerLoadData"));
    TimerLoadData->setInterval(1000);
    connect(TimerLoadData, &QTimer::timeout, this, [this] { TimerLoadDataTimer(); });
    OnScreenTimer = new QTimer(this);
    OnScreenTimer->setSingleShot(true);
    connect(OnScreenTimer, &QTimer::timeout, this, [this] { WriteOnScreenNow(); });
    AlbumSlice = new QTimer(this);
    AlbumSlice->setInterval(0);
    connect(AlbumSlice, &QTimer::timeout, this, [this] { AlbumLoadSlice(); });
    BindMarks();
}

void TFormMain::ClearWhatACrashLeft() {
    // Connectors can be told apart by the window they serve only while one
    // main window lives; with another one running, theirs may be its own.
    for (const wm::HWND& window : wm::FindWindows(px::MainWindowClass, px::MainWindowTitle))
        if (window != Handle()) return;
    for (const wm::HWND& orphan : wm::FindWindows(px::ConnectorClass, px::ConnectorTitle)) {
        const int pid = orphan.OwnerPid();
        // The same request a close sends; it must be gone before ours starts.
        const bool killed = EndConnector(orphan, std::chrono::steady_clock::now() + ConnectorEndWait, true);
        TLogClass::WriteLog(WorkingFolder, "FormCreate:a connector left by an earlier start (process " +
                                               std::to_string(pid) + ") was " + (killed ? "killed" : "shut down"));
    }
    // Temporary files of processes that did not live to rename them.
    for (const std::string& folder :
         {CameraFolder, ConnectorWorkingFolder, px::WithOneTrailingSlash(BackupPath), WorkingFolder})
        if (const std::size_t n = px::RemoveStaleTemporaryFiles(folder))
            TLogClass::WriteLog(WorkingFolder, "FormCreate:" + std::to_string(n) + " unfinished file(s) removed from " + folder);
}

void TFormMain::StartConnector() {
    qint64 pid = 0;
    if (QProcess::startDetached(QString::fromStdString(ProgramFolder + ConnectorFolder + std::string(ConnectorProgram)),
                                {}, {}, &pid))
        StartedConnectors.push_back(pid);
    ConnectorDeadline.setRemainingTime(ConnectorStartWaitMs);
}

void TFormMain::FormShow() {
    try {
        if (QScreen* screen = this->screen()) {
            const QRect s = screen->geometry();
            move(s.left() + (s.width() - width()) / 2, s.top() + (s.height() - height()) / 2);
        }
        Label2->setText(QString::fromUtf8(ProductName.data(), ProductName.size()));
        Label2->adjustSize();
        Label3->setText(QString::fromStdString(SiteAddress));
        Label3->adjustSize();
        Path->setText(QString::fromStdString(BackupPath));
        Path->setCursorPosition(0);
        TXP_RadioBox* resolution[] = {RadioHigh, RadioMid, RadioLow, RadioLowest};
        if (BackupResolution >= 1 && BackupResolution <= 4) resolution[BackupResolution - 1]->setChecked(true);
        if (BackupFormat == 1) RadioBMP->setChecked(true);
        if (BackupFormat == 2) RadioJpeg->setChecked(true);
        FoldersByDateClick(FoldersByDate);
        ShowHeicAsJpeg();
        Image19->move(ButtonCopy->x() - Image19->width(), Image19->y());
        CheckForUpdate(true);
    } catch (const std::exception& e) {
        TLogClass::WriteLog(WorkingFolder, std::string("FormShow:") + e.what());
    }
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window list shows the application's title alone: the toolkit would join the
    // caption, which stays the endpoint's, with it.
    if (QWindow* native = windowHandle()) native->setTitle(QGuiApplication::applicationDisplayName());
    if (!event->spontaneous()) FormShow();
}

wm::HWND TFormMain::ConnectorWindow(wm::WPARAM answering) {
    // A cached handle whose connector has ended would swallow every command.
    const bool known = answering != 0 && ConnectorHandle.Value() == answering;
    if (!ConnectorHandle || (!known && !wm::IsWindow(ConnectorHandle)))
        ConnectorHandle = wm::FindWindowA(px::ConnectorClass, px::ConnectorTitle);
    // One just started has seldom made its window yet: the caller waits for it
    // on a timer, and no second one is started meanwhile.
    if (!ConnectorHandle && ConnectorDeadline.hasExpired()) {
        StartConnector();
        ConnectorHandle = wm::FindWindowA(px::ConnectorClass, px::ConnectorTitle);
    }
    if (ConnectorHandle) ConnectorDeadline = QDeadlineTimer();  // nothing is starting any more
    return ConnectorHandle;
}

wm::LRESULT TFormMain::WindowProcedure(const wm::Message& message) {
    if (message.message == px::RaiseMessage) {
        // A second start of the program: this window is the one the user wants.
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
        return 0;
    }
    if (message.message == wm::WM_COPYDATA && message.copyData) {
        // The sender waits for this to return (through a copy's report dialog, too).
        ++RepliesInHand;
        WMCopyData(wm::CopyDataText(*message.copyData), message.wParam);
        --RepliesInHand;
    }
    return 0;
}

void TFormMain::WMCopyData(std::string_view text, wm::WPARAM from) {
    // Replies that come in while the window closes find the texts and the
    // reader released and are ignored.
    if (!LanguageTexts || !PhotoReader) return;
    if (text == px::ReplyDeviceAccepted) {
        ShowStatus(GetInterfaceText(itext::Connected));
    } else if (text == px::ReplyDataReady) {
        CancelAlbumLoad();  // it would read the old album lists; the timer builds anew
        DeviceReady = true;
        // The connector emptied the camera folder for this device: thumbnails may come from now on.
        ThumbnailsCounting = true;
        SavedShownSinceReady = false;
        LastProgress.clear();
        OnScreenLast.clear();
        PhotoReader->SetLogFolder(WorkingFolder);  // what cannot be read is logged, never thrown
        PhotoReader->LoadPhotoDatabase();
        if (LibraryMode) {
            AlbumsListBox->clear();
            for (const auto& name : PhotoReader->AlbumNames) AlbumsListBox->addItem(QString::fromStdString(name));
            AlbumsListBox->setCurrentRow(0);
        }
        TimerLoadData->start();
    } else if (text == px::ReplyDeviceGone) {
        DeviceReady = false;
        ThumbnailsCounting = false;
        LastProgress.clear();
        ViewStatus.clear();
        AlbumsListBox->clear();
        PhotoReader->AlbumNames.clear();
        // Emptying the grid counts down in the status line; the loss is the last word.
        ShowLibraryAlbum();
        ShowStatus(GetInterfaceText(itext::ConnectionLost));
        if (CopyInProgress()) Apply(CopyRun->DeviceGone());
    } else if (text == px::ReplyCommandDone) {
        CopyPhotoDone(from);
    } else if (const auto progress = px::ProgressOf(text)) {
        ThumbnailProgress(progress->done, progress->total);
    }
}

void TFormMain::ShutDownConnectors() {
    // Every connector, whichever start it came from, until none is left. One
    // this program started may not have made its window yet: wait for it a
    // while, or it would outlive the program.
    // Each window is asked once: one that waits for an answer of ours keeps
    // its window until we have answered, which cannot happen while we close
    // from inside that answer; it ends once we are gone. One that does not
    // answer in time (busy in a long decode or a device call that never
    // returns) is ended outright.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectorStartWaitMs);
    std::vector<wm::HWND> asked;
    for (;;) {
        for (const wm::HWND& connector : wm::FindWindows(px::ConnectorClass, px::ConnectorTitle)) {
            if (std::find(asked.begin(), asked.end(), connector) != asked.end()) continue;
            // A connector that has gone meanwhile needs no asking.
            if (EndConnector(connector, std::chrono::steady_clock::now() + ConnectorEndWait, false))
                TLogClass::WriteLog(WorkingFolder, "FormClose:the connector (process " +
                                                       std::to_string(connector.OwnerPid()) +
                                                       ") did not answer the close and was killed");
            asked.push_back(connector);
        }
        std::erase_if(StartedConnectors, [](long long pid) { return !px::ProcessRunning(pid); });
        if (StartedConnectors.empty() || RepliesInHand > 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (!Closed) FormClose();
    event->accept();
}

void TFormMain::FormClose() {
    Closed = true;
    SetInterfaceTextSource(nullptr);
    LanguageTexts.reset();

    ShutDownConnectors();

    WriteRegistry();
    CleanCameraFolder(CameraFolder);
    CancelAlbumLoad();
    ConnectorWait->stop();
    ConnectorWatch->stop();
    GridSurface->SetGrid(nullptr);
    Grid.reset();     // it holds the reader's selection list
    CopyRun.reset();  // and the run the reader itself
    PhotoReader.reset();
}
