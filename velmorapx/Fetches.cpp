#include "Fetches.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Connector.h"
#include "FileService.h"
#include "FileUtil.h"
#include "UniqueFd.h"

namespace {

// One command, from its arrival to its "2".
struct Fetch {
    px::ConnectorCommand command;
    std::uint64_t session = 0;        // the session it was given in
    std::atomic<bool> abandon{false};  // nobody waits for the rest of the copy
    bool done = false;                // guarded by Mutex
    bool failed = false;              // guarded by Mutex: the copy may have failed because the device has gone
};

// Guards the workers' jobs and the fetches' outcomes. Ended tells the window
// thread that a copy has ended; each worker has its own wake, so that a job
// wakes only the worker it is for.
std::mutex Mutex;
std::condition_variable Ended;

// A live photo's movie, beside its picture that has just arrived at `picture`.
// A movie the iPad has but could not give leaves an empty arrival, which
// tells the main program so; when even that cannot be made, the picture goes
// too, so that the photo is never taken for copied. False when it failed in
// a way a device that has gone would explain.
bool CopyLiveMovie(afc_connection* hAFC, const px::ConnectorCommand& cmd, const std::string& picture,
                   const std::function<bool()>& abandon) {
    const std::string from = cmd.devicePath + std::string(px::LiveMovieExtension);
    if (!FileThere(hAFC, from)) return true;  // no live photo: as before
    const std::string to = cmd.localPath + std::string(px::LiveMovieExtension);
    px::Kept kept;
    const CopyOutcome outcome = CopyWholeFile(hAFC, from, to, abandon, &kept, true);
    if (outcome == CopyOutcome::Copied) return true;
    std::fprintf(stderr, "velmorapx: %s: %s\n", from.c_str(), CopyOutcomeText(outcome));
    px::UniqueFd mark(outcome == CopyOutcome::Abandoned
                          ? -1
                          : ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!mark || !mark.Close()) ::unlink(picture.c_str());
    return outcome != CopyOutcome::ReadFailure;
}

// The copy a command asks for, on `hAFC`. False when it failed in a way a
// device that has gone would explain.
bool CarryOut(afc_connection* hAFC, const px::ConnectorCommand& cmd, const std::function<bool()>& abandon) {
    if (cmd.kind == px::ConnectorCommand::Kind::ByteRange)
        return CopyRangeToFile(hAFC, cmd.devicePath, cmd.localPath, cmd.offset, cmd.size, abandon);
    // A camera photo: the next extension only when this one is missing, since
    // after a failed read another file of the same base name would arrive in
    // its place. An output: it never replaces a file that is there. It keeps
    // the device file's time, which dates a photo without an EXIF date.
    CopyOutcome outcome = CopyOutcome::Missing;
    px::Kept kept;
    std::string_view copied;
    for (const std::string_view extension : px::CameraPhotoExtensions) {
        const std::string from = cmd.devicePath + std::string(extension);
        outcome = CopyWholeFile(hAFC, from, cmd.localPath + std::string(extension), abandon, &kept, true);
        if (outcome == CopyOutcome::Abandoned) std::fprintf(stderr, "velmorapx: %s: %s\n", from.c_str(), CopyOutcomeText(outcome));
        copied = extension;
        if (outcome != CopyOutcome::Missing) break;
    }
    if (outcome == CopyOutcome::ReadFailure)
        std::fprintf(stderr, "velmorapx: %s: %s\n", cmd.devicePath.c_str(), CopyOutcomeText(outcome));
    // One command, one reply: a picture's movie comes with it.
    if (outcome == CopyOutcome::Copied && !px::IsMovieExtension(copied))
        return CopyLiveMovie(hAFC, cmd, kept.Path, abandon);
    return outcome != CopyOutcome::Missing && outcome != CopyOutcome::ReadFailure;
}

// A thread that carries out one copy at a time on a connection of its own.
class Worker {
public:
    ~Worker() { Stop(); }

    // Window thread only: the connection and the session it belongs to.
    afc_connection* connection = nullptr;
    std::uint64_t session = 0;

    bool Idle() const { return !job_; }  // under Mutex

    // On the window thread, to an idle worker.
    void Give(std::shared_ptr<Fetch> fetch) {
        std::lock_guard lock(Mutex);
        job_ = std::move(fetch);
        jobConnection_ = connection;
        if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
        wake_.notify_one();
    }

