// The copy run: two photos out at a time, each next one sent on the connector's reply.
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "CommandText.h"
#include "FileUtil.h"
#include "FrmMain.h"
#include "FrmReport.h"
#include "InterfaceTexts.h"
#include "LogClass.h"
#include "MessageThread.h"

void TFormMain::CopyOutPhotoClick() {
    if (!DeviceReady) {
        ShowMessage(GetInterfaceText(itext::ConnectionLostBox));
        return;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(BackupPath, ec)) {
        const auto chosen = BrowseForFolder(BackupPath);
        if (!chosen) return;
        Path->setText(Q(*chosen));
        BackupPath = Path->text().toStdString();
    }
    if (CopyInProgress()) return;
    if (!PhotoReader || !CopyRun || PhotoReader->SelectedPhotos.empty()) {
        ShowMessage(GetInterfaceText(itext::NothingSelected));
        return;
    }
    // The run works on the selection as it is now.
    Apply(CopyRun->Start(PhotoReader->SelectedPhotos, LibraryMode));
}

void TFormMain::ButtonCopyClick() {
    // A disabled item does not run its handler.
    (CopyInProgress() ? StopCopyPhoto : CopyOutPhoto)->trigger();
}

void TFormMain::StopCopyPhotoClick() {
    // The photos in flight are still finished when their replies come.
    if (CopyRun) Apply(CopyRun->Stop());
}

void TFormMain::CopyPhotoDone(wm::WPARAM from) {
    // The connector that answers is there: the next command goes to it without a look.
    if (CopyRun) Apply(CopyRun->Reply(from), from);
}

void TFormMain::EndCopy() { ShowRunControls(); }

void TFormMain::Apply(const TCopyRun::Step& step, wm::WPARAM answering) {
    if (!step.Status.empty()) ShowStatus(step.Status);
    ShowRunControls();
    for (const TCopyRun::Command& command : step.Sends) Deliver(command, answering);
    if (step.OutputPending) {
        // The connector fetches the next photos while this one is made.
        wm::ReplyMessage(0);
        CopyRun->MakeOutput();
    }
    if (!CopyInProgress()) {
        ConnectorWait->stop();
        ConnectorWatch->stop();
    }
    if (step.Ended != TCopyRun::EndReason::None) RefreshMarks();
    if (step.ShowReport()) ShowReport(step.Failed, step.Tried);
}

void TFormMain::ShowRunControls() {
    // The context menu's items follow the main menu's.
    const bool running = CopyInProgress();
    if (StopCopyPhoto->isEnabled() == running && !CopyOutPhoto->isEnabled() == running) return;
    StopCopyPhoto->setEnabled(running);
    MenuItem2->setEnabled(running);
    CopyOutPhoto->setEnabled(!running);
    MenuItem1->setEnabled(!running);
    ButtonCopy->setText(Q(GetInterfaceText(running ? itext::Stop : itext::Copy)));
}

void TFormMain::Deliver(const TCopyRun::Command& command, wm::WPARAM answering) {
    // Never before an older one that waits for a connector: the connector answers in the order they arrive.
    const TCopyRun::Command* older = CopyRun->Unsent();
    if (older && older->Ticket != command.Ticket) {
        if (!ConnectorWait->isActive()) ConnectorWait->start();
        return;
    }
    if (const wm::HWND connector = ConnectorWindow(answering)) {
        SendToConnector(command, connector);
        return;
    }
    // A connector is starting: the commands go once its window is there.
    if (!ConnectorWait->isActive()) ConnectorWait->start();
}

void TFormMain::SendToConnector(const TCopyRun::Command& command, const wm::HWND& connector) {
    CopyRun->Sent(command.Ticket, connector.Value());
    TMessageThread thread;
    thread.SetKind(command.Kind);
    thread.SetCommand(command.Text);
    thread.SetLocalPath(command.LocalPath);
    thread.SetTargetWindow(connector);
    thread.SetSenderWindow(Handle());
    thread.Resume();
    if (!ConnectorWatch->isActive()) ConnectorWatch->start();
}

void TFormMain::ShowReport(std::size_t failed, std::size_t tried) {
    if (!FormReport) return;
    FormReport->TargetFolder = BackupPath;
    FormReport->SetOutcome(failed, tried);
    FormReport->ShowModal();
}

void TFormMain::ButtonOpenClick() {
    const auto chosen = BrowseForFolder(BackupPath);
    if (!chosen) return;
    Path->setText(Q(*chosen));
    BackupPath = Path->text().toStdString();
}

void TFormMain::RadioResolutionClick() {
    TXP_RadioBox* radios[] = {RadioHigh, RadioMid, RadioLow, RadioLowest};
    for (int i = 0; i < 4; ++i)
        if (radios[i]->isChecked()) {
            BackupResolution = i + 1;
            return;
        }
}

void TFormMain::RadioFileFormatClick() {
    if (RadioBMP->isChecked()) BackupFormat = 1;
    if (RadioJpeg->isChecked()) BackupFormat = 2;
}

void TFormMain::BindCopyRun() {
    ShowMessage = [this](const std::string& text) {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), Q(text), QMessageBox::Ok, this);
        box.exec();
    };
    BrowseForFolder = [this](const std::string& initial) -> std::optional<std::string> {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder"), Q(initial));
        // Nothing, or a place without a path in the file system, counts as a cancel.
        if (folder.isEmpty()) return std::nullopt;
        return folder.toStdString();
    };
    ConnectorWait = new QTimer(this);
    ConnectorWait->setInterval(50);
    connect(ConnectorWait, &QTimer::timeout, this, [this] {
        const TCopyRun::Command* unsent = CopyRun ? CopyRun->Unsent() : nullptr;
        if (!unsent) {
            ConnectorWait->stop();
        } else if (const wm::HWND connector = wm::FindWindowA(px::ConnectorClass, px::ConnectorTitle)) {
            ConnectorWait->stop();
            ConnectorHandle = connector;
            ConnectorDeadline = QDeadlineTimer();
            // Oldest first: the connector answers in the order they arrive.
            for (; unsent; unsent = CopyRun->Unsent()) SendToConnector(*unsent, connector);
        } else if (ConnectorDeadline.hasExpired()) {
            ConnectorWait->stop();
            Apply(CopyRun->ConnectorGone());
        }
    });
    // Only a connector that cannot answer any more gives a run up, never a slow file.
    ConnectorWatch = new QTimer(this);
    ConnectorWatch->setInterval(ConnectorWatchMs);
    connect(ConnectorWatch, &QTimer::timeout, this, [this] {
        if (CopyRun) Apply(CopyRun->Timer(wm::IsWindow(ConnectorHandle)));
    });
    for (QAction* copy : {CopyOutPhoto, MenuItem1}) connect(copy, &QAction::triggered, this, [this] { CopyOutPhotoClick(); });
    for (QAction* stop : {StopCopyPhoto, MenuItem2}) connect(stop, &QAction::triggered, this, [this] { StopCopyPhotoClick(); });
    connect(ButtonCopy, &QAbstractButton::clicked, this, [this] { ButtonCopyClick(); });
    connect(ButtonOpen, &QAbstractButton::clicked, this, [this] { ButtonOpenClick(); });
    for (TXP_RadioBox* r : {RadioHigh, RadioMid, RadioLow, RadioLowest}) r->OnClick = [this] { RadioResolutionClick(); };
    for (TXP_RadioBox* r : {RadioJpeg, RadioBMP}) r->OnClick = [this] { RadioFileFormatClick(); };
}
