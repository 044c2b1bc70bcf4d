#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "LoopWindow.h"
#include "MessageThread.h"

using namespace std::chrono_literals;

namespace {

// A connector window on a thread of its own; `take` runs for each command text.
pxtest::LoopWindow ConnectorOnItsThread(std::function<void(const std::string&)> take) {
    return {"pixferryconnecter", "pixferryconnecter", [take](const wm::Message& m) -> wm::LRESULT {
                if (m.message == wm::WM_COPYDATA) take(std::string(wm::CopyDataText(*m.copyData)));
                return 0;
            }};
}

void Send(const wm::HWND& target, const std::string& command) {
    TMessageThread t;
    t.SetKind("6");
    t.SetCommand(command);
    t.SetLocalPath("/tmp/x");
    t.SetTargetWindow(target);
    t.Resume();
}

}  // namespace

TEST(TMessageThread, ACommandThatIsNotAnsweredHoldsNoOtherBack) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> stuckTook, otherTook;
    {
        const pxtest::LoopWindow stuck = ConnectorOnItsThread([&](const std::string&) {
            stuckTook.set_value();
            released.wait();
        });
        const pxtest::LoopWindow other = ConnectorOnItsThread([&](const std::string&) { otherTook.set_value(); });
        ASSERT_TRUE(stuck.Handle() && other.Handle());
        Send(stuck.Handle(), "/DCIM/100APPLE/IMG_0001");
        ASSERT_EQ(stuckTook.get_future().wait_for(5s), std::future_status::ready);
        // Sent while the first command still waits for its answer.
        Send(other.Handle(), "/DCIM/100APPLE/IMG_0002");
        EXPECT_EQ(otherTook.get_future().wait_for(5s), std::future_status::ready);
        release.set_value();
    }
}

// A connector answers its commands in the order they arrive, and a copy run
// counts the answers in the order it sent: commands to one window must
// arrive as they were given, also when several sending threads are idle and
// could each take one.
TEST(TMessageThread, CommandsToOneWindowArriveInTheOrderGiven) {
    constexpr std::size_t Rounds = 20, Burst = 8;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    {
        const pxtest::LoopWindow connector = ConnectorOnItsThread([&](const std::string& text) {
            std::lock_guard lock(m);
            got.push_back(text);
            cv.notify_all();
        });
        ASSERT_TRUE(connector.Handle());
        for (std::size_t i = 0; i < Rounds * Burst; ++i) {
            Send(connector.Handle(), std::to_string(i) + "/");
            // A burst, then a pause in which the sending threads fall idle.
            if (i % Burst == Burst - 1) {
                std::unique_lock lock(m);
                ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() == i + 1; }));
            }
        }
    }
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], std::to_string(i) + "/&^###$$/tmp/x");
}

TEST(TMessageThread, SendsTheJoinedCommandFromItsOwnThread) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::uint32_t>> got;
    auto connector = wm::Window::Create("pixferryconnecter", "pixferryconnecter", [&](const wm::Message& msg) -> wm::LRESULT {
        if (msg.message == wm::WM_COPYDATA) {
            std::lock_guard lock(m);
            got.emplace_back(std::string(wm::CopyDataText(*msg.copyData)), msg.copyData->cbData);
            cv.notify_all();
        }
        return 0;
    });
    auto sender = wm::Window::Create("TFormMain", "velmorapixferry", [](const wm::Message&) -> wm::LRESULT { return 0; });
    ASSERT_TRUE(connector && sender);

    struct Case {
        std::string kind, command, local, text;
    } cases[] = {
        {"5", "/Photos/Thumbs/F3004_1.ithmb&^%()*&%%307200@^%**@!**153600", "/app/adbb.ant",
         "/Photos/Thumbs/F3004_1.ithmb&^%()*&%%307200@^%**@!**153600!@#$%^&/app/adbb.ant"},
        {"6", "/DCIM/100APPLE/IMG_0001", "/home/u/Photos/100APPLEIMG_0001",
         "/DCIM/100APPLE/IMG_0001&^###$$/home/u/Photos/100APPLEIMG_0001"},
        {"7", "ignored", "kind", ""},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        TMessageThread t;
        t.SetKind(c.kind);
        t.SetCommand(c.command);
        t.SetLocalPath(c.local);
        t.SetTargetWindow(connector->Handle());
        t.SetSenderWindow(sender->Handle());
        t.Resume();
        if (!c.text.empty()) ++expected;
        // The receiving window belongs to this thread: serve it while the worker sends.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            connector->DispatchPending();
            std::lock_guard lock(m);
            if (got.size() >= expected) break;
        }
    }
    std::this_thread::sleep_for(100ms);
    connector->DispatchPending();
    ASSERT_EQ(got.size(), 2u);  // the unknown kind sent nothing
    EXPECT_EQ(got[0].first, cases[0].text);
    EXPECT_EQ(got[0].second, cases[0].text.size() + 1);
    EXPECT_EQ(got[1].first, cases[1].text);
}
