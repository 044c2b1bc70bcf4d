// The copy run without a window: sequences of events, the commands it sends
// and the files and log lines it leaves.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "CommandText.h"
#include "CopyRun.h"
#include "LogClass.h"
#include "SampleLibrary.h"
#include "TodayCamera.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using End = TCopyRun::EndReason;

constexpr wm::WPARAM ConnectorA = (wm::WPARAM{4001} << 32) | 1;
constexpr wm::WPARAM ConnectorB = (wm::WPARAM{4002} << 32) | 1;

// Images 0, 1, 2, 3 and -3 with their three thumbnails; image 5's full-size
// file has a command marker in its name; 6 and 7 have full-size files.
sampleipad::Library MakeLibrary() {
    sampleipad::Library library;
    for (std::int32_t id : {0, 1, 2, 3, -3})
        sampleipad::AddImage(library, id, sampleipad::PatternPicture(120, 90, static_cast<std::uint32_t>(id + 10)), "", "");
    sampleipad::AddImage(library, 5, sampleipad::PatternPicture(120, 90, 5), ":Full Resolution:P!@#$%^&5.JPG",
                         "full-size bytes");
    for (std::int32_t id : {6, 7})
        sampleipad::AddImage(library, id, sampleipad::PatternPicture(120, 90, static_cast<std::uint32_t>(id)),
                             ":Full Resolution:F" + std::to_string(id) + ".JPG",
                             "full-size photo " + std::to_string(id) + std::string(static_cast<std::size_t>(id), '+'));
    library.Albums.push_back({"All", {0, 1, 2, 3, -3, 5, 6, 7}});
    return library;
}

// The run with a reader, settings, and a connector played by the test: it
// takes the commands in their order, fetches the bytes each real command text
// asks for (from the thumbnail store or a full-size file) into its local
// file, and answers when told.
struct Harness {
    sampleipad::Library library = MakeLibrary();
    TiPad reader;
    Settings settings;
    TCopyRun run{reader, settings};
    std::vector<TCopyRun::Command> issued;  // every command the runs handed out
    std::vector<std::string> commands;  // the same, as joined for the connector
    std::vector<px::ConnectorCommand::Kind> kinds;  // what each was meant to be
    std::vector<End> ends;
    std::vector<std::string> statuses;
    int reports = 0;
    std::vector<std::pair<std::size_t, std::size_t>> outcomes;  // failed and tried, at each end
    std::map<std::string, std::string> cameraRoll = {{"/DCIM/100APPLE/IMG_0001", "camera photo 1"},
                                                     {"/DCIM/100APPLE/IMG_0002", "camera photo 2"}};
    std::map<std::string, std::string> cameraHeic = {{"/DCIM/100APPLE/IMG_0003", "no HEIF picture"}};
    // Live photos' movies, beside their pictures.
    std::map<std::string, std::string> cameraMovies;

    Harness() {
        settings.WorkingFolder = pxtest::MakeTempFolder("program") + "/";
        settings.BackupPath = pxtest::MakeTempFolder("backup") + "/";
        settings.BackupResolution = 4;  // 55*55
        settings.BackupFormat = 2;
        reader.LoadPhotoDatabaseFrom(sampleipad::PhotoDatabase(library.Images, library.Albums));
    }

