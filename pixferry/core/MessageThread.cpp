#include "MessageThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "CommandText.h"

namespace {

// The threads that carry commands out. A send blocks until the connector
// has carried its command out, so each command needs a thread of its own
// while it is out; but starting one for every photo costs more than the
// hand-off itself, so a thread that is done waits a while for the next.
class Senders : public std::enable_shared_from_this<Senders> {
public:
    void Run(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size()) {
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
            if (!wake_.wait_for(lock, KeptIdle, [this] { return !jobs_.empty(); })) {
                --idle_;
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lock.unlock();
            job();
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;  // threads waiting for a job, or started for one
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
    TheSenders().Run([kind = Kind, command = Command, local = LocalPath, target = TargetWindow, sender = SenderWindow] {
        Execute(kind, command, local, target, sender);
    });
}
