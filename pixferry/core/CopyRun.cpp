#include "CopyRun.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "CommandText.h"
#include "InterfaceTexts.h"
#include "LogClass.h"
#include "OrderedWork.h"

// Makes fetched photos into their outputs off the window's thread, placed in
// the order given. Thumbnails are made on one thread, and besides the one
// being made at most one waits, so a slow disk holds the run back instead of
// filling the memory. Camera photos to be made JPEGs are converted on a few
// threads at once and placed one after another as they were given.
class TCopyRun::OutputMaker {
public:
    OutputMaker(std::size_t threads, std::size_t room) : Work(threads, room) {}

    // Whether Give would return at once.
    bool HasRoom() { return Work.HasRoom(); }
    // Whether every output given is made.
    bool Idle() { return Work.Idle(); }
    void SetNotice(std::function<void()> notice) { Work.SetNotice(std::move(notice)); }

    void Give(Output output) {
        Work.Give([this, output = std::move(output)]() -> TOrderedWork::Finish {
            if (!output.Arrival) {
                std::string error =
                    photocopy::MakeOutputPhotoFrom(output.Bytes, output.Folder, output.Photo, output.Format).Error;
                if (error.empty()) return {};
                return [this, error = std::move(error)] { Say({error, true}); };
            }
            // A 12-megapixel photo takes a few hundred milliseconds: here, beside
            // the others, not on the window's thread.
            photocopy::ArrivalJpeg converted = photocopy::ConvertCameraArrival(output.Arrival->Device, true);
            return [this, arrival = *output.Arrival, entry = output.Photo.Entry, byDate = output.ByDate,
                    converted = std::move(converted)] {
                std::string notes;
                const px::Kept kept =
                    photocopy::PlaceConvertedArrival(converted, arrival.Device, arrival.Local, byDate, &notes);
                const std::string photo = "photo " + entry;
                if (!notes.empty()) Say({photo + ": " + notes, false});
                if (!kept) Say({photo + " was not copied: " + kept.Error, true});
            };
        });
    }

    // What the log is to say since the last call, failures and notes; with
    // `waitForAll` once every output given is made.
    struct Said {
        std::string Text;
        bool Failed;
    };
    std::vector<Said> Errors(bool waitForAll) {
        if (waitForAll) Work.WaitIdle();
        std::lock_guard lock(mutex_);
        return std::exchange(errors_, {});
    }

private:
    void Say(Said said) {
        std::lock_guard lock(mutex_);
        errors_.push_back(std::move(said));
    }

    std::mutex mutex_;
    std::vector<Said> errors_;
    // Last, so that it finishes the outputs given while the rest is still there.
    TOrderedWork Work;
};

TCopyRun::TCopyRun(TiPad& reader, const Settings& settings)
    : Reader(reader), Live(settings), Config(settings), Maker(std::make_unique<OutputMaker>(1, 2)) {}

TCopyRun::~TCopyRun() {
    // The photos fetched are made into outputs even when the window goes mid-run.
    Maker->SetNotice({});
    if (Output_) Maker->Give(std::move(*Output_));
    for (Output& waiting : Waiting_) Maker->Give(std::move(waiting));
    LogOutputErrors(true);
}

TCopyRun::Step TCopyRun::Start(std::vector<std::string> selection, bool library) {
    if (InProgress()) return {};
    // With two photos in flight a change during the run would fall between
    // them; the run keeps the settings it started with.
    Config = Live;
    // The connector gives its copy of the database the device's time.
    DatabaseMonth = Config.FoldersByDate && library ? photodate::FileMonth(Reader.LocalFolder() + "adbp.ant") : std::nullopt;
    CopyList = std::move(selection);
    Library = library;
    // Every output of the last run is made by now (its end waited for them).
    // Camera photos made JPEGs are converted side by side; the fetched photos
    // not yet placed stay within the room, so the cable keeps busy while
    // the cores convert.
    if (MakesJpegs()) {
        const std::size_t threads = TOrderedWork::ConversionThreads();
        Maker = std::make_unique<OutputMaker>(threads, TOrderedWork::ConversionRoom(threads));
    } else {
        Maker = std::make_unique<OutputMaker>(1, 2);
    }
    Maker->SetNotice(RoomNotice);
    State_ = State::Fetching;
    Ended_ = EndReason::None;
    StopRequested_ = false;
    FormatLogged = false;
    CopyIndex_ = 0;
    Failed_ = 0;
    return CopyNextPhotos();
}

