// Work whose costly half runs on a few threads at once and whose other half
// runs one at a time in the order the work was given, whatever order the
// costly halves end in. The copy run and the export make HEIC photos JPEGs
// with it: converted side by side, placed (names, "(2)" numbering, month
// folders) exactly as one thread would.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TOrderedWork {
public:
    // What is done in order, after every earlier job's; may be empty.
    using Finish = std::function<void()>;
    // Runs on any of the threads, beside other jobs.
    using Job = std::function<Finish()>;

    // Threads for conversions: one a core, at most four (each holds a few
    // tens of MB while it decodes), at least one.
    static std::size_t ConversionThreads();
    // The room beside them: a few photos fetched ahead wait their turn, so
    // the cable keeps busy while the cores convert.
    static std::size_t ConversionRoom(std::size_t threads) { return threads + 4; }

    // `threads` at once; at most `room` jobs given and not yet finished (at
    // least `threads`), which bounds the memory their results hold.
    TOrderedWork(std::size_t threads, std::size_t room);
    // Finishes every job given, then ends the threads.
    ~TOrderedWork();
    TOrderedWork(const TOrderedWork&) = delete;
    TOrderedWork& operator=(const TOrderedWork&) = delete;

    // Whether Give would return at once.
    bool HasRoom();
    // Waits while there is no room.
    void Give(Job job);
    // Whether every job given is finished.
    bool Idle();
    // Returns once every job given is finished.
    void WaitIdle();
    // Called on the thread that finished a job, after each, without the lock held.
    void SetNotice(std::function<void()> notice);

private:
    struct Slot {
        Job Work;
        Finish Done;
        bool Ready = false;
    };
    void Serve();
    Slot& At(std::uint64_t sequence) { return Slots[static_cast<std::size_t>(sequence - FrontSequence)]; }

    const std::size_t ThreadCount;
    const std::size_t Room;
    std::mutex Mutex;
    std::condition_variable Changed;
    // Jobs given and not finished, in the order given; the front is the next to finish.
    std::deque<Slot> Slots;
    std::uint64_t FrontSequence = 0;  // the front slot's number
    std::uint64_t NextToStart = 0;    // the first slot no thread has taken up
    bool Finishing = false;           // a thread is running finishes: only one at a time does
    bool Closing = false;
    std::function<void()> Notice;
    std::vector<std::thread> Threads;
};
