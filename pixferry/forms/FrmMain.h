// The main window. One class; its parts live in separate source files:
// FrmMain.cpp (start, connector link, close), FrmMainSettings.cpp (settings,
// texts, log, links), FrmMainLayout.cpp (controls and chrome), FrmMainAlbum.cpp
// (album view and grid), FrmMainSaved.cpp (the Saved Photos grid).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QDeadlineTimer>
#include <QLabel>
#include <QWidget>

#include "Settings.h"
#include "controls/TDaxButton.h"
#include "controls/TDaxButtonSmall.h"
#include "controls/TSunImage.h"
#include "controls/TSunListBox.h"
#include "controls/TSunPopupMenu.h"
#include "controls/TSunSafeEdit.h"
#include "controls/TSunScrollBox.h"
#include "controls/TXP_ButtonSmall.h"
#include "controls/TXP_GroupBox.h"
#include "controls/TXP_RadioBox.h"
#include "controls/TsPanel.h"
#include "AlbumLoad.h"
#include "BackupMarks.h"
#include "CopyRun.h"
#include "WindowMessages.h"
#include "PhotoCopy.h"
#include "GridSurface.h"
#include "ThumbGrid.h"
#include "iPadcomponent.h"

class QAction;
class QMouseEvent;

class QSocketNotifier;
class QTimer;

// Texts are UTF-8 throughout; the toolkit's strings are made from them here.
inline QString Q(const std::string& s) { return QString::fromStdString(s); }

class TFormMain : public QWidget, public Settings {
public:
    TFormMain();
    ~TFormMain() override;

    // --- application shell and connector link
    std::unique_ptr<TiPad> PhotoReader;
    bool DeviceReady = false;
    bool LibraryMode = true;
    wm::HWND ConnectorHandle;
    std::string ConnectorFolder;  // "dlla/" or "dllb/"
    std::string ConnectorWorkingFolder;  // where the started connector keeps its files
    std::string CameraFolder;

    void FormCreate();
    void FormShow();
    void FormClose();
    // `answering`: a connector known to be there, as its reply is being handled.
    wm::HWND ConnectorWindow(wm::WPARAM answering = 0);
    // `from` is the sender's window (wParam): a reply "2" answers that connector's oldest command.
    void WMCopyData(std::string_view text, wm::WPARAM from = 0);
    const wm::HWND& Handle() const;
    // How long a command waits for a connector that has just been started.
    static constexpr int ConnectorStartWaitMs = 5000;
    void ShutDownConnectors();

    // --- settings, interface texts, access log
    std::unique_ptr<std::vector<std::string>> LanguageTexts;
    void ReadRegistry();
    void WriteRegistry();
    void LoadLanguageTexts();
    void ApplyInterfaceTexts();
    void ShowStatus(std::string_view text);
    void OpenHowToPage();
    void Label3Click();
    // The "Folders by date" items of both menus: the setting, and both ticks.
    void FoldersByDateClick(bool on);
    // The property that holds a label's link address: hints would show it.
    static constexpr const char* LinkTarget = "linkTarget";

    // --- update check (FrmMainUpdate.cpp)
    void CreateUpdatePanelButtons();  // FormCreate
    void CheckForUpdate(bool silent);
    void CheckUpdate1Click();
    void WMUpdateAnswer(std::string_view answer);
    void ButtonInfoOKClick();
    void ButtonInfoCancelClick();
    void PanelInfoMouseMove(Qt::MouseButtons buttons, QPoint globalPos);
    std::shared_ptr<class TUpdateThread> UpdateWorker;  // stopped and waited for when the window goes
    bool PanelInfoTitleActsAsOK = false;                // set when an answer shows the panel
    bool PanelInfoDragging = false;
    bool PanelInfoMoved = false;  // during this press, so that the press is no click
    QPoint PanelInfoGrab;         // global mouse position when the drag took hold
    QPoint PanelInfoGrabPos;      // the panel's position then

