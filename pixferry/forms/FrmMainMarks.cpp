// Marks on the cells whose outputs are in the backup folder already, and
// "Select New", which takes the others. The signs come from the photo
// database a slice at a time on this thread (the reader is this thread's);
// the files are looked at on the marks' own thread.
#include <chrono>

#include <sys/stat.h>

#include <QTimer>

#include "FrmMain.h"

namespace {

constexpr auto SliceTime = std::chrono::milliseconds(8);
// Cells between two looks at the clock.
constexpr std::size_t SignsBetweenLooks = 128;
// Once every sign is handed on, how often the marks found are taken.
constexpr int TakeEveryMs = 30;

}  // namespace

void TFormMain::BindMarks() {
    MarkSlice = new QTimer(this);
    connect(MarkSlice, &QTimer::timeout, this, [this] { MarkSliceTimer(); });
    // The folder, resolution and format change in several places (and tests set
    // them directly), and files come and go in the folder from elsewhere: a look
    // now and then catches every change. The month folders are looked at by the
    // marks' own thread. A run's end refreshes the marks itself.
    MarkWatch = new QTimer(this);
    MarkWatch->setInterval(MarkWatchMs);
    connect(MarkWatch, &QTimer::timeout, this, [this] {
        if (MarksFor && !AlbumLoading() && !CopyInProgress() &&
            (CurrentMarkBasis() != *MarksFor || (Marks && Marks->FoldersChanged())))
            RefreshMarks();
    });
    MarkWatch->start();
}

TFormMain::MarkBasis TFormMain::CurrentMarkBasis() const {
    // A name added, removed or renamed in the folder changes its time.
    struct stat st;
    const bool there = ::stat(BackupPath.c_str(), &st) == 0;
    const std::pair<long long, long> stamp = there ? std::pair<long long, long>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)
                                                   : std::pair<long long, long>(-1, 0);
    // Saved Photos are copied as they are: only the folder counts for them.
    if (!GridFromLibrary) return {BackupPath, stamp, 0, 0, false};
    return {BackupPath, stamp, BackupResolution, BackupFormat, true};
}

bool TFormMain::MarksPending() const { return Marks && Grid && (MarkSigns < Grid->Count() || !Marks->Done()); }

void TFormMain::RefreshMarks() {
    CancelMarks();
    if (!DeviceReady || !Grid || !PhotoReader || Grid->Count() == 0 || !MarkSlice) return;
    MarksFor = CurrentMarkBasis();
    Marks = std::make_unique<TBackupMarks>(BackupPath);
    // The marks shown stay until their new ones come, so a refresh does not flicker.
    MarkSlice->setInterval(0);
    MarkSlice->start();
}

void TFormMain::CancelMarks() {
    if (MarkSlice) MarkSlice->stop();
    Marks.reset();
    MarksFor.reset();
    MarkSigns = 0;
}

void TFormMain::AddMarkSigns(std::optional<std::chrono::steady_clock::duration> budget) {
    const auto until = std::chrono::steady_clock::now() + budget.value_or(std::chrono::steady_clock::duration::zero());
    while (MarkSigns < Grid->Count()) {
        std::vector<std::optional<backupmark::Sign>> signs;
        for (std::size_t n = 0; n < SignsBetweenLooks && MarkSigns < Grid->Count(); ++n, ++MarkSigns) {
            const std::string& key = (*Grid)[MarkSigns].Key;
            signs.push_back(backupmark::SignOf(*PhotoReader, key, GridFromLibrary, BackupResolution, BackupFormat));
        }
        Marks->Add(std::move(signs));
        if (budget && std::chrono::steady_clock::now() >= until) return;
    }
}

void TFormMain::MarkSliceTimer() {
    if (!Marks || !Grid) return CancelMarks();
    AddMarkSigns(SliceTime);
    const std::size_t first = Marks->Taken();
    ApplyMarks(first, Marks->Take());
    if (MarkSigns < Grid->Count()) return;
    if (Marks->Done())
        MarkSlice->stop();
    else
        MarkSlice->setInterval(TakeEveryMs);
}

void TFormMain::ApplyMarks(std::size_t first, const std::vector<bool>& marks) {
    bool changed = false;
    for (std::size_t k = 0; k < marks.size() && first + k < Grid->Count(); ++k) {
        if ((*Grid)[first + k].Marked == marks[k]) continue;
        Grid->SetMarked(first + k, marks[k]);
        changed = true;
    }
    // Painted where the grid is on screen; the rest when scrolled to.
    if (changed) GridSurface->update();
}

void TFormMain::SelectNewClick() {
    // Refused during a copy, as Select All is.
    if (!DeviceReady || CopyInProgress() || !Grid) return;
    // Exactly the unmarked cells: whatever is still being worked out is finished here.
    if (!Marks || !MarksFor || *MarksFor != CurrentMarkBasis() || Marks->FoldersChanged(true)) RefreshMarks();
    if (Marks) {
        AddMarkSigns(std::nullopt);
        const std::size_t first = Marks->Taken();
        ApplyMarks(first, Marks->Finish());
        MarkSlice->stop();
    }
    Grid->SelectNew();
}
