// The ordered pool: costly halves side by side, finishes one at a time in the
// order given whatever order the costly halves end in, within the room.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrderedWork.h"

namespace {

using namespace std::chrono_literals;

// What the jobs saw, shared by all of them.
struct Watch {
    std::mutex mutex;
    std::vector<int> finished;  // job numbers, in the order their finishes ran
    std::atomic<int> running{0}, mostRunning{0};
    std::atomic<int> finishing{0}, mostFinishing{0};
    std::atomic<int> unfinished{0}, mostUnfinished{0};  // given and not finished

    static void Up(std::atomic<int>& now, std::atomic<int>& most) {
        const int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }

    // Job `k`: its costly half takes `cost`, its finish records it.
    TOrderedWork::Job Job(int k, std::chrono::milliseconds cost) {
        Up(unfinished, mostUnfinished);
        return [this, k, cost]() -> TOrderedWork::Finish {
            Up(running, mostRunning);
            std::this_thread::sleep_for(cost);
            --running;
            return [this, k] {
                Up(finishing, mostFinishing);
                std::this_thread::sleep_for(1ms);
                {
                    std::lock_guard lock(mutex);
                    finished.push_back(k);
                }
                --finishing;
                --unfinished;
            };
        };
    }
};

}  // namespace

TEST(OrderedWork, FinishesInTheOrderGivenWithinTheThreadsAndTheRoom) {
    struct Case {
        const char* what;
        std::size_t threads, room;
        std::vector<int> costs;  // milliseconds of each job's costly half, in the order given
    } cases[] = {
        {"the first is the slowest: the others wait for it", 2, 6, {120, 5, 5, 5, 5, 5}},
        {"costs falling: every costly half ends before the one given earlier", 4, 8, {80, 60, 40, 20, 10, 1, 1, 1}},
        {"one thread, room for one more", 1, 2, {10, 1, 10, 1, 10}},
        {"more threads than jobs", 4, 4, {30, 1}},
        {"a full room holds the giver back", 2, 3, {50, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Watch watch;
        std::vector<int> expected;
        {
            TOrderedWork work(c.threads, c.room);
            for (std::size_t k = 0; k < c.costs.size(); ++k) {
                work.Give(watch.Job(static_cast<int>(k), std::chrono::milliseconds(c.costs[k])));
                expected.push_back(static_cast<int>(k));
                EXPECT_LE(watch.unfinished.load(), static_cast<int>(c.room));
            }
            work.WaitIdle();
            EXPECT_TRUE(work.Idle());
            EXPECT_TRUE(work.HasRoom());
        }
        EXPECT_EQ(watch.finished, expected);
        EXPECT_LE(watch.mostRunning.load(), static_cast<int>(c.threads));
        EXPECT_EQ(watch.mostFinishing.load(), 1);
        EXPECT_LE(watch.mostUnfinished.load(), static_cast<int>(c.room) + 1);  // counted as it is given
    }
}

TEST(OrderedWork, CostlyHalvesRunSideBySide) {
    // Each costly half waits until all four are under way: on fewer threads
    // than four they could never all be, and the wait runs out.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int together = 0;
    {
        TOrderedWork work(4, 4);
        for (int k = 0; k < 4; ++k)
            work.Give([&]() -> TOrderedWork::Finish {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                if (changed.wait_for(lock, 20s, [&] { return started == 4; })) ++together;
                return [] {};
            });
        work.WaitIdle();
    }
    EXPECT_EQ(together, 4);
}

TEST(OrderedWork, RoomNoticeAndTheEnd) {
    Watch watch;
    std::atomic<int> notices{0};
    {
        TOrderedWork work(2, 2);
        work.SetNotice([&] { ++notices; });
        EXPECT_TRUE(work.HasRoom());
        EXPECT_TRUE(work.Idle());
        work.Give(watch.Job(0, 150ms));
        work.Give(watch.Job(1, 1ms));
        // Both given and the first still costly: no room, and not idle.
        EXPECT_FALSE(work.HasRoom());
        EXPECT_FALSE(work.Idle());
        work.Give(watch.Job(2, 1ms));  // waits for the first to be finished
        {
            std::lock_guard lock(watch.mutex);
            EXPECT_GE(watch.finished.size(), 1u);
        }
        work.Give(watch.Job(3, 100ms));
        work.Give(watch.Job(4, 1ms));
        // Going away with jobs unfinished finishes them all first.
    }
    EXPECT_EQ(watch.finished, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(notices.load(), 5);
}
