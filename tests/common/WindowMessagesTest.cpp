/*
 * Tests wm, a window-message layer over Unix sockets in an endpoint folder. It covers finding
 * windows by class and title, sends that wait for the handler's result or an early ReplyMessage,
 * windows that are gone, the endpoint permissions, checks on incoming frames, posted messages with
 * peek and get, and which messages a blocking send lets through. Frame and SendRaw build wire
 * bytes the API itself would never send. WindowOfADeadProcess leaves an endpoint file with no
 * process behind it.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoopWindow.h"
#include "TestSupport.h"
#include "WindowMessages.h"

using namespace std::chrono_literals;
using pxtest::LoopWindow;

namespace {

auto Elapsed(std::chrono::steady_clock::time_point since) { return std::chrono::steady_clock::now() - since; }

// The wire format, written out by hand so that a bad frame can be made.
std::string Frame(std::uint32_t magic, std::uint32_t kind, std::uint32_t message, std::uint32_t cbData,
                  std::string_view payload) {
    // A 40-byte header: magic, kind, message and cbData at offsets 0, 4, 8 and 12 in native byte
    // order, then three zero 8-byte fields. The payload follows unchanged, so cbData can disagree
    // with it on purpose.
    std::string f(40, '\0');
    std::uint64_t zero = 0;
    std::memcpy(&f[0], &magic, 4);
    std::memcpy(&f[4], &kind, 4);
    std::memcpy(&f[8], &message, 4);
    std::memcpy(&f[12], &cbData, 4);
    std::memcpy(&f[16], &zero, 8);
    std::memcpy(&f[24], &zero, 8);
    std::memcpy(&f[32], &zero, 8);
    return f + std::string(payload);
}

// The value the frame cases treat as correct; the "wrong magic" case uses another.
constexpr std::uint32_t Magic = 0x47534D56;

// Sends raw bytes to a window; true when a reply frame came back.
bool SendRaw(const wm::HWND& w, const std::string& bytes, bool forceBuffer = false) {
    // A seqpacket socket keeps each send as one record, so the frame arrives whole and the reply
    // is read as one unit.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = wm::EndpointFolder() + w.Name();
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    // The send buffer must hold the whole frame in one record. Raising it past the system limit
    // needs SO_SNDBUFFORCE, which only root may use.
    int size = static_cast<int>(bytes.size() + 4096);
    ::setsockopt(fd, SOL_SOCKET, forceBuffer ? SO_SNDBUFFORCE : SO_SNDBUF, &size, sizeof size);
    bool replied = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        // A dropped frame gets no reply; the 5 s timeout turns that into false instead of a hang.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char reply[64];
        // Only a header-sized reply counts as an answer.
        replied = ::recv(fd, reply, sizeof reply, 0) == 40;
    }
    ::close(fd);
    return replied;
}

// A window made by a child process that ends without destroying it; gives its handle.
wm::HWND WindowOfADeadProcess(const char* cls, const char* title) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    // The child makes the window and leaves with _exit without destroying it, so the socket file
    // stays with no listener. The child sends the window's name back through the pipe.
    pid_t child = ::fork();
    if (child == 0) {
        auto w = wm::Window::Create(cls, title, [](const wm::Message&) -> wm::LRESULT { return 1; });
        std::string name = w ? w->Handle().Name() : std::string();
        [[maybe_unused]] auto n = ::write(pipeFds[1], name.data(), name.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buf[256];
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    // No bytes means the child made no window; the empty handle then fails the caller's ASSERT.
    return n > 0 ? wm::HWND(std::string(buf, static_cast<std::size_t>(n))) : wm::HWND();
}

}  // namespace

TEST(FindWindow, MatchesExactClassAndTitleOnly) {
    LoopWindow main("TFormMain", "velmorapixferry");
    LoopWindow otherTitle("TFormMain", "velmorapixferry2");
    LoopWindow otherClass("TFormMainX", "velmorapixferry");
    LoopWindow dotted("a.b", "c");
    // Matching is exact and case-sensitive. "a.b"/"c" is not found as "a"/"b.c", so the dot does
    // not mix class and title.
    struct Case {
        const char* cls;
        const char* title;
        const wm::HWND* expected;
    } cases[] = {
        {"TFormMain", "velmorapixferry", &main.Handle()},
        {"TFormMain", "velmorapixferry2", &otherTitle.Handle()},
        {"TFormMainX", "velmorapixferry", &otherClass.Handle()},
        {"a.b", "c", &dotted.Handle()},
        {"a", "b.c", nullptr},
        {"tformmain", "velmorapixferry", nullptr},
        {"TFormMain", "velmorapixferr", nullptr},
        {"TFormMai", "velmorapixferry", nullptr},
        {"TFormMain", "", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " / " + c.title);
        wm::HWND found = wm::FindWindowA(c.cls, c.title);
        if (c.expected)
            EXPECT_EQ(found, *c.expected);
        else
            EXPECT_FALSE(found);
    }
}

TEST(FindWindow, FindsEveryWindowOfTheSameName) {
    LoopWindow a("pixferryconnecter", "pixferryconnecter");
    LoopWindow b("pixferryconnecter", "pixferryconnecter");
    // Two windows with one class and title are both returned, as different handles.
    auto all = wm::FindWindows("pixferryconnecter", "pixferryconnecter");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0], all[1]);
}

TEST(SendMessage, ReturnsOnlyAfterTheHandlerWithItsResult) {
    std::atomic<bool> handled{false};
    LoopWindow w("T", "slow", [&](const wm::Message& m) -> wm::LRESULT {
        if (m.message != wm::WM_COPYDATA) return 0;
        std::this_thread::sleep_for(300ms);
        handled = true;
        // 42 plus 3 bytes of "abc" gives 45, which the sender receives only after the 300 ms
        // sleep.
        return 42 + static_cast<wm::LRESULT>(wm::CopyDataText(*m.copyData).size());
    });
    auto start = std::chrono::steady_clock::now();
    auto result = wm::SendCopyDataText(w.Handle(), 0, "abc");
    EXPECT_TRUE(handled);
    EXPECT_GE(Elapsed(start), 300ms);
    EXPECT_EQ(result, 45);
}

TEST(SendMessage, AnEarlyReplyLetsTheSenderGoOnWhileTheHandlerWorks) {
    std::promise<void> senderBack;
    auto back = senderBack.get_future();
    std::atomic<bool> finished{false}, secondReply{true}, postedReply{true};
    LoopWindow w("T", "early", [&](const wm::Message& m) -> wm::LRESULT {
        if (m.message == wm::WM_USER) {
            // A posted message has no waiting sender, so ReplyMessage reports false.
            postedReply = wm::ReplyMessage(1);  // posted: nobody waits for an answer
            return 0;
        }
        if (m.message != wm::WM_COPYDATA) return 0;
        EXPECT_TRUE(wm::ReplyMessage(7));
        // Only the first ReplyMessage in a handler delivers a value; later ones return false, and
        // the handler's own return value is dropped.
        secondReply = wm::ReplyMessage(8);
        // The sender has its answer while this handler still runs.
        EXPECT_EQ(back.wait_for(5s), std::future_status::ready);
        finished = true;
        return 9;  // goes nowhere
    });
    EXPECT_EQ(wm::SendCopyDataText(w.Handle(), 0, "abc"), 7);
    senderBack.set_value();
    // The window carries on: the next send is answered once the first handler is through.
    EXPECT_EQ(wm::SendCopyDataText(w.Handle(), 0, "x"), 7);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(secondReply);
    ASSERT_TRUE(wm::PostMessageA(w.Handle(), wm::WM_USER, 0, 0));
    const auto start = std::chrono::steady_clock::now();
    while (postedReply && Elapsed(start) < 5s) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(postedReply);
    EXPECT_FALSE(wm::ReplyMessage(0));  // not inside a handler
}

TEST(SendMessage, ToAWindowThatIsGoneFailsAtOnce) {
    wm::HWND gone;
    {
        auto w = wm::Window::Create("T", "gone", [](const wm::Message&) -> wm::LRESULT { return 1; });
        ASSERT_TRUE(w);
        // The Window leaves scope at the brace, so `gone` refers to a destroyed window.
        gone = w->Handle();
    }
    // A window whose process died without destroying it.
    const wm::HWND dead = WindowOfADeadProcess("T", "dead");
    ASSERT_TRUE(dead);
    for (const wm::HWND* target : {static_cast<const wm::HWND*>(&gone), &dead}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(wm::SendCopyDataText(*target, 0, "x"));
        EXPECT_FALSE(wm::SendMessageA(*target, wm::WM_DESTROY, 1, 1));
        // Both kinds of missing window must fail without waiting for any timeout.
        EXPECT_LT(Elapsed(start), 1s);
        EXPECT_FALSE(wm::IsWindow(*target));
    }
    EXPECT_FALSE(wm::SendCopyDataText(wm::HWND(), 0, "x"));
}

// Each side sends from the thread that owns its window. Only if a waiting send dispatches incoming
// messages can both sends finish.
TEST(SendMessage, TwoProcessesSendingToEachOtherAtOnceBothComplete) {
    // Each process sends from the thread that owns its window, so neither
    // can take the other's message unless a waiting send dispatches it.
    std::atomic<int> got{0};
    auto mine = wm::Window::Create("Peer", "parent", [&](const wm::Message& m) -> wm::LRESULT {
        if (m.message == wm::WM_COPYDATA) ++got;
        return 7;
    });
    ASSERT_TRUE(mine);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int handled = 0;
        auto w = wm::Window::Create("Peer", "child", [&](const wm::Message& m) -> wm::LRESULT {
            if (m.message == wm::WM_COPYDATA) ++handled;
            return 8;
        });
        char c;
        // Exit 3 marks a setup failure and exit 4 a wrong result. The pipe byte makes the child
        // send only once the parent is about to send too.
        if (!w || ::read(go[0], &c, 1) != 1) ::_exit(3);
        // Any deadlock ends in SIGALRM, and the parent then sees no normal exit.
        alarm(20);
        auto result = wm::SendCopyDataText(wm::FindWindowA("Peer", "parent"), 0, "from child");
        // The parent's message may still be waiting if ours was answered first.
        for (int i = 0; i < 200 && handled == 0; ++i) w->DispatchPending(), ::usleep(10000);
        ::_exit(result == 7 && handled == 1 ? 0 : 4);
    }
    wm::HWND peer;
    // The child's window appears asynchronously, so the search is retried for up to 5 s.
    for (int i = 0; i < 500 && !(peer = wm::FindWindowA("Peer", "child")); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(peer);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    auto result = wm::SendCopyDataText(peer, mine->Handle().Value(), "from parent");
    // The child's message may come in after the parent's send has returned, so it is dispatched
    // here.
    for (int i = 0; i < 200 && got == 0; ++i) mine->DispatchPending(), std::this_thread::sleep_for(10ms);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(got, 1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(go[0]);
    ::close(go[1]);
}

TEST(Endpoints, StaleFileOfADeadProcessIsRemovedAndNeverFound) {
    const wm::HWND stale = WindowOfADeadProcess("Stale", "one");
    ASSERT_TRUE(stale);
    const std::string file = wm::EndpointFolder() + stale.Name();
    // The endpoint file stays after the process dies; only the lookup below removes it.
    ASSERT_TRUE(pxtest::FileExists(file));
    EXPECT_FALSE(wm::FindWindowA("Stale", "one"));
    EXPECT_FALSE(pxtest::FileExists(file));
    EXPECT_TRUE(wm::FindWindows("Stale", "one").empty());
}

TEST(Endpoints, FolderAndSocketsAreTheOwnersOnly) {
    auto w = wm::Window::Create("Perm", "x", [](const wm::Message&) -> wm::LRESULT { return 0; });
    ASSERT_TRUE(w);
    const std::string folder = wm::EndpointFolder();
    EXPECT_EQ(folder, pxtest::TempRoot() + "/run/velmora/");
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the owner may enter the folder. Each socket must have no group or other bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    ASSERT_EQ(::stat((folder + w->Handle().Name()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // A folder that others opened up is closed again.
    ::chmod(folder.c_str(), 0777);
    // A call alone puts the mode back to 0700.
    wm::EndpointFolder();
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Frames, BadFramesAreDroppedAndTheWindowGoesOn) {
    std::vector<std::string> texts;
    LoopWindow w("Frames", "x", [&](const wm::Message& m) -> wm::LRESULT {
        if (m.message == wm::WM_COPYDATA) texts.emplace_back(wm::CopyDataText(*m.copyData));
        return 1;
    });
    struct Case {
        const char* name;
        std::string bytes;
        bool handled;
        std::string text;
        bool forceBuffer = false;
    } cases[] = {
        {"text without NUL ends at cbData", Frame(Magic, 1, wm::WM_COPYDATA, 3, "abc"), true, "abc"},
        {"text ends at the first NUL", Frame(Magic, 1, wm::WM_COPYDATA, 6, std::string("ab\0cd\0", 6)), true, "ab"},
        {"empty record", Frame(Magic, 1, wm::WM_COPYDATA, 0, ""), true, ""},
        {"cbData larger than the bytes sent", Frame(Magic, 1, wm::WM_COPYDATA, 100, "short"), false, ""},
        {"cbData smaller than the bytes sent", Frame(Magic, 1, wm::WM_COPYDATA, 2, "longer"), false, ""},
        {"shorter than a header", std::string(20, 'x'), false, ""},
        {"wrong magic", Frame(0x12345678, 1, wm::WM_COPYDATA, 1, "a"), false, ""},
        {"a reply sent as a request", Frame(Magic, 2, wm::WM_COPYDATA, 1, "a"), false, ""},
        {"cbData above 1 MiB", Frame(Magic, 1, wm::WM_COPYDATA, (1u << 20) + 1, std::string((1u << 20) + 1, 'z')),
         false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root the send buffer cannot take a frame over 1 MiB, so this case is skipped.
        if (c.forceBuffer && ::geteuid() != 0) continue;  // such a frame cannot even be sent otherwise
        texts.clear();
        // As the cases show, a frame is taken only with the right magic, kind 1, a full header,
        // cbData equal to the payload length and at most 1 MiB; the text ends at the first NUL or
        // at cbData.
        EXPECT_EQ(SendRaw(w.Handle(), c.bytes, c.forceBuffer), c.handled);
        if (c.handled) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.text);
        } else {
            EXPECT_TRUE(texts.empty());
        }
        // A dropped frame must not stop the window from answering.
        EXPECT_EQ(wm::SendCopyDataText(w.Handle(), 0, "still there"), 1);
    }
}

TEST(MessageLoop, PostedMessagesQuitAndPeek) {
    std::vector<wm::UINT> seen;
    auto w = wm::Window::Create("Loop", "x", [&](const wm::Message& m) -> wm::LRESULT {
        seen.push_back(m.message);
        if (m.message == wm::WM_USER + 2) wm::PostQuitMessage(5);
        return 0;
    });
    ASSERT_TRUE(w);
    std::thread poster([h = w->Handle()] {
        static_cast<void>(wm::PostMessageA(h, wm::WM_USER + 1, 10, 20));
        static_cast<void>(wm::PostMessageA(h, wm::WM_USER + 2, 0, 0));
    });
    poster.join();

    wm::MSG peeked;
    // The posts come from another thread and may arrive late, so peeking is retried for up to a
    // second.
    for (int i = 0; i < 100 && !wm::PeekMessageA(peeked, wm::PM_NOREMOVE); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(peeked.message, wm::WM_USER + 1);
    EXPECT_EQ(peeked.wParam, 10u);
    wm::MSG again;
    ASSERT_TRUE(wm::PeekMessageA(again, wm::PM_NOREMOVE));
    EXPECT_EQ(again.message, wm::WM_USER + 1);  // still at the head
    wm::MSG filtered;
    // A range that matches nothing returns false and removes nothing, even with PM_REMOVE.
    EXPECT_FALSE(wm::PeekMessageA(filtered, wm::PM_REMOVE, wm::WM_USER + 5, wm::WM_USER + 9));
    ASSERT_TRUE(wm::PeekMessageA(filtered, wm::PM_NOREMOVE, wm::WM_USER + 2, wm::WM_USER + 2));
    EXPECT_EQ(filtered.message, wm::WM_USER + 2);  // found behind the head, which stays
    ASSERT_TRUE(wm::PeekMessageA(again, wm::PM_NOREMOVE));
    EXPECT_EQ(again.message, wm::WM_USER + 1);

    wm::MSG msg;
    while (wm::GetMessageA(msg)) wm::DispatchMessageA(msg);
    EXPECT_EQ(msg.message, wm::WM_QUIT);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_EQ(seen, (std::vector<wm::UINT>{wm::WM_USER + 1, wm::WM_USER + 2}));
    // A name with no endpoint fails the post.
    EXPECT_FALSE(wm::PostMessageA(wm::HWND("nobody.x.1.1"), wm::WM_USER, 0, 0));
}

TEST(MessageLoop, ABlockingSendLeavesIncomingMessagesToTheLoopButACloseGetsThrough) {
    // The receiver answers our message only after it has sent us a text and
    // a close request, and after the close request has been handled.
    std::vector<std::string> order;
    auto mine = wm::Window::Create("Block", "me", [&](const wm::Message& m) -> wm::LRESULT {
        if (m.message == wm::WM_COPYDATA) order.emplace_back(wm::CopyDataText(*m.copyData));
        if (m.message == wm::WM_DESTROY) order.emplace_back("destroy");
        return 0;
    });
    ASSERT_TRUE(mine);
    const wm::HWND me = mine->Handle();
    LoopWindow other("Block", "other", [me](const wm::Message& m) -> wm::LRESULT {
        if (m.message != wm::WM_COPYDATA) return 0;
        // This send waits until the main thread dispatches "incoming" at the end of the test, so
        // the thread is detached.
        std::thread([me] { static_cast<void>(wm::SendCopyDataText(me, 0, "incoming")); }).detach();
        std::this_thread::sleep_for(100ms);
        // If the blocked sender did not handle WM_DESTROY, this send and the outer send would wait
        // on each other, and the handler would return 4.
        auto closed = std::async(std::launch::async, [me] { return wm::SendMessageA(me, wm::WM_DESTROY, 0, 0); });
        // Without the close getting through, the two would wait on each other.
        return closed.wait_for(5s) == std::future_status::ready ? 3 : 4;
    });
    EXPECT_EQ(wm::SendCopyDataText(other.Handle(), 0, "go", wm::SendFlags::Block), 3);
    // During a Block send, the close is handled but the incoming text is not.
    EXPECT_EQ(order, std::vector<std::string>{"destroy"});
    wm::MSG msg;
    // The text is still queued and is taken and dispatched only now, after the close.
    for (int i = 0; i < 100 && !wm::PeekMessageA(msg, wm::PM_REMOVE); ++i) std::this_thread::sleep_for(10ms);
    wm::DispatchMessageA(msg);
    EXPECT_EQ(order, (std::vector<std::string>{"destroy", "incoming"}));
}

TEST(MessageLoop, DispatchOneHandsOnOneWaitingMessageAtATime) {
    std::vector<std::string> seen;
    auto w = wm::Window::Create("One", "x", [&](const wm::Message& m) -> wm::LRESULT {
        if (m.message == wm::WM_COPYDATA) seen.emplace_back(wm::CopyDataText(*m.copyData));
        return 0;
    });
    ASSERT_TRUE(w);
    // With nothing queued, DispatchOne returns false at once.
    EXPECT_FALSE(w->DispatchOne());  // nothing waiting
    std::vector<std::thread> senders;
    for (const char* text : {"a", "b", "c"}) {
        senders.emplace_back([h = w->Handle(), text] { static_cast<void>(wm::SendCopyDataText(h, 0, text)); });
        // One after another, so that they queue in this order.
        std::this_thread::sleep_for(50ms);
    }
    for (std::size_t want = 1; want <= 3; ++want) {
        // Each call hands on at most one message; retries cover senders that have not arrived yet.
        for (int i = 0; i < 200 && !w->DispatchOne(); ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(seen.size(), want);
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(w->DispatchOne());
}
