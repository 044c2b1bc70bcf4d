// The album view: the two photo sources, the album list, and the thumbnail
// grid with its selections.
#include <chrono>
#include <cmath>
#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>

#include "CommandText.h"
#include "FrmMain.h"
#include "InterfaceTexts.h"

namespace {

// How long one slice of an album build may take, and how many cells it may
// place, before the event loop has its turn (painting, replies, the user).
// The count bound holds for the first cells only, so that a small album goes
// in as many turns as before; in a large one each turn of the loop costs
// more than the cells a count-bound slice places.
constexpr auto SliceTime = std::chrono::milliseconds(8);
constexpr std::size_t SliceCells = 64;
constexpr std::size_t CountBoundCells = 1024;

// The counts of about a screenful of cells are each painted as they come;
// beyond that a count a frame is as much as anyone sees.
constexpr std::size_t ScreenfulCells = 35;
constexpr auto FrameTime = std::chrono::milliseconds(16);

}  // namespace

void TFormMain::ButtonlibraryClick(const QObject* sender) {
    if (CopyInProgress()) return;
    const bool library = sender && sender->objectName() == QLatin1String("Buttonlibrary");
    if (library == LibraryMode) return;
    LibraryMode = library;
    StyleSourceButton(Buttonlibrary, library);
    StyleSourceButton(Buttoncamera, !library);
    // Saved Photos are copied as the device stores them: no format, no size.
    for (TXP_RadioBox* radio : {RadioBMP, RadioJpeg, RadioHigh, RadioMid, RadioLow, RadioLowest})
        radio->setEnabled(library);
    if (!library) {
        ShowSavedPhotos();
        return;
    }
    AlbumsListBox->clear();
    if (PhotoReader)
        for (const std::string& name : PhotoReader->AlbumNames) AlbumsListBox->addItem(Q(name));
    AlbumsListBox->setCurrentRow(0);
    ShowLibraryAlbum();
}

void TFormMain::AlbumsListBoxClick() {
    if (CopyInProgress() || !DeviceReady || !LibraryMode) return;
    ShowLibraryAlbum();
    ButtonCopy->setFocus();
}

void TFormMain::AlbumsListBoxKeySelect() {
    // As a click, but the focus stays for the next key.
    if (CopyInProgress() || !DeviceReady || !LibraryMode) return;
    ShowLibraryAlbum();
}

void TFormMain::TimerLoadDataTimer() {
    TimerLoadData->stop();
    if (LibraryMode)
        AlbumsListBoxClick();
    else
        ShowSavedPhotos();
}

void TFormMain::ShowProgress(const std::string& text, bool now) {
    ShowStatus(text);
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - ProgressPainted < FrameTime) return;
    Notifier->repaint();
    ProgressPainted = time;
}

void TFormMain::EmptyGrid() {
    CancelAlbumLoad();
    CancelMarks();
    AnchorSet = false;
    const std::size_t count = Grid ? Grid->Count() : 0;
    const std::string waiting = GetInterfaceText(itext::WaitingFor) + " ";
    for (std::size_t i = count; i-- > 0;)
        ShowProgress(waiting + std::to_string(i) + "/" + std::to_string(count), i < ScreenfulCells);
    if (Grid) Grid->Clear();
    ClearSavedCells();
    GridSurface->SetPictureSource({});
    if (PhotoReader) PhotoReader->SelectedPhotos.clear();
    GridSurface->resize(ImagesBox->viewport()->width(), 0);
    GridSurface->update();
}

void TFormMain::FitGridSurface() {
    // Grown once for many cells: each resize of the surface costs the scroll box a new layout.
    if (GridSurface->height() < Grid->ContentHeight())
        GridSurface->resize(ImagesBox->viewport()->width(), Grid->ContentHeight());
}

void TFormMain::ShowLibraryAlbum() {
    EmptyGrid();
    if (!DeviceReady || !PhotoReader || !Grid) return;
    const std::string hint = GetInterfaceText(itext::ClickSavedPhotos);
    const int row = AlbumsListBox->currentRow();
    if (row < 0) {
        ShowViewStatus(GetInterfaceText(itext::NoLibraryPhotos));
        AlbumsListBox->clear();
        AlbumsListBox->addItem(Q(hint));
        return;
    }
    for (int i = 0; i < AlbumsListBox->count(); ++i)
        if (AlbumsListBox->item(i)->text().contains(Q(hint))) return;
    if (static_cast<std::size_t>(row) >= PhotoReader->AlbumMembers.size()) return;

    GridFromLibrary = true;
    AlbumLoad = std::make_unique<TAlbumLoad>(PhotoReader->AlbumMembers[row], AlbumsListBox->item(row)->text().toStdString());
    // A key that is no image id keeps an empty picture, like any unreadable thumbnail.
    GridSurface->SetPictureSource([this](std::size_t i, TBitmap24& picture) {
        if (const auto id = TiPad::ParseImageId((*Grid)[i].Key)) PhotoReader->ReadThumbnail(*id, TiPad::Code55, picture);
    });
    // The first cells at once; the rest a slice per turn of the event loop.
    AlbumLoadSlice();
    if (AlbumLoad) AlbumSlice->start();
}

