/*
 * Adds entries to an INI-style log by rewriting the whole text of the file. The text is split into
 * lines that keep their own ends, scanned for the section and the key, and rebuilt with one entry
 * inserted or replaced. AddPrivateProfileEntry first picks a free key with FreeIniKey, then writes
 * the new text atomically; WriteLog falls back to standard error when that fails. Section and key
 * names are compared without ASCII case.
 */
#include "LogClass.h"

#include <cstdio>

#include <ctime>
#include <optional>
#include <vector>

#include "FileUtil.h"
#include "Utf8.h"

namespace {

// A log larger than 64 MiB is not read, so it is never rewritten and its entries go to standard
// error.
constexpr std::size_t MaxLogSize = 64u << 20;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// One line per entry: a line end inside a text would split it.
std::string OneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

namespace {

// Lines with their own line ends, so untouched lines come back byte for byte.
std::vector<std::string_view> Lines(std::string_view content) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = content; !rest.empty();) {
        std::size_t nl = rest.find('\n');
        // "a\nb" gives "a\n" and "b": a last line without an end is taken whole.
        std::size_t len = nl == std::string_view::npos ? rest.size() : nl + 1;
        lines.push_back(rest.substr(0, len));
        rest.remove_prefix(len);
    }
    return lines;
}

// Where a section and a key of it stand; each is lines.size() when missing.
struct SectionScan {
    // First line that heads the section; the first matching header wins.
    std::size_t header;
    // Last line of the section that is neither blank nor a ';' comment; the header itself when the
    // section has none.
    std::size_t lastEntry;
    // Only the first matching key line; any later duplicates are left as they are.
    std::size_t match;
};

SectionScan Scan(const std::vector<std::string_view>& lines, std::string_view section, std::string_view key) {
    SectionScan at{lines.size(), lines.size(), lines.size()};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = Trim(lines[i]);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']' && px::AsciiCaseEqual(Trim(t.substr(1, t.size() - 2)), section)) {
            at.header = i;
            break;
        }
    }
    if (at.header == lines.size()) return at;
    at.lastEntry = at.header;
    for (std::size_t end = at.header + 1; end < lines.size(); ++end) {
        std::string_view t = Trim(lines[end]);
        // Any line that begins with '[' ends the section, whether or not it is a valid header.
        if (t.starts_with("[")) break;
        if (t.empty() || t.starts_with(";")) continue;
        at.lastEntry = end;
        std::size_t eq = t.find('=');
        if (at.match == lines.size() && eq != std::string_view::npos && px::AsciiCaseEqual(Trim(t.substr(0, eq)), key))
            at.match = end;
    }
    return at;
}

}  // namespace

std::string IniWithValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value) {
    const std::vector<std::string_view> lines = Lines(content);
    // The key and the value are put on one line each, so a message with line ends still makes one
    // line.
    const std::string entry = OneLine(key) + "=" + OneLine(value) + "\n";
    const SectionScan at = Scan(lines, section, key);

    std::string out;
    auto emit = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) out += lines[i];
    };
    // "x=1" with no section gives "x=1\n[Access Log]\nk=v\n": a missing line end is added first.
    if (at.header == lines.size()) {
        out = std::string(content);
        if (!out.empty() && out.back() != '\n') out += "\n";
        out += "[" + std::string(section) + "]\n" + entry;
        return out;
    }
    if (at.match != lines.size()) {
        // The old line is dropped with its own end; the entry brings its "\n".
        emit(0, at.match);
        out += entry;
        emit(at.match + 1, lines.size());
    } else {
        // Placed right after the last entry, so blank lines and comments after it stay after the
        // new one; a last line without an end gets one first.
        emit(0, at.lastEntry + 1);
        if (!out.empty() && out.back() != '\n') out += "\n";
        out += entry;
        emit(at.lastEntry + 1, lines.size());
    }
    return out;
}

std::string FreeIniKey(std::string_view content, std::string_view section, std::string_view key) {
    const std::vector<std::string_view> lines = Lines(content);
    std::string free(key);
    // Each try scans again: with "k" and "k (2)" present, the result is "k (3)".
    for (int n = 2; Scan(lines, section, free).match != lines.size(); ++n)
        free = std::string(key) + " (" + std::to_string(n) + ")";
    return free;
}

namespace {

// The file's text, empty when there is none; nothing when it is there but
// unreadable or too large (then it is left alone).
std::optional<std::string> IniContent(const std::string& path) {
    if (auto old = px::ReadFileBounded(path, MaxLogSize)) return old;
    // The bounded read failed, but the file opens: it is there and too large or unreadable, so
    // nothing is written.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return std::nullopt;
    }
    // No file counts as empty text, so the first entry creates the file.
    return std::string();
}

}  // namespace

bool AddPrivateProfileEntry(std::string_view section, std::string_view key, std::string_view value,
                            const std::string& path) {
    const auto content = IniContent(path);
    // An empty text from WriteFileAtomically means success.
    return content &&
           px::WriteFileAtomically(path, IniWithValue(*content, section, FreeIniKey(*content, section, key), value)).empty();
}

std::string LogKeyNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    // strftime returns 0 when the text does not fit, which gives an empty key. In the C locale the
    // form is "MM/DD/YY HH:MM:SS".
    std::size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, n);
}

void TLogClass::WriteLog(std::string_view folder, std::string_view message) noexcept {
    // The log is the last resort for errors: what cannot go there goes to standard error.
    const std::string path = std::string(folder) + std::string(AccessLogFile);
    try {
        if (AddPrivateProfileEntry(AccessLogSection, LogKeyNow(), message, path)) return;
        std::fprintf(stderr, "pixferry: cannot write the access log %s\n", path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pixferry: cannot write the access log %s: %s\n", path.c_str(), e.what());
    }
    // Both failure paths end here, so the message itself still reaches standard error.
    std::fprintf(stderr, "pixferry: %.*s\n", static_cast<int>(message.size()), message.data());
}
