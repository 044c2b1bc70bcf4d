// Fuzz target: the input is the settings file. The settings are read from it
// as at start, then two values are written and read back through a fresh store.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "Registry.h"
#include "Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = fuzz::Scratch() + "config/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string path = folder + "registry.reg";
    const std::string_view content = FuzzBytes(data, size);
    std::ofstream(path, std::ios::binary) << content;

    Settings settings;
    settings.WorkingFolder = folder;  // what cannot be read is logged here
    LoadSettings(settings, path, "/home/fuzz/Documents");

    // A value with every kind of character a string must escape, and one
    // taken from the input.
    const std::string hostile = std::string("a\"b\\c\nd\re\tf\x01g\0h", 16) + std::string(content.substr(0, 24));
    bool written = false;
    try {
        TRegistry reg(path);
        if (reg.OpenKey(SettingsKey, true)) {
            reg.WriteString("SP", hostile);
            reg.WriteInteger("RS", -7);
            written = true;
        }
    } catch (const ERegistryException&) {
    }
    if (written) {
        TRegistry again(path);
        FUZZ_CHECK(again.OpenKey(SettingsKey, false));
        FUZZ_CHECK(again.ReadString("SP") == hostile);
        FUZZ_CHECK(again.ReadInteger("RS") == -7);
    }
    // Every write went through a temporary file that is gone now.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        FUZZ_CHECK(entry.path().extension() != ".part");
    return 0;
}