    // --- album view and thumbnail grid (FrmMainAlbum.cpp)
    int AnchorX = 0;
    int AnchorY = 0;
    int EndX = 0;
    int EndY = 0;
    int AnchorScrollPos = 0;
    bool AnchorSet = false;
    // The cells without their widgets; GridSurface paints them.
    std::unique_ptr<TThumbGrid> Grid;
    TGridSurface* GridSurface = nullptr;  // the content of ImagesBox

    void ButtonlibraryClick(const QObject* sender);
    void AlbumsListBoxClick();
    void AlbumsListBoxKeySelect();
    void TimerLoadDataTimer();
    void ShowLibraryAlbum();
    // An album's cells are still being read (a slice at a time).
    bool AlbumLoading() const { return AlbumLoad != nullptr; }
    void SelectCell(std::size_t index);
    void UnselectCell(std::size_t index);
    void SelectByRectangle();
    void ToggleAtPoint();
    void SelectAllClick();
    void InvertSelectClick();
    void ClearSelectClick();
    void ImagesBoxMouseDown(const QMouseEvent& event);
    void ImagesBoxMouseUp(const QMouseEvent& event);
    void ImagesBoxVScroll(int position);
    void FormMouseWheel(int delta);
    // The context menu of the grid, or of the cell under a point of the grid's visible area.
    void ImagesBoxContextMenu(const QPoint& at);

    // --- marks on the cells whose outputs are in the backup folder (FrmMainMarks.cpp)
    // Selects exactly the cells without a mark, once every cell's mark is known.
    void SelectNewClick();
    // Works the marks out anew for the backup folder, resolution and format as they are now.
    void RefreshMarks();
    // Some cells' marks are still being worked out.
    bool MarksPending() const;
    // How often the window looks whether the backup folder, resolution or format has changed.
    static constexpr int MarkWatchMs = 250;

    // --- the Saved Photos grid, and the thumbnails the connector still makes after "1" (FrmMainSaved.cpp)
    void ShowSavedPhotos();
    // A progress reply "done/total" of the thumbnails.
    void ThumbnailProgress(std::uint32_t done, std::uint32_t total);
    // The Saved Photos grid is shown with cells whose thumbnails are still being made.
    bool ThumbnailsComing() const;
    // At most one write of the cells on screen this often; the last change is always written.
    static constexpr int OnScreenPeriodMs = 100;

    // --- copy run (FrmMainCopy.cpp); the run itself is TCopyRun
    std::unique_ptr<TCopyRun> CopyRun;
    bool CopyInProgress() const { return CopyRun && CopyRun->InProgress(); }
    bool StopRequested() const { return CopyRun && CopyRun->StopRequested(); }
    // The two places where a person answers; tests put their own answers in.
    std::function<void(const std::string& text)> ShowMessage;
    std::function<std::optional<std::string>(const std::string& initialFolder)> BrowseForFolder;
    // How often a run looks whether the connector with its command can still answer.
    static constexpr int ConnectorWatchMs = 500;

    void CopyOutPhotoClick();
    void StopCopyPhotoClick();
    void ButtonCopyClick();
    void ButtonOpenClick();
    void RadioResolutionClick();
    void RadioFileFormatClick();
    void CopyPhotoDone(wm::WPARAM from);
    void EndCopy();

