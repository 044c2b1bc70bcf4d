// The main window and the report dialog as drawn: every control where the
// layout puts it, the menus, the surfaces that drag, the chrome buttons, the
// dialog over the main window, and pictures of both for people to look at.
#include <filesystem>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

#include "CommandText.h"
#include "FrmMain.h"
#include "FrmReport.h"
#include "GuiSupport.h"
#include "LogClass.h"
#include "Settings.h"
#include "TestSupport.h"
#include "controls/TButton2.h"
#include "controls/WindowDrag.h"

namespace {

// Ends whatever connectors a test left, and starts each test from default settings.
struct ConnectorSweep {
    // Deleting the user registry file before the form is built makes each test read default
    // settings; a test that writes its own settings file must do so after this sweep is
    // constructed.
    ConnectorSweep() { std::filesystem::remove(UserRegistryPath()); }
    // Runs after every other local of the test has been destroyed, since the sweep is declared
    // first in each test.
    ~ConnectorSweep() {
        // Looks up a connector window by class and title and destroys it, then searches again; the
        // loop ends only once a destroyed connector can no longer be found, so any number of
        // leftovers are cleared.
        while (wm::HWND c = wm::FindWindowA(px::ConnectorClass, px::ConnectorTitle))
            static_cast<void>(wm::SendMessageA(c, wm::WM_DESTROY, 1, 1));
    }
};

// Counts the system moves the windows ask for.
struct MoveCounter {
    // Each requested system move appends the widget passed to the hook, in order; tests clear it
    // before each probe and read its size and first entry.
    std::vector<QWidget*> moved;
    MoveCounter() {
        // Replaces the system move with a recorder, so no real window drag happens during the
        // tests; the lambda captures this, which is why the destructor must reset the action
        // before the counter goes away.
        skin::SetSystemMoveAction([this](QWidget* w) { moved.push_back(w); });
    }
    ~MoveCounter() { skin::SetSystemMoveAction(nullptr); }
};

// Builds the output path from the binary folder and creates it and any missing parents; an
// existing folder is not an error. The trailing slash lets callers append a file name directly.
std::string OutputFolder() {
    const std::string dir = pxtest::BinDir() + "../tests/gui-output/";
    std::filesystem::create_directories(dir);
    return dir;
}

// Reads the visible text of the kinds of control the layout tables use, trying each type in turn
// and taking the first match; Qt types go through qobject_cast, the skinned ones through
// dynamic_cast. Any other widget yields an empty string, so image and frame controls compare equal
// to an empty caption.
std::string Caption(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
    if (auto* p = dynamic_cast<TsPanel*>(w)) return p->text().toStdString();
    if (auto* g = dynamic_cast<TXP_GroupBox*>(w)) return g->title().toStdString();
    if (auto* r = dynamic_cast<TXP_RadioBox*>(w)) return r->text().toStdString();
    return {};
}

// One expected control: its object name, the object name of its parent widget, its geometry in
// parent coordinates and its caption.
struct Placed {
    const char* name;
    const char* parent;
    QRect at;  // width -1: sized to its text
    const char* caption;
};

// Every control of the main window, after the texts are applied with no language file.
const Placed kMainControls[] = {
    {"SunImage1", "FormMain", {0, 0, 9, 31}, ""},
    {"SunImage2", "FormMain", {696, 0, 9, 31}, ""},
    {"SunImage3", "FormMain", {1, 1, 705, 37}, ""},
    {"SunImage6", "FormMain", {225, 1, 281, 37}, ""},
    {"SunImage7", "FormMain", {224, 2, 13, 24}, ""},
    {"SunImage8", "FormMain", {493, 2, 13, 24}, ""},
    {"SunImage4", "FormMain", {193, 1, 32, 32}, ""},
    {"SunImage5", "FormMain", {506, 1, 32, 32}, ""},
    {"SunImage9", "FormMain", {0, 22, 1, 439}, ""},
    {"SunImage10", "FormMain", {704, 29, 1, 428}, ""},
    {"ImageB1", "FormMain", {0, 457, 13, 18}, ""},
    {"ImageB2", "FormMain", {9, 457, 683, 18}, ""},
    {"ImageB3", "FormMain", {692, 457, 13, 18}, ""},
    {"Label2", "FormMain", {10, 16, -1, -1}, "Velmora Pixferry"},
    {"Notifier", "FormMain", {237, 4, 256, 20}, "Waiting For iPad"},
    {"XP_ButtonSmall1", "FormMain", {616, 10, 18, 18}, ""},
    {"XP_ButtonSmall2", "FormMain", {640, 10, 18, 18}, ""},
    {"XP_ButtonSmall3", "FormMain", {664, 10, 18, 18}, ""},
    {"PanelSelect", "FormMain", {9, 37, 65, 22}, "File"},
    {"Image6", "PanelSelect", {0, 0, 3, 3}, ""},
    {"Image7", "PanelSelect", {62, 0, 3, 3}, ""},
    {"Image22", "PanelSelect", {-2, 21, 137, 1}, ""},
    {"ImagesBox", "FormMain", {8, 56, 481, 377}, ""},
    {"Panel2", "FormMain", {492, 56, 208, 356}, ""},
    {"Image10", "Panel2", {0, 0, 3, 3}, ""},
    {"Image11", "Panel2", {205, 0, 3, 3}, ""},
    {"Image12", "Panel2", {0, 352, 5, 4}, ""},
    {"Image13", "Panel2", {203, 352, 5, 4}, ""},
    {"GroupAlbum", "Panel2", {7, 2, 193, 161}, "Select Albums"},
    {"Buttonlibrary", "GroupAlbum", {8, 19, 81, 20}, "Photo Library"},
    {"Buttoncamera", "GroupAlbum", {88, 20, 80, 19}, "Saved Photos"},
    {"AlbumsListBox", "GroupAlbum", {8, 39, 177, 114}, ""},
    {"GroupCopyPath", "Panel2", {7, 170, 193, 55}, "backup path"},
    {"Path", "GroupCopyPath", {8, 23, 113, 19}, ""},
    {"ButtonOpen", "GroupCopyPath", {120, 23, 64, 19}, "Browse..."},
    {"GroupBoxRes", "Panel2", {7, 226, 193, 65}, "backup resolution"},
    {"RadioHigh", "GroupBoxRes", {12, 18, 93, 17}, "Full Resolution"},
    {"RadioMid", "GroupBoxRes", {114, 18, 69, 17}, "120*160"},
    {"RadioLow", "GroupBoxRes", {12, 38, 52, 17}, "76*76"},
    {"RadioLowest", "GroupBoxRes", {114, 38, 69, 17}, "55*55"},
    {"GroupBoxFF", "Panel2", {7, 298, 193, 52}, "backup format"},
    {"RadioJpeg", "GroupBoxFF", {44, 21, 41, 17}, "Jpeg"},
    {"RadioBMP", "GroupBoxFF", {112, 21, 43, 17}, "BMP"},
    {"Label3", "FormMain", {16, 442, -1, -1}, kRefusedSite},
    {"Image19", "FormMain", {583, 421, 13, 29}, ""},
    {"ButtonCopy", "FormMain", {596, 421, 76, 29}, "Copy"},
    {"Image18", "FormMain", {672, 421, 13, 29}, ""},
    {"PanelInfo", "FormMain", {152, 144, 393, 137}, ""},
    {"PanelInfoTitle", "PanelInfo", {24, 19, 345, 62}, ""},
    {"sPanel2", "PanelInfo", {1, 100, 391, 36}, ""},
    {"ButtonInfoOK", "PanelInfo", {98, 106, 75, 24}, "Ok"},
    {"ButtonInfoCancel", "PanelInfo", {190, 106, 118, 24}, "Remind Me Later"},
};

// SCOPED_TRACE tags every failure with the control's name; a failed ASSERT returns from this
// helper only, so the calling loop goes on to the next control.
void ExpectPlaced(QWidget* root, const Placed& c) {
    SCOPED_TRACE(c.name);
    auto* w = root->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName().toStdString(), c.parent);
    // A negative width selects the text-sized check: only the top-left is compared and the width
    // must fit the size hint. For Label2 at {10, 16, -1, -1} only the point (10, 16) is matched,
    // and for the report's Label1 at {88, 72, -1, 13} the height of 13 is not checked either.
    if (c.at.width() < 0) {
        EXPECT_EQ(w->pos(), c.at.topLeft());
        EXPECT_GE(w->width(), w->sizeHint().width());  // the whole text shows
    } else {
        EXPECT_EQ(w->geometry(), c.at);
    }
    EXPECT_EQ(Caption(w), c.caption);
}

