// The access log: an INI file "Bpcesp.cnt" whose section "Access Log" holds
// one line per entry, keyed by the local date and time.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view AccessLogFile = "Bpcesp.cnt";
inline constexpr std::string_view AccessLogSection = "Access Log";

// The INI text with `key` of `section` set to `value`: an existing key (names
// compared without case) has its line replaced, a new key goes after the
// section's last entry, a missing section is appended. Every other line stays.
std::string IniWithValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value);

// `key`, or when `section` has it already "key (2)", "key (3)", ...
std::string FreeIniKey(std::string_view content, std::string_view section, std::string_view key);

// Adds an entry to a section of an INI file, written atomically: under `key`,
// or FreeIniKey's numbered one when the section has it. False on any error.
[[nodiscard]] bool AddPrivateProfileEntry(std::string_view section, std::string_view key, std::string_view value,
                                          const std::string& path);

// The key of an entry made now: the locale's date and its time with seconds.
std::string LogKeyNow();

class TLogClass {
public:
    // Never raises; a log that cannot be written is skipped. Every entry is
    // kept: one in a second that has one already gets a numbered key.
    static void WriteLog(std::string_view folder, std::string_view message) noexcept;
};