    // --- chrome
    void APPMoesemove(Qt::MouseButtons buttons);
    void PanelSelectClick();
    void XP_ButtonSmall1Click();
    void XP_ButtonSmall2Click();
    void XP_ButtonSmall3Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // --- controls, named as in the window layout; each one's object name is its member name
    // frame pictures
    TSunImage* SunImage1 = nullptr;
    TSunImage* SunImage2 = nullptr;
    TSunImage* SunImage3 = nullptr;
    TSunImage* SunImage4 = nullptr;
    TSunImage* SunImage5 = nullptr;
    TSunImage* SunImage6 = nullptr;
    TSunImage* SunImage7 = nullptr;
    TSunImage* SunImage8 = nullptr;
    TSunImage* SunImage9 = nullptr;
    TSunImage* SunImage10 = nullptr;
    TSunImage* ImageB1 = nullptr;
    TSunImage* ImageB2 = nullptr;
    TSunImage* ImageB3 = nullptr;
    // title bar
    QLabel* Label2 = nullptr;
    TsPanel* Notifier = nullptr;
    TDaxButtonSmall* XP_ButtonSmall1 = nullptr;
    TDaxButtonSmall* XP_ButtonSmall2 = nullptr;
    TDaxButtonSmall* XP_ButtonSmall3 = nullptr;
    // the "File" tab
    QLabel* PanelSelect = nullptr;
    TSunImage* Image6 = nullptr;
    TSunImage* Image7 = nullptr;
    TSunImage* Image22 = nullptr;
    // grid
    TSunScrollBox* ImagesBox = nullptr;
    // settings column
    QWidget* Panel2 = nullptr;
    TSunImage* Image10 = nullptr;
    TSunImage* Image11 = nullptr;
    TSunImage* Image12 = nullptr;
    TSunImage* Image13 = nullptr;
    TXP_GroupBox* GroupAlbum = nullptr;
    TXP_ButtonSmall* Buttonlibrary = nullptr;
    TXP_ButtonSmall* Buttoncamera = nullptr;
    TSunListBox* AlbumsListBox = nullptr;
    TXP_GroupBox* GroupCopyPath = nullptr;
    TSunSafeEdit* Path = nullptr;
    TXP_ButtonSmall* ButtonOpen = nullptr;
    TXP_GroupBox* GroupBoxRes = nullptr;
    TXP_RadioBox* RadioHigh = nullptr;
    TXP_RadioBox* RadioMid = nullptr;
    TXP_RadioBox* RadioLow = nullptr;
    TXP_RadioBox* RadioLowest = nullptr;
    TXP_GroupBox* GroupBoxFF = nullptr;
    TXP_RadioBox* RadioJpeg = nullptr;
    TXP_RadioBox* RadioBMP = nullptr;
    // bottom row
    QLabel* Label3 = nullptr;
    TSunImage* Image19 = nullptr;
    TDaxButton* ButtonCopy = nullptr;
    TSunImage* Image18 = nullptr;
    // update panel, hidden at start
    QWidget* PanelInfo = nullptr;
    QLabel* PanelInfoTitle = nullptr;
    TsPanel* sPanel2 = nullptr;
    // menus and timer
    TSunPopupMenu* PopupMenu = nullptr;
    QAction* CopyOutPhoto = nullptr;
    QAction* StopCopyPhoto = nullptr;
    QAction* SelectAll = nullptr;
    QAction* SelectNew = nullptr;
    QAction* InvertSelect = nullptr;
    QAction* ClearSelect = nullptr;
    QAction* HeicAsJpeg1 = nullptr;
    QAction* CheckUpdate1 = nullptr;
    QAction* Help1 = nullptr;
    TSunPopupMenu* InnerPopupMenu = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* MenuItem2 = nullptr;
    QAction* MenuItem3 = nullptr;
    QAction* MenuItem4 = nullptr;
    QAction* MenuItem5 = nullptr;
    QAction* MenuItem6 = nullptr;  // Select New, beside Select All
    QAction* FoldersByDate1 = nullptr;  // in PopupMenu
    QAction* FoldersByDate2 = nullptr;  // in InnerPopupMenu
    QAction* MenuItem7 = nullptr;
    QTimer* TimerLoadData = nullptr;
    // update panel buttons, made in FormCreate
    class TButton2* ButtonInfoOK = nullptr;
    class TButton2* ButtonInfoCancel = nullptr;