    void Take(const TCopyRun::Step& step) {
        for (const TCopyRun::Command& send : step.Sends) {
            issued.push_back(send);
            commands.push_back(Joined(send));
            kinds.push_back(send.Kind == px::KindByteRange ? px::ConnectorCommand::Kind::ByteRange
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

    static std::string Joined(const TCopyRun::Command& command) {
        return px::JoinCommand(command.Kind, command.Text, command.LocalPath).value_or("?");
    }

    // The oldest command the run has not handed to a connector yet goes to
    // `connector`, as the window sends it; the connector fetches its bytes
    // unless told that nothing arrives.
    void Deliver(wm::WPARAM connector, bool arrives = true) {
        // Photos to be made JPEGs may hold the next command back until the output
        // thread has room: the window resumes the run when it says so.
        for (int i = 0; i < 2000 && !run.Unsent() && run.InProgress(); ++i) {
            Take(run.Resume());
            if (!run.Unsent()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(run.Unsent());
        const TCopyRun::Command command = *run.Unsent();
        run.Sent(command.Ticket, connector);
        const px::ConnectorCommand cut = px::CutCommand(Joined(command));
        if (!arrives) return;
        if (cut.kind == px::ConnectorCommand::Kind::ByteRange) {
            std::string_view file = library.ThumbStore;
            for (const auto& [path, bytes] : library.Files)
                if (path == cut.devicePath) file = bytes;
            pxtest::WriteFile(cut.localPath, std::string(file.substr(std::min<std::size_t>(cut.offset, file.size()), cut.size)));
        }
        // The camera photos this iPad holds: what the connector copies beside the output.
        if (const auto photo = cameraRoll.find(cut.devicePath);
            cut.kind == px::ConnectorCommand::Kind::CameraPhoto && photo != cameraRoll.end())
            pxtest::WriteFile(cut.localPath + ".JPG", photo->second);
        if (const auto photo = cameraHeic.find(cut.devicePath);
            cut.kind == px::ConnectorCommand::Kind::CameraPhoto && photo != cameraHeic.end())
            pxtest::WriteFile(cut.localPath + ".HEIC", photo->second);
        if (const auto movie = cameraMovies.find(cut.devicePath);
            cut.kind == px::ConnectorCommand::Kind::CameraPhoto && movie != cameraMovies.end())
            pxtest::WriteFile(cut.localPath + ".MOV", movie->second);
    }

    // One event of a case: "start 1 2", "start-camera 100APPLEIMG_0001",
    // "send A", "reply B", "stop",
    // "device-gone", "connector-gone", "tick alive", "tick dead", "format 7",
    // "resolution 1".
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
            // Nothing out and not ended: photos being made JPEGs end the run on the
            // output thread's notice, as the window resumes it.
            for (int i = 0; i < 2000 && run.InProgress() && run.InFlight() == 0; ++i) {
                Take(run.Resume());
                if (run.InProgress() && run.InFlight() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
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
        } else if (verb == "heic-as-jpeg") {
            settings.HeicAsJpeg = true;
        } else {
            FAIL() << "no such event: " << event;
        }
    }

    // What a run that has ended must not leave: a working file, or a hidden
    // name in the backup folder (a camera photo's arrival or a part).
    void ExpectNothingLeft() const {
        for (std::size_t slot = 0; slot < TCopyRun::MaxInFlight; ++slot)
            EXPECT_FALSE(fs::exists(run.WorkingFile(slot))) << run.WorkingFile(slot);
        if (!fs::exists(settings.BackupPath)) return;
        for (const std::string& name : Written()) EXPECT_NE(name.front(), '.') << name;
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
        std::size_t sent;     // commands the runs handed out
        const char* logged;  // a line the access log must hold, or nullptr
    } cases[] = {
        {"a whole run: two out, the third once the first is answered",
         {"start 1 2 3", "send A", "send A", "reply A", "send A", "reply A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg", "2.jpg", "3.jpg"}, 3, nullptr},
        {"stop with two in flight: both are still made, nothing more goes out",
         {"start 1 2 3", "send A", "send A", "stop", "stop", "reply A", "reply A"},
         TCopyRun::State::Ended, {End::Terminated}, 1, {"1.jpg", "2.jpg"}, 2, nullptr},
        {"stop after the first reply: the one in flight is made",
         {"start 1 2 3 0", "send A", "send A", "reply A", "send A", "stop", "reply A", "reply A"},
         TCopyRun::State::Ended, {End::Terminated}, 1, {"1.jpg", "2.jpg", "3.jpg"}, 3, nullptr},
        {"stop during the last photos finishes", {"start 1 2", "send A", "send A", "stop", "reply A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg", "2.jpg"}, 2, nullptr},
        {"a slow file is no lost connector: the run waits for its reply",
         {"start 1 2", "send A", "stop", "tick alive", "tick alive", "tick alive"},
         TCopyRun::State::Stopping, {}, 0, {}, 2, nullptr},
        {"device gone with two in flight: no report, nothing of them left, and the late replies make nothing",
         {"start 1 2 3", "send A", "send A", "device-gone", "reply A", "reply A"},
         TCopyRun::State::Ended, {End::DeviceGone}, 0, {}, 2, nullptr},
        {"device gone with two camera photos in flight: their arrivals go",
         {"start-camera 100APPLEIMG_0001 100APPLEIMG_0002", "send A", "send A", "device-gone", "reply A", "reply A"},
         TCopyRun::State::Ended, {End::DeviceGone}, 0, {}, 2, nullptr},
        {"stop, device gone, the late reply, then a new device and a run that finishes",
         {"start 1 2", "send A", "stop", "device-gone", "reply A", "start 3", "send A", "reply A"},
         TCopyRun::State::Ended, {End::DeviceGone, End::Finished}, 1, {"3.jpg"}, 3, nullptr},
        {"the late reply comes after the next run's command: it answers the old one",
         {"start 1", "send A", "device-gone", "start 2 3", "send A", "reply A", "reply A", "send A", "reply A"},
         TCopyRun::State::Ended, {End::DeviceGone, End::Finished}, 1, {"2.jpg", "3.jpg"}, 3, nullptr},
        {"a reply from a connector that owes nothing is passed over",
         {"start 1 2", "send A", "reply B", "reply A", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg", "2.jpg"}, 2, nullptr},
        {"the connector gone with two in flight", {"start 1 2", "send A", "send A", "tick alive", "tick dead", "reply A"},
         TCopyRun::State::Ended, {End::ConnectorGone}, 0, {}, 2, nullptr},
        {"the connector gone with camera photos in flight",
         {"start-camera 100APPLEIMG_0001 100APPLEIMG_0002", "send A", "send A", "connector-gone"},
         TCopyRun::State::Ended, {End::ConnectorGone}, 0, {}, 2, nullptr},
        {"the connector gone after a stop ends as terminated",
         {"start 1 2", "send A", "reply A", "send A", "stop", "connector-gone"},
         TCopyRun::State::Ended, {End::Terminated}, 1, {"1.jpg"}, 2, nullptr},
        {"no connector ever took the commands", {"start 1", "connector-gone", "start 2", "send B", "reply B"},
         TCopyRun::State::Ended, {End::ConnectorGone, End::Finished}, 1, {"2.jpg"}, 2, nullptr},
        {"a format out of range writes the default format and says so",
         {"format 7", "start 1", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg"}, 1, "GenerateOnePhoto:the output format 7 is unknown"},
        {"settings changed during a run count from the next run",
         {"start 1 2 3", "send A", "format 1", "resolution 1", "reply A", "send A", "reply A", "send A", "reply A",
          "start 6 0", "send A", "send A", "reply A", "reply A"},
         TCopyRun::State::Ended, {End::Finished, End::Finished}, 2, {"1.jpg", "2.jpg", "3.jpg", "6.JPG", "0.bmp"}, 5,
         nullptr},
        {"a negative id is its own image", {"start -3", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"-3.jpg"}, 1, nullptr},
        {"a key that is no number is passed over", {"start x7 1", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg"}, 1, "CopyNextPhoto: photo x7 is passed over: it is no image id"},
        {"a photo without a picture is passed over", {"start 99 1", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"1.jpg"}, 1, "CopyNextPhoto: photo 99 has no picture"},
        {"a device file name with a marker is no source", {"resolution 1", "start 5"},
         TCopyRun::State::Ended, {End::Finished}, 1, {}, 0,
         "photo 5 is passed over: its device file name holds a command marker"},
        {"a camera name with a marker is no source", {"start-camera 100APPLEIMG!@#$%^&1 100APPLEIMG_0002", "send A", "reply A"},
         TCopyRun::State::Ended, {End::Finished}, 1, {"100APPLEIMG_0002.JPG"}, 1, "photo 100APPLEIMG!@#$%^&1 is passed over"},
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
        EXPECT_EQ(h.commands.size(), c.sent);
        if (c.logged) {
            EXPECT_NE(h.Log().find(c.logged), std::string::npos) << h.Log();
        }
        if (c.state == TCopyRun::State::Ended) h.ExpectNothingLeft();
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
        ASSERT_EQ(first.Sends.size(), 2u);
        run.Sent(first.Sends[0].Ticket, ConnectorA);
        const px::ConnectorCommand cut = px::CutCommand(Harness::Joined(first.Sends[0]));
        pxtest::WriteFile(cut.localPath, h.library.ThumbStore.substr(cut.offset, cut.size));
        // The window goes before it has the output made.
        EXPECT_TRUE(run.Reply(ConnectorA).OutputPending);
    }
    EXPECT_EQ(h.Written(), (std::set<std::string>{"1.jpg"}));
}

// Two photos in flight fetch into two working files; each reply takes the
// file of the command it answers, so every photo gets its own bytes.
TEST(CopyRun, EachPhotoInFlightHasAWorkingFileOfItsOwn) {
    Harness h;
    h.Do("resolution 1");
    h.Do("start 6 7");
    ASSERT_EQ(h.commands.size(), 2u);
    const px::ConnectorCommand first = px::CutCommand(h.commands[0]), second = px::CutCommand(h.commands[1]);
    EXPECT_NE(first.localPath, second.localPath);
    EXPECT_EQ(fs::path(first.localPath).parent_path(), fs::path(second.localPath).parent_path());
    for (const char* e : {"send A", "send A", "reply A", "reply A"}) h.Do(e);
    EXPECT_EQ(h.statuses.back(), "Copy Finished");
    for (const auto& [path, bytes] : h.library.Files) {
        const std::string name = fs::path(path).filename().string();
        if (name == "F6.JPG" || name == "F7.JPG") {
            EXPECT_EQ(pxtest::ReadFile(h.settings.BackupPath + name.substr(1)), bytes) << name;
        }
    }
    EXPECT_EQ(h.Written(), (std::set<std::string>{"6.JPG", "7.JPG"}));
    h.ExpectNothingLeft();
}

TEST(CopyRun, CommandsStatusesAndTheSelectionSnapshot) {
    Harness h;
    std::vector<std::string> selection = {"-3", "2", "1"};
    h.Take(h.run.Start(selection, true));
    selection.clear();  // the run works on its own copy
    // Two out at once. Image -3's own picture, not image 0's (a key once read as digits only).
    ASSERT_EQ(h.commands.size(), 2u);
    EXPECT_EQ(px::CutCommand(h.commands.at(0)).offset, static_cast<std::uint32_t>(h.StoredOffset(-3)));
    EXPECT_NE(h.StoredOffset(-3), h.StoredOffset(0));
    EXPECT_EQ(px::CutCommand(h.commands.at(1)).offset, static_cast<std::uint32_t>(h.StoredOffset(2)));
    EXPECT_EQ(h.statuses, (std::vector<std::string>{"Copying 1 of 3 files"}));
    EXPECT_TRUE(h.run.InProgress());
    // Handed to a connector oldest first.
    ASSERT_TRUE(h.run.Unsent());
    EXPECT_EQ(h.run.Unsent()->Ticket, h.issued.at(0).Ticket);
    h.Deliver(ConnectorA);
    ASSERT_TRUE(h.run.Unsent());
    EXPECT_EQ(h.run.Unsent()->Ticket, h.issued.at(1).Ticket);
    h.Deliver(ConnectorA);
    EXPECT_FALSE(h.run.Unsent());
    EXPECT_EQ(h.run.Connector(), ConnectorA);
    EXPECT_EQ(h.run.InFlight(), 2u);

    // A second start while the run goes on changes nothing.
    h.Take(h.run.Start({"0"}, true));
    EXPECT_EQ(h.commands.size(), 2u);

    // The first reply frees its working file for the third photo; the
    // connector brings nothing for it. The working file still held image
    // -3's bytes, of the very size image 1's have: they never pass for it.
    h.Do("reply A");
    ASSERT_EQ(h.commands.size(), 3u);
    EXPECT_EQ(px::CutCommand(h.commands.at(2)).offset, static_cast<std::uint32_t>(h.StoredOffset(1)));
    EXPECT_EQ(px::CutCommand(h.commands.at(2)).localPath, px::CutCommand(h.commands.at(0)).localPath);
    EXPECT_EQ(px::CutCommand(h.commands.at(2)).size, px::CutCommand(h.commands.at(0)).size);
    EXPECT_EQ(h.statuses.back(), "Copying 2 of 3 files");
    h.Deliver(ConnectorA, false);
    h.Do("reply A");
    EXPECT_EQ(h.statuses.back(), "Copying 3 of 3 files");
    EXPECT_EQ(h.commands.size(), 3u);
    h.Do("reply A");
    EXPECT_EQ(h.statuses.back(), "1 of 3 photos not copied");
    EXPECT_FALSE(h.run.InProgress());
    EXPECT_EQ(h.Written(), (std::set<std::string>{"-3.jpg", "2.jpg"}));
    EXPECT_NE(h.Log().find("GenerateOnePhoto:photo 1: fetched"), std::string::npos);
    h.ExpectNothingLeft();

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
    h.ExpectNothingLeft();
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
        {"stopped after a failure", {"start 99 1 2 3", "send A", "send A", "stop", "reply A", "reply A"},
         "Copy Terminated: 1 of 3 photos not copied", {1, 3}, {"1.jpg", "2.jpg"}, nullptr},
        {"a camera photo of the same name and other bytes is kept beside the earlier one",
         {"old 100APPLEIMG_0001.JPG", "start-camera 100APPLEIMG_0001", "send A", "reply A"}, "Copy Finished", {0, 1},
         {"100APPLEIMG_0001.JPG", "100APPLEIMG_0001 (2).JPG"}, nullptr},
        {"the same camera photo again adds nothing",
         {"start-camera 100APPLEIMG_0001", "send A", "reply A", "start-camera 100APPLEIMG_0001", "send A", "reply A"},
         "Copy Finished", {0, 1}, {"100APPLEIMG_0001.JPG"}, nullptr},
        // "HEIC photos as JPEG": a HEIC that cannot be made a JPEG is kept as it came, which loses
        // nothing and counts as copied; what never arrived is still a photo not copied.
        {"a HEIC that is no picture, as JPEG",
         {"heic-as-jpeg", "start-camera 100APPLEIMG_0001 100APPLEIMG_0003 100APPLEIMG_0009", "send A", "send A", "reply A",
          "send A", "reply A", "reply A"},
         "1 of 3 photos not copied", {1, 3}, {"100APPLEIMG_0001.JPG", "100APPLEIMG_0003.HEIC"},
         "GenerateOnePhoto:photo 100APPLEIMG_0003: it could not be made a JPEG (HEIF: "},
        {"as JPEG, what never arrived",
         {"heic-as-jpeg", "start-camera 100APPLEIMG_0009", "send A", "reply A"}, "1 of 1 photos not copied", {1, 1}, {},
         "GenerateOnePhoto:photo 100APPLEIMG_0009 was not copied: nothing arrived from the iPad"},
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

namespace {

// Camera HEICs of several sizes, so that their conversions end out of order:
// the first is the largest. Made once: encoding is slow under the sanitizers.
const std::map<std::string, std::string>& SampleHeics() {
    static const std::map<std::string, std::string> heics = [] {
        std::map<std::string, std::string> m;
        m["/DCIM/100APPLE/IMG_0011"] = sampleipad::HeifBytes(sampleipad::QuadrantPicture(960, 720, 11), 0, 60, "2021:07:04 10:00:00");
        m["/DCIM/100APPLE/IMG_0012"] = sampleipad::HeifBytes(sampleipad::QuadrantPicture(96, 72, 12), 0, 60, "2022:01:02 03:04:05");
        m["/DCIM/100APPLE/IMG_0013"] = sampleipad::HeifBytes(sampleipad::QuadrantPicture(320, 240, 13), 0, 60, "2021:07:05 08:00:00");
        m["/DCIM/100APPLE/IMG_0014"] = "no HEIF picture";
        m["/DCIM/100APPLE/IMG_0016"] = sampleipad::HeifBytes(sampleipad::QuadrantPicture(480, 360, 16), 0, 60);
        m["/DCIM/100APPLE/IMG_0017"] = sampleipad::HeifBytes(sampleipad::QuadrantPicture(640, 480, 17), 0, 60, "2021:07:06 08:00:00");
        return m;
    }();
    return heics;
}

// Every file under a folder by its path inside it, with its bytes.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = pxtest::ReadFile(e.path().string());
    return files;
}

// The access log's lines about the photos made, in their order.
std::vector<std::string> PhotoLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (const std::size_t at = line.find("GenerateOnePhoto:photo "); at != std::string::npos) lines.push_back(line.substr(at));
    return lines;
}

// A camera run of HEIC photos as JPEG in the harness, driven as the window
// drives it: commands handed on oldest first, each answered once sent, the
// run resumed on the output threads' notice while it waits for them.
void RunToEnd(Harness& h) {
    for (int i = 0; i < 4000 && h.run.InProgress(); ++i) {
        if (h.run.Unsent()) {
            h.Deliver(ConnectorA);
        } else if (h.run.InFlight() > 0) {
            h.Take(h.run.Reply(ConnectorA));
        } else {
            h.Take(h.run.Resume());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace

// Several HEICs made JPEGs side by side come out as one photo after another
// makes them: the same names and bytes (a "(2)" beside an earlier file, live
// photos' movies under their JPEG's name, month folders), the log lines in
// the run's order, and the run ends once the last one is in place.
TEST(CopyRun, HeicPhotosMadeJpegsSideBySideComeOutAsOneAfterAnother) {
    // The first, the largest, says something only once it is placed (its movie
    // did not come); the HEIC that is no picture right after it says so at once.
    const std::vector<std::string> keys = {"100APPLEIMG_0011", "100APPLEIMG_0014", "100APPLEIMG_0012", "100APPLEIMG_0013",
                                           "100APPLEIMG_0015", "100APPLEIMG_0016", "100APPLEIMG_0017"};
    const std::map<std::string, std::string> movies = {{"/DCIM/100APPLE/IMG_0011", ""},
                                                       {"/DCIM/100APPLE/IMG_0012", "movie 12"},
                                                       {"/DCIM/100APPLE/IMG_0013", "movie 13"}};
    for (const bool byDate : {false, true}) {
        SCOPED_TRACE(byDate ? "folders by date" : "one folder");
        const std::string earlier = byDate ? "2021/07/100APPLEIMG_0013.JPG" : "100APPLEIMG_0013.JPG";
        // One photo after another, in the run's order, as a single thread places them.
        const std::string oneByOne = pxtest::MakeTempFolder("one-by-one") + "/";
        pxtest::WriteFile(oneByOne + earlier, "an earlier iPad's photo");
        std::vector<std::string> expectedLines;
        for (const std::string& key : keys) {
            const photocopy::CameraPaths paths = photocopy::CameraCommandPaths(oneByOne, key);
            const std::string stem = photocopy::CameraArrivalStem(paths.Local);
            if (const auto heic = SampleHeics().find(paths.Device); heic != SampleHeics().end())
                pxtest::WriteFile(stem + ".HEIC", heic->second);
            else
                pxtest::WriteFile(stem + ".JPG", "camera photo " + key.substr(key.size() - 2));
            if (const auto movie = movies.find(paths.Device); movie != movies.end()) pxtest::WriteFile(stem + ".MOV", movie->second);
            std::string notes;
            const px::Kept kept = photocopy::PlaceCameraArrival(stem, paths.Local, byDate, true, &notes);
            if (!notes.empty()) expectedLines.push_back("GenerateOnePhoto:photo " + key + ": " + notes);
            if (!kept) expectedLines.push_back("GenerateOnePhoto:photo " + key + " was not copied: " + kept.Error);
        }
        ASSERT_EQ(expectedLines.size(), 2u);

        Harness h;
        h.cameraHeic = SampleHeics();
        h.cameraRoll = {{"/DCIM/100APPLE/IMG_0015", "camera photo 15"}};
        h.cameraMovies = movies;
        h.settings.FoldersByDate = byDate;
        pxtest::WriteFile(h.settings.BackupPath + earlier, "an earlier iPad's photo");
        h.Do("heic-as-jpeg");
        h.Take(h.run.Start(keys, false));
        ASSERT_EQ(h.commands.size(), 2u);
        // While the first photos are converted the next commands still go out:
        // each of the first replies sends one at once, without waiting for a conversion.
        h.Deliver(ConnectorA);
        h.Deliver(ConnectorA);
        for (std::size_t reply = 1; reply <= 4; ++reply) {
            SCOPED_TRACE("reply " + std::to_string(reply));
            const std::size_t before = h.commands.size();
            h.Take(h.run.Reply(ConnectorA));
            EXPECT_EQ(h.commands.size(), before + 1);
            if (h.run.Unsent()) h.Deliver(ConnectorA);
        }
        RunToEnd(h);
        ASSERT_FALSE(h.run.InProgress());
        EXPECT_EQ(h.ends, std::vector<End>{End::Finished});
        EXPECT_EQ(h.statuses.back(), "1 of 7 photos not copied");
        // In place when the run says it ended.
        const std::map<std::string, std::string> made = Tree(h.settings.BackupPath), expected = Tree(oneByOne);
        EXPECT_EQ(made.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            const auto it = made.find(name);
            ASSERT_NE(it, made.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name;
        }
        const std::string folder = byDate ? "2021/07/" : "";
        EXPECT_TRUE(made.count(folder + "100APPLEIMG_0013 (2).JPG"));
        EXPECT_TRUE(made.count(folder + "100APPLEIMG_0013 (2).MOV"));
        EXPECT_TRUE(made.count((byDate ? "2022/01/" : "") + std::string("100APPLEIMG_0012.MOV")));
        // The same lines, but for the folder.
        for (std::string& line : expectedLines)
            if (const std::size_t at = line.find(oneByOne); at != std::string::npos)
                line.replace(at, oneByOne.size(), h.settings.BackupPath);
        EXPECT_EQ(PhotoLines(h.Log()), expectedLines);
        h.ExpectNothingLeft();
    }
}

// A stop lets the photos that arrived be converted and placed before the run
// ends; an unplug or a lost connector gives up the photos in flight. Either
// way nothing is left at a hidden name.
TEST(CopyRun, StopOrUnplugWhileSeveralHeicsAreConverted) {
    struct Case {
        const char* event;
        End end;
        std::set<std::string> written;
    } cases[] = {
        {"stop", End::Terminated,
         {"100APPLEIMG_0011.JPG", "100APPLEIMG_0012.JPG", "100APPLEIMG_0013.JPG", "100APPLEIMG_0016.JPG"}},
        {"device-gone", End::DeviceGone, {"100APPLEIMG_0011.JPG", "100APPLEIMG_0012.JPG"}},
        {"connector-gone", End::ConnectorGone, {"100APPLEIMG_0011.JPG", "100APPLEIMG_0012.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        Harness h;
        h.cameraHeic = SampleHeics();
        h.Do("heic-as-jpeg");
        h.Do("start-camera 100APPLEIMG_0011 100APPLEIMG_0012 100APPLEIMG_0013 100APPLEIMG_0016 100APPLEIMG_0017");
        // Two arrived and are being converted; two more arrived beside their outputs and wait for their replies.
        for (const char* e : {"send A", "send A"}) h.Do(e);
        h.Take(h.run.Reply(ConnectorA));
        h.Take(h.run.Reply(ConnectorA));
        for (const char* e : {"send A", "send A"}) h.Do(e);
        h.Do(c.event);
        if (c.end == End::Terminated) {
            EXPECT_TRUE(h.run.InProgress());
            EXPECT_EQ(h.run.InFlight(), 2u);
        } else {
            // Given up at once; the conversions under way end the run later,
            // on the output threads' notice, never with the window waiting.
            EXPECT_EQ(h.run.InFlight(), 0u);
            // The late replies of what was given up make nothing.
            h.Take(h.run.Reply(ConnectorA));
            h.Take(h.run.Reply(ConnectorA));
        }
        RunToEnd(h);
        ASSERT_FALSE(h.run.InProgress());
        EXPECT_EQ(h.ends, std::vector<End>{c.end});
        EXPECT_EQ(h.Written(), c.written);
        h.ExpectNothingLeft();
        EXPECT_EQ(h.commands.size(), 4u);  // nothing more went out
    }
}

