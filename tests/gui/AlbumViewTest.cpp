// The album view in the window: sources, albums, the grid and its selections.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <QContextMenuEvent>
#include <QProcess>
#include <QSocketNotifier>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "CommandText.h"
#include "FrmMain.h"
#include "GuiSupport.h"
#include "SampleDevice.h"
#include "SampleLibrary.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Keys = std::vector<std::string>;

std::string Text(const QString& s) { return s.toStdString(); }

// Every text the status line showed when it was painted.
class PaintedTexts : public QObject {
public:
    // Installs itself as the panel's event filter, so only paints from construction onward are
    // recorded. The panel must outlive this object; AlbumWindow declares status after form, so
    // status is destroyed first.
    explicit PaintedTexts(TsPanel* panel) : panel_(panel) { panel->installEventFilter(this); }
    std::vector<std::string> texts;

protected:
    // On each Paint it reads the panel's text and appends it unless it equals the last recorded
    // text, so repeated paints of one text count once: paints "A", "A", "B", "A" give {"A", "B",
    // "A"}.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            const std::string t = Text(panel_->text());
            if (texts.empty() || texts.back() != t) texts.push_back(t);
        }
        // Returning false lets the paint go on to the panel as usual.
        return false;
    }

private:
    TsPanel* panel_;
};

// An album for MakeLibrary: its name and the ids of its images in order; the list may be empty or
// repeat an id, as the tests' albums do.
struct AlbumSpec {
    std::string name;
    std::vector<std::int32_t> members;
};

// Images 1..count with all three stored pictures, in the given albums.
sampleipad::Library MakeLibrary(int count, std::vector<AlbumSpec> albums) {
    // The library starts empty; images and albums are added in the order given.
    sampleipad::Library library;
    // Ids run from 1 to count inclusive, and each picture is a 120 by 90 pattern seeded with its
    // id, so no two images look alike.
    for (int id = 1; id <= count; ++id)
        sampleipad::AddImage(library, id, sampleipad::PatternPicture(120, 90, static_cast<std::uint32_t>(id)), "", "");
    // Albums keep the given order and their members as given, duplicates included; the first one
    // is the album shown after loading.
    for (auto& a : albums) library.Albums.push_back({a.name, a.members});
    return library;
}

// Inclusive at both ends: Ids(1, 4) gives {1, 2, 3, 4}, and from greater than to gives an empty
// list.
std::vector<std::int32_t> Ids(int from, int to) {
    std::vector<std::int32_t> ids;
    for (int i = from; i <= to; ++i) ids.push_back(i);
    return ids;
}

// A window whose device data has arrived: the reader works on a folder of
// this test's own, so no connector and no device are needed.
struct AlbumWindow {
    // Members are set up in declaration order: the form first, then the data folder, then the
    // status watcher, which the constructor fills once the form's panel exists.
    std::unique_ptr<TFormMain> form = std::make_unique<TFormMain>();
    // The trailing '/' matters because file names are appended directly to data below.
    std::string data = pxtest::MakeTempFolder("album") + "/";
    std::unique_ptr<PaintedTexts> status;

    // Order of steps: show and wait until exposed, write the device files, point the reader at
    // them, install the status watcher, announce the data, run the load timer's handler at once
    // rather than waiting for it, then wait for the album build to finish.
    explicit AlbumWindow(const sampleipad::Library& library) {
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The photo database and the thumbnail store are written under the names the reader is
        // expected to load from this folder.
        pxtest::WriteFile(data + "adbp.ant", sampleipad::PhotoDatabase(library.Images, library.Albums));
        pxtest::WriteFile(data + "adap.ant", library.ThumbStore);
        form->PhotoReader->SetLocalFolder(data);
        form->CameraFolder = pxtest::MakeTempFolder("camera") + "/";
        // Installed before the data-ready reply so the progress counts of the first album's build
        // are captured.
        status = std::make_unique<PaintedTexts>(&Control<TsPanel>(*form, "Notifier"));
        // The same reply the connector would send, handed to the window directly.
        form->WMCopyData(std::string(px::ReplyDataReady));
        form->TimerLoadDataTimer();
        Built();
        QCoreApplication::processEvents();  // the last status text is painted
    }
    // A copy run under way, as far as the window can tell: its command goes nowhere.
    void RunCopy(bool on) {
        // On: a copy of key "1" is started. Off: DeviceGone ends it. The ASSERT returns only from
        // this helper, so a test that relies on the state should check it again if it matters.
        if (on)
            form->CopyRun->Start({"1"}, false);
        else
            form->CopyRun->DeviceGone();
        ASSERT_EQ(form->CopyInProgress(), on);
    }
    // An album's cells are read a slice at a time from the event loop.
    void Built() { EXPECT_TRUE(QTest::qWaitFor([&] { return !form->AlbumLoading(); }, 30000)); }
    // Closing the form here runs before the members are destroyed in reverse order: status, then
    // data, then form.
    ~AlbumWindow() { form->close(); }