    void CreateControls();
    // The checkable "HEIC photos as JPEG" items of both menus, from the setting and into it.
    void ShowHeicAsJpeg();
    void HeicAsJpegClick(bool on);
    void StyleSourceButton(TXP_ButtonSmall* button, bool active);
    void EmptyGrid();
    // The grid's surface as tall as its cells.
    void FitGridSurface();
    // The status line. Painted at once when `now`, or when a frame's time has passed
    // since the last such paint; otherwise it is painted with the next turn of the event loop.
    void ShowProgress(const std::string& text, bool now);
    std::chrono::steady_clock::time_point ProgressPainted;
    int GridScrollPos() const;
    // The pointer's place in the grid's content, from its place on the screen.
    QPoint GridPoint(const QPointF& global) const;
    void SelectToEnd(const QPoint& end);
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool GridFromLibrary = true;  // the source the cells were made from
    std::unique_ptr<TAlbumLoad> AlbumLoad;
    QTimer* AlbumSlice = nullptr;  // zero interval: one slice of cells per turn of the event loop
    void AlbumLoadSlice();
    void CancelAlbumLoad();
    // The status line as the view shows it when nothing is being counted.
    void ShowViewStatus(const std::string& text);
    std::string ViewStatus;

    // What the marks were worked out for; a change works them out anew.
    struct MarkBasis {
        std::string Folder;
        std::pair<long long, long> FolderTime;
        int Resolution = 0;
        int Format = 0;
        bool Library = true;
        bool operator==(const MarkBasis&) const = default;
    };
    MarkBasis CurrentMarkBasis() const;
    std::unique_ptr<TBackupMarks> Marks;
    std::optional<MarkBasis> MarksFor;  // none while no grid is shown
    std::size_t MarkSigns = 0;          // cells whose signs were handed to Marks
    QTimer* MarkSlice = nullptr;        // signs a slice at a time, then takes the marks found
    QTimer* MarkWatch = nullptr;
    void BindMarks();
    void MarkSliceTimer();
    // Hands on the signs of the cells from MarkSigns, for up to `budget` (none: all of them).
    void AddMarkSigns(std::optional<std::chrono::steady_clock::duration> budget);
    void ApplyMarks(std::size_t first, const std::vector<bool>& marks);
    void CancelMarks();

    struct SavedCell {
        std::string File;
        bool Coming = false;  // no thumbnail yet
    };
    // The cells of the Saved Photos grid while it is shown, shared with its picture source.
    std::shared_ptr<std::vector<SavedCell>> SavedCells;
    std::unordered_map<std::string, std::size_t> SavedCellOf;  // by key
    std::size_t CellsComing = 0;
    bool ThumbnailsCounting = false;    // after "1", until the last progress
    bool SavedShownSinceReady = false;  // the camera folder's thumbnails were taken since "1"
    std::string LastProgress;           // the status text of the last progress reply
    QTimer* OnScreenTimer = nullptr;    // writes the last change of the cells on screen
    std::chrono::steady_clock::time_point OnScreenWritten;
    std::string OnScreenLast;  // the first and last key written
    bool OnScreenFailed = false;
    void ClearSavedCells();
    // Takes the thumbnails that arrived and paints their cells anew.
    void TakeThumbnails();
    void OnScreenChanged();
    void WriteOnScreenNow();

    void BindCopyRun();
    // Carries out what an event of the run asks for.
    void Apply(const TCopyRun::Step& step, wm::WPARAM answering = 0);
    // Copy/Stop of the button and both menus, from the run's state.
    void ShowRunControls();
    void Deliver(const TCopyRun::Command& command, wm::WPARAM answering);
    void SendToConnector(const TCopyRun::Command& command, const wm::HWND& connector);
    void ShowReport(std::size_t failed, std::size_t tried);
    QTimer* ConnectorWait = nullptr;   // looks for a connector that was just started
    QDeadlineTimer ConnectorDeadline;  // until then a connector that was started may still come up
    QTimer* ConnectorWatch = nullptr;  // looks whether the connector with the command still answers
    void StartConnector();
    // Connectors of this user that serve no live window, and temporary files nobody will finish.
    void ClearWhatACrashLeft();
    wm::LRESULT WindowProcedure(const wm::Message& message);

    std::unique_ptr<wm::Window> Endpoint;
    std::vector<long long> StartedConnectors;  // process ids
    QSocketNotifier* EndpointNotifier = nullptr;
    int RepliesInHand = 0;  // connector replies being handled now
    bool Closed = false;
};
