#include "CopyRun.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "CommandText.h"
#include "InterfaceTexts.h"
#include "LogClass.h"

// Makes fetched thumbnails into their outputs on a thread of its own, in the
// order given. Besides the one being made at most one waits, so a slow disk
// holds the run back instead of filling the memory.
class TCopyRun::OutputMaker {
public:
    ~OutputMaker() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void Give(Output output) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
        changed_.wait(lock, [this] { return waiting_.empty(); });
        waiting_.push_back(std::move(output));
        changed_.notify_all();
    }

    // What went wrong since the last call; with `waitForAll` once every output given is made.
    std::vector<std::string> Errors(bool waitForAll) {
        std::unique_lock lock(mutex_);
        if (waitForAll) changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
        return std::exchange(errors_, {});
    }

private:
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !waiting_.empty() || closing_; });
            if (waiting_.empty()) return;  // closing, and nothing is left
            const Output output = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            changed_.notify_all();
            lock.unlock();
            std::string error =
                photocopy::MakeOutputPhotoFrom(output.Bytes, output.Folder, output.Photo, output.Format).Error;
            lock.lock();
            busy_ = false;
            if (!error.empty()) errors_.push_back(std::move(error));
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Output> waiting_;
    std::vector<std::string> errors_;
    bool busy_ = false;
    bool closing_ = false;
    std::thread thread_;
};

TCopyRun::TCopyRun(TiPad& reader, const Settings& settings)
    : Reader(reader), Config(settings), Maker(std::make_unique<OutputMaker>()) {}

TCopyRun::~TCopyRun() {
    // The photos fetched are made into outputs even when the window goes mid-run.
    if (Output_) Maker->Give(std::move(*Output_));
    LogOutputErrors(true);
}

TCopyRun::Step TCopyRun::Start(std::vector<std::string> selection, bool library) {
    if (InProgress()) return {};
    CopyList = std::move(selection);
    Library = library;
    State_ = State::Fetching;
    Ended_ = EndReason::None;
    StopRequested_ = false;
    FormatLogged = false;
    CopyIndex_ = 0;
    Failed_ = 0;
    return CopyNextPhoto();
}

void TCopyRun::Sent(std::uint64_t ticket, wm::WPARAM connector) {
    for (Outstanding& o : Pending)
        if (o.Ticket == ticket) o.Connector = connector;
}

TCopyRun::Step TCopyRun::Reply(wm::WPARAM connector) {
    // A connector carries its commands out one after another and answers
    // each once: its oldest unanswered command is the one this answers,
    // whichever run that was and whatever happened since.
    const auto answered =
        std::find_if(Pending.begin(), Pending.end(), [&](const Outstanding& o) { return o.Connector == connector; });
    if (connector == 0 || answered == Pending.end()) return {};
    const bool current = InFlightCommand && answered->Ticket == InFlightCommand->Ticket;
    Pending.erase(answered);
    if (!current || !InProgress()) return {};
    InFlightCommand.reset();

    // The photo whose reply arrives is always finished, stop or not.
    GenerateOnePhoto();
    Step step = static_cast<std::size_t>(CopyIndex_) >= CopyList.size() ? End(EndReason::Finished)
                : StopRequested_                                      ? End(EndReason::Terminated)
                                                                      : CopyNextPhoto();
    step.OutputPending = Output_.has_value();
    return step;
}

void TCopyRun::MakeOutput() {
    if (Output_) {
        Maker->Give(std::move(*Output_));
        Output_.reset();
    }
    LogOutputErrors(!InProgress());
}

void TCopyRun::LogOutputErrors(bool waitForAll) {
    for (const std::string& error : Maker->Errors(waitForAll)) NotCopied(error);
}

void TCopyRun::NotCopied(const std::string& why) {
    ++Failed_;
    Log("GenerateOnePhoto:" + why);
}

TCopyRun::Step TCopyRun::DeviceGone() {
    // The command in flight stays owed: its late reply must not pass for another's.
    return InProgress() ? End(EndReason::DeviceGone) : Step{};
}

TCopyRun::Step TCopyRun::Stop() {
    if (!InProgress()) return {};
    StopRequested_ = true;
    State_ = State::Stopping;
    return {};
}

TCopyRun::Step TCopyRun::ConnectorGone() {
    if (!InProgress()) return {};
    // Nothing that connector was given will be answered now.
    const wm::WPARAM gone = Connector();
    std::erase_if(Pending, [&](const Outstanding& o) { return o.Connector == gone; });
    return End(StopRequested_ ? EndReason::Terminated : EndReason::ConnectorGone);
}

TCopyRun::Step TCopyRun::Timer(bool connectorAnswers) {
    if (!InProgress() || Connector() == 0 || connectorAnswers) return {};
    return ConnectorGone();
}

const TCopyRun::Command* TCopyRun::Unsent() const {
    return InFlightCommand && Connector() == 0 ? &*InFlightCommand : nullptr;
}

wm::WPARAM TCopyRun::Connector() const {
    if (!InFlightCommand) return 0;
    for (const Outstanding& o : Pending)
        if (o.Ticket == InFlightCommand->Ticket) return o.Connector;
    return 0;
}

