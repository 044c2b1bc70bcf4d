// Fuzz target: the input is a language file, read as the window reads it at
// start and fetched text by text into labels and the status line.
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "InterfaceTexts.h"
#include "Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content = FuzzBytes(data, size);
    std::ofstream(fuzz::Scratch() + "fz.lng", std::ios::binary | std::ios::trunc) << content;
    const std::vector<std::string> lines = LoadLanguageFile(fuzz::Scratch(), "fz");
    FUZZ_CHECK(lines == SplitLanguageLines(content));
    for (const std::string& line : lines) FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);

    for (int id = -1; id <= static_cast<int>(lines.size()) + 1 && id < 80; ++id) {
        const std::string text = InterfaceText(lines, id, "default");
        FUZZ_CHECK(!text.empty());
        const std::string status = StatusText(text);
        FUZZ_CHECK(px::Utf8Length(status) <= StatusTextLimit + 3);
        // A cut never splits a character: valid text stays valid.
        if (px::CleanUtf8(text) == text) FUZZ_CHECK(px::CleanUtf8(status) == status);
    }
    return 0;
}
