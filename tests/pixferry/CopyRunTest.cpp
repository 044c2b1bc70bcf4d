// The copy run without a window: sequences of events, the commands it sends
// and the files and log lines it leaves.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "CommandText.h"
#include "CopyRun.h"
#include "LogClass.h"
#include "SampleLibrary.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using End = TCopyRun::EndReason;

constexpr wm::WPARAM ConnectorA = (wm::WPARAM{4001} << 32) | 1;
constexpr wm::WPARAM ConnectorB = (wm::WPARAM{4002} << 32) | 1;

// Images 0, 1, 2, 3 and -3 with their three thumbnails; image 5's full-size
// file has a command marker in its name.
sampleipad::Library MakeLibrary() {
    sampleipad::Library library;
    for (std::int32_t id : {0, 1, 2, 3, -3})
        sampleipad::AddImage(library, id, sampleipad::PatternPicture(120, 90, static_cast<std::uint32_t>(id + 10)), "", "");
    sampleipad::AddImage(library, 5, sampleipad::PatternPicture(120, 90, 5), ":Full Resolution:P!@#$%^&5.JPG",
                         "full-size bytes");
    library.Albums.push_back({"All", {0, 1, 2, 3, -3, 5}});
    return library;
}

// The run with a reader, settings, and a connector played by the test: it
// takes a command, fetches the bytes the real command text asks for from the
// thumbnail store into the working file, and answers when told.
struct Harness {
    sampleipad::Library library = MakeLibrary();
    TiPad reader;
    Settings settings;
    TCopyRun run{reader, settings};
    std::optional<TCopyRun::Command> pending;
    std::vector<std::string> commands;  // as joined for the connector
    std::vector<px::ConnectorCommand::Kind> kinds;  // what each was meant to be
    std::vector<End> ends;
    std::vector<std::string> statuses;
    int reports = 0;
    std::vector<std::pair<std::size_t, std::size_t>> outcomes;  // failed and tried, at each end
    std::map<std::string, std::string> cameraRoll = {{"/DCIM/100APPLE/IMG_0001", "camera photo 1"},
                                                     {"/DCIM/100APPLE/IMG_0002", "camera photo 2"}};

    Harness() {
        settings.WorkingFolder = pxtest::MakeTempFolder("program") + "/";
        settings.BackupPath = pxtest::MakeTempFolder("backup") + "/";
        settings.BackupResolution = 4;  // 55*55
        settings.BackupFormat = 2;
        reader.LoadPhotoDatabaseFrom(sampleipad::PhotoDatabase(library.Images, library.Albums));
    }

    void Take(const TCopyRun::Step& step) {
        if (step.Send) {
            pending = step.Send;
            commands.push_back(px::JoinCommand(step.Send->Kind, step.Send->Text, step.Send->LocalPath).value_or("?"));
            kinds.push_back(step.Send->Kind == px::KindByteRange ? px::ConnectorCommand::Kind::ByteRange
                                                                 : px::ConnectorCommand::Kind::CameraPhoto);
        }
        if (!step.Status.empty()) statuses.push_back(step.Status);
        if (step.OutputPending) run.MakeOutput();  // as the window does, once the next command is out
        if (step.Ended != End::None) {
            ends.push_back(step.Ended);
            outcomes.emplace_back(step.Failed, step.Tried);
        }
        reports += step.ShowReport();
    }

    void Deliver(wm::WPARAM connector) {
        ASSERT_TRUE(pending);
        run.Sent(pending->Ticket, connector);
        const px::ConnectorCommand cut = px::CutCommand(commands.back());
        if (cut.kind == px::ConnectorCommand::Kind::ByteRange)
            pxtest::WriteFile(cut.localPath, library.ThumbStore.substr(cut.offset, cut.size));
        // The camera photos this iPad holds: what the connector copies beside the output.
        if (const auto photo = cameraRoll.find(cut.devicePath);
            cut.kind == px::ConnectorCommand::Kind::CameraPhoto && photo != cameraRoll.end())
            pxtest::WriteFile(cut.localPath + ".JPG", photo->second);
        pending.reset();
    }

