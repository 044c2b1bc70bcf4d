/*
 * Tests how the connector folder is picked and how the program and camera folders are handled.
 * ConnectorFolderFor maps a library's file version (major in the high 16 bits) to "dlla/" for the
 * tested values 1 and 237, and to "dllb/" for 238, 400 or no version. FileVersionMSFromBytes finds
 * that version inside raw library bytes. ChooseConnectorFolder chains the registry file, the
 * Common Files folder, the library path and that read. CleanCameraFolder removes only its working
 * files.
 */
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "ConnectorLink.h"
#include "Settings.h"
#include "TestSupport.h"

namespace {

// A version resource as it sits in a library file: VS_VERSIONINFO with its
// fixed file information, somewhere inside other bytes.
std::string VersionResource(std::uint16_t major, std::uint16_t minor, std::size_t at = 4096) {
    // Six zero bytes fill the header's length, value-length and type words that come before the
    // key.
    std::string r(6, '\0');
    // Each ASCII character is paired with a zero byte, giving the key as UTF-16LE.
    for (char c : std::string_view("VS_VERSION_INFO")) r += std::string{c, '\0'};
    r += std::string(2, '\0');  // key's NUL
    r += std::string(2, '\0');  // padding to 32 bits
    // The fixed-info signature, then the structure version, then the file version's high word: for
    // (237, 4) that is 0x00ED0004.
    std::uint32_t fixed[4] = {0xFEEF04BD, 0x00010000, (std::uint32_t{major} << 16) | minor, 0};
    r.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
    // The key fills bytes 6 to 39 of the resource, so the signature lies at at + 40.
    return std::string(at, 'M') + r + std::string(64, 'Z');
}

}  // namespace

TEST(ConnectorFolder, ChosenByTheLibraryVersion) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> ms;
        const char* folder;
    } cases[] = {
        {"237.x", (237u << 16) | 9, "dlla/"},
        {"1.0", 1u << 16, "dlla/"},
        {"238.0", 238u << 16, "dllb/"},
        {"400.1", (400u << 16) | 1, "dllb/"},
        {"no library or no version", std::nullopt, "dllb/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectorFolderFor(c.ms), c.folder);
    }
}

TEST(ConnectorFolder, VersionReadFromTheLibraryFile) {
    EXPECT_EQ(FileVersionMSFromBytes(VersionResource(237, 4)), (237u << 16) | 4);
    // An offset of 3 checks that the search does not depend on alignment.
    EXPECT_EQ(FileVersionMSFromBytes(VersionResource(238, 0, 3)), 238u << 16);
    EXPECT_FALSE(FileVersionMSFromBytes("MZ no resources here"));
    std::string cut = VersionResource(237, 4);
    // Only 6 of the 16 fixed bytes remain after the signature's offset.
    EXPECT_FALSE(FileVersionMSFromBytes(cut.substr(0, 4096 + 40 + 6)));  // ends inside the fixed information
    std::string wrongSignature = VersionResource(237, 4);
    wrongSignature[4096 + 40] = 'x';
    EXPECT_FALSE(FileVersionMSFromBytes(wrongSignature));
}

TEST(ConnectorFolder, WholeChoiceFromTheMachineRegistry) {
    const std::string root = pxtest::MakeTempFolder("machine");
    const std::string reg = root + "/registry.reg";
    // With no registry file, the choice falls back to "dllb/".
    EXPECT_EQ(ChooseConnectorFolder(reg), "dllb/");  // no registry file

    const std::string common = root + "/Common Files";
    pxtest::WriteFile(reg, "[" + std::string(MachineKey) + "]\n\"CommonFilesDir\"=\"" + common + "\"\n");
    EXPECT_EQ(ChooseConnectorFolder(reg), "dllb/");  // folder missing

    pxtest::WriteFile(common + "/Apple/Mobile Device Support/bin/iTunesMobileDevice.dll", VersionResource(237, 1));
    EXPECT_EQ(ChooseConnectorFolder(reg), "dlla/");
    pxtest::WriteFile(common + "/Apple/Mobile Device Support/bin/iTunesMobileDevice.dll", VersionResource(238, 0));
    EXPECT_EQ(ChooseConnectorFolder(reg), "dllb/");

    pxtest::WriteFile(reg, "[" + std::string(MachineKey) + "]\n\"CommonFilesDir\"=dword:00000001\n");
    // A dword where a string is expected reads as if the value were absent.
    EXPECT_EQ(ChooseConnectorFolder(reg), "dllb/");  // wrong type reads as no value

    EXPECT_EQ(MobileDeviceLibraryPath("C:\\Program Files\\Common Files", true),
              "C:/Program Files/Common Files/Apple/Mobile Device Support/bin/iTunesMobileDevice.dll");
    // With an empty folder and false, only the separator and the file name remain.
    EXPECT_EQ(MobileDeviceLibraryPath("", false), "/iTunesMobileDevice.dll");
}

TEST(ProgramFolder, EndsInOneSlash) {
    EXPECT_EQ(ProgramFolderOf("/opt/velmora/bin/pixferry"), "/opt/velmora/bin/");
    EXPECT_EQ(ProgramFolderOf("/pixferry"), "/");
    // Only the last component is cut; the doubled slashes before it stay as they are.
    EXPECT_EQ(ProgramFolderOf("//srv//pixferry"), "//srv/");
}

TEST(CameraFolder, OnlyTheWorkingFilesAreRemoved) {
    const std::string folder = pxtest::MakeTempFolder("camera") + "/";
    // Each name is paired with whether it must survive the clean.
    const std::pair<const char*, bool> files[] = {
        {"100APPLEIMG_0001.THM", false}, {"100APPLEIMG_0001.JPG", false}, {"a.jpg", true},
        {"b.thm", true},  {"c.PNG", true},  {"JPG", true},  {"d.JPG.txt", true}, {"e.txt.THM", false},
        {".coming", false}, {".onscreen", false}, {".coming.1", true},
    };
    for (auto [name, stays] : files) pxtest::WriteFile(folder + name, "x");
    std::filesystem::create_directories(folder + "dir.JPG");
    CleanCameraFolder(folder);
    for (auto [name, stays] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(pxtest::FileExists(folder + name), stays);
    }
    // A folder with a matching extension is not removed.
    EXPECT_TRUE(pxtest::FileExists(folder + "dir.JPG"));
    // A folder that does not exist must not throw.
    CleanCameraFolder(folder + "missing/");  // nothing to do, no error
}
