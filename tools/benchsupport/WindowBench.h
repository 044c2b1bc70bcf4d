// What the benchmarks that drive the window share: a scratch root with the
// user's folders pointed into it, and waiting the way the program waits.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <optional>

#include "FrmReport.h"
#include <QTimer>
#include <stdlib.h>

namespace pxbench {

// Notes when the report of a run opens, which is when its last photo is in
// place, and answers it at once, as a user would.
class ReportWatch : public QObject {
public:
    explicit ReportWatch(TFormReport& report) : report_(report) { report.installEventFilter(this); }
    std::optional<std::chrono::steady_clock::time_point> ShownAt;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &report_ && event->type() == QEvent::Show) {
            ShownAt = std::chrono::steady_clock::now();
            QTimer::singleShot(0, &report_, [this] { report_.close(); });
        }
        return false;
    }

private:
    TFormReport& report_;
};

// Runs the event loop as the program does, sleeping between events, so the
// window does not take a core from the connector; `each` is called at every
// turn. False when `done` did not come within the time.
inline bool WaitFor(const std::function<bool()>& done, int seconds, const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (each) each();
    }
    return true;
}

// A new folder `<name>.XXXXXX` beside the program folder (PXBENCH_DIR picks
// another), so that the device, the working files and the outputs share one
// file system; the configuration, runtime and state folders point into it.
// Empty when it cannot be made.
inline std::string MakeBenchRoot(const std::string& name) {
    const char* dir = std::getenv("PXBENCH_DIR");
    std::string pattern =
        (dir ? std::string(dir) : std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string()) +
        "/" + name + ".XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (!made) return {};
    const std::string root = made;
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    std::filesystem::create_directories(root + "/run");
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root + "/devices");
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return root;
}

}  // namespace pxbench
