/*
 * Reads a language file into lines and looks texts up by line number, falling back to each text's
 * default. A single module pointer, set by SetInterfaceTextSource, decides which list
 * GetInterfaceText reads; while it is null every lookup returns the default. StatusText counts
 * UTF-8 characters, not bytes.
 */
#include "InterfaceTexts.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "FileUtil.h"
#include "Utf8.h"

std::vector<std::string> SplitLanguageLines(std::string_view content) {
    // Without a NUL, find gives npos and substr keeps the whole content.
    content = content.substr(0, content.find('\0'));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\r' && content[i] != '\n') continue;
        lines.emplace_back(content.substr(start, i - start));
        // "a\r\nb" gives "a" and "b": the LF after a CR is skipped, so no empty line appears
        // between them.
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // "a\n" gives only "a": an end at the very end adds no empty last line.
    if (start < content.size()) lines.emplace_back(content.substr(start));
    return lines;
}

std::string InterfaceText(const std::vector<std::string>& lines, int id, std::string_view defaultText) {
    // A negative id, an id past the end or a blank line all fall back, so a blank line in the file
    // keeps the default text.
    if (id >= 0 && static_cast<std::size_t>(id) < lines.size() && !lines[static_cast<std::size_t>(id)].empty())
        return lines[static_cast<std::size_t>(id)];
    return std::string(defaultText);
}

namespace {
// Not owned: the list must outlive its use here, or be unset with nullptr.
const std::vector<std::string>* source = nullptr;
}

void SetInterfaceTextSource(const std::vector<std::string>* lines) { source = lines; }

std::string GetInterfaceText(int id, std::string_view defaultText) {
    static const std::vector<std::string> none;
    return InterfaceText(source ? *source : none, id, defaultText);
}

std::string StatusText(std::string_view text) {
    // A 50-character text becomes its first 46 characters and "...", 49 in all.
    if (px::Utf8Length(text) <= StatusTextLimit) return std::string(text);
    return std::string(px::Utf8Prefix(text, StatusTextLimit)) + "...";
}

std::string LanguageFilePath(std::string_view programFolder, std::string_view languageCode) {
    // The folder is joined as it stands, so it must end with a separator: "/opt/px/" and "de" give
    // "/opt/px/de.lng".
    return std::string(programFolder) + std::string(languageCode) + "." + "lng";
}

std::vector<std::string> LoadLanguageFile(std::string_view programFolder, std::string_view languageCode) {
    const std::string file = LanguageFilePath(programFolder, languageCode);
    std::error_code ec;
    // An error while checking counts as no file, which gives an empty list and so every default.
    if (!std::filesystem::exists(file, ec)) return {};
    auto content = px::ReadFileBounded(file, MaxLanguageFileSize);
    if (!content) throw std::runtime_error("Cannot open file \"" + file + "\"");
    return SplitLanguageLines(*content);
}
