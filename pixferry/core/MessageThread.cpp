#include "MessageThread.h"

#include <cstdio>
#include <thread>

#include "CommandText.h"

void TMessageThread::Execute(const std::string& kind, const std::string& command, const std::string& localPath,
                             const wm::HWND& target, const wm::HWND& sender) {
    // A send that fails finds a connector gone; the copy run's watch sees that too.
    if (auto text = px::JoinCommand(kind, command, localPath); text && !wm::SendCopyDataText(target, sender.Value(), *text))
        std::fprintf(stderr, "pixferry: the connector %s did not take a command\n", target.Name().c_str());
}

void TMessageThread::Resume() const {
    std::thread([kind = Kind, command = Command, local = LocalPath, target = TargetWindow, sender = SenderWindow] {
        Execute(kind, command, local, target, sender);
    }).detach();
}
