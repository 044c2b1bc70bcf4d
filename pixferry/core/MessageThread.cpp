#include "MessageThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CommandText.h"

namespace {

// The threads that carry commands out. A send blocks until the connector
// has taken its command, so each window needs a thread of its own while a
// command to it is out: one that does not answer holds no other back. The
// commands to one window go out one after another, in the order given: the
// connector answers them in the order they arrive, and the copy run counts
// its replies in the order it sent. Starting a thread for every command costs
// more than the hand-off itself, so a thread that is done waits a while for
// the next.
class Senders : public std::enable_shared_from_this<Senders> {
public:
    void Run(const std::string& target, std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            auto& queue = byTarget_[target];
            queue.push_back(std::move(job));
            // A thread sending to that window takes it in its turn.
            if (queue.size() > 1) return;
            ready_.push_back(target);
            if (idle_ < ready_.size()) {
                // Every thread is busy (a command waits on a slow connector, say): one more.
                // It keeps the pool alive itself: it may outlast the program's statics.
                ++idle_;
                std::thread([self = shared_from_this()] { self->Serve(); }).detach();
                return;
            }
        }
        // Woken once the lock is free, so the thread does not wake only to wait for it.
        wake_.notify_one();
    }

private:
    static constexpr auto KeptIdle = std::chrono::seconds(10);

    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!wake_.wait_for(lock, KeptIdle, [this] { return !ready_.empty(); })) {
                --idle_;
                return;
            }
            const std::string target = std::move(ready_.front());
            ready_.pop_front();
            --idle_;
            // The window's commands until none is left; the one being sent
            // stays at the head of its queue, so that Run queues behind it.
            for (;;) {
                auto queue = byTarget_.find(target);
                std::function<void()> job = std::move(queue->second.front());
                lock.unlock();
                job();
                lock.lock();
                queue = byTarget_.find(target);
                queue->second.pop_front();
                if (queue->second.empty()) {
                    byTarget_.erase(queue);
                    break;
                }
            }
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, std::deque<std::function<void()>>> byTarget_;  // by window name
    std::deque<std::string> ready_;  // windows whose commands no thread sends yet
    std::size_t idle_ = 0;  // threads waiting for a window, or started for one
};

Senders& TheSenders() {
    static const std::shared_ptr<Senders> senders = std::make_shared<Senders>();
    return *senders;
}

}  // namespace

void TMessageThread::Execute(const std::string& kind, const std::string& command, const std::string& localPath,
                             const wm::HWND& target, const wm::HWND& sender) {
    // A send that fails finds a connector gone; the copy run's watch sees that too.
    if (auto text = px::JoinCommand(kind, command, localPath); text && !wm::SendCopyDataText(target, sender.Value(), *text))
        std::fprintf(stderr, "pixferry: the connector %s did not take a command\n", target.Name().c_str());
}

void TMessageThread::Resume() const {
    TheSenders().Run(TargetWindow.Name(), [kind = Kind, command = Command, local = LocalPath, target = TargetWindow, sender = SenderWindow] {
        Execute(kind, command, local, target, sender);
    });
}
