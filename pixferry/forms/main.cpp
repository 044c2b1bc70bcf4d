#include <csignal>
#include <cstdio>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include "FrmMain.h"
#include "FrmReport.h"
#include "SingleInstance.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // A second start brings the running window to the front and ends.
    const TSingleInstance instance;
    if (!instance.FolderProblem().empty()) {
        std::fprintf(stderr, "pixferry: no folder for the window's sockets: %s (set XDG_RUNTIME_DIR to a folder of your own)\n",
                     instance.FolderProblem().c_str());
        return 1;
    }
    if (instance.HandOverToRunningWindow(std::chrono::milliseconds(1500))) return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Velmora Slipferry");
    QApplication::setWindowIcon(QIcon());

    TFormMain form;
    TFormReport report(form);

    // A session that ends the program closes the window the ordinary way, so
    // the connector is shut down and the settings are saved.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &form);
        QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
            char c;
            [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
            form.close();
        });
        std::signal(SIGTERM, OnTerminate);
        std::signal(SIGINT, OnTerminate);
    }

    form.show();
    return QApplication::exec();
}
