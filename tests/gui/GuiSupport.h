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

// The pictures of a window's thumbnail grid, in grid order: the cells are the
// pictures named "Image" + key on the grid's content, made in that order.
inline std::vector<TSunImage*> GridCells(const QWidget& window) {
    std::vector<TSunImage*> cells;
    const QWidget* content = Control<TSunScrollBox>(window, "ImagesBox").Content();
    for (TSunImage* cell : content->findChildren<TSunImage*>(QString(), Qt::FindDirectChildrenOnly))
        if (cell->objectName().startsWith(QLatin1String("Image"))) cells.push_back(cell);
    return cells;
}
