// A window on a thread of its own, running the ordinary message loop until
// it is closed (WM_DESTROY), which its destructor does.
#pragma once

#include <future>
#include <string>
#include <thread>

#include "WindowMessages.h"

namespace pxtest {

class LoopWindow {
public:
    // The constructor blocks until the window thread has made its window and handed the handle
    // over through the promise. If creation fails, an empty handle is handed over and the thread
    // ends without a loop, so Handle() is then empty.
    LoopWindow(std::string cls, std::string title, wm::WNDPROC proc = {}) {
        std::promise<wm::HWND> made;
        auto handle = made.get_future();
        thread_ = std::thread([&, cls, title, proc] {
            auto w = wm::Window::Create(cls, title, [proc](const wm::Message& m) -> wm::LRESULT {
                // WM_DESTROY posts the quit message that ends the GetMessageA loop below. Every
                // other message goes to proc, or returns 0 when no proc was given.
                if (m.message == wm::WM_DESTROY) {
                    wm::PostQuitMessage(0);
                    return 0;
                }
                return proc ? proc(m) : 0;
            });
            made.set_value(w ? w->Handle() : wm::HWND());
            if (!w) return;
            wm::MSG msg;
            while (wm::GetMessageA(msg)) wm::DispatchMessageA(msg);
        });
        hwnd_ = handle.get();
    }
    ~LoopWindow() {
        // Sending WM_DESTROY ends the thread's loop, so the join can return. With an empty handle
        // the thread has already returned.
        if (hwnd_) static_cast<void>(wm::SendMessageA(hwnd_, wm::WM_DESTROY, 0, 0));
        thread_.join();
    }
    LoopWindow(const LoopWindow&) = delete;
    LoopWindow& operator=(const LoopWindow&) = delete;
    const wm::HWND& Handle() const { return hwnd_; }

private:
    std::thread thread_;
    wm::HWND hwnd_;
};

}  // namespace pxtest
