// The main program's two commands, carried out by the real connector.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "TestSupport.h"

namespace pxtest {
namespace {

using Files = std::map<std::string, std::string>;

// Builds a camera command: the device path and the local path, both without an extension, joined
// by a fixed marker. The rows below show which extension the connector settles on.
std::string Camera(const std::string& deviceBase, const std::string& localBase) {
    return deviceBase + "&^###$$" + localBase;
}

// Builds a byte-range command: device file, decimal offset, decimal size and local file, each pair
// joined by its own marker. For example, offset 1000 and size 5000 are written as "1000" and
// "5000".
std::string Range(const std::string& deviceFile, std::size_t offset, std::size_t size, const std::string& local) {
    return deviceFile + "&^%()*&%%" + std::to_string(offset) + "@^%**@!**" + std::to_string(size) + "!@#$%^&" + local;
}

// Turns every '/' into '\', so a row can check that local paths written with backslashes still
// work.
std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Store is in SampleIPad's layout, since CommandIPad does not add it, and no fault line names it,
// so it reads cleanly.
const std::string Store = "/Photos/Thumbs/F3004_1.ithmb";
// Its fault line puts the read error at byte 0, so no byte of it can be read.
const std::string BadStore = "/Photos/Thumbs/F3008_1.ithmb";
const std::string ShortReadStore = "/Photos/Thumbs/F3009_1.ithmb";  // 700 bytes a read at most
const std::string CutStore = "/Photos/Thumbs/F3010_1.ithmb";        // a read error at byte 3000
const std::string SlowFull = "/Photos/Full/SLOW.JPG";               // each read waits
const std::string SlowCamera = "/DCIM/100APPLE/IMG_0008";           // .JPG: each read waits

// SampleIPad's files plus one camera photo for each naming case in EdgeCaseTable, with fault lines
// that the simulated device applies per file.
DeviceLayout CommandIPad() {
    DeviceLayout layout = SampleIPad();
    auto& f = layout.files;
    f["/DCIM/100APPLE/IMG_0001.PNG"] = Pattern(4000, 21);
    f["/DCIM/100APPLE/IMG_0002.PNG"] = Pattern(4100, 22);
    // An empty .JPG beside a .PNG, for the row where zero size counts as missing.
    f["/DCIM/100APPLE/IMG_0003.JPG"] = "";
    f["/DCIM/100APPLE/IMG_0003.PNG"] = Pattern(4200, 23);
    f["/DCIM/100APPLE/IMG_0004.MOV"] = Pattern(4300, 24);
    // 3 MiB with a read error at byte 2,000,000, so the error comes in the middle of the photo,
    // not at its start.
    f["/DCIM/100APPLE/IMG_0005.JPG"] = Pattern(3 * 1048576, 25);
    f["/DCIM/100APPLE/IMG_0006.JPG"] = Pattern(5000, 27);
    f["/DCIM/100APPLE/IMG_0006.PNG"] = Pattern(5100, 28);
    f[BadStore] = Pattern(10000, 26);
    f[ShortReadStore] = Pattern(10000, 29);
    f[CutStore] = Pattern(10000, 30);
    f[SlowFull] = Pattern(1 << 20, 31);
    f[SlowCamera + ".JPG"] = Pattern(3 << 20, 32);
    f[SlowCamera + ".THM"] = Pattern(100, 33);  // the initial transfer reads no slow photo
    // Live photos: a picture and a movie of one name; the second's movie cannot be read.
    f["/DCIM/100APPLE/IMG_0010.HEIC"] = Pattern(4400, 34);
    f["/DCIM/100APPLE/IMG_0010.MOV"] = Pattern(4500, 35);
    f["/DCIM/100APPLE/IMG_0011.JPG"] = Pattern(4600, 36);
    f["/DCIM/100APPLE/IMG_0011.MOV"] = Pattern(4700, 37);
    // Each fault line holds a kind, a number and a device file. The slow pair lets tests catch
    // copies under way; the read errors and short reads feed rows of EdgeCaseTable.
    layout.faults = "slow-read 300 " + SlowFull + "\n"
                    "slow-read 300 " + SlowCamera + ".JPG\n"
                    "read-error 2000000 /DCIM/100APPLE/IMG_0005.JPG\n"
                    "read-error 0 /DCIM/100APPLE/IMG_0011.MOV\n"
                  "read-error 1000 /DCIM/100APPLE/IMG_0006.JPG\n"
                  "read-error 0 " + BadStore + "\n"
                  "max-read 700 " + ShortReadStore + "\n"
                  "read-error 3000 " + CutStore + "\n";
    return layout;
}

class ConnectorCommand : public ::testing::Test {
protected:
    // Plugs the device only after the connector's window exists, then requires exactly the two
    // replies that arrival brings. Every test therefore starts with Count() at 2.
    void SetUp() override {
        connector_ = std::make_unique<ConnectorProcess>(root_.Path());
        ASSERT_TRUE(connector_->Window());
        root_.Plug("ipad", device_);
        ASSERT_TRUE(main_.WaitForReplies(2));
        ASSERT_EQ(main_.Replies(), (std::vector<std::string>{"4", "1"}));
    }
    // Looks up the content the test gave a device file. at() throws for a path not in the layout.
    const std::string& Device(const std::string& path) const { return device_.files.at(path); }

