// The controls of the main window at their places, and the chrome handlers.
#include <cmath>
#include <tuple>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

#include "FrmMain.h"
#include "controls/FormScaling.h"
#include "controls/SkinArt.h"
#include "controls/FormBuild.h"
#include "controls/WindowDrag.h"

namespace {

// Turns a left-button release on a widget into a call.
class ClickFilter : public QObject {
public:
    // The filter is a child of the object passed in, and each use below passes the label it is
    // installed on, so the filter is deleted together with that label.
    ClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), onClick_(std::move(onClick)) {}

protected:
    // Only a left-button release is consumed and turned into the call; returning true keeps the
    // widget from seeing that release. Presses, right clicks and every other event pass on
    // unchanged. Qt sends the release to the widget that took the press, so a press on the label
    // that is released outside it still counts.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            onClick_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> onClick_;
};

// Keeps children at their distance from the right and/or bottom edge of
// their parent when it changes size (anchors akRight, akBottom).
class AnchorFilter : public QObject {
public:
    // The filter watches its parent's own resize events, and the parent owns it, so it lives
    // exactly as long as the widget it lays out.
    explicit AnchorFilter(QWidget* parent) : QObject(parent), parent_(parent) { parent->installEventFilter(this); }
    void Anchor(QWidget* child, bool right, bool bottom) {
        // The distances are measured when this is called, so the child must already be at its
        // place and the parent at its size. For example, Image11 at x 205 in the 208-wide Panel2
        // keeps a distance of 3; if Panel2 became 308 wide, the child would move to x 305.
        anchors_.push_back({child, right, bottom, parent_->width() - child->x(), parent_->height() - child->y()});
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // Returning false lets the parent handle its resize as usual. An axis that is not anchored
        // keeps the child's current coordinate.
        if (e->type() != QEvent::Resize) return false;
        for (const Anchored& a : anchors_)
            a.child->move(a.right ? parent_->width() - a.fromRight : a.child->x(),
                          a.bottom ? parent_->height() - a.fromBottom : a.child->y());
        return false;
    }

private:
    // One anchored child: which edges it follows and its distance from each at the time Anchor was
    // called.
    struct Anchored {
        QWidget* child;
        bool right, bottom;
        int fromRight, fromBottom;
    };
    // Not owned: the filter is the parent's child, so this pointer cannot outlive it.
    QWidget* parent_;
    std::vector<Anchored> anchors_;
};


// The free fonts that stand in for the fonts the window was drawn with.
constexpr const char* kSansFont = "Liberation Sans";     // for MS Sans Serif and Tahoma
constexpr const char* kTitleFont = "WenQuanYi Micro Hei";  // a gothic with Hangul, for @Gulim
constexpr const char* kArialFont = "Liberation Sans";

// The size is set in pixels, not points, so the text keeps its size in design pixels until the
// form is scaled.
QFont Font(const char* family, int pixels, bool bold = false, bool underline = false) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setUnderline(underline);
    return f;
}

// Both roles are set, so one call colours a label's text (WindowText) and a button's caption
// (ButtonText).
void SetTextColor(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    w->setPalette(pal);
}

// Without auto-fill, a child widget does not paint its Window role, and the colour would not show.
void SetBackground(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

const QColor kChrome(41, 43, 55), kPanel(219, 219, 229), kEdge(141, 141, 141), kYellow(245, 255, 91),
    kGrey(128, 128, 128);

}  // namespace