    // Read afresh on each call, so indices always follow the grid as it is now.
    std::vector<GridCellView> Cells() const { return GridCells(*form); }
    // at() throws if i is past the end, so a missing cell fails the test instead of reading out of
    // range.
    GridCellView Cell(std::size_t i) const { return Cells().at(i); }
    TSunListBox& Albums() const { return Control<TSunListBox>(*form, "AlbumsListBox"); }
    QAction& Item(const char* name) const { return Control<QAction>(*form, name); }
    std::string StatusText() const { return Text(Control<TsPanel>(*form, "Notifier").text()); }
    // Mouse events and the points from Inside are all in this viewport's coordinates.
    QWidget* Viewport() { return Control<TSunScrollBox>(*form, "ImagesBox").viewport(); }
    // A point inside cell i, in the grid's visible area.
    QPoint Inside(std::size_t i, int dx = 30, int dy = 30) {
        // Maps (dx, dy) within cell i onto the viewport. Cells are 61 pixels square at a 71-pixel
        // pitch, so the default 30, 30 is near a cell's middle, and dx 66 lands in the 10-pixel
        // gap to its right.
        return Cell(i).mapTo(Viewport(), QPoint(dx, dy));
    }
    // Keys in the reader's own order, which the tests expect to be the order of selection rather
    // than grid order, e.g. {"2", "1", "7", "8"}.
    Keys Selected() { return form->PhotoReader->SelectedPhotos; }
    // Keys of the cells that draw themselves selected, in grid order, for comparison with the
    // reader's list.
    Keys Framed() {
        Keys keys;
        for (const GridCellView& c : Cells())
            if (c.Selected()) keys.push_back(Text(c.objectName()).substr(5));
        return keys;
    }
    // Sets the row and calls the click handler directly, then waits for the build it starts.
    void ClickAlbum(int row) {
        Albums().setCurrentRow(row);
        form->AlbumsListBoxClick();
        Built();
    }
    // Press and Release go to the viewport at a viewport point, by default with the left button
    // and no modifiers.
    void Press(QPoint at, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mousePress(Viewport(), b, mods, at);
    }
    void Release(QPoint at, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(Viewport(), b, mods, at);
    }
    // A plain left click: press then release at the same point.
    void Click(QPoint at) {
        Press(at);
        Release(at);
    }
};

// Full object names in grid order, e.g. "Image3", unlike Framed, which strips the prefix.
Keys CellKeys(TFormMain& form) {
    Keys keys;
    for (const GridCellView& c : GridCells(form)) keys.push_back(Text(c.objectName()));
    return keys;
}

// Texts "prefix k/n" for k from 1 to n. With down the numbers fall from n-1 to 0: Counted("Waiting
// for", 3, true) gives "Waiting for 2/3", "Waiting for 1/3", "Waiting for 0/3".
std::vector<std::string> Counted(const std::string& prefix, int n, bool down = false) {
    std::vector<std::string> texts;
    for (int k = 1; k <= n; ++k) texts.push_back(prefix + " " + std::to_string(down ? n - k : k) + "/" + std::to_string(n));
    return texts;
}

}  // namespace