    // One event of a case: "start 1 2", "start-camera 100APPLEIMG_0001",
    // "send A", "reply B", "stop", "device-gone", "connector-gone",
    // "tick alive", "tick dead", "format 7", "resolution 1".
    void Do(const std::string& event) {
        std::istringstream in(event);
        std::string verb, arg;
        in >> verb;
        auto connector = [&] {
            in >> arg;
            return arg == "A" ? ConnectorA : ConnectorB;
        };
        if (verb == "start" || verb == "start-camera") {
            std::vector<std::string> keys;
            while (in >> arg) keys.push_back(arg);
            Take(run.Start(keys, verb == "start"));
        } else if (verb == "send") {
            Deliver(connector());
        } else if (verb == "reply") {
            Take(run.Reply(connector()));
        } else if (verb == "stop") {
            Take(run.Stop());
        } else if (verb == "device-gone") {
            Take(run.DeviceGone());
        } else if (verb == "connector-gone") {
            Take(run.ConnectorGone());
        } else if (verb == "tick") {
            in >> arg;
            Take(run.Timer(arg == "alive"));
        } else if (verb == "format") {
            in >> settings.BackupFormat;
        } else if (verb == "resolution") {
            in >> settings.BackupResolution;
        } else {
            FAIL() << "no such event: " << event;
        }
    }

    std::set<std::string> Written() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(settings.BackupPath)) names.insert(e.path().filename().string());
        return names;
    }
    std::string Log() const {
        const std::string path = settings.WorkingFolder + std::string(AccessLogFile);
        return pxtest::FileExists(path) ? pxtest::ReadFile(path) : "";
    }
    // Where the 55x55 picture of an image lies in the thumbnail store.
    std::int32_t StoredOffset(std::int32_t id) const {
        for (const auto& image : library.Images)
            if (image.Id == id)
                for (const auto& entry : image.Entries)
                    if (entry.ResolutionCode == 1) return entry.Offset;
        return -1;
    }
};

}  // namespace