void TFormMain::CreateControls() {
    setObjectName(QStringLiteral("FormMain"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The sizes and positions below are in design pixels; ScaleForm at the end of CreateControls
    // converts them for the screen.
    setFixedSize(706, 475);
    setFont(Font(kSansFont, 11));
    SetBackground(this, kChrome);

    // Frame pictures; the title bar's background first, so the rest lie on it.
    SunImage3 = Picture(this, "SunImage3", {1, 1, 705, 37}, "FRAME_TITLE", true);
    // The status band fills the space between its shoulders: SunImage4 runs from 193 to 225, the
    // band from 225 to 506, and SunImage5 starts at 506.
    SunImage6 = Picture(this, "SunImage6", {225, 1, 281, 37}, "STATUS_BAND", true);
    SunImage4 = Picture(this, "SunImage4", {193, 1, 32, 32}, "STATUS_SHOULDER_L");
    SunImage5 = Picture(this, "SunImage5", {506, 1, 32, 32}, "STATUS_SHOULDER_R");
    // The left and right caps (224 to 237, 493 to 506) frame the Notifier, which spans 237 to 493.
    SunImage7 = Picture(this, "SunImage7", {224, 2, 13, 24}, "STATUS_LEFT");
    SunImage8 = Picture(this, "SunImage8", {493, 2, 13, 24}, "STATUS_RIGHT");
    SunImage1 = Picture(this, "SunImage1", {0, 0, 9, 31}, "FRAME_TL");
    SunImage2 = Picture(this, "SunImage2", {696, 0, 9, 31}, "FRAME_TR");
    SunImage9 = Picture(this, "SunImage9", {0, 22, 1, 439}, "FRAME_SIDE", true);
    SunImage10 = Picture(this, "SunImage10", {704, 29, 1, 428}, "FRAME_SIDE", true);
    // The bottom edge runs from 9 to 692, where the right corner begins; the left corner covers 0
    // to 13 and overlaps it.
    ImageB2 = Picture(this, "ImageB2", {9, 457, 683, 18}, "FRAME_BOTTOM", true);
    ImageB1 = Picture(this, "ImageB1", {0, 457, 13, 18}, "FRAME_BL");
    ImageB3 = Picture(this, "ImageB3", {692, 457, 13, 18}, "FRAME_BR");

    // The controls in tab order: creation order is the order of the focus
    // chain, and the frame pictures created above stay beneath the rest.
    // The product name.
    Label2 = Place<QLabel>(this, "Label2", 10, 16, 0, 0);
    // The label is placed with a zero size and fitted to its text by adjustSize only once the font
    // is set.
    Label2->setFont(Font(kTitleFont, 12, true));
    SetTextColor(Label2, Qt::yellow);
    Label2->adjustSize();

    // The Copy button strip.
    Image19 = Picture(this, "Image19", {583, 421, 13, 29}, "STRIP_LEFT");
    // The button sits between its strip ends: Image19 ends at 596, the button covers 596 to 672,
    // and Image18 starts at 672.
    ButtonCopy = Place<TDaxButton>(this, "ButtonCopy", 596, 421, 76, 29);
    ButtonCopy->setFont(Font(kSansFont, 11, true));
    ButtonCopy->CaptionColor = kYellow;
    // With StrongFocus the button takes focus by both tab and click, so it joins the focus chain
    // set by creation order.
    ButtonCopy->setFocusPolicy(Qt::StrongFocus);
    ButtonCopy->PicPos = TPicPos::pLeft;
    ButtonCopy->PicTrans = false;
    ButtonCopy->PicTransColor = Qt::black;
    ButtonCopy->PicOffSet = -28;
    Image18 = Picture(this, "Image18", {672, 421, 13, 29}, "STRIP_RIGHT");

    // Title bar buttons and the status line.
    const std::pair<TDaxButtonSmall**, std::pair<const char*, const char*>> titleButtons[] = {
        {&XP_ButtonSmall1, {"XP_ButtonSmall1", "GLYPH_MIN"}},
        {&XP_ButtonSmall2, {"XP_ButtonSmall2", "GLYPH_HELP"}},
        {&XP_ButtonSmall3, {"XP_ButtonSmall3", "GLYPH_CLOSE"}},
    };
    // The three buttons sit at x 616, 640 and 664, 24 apart; each is 18 wide, so the last one ends
    // at 682.
    int left = 616;
    for (auto [button, what] : titleButtons) {
        *button = Place<TDaxButtonSmall>(this, what.first, left, 10, 18, 18);
        (*button)->SetGlyph(skin::Bitmap(what.second));
        (*button)->PicPos = TPicPos::pTop;
        (*button)->PicTrans = true;
        (*button)->PicTransColor = Qt::red;
        (*button)->PicOffSet = 2;
        left += 24;
    }
    connect(XP_ButtonSmall1, &QAbstractButton::clicked, this, [this] { XP_ButtonSmall1Click(); });
    connect(XP_ButtonSmall2, &QAbstractButton::clicked, this, [this] { XP_ButtonSmall2Click(); });
    connect(XP_ButtonSmall3, &QAbstractButton::clicked, this, [this] { XP_ButtonSmall3Click(); });

    Notifier = Place<TsPanel>(this, "Notifier", 237, 4, 256, 20);
    Notifier->setFont(Font(kSansFont, 11, true));
    Notifier->CaptionColor = kYellow;
    Notifier->SkinSection = QStringLiteral("TsPanel");
    Notifier->PaintingColor = kChrome;
    Notifier->Background = skin::Bitmap("STATUS_CENTRE");
    Notifier->BackgroundPercent = 100;
    Notifier->Bevel = false;
    // The status text shown before any device answers; ShowStatus replaces it later.
    Notifier->setText(QStringLiteral("Waiting For iPad"));

    // Settings column.
    Panel2 = Place<QWidget>(this, "Panel2", 492, 56, 208, 356);
    SetBackground(Panel2, kPanel);
    Image10 = Picture(Panel2, "Image10", {0, 0, 3, 3}, "PANEL_TL");
    Image11 = Picture(Panel2, "Image11", {205, 0, 3, 3}, "PANEL_TR");
    Image12 = Picture(Panel2, "Image12", {0, 352, 5, 4}, "PANEL_BL");
    Image13 = Picture(Panel2, "Image13", {203, 352, 5, 4}, "PANEL_BR");
    // The three corners that are not at the top left follow Panel2's right and/or bottom edge.
    // Image10 stays at 0,0 by itself, so it needs no anchor.
    auto* anchors = new AnchorFilter(Panel2);
    anchors->Anchor(Image11, true, false);
    anchors->Anchor(Image12, false, true);
    anchors->Anchor(Image13, true, true);

    // Every group lies in Panel2 at x 7 and is 193 wide; only its top and height differ.
    auto group = [this](const char* name, int top, int height) {
        auto* g = Place<TXP_GroupBox>(Panel2, name, 7, top, 193, height);
        g->BorderColor = kGrey;
        g->CaptionColor = kGrey;
        g->Color = kPanel;
        return g;
    };
    auto smallButton = [](QWidget* parent, const char* name, QRect at, bool bold, const QColor& color) {
        auto* b = Place<TXP_ButtonSmall>(parent, name, at.x(), at.y(), at.width(), at.height());
        b->setFont(Font(kSansFont, 11, bold));
        b->CaptionColor = color;
        b->PicPos = TPicPos::pTop;
        b->PicTrans = false;
        b->PicTransColor = Qt::black;
        b->PicOffSet = 2;
        return b;
    };
    auto radio = [](QWidget* parent, const char* name, QRect at, const char* caption) {
        auto* r = Place<TXP_RadioBox>(parent, name, at.x(), at.y(), at.width(), at.height());
        r->setText(QString::fromLatin1(caption));
        r->GroupIndex = 0;
        r->Color = kPanel;
        return r;
    };

    GroupAlbum = group("GroupAlbum", 2, 161);
    GroupAlbum->setTitle(QStringLiteral("Select Album"));
    Buttonlibrary = smallButton(GroupAlbum, "Buttonlibrary", {8, 19, 81, 20}, true, Qt::black);
    Buttonlibrary->setToolTip(QStringLiteral("Photos synch with iTunes"));
    Buttoncamera = smallButton(GroupAlbum, "Buttoncamera", {88, 20, 80, 19}, false, Qt::black);
    Buttoncamera->setToolTip(QStringLiteral("Photos taken with iPhone camera"));
    // StyleSourceButton sets each button's top and height right away, so the library button starts
    // out as the active source, whatever its placed rectangle says.
    StyleSourceButton(Buttonlibrary, true);
    StyleSourceButton(Buttoncamera, false);
    for (TXP_ButtonSmall* source : {Buttonlibrary, Buttoncamera})
        connect(source, &QAbstractButton::clicked, this, [this, source] { ButtonlibraryClick(source); });
    AlbumsListBox = Place<TSunListBox>(GroupAlbum, "AlbumsListBox", 8, 39, 177, 114);
    AlbumsListBox->SetColors(QColor(218, 225, 234), kEdge);
    AlbumsListBox->SetItemHeight(16);
    AlbumsListBox->OnClick = [this] { AlbumsListBoxClick(); };
    AlbumsListBox->OnKeySelect = [this] { AlbumsListBoxKeySelect(); };

    GroupCopyPath = group("GroupCopyPath", 170, 55);
    GroupCopyPath->setTitle(QStringLiteral("Backup Path"));
    Path = Place<TSunSafeEdit>(GroupCopyPath, "Path", 8, 23, 113, 19);
    // Read-only: the path changes only through the folder dialog, from ButtonOpenClick or from
    // CopyOutPhotoClick when the folder is missing.
    Path->setReadOnly(true);
    Path->SetColors(QColor(218, 225, 234), kEdge, QColor(65, 67, 64), QColor(218, 225, 234));
    ButtonOpen = smallButton(GroupCopyPath, "ButtonOpen", {120, 23, 64, 19}, true, Qt::black);

    GroupBoxRes = group("GroupBoxRes", 226, 65);
    GroupBoxRes->setTitle(QStringLiteral("Backup Resolution"));
    // RadioResolutionClick reads these in the order High, Mid, Low, Lowest and stores 1 to 4, so
    // this order matters.
    RadioHigh = radio(GroupBoxRes, "RadioHigh", {12, 18, 93, 17}, "Full Resolution");
    RadioMid = radio(GroupBoxRes, "RadioMid", {114, 18, 69, 17}, "120*160");
    RadioLow = radio(GroupBoxRes, "RadioLow", {12, 38, 52, 17}, "76*76");
    RadioLowest = radio(GroupBoxRes, "RadioLowest", {114, 38, 69, 17}, "55*55");
    RadioHigh->setChecked(true);

    GroupBoxFF = group("GroupBoxFF", 298, 52);
    GroupBoxFF->setTitle(QStringLiteral("Backup File Format"));
    // RadioFileFormatClick maps BMP to 1 and Jpeg to 2.
    RadioJpeg = radio(GroupBoxFF, "RadioJpeg", {44, 21, 41, 17}, "Jpeg");
    RadioBMP = radio(GroupBoxFF, "RadioBMP", {112, 21, 43, 17}, "BMP");
    RadioJpeg->setChecked(true);

    // Thumbnail grid.
    ImagesBox = Place<TSunScrollBox>(this, "ImagesBox", 8, 56, 481, 377);
    ImagesBox->SetColor(kPanel);
    ImagesBox->BorderColor = kEdge;
    ImagesBox->OnMouseDown = [this](QMouseEvent* e) { ImagesBoxMouseDown(*e); };
    ImagesBox->OnMouseUp = [this](QMouseEvent* e) { ImagesBoxMouseUp(*e); };
    ImagesBox->OnVScroll = [this](int position) { ImagesBoxVScroll(position); };

    // The "File" tab.
    PanelSelect = Place<QLabel>(this, "PanelSelect", 9, 37, 65, 22);
    PanelSelect->setText(QStringLiteral("File"));
    PanelSelect->setAlignment(Qt::AlignCenter);
    PanelSelect->setFont(Font(kSansFont, 11, true, true));
    SetTextColor(PanelSelect, Qt::black);
    SetBackground(PanelSelect, kPanel);
    PanelSelect->setCursor(Qt::PointingHandCursor);
    // Clicking the tab opens the main popup just below it (PanelSelectClick); the filter belongs
    // to the label.
    PanelSelect->installEventFilter(new ClickFilter(PanelSelect, [this] { PanelSelectClick(); }));
    Image6 = Picture(PanelSelect, "Image6", {0, 0, 3, 3}, "PANEL_TL");
    Image7 = Picture(PanelSelect, "Image7", {62, 0, 3, 3}, "PANEL_TR");
    Image22 = Picture(PanelSelect, "Image22", {-2, 21, 137, 1}, "TAB_LINE", true);

    // The site label.
    Label3 = Place<QLabel>(this, "Label3", 16, 442, 132, 16);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->setFont(Font(kSansFont, 13));
    SetTextColor(Label3, Qt::yellow);
    Label3->installEventFilter(new ClickFilter(Label3, [this] { Label3Click(); }));
    // An answer's caption can be long: it lies beneath Copy instead of taking its clicks.
    Label3->stackUnder(ButtonCopy);

    // The update panel, hidden until an update answer shows it.
    // A raised one-pixel edge, inside which the button bar sits.
    auto* panelInfo = Place<QFrame>(this, "PanelInfo", 152, 144, 393, 137);
    panelInfo->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelInfo = panelInfo;
    SetBackground(PanelInfo, QColor(187, 194, 205));
    PanelInfoTitle = Place<QLabel>(PanelInfo, "PanelInfoTitle", 24, 19, 345, 62);
    PanelInfoTitle->setAlignment(Qt::AlignCenter);
    PanelInfoTitle->setWordWrap(true);
    PanelInfoTitle->setFont(Font(kArialFont, 12, true));
    SetTextColor(PanelInfoTitle, QColor(81, 81, 81));
    PanelInfoTitle->setCursor(Qt::PointingHandCursor);
    // The bar fits inside the one-pixel raised edge: x 1 to 392 and y 100 to 136 in a panel 393 by
    // 137.
    sPanel2 = Place<TsPanel>(PanelInfo, "sPanel2", 1, 100, 391, 36);
    sPanel2->PaintingColor = QColor(187, 194, 205);
    sPanel2->Background = skin::Bitmap("INFO_BAR");
    sPanel2->Bevel = false;
    PanelInfo->hide();

    // Menus.
    PopupMenu = new TSunPopupMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    CopyOutPhoto = PopupMenu->AddItem("CopyOutPhoto");
    StopCopyPhoto = PopupMenu->AddItem("StopCopyPhoto", false);
    SelectAll = PopupMenu->AddItem("SelectAll");
    SelectNew = PopupMenu->AddItem("SelectNew");
    InvertSelect = PopupMenu->AddItem("InvertSelect");
    ClearSelect = PopupMenu->AddItem("ClearSelect");
    FoldersByDate1 = PopupMenu->AddItem("FoldersByDate1");
    HeicAsJpeg1 = PopupMenu->AddItem("HeicAsJpeg1");
    CheckUpdate1 = PopupMenu->AddItem("CheckUpdate1");
    Help1 = PopupMenu->AddItem("Help1", true, true);
    // Only Help is connected here; the copy and stop items are connected in BindCopyRun.
    connect(Help1, &QAction::triggered, this, [this] { OpenHowToPage(); });

    // The context menu repeats the main menu's items. MenuItem1 and MenuItem2 run the same
    // handlers as CopyOutPhoto and StopCopyPhoto, and ShowRunControls enables and disables each
    // pair together.
    InnerPopupMenu = new TSunPopupMenu(this);
    InnerPopupMenu->setObjectName(QStringLiteral("InnerPopupMenu"));
    MenuItem1 = InnerPopupMenu->AddItem("MenuItem1");
    MenuItem2 = InnerPopupMenu->AddItem("MenuItem2", false);
    MenuItem3 = InnerPopupMenu->AddItem("MenuItem3");
    MenuItem6 = InnerPopupMenu->AddItem("MenuItem6");
    MenuItem4 = InnerPopupMenu->AddItem("MenuItem4");
    MenuItem5 = InnerPopupMenu->AddItem("MenuItem5");
    FoldersByDate2 = InnerPopupMenu->AddItem("FoldersByDate2");
    // Both Folders By Date items pass their new checked state to one handler; the same holds for
    // the two HEIC items below.
    for (QAction* item : {FoldersByDate1, FoldersByDate2}) {
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this](bool on) { FoldersByDateClick(on); });
    }
    MenuItem7 = InnerPopupMenu->AddItem("MenuItem7");
    for (QAction* item : {HeicAsJpeg1, MenuItem7}) {
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this](bool on) { HeicAsJpegClick(on); });
    }
    // Each row pairs a main-menu item with its context-menu twin and the member handler both run.
    // The handler is copied into the lambda with an init-capture because a C++17 lambda cannot
    // capture a structured binding.
    for (auto [main, inner, handler] : {std::tuple{SelectAll, MenuItem3, &TFormMain::SelectAllClick},
                                        std::tuple{SelectNew, MenuItem6, &TFormMain::SelectNewClick},
                                        std::tuple{InvertSelect, MenuItem4, &TFormMain::InvertSelectClick},
                                        std::tuple{ClearSelect, MenuItem5, &TFormMain::ClearSelectClick}})
        for (QAction* item : {main, inner}) connect(item, &QAction::triggered, this, [this, handler = handler] { (this->*handler)(); });
    // With a custom policy, a right click on the grid emits its position in the grid's own
    // coordinates to ImagesBoxContextMenu, instead of opening a default menu.
    ImagesBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ImagesBox, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ImagesBoxContextMenu(at); });

    // The surfaces that drag the window: the window itself, the frame
    // pictures, the product name, the status line and the settings column.
    for (QWidget* surface : std::initializer_list<QWidget*>{
             this, SunImage1, SunImage2, SunImage3, SunImage4, SunImage5, SunImage6, SunImage7, SunImage8, SunImage9,
             SunImage10, ImageB1, ImageB2, ImageB3, Label2, Notifier, Panel2})
        skin::BindMouseMove(surface, [this](Qt::MouseButtons buttons) { APPMoesemove(buttons); });

    // Laid out for 96 pixels per inch.
    const int dpi = skin::ScreenDpi(this);
    skin::ScaleForm(this, dpi);
    // The menus are windows of their own, which ScaleForm leaves alone.
    for (TSunPopupMenu* menu : {PopupMenu, InnerPopupMenu}) {
        // The menus take the scaled window font and the same ratio; at 144 dpi that ratio is 1.5.
        menu->setFont(font());
        skin::SetPixelScale(menu, static_cast<double>(dpi) / skin::DesignDpi);
    }
}

