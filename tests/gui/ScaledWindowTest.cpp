// The windows on a screen of 144 pixels per inch (the program runs with that
// logical density and no device scaling): everything is laid out 1.5 times
// as large, and the dialog still centres over the main window.
#include <cstdlib>
#include <filesystem>

#include <QScreen>
#include <gtest/gtest.h>

#include "CommandText.h"
#include "FrmMain.h"
#include "FrmReport.h"
#include "GuiSupport.h"
#include "TestSupport.h"
#include "controls/TButton2.h"
#include "controls/TSunPopupMenu.h"

namespace {

// Before the application starts: a logical density of 144 and no device scaling.
[[maybe_unused]] const bool denseScreen = [] {
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ::setenv("QT_FONT_DPI", "144", 1);
    return true;
}();

TEST(ScaledWindows, LaidOutForTheScreenDensity) {
    ConnectorSweep sweep;
    TFormMain form;
    EXPECT_EQ(form.screen()->logicalDotsPerInch(), 144);
    TFormReport report(form);
    form.show();
    EXPECT_EQ(form.size(), QSize(1059, 713));
    const std::pair<QWidget*, QRect> placed[] = {
        {&Control<TDaxButton>(form, "ButtonCopy"), {894, 632, 114, 44}},
        {&Control<TsPanel>(form, "Notifier"), {356, 6, 384, 30}},
        {&Control<TXP_GroupBox>(form, "GroupAlbum"), {11, 3, 290, 242}},  // inside Panel2, scaled with it
        {&Control<QWidget>(form, "Panel2"), {738, 84, 312, 534}},
        {report.OpenDir, {72, 176, 144, 44}},
        {&Control<TButton2>(form, "ButtonInfoOK"), {147, 159, 113, 36}},  // made after the window was scaled
    };
    for (auto [w, at] : placed) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->geometry(), at);
    }
    EXPECT_EQ(Control<TsPanel>(form, "Notifier").font().pixelSize(), 17);
    EXPECT_EQ(Control<QLabel>(form, "Label3").font().pixelSize(), 20);
    EXPECT_EQ(report.OpenDir->font().pixelSize(), 17);
    // The menus, windows of their own, as well.
    for (const char* name : {"PopupMenu", "InnerPopupMenu"}) {
        SCOPED_TRACE(name);
        TSunPopupMenu& menu = Control<TSunPopupMenu>(form, name);
        menu.popup(QPoint(0, 0));
        EXPECT_EQ(menu.font().pixelSize(), 17);
        EXPECT_EQ(menu.ItemRect(menu.Items().front()).height(), 30);
        menu.hide();
    }
    // The rounded shape follows the scaled size.
    EXPECT_TRUE(form.mask().contains(QPoint(1050, 700)));
    EXPECT_FALSE(form.mask().contains(QPoint(1058, 712)));

    EXPECT_EQ(report.size(), QSize(501, 287));
    form.move(40, 30);
    report.show();
    EXPECT_EQ(report.pos(), QPoint(40 + (1059 - 501) / 2, 30 + (713 - 287) / 2));
    const std::string dir = pxtest::BinDir() + "../tests/gui-output/";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(form.grab().save(QString::fromStdString(dir + "main-window-144dpi.png")));
    EXPECT_TRUE(report.grab().save(QString::fromStdString(dir + "report-dialog-144dpi.png")));
    report.close();
    form.close();
}

}  // namespace
