// The Saved Photos grid: the camera thumbnails in the connector's camera
// folder, the cells whose thumbnails it still makes after the data was
// ready, and the cells on screen, which it makes first.
#include <chrono>
#include <memory>

#include <QTimer>

#include "FrmMain.h"
#include "InterfaceTexts.h"
#include "LogClass.h"
#include "SavedPhotos.h"

void TFormMain::ShowSavedPhotos() {
    EmptyGrid();
    if (!DeviceReady || !Grid) return;
    // A thumbnail remade while the grid was away replaces the one taken before.
    if (SavedShownSinceReady) static_cast<void>(TakeArrivedThumbnails(CameraFolder));
    const auto photos = PrepareSavedPhotos(CameraFolder);
    if (!photos) {
        const std::string none = GetInterfaceText(itext::NoSavedPhotos);
        ShowViewStatus(none);
        AlbumsListBox->clear();
        AlbumsListBox->addItem(Q(none));
        return;
    }
    SavedShownSinceReady = true;
    GridFromLibrary = false;
    // Cell i's file; a key that got no cell takes no place in it.
    auto cells = std::make_shared<std::vector<SavedCell>>();
    for (const TSavedPhoto& photo : *photos) {
        if (!Grid->AddCell(photo.Key)) continue;
        SavedCellOf.emplace(photo.Key, cells->size());
        cells->push_back({photo.File, photo.Coming});
        CellsComing += photo.Coming;
    }
    SavedCells = cells;
    FitGridSurface();
    // A thumbnail that cannot be decoded still has its cell, with an empty picture;
    // so has one that never came.
    GridSurface->SetPictureSource(
        [cells](std::size_t i, TBitmap24& picture) {
            if (i < cells->size() && !LoadSavedPhotoPicture((*cells)[i].File, TThumbGrid::CellWidth, picture))
                picture.Clear();
        },
        [this, cells](std::size_t i) { return ThumbnailsCounting && i < cells->size() && (*cells)[i].Coming; });
    GridSurface->update();
    ViewStatus = GetInterfaceText(itext::PhotosInSaved);
    // While thumbnails come, the count stays in the status line.
    if (ThumbnailsComing())
        ShowStatus(LastProgress.empty() ? GetInterfaceText(itext::Connected) : LastProgress);
    else
        ShowStatus(ViewStatus);
    AlbumsListBox->clear();
    OnScreenChanged();
    RefreshMarks();
}

void TFormMain::ShowViewStatus(const std::string& text) {
    ViewStatus = text;
    ShowStatus(text);
}

bool TFormMain::ThumbnailsComing() const { return SavedCells && CellsComing > 0 && ThumbnailsCounting; }

void TFormMain::ClearSavedCells() {
    SavedCells.reset();
    SavedCellOf.clear();
    CellsComing = 0;
    if (OnScreenTimer) OnScreenTimer->stop();
}

void TFormMain::ThumbnailProgress(std::uint32_t done, std::uint32_t total) {
    LastProgress = GetInterfaceText(itext::Connected) + " " + std::to_string(done) + "/" + std::to_string(total);
    if (SavedCells) TakeThumbnails();
    // A copy's own count is what the status line shows during it.
    const bool showStatus = !CopyInProgress();
    if (done == total && ThumbnailsCounting) {
        ThumbnailsCounting = false;
        // The cells still without a thumbnail get none: empty pictures now.
        if (SavedCells && CellsComing > 0) GridSurface->update();
        if (OnScreenTimer) OnScreenTimer->stop();
        if (DeviceReady && !AlbumLoading() && !ViewStatus.empty()) {
            if (showStatus) ShowStatus(ViewStatus);
            return;
        }
    }
    if (showStatus) ShowStatus(LastProgress);
}

void TFormMain::TakeThumbnails() {
    for (const std::string& key : TakeArrivedThumbnails(CameraFolder)) {
        // A key without a cell shows at the next build.
        const auto it = SavedCellOf.find(key);
        if (it == SavedCellOf.end()) continue;
        SavedCell& cell = (*SavedCells)[it->second];
        if (cell.Coming) {
            cell.Coming = false;
            --CellsComing;
        }
        GridSurface->PictureChanged(it->second);
    }
    if (!ThumbnailsComing() && OnScreenTimer) OnScreenTimer->stop();
}

void TFormMain::OnScreenChanged() {
    if (!ThumbnailsComing() || !OnScreenTimer) return;
    const auto period = std::chrono::milliseconds(OnScreenPeriodMs);
    const auto since = std::chrono::steady_clock::now() - OnScreenWritten;
    if (since >= period)
        WriteOnScreenNow();
    else if (!OnScreenTimer->isActive())
        OnScreenTimer->start(std::chrono::ceil<std::chrono::milliseconds>(period - since));
}

void TFormMain::WriteOnScreenNow() {
    OnScreenTimer->stop();
    if (!ThumbnailsComing()) return;
    const int top = GridScrollPos();
    const auto [first, end] = Grid->CellsBetween(top, top + ImagesBox->viewport()->height() - 1);
    if (first == end) return;
    const std::string& firstKey = (*Grid)[first].Key;
    const std::string& lastKey = (*Grid)[end - 1].Key;
    const std::string range = firstKey + "\n" + lastKey;
    if (range == OnScreenLast) return;
    OnScreenWritten = std::chrono::steady_clock::now();
    const std::string error = WriteOnScreen(CameraFolder, firstKey, lastKey);
    // The order of the thumbnails is a nicety: a failure is logged once, and the next change tries again.
    if (!error.empty() && !OnScreenFailed) TLogClass::WriteLog(WorkingFolder, "WriteOnScreen:" + error);
    OnScreenFailed = !error.empty();
    if (error.empty()) OnScreenLast = range;
}
