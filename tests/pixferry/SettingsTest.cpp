/*
 * Checks how LoadSettings reads a settings key from a registry-export text file and how
 * SaveSettings writes it back. LoadSettings fills language, site address, backup folder,
 * resolution, format, folders-by-date and HEIC flags, and it reports problems as entries in an
 * access log under WorkingFolder. RegFile builds a file holding only the settings key, and
 * LogEntries reads that log back. Most tests use fresh temporary folders so neither the registry
 * file nor the log carries over between cases. The last tests cover the environment variables that
 * redirect the site address and the user registry path.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "LogClass.h"
#include "Registry.h"
#include "Settings.h"
#include "TestSupport.h"

namespace {

// Wraps the given value lines in the export header and one section for SettingsKey; passing ""
// yields a key that exists but holds no values.
std::string RegFile(const std::string& values) {
    return std::string("Windows Registry Editor Version 5.00\n\n[") + std::string(SettingsKey) + "]\n" + values;
}

// Entries of the access log (the lines after the section header).
std::vector<std::string> LogEntries(const std::string& folder) {
    // An absent log or one without the section header gives no entries, so "no log" and "nothing
    // logged" compare the same.
    std::vector<std::string> out;
    std::string text = pxtest::ReadFile(folder + std::string(AccessLogFile));
    std::size_t at = text.find("[Access Log]\n");
    if (at == std::string::npos) return out;
    // 13 is the length of "[Access Log]\n", so text starts at the first entry line.
    text = text.substr(at + 13);
    // Each newline-terminated line adds the text after its '='; a final line without a newline is
    // not counted.
    for (std::size_t nl; (nl = text.find('\n')) != std::string::npos; text = text.substr(nl + 1))
        out.push_back(text.substr(text.find('=') + 1, nl - text.find('=') - 1));
    return out;
}

}  // namespace

// Each row writes its registry values, loads them, then checks every derived field and the log.
TEST(Settings, ReadingTable) {
    struct Case {
        const char* name;
        std::string values;  // registry lines, or "none" for no file
        bool documents;
        std::string language, site;
        std::string backup;  // "<default>", "<kept>", or a literal
        std::int32_t rs, ff;
        std::string logged;
    };
    // An existing folder shared by the rows, so a stored SP pointing at it must be kept rather
    // than replaced.
    const std::string kept = pxtest::MakeTempFolder("kept") + "/";
    // Rows show that a missing or empty LA means "en", LA is used as stored with no case folding,
    // an SP naming a missing folder falls back to the default, RS and FF pass through unchecked, a
    // wrongly typed RS zeroes both RS and FF with one log entry while LA and SP are still read,
    // and no Documents folder leaves BackupPath empty.
    const Case cases[] = {
        {"no file", "none", true, "en", "http://www.velmora-pixferry.example/", "<default>", 1, 2, ""},
        {"no LA", "\"RS\"=dword:00000003\n", true, "en", "http://www.velmora-pixferry.example/", "<default>", 3, 2, ""},
        {"empty LA", "\"LA\"=\"\"\n", true, "en", "http://www.velmora-pixferry.example/", "<default>", 1, 2, ""},
        {"de", "\"LA\"=\"de\"\n", true, "de", "http://de.velmora-pixferry.example/", "<default>", 1, 2, ""},
        {"EN is not en", "\"LA\"=\"EN\"\n", true, "EN", "http://EN.velmora-pixferry.example/", "<default>", 1, 2, ""},
        {"SP kept", "\"SP\"=\"" + kept + "\"\n", true, "en", "http://www.velmora-pixferry.example/", kept, 1, 2, ""},
        {"SP names a missing folder", "\"SP\"=\"/nonexistent/photos/\"\n", true, "en",
         "http://www.velmora-pixferry.example/", "<default>", 1, 2, ""},
        {"RS 7 and FF 0 without range checks", "\"RS\"=dword:00000007\n\"FF\"=dword:00000000\n", true, "en",
         "http://www.velmora-pixferry.example/", "<default>", 7, 0, ""},
        {"RS stored as a string", "\"LA\"=\"de\"\n\"SP\"=\"" + kept + "\"\n\"RS\"=\"1\"\n\"FF\"=dword:00000001\n", true,
         "de", "http://de.velmora-pixferry.example/", kept, 0, 0, "ReadRegistry:Invalid data type for 'RS'"},
        {"no SP and no Documents", "\"LA\"=\"de\"\n", false, "de", "http://de.velmora-pixferry.example/", "", 0, 0,
         "ReadRegistry:Unable to create directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home per row keeps one row's registry file and backup folder out of the next.
        const std::string home = pxtest::MakeTempFolder("home");
        const std::string registry = home + "/config/velmora/registry.reg";
        if (c.values != "none") pxtest::WriteFile(registry, RegFile(c.values));
        // An empty Documents path is how the table models a user without a Documents folder.
        const std::string documents = c.documents ? home + "/Documents" : "";

        Settings s;
        // The trailing '/' matters because LogEntries appends AccessLogFile directly; a fresh
        // folder starts with an empty log.
        s.WorkingFolder = pxtest::MakeTempFolder("prog") + "/";
        // Rows without LA expect this English address afterwards.
        s.SiteAddress = SiteAddressFor("en");
        LoadSettings(s, registry, documents);

        EXPECT_EQ(s.LanguageCode, c.language);
        EXPECT_EQ(s.SiteAddress, c.site);
        // "<default>" expands to the default backup folder under this row's Documents.
        const std::string expectedBackup = c.backup == "<default>" ? home + "/Documents/Velmora/Velmora Pixferry/" : c.backup;
        EXPECT_EQ(s.BackupPath, expectedBackup);
        // The expected folder must also exist on disk after loading, so LoadSettings is expected
        // to create the default one.
        if (!expectedBackup.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(expectedBackup));
        }
        EXPECT_EQ(s.BackupResolution, c.rs);
        EXPECT_EQ(s.BackupFormat, c.ff);
        // The log must be empty or hold exactly the one expected entry.
        auto log = LogEntries(s.WorkingFolder);
        if (c.logged.empty()) {
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(log, std::vector<std::string>{c.logged});
        }
    }
}

// A stored RS stays first, and the values filled in on load follow in the order LA, SP, FF, FD; HJ
// is absent because it was never stored or turned on.
TEST(Settings, WrittenBackAsReadInOrder) {
    const std::string home = pxtest::MakeTempFolder("home");
    const std::string registry = home + "/registry.reg";
    pxtest::WriteFile(registry, RegFile("\"RS\"=dword:00000007\n"));
    Settings s;
    s.WorkingFolder = home + "/";
    // The Documents folder does not exist yet; the expected SP below shows the default backup path
    // derived from it.
    LoadSettings(s, registry, home + "/Documents");
    SaveSettings(s, registry);
    EXPECT_EQ(pxtest::ReadFile(registry),
              RegFile("\"RS\"=dword:00000007\n\"LA\"=\"en\"\n\"SP\"=\"" + home +
                      "/Documents/Velmora/Velmora Pixferry/\"\n\"FF\"=dword:00000002\n\"FD\"=dword:00000000\n"));

    // The key is not created when writing: a vanished file is logged, not recreated.
    std::filesystem::remove(registry);
    SaveSettings(s, registry);
    EXPECT_FALSE(pxtest::FileExists(registry));
    // Exactly one entry also proves the first save logged nothing.
    EXPECT_EQ(LogEntries(s.WorkingFolder).size(), 1u);
    EXPECT_TRUE(LogEntries(s.WorkingFolder)[0].starts_with("WriteRegistry:"));
}

// Whatever the backup folder is called, the next start reads back all four values.
TEST(Settings, EveryBackupFolderNameRoundTrips) {
    // Each name puts line ends, control bytes, quotes, backslashes or non-ASCII bytes into SP;
    // reading it back must give the same path and leave the other values untouched.
    const char* const names[] = {
        "line\nbreak",
        "carriage\rreturn",
        "both\r\nline ends",
        "ends in a break\n",
        "ends in a backslash and a break\\\n",
        // A name that would be a key line and a value of its own if written raw.
        "x\n[HKEY_CURRENT_USER\\Software\\Velmora Pixferry]\n\"RS\"=dword:00000009\n",
        "tab\tand control \x01\x1f\x7f characters",
        "quote \" and backslash \\",
        "a backslash and n: \\n, and \\x41",
        "non-ASCII \xC3\xA9 \xE6\x97\xA5",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string home = pxtest::MakeTempFolder("home");
        const std::string registry = home + "/registry.reg";
        // The file must exist beforehand, since SaveSettings does not create a missing one.
        pxtest::WriteFile(registry, RegFile(""));
        Settings saved;
        saved.WorkingFolder = home + "/";
        saved.LanguageCode = "de";
        saved.BackupPath = home + "/" + name + "/";
        saved.BackupResolution = 3;
        saved.BackupFormat = 1;
        // The folder must exist, because loading replaces an SP that names a missing folder with
        // the default.
        std::filesystem::create_directories(saved.BackupPath);
        SaveSettings(saved, registry);

        Settings read;
        read.WorkingFolder = saved.WorkingFolder;
        LoadSettings(read, registry, home + "/Documents");
        EXPECT_EQ(read.LanguageCode, "de");
        EXPECT_EQ(read.BackupPath, saved.BackupPath);
        EXPECT_EQ(read.BackupResolution, 3);
        EXPECT_EQ(read.BackupFormat, 1);
        // An empty log shows that the written file parsed without any error.
        EXPECT_TRUE(LogEntries(saved.WorkingFolder).empty());
    }
}

TEST(Settings, FoldersByDateIsOffUntilTurnedOnAndThenKept) {
    const std::string home = pxtest::MakeTempFolder("home");
    const std::string registry = home + "/registry.reg";
    const struct {
        const char* values;
        bool on;
    } cases[] = {{"", false}, {"\"FD\"=dword:00000000\n", false}, {"\"FD\"=dword:00000001\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        pxtest::WriteFile(registry, RegFile(c.values));
        Settings s;
        s.WorkingFolder = home + "/";
        // Starting from the opposite value proves LoadSettings sets the field in every case,
        // including false when FD is absent.
        s.FoldersByDate = !c.on;
        LoadSettings(s, registry, home + "/Documents");
        EXPECT_EQ(s.FoldersByDate, c.on);
    }
    // The registry still holds FD=1 from the last row; saving and loading again must keep it on
    // with nothing logged.
    Settings on;
    on.WorkingFolder = home + "/";
    LoadSettings(on, registry, home + "/Documents");
    on.FoldersByDate = true;
    SaveSettings(on, registry);
    Settings read;
    read.WorkingFolder = home + "/";
    LoadSettings(read, registry, home + "/Documents");
    EXPECT_TRUE(read.FoldersByDate);
    EXPECT_TRUE(LogEntries(home + "/").empty());
}

// The variable overrides the address for any language; once it is removed, the language code goes
// back into the default address.
TEST(Settings, SiteAddressCanBeReplacedFromTheEnvironment) {
    ::setenv("PIXFERRY_SITE_ADDRESS", "http://127.0.0.1:8123/", 1);
    EXPECT_EQ(SiteAddressFor("de"), "http://127.0.0.1:8123/");
    ::unsetenv("PIXFERRY_SITE_ADDRESS");
    EXPECT_EQ(SiteAddressFor("de"), "http://de.velmora-pixferry.example/");
}

// The expected paths show the test environment setting XDG_CONFIG_HOME and HOME under TempRoot;
// without XDG_CONFIG_HOME the path falls back to .config under HOME.
TEST(Settings, UserRegistryFollowsXdgConfigHome) {
    EXPECT_EQ(UserRegistryPath(), pxtest::TempRoot() + "/config/velmora/registry.reg");
    // Kept so the variable can be restored for the tests that run afterwards.
    const std::string saved = std::getenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserRegistryPath(), pxtest::TempRoot() + "/home/.config/velmora/registry.reg");
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// "HEIC photos as JPEG": off unless stored as 1; written only once it was on
// or stored, so that the file of someone who never touched it stays as it was.
TEST(Settings, HeicAsJpegIsOffUnlessStoredAsOne) {
    const std::string home = pxtest::MakeTempFolder("home");
    const std::string registry = home + "/registry.reg";
    const struct {
        const char* stored;
        bool on;
    } rows[] = {{"", false}, {"\"HJ\"=dword:00000001\n", true}, {"\"HJ\"=dword:00000000\n", false},
                {"\"HJ\"=dword:00000002\n", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stored);
        // RS keeps the key non-empty even when the row stores no HJ.
        pxtest::WriteFile(registry, RegFile(std::string("\"RS\"=dword:00000001\n") + r.stored));
        Settings s;
        s.WorkingFolder = home + "/";
        LoadSettings(s, registry, home + "/Documents");
        EXPECT_EQ(s.HeicAsJpeg, r.on);
        SaveSettings(s, registry);
        const std::string written = pxtest::ReadFile(registry);
        // HJ is written back exactly when it was stored, whatever its value, so the file of
        // someone who never touched it gains no HJ.
        EXPECT_EQ(written.find("\"HJ\"") != std::string::npos, *r.stored != '\0');
    }
    Settings s;
    s.WorkingFolder = home + "/";
    pxtest::WriteFile(registry, RegFile(""));
    LoadSettings(s, registry, home + "/Documents");
    // Turning it on and then off again must write an explicit 0 rather than dropping the value,
    // and each state must survive a reload.
    for (const bool on : {true, false}) {
        s.HeicAsJpeg = on;
        SaveSettings(s, registry);
        EXPECT_NE(pxtest::ReadFile(registry).find(on ? "\"HJ\"=dword:00000001\n" : "\"HJ\"=dword:00000000\n"),
                  std::string::npos);
        Settings back;
        back.WorkingFolder = home + "/";
        LoadSettings(back, registry, home + "/Documents");
        EXPECT_EQ(back.HeicAsJpeg, on);
    }
}
