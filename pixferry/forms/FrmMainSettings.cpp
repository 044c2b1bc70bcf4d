// Settings, interface texts, the status line, the access log and the site links.
#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QStandardPaths>
#include <QUrl>

#include "ConnectorLink.h"
#include "FrmMain.h"
#include "InterfaceTexts.h"
#include "LogClass.h"
#include "UserFolders.h"


void TFormMain::ReadRegistry() {
    // Known before the registry is touched, so an early error is logged.
    ProgramFolder = ProgramFolderOf(QCoreApplication::applicationFilePath().toStdString());
    // Every WriteLog call in these files takes this folder, so it too is set before LoadSettings.
    // The result of making it is dropped, so the start goes on without it.
    WorkingFolder = px::UserWorkingFolder();
    static_cast<void>(px::MakePrivateFolder(WorkingFolder));
    LoadSettings(*this, UserRegistryPath(),
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
}

// Writes back through the same UserRegistryPath that ReadRegistry reads from.
void TFormMain::WriteRegistry() { SaveSettings(*this, UserRegistryPath()); }

// Both menu items show the one flag, so they cannot disagree. HeicAsJpegClick calls this after
// changing the flag.
void TFormMain::ShowHeicAsJpeg() {
    for (QAction* item : {HeicAsJpeg1, MenuItem7}) item->setChecked(HeicAsJpeg);
}

void TFormMain::HeicAsJpegClick(bool on) {
    // A run that goes on keeps the settings it started with.
    HeicAsJpeg = on;
    ShowHeicAsJpeg();
}

// Needs the ProgramFolder set in ReadRegistry. ApplyInterfaceTexts must run afterwards for the
// captions to change.
void TFormMain::LoadLanguageTexts() { *LanguageTexts = LoadLanguageFile(ProgramFolder, LanguageCode); }

// The selection commands exist both as MenuItem3 to MenuItem6 and as the separate actions. Copy
// appears three times, and each copy gets the same text.
void TFormMain::ApplyInterfaceTexts() {
    auto text = [](TextId t) { return Q(GetInterfaceText(t)); };
    PanelSelect->setText(text(itext::File));
    ButtonCopy->setText(text(itext::Copy));
    Notifier->setText(text(itext::WaitingForiPad));
    GroupAlbum->setTitle(text(itext::SelectAlbums));
    Buttonlibrary->setText(text(itext::PhotoLibrary));
    Buttoncamera->setText(text(itext::SavedPhotos));
    GroupCopyPath->setTitle(text(itext::BackupPath));
    ButtonOpen->setText(text(itext::Browse));
    GroupBoxRes->setTitle(text(itext::BackupResolution));
    GroupBoxFF->setTitle(text(itext::BackupFormat));
    MenuItem1->setText(text(itext::Copy));
    MenuItem2->setText(text(itext::Stop));
    MenuItem3->setText(text(itext::SelectAll));
    MenuItem6->setText(text(itext::SelectNew));
    MenuItem4->setText(text(itext::InvertSelect));
    MenuItem5->setText(text(itext::ClearSelect));
    CopyOutPhoto->setText(text(itext::Copy));
    StopCopyPhoto->setText(text(itext::Stop));
    SelectAll->setText(text(itext::SelectAll));
    SelectNew->setText(text(itext::SelectNew));
    InvertSelect->setText(text(itext::InvertSelect));
    ClearSelect->setText(text(itext::ClearSelect));
    CheckUpdate1->setText(text(itext::CheckUpdate));
    Help1->setText(text(itext::Help));
    FoldersByDate1->setText(text(itext::FoldersByDate));
    FoldersByDate2->setText(text(itext::FoldersByDate));
    for (QAction* item : {HeicAsJpeg1, MenuItem7}) item->setText(text(itext::HeicAsJpeg));
}

// Sets the two items straight from the click, so they agree without a separate show step.
void TFormMain::FoldersByDateClick(bool on) {
    // A run going on keeps the setting it started with.
    FoldersByDate = on;
    for (QAction* item : {FoldersByDate1, FoldersByDate2}) item->setChecked(on);
}

// Every status change, ShowViewStatus included, passes through StatusText here.
void TFormMain::ShowStatus(std::string_view text) { Notifier->setText(Q(StatusText(text))); }

void TFormMain::OpenHowToPage() {
    const std::string address = SiteAddress + std::string(HowToPage);
    // The address is the site plus the how-to page. A failure is logged, never shown to the user.
    if (!QDesktopServices::openUrl(QUrl(Q(address))))
        TLogClass::WriteLog(WorkingFolder, "OpenHowToPage:nothing opens " + address);
}

void TFormMain::Label3Click() {
    // The label has no target until an update answer gives one.
    const QString target = Label3->property(LinkTarget).toString();
    if (!target.isEmpty()) QDesktopServices::openUrl(QUrl(target));
}
