// A copy run without its window: which photos are in flight, which commands
// go out next, and why the run ended. The window feeds it what happens
// (the user, the connector's replies, the device, a timer) and carries out
// the step each event hands back. Two photos are fetched at a time: while
// the connector answers one and the window makes it, the other keeps the
// cable busy.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PhotoCopy.h"
#include "Settings.h"
#include "WindowMessages.h"
#include "iPadcomponent.h"

class TCopyRun {
public:
    enum class State {
        Idle,      // no run yet
        Fetching,  // commands are out (or wait for a connector to take them)
        Stopping,  // the user asked to stop; the photos in flight are still finished
        Ended,
    };
    enum class EndReason { None, Finished, Terminated, DeviceGone, ConnectorGone };

    struct Command {
        std::uint64_t Ticket = 0;  // matches the reply to the command it answers
        std::string Kind;          // "5" byte range, "6" camera photo
        std::string Text;          // the part before the local path
        std::string LocalPath;
    };

    // What an event asks of the window.
    struct Step {
        std::vector<Command> Sends;  // handed to the connector in this order
        std::string Status;  // the status line's new text, or empty
        EndReason Ended = EndReason::None;
        // A fetched photo waits for MakeOutput, which the window calls once
        // the next command is out.
        bool OutputPending = false;
        // At the end: how many photos the run took up, and how many of them it could not copy.
        std::size_t Tried = 0;
        std::size_t Failed = 0;
        bool ShowReport() const { return Ended == EndReason::Finished || Ended == EndReason::Terminated; }
    };

    // Photos fetched at once, each into a working file of its own.
    static constexpr std::size_t MaxInFlight = 2;
    static constexpr std::string_view WorkingFileNames[MaxInFlight] = {"adbb.ant", "adbc.ant"};

    // The reader gives each photo's source. A run takes the settings as they
    // are when it starts: a change during a run counts from the next run.
    TCopyRun(TiPad& reader, const Settings& settings);
    // Finishes the outputs it was given first.
    ~TCopyRun();

    // --- events
    // A run over `selection` as it is now; nothing while a run goes on.
    Step Start(std::vector<std::string> selection, bool library);
    // The window handed the command to this connector.
    void Sent(std::uint64_t ticket, wm::WPARAM connector);
    // The connector's reply "2"; a connector answers its commands in the order it got them.
    Step Reply(wm::WPARAM connector);
    // The reply "3": the photos in flight are given up, and nothing of them
    // is left. The window shows the loss itself. Photos that arrived and are
    // being made JPEGs are still placed: the run ends from Resume then.
    Step DeviceGone();
    // The photos in flight are still finished; nothing more is sent.
    Step Stop();
    // The connector that has the commands in flight cannot answer any more
    // (or none could be found to take them): likewise given up, and likewise
    // ended from Resume while photos that arrived are made JPEGs.
    Step ConnectorGone();
    // A periodic look at that connector while a command is out.
    Step Timer(bool connectorAnswers);
    // The output threads have room again: camera photos that wait to be made
    // JPEGs go to them, and the next commands go out; after the last of them the
    // run ends here. The window calls it when the notice set with
    // SetOutputRoomNotice comes.
    Step Resume();
    // Called on an output thread each time an output is made: the window
    // hands it to its own thread and calls Resume there. Set before a run starts.
    void SetOutputRoomNotice(std::function<void()> notice);
    // Has the output of the photo the last reply brought made, on a thread of
    // its own while the next photos are fetched. Once the run has ended, it
    // returns only when every output of the run is in place.
    void MakeOutput();