    DeviceRoot root_;
    FakeMainWindow main_;
    const DeviceLayout device_ = CommandIPad();
    // Declared last, so it is destroyed first, before the main window and device root it works
    // against.
    std::unique_ptr<ConnectorProcess> connector_;
};

// For each row: write its before-files into a new folder, send its command, check that exactly one
// new "2" reply came, and check that the folder holds exactly the after-files with those contents.
TEST_F(ConnectorCommand, EdgeCaseTable) {
    struct Row {
        const char* name;
        std::function<std::string(const std::string& dir)> text;
        Files before;  // local files made first
        Files after;   // exactly the files the folder then holds
        // false marks commands the connector drops with no reply at all.
        bool answered = true;
    };
    // Bound by reference, so the rows that capture [&] can take sizes and slices of the store's
    // content.
    const std::string& store = Device(Store);
    const std::vector<Row> rows{
        {".PNG only: .JPG fails, .PNG is copied, nothing after it is tried",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0002", d + "/P"); }, {},
         {{"P.PNG", Device("/DCIM/100APPLE/IMG_0002.PNG")}}},
        {"zero-size .JPG beside a .PNG: the .JPG counts as missing",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0003", d + "/P"); }, {{"P.JPG", "old"}},
         {{"P.JPG", "old"}, {"P.PNG", Device("/DCIM/100APPLE/IMG_0003.PNG")}}},
        {".JPG found: the chain ends there",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0001", d + "/P"); }, {},
         {{"P.JPG", Device("/DCIM/100APPLE/IMG_0001.JPG")}}},
        {"a camera photo whose name another photo has: both are kept",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0001", d + "/P"); }, {{"P.JPG", "an earlier iPad's photo"}},
         {{"P.JPG", "an earlier iPad's photo"}, {"P (2).JPG", Device("/DCIM/100APPLE/IMG_0001.JPG")}}},
        {"a camera photo that is there already: nothing is added",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0001", d + "/P"); },
         {{"P.JPG", Device("/DCIM/100APPLE/IMG_0001.JPG")}}, {{"P.JPG", Device("/DCIM/100APPLE/IMG_0001.JPG")}}},
        {"only .MOV", [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0004", d + "/P"); }, {},
         {{"P.MOV", Device("/DCIM/100APPLE/IMG_0004.MOV")}}},
        {"a live photo: its movie arrives beside its picture",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0010", d + "/P"); }, {},
         {{"P.HEIC", Device("/DCIM/100APPLE/IMG_0010.HEIC")}, {"P.MOV", Device("/DCIM/100APPLE/IMG_0010.MOV")}}},
        {"a live photo whose movie cannot be read: the picture, and an empty movie that says so",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0011", d + "/P"); }, {},
         {{"P.JPG", Device("/DCIM/100APPLE/IMG_0011.JPG")}, {"P.MOV", ""}}},
        {".JPG whose local folder is missing: nothing written",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0001", d + "/missing/P"); }, {}, {}},
        {"local path written with backslashes",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0002", Backslashed(d) + "\\P"); }, {},
         {{"P.PNG", Device("/DCIM/100APPLE/IMG_0002.PNG")}}},
        {"photo not on the device", [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0099", d + "/P"); }, {}, {}},
        {"read error in the middle of a camera photo: no partial file",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0005", d + "/P"); }, {}, {}},
        {"read error in a .JPG beside a .PNG: the .PNG is not tried in its place",
         [](auto& d) { return Camera("/DCIM/100APPLE/IMG_0006", d + "/P"); }, {}, {}},
        {"byte range", [](auto& d) { return Range(Store, 1000, 5000, d + "/adbb.ant"); }, {},
         {{"adbb.ant", store.substr(1000, 5000)}}},
        {"byte range over a longer file left before: exactly the bytes, nothing of the old",
         [](auto& d) { return Range(Store, 1000, 5000, d + "/adbb.ant"); }, {{"adbb.ant", std::string(9000, 'x')}},
         {{"adbb.ant", store.substr(1000, 5000)}}},
        {"byte range running past the end: what the read delivers",
         [&](auto& d) { return Range(Store, store.size() - 50, 100, d + "/adbb.ant"); }, {},
         {{"adbb.ant", store.substr(store.size() - 50)}}},
        {"byte range beyond the end: an empty file",
         [&](auto& d) { return Range(Store, store.size() + 10, 100, d + "/adbb.ant"); }, {{"adbb.ant", "old"}},
         {{"adbb.ant", ""}}},
        {"byte range of a missing device file: the old file stays",
         [](auto& d) { return Range("/Photos/Thumbs/F9999_1.ithmb", 0, 100, d + "/adbb.ant"); },
         {{"adbb.ant", "old"}}, {{"adbb.ant", "old"}}},
        {"byte range into a file whose path holds '&'",
         [](auto& d) { return Range(Store, 1000, 5000, d + "/R&D adbb.ant"); }, {},
         {{"R&D adbb.ant", store.substr(1000, 5000)}}},
        {"byte range into a missing folder",
         [](auto& d) { return Range(Store, 0, 100, d + "/missing/adbb.ant"); }, {}, {}},
        {"read error in a byte range: an empty file",
         [](auto& d) { return Range(BadStore, 0, 100, d + "/adbb.ant"); }, {{"adbb.ant", "old"}},
         {{"adbb.ant", ""}}},
        {"a device that delivers less a read than asked: the reads go on until the range is whole",
         [](auto& d) { return Range(ShortReadStore, 1000, 5000, d + "/adbb.ant"); }, {},
         {{"adbb.ant", Pattern(10000, 29).substr(1000, 5000)}}},
        {"read error in the middle of a byte range: what came before it",
         [](auto& d) { return Range(CutStore, 1000, 5000, d + "/adbb.ant"); }, {{"adbb.ant", std::string(9000, 'x')}},
         {{"adbb.ant", Pattern(10000, 30).substr(1000, 2000)}}},
        {"malformed number: nothing copied, still answered",
         [](auto& d) { return Store + "&^%()*&%%1000@^%**@!**12x!@#$%^&" + d + "/adbb.ant"; },
         {{"adbb.ant", "old"}}, {{"adbb.ant", "old"}}},
        {"neither marker: no answer", [](auto& d) { return d + "/adbb.ant"; }, {}, {}, false},
        {"camera marker at the start and no local marker: no answer",
         [](auto& d) { return "&^###$$" + d + "/P"; }, {}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new "row-N" folder for each row, so files left by one row cannot satisfy the next.
        const std::string dir = MakeTempFolder("row");
        for (const auto& [name, content] : row.before) WriteFile(dir + "/" + name, content);
        // Counting from the replies already in, so the checks below see this row's reply alone.
        const std::size_t before = main_.Count();
        ASSERT_TRUE(connector_->Send(row.text(dir)));
        // "2" comes once the copy has ended. Answers keep the commands'
        // order: once a malformed command sent after one without an answer
        // is answered, no answer of that one is coming.
        if (row.answered)
            ASSERT_TRUE(main_.WaitForReplies(before + 1));
        else
            ASSERT_TRUE(connector_->Carry(Store + "&^%()*&%%1@^%**@!**x!@#$%^&" + dir + "/fence", main_));
        const auto replies = main_.Replies();
        // A reply from a dropped command would make this before + 2.
        ASSERT_EQ(replies.size(), before + 1);
        EXPECT_EQ(replies.back(), "2");
        std::set<std::string> names;
        for (const auto& [name, content] : row.after) {
            names.insert(name);
            EXPECT_EQ(ReadFile(dir + "/" + name), content) << name;
        }
        // Comparing the whole set of names means any extra or partial file fails the row, not only
        // wrong content.
        EXPECT_EQ(FolderNames(dir), names);
    }
    EXPECT_TRUE(main_.RepliesWellFormed());
    // After all rows the connector must still stop and exit with status 0.
    const auto status = connector_->Stop();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// A camera photo and its movie keep the device files' times: they date a
// photo without an EXIF date in the folders by date.
TEST_F(ConnectorCommand, CameraArrivalsKeepTheDeviceFilesTimes) {
    const std::string dir = MakeTempFolder("times");
    const struct {
        const char* file;
        std::int64_t seconds;
    } times[] = {{"IMG_0010.HEIC", 1500000000}, {"IMG_0010.MOV", 1400000000}, {"IMG_0002.PNG", 1300000000}};
    for (const auto& t : times) {
        // The first entry is the access time and the second the modification time. The different
        // nanoseconds, 123 and 456, let the check tell them apart.
        const timespec both[2] = {{t.seconds, 123}, {t.seconds, 456}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_.Path() + "/ipad/files/DCIM/100APPLE/" + t.file).c_str(), both, 0), 0);
    }
    ASSERT_TRUE(connector_->Send(Camera("/DCIM/100APPLE/IMG_0010", dir + "/L")));
    ASSERT_TRUE(connector_->Send(Camera("/DCIM/100APPLE/IMG_0002", dir + "/P")));
    // Two replies from plugging plus one per command gives 4.
    ASSERT_TRUE(main_.WaitForReplies(4));
    // L is the live photo IMG_0010, so both its .HEIC and .MOV are expected, each with its own
    // device time.
    for (const auto& [name, seconds] : {std::pair{"L.HEIC", 1500000000}, {"L.MOV", 1400000000}, {"P.PNG", 1300000000}}) {
        struct stat st;
        ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, seconds) << name;
        // 456 is the modification nanoseconds set above; 123 here would mean the access time was
        // copied instead.
        EXPECT_EQ(st.st_mtim.tv_nsec, 456) << name;
    }
}

// Commands from many senders at once: two are carried out at a time, the
// others wait their turn; each is answered once.
TEST_F(ConnectorCommand, CommandsFromManySendersAreAnsweredOneByOne) {
    const std::string dir = MakeTempFolder("many");
    std::vector<std::thread> senders;
    // Six threads send ranges at offsets 0, 1000, …, 5000, each 20000 bytes long, into separate
    // files.
    for (int i = 0; i < 6; ++i)
        senders.emplace_back([&, i] {
            EXPECT_TRUE(connector_->Send(Range(Store, 1000u * i, 20000, dir + "/part" + std::to_string(i))));
        });
    for (auto& t : senders) t.join();
    // 2 from plugging plus one per sender gives 8.
    ASSERT_TRUE(main_.WaitForReplies(8));
    EXPECT_EQ(main_.Replies(), (std::vector<std::string>{"4", "1", "2", "2", "2", "2", "2", "2"}));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadFile(dir + "/part" + std::to_string(i)), Device(Store).substr(1000u * i, 20000));
}

// Two commands sent back to back: the second is taken while the first still
// runs, and its answer waits for the first's. The first reads slowly.
TEST_F(ConnectorCommand, TwoCommandsRunTogetherAndAreAnsweredInTheirOrder) {
    const std::string dir = MakeTempFolder("two");
    ASSERT_TRUE(connector_->Send(Range(SlowFull, 0, 1 << 20, dir + "/adbb.ant")));
    ASSERT_TRUE(connector_->Send(Camera("/DCIM/100APPLE/IMG_0002", dir + "/P")));
    // Both Sends have returned while the slow first copy runs, and no answer has come yet.
    EXPECT_EQ(main_.Count(), 2u) << "the first copy held the second command back";
    // Over the folder backend the two copies overlap: the second ends while
    // the first runs. (The USB backend may take one connection's requests
    // after the other's.)
    if (!UsbBackendUnderTest()) {
        // Polls every 2 ms, for at most 20 s, for the second command's file.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!FileExists(dir + "/P.PNG") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        EXPECT_EQ(ReadFile(dir + "/P.PNG"), Device("/DCIM/100APPLE/IMG_0002.PNG"));
        EXPECT_EQ(main_.Count(), 2u) << "an answer came before the first copy ended";
    }
    // The first answer is the first command's: its copy is whole by then.
    ASSERT_TRUE(main_.WaitForReplies(3));
    EXPECT_EQ(ReadFile(dir + "/adbb.ant"), Device(SlowFull));
    ASSERT_TRUE(main_.WaitForReplies(4));
    EXPECT_EQ(main_.Replies(), (std::vector<std::string>{"4", "1", "2", "2"}));
    EXPECT_EQ(ReadFile(dir + "/P.PNG"), Device("/DCIM/100APPLE/IMG_0002.PNG"));
    EXPECT_EQ(FolderNames(dir), (std::set<std::string>{"adbb.ant", "P.PNG"}));
}

// The iPad pulled out with two copies under way: "3" first, then both
// commands' answers; no camera photo nor any part of one is left, and the
// next iPad is served.
TEST_F(ConnectorCommand, UnpluggedWithTwoCopiesUnderWay) {
    const std::string dir = MakeTempFolder("unplugged");
    ASSERT_TRUE(connector_->Send(Range(SlowFull, 0, 1 << 20, dir + "/adbb.ant")));
    ASSERT_TRUE(connector_->Send(Camera(SlowCamera, dir + "/P")));
    // Waits so that both slow copies are under way. The check below fails the test if either has
    // already been answered.
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(main_.Count(), 2u) << "the copies ended before the iPad was pulled out";
    root_.Unplug("ipad");
    // 2 from plugging, then "3", then one "2" for each command gives 5.
    ASSERT_TRUE(main_.WaitForReplies(5));
    EXPECT_EQ(main_.Replies(), (std::vector<std::string>{"4", "1", "3", "2", "2"}));
    // The byte range holds what arrived (the main program removes it); of the camera photo, nothing.
    EXPECT_EQ(FolderNames(dir), std::set<std::string>{"adbb.ant"});
    EXPECT_LT(ReadFile(dir + "/adbb.ant").size(), Device(SlowFull).size());

    // The next device's arrival brings two more replies, making 7.
    root_.Plug("next", SampleIPad(2));
    ASSERT_TRUE(main_.WaitForReplies(7));
    // Carry sends and waits for the reply. The content is compared with the next device's own
    // layout, so it must come from the new device.
    ASSERT_TRUE(connector_->Carry(Range(Store, 10, 100, dir + "/adbb.ant"), main_));
    EXPECT_EQ(ReadFile(dir + "/adbb.ant"), SampleIPad(2).files.at(Store).substr(10, 100));
    EXPECT_EQ(main_.Replies().back(), "2");
}

}  // namespace

// Two camera photos under way when the connector is to end: a close lets
// both finish and answers them; the main window gone gives both up, and
// nothing of them is left. Either way the process ends soon and cleanly.
TEST(ConnectorCommandShutdown, CopiesUnderWayAtTheEnd) {
    struct Row {
        const char* name;
        bool close;  // otherwise the main window goes
        std::vector<std::string> replies;
        // Here the map goes from local name to device path, not to content as in EdgeCaseTable.
        Files files;  // local name -> device file
    } rows[] = {
        {"a close", true, {"4", "1", "2", "2"},
         {{"A.JPG", "/DCIM/100APPLE/IMG_0021.JPG"}, {"B.JPG", "/DCIM/100APPLE/IMG_0022.JPG"}}},
        {"the main window gone", false, {"4", "1"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceRoot root;
        auto main = std::make_unique<FakeMainWindow>();
        ConnectorProcess c(root.Path());
        ASSERT_TRUE(c.Window());
        DeviceLayout ipad = SampleIPad(5);
        // Adds IMG_0021 and IMG_0022, 3 MiB each, with a .THM beside each and a slow-read fault on
        // each .JPG.
        for (unsigned i : {1u, 2u}) {
            const std::string photo = "/DCIM/100APPLE/IMG_002" + std::to_string(i) + ".JPG";
            ipad.files[photo] = Pattern(3 << 20, 50 + i);
            // substr drops the 4-character ".JPG", so "IMG_0021.JPG" becomes "IMG_0021", then
            // ".THM" is added.
            ipad.files[photo.substr(0, photo.size() - 4) + ".THM"] = Pattern(100, 60 + i);
            ipad.faults += "slow-read 300 " + photo + "\n";
        }
        root.Plug("ipad", ipad);
        ASSERT_TRUE(main->WaitForReplies(2));
        const std::string dir = MakeTempFolder("end");
        ASSERT_TRUE(c.Send(Camera("/DCIM/100APPLE/IMG_0021", dir + "/A")));
        ASSERT_TRUE(c.Send(Camera("/DCIM/100APPLE/IMG_0022", dir + "/B")));
        std::this_thread::sleep_for(200ms);
        // This snapshot is checked after the exit, to show that both copies were still under way
        // when the end began.
        const std::vector<std::string> replies = main->Replies();
        if (row.close) {
            // The close row: the connector gets WM_DESTROY and must answer both copies within 30
            // s.
            ASSERT_TRUE(c.SendDestroy());
            EXPECT_TRUE(main->WaitForReplies(4, 30s));
        } else {
            // Destroying the fake main window is the "main window gone" row.
            main.reset();
        }
        const auto status = c.WaitForExit(30s);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_EQ(replies, (std::vector<std::string>{"4", "1"})) << "the copies ended before the connector was to end";
        // main is empty in the "main window gone" row, so its replies are checked only after a
        // close.
        if (main) {
            EXPECT_EQ(main->Replies(), row.replies);
        }
        std::set<std::string> names;
        for (const auto& [name, photo] : row.files) {
            names.insert(name);
            EXPECT_EQ(ReadFile(dir + "/" + name), ipad.files.at(photo)) << name;
        }
        // In the gone row the expected set is empty: no photo and no part of one may stay.
        EXPECT_EQ(FolderNames(dir), names);
    }
}

// A byte range far larger than memory may be allocated at once is copied in
// pieces: the file gets what the device has. The limit is the address sanitizer's.
TEST(ConnectorCommandAllocation, AHugeRangeIsCopiedInBoundedMemory) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the sanitized build, whose allocator can be given a limit";
#else
    DeviceRoot root;
    FakeMainWindow main;
    // Keeps any ASAN_OPTIONS this process has and adds a 64 MiB cap on a single allocation, with
    // failed allocations returning null.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ConnectorProcess c(root.Path(), {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                     "allocator_may_return_null=1:max_allocation_size_mb=64"});
    ASSERT_TRUE(c.Window());
    const DeviceLayout ipad = SampleIPad();
    root.Plug("ipad", ipad);
    ASSERT_TRUE(main.WaitForReplies(2));

    const std::string dir = MakeTempFolder("alloc");
    WriteFile(dir + "/adbb.ant", "old");
    // 200,000,000 bytes is about 190 MiB, roughly three times the cap. The store is shorter, so
    // the file must end up holding the whole store, with the "old" text gone.
    ASSERT_TRUE(c.Carry(Range(Store, 0, 200000000, dir + "/adbb.ant"), main));
    EXPECT_EQ(main.Replies().back(), "2");
    EXPECT_EQ(ReadFile(dir + "/adbb.ant"), ipad.files.at(Store));
    // And it goes on serving.
    ASSERT_TRUE(c.Carry(Range(Store, 0, 100, dir + "/adbb.ant"), main));
    EXPECT_EQ(ReadFile(dir + "/adbb.ant"), ipad.files.at(Store).substr(0, 100));
    // The connector must still stop and exit with status 0.
    const auto status = c.Stop();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
#endif
}

}  // namespace pxtest