TCopyRun::Step TCopyRun::CopyNextPhoto() {
    // Photos without a source are passed over (each is logged); the run
    // finishes when none is left to send.
    while (static_cast<std::size_t>(CopyIndex_) < CopyList.size()) {
        const std::string entry = CopyList[CopyIndex_++];
        std::optional<Command> command = Prepare(entry);
        if (!command) {
            ++Failed_;  // Prepare said why
            continue;
        }
        command->Ticket = ++LastTicket;
        Pending.push_back({command->Ticket, 0});
        InFlightCommand = command;
        Step step;
        step.Send = std::move(command);
        step.Status = photocopy::ProgressText(CopyIndex_, CopyList.size(), Library);
        return step;
    }
    return End(EndReason::Finished);
}

std::optional<TCopyRun::Command> TCopyRun::Prepare(const std::string& entry) {
    Command command;
    if (!Library) {
        const photocopy::CameraPaths paths = photocopy::CameraCommandPaths(Config.BackupPath, entry);
        if (px::HoldsMarker(paths.Device) || px::HoldsMarker(paths.Local)) {
            Log("CopyNextPhoto: photo " + entry + " is passed over: its name or the backup folder holds a command marker");
            return std::nullopt;
        }
        InFlight_ = {entry, 0, false, {}, 0, 0};
        // The connector writes under a hidden name; the reply's handling gives the photo its own.
        CameraArrival = {photocopy::CameraArrivalStem(paths.Local), paths.Local};
        command.Kind = std::string(px::KindCameraPhoto);
        command.Text = paths.Device;
        command.LocalPath = CameraArrival.Device;
        return command;
    }

    const std::optional<std::int32_t> id = TiPad::ParseImageId(entry);
    if (!id) {
        Log("CopyNextPhoto: photo " + entry + " is passed over: it is no image id");
        return std::nullopt;
    }
    const photocopy::PhotoSource source =
        photocopy::FindPhotoSource(Reader, *id, entry, photocopy::ResolutionCode(Config.BackupResolution));
    InFlight_ = source.Photo;
    if (!source.Note.empty()) Log("CopyNextPhoto: " + source.Note);
    const std::string& devicePath = source.DevicePath;
    if (devicePath.empty()) return std::nullopt;
    const std::string local = WorkingFile();
    if (px::HoldsMarker(devicePath) || px::HoldsMarker(local)) {
        Log("CopyNextPhoto: photo " + entry + " is passed over: its device file name holds a command marker");
        return std::nullopt;
    }
    // Whatever an earlier fetch left must never pass for this photo.
    photocopy::SpoilWorkingFile(local, source.Photo.Size);
    command.Kind = std::string(px::KindByteRange);
    command.Text = px::ByteRangeCommand(devicePath, source.Offset, source.Photo.Size);
    command.LocalPath = local;
    return command;
}

void TCopyRun::GenerateOnePhoto() {
    if (!Library) {
        // The connector copied the camera photo beside its place in the backup folder.
        const px::Kept kept = photocopy::PlaceCameraArrival(CameraArrival.Device, CameraArrival.Local);
        if (!kept) NotCopied("photo " + InFlight_.Entry + " was not copied: " + kept.Error);
        return;
    }
    MakeOutput();  // one left waiting, should the window not have made it
    // Taken out of the working file now, before the next fetch reuses it;
    // a thumbnail is made into its output later, in MakeOutput.
    const int format = OutputFormat();
    photocopy::TakenPhoto taken = photocopy::TakeFetchedPhoto(WorkingFile(), Config.BackupPath, InFlight_, format);
    if (!taken.Error.empty()) NotCopied(taken.Error);
    if (taken.Thumbnail) Output_ = Output{InFlight_, std::move(*taken.Thumbnail), Config.BackupPath, format};
}

int TCopyRun::OutputFormat() {
    const int format = Config.BackupFormat;
    if (format == 1 || format == 2) return format;
    // Only an edited setting has another value; writing nothing would pass for success.
    if (!FormatLogged)
        Log("GenerateOnePhoto:the output format " + std::to_string(format) + " is unknown; JPEG is written");
    FormatLogged = true;
    return 2;
}

TCopyRun::Step TCopyRun::End(EndReason why) {
    State_ = State::Ended;
    // Whatever ends the run, the photos fetched by then are in place before anyone is told.
    MakeOutput();
    Ended_ = why;
    InFlightCommand.reset();
    Step step;
    step.Ended = why;
    step.Tried = static_cast<std::size_t>(CopyIndex_);
    step.Failed = Failed_;
    // "Copy Finished" only when every photo arrived.
    const std::string notCopied = Failed_ ? photocopy::NotCopiedText(Failed_, step.Tried) : std::string();
    switch (why) {
    case EndReason::Finished: step.Status = Failed_ ? notCopied : GetInterfaceText(itext::CopyFinished); break;
    case EndReason::Terminated:
        step.Status = GetInterfaceText(itext::CopyTerminated) + (Failed_ ? ": " + notCopied : std::string());
        break;
    case EndReason::ConnectorGone: step.Status = GetInterfaceText(itext::ConnectionLost); break;
    case EndReason::DeviceGone:  // the window says so itself
    case EndReason::None: break;
    }
    return step;
}

void TCopyRun::Log(const std::string& message) const { TLogClass::WriteLog(Config.WorkingFolder, message); }