void TFormMain::AlbumLoadSlice() {
    if (!AlbumLoad || !Grid) return CancelAlbumLoad();
    const auto until = std::chrono::steady_clock::now() + SliceTime;
    for (std::size_t placed = 1; !AlbumLoad->Done(); ++placed) {
        // The first screenful is painted as it comes.
        const bool early = AlbumLoad->Taken() < ScreenfulCells;
        if (Grid->AddCell(AlbumLoad->Take()) && early) {
            FitGridSurface();
            GridSurface->repaint(GridSurface->Place(Grid->Count() - 1));
        }
        ShowProgress(AlbumLoad->Progress(), early);
        const bool full = placed >= SliceCells && AlbumLoad->Taken() <= CountBoundCells;
        if (!AlbumLoad->Done() && (full || std::chrono::steady_clock::now() >= until))
            return FitGridSurface();
    }
    FitGridSurface();
    GridSurface->update();
    ShowViewStatus(AlbumLoad->Summary(Grid->Count()));
    CancelAlbumLoad();
    RefreshMarks();
}

void TFormMain::CancelAlbumLoad() {
    if (AlbumSlice) AlbumSlice->stop();
    AlbumLoad.reset();
}

// --- selection

void TFormMain::SelectCell(std::size_t index) {
    if (Grid && index < Grid->Count()) Grid->SelectCell(index);
}

void TFormMain::UnselectCell(std::size_t index) {
    if (Grid && index < Grid->Count()) Grid->UnselectCell(index);
}

int TFormMain::GridScrollPos() const { return ImagesBox->verticalScrollBar()->value(); }

void TFormMain::ToggleAtPoint() {
    if (CopyInProgress() || !Grid) return;
    if (!Grid->ToggleAtPoint(EndX, EndY + GridScrollPos())) ClearSelectClick();
}

void TFormMain::SelectByRectangle() {
    if (CopyInProgress() || !Grid) return;
    // The anchor where it was taken in the content, wherever the grid has scrolled since.
    Grid->SelectByRectangle(AnchorX, AnchorY + AnchorScrollPos, EndX, EndY + GridScrollPos());
}

void TFormMain::SelectAllClick() {
    // Refused during a copy: the run reads the selection by position.
    if (DeviceReady && !CopyInProgress() && Grid) Grid->SelectAll();
}

void TFormMain::InvertSelectClick() {
    if (DeviceReady && !CopyInProgress() && Grid) Grid->InvertSelect();
}

void TFormMain::ClearSelectClick() {
    if (DeviceReady && !CopyInProgress() && Grid) Grid->ClearSelect();
}

// --- mouse, wheel and scrolling

QPoint TFormMain::GridPoint(const QPointF& global) const {
    // From the screen position, so a press on a cell and one on the background are measured alike.
    return ImagesBox->viewport()->mapFromGlobal(global.toPoint());
}

void TFormMain::SelectToEnd(const QPoint& end) {
    EndX = end.x();
    EndY = end.y();
    // A point, where the anchor was taken, toggles; anything else sweeps a rectangle.
    if (EndX == AnchorX && EndY + GridScrollPos() == AnchorY + AnchorScrollPos)
        ToggleAtPoint();
    else
        SelectByRectangle();
}

void TFormMain::ImagesBoxMouseDown(const QMouseEvent& event) {
    const QPoint at = GridPoint(event.globalPosition());
    if (event.modifiers() & Qt::ShiftModifier) {
        SelectToEnd(at);
    } else if (event.button() != Qt::RightButton) {
        AnchorX = at.x();
        AnchorY = at.y();
        AnchorScrollPos = GridScrollPos();
        AnchorSet = true;
    }
}

void TFormMain::ImagesBoxMouseUp(const QMouseEvent& event) {
    if (!AnchorSet) return;
    SelectToEnd(GridPoint(event.globalPosition()));
    AnchorSet = false;
}

void TFormMain::ImagesBoxVScroll(int position) {
    OnScreenChanged();
    const int count = Grid ? static_cast<int>(Grid->Count()) : 0;
    const int range = GridSurface->height();
    if (count == 0 || range <= 0) return;
    const int b = static_cast<int>(std::lround(static_cast<double>(count) * position / range));
    const int first = std::max(b > 8 ? b - 8 : b, 0);
    const int last = std::min(b + 59, count - 1);
    if (first > last) return;
    // Whole rows from the first of those cells to the last.
    const int top = GridSurface->Place(first).top(), bottom = GridSurface->Place(last).bottom();
    GridSurface->update(0, top, GridSurface->width(), bottom - top + 1);
}

void TFormMain::FormMouseWheel(int delta) {
    ImagesBox->verticalScrollBar()->triggerAction(delta > 0 ? QAbstractSlider::SliderSingleStepSub
                                                            : QAbstractSlider::SliderSingleStepAdd);
}

void TFormMain::ImagesBoxContextMenu(const QPoint& at) {
    // A Saved Photos cell offers the main menu; the grid and Photo Library cells the short one.
    const bool onCell = Grid && Grid->CellAt(at.x(), at.y() + GridScrollPos()) >= 0;
    TSunPopupMenu* menu = onCell && !GridFromLibrary ? PopupMenu : InnerPopupMenu;
    menu->popup(ImagesBox->viewport()->mapToGlobal(at));
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && ImagesBox && watched == ImagesBox->viewport()) OnScreenChanged();
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Once per wheel turn: at the deepest widget, not again as it travels to the parents.
    if (widget->childAt(widget->mapFromGlobal(wheel->globalPosition().toPoint()))) return false;
    const QPoint delta = wheel->angleDelta();
    // Touchpads send turns of nothing at all.
    if (delta.isNull()) return false;
    FormMouseWheel(delta.y() != 0 ? delta.y() : delta.x());
    // The grid has had its line; other controls under the pointer scroll as well.
    return widget == ImagesBox || ImagesBox->isAncestorOf(widget);
}