void TCopyRun::Sent(std::uint64_t ticket, wm::WPARAM connector) {
    for (Outstanding& o : Pending)
        if (o.Ticket == ticket) o.Connector = connector;
}

TCopyRun::Step TCopyRun::Reply(wm::WPARAM connector) {
    // A connector answers its commands in the order it got them, each once:
    // its oldest unanswered command is the one this answers, whichever run
    // that was and whatever happened since.
    const auto answered =
        std::find_if(Pending.begin(), Pending.end(), [&](const Outstanding& o) { return o.Connector == connector; });
    if (connector == 0 || answered == Pending.end()) return {};
    const bool current = !InFlight_.empty() && answered->Ticket == InFlight_.front().Sent.Ticket;
    Pending.erase(answered);
    if (!current || !InProgress()) return {};
    const Fetch fetch = std::move(InFlight_.front());
    InFlight_.pop_front();

    // A photo whose reply arrives is always finished, stop or not.
    GenerateOnePhoto(fetch);
    const bool more = !StopRequested_ && static_cast<std::size_t>(CopyIndex_) < CopyList.size();
    if (!Waiting_.empty() && !FeedWaiting() && more) return {};  // Resume sends the next ones
    Step step = CopyNextPhotos();
    step.OutputPending = Output_.has_value();
    return step;
}

TCopyRun::Step TCopyRun::Resume() {
    // Only camera photos made JPEGs are held back; other runs never wait here.
    if (!InProgress() || !MakesJpegs() || !FeedWaiting()) return {};
    if (EndWhenMade) return Maker->Idle() ? End(*EndWhenMade) : Step{};
    return CopyNextPhotos();
}

bool TCopyRun::Converting() { return MakesJpegs() && (!Waiting_.empty() || !Maker->Idle()); }

TCopyRun::Step TCopyRun::EndOnceMade(EndReason why) {
    if (!Converting()) return End(why);
    // The photos that arrived are still made JPEGs and placed, off the
    // window's thread; the run ends on the notice after the last of them.
    // Nothing is in flight any more, and nothing more goes out.
    EndWhenMade = why;
    InFlight_.clear();
    std::erase_if(Pending, [](const Outstanding& o) { return o.Connector == 0; });
    FeedWaiting();
    return {};
}

void TCopyRun::SetOutputRoomNotice(std::function<void()> notice) {
    RoomNotice = std::move(notice);
    Maker->SetNotice(RoomNotice);
}

bool TCopyRun::FeedWaiting() {
    while (!Waiting_.empty() && Maker->HasRoom()) {
        Maker->Give(std::move(Waiting_.front()));
        Waiting_.pop_front();
    }
    LogOutputErrors(false);
    return Waiting_.empty();
}

void TCopyRun::MakeOutput() {
    if (Output_) {
        Maker->Give(std::move(*Output_));
        Output_.reset();
    }
    // Only once the run has ended do photos still wait here (Reply sends nothing while one does).
    for (Output& waiting : Waiting_) Maker->Give(std::move(waiting));
    Waiting_.clear();
    LogOutputErrors(!InProgress());
}

void TCopyRun::LogOutputErrors(bool waitForAll) {
    for (const OutputMaker::Said& said : Maker->Errors(waitForAll)) {
        if (said.Failed) NotCopied(said.Text);
        else Log("GenerateOnePhoto:" + said.Text);
    }
}

void TCopyRun::NotCopied(const std::string& why) {
    ++Failed_;
    Log("GenerateOnePhoto:" + why);
}

TCopyRun::Step TCopyRun::DeviceGone() {
    if (!InProgress() || EndWhenMade) return {};
    // The commands in flight stay owed: their late replies must not pass for
    // others'. The connector ended their copies before it said "3".
    GiveUpInFlight(false);
    return EndOnceMade(EndReason::DeviceGone);
}

