/*
 * A frameless modal dialog, built by hand at fixed pixel places, that reports a finished copy run
 * and offers to open TargetFolder. The constructor lays out the skin pictures, the question label,
 * two caption buttons and three title buttons. FormCreate then applies the texts, scales the whole
 * form for the screen and remembers where the scaled question stands. Before each showing the
 * caller sets TargetFolder and calls SetOutcome, and ShowModal runs the dialog. Each show started
 * by the program centres it on the main window and rounds its corners. The global FormReport
 * points at the live instance.
 */
#include "FrmReport.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QShowEvent>
#include <QUrl>

#include "FrmMain.h"
#include "InterfaceTexts.h"
#include "LogClass.h"
#include "controls/FormScaling.h"
#include "controls/SkinArt.h"
#include "controls/FormBuild.h"
#include "controls/WindowDrag.h"

TFormReport* FormReport = nullptr;

namespace {


// Sized in pixels rather than points. The plain labels and the bold buttons use the same 11-pixel
// face.
QFont SansFont(bool bold) {
    QFont f(QStringLiteral("Liberation Sans"));  // stands in for MS Sans Serif
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}

}  // namespace

TFormReport::TFormReport(TFormMain& mainForm) : QDialog(&mainForm), MainForm(mainForm) {
    setObjectName(QStringLiteral("FormReport"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(334, 191);
    setFont(SansFont(false));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(219, 219, 229));
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    // The default handler ignores the result of the open, so a folder that cannot be shown leaves
    // the dialog as it is.
    OpenFolder = [](const std::string& folder) {
        // The desktop's own error handling applies; a failed open is not ours to report.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };

    // Every piece is placed in the dialog's unscaled 334 by 191 pixels; FormCreate scales them all
    // afterwards.
    SunImage3 = Picture(this, "SunImage3", {0, 1, 334, 25}, "REPORT_TITLE", true);
    SunImage1 = Picture(this, "SunImage1", {0, 0, 9, 22}, "REPORT_TL", false);
    SunImage4 = Picture(this, "SunImage4", {325, 0, 9, 22}, "REPORT_TR", false);
    SunImage2 = Picture(this, "SunImage2", {8, 0, 413, 1}, "REPORT_TOPLINE", true);
    SunImage5 = Picture(this, "SunImage5", {1, 25, 333, 5}, "REPORT_BAND", true);
    SunImage9 = Picture(this, "SunImage9", {0, 22, 1, 150}, "REPORT_SIDE", true);
    SunImage10 = Picture(this, "SunImage10", {333, 22, 1, 150}, "REPORT_SIDE", true);
    ImageB1 = Picture(this, "ImageB1", {0, 173, 13, 18}, "REPORT_BL", false);
    ImageB2 = Picture(this, "ImageB2", {13, 173, 310, 18}, "REPORT_BOTTOM", true);
    ImageB3 = Picture(this, "ImageB3", {321, 173, 13, 18}, "REPORT_BR", false);

    // This is the plain question's place. FormCreate records it after scaling, and SetOutcome
    // returns to it.
    Label1 = Place<QLabel>(this, "Label1", 88, 72, 142, 13);

    auto button = [this](const char* name, QRect at) {
        auto* b = Place<TDaxButton>(this, name, at.x(), at.y(), at.width(), at.height());
        b->setFont(SansFont(true));
        b->CaptionColor = QColor(245, 255, 91);
        return b;
    };
    OpenDir = button("OpenDir", {48, 117, 96, 29});
    CloseButton = button("CloseButton", {191, 117, 92, 29});
    setTabOrder(OpenDir, CloseButton);
    connect(OpenDir, &QAbstractButton::clicked, this, [this] { OpenDirClick(); });
    connect(CloseButton, &QAbstractButton::clicked, this, [this] { CloseButtonClick(); });

    // The title buttons never take focus, so the keyboard only moves between OpenDir and
    // CloseButton.
    auto titleButton = [this](const char* name, int left, const char* glyph, const QString& hint) {
        auto* b = Place<TDaxButtonSmall>(this, name, left, 6, 18, 18);
        b->SetGlyph(skin::Bitmap(glyph));
        b->PicTrans = true;
        b->PicTransColor = Qt::red;
        b->PicOffSet = 2;
        b->setToolTip(hint);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    DaxButtonSmall1 = titleButton("DaxButtonSmall1", 257, "GLYPH_MIN", QStringLiteral("Minimize"));
    // The tooltip shows SiteAddress, but a click opens the how-to page through the main form.
    DaxButtonSmall3 = titleButton("DaxButtonSmall3", 281, "GLYPH_LINK", QString::fromStdString(mainForm.SiteAddress));
    DaxButtonSmall2 = titleButton("DaxButtonSmall2", 305, "GLYPH_CLOSE", QStringLiteral("Close"));
    connect(DaxButtonSmall1, &QAbstractButton::clicked, this, [this] { DaxButtonSmall1Click(); });
    connect(DaxButtonSmall3, &QAbstractButton::clicked, this, [this] { DaxButtonSmall3Click(); });
    connect(DaxButtonSmall2, &QAbstractButton::clicked, this, [this] { DaxButtonSmall2Click(); });

    // A move with the left button held on any of these surfaces drags the whole dialog through
    // SunImage3MouseMove.
    for (QWidget* surface : std::initializer_list<QWidget*>{this, SunImage3, SunImage1, SunImage4, SunImage5, SunImage10,
                                                            ImageB1, ImageB2, ImageB3, Label1})
        skin::BindMouseMove(surface, [this](Qt::MouseButtons buttons) { SunImage3MouseMove(buttons); });

    // This has to run last because it sets Label1's text and scales every child created above.
    FormCreate();
    FormReport = this;
}

// The pointer is cleared only while it still names this instance, so a newer dialog stays
// registered.
TFormReport::~TFormReport() {
    if (FormReport == this) FormReport = nullptr;
}

void TFormReport::FormCreate() {
    // The main window has loaded the language texts by now; they are not applied again.
    ApplyInterfaceTexts();
    skin::ScaleForm(this, skin::ScreenDpi(this));
    // Read after ApplyInterfaceTexts may have widened the label and after scaling, so it holds the
    // final plain place.
    PlainQuestion = Label1->geometry();
}

void TFormReport::ApplyInterfaceTexts() {
    Label1->setText(QString::fromStdString(GetInterfaceText(itext::OpenDirectoryQuestion)));
    // The label grows with its text, as an auto-sized label does.
    if (Label1->sizeHint().width() > Label1->width()) Label1->resize(Label1->sizeHint().width(), Label1->height());
    OpenDir->setText(QString::fromStdString(GetInterfaceText(itext::OpenDirectory)));
    CloseButton->setText(QString::fromStdString(GetInterfaceText(itext::Close)));
}

// With none failed, the plain layout and text come back, undoing an earlier failed run. For 3 of
// 10, the text reads "3", the Of text, "10", then the NotCopiedQuestion text.
void TFormReport::SetOutcome(std::size_t failed, std::size_t tried) {
    if (failed == 0) {
        Label1->setWordWrap(false);
        Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        Label1->setGeometry(PlainQuestion);
        ApplyInterfaceTexts();
        return;
    }
    // Longer than the plain question: two centred lines across the dialog.
    Label1->setText(QString::fromStdString(std::to_string(failed) + " " + GetInterfaceText(itext::Of) + " " +
                                           std::to_string(tried) + " " + GetInterfaceText(itext::NotCopiedQuestion)));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignCenter);
    // At 334 pixels wide, the margin is 23 (334/14 rounds down from 23.86). The label spans 288
    // pixels, starts one label height above the plain place and is three heights tall.
    const int margin = width() / 14;
    Label1->setGeometry(margin, PlainQuestion.y() - PlainQuestion.height(), width() - 2 * margin,
                        PlainQuestion.height() * 3);
}

int TFormReport::ShowModal() { return exec(); }

void TFormReport::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore from minimised, come from the window system. They keep
    // the dialog where the user left it.
    if (!event->spontaneous()) FormShow();
}

void TFormReport::FormShow() {
    // Whole-number divisions that round toward zero, as C++ division does.
    const QRect m = MainForm.geometry();
    // For a main window of 800x600 at (100,50): x = 100 + 466/2 = 333 and y = 50 + 409/2 = 254.
    move(m.left() + (m.width() - width()) / 2, m.top() + (m.height() - height()) / 2);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, width(), height()), 12.5, 12.5);
    // The corners outside the 12.5-pixel rounded rectangle are cut from the window, so the skin's
    // corner pictures show the shape.
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

void TFormReport::OpenDirClick() {
    try {
        // The dialog closes only if the open did not throw. On an exception it stays open and the
        // error is logged.
        OpenFolder(TargetFolder);
        close();
    } catch (const std::exception& e) {
        TLogClass::WriteLog(MainForm.WorkingFolder, std::string("OpenDirClick:") + e.what());
    }
}

void TFormReport::CloseButtonClick() {
    repaint();  // the background at once, as the last look before hiding
    close();
}

void TFormReport::DaxButtonSmall2Click() { CloseButtonClick(); }

// Minimising goes through the main form's own title-button handler.
void TFormReport::DaxButtonSmall1Click() { MainForm.XP_ButtonSmall1Click(); }

void TFormReport::DaxButtonSmall3Click() { MainForm.OpenHowToPage(); }

void TFormReport::SunImage3MouseMove(Qt::MouseButtons buttons) {
    // The drag is handed to the window system, which moves the frameless window itself.
    if (buttons & Qt::LeftButton) skin::SystemMove(this);
}
