// A copy run without its window: which photo is in flight, which command
// goes out next, and why the run ended. The window feeds it what happens
// (the user, the connector's replies, the device, a timer) and carries out
// the step each event hands back.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PhotoCopy.h"
#include "Settings.h"
#include "WindowMessages.h"
#include "iPadcomponent.h"

class TCopyRun {
public:
    enum class State {
        Idle,      // no run yet
        Fetching,  // a command is out (or waits for a connector to take it)
        Stopping,  // the user asked to stop; the photo in flight is still finished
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
        std::optional<Command> Send;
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

    // The reader gives each photo's source; the settings are read as each
    // photo is prepared or made, so a change during a run counts from the next one.
    TCopyRun(TiPad& reader, const Settings& settings);
    // Finishes the outputs it was given first.
    ~TCopyRun();

    // --- events
    // A run over `selection` as it is now; nothing while a run goes on.
    Step Start(std::vector<std::string> selection, bool library);
    // The window handed the command to this connector.
    void Sent(std::uint64_t ticket, wm::WPARAM connector);
    // The connector's reply "2".
    Step Reply(wm::WPARAM connector);
    // The reply "3". The window shows the loss itself.
    Step DeviceGone();
    Step Stop();
    // The connector that has the command in flight cannot answer any more
    // (or none could be found to take it).
    Step ConnectorGone();
    // A periodic look at that connector while a command is out.
    Step Timer(bool connectorAnswers);
    // Has the output of the photo the last reply brought made, on a thread of
    // its own while the next photo is fetched. Once the run has ended, it
    // returns only when every output of the run is in place.
    void MakeOutput();

    // --- what the window shows
    State GetState() const { return State_; }
    bool InProgress() const { return State_ == State::Fetching || State_ == State::Stopping; }
    bool StopRequested() const { return StopRequested_; }
    EndReason Ended() const { return Ended_; }
    // Commands issued in this run; the photo awaited is entry CopyIndex() - 1.
    std::int32_t CopyIndex() const { return CopyIndex_; }
    std::size_t Count() const { return CopyList.size(); }
    const photocopy::FetchedPhoto& InFlight() const { return InFlight_; }
    // Photos of this run that could not be copied so far (each is in the log).
    std::size_t Failed() const { return Failed_; }
    // The command in flight when the window has not handed it to a connector yet.
    const Command* Unsent() const;
    // The connector that has the command in flight (0: none yet).
    wm::WPARAM Connector() const;

    // Where the fetched bytes of a Photo Library photo land.
    std::string WorkingFile() const { return Config.WorkingFolder + "adbb.ant"; }

private:
    struct Outstanding {
        std::uint64_t Ticket;
        wm::WPARAM Connector;  // 0 until sent
    };

    Step CopyNextPhoto();
    std::optional<Command> Prepare(const std::string& entry);
    void GenerateOnePhoto();
    int OutputFormat();
    void LogOutputErrors(bool waitForAll);
    void NotCopied(const std::string& why);
    Step End(EndReason why);
    void Log(const std::string& message) const;

    TiPad& Reader;
    const Settings& Config;
    State State_ = State::Idle;
    EndReason Ended_ = EndReason::None;
    bool StopRequested_ = false;
    bool Library = true;
    bool FormatLogged = false;
    std::vector<std::string> CopyList;
    std::int32_t CopyIndex_ = 0;
    std::size_t Failed_ = 0;
    photocopy::FetchedPhoto InFlight_;
    // Where the camera photo in flight arrives, and the name it is to have (both without extension).
    photocopy::CameraPaths CameraArrival;
    struct Output {
        photocopy::FetchedPhoto Photo;
        std::string Bytes;
        std::string Folder;
        int Format;
    };
    std::optional<Output> Output_;
    class OutputMaker;
    std::unique_ptr<OutputMaker> Maker;
    std::optional<Command> InFlightCommand;
    std::uint64_t LastTicket = 0;
    // Commands sent and not yet answered, oldest first; a connector answers its own in order.
    std::deque<Outstanding> Pending;
};