TCopyRun::Step TCopyRun::Stop() {
    if (!InProgress()) return {};
    StopRequested_ = true;
    State_ = State::Stopping;
    return {};
}

TCopyRun::Step TCopyRun::ConnectorGone() {
    if (!InProgress() || EndWhenMade) return {};
    // Nothing that connector was given will be answered now.
    const wm::WPARAM gone = Connector();
    std::erase_if(Pending, [&](const Outstanding& o) { return o.Connector == gone; });
    GiveUpInFlight(true);
    return EndOnceMade(StopRequested_ ? EndReason::Terminated : EndReason::ConnectorGone);
}

TCopyRun::Step TCopyRun::Timer(bool connectorAnswers) {
    if (!InProgress() || Connector() == 0 || connectorAnswers) return {};
    return ConnectorGone();
}

const TCopyRun::Command* TCopyRun::Unsent() const {
    for (const Fetch& fetch : InFlight_)
        for (const Outstanding& o : Pending)
            if (o.Ticket == fetch.Sent.Ticket && o.Connector == 0) return &fetch.Sent;
    return nullptr;
}

wm::WPARAM TCopyRun::Connector() const {
    if (InFlight_.empty()) return 0;
    for (const Outstanding& o : Pending)
        if (o.Ticket == InFlight_.front().Sent.Ticket) return o.Connector;
    return 0;
}

TCopyRun::Step TCopyRun::CopyNextPhotos() {
    // Up to two out; photos without a source are passed over (each is
    // logged). After a stop nothing more goes out. The run ends when nothing
    // is in flight: finished when no photo is left.
    Step step;
    while (!StopRequested_ && InFlight_.size() < MaxInFlight && static_cast<std::size_t>(CopyIndex_) < CopyList.size()) {
        const std::string entry = CopyList[CopyIndex_++];
        std::optional<Fetch> fetch = Prepare(entry);
        if (!fetch) {
            ++Failed_;  // Prepare said why
            continue;
        }
        fetch->Index = CopyIndex_;
        fetch->Sent.Ticket = ++LastTicket;
        Pending.push_back({fetch->Sent.Ticket, 0});
        step.Sends.push_back(fetch->Sent);
        InFlight_.push_back(std::move(*fetch));
    }
    if (InFlight_.empty()) {
        // Photos still being made JPEGs end the run from Resume, after the last
        // of them, so that the window does not wait for them.
        if (Converting()) return step;
        return End(static_cast<std::size_t>(CopyIndex_) >= CopyList.size() ? EndReason::Finished : EndReason::Terminated);
    }
    // The photo awaited is the oldest in flight.
    step.Status = photocopy::ProgressText(InFlight_.front().Index, CopyList.size(), Library);
    return step;
}

std::optional<TCopyRun::Fetch> TCopyRun::Prepare(const std::string& entry) {
    Fetch fetch;
    Command& command = fetch.Sent;
    if (!Library) {
        const photocopy::CameraPaths paths = photocopy::CameraCommandPaths(Config.BackupPath, entry);
        if (px::HoldsMarker(paths.Device) || px::HoldsMarker(paths.Local)) {
            Log("CopyNextPhoto: photo " + entry + " is passed over: its name or the backup folder holds a command marker");
            return std::nullopt;
        }
        fetch.Photo = {entry, 0, false, {}, 0, 0};
        // The connector writes under a hidden name; the reply's handling gives the photo its own.
        fetch.Arrival = {photocopy::CameraArrivalStem(paths.Local), paths.Local};
        command.Kind = std::string(px::KindCameraPhoto);
        command.Text = paths.Device;
        command.LocalPath = fetch.Arrival.Device;
        return fetch;
    }

    const std::optional<std::int32_t> id = TiPad::ParseImageId(entry);
    if (!id) {
        Log("CopyNextPhoto: photo " + entry + " is passed over: it is no image id");
        return std::nullopt;
    }
    const photocopy::PhotoSource source =
        photocopy::FindPhotoSource(Reader, *id, entry, photocopy::ResolutionCode(Config.BackupResolution));
    fetch.Photo = source.Photo;
    if (!source.Note.empty()) Log("CopyNextPhoto: " + source.Note);
    const std::string& devicePath = source.DevicePath;
    if (devicePath.empty()) return std::nullopt;
    // The working file no photo in flight has.
    while (std::any_of(InFlight_.begin(), InFlight_.end(), [&](const Fetch& f) { return f.Slot == fetch.Slot; }))
        ++fetch.Slot;
    const std::string local = WorkingFile(fetch.Slot);
    if (px::HoldsMarker(devicePath) || px::HoldsMarker(local)) {
        Log("CopyNextPhoto: photo " + entry + " is passed over: its device file name holds a command marker");
        return std::nullopt;
    }
    // Whatever an earlier fetch left must never pass for this photo.
    photocopy::SpoilWorkingFile(local, source.Photo.Size);
    command.Kind = std::string(px::KindByteRange);
    command.Text = px::ByteRangeCommand(devicePath, source.Offset, source.Photo.Size);
    command.LocalPath = local;
    return fetch;
}