// Renders the widget with its children into an image and reads one pixel in the widget's own
// coordinates, so the colour is what is finally painted there.
QColor Pixel(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

TEST(WindowLayout, EveryControlAtItsPlaceWithItsCaption) {
    ConnectorSweep sweep;
    TFormMain form;
    form.show();
    // The frame pieces fill this size exactly: the bottom row ImageB1..ImageB3 starts at y 457
    // with height 18, ending at 475, and ImageB3 at x 692 with width 13 ends at 705, one pixel
    // inside the 706 width.
    EXPECT_EQ(form.size(), QSize(706, 475));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.windowTitle().toStdString(), "velmorapixferry");
    // windowHandle() gives a native window only after show(), so this check must follow
    // form.show().
    EXPECT_EQ(form.windowHandle()->title(), QGuiApplication::applicationDisplayName());
    // The table is checked in its own order, so a missing control fails only its own entry and the
    // rest are still checked.
    for (const Placed& c : kMainControls) ExpectPlaced(&form, c);

    // Start states.
    EXPECT_TRUE(Control<TXP_RadioBox>(form, "RadioHigh").isChecked());
    // Jpeg is the default backup format, matching the fresh settings left by the sweep.
    EXPECT_TRUE(Control<TXP_RadioBox>(form, "RadioJpeg").isChecked());
    EXPECT_FALSE(Control<QWidget>(form, "PanelInfo").isVisible());
    EXPECT_TRUE(Control<TSunSafeEdit>(form, "Path").isReadOnly());
    EXPECT_EQ(Control<TXP_ButtonSmall>(form, "Buttonlibrary").toolTip().toStdString(), "Photos synch with iTunes");
    EXPECT_EQ(Control<TXP_ButtonSmall>(form, "Buttoncamera").toolTip().toStdString(),
              "Photos taken with iPhone camera");
    EXPECT_EQ(Control<TSunScrollBox>(form, "ImagesBox").horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // An item height of 16 rows lets 7 full items fit the list's 114-pixel height.
    EXPECT_EQ(Control<TSunListBox>(form, "AlbumsListBox").ItemHeight(), 16);

    // Fonts and colours that carry meaning.
    struct Look {
        QWidget* w;
        int pixels;
        bool bold;
    } fonts[] = {
        {&form, 11, false},
        {&Control<QLabel>(form, "Label2"), 12, true},
        {&Control<TsPanel>(form, "Notifier"), 11, true},
        {&Control<QLabel>(form, "PanelSelect"), 11, true},
        {&Control<QLabel>(form, "Label3"), 13, false},
        {&Control<TDaxButton>(form, "ButtonCopy"), 11, true},
        {&Control<TXP_ButtonSmall>(form, "Buttonlibrary"), 11, true},
        {&Control<TXP_ButtonSmall>(form, "Buttoncamera"), 11, false},
        {&Control<QLabel>(form, "PanelInfoTitle"), 12, true},
    };
    // Checks pixel size rather than point size, so the result does not depend on the screen's
    // resolution.
    for (const Look& f : fonts) {
        SCOPED_TRACE(f.w->objectName().toStdString());
        EXPECT_EQ(f.w->font().pixelSize(), f.pixels);
        EXPECT_EQ(f.w->font().bold(), f.bold);
    }
    EXPECT_TRUE(Control<QLabel>(form, "PanelSelect").font().underline());
    EXPECT_EQ(Control<TsPanel>(form, "Notifier").CaptionColor, QColor(245, 255, 91));
    EXPECT_EQ(Control<TDaxButton>(form, "ButtonCopy").CaptionColor, QColor(245, 255, 91));
    EXPECT_EQ(Control<QLabel>(form, "Label3").palette().color(QPalette::WindowText), QColor(Qt::yellow));
    EXPECT_EQ(Control<QLabel>(form, "Label2").palette().color(QPalette::WindowText), QColor(Qt::yellow));
    // (300, 445) lies below ImagesBox, whose bottom is 56 + 377 = 433, and above the bottom frame
    // row at 457, so it shows the window's own background.
    EXPECT_EQ(Pixel(&form, {300, 445}), QColor(41, 43, 55));                                 // the window
    // GroupAlbum ends at y 2 + 161 = 163 and GroupCopyPath begins at 170, so y 166 is bare panel
    // between them.
    EXPECT_EQ(Pixel(&Control<QWidget>(form, "Panel2"), {100, 166}), QColor(219, 219, 229));  // between two groups
    EXPECT_EQ(Pixel(&Control<TSunScrollBox>(form, "ImagesBox"), {100, 100}), QColor(219, 219, 229));
    EXPECT_EQ(Pixel(&Control<QLabel>(form, "PanelSelect"), {5, 12}), QColor(219, 219, 229));

    // Tab order of the window's direct children.
    QWidget* const copy = &Control<TDaxButton>(form, "ButtonCopy");
    // The expected tab order of the form's direct children, starting from ButtonCopy.
    QWidget* order[] = {copy,
                        &Control<TDaxButtonSmall>(form, "XP_ButtonSmall1"),
                        &Control<TDaxButtonSmall>(form, "XP_ButtonSmall2"),
                        &Control<TDaxButtonSmall>(form, "XP_ButtonSmall3"),
                        &Control<TsPanel>(form, "Notifier"),
                        &Control<QWidget>(form, "Panel2"),
                        &Control<TSunScrollBox>(form, "ImagesBox"),
                        &Control<QLabel>(form, "PanelSelect"),
                        &Control<QWidget>(form, "PanelInfo")};
    // Walks the circular focus chain once round, back to the Copy button, keeping only listed
    // widgets whose parent is the form itself; nested controls and unlisted children are skipped.
    std::vector<QWidget*> chain;  // the focus chain from the Copy button, direct children only
    chain.push_back(copy);
    for (QWidget* w = copy->nextInFocusChain(); w != copy; w = w->nextInFocusChain())
        if (w->parentWidget() == &form && std::find(std::begin(order), std::end(order), w) != std::end(order))
            chain.push_back(w);
    // Comparing whole vectors checks both that every listed child is in the chain and that they
    // come in this order.
    EXPECT_EQ(chain, std::vector<QWidget*>(std::begin(order), std::end(order)));

    // The corner pictures of the settings column keep to their corners.
    Control<QWidget>(form, "Panel2").resize(300, 400);
    EXPECT_EQ(Control<TSunImage>(form, "Image10").pos(), QPoint(0, 0));
    EXPECT_EQ(Control<TSunImage>(form, "Image11").pos(), QPoint(297, 0));
    EXPECT_EQ(Control<TSunImage>(form, "Image12").pos(), QPoint(0, 396));
    EXPECT_EQ(Control<TSunImage>(form, "Image13").pos(), QPoint(295, 396));
    form.close();
}

TEST(WindowLayout, LanguageFileCaptionsReachTheSkinnedControls) {
    ConnectorSweep sweep;
    // Writes a registry export that sets LA to "yy" under the settings key, which names the
    // language file written next to the binary below.
    pxtest::WriteFile(UserRegistryPath(), "Windows Registry Editor Version 5.00\n\n[" + std::string(SettingsKey) +
                                              "]\n\"LA\"=\"yy\"\n");
    const std::string lng = pxtest::BinDir() + "yy.lng";
    std::string lines;
    for (int id = 0; id <= 62; ++id) lines += id == 37 ? "\n" : "T" + std::to_string(id) + "\n";
    pxtest::WriteFile(lng, lines);
    {
        TFormMain form;
        TFormReport report(form);
        // The language file is deleted once both forms exist, so the checks below pass only if the
        // texts were taken while the forms were built.
        std::filesystem::remove(lng);
        const std::pair<QWidget*, const char*> captions[] = {
            {&Control<QLabel>(form, "PanelSelect"), "T0"},
            {&Control<TDaxButton>(form, "ButtonCopy"), "T1"},
            {&Control<TsPanel>(form, "Notifier"), "T3"},
            {&Control<TXP_GroupBox>(form, "GroupAlbum"), "T8"},
            {&Control<TXP_ButtonSmall>(form, "Buttonlibrary"), "T15"},
            {&Control<TXP_ButtonSmall>(form, "Buttoncamera"), "T16"},
            {&Control<TXP_GroupBox>(form, "GroupCopyPath"), "T18"},
            {&Control<TXP_ButtonSmall>(form, "ButtonOpen"), "T9"},
            {&Control<TXP_GroupBox>(form, "GroupBoxRes"), "T17"},
            {&Control<TXP_GroupBox>(form, "GroupBoxFF"), "T19"},
            {report.Label1, "T36"}, {report.OpenDir, "Open Directory"}, {report.CloseButton, "T14"},
            {&Control<TButton2>(form, "ButtonInfoOK"), "T13"},
            {&Control<TButton2>(form, "ButtonInfoCancel"), "T20"},
        };
        // Each expected caption is the text of the id that control reads; OpenDir is the one here
        // that keeps its default text.
        for (auto [w, text] : captions) {
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_EQ(Caption(w), text);
        }
        EXPECT_EQ(Control<QAction>(form, "Help1").text().toStdString(), "T11");
        EXPECT_EQ(Control<QAction>(form, "MenuItem5").text().toStdString(), "T7");
        EXPECT_EQ(Control<QAction>(form, "SelectNew").text().toStdString(), "T60");
        EXPECT_EQ(Control<QAction>(form, "MenuItem6").text().toStdString(), "T60");
        EXPECT_EQ(Control<QAction>(form, "FoldersByDate1").text().toStdString(), "T61");
        EXPECT_EQ(Control<QAction>(form, "FoldersByDate2").text().toStdString(), "T61");
        EXPECT_EQ(Control<QAction>(form, "HeicAsJpeg1").text().toStdString(), "T62");
        EXPECT_EQ(Control<QAction>(form, "MenuItem7").text().toStdString(), "T62");
        form.close();
    }
    // Removes the settings written above so the language choice does not reach the next test.
    std::filesystem::remove(UserRegistryPath());
}

TEST(WindowLayout, MenusHoldTheirItemsInOrder) {
    ConnectorSweep sweep;
    TFormMain form;
    // One expected menu entry: object name, caption, enabled state, and the column that ColumnOf
    // reports for it.
    struct Item {
        const char* name;
        const char* caption;
        bool enabled;
        int column;
    };
    // Help1 is the only entry in column 1 and Stop starts disabled, since no copy is running.
    const Item mainMenu[] = {
        {"CopyOutPhoto", "Copy", true, 0},        {"StopCopyPhoto", "Stop", false, 0},
        {"SelectAll", "Select All", true, 0},     {"SelectNew", "Select New", true, 0},
        {"InvertSelect", "Invert Select", true, 0},
        {"ClearSelect", "Clear Select", true, 0}, {"FoldersByDate1", "Folders by date", true, 0},
        {"HeicAsJpeg1", "HEIC photos as JPEG", true, 0}, {"CheckUpdate1", "Check Update", true, 0},
        {"Help1", "Help", true, 1},
    };
    const Item contextMenu[] = {
        {"MenuItem1", "Copy", true, 0},          {"MenuItem2", "Stop", false, 0},
        {"MenuItem3", "Select All", true, 0},    {"MenuItem6", "Select New", true, 0},
        {"MenuItem4", "Invert Select", true, 0},
        {"MenuItem5", "Clear Select", true, 0},  {"FoldersByDate2", "Folders by date", true, 0},
        {"MenuItem7", "HEIC photos as JPEG", true, 0},
    };
    // Generic over the array type so both tables share one check; popping the menu up first makes
    // Items() reflect the shown menu, and a failed size ASSERT returns from this lambda only. The
    // menu is hidden afterwards so the next check starts with none open.
    auto check = [](TSunPopupMenu* menu, const auto& expected) {
        SCOPED_TRACE(menu->objectName().toStdString());
        menu->popup(QPoint(0, 0));
        const QList<QAction*> items = menu->Items();
        ASSERT_EQ(static_cast<std::size_t>(items.size()), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(items[i]->objectName().toStdString(), expected[i].name);
            EXPECT_EQ(items[i]->text().toStdString(), expected[i].caption);
            EXPECT_EQ(items[i]->isEnabled(), expected[i].enabled);
            EXPECT_EQ(menu->ColumnOf(items[i]), expected[i].column);
        }
        menu->hide();
    };
    TSunPopupMenu& popupMenu = Control<TSunPopupMenu>(form, "PopupMenu");
    TSunPopupMenu& innerPopupMenu = Control<TSunPopupMenu>(form, "InnerPopupMenu");
    check(&popupMenu, mainMenu);
    check(&innerPopupMenu, contextMenu);

    // The "File" tab opens the main menu right under itself, wherever the window stands.
    form.show();
    // The menu should appear at the window position plus PanelSelect's top-left (9, 37) plus its
    // height 22; for (200, 150) that gives (209, 209), and for (13, 401) it gives (22, 460).
    for (QPoint at : {QPoint(200, 150), QPoint(13, 401)}) {
        SCOPED_TRACE(at.x());
        form.move(at);
        // (20, 10) lies inside the 65 by 22 tab.
        QTest::mouseClick(&Control<QLabel>(form, "PanelSelect"), Qt::LeftButton, {}, QPoint(20, 10));
        EXPECT_TRUE(popupMenu.isVisible());
        EXPECT_EQ(popupMenu.pos(), at + QPoint(9, 37 + 22));
        popupMenu.hide();
    }

    // A right click on the grid opens the context menu where it was made.
    QWidget* grid = Control<TSunScrollBox>(form, "ImagesBox").viewport();
    // The event carries both the local point and its global position; the menu is expected at the
    // global one.
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(40, 30), grid->mapToGlobal(QPoint(40, 30)));
    QApplication::sendEvent(grid, &right);
    EXPECT_TRUE(innerPopupMenu.isVisible());
    // Only the context menu opens; the main menu stays closed.
    EXPECT_FALSE(popupMenu.isVisible());
    EXPECT_EQ(innerPopupMenu.pos(), grid->mapToGlobal(QPoint(40, 30)));
    form.close();
}

