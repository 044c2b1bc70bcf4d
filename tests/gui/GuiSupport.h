// Pieces the window tests share.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include "CommandText.h"
#include "WindowMessages.h"
#include "GridSurface.h"
#include "controls/TSunImage.h"
#include "controls/TSunScrollBox.h"

// Every window test asks this address for updates: nothing listens on port 0,
// so the check is refused at once and no test reaches the outside world.
inline constexpr const char* kRefusedSite = "http://127.0.0.1:0/";

// Takes the addresses the windows hand to the desktop, so that no browser starts.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() {
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~UrlCatcher() override {
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    std::vector<std::string> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
};

// Ends whatever connectors a test left, so the next test starts clean.
struct ConnectorSweep {
    ~ConnectorSweep() {
        while (wm::HWND c = wm::FindWindowA(px::ConnectorClass, px::ConnectorTitle))
            static_cast<void>(wm::SendMessageA(c, wm::WM_DESTROY, 1, 1));
    }
};

// A control of a window by its object name and type, found anywhere below the
// window (menu items are children of their menus). A name the window lacks, or
// has twice, fails the test right there instead of reaching a null pointer.
template <class T>
T& Control(const QWidget& window, const char* name) {
    const QList<T*> found = window.findChildren<T*>(QString::fromLatin1(name));
    if (found.size() != 1) {
        const std::string what = std::string(T::staticMetaObject.className()) + " \"" + name + "\" in " +
                                 window.objectName().toStdString() + ": " + std::to_string(found.size()) + " found";
        ADD_FAILURE() << what;
        throw std::runtime_error(what);
    }
    return *found.front();
}

// One cell of a window's thumbnail grid, seen as the picture it shows: its
// name ("Image" + key), its place on the grid's content, its picture and frame.
class GridCellView {
public:
    GridCellView(TGridSurface& surface, std::size_t index) : surface_(&surface), index_(index) {}
    QString objectName() const { return QStringLiteral("Image") + QString::fromStdString(Cell().Key); }
    QRect geometry() const { return surface_->Place(index_); }
    bool Selected() const { return Cell().Selected; }
    // Its output is in the backup folder already.
    bool Marked() const { return Cell().Marked; }
    QPixmap Picture() const { return QPixmap::fromImage(surface_->Picture(index_)); }
    // The cell as painted on the grid.
    QPixmap grab() const { return surface_->grab(geometry()); }
    QPoint mapTo(const QWidget* parent, QPoint at) const { return surface_->mapTo(parent, geometry().topLeft() + at); }
    TGridSurface* Surface() const { return surface_; }

private:
    const TGridCell& Cell() const { return (*surface_->Grid())[index_]; }
    TGridSurface* surface_;
    std::size_t index_;
};

// The cells of a window's thumbnail grid, in grid order.
inline std::vector<GridCellView> GridCells(const QWidget& window) {
    std::vector<GridCellView> cells;
    auto* surface = dynamic_cast<TGridSurface*>(Control<TSunScrollBox>(window, "ImagesBox").Content());
    if (!surface || !surface->Grid()) return cells;
    for (std::size_t i = 0; i < surface->Grid()->Count(); ++i) cells.emplace_back(*surface, i);
    return cells;
}
