/*
 * Keeps a registry-export style text file as a list of lines in memory and edits it in place.
 * OpenKey loads the file, or starts a new one, then finds or appends the key's bracketed header
 * and remembers the key. Every later read or write finds that section again with FindKey, and the
 * value within it with FindValue. Writes change only the lines of one value and then rewrite the
 * whole file, so lines that are not understood survive as they were.
 */
#include "Registry.h"

#include <cstdio>

#include "FileUtil.h"
#include "Utf8.h"

namespace {

// Given as the first line when a key is created in an empty or missing file.
constexpr std::string_view FileHeader = "Windows Registry Editor Version 5.00";

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Gives the value of one hex digit in either case, and -1 for anything else so that callers can
// reject the text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted text at the start of s; sets `rest` after the closing quote.
// Escapes: \n, \r, \t and \xHH for control characters; any other character
// after a backslash stands for itself (\\ and \").
bool ParseQuoted(std::string_view s, std::string& out, std::string_view& rest) {
    if (s.empty() || s[0] != '"') return false;
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        // A backslash as the last character has nothing to escape and is kept; because no closing
        // quote can follow it, the parse then fails.
        if (c == '\\' && i + 1 < s.size()) {
            c = s[++i];
            if (c == 'n') {
                out += '\n';
            } else if (c == 'r') {
                out += '\r';
            } else if (c == 't') {
                out += '\t';
            } else if (c == 'x' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
                out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
                i += 2;
            } else {
                out += c;
            }
        } else if (c == '"') {
            rest = s.substr(i + 1);
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// The text quoted on one line: a line break in a value would end the value
// there and make the rest of it a line of its own.
std::string Quote(std::string_view s) {
    // A tab becomes \t, byte 0x01 becomes \x01 and DEL becomes \x7f; bytes from 0x80 up, such as
    // UTF-8, pass through unchanged. ParseQuoted turns each form back.
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += Hex[u >> 4];
            out += Hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct ValueLine {
    std::string name;
    std::string_view data;  // text after '='
};

// The default value is written as @= and gets an empty name; a named value needs = straight after
// its closing quote.
bool ParseValueLine(std::string_view line, ValueLine& v) {
    std::string_view rest;
    if (line.starts_with("@=")) {
        v.name.clear();
        v.data = line.substr(2);
        return true;
    }
    if (!ParseQuoted(line, v.name, rest) || !rest.starts_with("=")) return false;
    v.data = TrimRight(rest.substr(1));
    return true;
}

bool IsHeaderLine(std::string_view line) { return line.starts_with("["); }

std::string InvalidType(std::string_view name) { return "Invalid data type for '" + std::string(name) + "'"; }

}  // namespace

TRegistry::TRegistry(std::string filePath) : path_(std::move(filePath)) {}

// The key matches with ASCII case ignored. The section is [header, end), where end is the next
// line starting with '[' or the line count.
bool TRegistry::FindKey(std::string_view key, std::size_t& header, std::size_t& end) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::string_view l = TrimRight(lines_[i]);
        if (!IsHeaderLine(l) || !l.ends_with("]")) continue;
        if (!px::AsciiCaseEqual(l.substr(1, l.size() - 2), key)) continue;
        header = i;
        end = i + 1;
        while (end < lines_.size() && !IsHeaderLine(lines_[end])) ++end;
        return true;
    }
    return false;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    CloseKey();
    lines_.clear();
    // Splits on LF and drops a trailing CR. A final newline adds no empty line, so Save writes the
    // same lines back.
    if (auto content = px::ReadFileBounded(path_, MaxFileSize)) {
        std::string_view text = *content;
        while (!text.empty()) {
            std::size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            if (line.ends_with('\r')) line.remove_suffix(1);
            lines_.emplace_back(line);
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    } else if (FILE* f = std::fopen(path_.c_str(), "rb")) {
        std::fclose(f);
        throw ERegistryException("Cannot read registry file " + path_);
    }
    std::size_t header, end;
    if (!FindKey(key, header, end)) {
        if (!canCreate) return false;
        // A new key goes at the end of the file, after one blank line, and is saved at once.
        if (lines_.empty()) lines_.emplace_back(FileHeader);
        if (!lines_.back().empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(key) + "]");
        Save();
    }
    key_ = key;
    open_ = true;
    return true;
}

void TRegistry::CloseKey() {
    open_ = false;
    key_.clear();
}

// A value line whose text ends in a backslash continues on the next line. For example, such a line
// followed by one plain line gives count 2, and both lines are skipped together. The first name
// that matches with ASCII case ignored wins.
bool TRegistry::FindValue(std::string_view name, Found& found) const {
    std::size_t header, end;
    if (!open_ || !FindKey(key_, header, end)) return false;
    for (std::size_t i = header + 1; i < end; ++i) {
        ValueLine v;
        if (!ParseValueLine(lines_[i], v)) continue;
        std::size_t count = 1;
        while (i + count < end && TrimRight(lines_[i + count - 1]).ends_with('\\')) ++count;
        if (px::AsciiCaseEqual(v.name, name)) {
            found = {i, count};
            return true;
        }
        i += count - 1;
    }
    return false;
}

bool TRegistry::ValueExists(std::string_view name) const {
    Found f;
    return FindValue(name, f);
}

std::string TRegistry::ReadString(std::string_view name) const {
    Found f;
    // A missing value reads as empty. A present value must be one quoted text with only blanks
    // after it, or this throws.
    if (!FindValue(name, f)) return {};
    ValueLine v;
    ParseValueLine(lines_[f.line], v);
    std::string out;
    std::string_view rest;
    if (!ParseQuoted(v.data, out, rest) || !TrimRight(rest).empty()) throw ERegistryException(InvalidType(name));
    return out;
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const {
    Found f;
    if (!FindValue(name, f)) throw ERegistryException(InvalidType(name));
    ValueLine v;
    ParseValueLine(lines_[f.line], v);
    std::string_view d = v.data;
    // The data must be exactly eight hex digits: dword:0000000a gives 10, and dword:ffffffff gives
    // -1 through the cast.
    if (!d.starts_with("dword:") || d.size() != 6 + 8) throw ERegistryException(InvalidType(name));
    std::uint32_t value = 0;
    for (char c : d.substr(6)) {
        const int digit = HexDigit(c);
        if (digit < 0) throw ERegistryException(InvalidType(name));
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

void TRegistry::Write(std::string_view name, std::string valueText) {
    std::size_t header, end;
    if (!open_ || !FindKey(key_, header, end)) throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
    std::string line = Quote(name) + "=" + valueText;
    Found f;
    // An existing value, with all its continuation lines, is replaced in place by one line.
    if (FindValue(name, f)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(f.line),
                     lines_.begin() + static_cast<std::ptrdiff_t>(f.line + f.count));
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(f.line), line);
    } else {
        // A new value goes after the section's last non-blank line, so the blank lines before the
        // next header stay below it.
        std::size_t at = end;
        while (at > header + 1 && TrimRight(lines_[at - 1]).empty()) --at;
        // A line before it that ends in a continuation mark (a cut-off file)
        // would take the new value as its own: an empty line ends it first.
        if (at > header + 1 && TrimRight(lines_[at - 1]).ends_with('\\'))
            lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at++), std::string());
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
    }
    Save();
}

void TRegistry::WriteString(std::string_view name, std::string_view value) { Write(name, Quote(value)); }

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
    char hex[16];
    // Prints the unsigned bits as eight hex digits: 1 gives 00000001 and -1 gives ffffffff, the
    // form ReadInteger accepts.
    std::snprintf(hex, sizeof hex, "%08x", static_cast<std::uint32_t>(value));
    Write(name, std::string("dword:") + hex);
}

// Ends every line in LF, so CRLF files are saved as LF. A write error is thrown while the line
// list already holds the change.
void TRegistry::Save() {
    std::string content;
    for (const auto& l : lines_) content += l + "\n";
    std::string error = px::WriteFileAtomically(path_, content);
    if (!error.empty()) throw ERegistryException(error);
}