// A move with the given buttons, sent to the widget as the mouse would.
void MoveOver(QWidget* w, QPoint at, Qt::MouseButtons held) {
    // The event's own button is NoButton because a move triggers no button; the held buttons go in
    // buttons(), which the drag logic reads.
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Checks every surface that may start a drag and a sample of controls that must not.
TEST(WindowLayout, OnlyTheBoundSurfacesDragTheWindow) {
    ConnectorSweep sweep;
    // Declared before the form, so the move hook is installed before any control is built and is
    // still in place when the form is destroyed.
    MoveCounter moves;
    TFormMain form;
    form.show();
    // drags means a left-button move at the given point must ask for exactly one system move,
    // always of the main form, even when the surface is a child control.
    struct Surface {
        QWidget* w;
        QPoint at;
        bool drags;
    } surfaces[] = {
        {&form, {300, 445}, true},
        {&Control<TSunImage>(form, "SunImage1"), {4, 20}, true},
        {&Control<TSunImage>(form, "SunImage2"), {4, 20}, true},
        {&Control<TSunImage>(form, "SunImage3"), {100, 20}, true},
        {&Control<TSunImage>(form, "SunImage4"), {10, 10}, true},
        {&Control<TSunImage>(form, "SunImage5"), {10, 10}, true},
        {&Control<TSunImage>(form, "SunImage6"), {100, 30}, true},
        {&Control<TSunImage>(form, "SunImage7"), {3, 3}, true},
        {&Control<TSunImage>(form, "SunImage8"), {10, 3}, true},
        {&Control<TSunImage>(form, "SunImage9"), {0, 100}, true},
        {&Control<TSunImage>(form, "SunImage10"), {0, 100}, true},
        {&Control<TSunImage>(form, "ImageB1"), {5, 5}, true},
        {&Control<TSunImage>(form, "ImageB2"), {300, 5}, true},
        {&Control<TSunImage>(form, "ImageB3"), {5, 5}, true},
        {&Control<QLabel>(form, "Label2"), {5, 5}, true},
        {&Control<TsPanel>(form, "Notifier"), {100, 10}, true},
        {&Control<QWidget>(form, "Panel2"), {100, 166}, true},
        {Control<TSunScrollBox>(form, "ImagesBox").viewport(), {100, 100}, false},
        {&Control<TSunScrollBox>(form, "ImagesBox"), {100, 100}, false},
        {&Control<TXP_GroupBox>(form, "GroupAlbum"), {100, 5}, false},
        {&Control<TXP_GroupBox>(form, "GroupBoxRes"), {100, 5}, false},
        {&Control<TXP_ButtonSmall>(form, "Buttonlibrary"), {10, 10}, false},
        {&Control<TXP_ButtonSmall>(form, "ButtonOpen"), {10, 10}, false},
        {&Control<TDaxButton>(form, "ButtonCopy"), {30, 10}, false},
        {&Control<TDaxButtonSmall>(form, "XP_ButtonSmall1"), {9, 9}, false},
        {Control<TSunListBox>(form, "AlbumsListBox").viewport(), {20, 20}, false},
        {&Control<TXP_RadioBox>(form, "RadioHigh"), {5, 8}, false},
        {&Control<TSunSafeEdit>(form, "Path"), {20, 8}, false},
        {&Control<QLabel>(form, "PanelSelect"), {30, 10}, false},
        {&Control<QLabel>(form, "Label3"), {10, 8}, false},
        {&Control<TSunImage>(form, "Image10"), {1, 1}, false},
    };
    // Each probe clears the record, then checks that a move with no button or with the right
    // button asks for nothing before trying the left button.
    for (const Surface& s : surfaces) {
        SCOPED_TRACE(s.w->objectName().toStdString() + " " + s.w->metaObject()->className());
        moves.moved.clear();
        MoveOver(s.w, s.at, Qt::NoButton);
        MoveOver(s.w, s.at, Qt::RightButton);
        EXPECT_TRUE(moves.moved.empty());
        MoveOver(s.w, s.at, Qt::LeftButton);
        // The unsigned literals match the type of size().
        EXPECT_EQ(moves.moved.size(), s.drags ? 1u : 0u);
        if (!moves.moved.empty()) {
            EXPECT_EQ(moves.moved[0], &form);
        }
    }
    form.close();
}

TEST(WindowLayout, TitleButtonsMinimiseHelpAndClose) {
    ConnectorSweep sweep;
    // Catches the URLs the program asks to open, so nothing is launched during the test.
    UrlCatcher urls;
    TFormMain form;
    TFormReport report(form);
    form.show();
    report.show();
    QTest::mouseClick(&Control<TDaxButtonSmall>(form, "XP_ButtonSmall2"), Qt::LeftButton);
    EXPECT_EQ(urls.urls, (std::vector<std::string>{
                             std::string(kRefusedSite) + "how-to-transfer-photo-from-ipad-to-computer.html"}));

    QTest::mouseClick(&Control<TDaxButtonSmall>(form, "XP_ButtonSmall1"), Qt::LeftButton);
    EXPECT_TRUE(form.isMinimized());
    // Minimising goes through the whole program, so the report dialog is minimised as well but
    // stays shown.
    EXPECT_TRUE(report.isMinimized());  // the whole program, not one window
    EXPECT_TRUE(report.isVisible());
    // Restores the form before the close test so the click reaches a normal window.
    form.showNormal();

    // Changing the backup format before closing gives the saved settings a value that differs from
    // the default, here FF as dword 1.
    form.BackupFormat = 1;
    QTest::mouseClick(&Control<TDaxButtonSmall>(form, "XP_ButtonSmall3"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // The ordinary close ran: the settings are saved.
    EXPECT_NE(pxtest::ReadFile(UserRegistryPath()).find("\"FF\"=dword:00000001"), std::string::npos);
}

// ---- the report dialog

const Placed kReportControls[] = {
    {"SunImage3", "FormReport", {0, 1, 334, 25}, ""},
    {"SunImage1", "FormReport", {0, 0, 9, 22}, ""},
    {"SunImage4", "FormReport", {325, 0, 9, 22}, ""},
    {"SunImage2", "FormReport", {8, 0, 413, 1}, ""},
    {"SunImage5", "FormReport", {1, 25, 333, 5}, ""},
    {"SunImage9", "FormReport", {0, 22, 1, 150}, ""},
    {"SunImage10", "FormReport", {333, 22, 1, 150}, ""},
    {"ImageB1", "FormReport", {0, 173, 13, 18}, ""},
    {"ImageB2", "FormReport", {13, 173, 310, 18}, ""},
    {"ImageB3", "FormReport", {321, 173, 13, 18}, ""},
    {"Label1", "FormReport", {88, 72, -1, 13}, "Copy finished, open directory?"},
    {"OpenDir", "FormReport", {48, 117, 96, 29}, "Open Directory"},
    {"CloseButton", "FormReport", {191, 117, 92, 29}, "Close"},
    {"DaxButtonSmall1", "FormReport", {257, 6, 18, 18}, ""},
    {"DaxButtonSmall3", "FormReport", {281, 6, 18, 18}, ""},
    {"DaxButtonSmall2", "FormReport", {305, 6, 18, 18}, ""},
};

TEST(ReportDialog, LayoutTextsAndHints) {
    ConnectorSweep sweep;
    TFormMain form;
    TFormReport report(form);
    // Constructing the dialog sets the global FormReport pointer to it.
    EXPECT_EQ(FormReport, &report);
    EXPECT_EQ(report.size(), QSize(334, 191));
    EXPECT_TRUE(report.windowFlags() & Qt::FramelessWindowHint);
    for (const Placed& c : kReportControls) ExpectPlaced(&report, c);
    // A fixed lower bound on top of the size-hint check in ExpectPlaced, which compares the
    // position only.
    EXPECT_GE(report.Label1->width(), 142);
    EXPECT_EQ(report.DaxButtonSmall1->toolTip().toStdString(), "Minimize");
    EXPECT_EQ(report.DaxButtonSmall2->toolTip().toStdString(), "Close");
    // The site button's tooltip is whatever the main form holds as its site address.
    EXPECT_EQ(report.DaxButtonSmall3->toolTip().toStdString(), form.SiteAddress);
    EXPECT_TRUE(report.OpenDir->font().bold());
    EXPECT_EQ(report.OpenDir->CaptionColor, QColor(245, 255, 91));
    EXPECT_EQ(report.CloseButton->CaptionColor, QColor(245, 255, 91));
    EXPECT_EQ(report.palette().color(QPalette::Window), QColor(219, 219, 229));
    // Building the dialog does not show it; that happens only through show() or ShowModal().
    EXPECT_FALSE(report.isVisible());
    form.close();
}

TEST(ReportDialog, CentredOverTheMainWindowWhereverItStands) {
    ConnectorSweep sweep;
    TFormMain form;
    TFormReport report(form);
    form.show();
    for (QPoint at : {QPoint(100, 50), QPoint(13, 7), QPoint(-40, 300)}) {
        SCOPED_TRACE(at.x());
        form.move(at);
        report.show();
        // The offset is (706 − 334) / 2 = 186 and (475 − 191) / 2 = 142; at (100, 50) the dialog
        // goes to (286, 192), and at (−40, 300) to (146, 442), so a window partly off screen is
        // followed without clamping.
        EXPECT_EQ(report.pos(), at + QPoint((706 - 334) / 2, (475 - 191) / 2));
        EXPECT_FALSE(report.mask().isEmpty());
        // The mask leaves out the top-left pixel for the rounded corner but covers the centre,
        // (334 / 2, 191 / 2) = (167, 95).
        EXPECT_FALSE(report.mask().contains(QPoint(0, 0)));  // rounded corners
        EXPECT_TRUE(report.mask().contains(QPoint(167, 95)));
        report.close();
        EXPECT_FALSE(report.isVisible());
    }
    form.close();
}

TEST(ReportDialog, ButtonsOpenTheFolderCloseAndMinimise) {
    ConnectorSweep sweep;
    UrlCatcher urls;
    TFormMain form;
    TFormReport report(form);
    form.show();

    // A successful open turns the target folder into a file URL and closes the dialog.
    report.TargetFolder = pxtest::TempRoot() + "/backup";
    report.show();
    QTest::mouseClick(report.OpenDir, Qt::LeftButton);
    EXPECT_EQ(urls.urls, (std::vector<std::string>{"file://" + pxtest::TempRoot() + "/backup"}));
    EXPECT_FALSE(report.isVisible());

    // A failing open is logged and the dialog stays.
    form.WorkingFolder = pxtest::MakeTempFolder("log") + "/";
    // A throwing opener stands in for a failing folder open; the click must catch it, log its
    // message after "=OpenDirClick:" and leave the dialog shown.
    report.OpenFolder = [](const std::string&) { throw std::runtime_error("no file browser"); };
    report.show();
    QTest::mouseClick(report.OpenDir, Qt::LeftButton);
    EXPECT_TRUE(report.isVisible());
    EXPECT_NE(pxtest::ReadFile(form.WorkingFolder + std::string(AccessLogFile)).find("=OpenDirClick:no file browser"),
              std::string::npos);

    // Both are cast to their shared TDaxButton base so the braced list has a single element type.
    for (TDaxButton* closer : {static_cast<TDaxButton*>(report.CloseButton), static_cast<TDaxButton*>(report.DaxButtonSmall2)}) {
        SCOPED_TRACE(closer->objectName().toStdString());
        report.show();
        QTest::mouseClick(closer, Qt::LeftButton);
        EXPECT_FALSE(report.isVisible());
    }

    // Cleared so only the URL from the site button is compared.
    urls.urls.clear();
    report.show();
    QTest::mouseClick(report.DaxButtonSmall3, Qt::LeftButton);
    EXPECT_EQ(urls.urls, (std::vector<std::string>{
                             std::string(kRefusedSite) + "how-to-transfer-photo-from-ipad-to-computer.html"}));
    QTest::mouseClick(report.DaxButtonSmall1, Qt::LeftButton);
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(report.isMinimized());
    EXPECT_TRUE(report.isVisible());  // minimising does not close it
    report.close();

    // Shown modally, it returns when closed.
    form.showNormal();
    // The single shot fires inside ShowModal's own event loop and clicks Close, which ends that
    // loop; without it ShowModal would not return. Using the report as context drops the timer if
    // the dialog is destroyed first.
    QTimer::singleShot(50, &report, [&] { QTest::mouseClick(report.CloseButton, Qt::LeftButton); });
    report.ShowModal();
    EXPECT_FALSE(report.isVisible());
    form.close();
}

// The top edge line SunImage2 and the left edge line SunImage9 are frame pieces that do not drag,
// while the label does.
TEST(ReportDialog, DragsByItsBackgroundAndFrame) {
    ConnectorSweep sweep;
    MoveCounter moves;
    TFormMain form;
    TFormReport report(form);
    report.show();
    struct Surface {
        QWidget* w;
        QPoint at;
        bool drags;
    } surfaces[] = {
        {&report, {20, 100}, true},          {report.SunImage3, {100, 12}, true}, {report.SunImage1, {4, 15}, true},
        {report.SunImage4, {4, 15}, true},   {report.SunImage5, {100, 2}, true},  {report.SunImage10, {0, 80}, true},
        {report.ImageB1, {6, 5}, true},      {report.ImageB2, {100, 9}, true},    {report.ImageB3, {6, 5}, true},
        {report.Label1, {10, 6}, true},      {report.SunImage2, {100, 0}, false}, {report.SunImage9, {0, 80}, false},
        {report.OpenDir, {40, 14}, false},   {report.CloseButton, {40, 14}, false},
        {report.DaxButtonSmall2, {9, 9}, false},
    };
    // Unlike the main window check, only the no-button and left-button moves are probed here.
    for (const Surface& s : surfaces) {
        SCOPED_TRACE(s.w->objectName().toStdString());
        moves.moved.clear();
        MoveOver(s.w, s.at, Qt::NoButton);
        EXPECT_TRUE(moves.moved.empty());
        MoveOver(s.w, s.at, Qt::LeftButton);
        EXPECT_EQ(moves.moved.size(), s.drags ? 1u : 0u);
        if (!moves.moved.empty()) {
            EXPECT_EQ(moves.moved[0], &report);
        }
    }
    form.close();
}

// ---- pictures for people

TEST(WindowPictures, MainWindowAndDialogAreRendered) {
    ConnectorSweep sweep;
    TFormMain form;
    TFormReport report(form);
    form.show();
    TSunListBox& albums = Control<TSunListBox>(form, "AlbumsListBox");
    // Filled with sample albums so the picture shows a list with a selected row rather than an
    // empty box.
    albums.addItems({"Holidays", "Family", "Garden"});
    albums.setCurrentRow(0);
    const std::string dir = OutputFolder();
    // save() returns false when the file cannot be written, which the EXPECT reports.
    EXPECT_TRUE(form.grab().save(QString::fromStdString(dir + "main-window.png")));
    form.ShowStatus("iPad connected, reading data...");
    QWidget& panelInfo = Control<QWidget>(form, "PanelInfo");
    panelInfo.show();
    Control<QLabel>(form, "PanelInfoTitle").setText(QStringLiteral("A new version is ready"));
    EXPECT_TRUE(form.grab().save(QString::fromStdString(dir + "main-window-update-panel.png")));
    panelInfo.hide();
    // Called directly so the menu opens without a mouse event.
    form.PanelSelectClick();
    TSunPopupMenu& popupMenu = Control<TSunPopupMenu>(form, "PopupMenu");
    EXPECT_TRUE(popupMenu.grab().save(QString::fromStdString(dir + "main-menu.png")));
    popupMenu.hide();
    report.show();
    EXPECT_TRUE(report.grab().save(QString::fromStdString(dir + "report-dialog.png")));
    report.close();

    // The buttons and a radio box in each of their looks, one row per kind, on the window's colours.
    QWidget sheet;
    // Five looks in columns 90 pixels apart and four rows 36 apart, with a 10-pixel margin: 460 by
    // 154 pixels.
    sheet.resize(5 * 90 + 10, 4 * 36 + 10);
    // Without auto fill the palette's Window colour would not be painted; it is the main window
    // background colour checked above.
    sheet.setAutoFillBackground(true);
    QPalette pal = sheet.palette();
    pal.setColor(QPalette::Window, QColor(41, 43, 55));
    sheet.setPalette(pal);
    // Puts a control into one look: Pressed holds it down, Disabled turns it off and MouseOver
    // sends an enter event at (1, 1); any other value leaves it as created.
    auto look = [](TSkinButton* b, int look) {
        if (look == TSkinButton::Pressed) b->setDown(true);
        if (look == TSkinButton::Disabled) b->setEnabled(false);
        if (look == TSkinButton::MouseOver) {
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(b, &enter);
        }
    };
    const TDaxButton& buttonCopy = Control<TDaxButton>(form, "ButtonCopy");
    // The loop index is compared with TSkinButton's look values, so each column shows one look;
    // the Focused column stays empty.
    for (int l = 0; l < 5; ++l) {
        if (l == TSkinButton::Focused) continue;  // needs an active window
        // Each control is parented to the sheet, which owns and deletes it.
        auto* copy = new TDaxButton(&sheet);
        // Column x is 10 + l × 90, so look 2 sits at x 190.
        copy->setGeometry(10 + l * 90, 10, 76, 29);
        copy->setFont(buttonCopy.font());
        copy->CaptionColor = buttonCopy.CaptionColor;
        copy->setText(QStringLiteral("Copy"));
        look(copy, l);
        auto* close = new TDaxButtonSmall(&sheet);
        close->setGeometry(10 + l * 90, 46, 18, 18);
        // Reuses the main window's close glyph; PicTrans with red as PicTransColor makes red
        // pixels of the glyph transparent.
        close->SetGlyph(Control<TDaxButtonSmall>(form, "XP_ButtonSmall3").Glyph);
        close->PicTrans = true;
        close->PicTransColor = Qt::red;
        look(close, l);
        auto* browse = new TXP_ButtonSmall(&sheet);
        browse->setGeometry(10 + l * 90, 82, 64, 19);
        browse->setFont(Control<TXP_ButtonSmall>(form, "ButtonOpen").font());
        browse->setText(QStringLiteral("Browse..."));
        look(browse, l);
        auto* radio = new TXP_RadioBox(&sheet);
        radio->setGeometry(10 + l * 90, 118, 80, 17);
        radio->setText(QStringLiteral("Jpeg"));
        // Odd columns are checked, so both checked and unchecked radio boxes appear.
        radio->setChecked(l % 2 == 1);
        if (l == TSkinButton::Disabled) radio->setEnabled(false);
    }
    EXPECT_TRUE(sheet.grab().save(QString::fromStdString(dir + "control-looks.png")));
    form.close();
}

}  // namespace