TEST(CopyRun, EventSequences) {
    struct Case {
        const char* what;
        std::vector<std::string> events;
        TCopyRun::State state;
        std::vector<End> ends;
        int reports;
        std::set<std::string> written;
        const char* logged;  // a line the access log must hold, or nullptr
    } cases[] = {
        {"a whole run", {"start 1 2", "send A", "reply A", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg", "2.jpg"}, nullptr},
        {"stop in the middle of a photo: that photo is still made",
         {"start 1 2 3", "send A", "stop", "stop", "reply A"},
         TCopyRun::State::Ended, {End::Terminated}, 1, {"1.jpg"}, nullptr},
        {"stop during the last photo finishes", {"start 1 2", "send A", "reply A", "send A", "stop", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg", "2.jpg"}, nullptr},
        {"a slow file is no lost connector: the run waits for its reply",
         {"start 1 2", "send A", "stop", "tick alive", "tick alive", "tick alive"},
         TCopyRun::State::Stopping, {}, 0, {}, nullptr},
        {"device gone: no report, and the late reply makes nothing",
         {"start 1 2", "send A", "device-gone", "reply A"},
         TCopyRun::State::Ended, {End::DeviceGone}, 0, {}, nullptr},
        {"stop, device gone, the late reply, then a new device and a run that finishes",
         {"start 1 2", "send A", "stop", "device-gone", "reply A", "start 3", "send A", "reply A"},
         TCopyRun::State::Ended, {End::DeviceGone, End::Finished}, 1, {"3.jpg"}, nullptr},
        {"the late reply comes after the next run's command: it answers the old one",
         {"start 1", "send A", "device-gone", "start 2 3", "send A", "reply A", "reply A", "send A", "reply A"},
         TCopyRun::State::Ended, {End::DeviceGone, End::Finished}, 1, {"2.jpg", "3.jpg"}, nullptr},
        {"a reply from a connector that owes nothing is passed over",
         {"start 1 2", "send A", "reply B", "reply A", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg", "2.jpg"}, nullptr},
        {"the connector gone", {"start 1 2", "send A", "tick alive", "tick dead", "reply A"},
         TCopyRun::State::Ended, {End::ConnectorGone}, 0, {}, nullptr},
        {"the connector gone after a stop ends as terminated", {"start 1 2", "send A", "reply A", "send A", "stop", "connector-gone"},
         TCopyRun::State::Ended, {End::Terminated}, 1, {"1.jpg"}, nullptr},
        {"no connector ever took the command", {"start 1", "connector-gone", "start 2", "send B", "reply B"},
         TCopyRun::State::Ended, {End::ConnectorGone, End::Finished}, 1, {"2.jpg"}, nullptr},
        {"a format out of range writes the default format and says so",
         {"format 7", "start 1", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg"}, "GenerateOnePhoto:the output format 7 is unknown"},
        {"BMP chosen during a run counts from the next photo",
         {"start 1 2", "send A", "format 1", "reply A", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.bmp", "2.bmp"}, nullptr},
        {"a negative id is its own image", {"start -3", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"-3.jpg"}, nullptr},
        {"a key that is no number is passed over", {"start x7 1", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg"}, "CopyNextPhoto: photo x7 is passed over: it is no image id"},
        {"a photo without a picture at all is passed over", {"start 99 1", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg"}, "CopyNextPhoto: photo 99 has no picture"},
        {"a device file name with a marker is no source", {"resolution 1", "start 5"},
         TCopyRun::State::Ended, {End::Finished}, 1, {}, "photo 5 is passed over: its device file name holds a command marker"},
        {"a camera name with a marker is no source", {"start-camera 100APPLEIMG!@#$%^&1 100APPLEIMG_0002", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"100APPLEIMG_0002.JPG"}, "photo 100APPLEIMG!@#$%^&1 is passed over"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        for (const std::string& e : c.events) {
            SCOPED_TRACE(e);
            h.Do(e);
            if (testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(h.run.GetState(), c.state);
        EXPECT_EQ(h.ends, c.ends);
        EXPECT_EQ(h.reports, c.reports);
        EXPECT_EQ(h.Written(), c.written);
        if (c.logged) {
            EXPECT_NE(h.Log().find(c.logged), std::string::npos) << h.Log();
        }
        // Whatever a name holds, the connector cuts every command it got into the kind that was meant.
        for (std::size_t i = 0; i < h.commands.size(); ++i)
            EXPECT_EQ(px::CutCommand(h.commands[i]).kind, h.kinds[i]) << h.commands[i];
    }
}

TEST(CopyRun, APhotoFetchedBeforeTheWindowGoesIsStillMade) {
    Harness h;  // its reader, settings and library; the run here is one of its own
    {
        TCopyRun run(h.reader, h.settings);
        const TCopyRun::Step first = run.Start({"1", "2"}, true);
        ASSERT_TRUE(first.Send);
        run.Sent(first.Send->Ticket, ConnectorA);
        const px::ConnectorCommand cut =
            px::CutCommand(*px::JoinCommand(first.Send->Kind, first.Send->Text, first.Send->LocalPath));
        pxtest::WriteFile(cut.localPath, h.library.ThumbStore.substr(cut.offset, cut.size));
        // The window goes before it has the output made.
        EXPECT_TRUE(run.Reply(ConnectorA).OutputPending);
    }
    EXPECT_EQ(h.Written(), (std::set<std::string>{"1.jpg"}));
}

TEST(CopyRun, CommandsStatusesAndTheSelectionSnapshot) {
    Harness h;
    std::vector<std::string> selection = {"-3", "2"};
    h.Take(h.run.Start(selection, true));
    selection.clear();  // the run works on its own copy
    // Image -3's own picture, not image 0's (a key once read as digits only).
    EXPECT_EQ(px::CutCommand(h.commands.at(0)).offset, static_cast<std::uint32_t>(h.StoredOffset(-3)));
    EXPECT_NE(h.StoredOffset(-3), h.StoredOffset(0));
    EXPECT_EQ(h.statuses, (std::vector<std::string>{"Copying 1 of 2 files"}));
    EXPECT_TRUE(h.run.InProgress());
    EXPECT_TRUE(h.run.Unsent());
    h.Deliver(ConnectorA);
    EXPECT_FALSE(h.run.Unsent());
    EXPECT_EQ(h.run.Connector(), ConnectorA);

    // A second start while the run goes on changes nothing.
    h.Take(h.run.Start({"1"}, true));
    EXPECT_EQ(h.commands.size(), 1u);
    h.Do("reply A");
    EXPECT_EQ(px::CutCommand(h.commands.at(1)).offset, static_cast<std::uint32_t>(h.StoredOffset(2)));
    EXPECT_EQ(h.statuses.back(), "Copying 2 of 2 files");
    h.Do("send A");
    h.Do("reply A");
    EXPECT_EQ(h.statuses.back(), "Copy Finished");
    EXPECT_FALSE(h.run.InProgress());

    // A fetch that brings nothing never passes off another photo's bytes: the
    // working file still holds image 2's, of the very size image 1's have.
    ASSERT_EQ(fs::file_size(h.run.WorkingFile()), px::CutCommand(h.commands.at(1)).size);
    h.Take(h.run.Start({"1"}, true));
    EXPECT_EQ(px::CutCommand(h.commands.back()).size, px::CutCommand(h.commands.at(1)).size);
    h.run.Sent(h.pending->Ticket, ConnectorA);
    h.Do("reply A");
    EXPECT_EQ(h.Written(), (std::set<std::string>{"-3.jpg", "2.jpg"}));
    EXPECT_NE(h.Log().find("GenerateOnePhoto:photo 1: fetched"), std::string::npos);

    // Camera photos: the connector copies them beside their place in the
    // backup folder, under a hidden name the run then gives the photo's own.
    h.Take(h.run.Start({"100APPLEIMG_0001"}, false));
    const px::ConnectorCommand camera = px::CutCommand(h.commands.back());
    EXPECT_EQ(camera.kind, px::ConnectorCommand::Kind::CameraPhoto);
    EXPECT_EQ(camera.devicePath, "/DCIM/100APPLE/IMG_0001");
    EXPECT_EQ(fs::path(camera.localPath).parent_path(), fs::path(h.settings.BackupPath).parent_path());
    EXPECT_TRUE(fs::path(camera.localPath).filename().string().starts_with(".100APPLEIMG_0001."));
    EXPECT_EQ(h.statuses.back(), "Copying 1 of 1 files.");
    h.Do("send A");
    h.Do("reply A");
    EXPECT_EQ(pxtest::ReadFile(h.settings.BackupPath + "100APPLEIMG_0001.JPG"), "camera photo 1");
}

TEST(CopyRun, APhotoNotCopiedNeverReadsAsFinished) {
    struct Case {
        const char* what;
        std::vector<std::string> events;
        std::string status;
        std::pair<std::size_t, std::size_t> outcome;  // failed, tried
        std::set<std::string> written;
        const char* logged;
    } cases[] = {
        {"every photo arrives", {"start 1 2", "send A", "reply A", "send A", "reply A"}, "Copy Finished", {0, 2},
         {"1.jpg", "2.jpg"}, nullptr},
        {"a photo without a picture", {"start 99 1", "send A", "reply A"}, "1 of 2 photos not copied", {1, 2}, {"1.jpg"},
         "photo 99 has no picture"},
        {"a fetch that brought nothing", {"start 1", "send A", "truncate", "reply A"}, "1 of 1 photos not copied", {1, 1}, {},
         "GenerateOnePhoto:photo 1: fetched"},
        {"the backup folder cannot take a file", {"unwritable", "start 1 2", "send A", "reply A", "send A", "reply A"},
         "2 of 2 photos not copied", {2, 2}, {}, "GenerateOnePhoto:photo 2: Cannot create"},
        {"a camera photo the iPad does not give",
         {"start-camera 100APPLEIMG_0001 100APPLEIMG_0009", "send A", "reply A", "send A", "reply A"},
         "1 of 2 photos not copied", {1, 2}, {"100APPLEIMG_0001.JPG"},
         "GenerateOnePhoto:photo 100APPLEIMG_0009 was not copied: nothing arrived from the iPad"},
        {"stopped after a failure", {"start 99 1 2", "send A", "stop", "reply A"}, "Copy Terminated: 1 of 2 photos not copied",
         {1, 2}, {"1.jpg"}, nullptr},
        {"a camera photo of the same name and other bytes is kept beside the earlier one",
         {"old 100APPLEIMG_0001.JPG", "start-camera 100APPLEIMG_0001", "send A", "reply A"}, "Copy Finished", {0, 1},
         {"100APPLEIMG_0001.JPG", "100APPLEIMG_0001 (2).JPG"}, nullptr},
        {"the same camera photo again adds nothing",
         {"start-camera 100APPLEIMG_0001", "send A", "reply A", "start-camera 100APPLEIMG_0001", "send A", "reply A"},
         "Copy Finished", {0, 1}, {"100APPLEIMG_0001.JPG"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        for (const std::string& e : c.events) {
            if (e == "truncate") {
                pxtest::WriteFile(h.run.WorkingFile(), "cut");
            } else if (e == "unwritable") {
                fs::remove_all(h.settings.BackupPath);  // gone after the folder check: no file can be made
            } else if (e.starts_with("old ")) {
                pxtest::WriteFile(h.settings.BackupPath + e.substr(4), "an earlier iPad's photo");
            } else {
                h.Do(e);
            }
        }
        ASSERT_FALSE(h.outcomes.empty());
        EXPECT_EQ(h.statuses.back(), c.status);
        EXPECT_EQ(h.outcomes.back(), c.outcome);
        if (fs::exists(h.settings.BackupPath)) {
            EXPECT_EQ(h.Written(), c.written);
        }
        if (c.logged) {
            EXPECT_NE(h.Log().find(c.logged), std::string::npos) << h.Log();
        }
    }
}