TEST(AlbumView, ProgressCountsWhileAnAlbumIsRead) {
    // Three albums: ten members, none, and three listed members of which image 3 appears twice.
    AlbumWindow w(MakeLibrary(12, {{"Holidays", Ids(1, 10)}, {"Empty", {}}, {"Twice", {3, 4, 3}}}));
    // Shown one timer interval after the data: the first album.
    auto want = Counted("Reading iPad photos", 10);
    // After the ten counts the summary for the first album is the last text painted.
    want.push_back("10 photos in album Holidays");
    EXPECT_EQ(w.status->texts, want);
    EXPECT_EQ(w.Cells().size(), 10u);
    EXPECT_EQ(CellKeys(*w.form).front(), "Image1");
    // After loading, the copy button holds the focus.
    EXPECT_EQ(w.form->focusWidget(), &Control<TDaxButton>(*w.form, "ButtonCopy"));

    // For each album row: the texts painted while it is read, and the cell keys it ends with.
    struct Case {
        int row;
        std::vector<std::string> painted;
        Keys cells;
    } cases[] = {
        {1, [] {
             // For the empty album the expected paints are a countdown over 10, from 9/10 down to
             // 0/10, and then its summary of zero photos.
             auto t = Counted("Waiting for", 10, true);
             t.push_back("0 photos in album Empty");
             return t;
         }(),
         {}},
        // One image listed twice gets one cell.
        {2, {"Reading iPad photos 1/3", "Reading iPad photos 2/3", "Reading iPad photos 3/3", "2 photos in album Twice"},
         {"Image3", "Image4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Cleared before each click so only that album's paints are compared.
        w.status->texts.clear();
        w.ClickAlbum(c.row);
        // Lets the last status text be painted before it is compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(w.status->texts, c.painted);
        EXPECT_EQ(CellKeys(*w.form), c.cells);
    }
}

TEST(AlbumView, TheArrowKeysInTheAlbumListMoveTheGrid) {
    AlbumWindow w(MakeLibrary(12, {{"Holidays", Ids(1, 10)}, {"Twice", {3, 4, 3}}}));
    // The list needs the focus for the key presses below to reach it.
    w.Albums().setFocus();
    // Down moves from row 0 to row 1, the "Twice" album, and the grid follows with two cells while
    // the focus stays in the list.
    QTest::keyClick(&w.Albums(), Qt::Key_Down);
    w.Built();
    EXPECT_EQ(CellKeys(*w.form), (Keys{"Image3", "Image4"}));
    EXPECT_EQ(w.form->focusWidget(), &w.Albums());
    // Up returns to row 0 and its ten cells.
    QTest::keyClick(&w.Albums(), Qt::Key_Up);
    w.Built();
    EXPECT_EQ(w.Cells().size(), 10u);
}

TEST(AlbumView, NoAlbumLeadsToTheOtherSource) {
    // Two images but no album: the grid stays empty and a single hint line takes the album list's
    // place.
    AlbumWindow w(MakeLibrary(2, {}));
    EXPECT_TRUE(w.Cells().empty());
    EXPECT_EQ(w.StatusText(), "No image in your iPad Photo Library");
    ASSERT_EQ(w.Albums().count(), 1);
    EXPECT_EQ(Text(w.Albums().item(0)->text()), "Click 'Saved Photos' to get photo");
    w.status->texts.clear();
    // A click on the hint line must neither repaint the status nor change the list.
    w.ClickAlbum(0);  // the hint line: nothing happens
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.status->texts.empty());
    EXPECT_EQ(w.Albums().count(), 1);
}

TEST(AlbumView, CellsShowTheirThumbnailsAtTheirPlaces) {
    // Eight cells, enough to fill the first row and start a second.
    AlbumWindow w(MakeLibrary(8, {{"All", Ids(1, 8)}}));
    ASSERT_EQ(w.Cells().size(), 8u);
    std::vector<QRect> places;
    for (const GridCellView& c : w.Cells()) places.push_back(c.geometry());
    // Cells are 61 by 61 with a 10-pixel margin and a 71-pixel pitch: cell 5 starts at 10 + 5 * 71
    // = 365, and cell 6 wraps to the second row at y 10 + 71 = 81, so a row holds six cells.
    EXPECT_EQ(places[0], QRect(10, 10, 61, 61));
    EXPECT_EQ(places[5], QRect(365, 10, 61, 61));
    EXPECT_EQ(places[6], QRect(10, 81, 61, 61));

    // The picture at its own size from the corner; beyond it the grid's colour.
    TiPad reader;
    reader.SetLocalFolder(w.data);
    reader.LoadPhotoDatabase();
    TBitmap24 thumb;
    reader.ReadThumbnail(2, TiPad::Code55, thumb);
    ASSERT_EQ(thumb.Width, 55);
    const QImage shot = w.Cell(1).grab().toImage();
    ASSERT_EQ(shot.size(), QSize(61, 61));
    // The bitmap is three bytes per pixel in blue, green, red order, so bgr[2] is the red
    // component.
    for (int y = 0; y < 55; ++y)
        for (int x = 0; x < 55; ++x) {
            const std::uint8_t* bgr = thumb.ScanLine(y) + x * 3;
            ASSERT_EQ(shot.pixelColor(x, y), QColor(bgr[2], bgr[1], bgr[0])) << x << "," << y;
        }
    // Point 58, 58 lies past the 55-pixel picture but inside the 61-pixel cell, so it shows the
    // grid's background colour.
    EXPECT_EQ(shot.pixelColor(58, 58), Control<TSunScrollBox>(*w.form, "ImagesBox").palette().color(QPalette::Window));

    // Selected: the red frame over the picture.
    w.Click(w.Inside(1));
    const QImage framed = w.Cell(1).grab().toImage();
    // The checked points include the outermost pixels and the second column and second-to-last
    // row, so the frame is at least two pixels deep there.
    for (QPoint red : {QPoint(0, 0), QPoint(1, 30), QPoint(60, 60), QPoint(30, 59)})
        EXPECT_EQ(framed.pixelColor(red), QColor(Qt::red)) << red.x() << "," << red.y();
    // The middle of the picture is the same with and without the frame.
    EXPECT_EQ(framed.pixelColor(30, 30), shot.pixelColor(30, 30));
}

TEST(AlbumView, MouseSelections) {
    struct Step {
        // from is the cell a step starts on; to is used only by Drag.
        enum Kind { Click, DoubleClick, Drag, ShiftClick, MoveOnePixel, BackgroundClick } kind;
        std::size_t from = 0, to = 0;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Keys selected;
    } cases[] = {
        {"a click selects", {{Step::Click, 0}}, {"1"}},
        {"a click on a selected cell unselects it", {{Step::Click, 0}, {Step::Click, 0}}, {}},
        {"a double click is two clicks", {{Step::DoubleClick, 0}}, {}},
        {"a one-pixel move selects", {{Step::MoveOnePixel, 2}}, {"3"}},
        {"and leaves a selected cell selected", {{Step::Click, 2}, {Step::MoveOnePixel, 2}}, {"3"}},
        {"a click between cells clears", {{Step::Click, 0}, {Step::Click, 8}, {Step::BackgroundClick}}, {}},
        {"a drag from a row's first cell to the next row's third", {{Step::Drag, 0, 8}},
         {"1", "2", "3", "7", "8", "9"}},
        {"a Shift-click spans from the last plain press", {{Step::Click, 1}, {Step::ShiftClick, 6}},
         {"2", "1", "7", "8"}},
        {"a Shift-click before any press spans from the corner", {{Step::ShiftClick, 6}}, {"1", "7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case, so no selection or anchor carries over between cases.
        AlbumWindow w(MakeLibrary(12, {{"All", Ids(1, 12)}}));
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case Step::Click: w.Click(w.Inside(s.from)); break;
                case Step::DoubleClick:
                    // The toolkit delivers the second press as a double click.
                    w.Click(w.Inside(s.from));
                    // The press after the first click arrives as a double click; both presses
                    // toggle the cell, so it ends unselected.
                    QTest::mouseDClick(w.Viewport(), Qt::LeftButton, {}, w.Inside(s.from));
                    w.Release(w.Inside(s.from));
                    break;
                case Step::Drag:
                    w.Press(w.Inside(s.from));
                    w.Release(w.Inside(s.to));
                    break;
                // Only a press: the selection is expected to change on the press itself.
                case Step::ShiftClick: w.Press(w.Inside(s.from), Qt::ShiftModifier); break;
                case Step::MoveOnePixel:
                    w.Press(w.Inside(s.from));
                    // The release is one pixel right of the press (31 instead of 30).
                    w.Release(w.Inside(s.from, 31, 30));
                    break;
                // Point 66, 30 of cell 0 is in the gap between cells 0 and 1, not on any cell.
                case Step::BackgroundClick: w.Click(w.Inside(0, 66, 30)); break;
            }
        }
        // The reader's order is compared as it is: in the Shift-click case, cell 1's key "2" is
        // first, then 1, 7 and 8 of the rectangle from cell 1 to cell 6.
        EXPECT_EQ(w.Selected(), c.selected);
        Keys framed = c.selected;
        // Framed is in grid order, so the expected keys are sorted by number; a text sort would
        // put "12" before "2".
        std::sort(framed.begin(), framed.end(), [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
        EXPECT_EQ(w.Framed(), framed);
    }
}

TEST(AlbumView, ADragAcrossAScrollSelectsWhatWasSweptOver) {
    // Sixty cells at six per row make ten rows, taller than the visible grid.
    AlbumWindow w(MakeLibrary(60, {{"All", Ids(1, 60)}}));
    QScrollBar* bar = Control<TSunScrollBox>(*w.form, "ImagesBox").verticalScrollBar();
    // There must be room for the 213-pixel scroll below and for the later position of 100.
    ASSERT_GT(bar->maximum(), 300);
    const QPoint start = w.Inside(0);
    w.Press(start);
    // With the button still held, the grid scrolls by three rows of 71 pixels each.
    bar->setValue(3 * 71);  // three rows down
    QCoreApplication::processEvents();
    // Cell 19 is in the fourth row, second column, so the sweep covers columns 0 and 1 of rows 1
    // to 4: ids 1, 2, 7, 8, 13, 14, 19 and 20.
    w.Release(w.Inside(19));  // row 4, second cell
    EXPECT_EQ(w.Selected(), (Keys{"1", "2", "7", "8", "13", "14", "19", "20"}));

    // The wheel scrolls one line wherever the pointer is: over the album list too. A turn of 0 scrolls nothing.
    bar->setValue(100);
    for (QWidget* target : {static_cast<QWidget*>(w.Viewport()), w.Albums().viewport(),
                            static_cast<QWidget*>(&Control<QLabel>(*w.form, "Label3"))}) {
        SCOPED_TRACE(Text(target->objectName()));
        const QPoint at(5, 5);
        // Each turn is expected to move exactly one step whatever its size: -360 moves one step
        // down, like -120, and 120 moves one step up.
        for (int delta : {-120, -360, 120, 0}) {
            const int before = bar->value();
            // To the deepest widget under the pointer, as the system delivers it.
            QWidget* deepest = target;
            QPoint local = at;
            while (QWidget* child = deepest->childAt(local)) {
                local = child->mapFrom(deepest, local);
                deepest = child;
            }
            // Only the angle delta is set; the pixel delta is empty.
            QWheelEvent wheel(local, deepest->mapToGlobal(local), {}, {0, delta}, Qt::NoButton, {}, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(deepest, &wheel);
            // A negative delta scrolls down (value grows by the single step), a positive one
            // scrolls up, and zero leaves the value alone.
            const int step = delta == 0 ? 0 : delta > 0 ? -bar->singleStep() : bar->singleStep();
            EXPECT_EQ(bar->value(), before + step) << delta;
        }
    }
    // A scroll with nothing to repaint, and one in an empty grid, is harmless.
    w.form->ImagesBoxVScroll(bar->maximum());
    w.form->ShowLibraryAlbum();
    w.form->DeviceReady = false;
    w.form->ShowLibraryAlbum();
    EXPECT_TRUE(w.Cells().empty());
    w.form->ImagesBoxVScroll(0);
}

TEST(AlbumView, MenuSelectionsAndTheirRefusals) {
    AlbumWindow w(MakeLibrary(4, {{"All", Ids(1, 4)}}));
    // Select all takes every cell of the album, in grid order.
    w.Item("SelectAll").trigger();
    EXPECT_EQ(w.Selected(), (Keys{"1", "2", "3", "4"}));
    w.Item("MenuItem4").trigger();  // Invert Select of the grid's menu
    EXPECT_TRUE(w.Selected().empty());
    EXPECT_TRUE(w.Framed().empty());
    w.Item("InvertSelect").trigger();
    EXPECT_EQ(w.Selected(), (Keys{"1", "2", "3", "4"}));
    // MenuItem5 empties a selection of all four.
    w.Item("MenuItem5").trigger();
    EXPECT_TRUE(w.Selected().empty());
    // A click on cell 2 selects key "3"; MenuItem3 then keeps it first and adds the rest in grid
    // order.
    w.Click(w.Inside(2));
    w.Item("MenuItem3").trigger();
    EXPECT_EQ(w.Selected(), (Keys{"3", "1", "2", "4"}));
    w.Item("ClearSelect").trigger();

    // During a copy nothing changes the selection the run reads.
    w.Click(w.Inside(1));
    w.RunCopy(true);
    for (const char* item : {"SelectAll", "SelectNew", "InvertSelect", "ClearSelect", "MenuItem3", "MenuItem6"})
        w.Item(item).trigger();
    w.Click(w.Inside(0));
    w.Click(w.Inside(0, 66, 30));
    EXPECT_EQ(w.Selected(), (Keys{"2"}));
    w.RunCopy(false);

    // Without a device the menus do nothing.
    w.form->DeviceReady = false;
    w.Item("SelectAll").trigger();
    w.Item("SelectNew").trigger();
    EXPECT_EQ(w.Selected(), (Keys{"2"}));
}

TEST(AlbumView, SavedPhotosAndTheSourceButtons) {
    AlbumWindow w(MakeLibrary(3, {{"All", Ids(1, 3)}}));
    const std::string camera = w.form->CameraFolder;
    // Every camera file holds the same 160 by 120 picture as a quality-90 JPEG.
    const std::string jpeg = sampleipad::JpegBytes(sampleipad::PatternPicture(160, 120, 7), 90);
    // Of these four files only the two upper-case .THM ones are expected as cells; the lower-case
    // .thm and the .jpg are not shown.
    for (const char* name : {"100APPLEIMG_0002.THM", "100APPLEIMG_0001.THM", "100APPLEIMG_0003.thm", "100APPLEIMG_0004.jpg"})
        pxtest::WriteFile(camera + name, jpeg);
    // A selection made in library mode, which the switch to the camera source must clear.
    w.Click(w.Inside(0));
    TXP_ButtonSmall* const libraryButton = &Control<TXP_ButtonSmall>(*w.form, "Buttonlibrary");
    TXP_ButtonSmall* const cameraButton = &Control<TXP_ButtonSmall>(*w.form, "Buttoncamera");

    // A button's look as text: top, height, weight, caption colour. The active source is expected
    // at 19, 20, bold and black; the inactive one at 20, 19, normal and #696969.
    auto looks = [&](TXP_ButtonSmall* b) {
        std::ostringstream s;
        s << b->y() << " " << b->height() << " " << (b->font().bold() ? "bold " : "normal ") << Text(b->CaptionColor.name());
        return s.str();
    };
    std::vector<TXP_RadioBox*> radios;
    for (const char* name : {"RadioBMP", "RadioJpeg", "RadioHigh", "RadioMid", "RadioLow", "RadioLowest"})
        radios.push_back(&Control<TXP_RadioBox>(*w.form, name));
    // The format and quality radio buttons that are enabled: all six in library mode, none for the
    // camera source.
    auto enabledRadios = [&] {
        int n = 0;
        for (auto* r : radios) n += r->isEnabled();
        return n;
    };
    EXPECT_EQ(looks(libraryButton), "19 20 bold #000000");
    EXPECT_EQ(looks(cameraButton), "20 19 normal #696969");

    QTest::mouseClick(cameraButton, Qt::LeftButton);
    EXPECT_FALSE(w.form->LibraryMode);
    EXPECT_EQ(looks(cameraButton), "19 20 bold #000000");
    EXPECT_EQ(looks(libraryButton), "20 19 normal #696969");
    EXPECT_EQ(enabledRadios(), 0);
    // Cells are in name order, 0001 before 0002, whatever order the files were written in.
    EXPECT_EQ(CellKeys(*w.form), (Keys{"Image100APPLEIMG_0001", "Image100APPLEIMG_0002"}));
    EXPECT_TRUE(w.Selected().empty());
    EXPECT_EQ(w.StatusText(), "Photos in iPad Saved Photos.");
    EXPECT_EQ(w.Albums().count(), 0);
    // Showing the camera source leaves each .THM file renamed to .JPG.
    EXPECT_TRUE(pxtest::FileExists(camera + "100APPLEIMG_0001.JPG"));
    EXPECT_FALSE(pxtest::FileExists(camera + "100APPLEIMG_0001.THM"));
    EXPECT_FALSE(w.Cell(0).Picture().isNull());
    // The cell picture has the full 61-pixel cell size.
    EXPECT_EQ(w.Cell(0).Picture().size(), QSize(61, 61));

    // A second showing finds them renamed; the active source does nothing when clicked again.
    QTest::mouseClick(cameraButton, Qt::LeftButton);
    EXPECT_EQ(w.Cells().size(), 2u);
    w.form->ShowSavedPhotos();
    EXPECT_EQ(w.Cells().size(), 2u);

    // Back: the radio buttons again, the album list and its first album.
    QTest::mouseClick(libraryButton, Qt::LeftButton);
    w.Built();
    EXPECT_TRUE(w.form->LibraryMode);
    EXPECT_EQ(enabledRadios(), 6);
    EXPECT_EQ(looks(libraryButton), "19 20 bold #000000");
    EXPECT_EQ(w.Albums().count(), 1);
    EXPECT_EQ(CellKeys(*w.form), (Keys{"Image1", "Image2", "Image3"}));

    // No switch during a copy.
    w.RunCopy(true);
    // The click is refused while a copy runs, so library mode stays on.
    QTest::mouseClick(cameraButton, Qt::LeftButton);
    EXPECT_TRUE(w.form->LibraryMode);
    w.RunCopy(false);

    // An empty camera folder, and one that is gone.
    for (const auto& e : fs::directory_iterator(camera)) fs::remove(e.path());
    QTest::mouseClick(cameraButton, Qt::LeftButton);
    EXPECT_TRUE(w.Cells().empty());
    EXPECT_EQ(w.StatusText(), "Photos in iPad Saved Photos.");
    // With the folder itself gone, the status changes and the same text appears as the only row of
    // the album list.
    fs::remove(camera);
    w.form->ShowSavedPhotos();
    EXPECT_EQ(w.StatusText(), "No Image In Your iPad Saved Photos.");
    ASSERT_EQ(w.Albums().count(), 1);
    EXPECT_EQ(Text(w.Albums().item(0)->text()), "No Image In Your iPad Saved Photos.");
    w.form->AlbumsListBoxClick();  // the hint is no album
    EXPECT_TRUE(w.Cells().empty());
}

TEST(AlbumView, ContextMenusPerSource) {
    AlbumWindow w(MakeLibrary(2, {{"All", Ids(1, 2)}}));
    pxtest::WriteFile(w.form->CameraFolder + "100APPLEIMG_0001.JPG",
                      sampleipad::JpegBytes(sampleipad::PatternPicture(16, 16, 1), 90));
    // Sends a context-menu event and reports which of the two menus opened, hiding it so the next
    // probe starts with both closed; the result is empty if neither opened, and "InnerPopupMenu"
    // if both did.
    auto menuAt = [&](QWidget* target, QPoint at) -> std::string {
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &e);
        std::string shown;
        for (const char* name : {"PopupMenu", "InnerPopupMenu"})
            if (TSunPopupMenu& m = Control<TSunPopupMenu>(*w.form, name); m.isVisible()) {
                shown = Text(m.objectName());
                m.hide();
            }
        return shown;
    };
    // In library mode, both a cell and the empty area at 300, 300 open the inner menu.
    EXPECT_EQ(menuAt(w.Cell(0).Surface(), w.Cell(0).geometry().topLeft() + QPoint(30, 30)), "InnerPopupMenu");
    EXPECT_EQ(menuAt(w.Viewport(), {300, 300}), "InnerPopupMenu");
    // A right press takes no anchor and selects nothing.
    w.Press(w.Inside(0), {}, Qt::RightButton);
    w.Release(w.Inside(0), {}, Qt::RightButton);
    EXPECT_TRUE(w.Selected().empty());

    // With the camera source a cell opens the other menu, while the empty area still opens the
    // inner one.
    QTest::mouseClick(&Control<TXP_ButtonSmall>(*w.form, "Buttoncamera"), Qt::LeftButton);
    ASSERT_EQ(w.Cells().size(), 1u);
    EXPECT_EQ(menuAt(w.Cell(0).Surface(), w.Cell(0).geometry().topLeft() + QPoint(30, 30)), "PopupMenu");
    EXPECT_EQ(menuAt(w.Viewport(), {300, 300}), "InnerPopupMenu");
}

TEST(AlbumView, ABuildOvertakenByAHandedOnMessageStops) {
    // Replies that come while an album is read are handled between its
    // slices; one that empties the grid ends the build there.
    struct Case {
        const char* reply;
        bool emptied;
    } cases[] = {{"3", true}, {"1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Three hundred images so the build needs several slices of the event loop.
        AlbumWindow w(MakeLibrary(300, {{"All", Ids(1, 300)}}));
        // The reply waits until the build has begun.
        auto* notifier = w.form->findChild<QSocketNotifier*>();
        ASSERT_TRUE(notifier);
        // With the notifier off, the sender's message stays unread until the build below has
        // started.
        notifier->setEnabled(false);
        QProcess sender;
        // The sender gets the window's class, its title and the reply text, and its exit code is
        // checked after it ends.
        sender.start(QString::fromStdString(pxtest::BinDir() + "pxsend"),
                     {QString::fromUtf8(px::MainWindowClass.data()), QString::fromUtf8(px::MainWindowTitle.data()),
                      QString::fromLatin1(c.reply)});
        ASSERT_TRUE(sender.waitForStarted(5000));
        // Let the sender connect and wait for its answer, then rebuild.
        QTest::qWait(300);
        w.status->texts.clear();
        // The rebuild must still be loading before the notifier is turned back on, so the reply is
        // handled between slices.
        w.form->AlbumsListBoxClick();
        ASSERT_TRUE(w.form->AlbumLoading());
        notifier->setEnabled(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sender.state() == QProcess::NotRunning; }, 5000));
        EXPECT_EQ(sender.exitCode(), 0);
        // Fewer than 300 cells shows the build was stopped before it ended.
        EXPECT_LT(w.Cells().size(), 300u);
        if (c.emptied) {
            EXPECT_TRUE(w.Cells().empty());
            EXPECT_EQ(w.StatusText(), "iPad Connection Lost.");
            EXPECT_EQ(w.Albums().count(), 0);
        } else {
            // New data: the timer builds the grid anew.
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.Cells().size() == 300u; }, 5000));
            EXPECT_EQ(w.StatusText(), "300 photos in album All");
        }
        EXPECT_TRUE(w.Selected().empty());
    }
}