void TCopyRun::GenerateOnePhoto(const Fetch& fetch) {
    if (MakesJpegs()) {
        // Placed, or made a JPEG and placed, by the output threads, in the run's order.
        Waiting_.push_back(Output{fetch.Photo, {}, Config.BackupPath, 0, fetch.Arrival, Config.FoldersByDate});
        return;
    }
    if (!Library) {
        // The connector copied the camera photo beside its place in the backup folder.
        const px::Kept kept = photocopy::PlaceCameraArrival(fetch.Arrival.Device, fetch.Arrival.Local, Config.FoldersByDate);
        if (!kept) NotCopied("photo " + fetch.Photo.Entry + " was not copied: " + kept.Error);
        return;
    }
    MakeOutput();  // one left waiting, should the window not have made it
    // Taken out of the working file now, before the next fetch reuses it;
    // a thumbnail is made into its output later, in MakeOutput.
    const int format = OutputFormat();
    std::optional<photodate::Month> month;
    if (Config.FoldersByDate) {
        if (fetch.Photo.FullSize) month = photodate::ExifMonthOfFile(WorkingFile(fetch.Slot));
        if (!month) month = DatabaseMonth;
    }
    std::string error;
    const std::optional<std::string> folder = photocopy::OutputFolder(Config.BackupPath, month, error);
    if (!folder) return NotCopied("photo " + fetch.Photo.Entry + ": " + error);
    photocopy::TakenPhoto taken = photocopy::TakeFetchedPhoto(WorkingFile(fetch.Slot), *folder, fetch.Photo, format);
    if (!taken.Error.empty()) NotCopied(taken.Error);
    if (taken.Thumbnail) Output_ = Output{fetch.Photo, std::move(*taken.Thumbnail), *folder, format, {}, false};
}

void TCopyRun::GiveUpInFlight(bool connectorGone) {
    // A camera photo that arrived, whole or not, is no output: its hidden
    // name goes. (A working file goes with the run's end.)
    bool camera = false;
    for (const Fetch& fetch : InFlight_) {
        if (fetch.Arrival.Device.empty()) continue;
        camera = true;
        for (const std::string_view extension : px::CameraPhotoExtensions) {
            std::error_code ec;
            std::filesystem::remove(fetch.Arrival.Device + std::string(extension), ec);
        }
    }
    // A connector that died in the middle of a copy left its temporary file beside the arrival.
    if (camera && connectorGone) static_cast<void>(px::RemoveStaleTemporaryFiles(Config.BackupPath));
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
    EndWhenMade.reset();
    // Whatever ends the run, the photos fetched by then are in place before anyone is told.
    MakeOutput();
    Ended_ = why;
    InFlight_.clear();
    // A command never handed to a connector is never answered.
    std::erase_if(Pending, [](const Outstanding& o) { return o.Connector == 0; });
    // Nothing writes them any more: every reply came, or the connector or the device has gone.
    for (std::size_t slot = 0; slot < MaxInFlight; ++slot) {
        std::error_code ec;
        std::filesystem::remove(WorkingFile(slot), ec);
    }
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