void TFormMain::StyleSourceButton(TXP_ButtonSmall* button, bool active) {
    // The active source stands a pixel higher, in bold black; the other in
    // the dark shadow colour of the classic desktop scheme.
    const double k = skin::PixelScale(button);
    // The rectangle is worked out from the design values times the button's scale, so calling this
    // again does not add up. At a scale of 1.5, the active button gets top lround(28.5) = 29 and
    // height 30; the other gets top 30 and height 29. The x position and width are left as they
    // are.
    button->setGeometry(button->x(), static_cast<int>(std::lround((active ? 19 : 20) * k)), button->width(),
                        static_cast<int>(std::lround((active ? 20 : 19) * k)));
    QFont font = button->font();
    font.setBold(active);
    button->setFont(font);
    button->CaptionColor = active ? QColor(Qt::black) : QColor(105, 105, 105);
    button->update();
}

void TFormMain::APPMoesemove(Qt::MouseButtons buttons) {
    // The move starts only while the left button is held; other buttons do nothing.
    if (buttons & Qt::LeftButton) skin::SystemMove(this);
}

void TFormMain::PanelSelectClick() {
    // The window has no frame, so its position is its client area's.
    PopupMenu->popup(mapToGlobal(QPoint(PanelSelect->x(), PanelSelect->y() + PanelSelect->height())));
}

void TFormMain::XP_ButtonSmall1Click() {
    // The whole program goes to the task bar, not just this window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::Popup) w->showMinimized();
}

// The help button opens the same page as the Help item in the main menu.
void TFormMain::XP_ButtonSmall2Click() { OpenHowToPage(); }

// The close button closes this window through close(), the same way a normal close request would.
void TFormMain::XP_ButtonSmall3Click() { close(); }