// The whole way: the real connector pulls the sample iPad's files, and one
// timer interval later the grid shows the first album's thumbnails.
TEST(AlbumView, SampleIpadThroughTheRealConnector) {
    // The variable is set before the form is made, and the inner block destroys the form before
    // the variable is unset.
    const std::string devices = pxtest::MakeTempFolder("devices");
    ::setenv("PIXFERRY_SIMULATED_DEVICES", devices.c_str(), 1);
    {
        auto form = std::make_unique<TFormMain>();
        form->show();
        // An empty text means the sample device could not be plugged.
        const std::string text = pxtest::PlugSampleIpad(devices, "ipad");
        ASSERT_FALSE(text.empty());
        const pxtest::SampleManifest manifest = pxtest::ParseSampleManifest(text);
        // Waits up to 30 seconds for both a non-empty grid and a finished build.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !GridCells(*form).empty() && !form->AlbumLoading(); }, 30000));

        const Keys members = manifest.Members(0);
        ASSERT_FALSE(members.empty());
        EXPECT_EQ(Text(Control<TsPanel>(*form, "Notifier").text()),
                  std::to_string(members.size()) + " photos in album " + manifest.albums.at(0));
        ASSERT_EQ(GridCells(*form).size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            SCOPED_TRACE(members[i]);
            EXPECT_EQ(Text(GridCells(*form)[i].objectName()), "Image" + members[i]);
            // The manifest entry gives the stored file and byte offset of this member's Code55
            // thumbnail.
            const auto* stored = manifest.Find(members[i], TiPad::Code55);
            ASSERT_TRUE(stored);
            const std::string store = pxtest::ReadFile(devices + "/ipad/files" + stored->path);
            const QImage shown = GridCells(*form)[i].Picture().toImage();
            ASSERT_EQ(shown.size(), QSize(55, 55));
            // Rows of 112 bytes, 55 words shown of each.
            int wrong = 0;
            for (int y = 0; y < 55; ++y)
                for (int x = 0; x < 55; ++x) {
                    // Pixel x, y starts y * 112 + x * 2 bytes after the thumbnail's offset.
                    const std::size_t at = static_cast<std::size_t>(stored->offset) + y * 112 + x * 2;
                    // Two bytes, low first: bytes 0x34 then 0x12 make the word 0x1234.
                    const auto word = static_cast<std::uint16_t>(static_cast<std::uint8_t>(store[at]) |
                                                                 static_cast<std::uint8_t>(store[at + 1]) << 8);
                    std::uint8_t bgr[3];
                    TiPad::ConvertPixel(word, bgr);
                    // Mismatches are counted rather than asserted one by one, so a wrong thumbnail
                    // gives one failure per cell.
                    wrong += shown.pixelColor(x, y) != QColor(bgr[2], bgr[1], bgr[0]);
                }
            EXPECT_EQ(wrong, 0);
        }
        // Unplugged: the grid and the selection go.
        Control<QAction>(*form, "SelectAll").trigger();
        EXPECT_FALSE(form->PhotoReader->SelectedPhotos.empty());
        // Renaming the device folder away unplugs the sample iPad; the wait then lasts until the
        // window sees the device gone.
        fs::rename(devices + "/ipad", devices + "/.gone");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->DeviceReady; }, 10000));
        EXPECT_TRUE(GridCells(*form).empty());
        EXPECT_TRUE(form->PhotoReader->SelectedPhotos.empty());
        EXPECT_EQ(Text(Control<TsPanel>(*form, "Notifier").text()), "iPad Connection Lost.");
        form->close();
    }
    ::unsetenv("PIXFERRY_SIMULATED_DEVICES");
}

