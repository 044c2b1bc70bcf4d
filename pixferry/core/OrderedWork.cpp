#include "OrderedWork.h"

#include <algorithm>
#include <utility>

std::size_t TOrderedWork::ConversionThreads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

TOrderedWork::TOrderedWork(std::size_t threads, std::size_t room)
    : ThreadCount(std::max<std::size_t>(threads, 1)), Room(std::max(room, ThreadCount)) {}

TOrderedWork::~TOrderedWork() {
    {
        std::lock_guard lock(Mutex);
        Closing = true;
    }
    Changed.notify_all();
    // Each thread leaves only when no job is left to take up; the last one to
    // end a costly half finishes what is left.
    for (std::thread& thread : Threads) thread.join();
}

bool TOrderedWork::HasRoom() {
    std::lock_guard lock(Mutex);
    return Slots.size() < Room;
}

void TOrderedWork::Give(Job job) {
    std::unique_lock lock(Mutex);
    // Started with the first job: a window's run that never converts has no threads.
    while (Threads.size() < ThreadCount) Threads.emplace_back([this] { Serve(); });
    Changed.wait(lock, [this] { return Slots.size() < Room; });
    Slots.push_back({std::move(job), {}, false});
    Changed.notify_all();
}

bool TOrderedWork::Idle() {
    std::lock_guard lock(Mutex);
    return Slots.empty();
}

void TOrderedWork::WaitIdle() {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [this] { return Slots.empty(); });
}

void TOrderedWork::SetNotice(std::function<void()> notice) {
    std::lock_guard lock(Mutex);
    Notice = std::move(notice);
}

void TOrderedWork::Serve() {
    std::unique_lock lock(Mutex);
    for (;;) {
        const auto waiting = [this] { return NextToStart < FrontSequence + Slots.size(); };
        Changed.wait(lock, [&] { return waiting() || Closing; });
        if (!waiting()) return;  // closing, and nothing is left to take up
        const std::uint64_t sequence = NextToStart++;
        Job work = std::move(At(sequence).Work);
        lock.unlock();
        Finish done = work ? work() : Finish();
        work = nullptr;  // what it held goes now, not when the next job comes
        lock.lock();
        At(sequence).Done = std::move(done);
        At(sequence).Ready = true;
        if (Finishing) continue;  // the thread finishing will come to it
        Finishing = true;
        while (!Slots.empty() && Slots.front().Ready) {
            const Finish finish = std::move(Slots.front().Done);
            lock.unlock();
            if (finish) finish();
            lock.lock();
            // Counted against the room until it is finished.
            Slots.pop_front();
            ++FrontSequence;
            Changed.notify_all();
            if (Notice) {
                const std::function<void()> notice = Notice;
                lock.unlock();
                notice();
                lock.lock();
            }
        }
        Finishing = false;
    }
}