    // --- what the window shows
    State GetState() const { return State_; }
    bool InProgress() const { return State_ == State::Fetching || State_ == State::Stopping; }
    bool StopRequested() const { return StopRequested_; }
    EndReason Ended() const { return Ended_; }
    // Photos of the selection taken up so far, sent or passed over.
    std::int32_t CopyIndex() const { return CopyIndex_; }
    std::size_t Count() const { return CopyList.size(); }
    // Commands out and not answered yet.
    std::size_t InFlight() const { return InFlight_.size(); }
    // Photos of this run that could not be copied so far (each is in the log).
    std::size_t Failed() const { return Failed_; }
    // The oldest command in flight the window has not handed to a connector yet.
    const Command* Unsent() const;
    // The connector that has the oldest command in flight (0: none yet).
    wm::WPARAM Connector() const;

    // Where the fetched bytes of a Photo Library photo land: one file for
    // each photo that can be in flight. A run leaves none behind.
    std::string WorkingFile(std::size_t slot = 0) const { return Config.WorkingFolder + std::string(WorkingFileNames[slot]); }

private:
    struct Outstanding {
        std::uint64_t Ticket;
        wm::WPARAM Connector;  // 0 until sent
    };

    // A photo whose command is out.
    struct Fetch {
        Command Sent;
        std::int32_t Index = 0;  // its place in the selection, from 1
        photocopy::FetchedPhoto Photo;
        // A camera photo: where it arrives and the name it is to have (both without extension).
        photocopy::CameraPaths Arrival;
        std::size_t Slot = 0;  // its working file
    };

    Step CopyNextPhotos();
    std::optional<Fetch> Prepare(const std::string& entry);
    void GenerateOnePhoto(const Fetch& fetch);
    void GiveUpInFlight(bool connectorGone);
    int OutputFormat();
    void LogOutputErrors(bool waitForAll);
    void NotCopied(const std::string& why);
    Step End(EndReason why);
    void Log(const std::string& message) const;

    TiPad& Reader;
    const Settings& Live;
    Settings Config;  // the run's, taken at its start
    // With folders by date: the photo database's time, the date of a Photo Library photo without an EXIF date.
    std::optional<photodate::Month> DatabaseMonth;
    State State_ = State::Idle;
    EndReason Ended_ = EndReason::None;
    bool StopRequested_ = false;
    bool Library = true;
    bool FormatLogged = false;
    std::vector<std::string> CopyList;
    std::int32_t CopyIndex_ = 0;
    std::size_t Failed_ = 0;
    // This run's commands out, oldest first; their replies come in this order.
    std::deque<Fetch> InFlight_;
    struct Output {
        photocopy::FetchedPhoto Photo;
        std::string Bytes;
        std::string Folder;
        int Format;
        // A camera photo that arrived, to be made a JPEG ("HEIC photos as JPEG") instead of placed.
        std::optional<photocopy::CameraPaths> Arrival;
        bool ByDate = false;
    };
    std::optional<Output> Output_;
    // Camera photos to be made JPEGs that the output threads have no room for
    // yet. While one waits no command goes out, so that the window never waits
    // for a conversion (a few hundred milliseconds each) in the middle of a run.
    std::deque<Output> Waiting_;
    // Hands waiting photos to the output threads while they have room; true when none is left waiting.
    bool FeedWaiting();
    // This run copies camera photos with "HEIC photos as JPEG": their outputs
    // are made on the conversion threads, and the run may wait for them.
    bool MakesJpegs() const { return !Library && Config.HeicAsJpeg; }
    // Whether camera photos are still to be made JPEGs and placed.
    bool Converting();
    // Ends the run now, or with photos still being made JPEGs once the last is
    // placed (from Resume), so that the window never waits for a conversion.
    Step EndOnceMade(EndReason why);
    // Why the run ends once the photos being made JPEGs are placed.
    std::optional<EndReason> EndWhenMade;
    class OutputMaker;
    std::unique_ptr<OutputMaker> Maker;
    std::function<void()> RoomNotice;
    std::uint64_t LastTicket = 0;
    // Commands sent and not yet answered, oldest first; a connector answers its own in order.
    std::deque<Outstanding> Pending;
};