// The grid decodes a picture when it is first wanted and keeps only the most
// recently wanted few hundred, so a large album costs memory by the screen.
TEST(AlbumView, PicturesAreDecodedWhenWantedAndABoundedFewKept) {
    std::vector<std::string> selected;
    // The selected list is passed by reference and stays alive for the grid's lifetime.
    TThumbGrid grid(selected, 481);
    // Ten more cells than the surface keeps, so a full pass must evict some pictures.
    const std::size_t cells = TGridSurface::KeptPictures + 10;
    for (std::size_t i = 0; i < cells; ++i) grid.AddCell(std::to_string(i));
    TGridSurface surface;
    surface.SetGrid(&grid);
    std::vector<int> decoded(cells, 0);
    // Cell i's picture is one pixel whose blue byte is i's low byte; cell 3 has none.
    surface.SetPictureSource([&](std::size_t i, TBitmap24& picture) {
        ++decoded[i];
        if (i == 3) return;
        picture.Resize(1, 1);
        // Only the first byte is set, the blue one, so cell 1 reads as QColor(0, 0, 1).
        picture.Pixels[0] = static_cast<std::uint8_t>(i);
    });
    EXPECT_EQ(surface.Picture(1).pixelColor(0, 0), QColor(0, 0, 1));
    // The second request must come from the cache; decoded[1] stays 1.
    EXPECT_EQ(surface.Picture(1).pixelColor(0, 0), QColor(0, 0, 1));
    EXPECT_TRUE(surface.Picture(3).isNull());
    EXPECT_TRUE(surface.Picture(3).isNull());
    EXPECT_EQ(decoded[1], 1);
    EXPECT_EQ(decoded[3], 1);  // no picture is remembered as well

    // Every other cell once: the least recently wanted go, the rest stay right.
    for (std::size_t i = 0; i < cells; ++i) surface.Picture(i);
    EXPECT_EQ(decoded[0], 1);
    // Only the index's low byte is stored, hence the & 0xFF.
    EXPECT_EQ(surface.Picture(cells - 1).pixelColor(0, 0), QColor(0, 0, static_cast<int>((cells - 1) & 0xFF)));
    EXPECT_EQ(decoded[cells - 1], 1);
    // Wanting cell 0 again decodes it a second time.
    surface.Picture(0);
    EXPECT_EQ(decoded[0], 2);  // it had gone
    EXPECT_EQ(surface.Picture(0).pixelColor(0, 0), QColor(0, 0, 0));

    // A cell past the grid's end, and a surface without a grid, have no picture.
    EXPECT_TRUE(surface.Picture(cells + 5).isNull());
    // Without a grid, no picture is available and painting draws nothing.
    surface.SetGrid(nullptr);
    EXPECT_TRUE(surface.Picture(0).isNull());
    surface.repaint();  // paints nothing, and does not fail
}