    // Ends the thread once its copy has ended.
    void Stop() {
        {
            std::lock_guard lock(Mutex);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Serve() {
        std::unique_lock lock(Mutex);
        for (;;) {
            wake_.wait(lock, [this] { return job_ || stopping_; });
            if (!job_) return;
            const std::shared_ptr<Fetch> fetch = job_;
            afc_connection* const hAFC = jobConnection_;
            lock.unlock();
            const bool whole = CarryOut(hAFC, fetch->command, [&fetch] { return fetch->abandon.load(); });
            lock.lock();
            fetch->done = true;
            fetch->failed = !whole;
            job_.reset();
            Ended.notify_all();
            lock.unlock();
            // The window thread answers it; the window lives until the workers have ended.
            if (!wm::PostMessageA(selfhwnd, WM_FETCH_DONE, 0, 0))
                std::fprintf(stderr, "velmorapx: cannot post the end of a copy\n");
            lock.lock();
        }
    }

    std::thread thread_;
    std::condition_variable wake_;
    std::shared_ptr<Fetch> job_;
    afc_connection* jobConnection_ = nullptr;
    bool stopping_ = false;
};

Worker Workers[FetchWorkers];
// The commands not answered yet, in their order. Window thread only.
std::deque<std::shared_ptr<Fetch>> Line;
// Counts sessions, so that a worker's connection and a failed copy's report
// belong to the session they were made in. Window thread only.
std::uint64_t Session = 1;

bool AllIdle() {
    return std::all_of(std::begin(Workers), std::end(Workers), [](const Worker& w) { return w.Idle(); });
}

bool AnyIdle() {
    return std::any_of(std::begin(Workers), std::end(Workers), [](const Worker& w) { return w.Idle(); });
}

// Waits until `done` holds (asked under Mutex) or `limit`, if any, has passed;
// `between` runs every `step` outside the lock. True when it holds.
template <class Done, class Between>
bool WaitFor(Done done, std::optional<std::chrono::milliseconds> limit, std::chrono::milliseconds step, Between between) {
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds::zero());
    std::unique_lock lock(Mutex);
    for (;;) {
        auto wait = std::chrono::steady_clock::duration(step);
        if (limit) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return done();
            wait = std::min(wait, deadline - now);
        }
        if (Ended.wait_for(lock, wait, done)) return true;
        lock.unlock();
        between();
        lock.lock();
    }
}

void AbandonAll() {
    for (const auto& fetch : Line) fetch->abandon = true;
}

// A command that failed may have failed because the device has gone: then
// its detach notice is on its way to this thread, and it is handed on before
// the command is answered, so the main program learns of the loss first and
// never takes the failed copy for a made one.
void ReportDeviceGoneFirst() {
    afc_dictionary* info = nullptr;
    if (GhAFC && DeviceCallOk(AFCDeviceInfoOpen(GhAFC, &info), "AFCDeviceInfoOpen")) {
        DeviceCallOk(AFCKeyValueClose(info), "AFCKeyValueClose");
        return;  // still there: the file was just not to be had
    }
    // Only the detach of this device: an attach of another would run a whole
    // initial transfer inside the command. The others go back in their order.
    std::vector<wm::MSG> others;
    bool handed = false;
    const auto deadline = std::chrono::steady_clock::now() + DeviceGoneWait;
    do {
        while (!handed) {
            wm::MSG msg;
            if (!wm::PeekMessageA(msg, wm::PM_REMOVE, WM_DEVICE_NOTIFICATION, WM_DEVICE_NOTIFICATION)) break;
            if (!msg.reply && msg.wParam == reinterpret_cast<std::uintptr_t>(GhAFCDevice) &&
                msg.lParam == static_cast<wm::LPARAM>(ADNCI_MSG_DISCONNECTED)) {
                wm::DispatchMessageA(msg);
                handed = true;
            } else {
                others.push_back(std::move(msg));
            }
        }
        if (handed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    // A notice sent by another process is not ours to put back.
    for (const wm::MSG& msg : others)
        if (!msg.reply && !wm::PostMessageA(selfhwnd, msg.message, msg.wParam, msg.lParam))
            std::fprintf(stderr, "velmorapx: a device notification (%lld) was lost\n", static_cast<long long>(msg.lParam));
}

// An idle worker's connection, of a session that has ended or is ending.
void CloseConnection(Worker& worker) {
    if (worker.connection) DeviceCallOk(AFCConnectionClose(worker.connection), "AFCConnectionClose");
    worker.connection = nullptr;
}

// Hands the fetch to an idle worker, opening the worker's connection to the
// device in session when it has none of this session yet.
void Start(const std::shared_ptr<Fetch>& fetch) {
    Worker* const idle = [] {
        std::lock_guard lock(Mutex);
        for (Worker& w : Workers)
            if (w.Idle()) return &w;
        return static_cast<Worker*>(nullptr);
    }();
    if (idle && (idle->session != Session || !idle->connection)) {
        CloseConnection(*idle);
        idle->connection = OpenFileService(GhAFCDevice);
        idle->session = Session;
    }
    if (!idle || !idle->connection) {
        std::fprintf(stderr, "velmorapx: no file-service connection for a copy: nothing copied\n");
        std::lock_guard lock(Mutex);
        fetch->done = fetch->failed = true;
        return;
    }
    idle->Give(fetch);
}

}  // namespace

void TakeCommand(const px::ConnectorCommand& command) {
    if (command.kind == px::ConnectorCommand::Kind::Ignored) return;
    auto fetch = std::make_shared<Fetch>();
    fetch->command = command;
    if (command.kind == px::ConnectorCommand::Kind::Malformed) {
        // Carried out as nothing, but answered, so a copy run never waits for ever.
        std::fprintf(stderr, "velmorapx: malformed command, nothing copied\n");
        fetch->done = true;
    } else {
        // Both workers busy: the sender waits until the first of their copies
        // ends, as for any command that is slow to be taken. A shutdown still
        // gets through.
        WaitFor(AnyIdle, std::nullopt, std::chrono::milliseconds(50), [] {
            LetShutdownThrough();
            if (MainWindowLost) AbandonAll();
        });
        // What ended meanwhile is answered before this command can be.
        AnswerFetches();
        fetch->session = Session;
        if (!GhAFCDevice) {
            std::fprintf(stderr, "velmorapx: no iPad in session: nothing copied\n");
            fetch->done = fetch->failed = true;
        } else if (MainWindowLost) {
            fetch->done = true;  // nobody would take it
        } else {
            Start(fetch);
        }
    }
    Line.push_back(std::move(fetch));
    AnswerFetches();
}

void AnswerFetches() {
    // A report below hands on a detach, whose session end never answers; still,
    // an answer inside an answer would break the order.
    static bool answering = false;
    if (answering) return;
    answering = true;
    while (!Line.empty()) {
        const std::shared_ptr<Fetch> fetch = Line.front();
        bool failed = false;
        {
            std::lock_guard lock(Mutex);
            if (!fetch->done) break;
            failed = fetch->failed;
        }
        Line.pop_front();
        // A session already ended has told its loss with "3".
        if (failed && fetch->session == Session && GhAFCDevice) ReportDeviceGoneFirst();
        SendReply(px::ReplyCommandDone);
    }
    answering = false;
}

void EndSessionFetches() {
    // Every read on a device that has gone fails; nobody waits for the rest.
    AbandonAll();
    if (!WaitFor(AllIdle, FetchEndWait, FetchEndWait, [] {}))
        std::fprintf(stderr, "velmorapx: a copy from the device that has gone did not end in time\n");
    else
        for (Worker& w : Workers) CloseConnection(w);
    ++Session;
}

void EndFetches() {
    const auto mainWindowThere = [] {
        return !MainFormHandle || (px::ProcessRunning(MainFormHandle.OwnerPid()) && wm::IsWindow(MainFormHandle));
    };
    bool lost = MainWindowLost;
    if (!lost)
        WaitFor(AllIdle, FetchCloseWait, std::chrono::milliseconds(100), [&] {
            if (lost || mainWindowThere()) return;
            lost = true;
            AbandonAll();
        });
    AbandonAll();
    if (!WaitFor(AllIdle, FetchEndWait, FetchEndWait, [] {})) {
        // A device call that never returns: the copy cannot be waited for, nor left running while the process ends.
        std::fprintf(stderr, "velmorapx: a copy did not end in time; ending without it\n");
        std::_Exit(0);
    }
    for (Worker& w : Workers) w.Stop();
    if (lost || !mainWindowThere()) return;
    // A close let them finish: each is answered in its turn.
    for (const auto& fetch : Line) {
        {
            std::lock_guard lock(Mutex);
            if (!fetch->done) break;
        }
        SendReply(px::ReplyCommandDone);
    }
    Line.clear();
}
