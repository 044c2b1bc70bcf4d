#include "SingleInstance.h"

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include "CommandText.h"
#include "WindowMessages.h"

TSingleInstance::TSingleInstance() {
    const std::string folder = wm::EndpointFolder(&Problem);
    if (folder.empty()) return;
    px::UniqueFd fd(::open((folder + "pixferry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) Lock = std::move(fd);
}

bool TSingleInstance::HandOverToRunningWindow(std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (const wm::HWND other = wm::FindWindowA(px::MainWindowClass, px::MainWindowTitle)) {
            // A window that does not answer must not keep this start from ending.
            auto answer = std::make_shared<std::promise<bool>>();
            std::future<bool> asked = answer->get_future();
            std::thread([other, answer] {
                answer->set_value(wm::SendMessageA(other, px::RaiseMessage, 0, 0).has_value());
            }).detach();
            if (asked.wait_for(wait) != std::future_status::ready || !asked.get())
                std::fprintf(stderr, "pixferry: the running window did not come to the front\n");
            return true;
        }
        // No window: this start goes on when the lock is its own; otherwise the
        // start that holds it is still making its window.
        if (LockHeld()) return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
